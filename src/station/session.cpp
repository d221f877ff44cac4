/*
 * Decides who is signed in at the till, keeping that in the token store, in a cached user record
 * in local storage and in the in-memory user. Sign-in asks the server first and falls back to the
 * local cashiers when the failure is retryable. Both paths write stored state only, so
 * checkUserSession has to follow a login before user() shows the new cashier. The in-memory user
 * changes in setUser alone, which also switches the idle lock and emits the sign-in and sign-out
 * signals. A cashier marked as revoked is signed out through logout, but not before a running sale
 * has ended.
 */
#include "station/session.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/json_fields.h"
#include "core/notices.h"
#include "core/pairing_store.h"
#include "data/cash_repository.h"
#include "data/users_repository.h"
#include "platform/clock.h"
#include "platform/local_storage.h"
#include "station/terminal_context.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

Q_LOGGING_CATEGORY(lcSession, "talmir.core.session")

// The profile's answer when it is a user: an object with its id. Anything else says nothing about who
// is signed in.
std::optional<SessionUser> profileUser(const QJsonValue& answer)
{
    if (!answer.isObject())
        return std::nullopt;
    SessionUser user { answer.toObject() };
    if (user.id().isEmpty())
        return std::nullopt;
    user.record.remove(u"displayName"_s);
    return user;
}

} // namespace

const QString Session::unreadableProfileMessage
    = u"El servidor no devolvió los datos de su usuario. Intente de nuevo en un momento."_s;
const QString Session::missingTokenMessage = u"La respuesta del servidor no contiene un token de acceso"_s;
const QString Session::roleCannotSellMessage
    = u"Su rol no puede vender en la caja («Realizar ventas»). Entre con un usuario de cajero o pídale al "
      u"administrador el permiso."_s;
const QString Session::noLocalCashiersMessage
    = u"Sin conexión, y esta caja todavía no tiene guardados los usuarios para entrar sin internet. Conecte el "
      u"equipo a internet y entre una vez: desde ahí también podrá entrar sin conexión."_s;
const QString Session::branchNotAuthorisedMessage = u"No tiene autorización para iniciar sesión en esta sucursal."_s;

QString Session::unknownOfflineUserMessage(qint64 localCashiers)
{
    return u"Sin conexión, esta caja no reconoce ese usuario y clave (conoce "_s + QString::number(localCashiers)
        + u" usuario(s) habilitado(s)). Si su usuario es nuevo o cambió su clave, entre cuando vuelva la conexión; "
          u"si lo desactivaron, consulte con el administrador."_s;
}

void RevocationState::marcarCajeroRevocado(bool revocado)
{
    if (revocado == m_revocado)
        return;
    m_revocado = revocado;
    emit changed();
}

void RevocationState::marcarVentaEnCurso(bool ventaEnCurso)
{
    if (ventaEnCurso == m_ventaEnCurso)
        return;
    m_ventaEnCurso = ventaEnCurso;
    emit changed();
}

Session::Session(SessionContext context, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_shiftLock(context.storage, context.clock)
{
    connect(&m_shiftLock, &ShiftLock::lockedChanged, this, [this](bool isLocked) {
        if (isLocked)
            emit locked();
        else
            emit unlocked();
    });
    // A change of either flag runs the check again, so the end of a sale is what sets off a
    // postponed sign-out.
    connect(&m_revocation, &RevocationState::changed, this, &Session::watchRevocation);
    connect(&m_context.client, &BackendClient::terminalUnpaired, this, &Session::unpaired);
}

Session::~Session() = default;

// A std::exception from the storage is logged and goes no further, so a failed write does not stop
// a sign-in or sign-out halfway.
void Session::setStorage(const char* key, const QString& value)
{
    try {
        m_context.storage.setItem(QLatin1String(key), value);
    } catch (const std::exception& error) {
        qCWarning(lcSession) << "local storage not written:" << key << error.what();
    }
}

void Session::removeStorage(const char* key)
{
    try {
        m_context.storage.removeItem(QLatin1String(key));
    } catch (const std::exception& error) {
        qCWarning(lcSession) << "local storage not written:" << key << error.what();
    }
}

// With tokens it replaces the stored set and the bearer token; without them it also removes the
// cached user. It leaves m_user alone and emits nothing, since that is the work of setUser.
void Session::setSession(const std::optional<SessionTokenSet>& tokens)
{
    auto& client = m_context.client;
    // Whatever was stored goes first: a new sign-in never keeps another session's refresh token.
    try {
        client.tokens().clear();
    } catch (const std::exception& error) {
        qCWarning(lcSession) << "stored tokens not removed:" << error.what();
    }
    if (tokens) {
        try {
            client.tokens().store(tokens->token, tokens->refreshToken, tokens->tokenExpires);
        } catch (const std::exception& error) {
            qCWarning(lcSession) << "tokens not stored:" << error.what();
        }
        // A new sign-in makes the reason of the last forced sign-out obsolete. The branch without
        // tokens keeps it, so the reason written by revocationSignOut survives the logout that
        // follows.
        removeStorage(expiredReasonKey);
        client.setBearerToken(tokens->token);
        return;
    }
    removeStorage(userCacheKey);
    client.setBearerToken(std::nullopt);
}

void Session::cacheUser(const QJsonObject& user)
{
    auto record = user;
    record.remove(u"displayName"_s);
    setStorage(userCacheKey, QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
}

// A missing entry, a failed read and content that is no JSON object all count as no cached user.
std::optional<SessionUser> Session::getCachedUser() const
{
    try {
        const auto stored = m_context.storage.getItem(QLatin1String(userCacheKey));
        if (!stored)
            return std::nullopt;
        const auto document = QJsonDocument::fromJson(stored->toUtf8());
        if (!document.isObject())
            return std::nullopt;
        return SessionUser { document.object() };
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> Session::getAccessToken() const
{
    try {
        return m_context.client.tokens().accessToken();
    } catch (...) {
        return std::nullopt;
    }
}

// The expiry is text holding milliseconds since the epoch, and a time equal to now is already
// expired. A missing, unreadable or zero expiry counts as valid, in which case checkUserSession
// lets the profile request decide.
bool Session::isAccessTokenValid() const
{
    if (!getAccessToken())
        return false;
    std::optional<QString> expiry;
    try {
        expiry = m_context.client.tokens().expiresAt();
    } catch (...) {
        expiry.reset();
    }
    if (!expiry)
        return true;
    bool ok = false;
    const double expiresAt = expiry->trimmed().toDouble(&ok);
    if (!ok || std::isnan(expiresAt) || expiresAt == 0)
        return true;
    return expiresAt > static_cast<double>(m_context.clock.now().toMSecsSinceEpoch());
}

// hasShiftAuth looks only at whether the key exists, not at the time stored in it.
void Session::markShiftAuth()
{
    setStorage(shiftAuthKey, QString::number(m_context.clock.now().toMSecsSinceEpoch()));
}

bool Session::hasShiftAuth() const
{
    try {
        return m_context.storage.getItem(QLatin1String(shiftAuthKey)).has_value();
    } catch (...) {
        return false;
    }
}

void Session::clearShiftAuth()
{
    removeStorage(shiftAuthKey);
}

// Without a selected terminal, or when reading fails, the answer is Unknown and not Closed,
// because shouldRestoreSession drops a session only on a shift known to be closed. A terminal with
// no local cash session counts as Closed.
LocalShiftState Session::readLocalShiftState() const
{
    try {
        const auto selection = readStoredSelection(m_context.storage);
        if (!selection || selection->terminal.id.isEmpty())
            return LocalShiftState::Unknown;
        const auto session = data::findLocalCashSessionByTerminal(m_context.db, selection->terminal.id);
        if (session && session->status.compare(u"open"_s, Qt::CaseInsensitive) == 0)
            return LocalShiftState::Open;
        return LocalShiftState::Closed;
    } catch (const std::exception& error) {
        qCWarning(lcSession) << "local shift state not read:" << error.what();
        return LocalShiftState::Unknown;
    }
}

// A stored session is dropped only when nobody signed in during this shift and the shift is
// closed: (true, false, Closed) gives false, while (true, false, Unknown) and (true, true, Closed)
// give true.
bool Session::shouldRestoreSession(bool storedSession, bool signedInThisShift, LocalShiftState shift)
{
    if (!storedSession)
        return false;
    return signedInThisShift || shift != LocalShiftState::Closed;
}

QCoro::Task<> Session::start()
{
    // Either one is enough, since an offline sign-in can leave a cached user without tokens.
    const bool storedSession = getAccessToken().has_value() || getCachedUser().has_value();
    if (!shouldRestoreSession(storedSession, hasShiftAuth(), readLocalShiftState())) {
        setSession(std::nullopt);
        // Set before setUser, so that listeners of its signals get a settled answer from
        // authenticated() and unauthenticated().
        m_loading = false;
        setUser(std::nullopt);
        co_return;
    }
    co_await checkUserSession();
}

// This is not a coroutine itself. loginFlow takes its strings by value and keeps them in its own
// frame, so the caller's strings may go away while the sign-in is suspended.
QCoro::Task<> Session::login(const QString& email, const QString& password)
{
    QString ownEmail = email;
    QString ownPassword = password;
    return loginFlow(ownEmail, ownPassword);
}

QCoro::Task<> Session::loginFlow(QString email, QString password)
{
    std::optional<QString> branchId;
    // A pairing that cannot be read does not stop the sign-in; the request then goes out without a
    // branchId.
    try {
        if (const auto pairing = m_context.pairing.getTerminalPairing())
            branchId = pairing->branchId;
    } catch (...) {
        branchId.reset();
    }

    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and the offline attempt needs one.
    std::exception_ptr online;
    try {
        co_await signInOnline(email, password, branchId);
        co_return;
    } catch (...) {
        online = std::current_exception();
    }
    // A refusal by the server stands; only no server, or a failing one, lets the till decide.
    if (!isRetryableBackendError(online))
        std::rethrow_exception(online);
    co_await signInOffline(email, password, branchId);
}

QCoro::Task<> Session::signInOnline(QString email, QString password, std::optional<QString> branchId)
{
    QJsonObject body { { u"email"_s, email }, { u"password"_s, password } };
    if (branchId)
        body.insert(u"branchId"_s, *branchId);
    const auto response = co_await m_context.client.post(endpoints.auth.login, body);
    const auto answer = response.data.toObject();
    const auto token = optionalStringField(answer, u"token"_s);
    if (!token || token->isEmpty())
        throw ChainedError(missingTokenMessage);
    // The tokens are set before the profile request so that it is made as the new user. Each
    // refusal below has to take them back with setSession(std::nullopt), or the next
    // checkUserSession would find the session of a refused user.
    setSession(
        SessionTokenSet { *token, optionalStringField(answer, u"refreshToken"_s), answer.value(u"tokenExpires"_s) });

    std::exception_ptr profileFailure;
    BackendResponse profile;
    try {
        profile = co_await m_context.client.get(endpoints.auth.me);
    } catch (...) {
        profileFailure = std::current_exception();
    }
    if (profileFailure) {
        setSession(std::nullopt);
        std::rethrow_exception(profileFailure);
    }
    const auto user = profileUser(profile.data);
    if (!user) {
        setSession(std::nullopt);
        throw ChainedError(unreadableProfileMessage);
    }
    if (!user->canSellAtTill()) {
        setSession(std::nullopt);
        throw ChainedError(roleCannotSellMessage);
    }
    // The cached record comes from the sign-in answer, while the role was judged on the profile.
    // checkUserSession later replaces it with the profile's record.
    if (answer.value(u"user"_s).isObject())
        cacheUser(answer.value(u"user"_s).toObject());
    finishSignIn();
}

// Nothing is stored until the password, the branch and the role have all passed, so a refusal
// leaves the stored session as it was.
QCoro::Task<> Session::signInOffline(QString email, QString password, std::optional<QString> branchId)
{
    const auto match = co_await data::verifyCashierLocally(m_context.db, email, password);
    if (!match) {
        qint64 known = 0;
        // A count that fails is treated as zero, which selects the message asking to connect the
        // till once.
        try {
            known = data::countLocalCashiers(m_context.db);
        } catch (...) {
            known = 0;
        }
        throw ChainedError(known == 0 ? noLocalCashiersMessage : unknownOfflineUserMessage(known));
    }
    const SessionUser user { match->user };
    if (branchId && !branchId->isEmpty() && !user.allowedAtBranch(*branchId))
        throw ChainedError(branchNotAuthorisedMessage);
    // The same access rule as at the server: the local copy may hold users the server would refuse.
    if (!user.canSellAtTill())
        throw ChainedError(roleCannotSellMessage);

    // Tokens of somebody else must not ride along with this cashier's offline session.
    const auto previous = getCachedUser();
    // This must run before cacheUser overwrites the previous record. The same cashier keeps the
    // tokens, so checkUserSession can use them again once the server is back.
    if (!previous || previous->id() != user.id())
        m_context.client.clearStoredTokens();

    cacheUser(user.record);
    finishSignIn();
}

// Last step of both sign-in paths. The shift mark is what lets start() restore this session after
// a restart even if the local shift reads as closed.
void Session::finishSignIn()
{
    touchLastActivity(m_context.storage, m_context.clock);
    markShiftAuth();
}

// The server is told first, while the bearer token is still set. The local clean-up follows even
// when that call fails, and checkUserSession then finds nothing stored and removes the in-memory
// user.
QCoro::Task<> Session::logout()
{
    std::optional<QString> failure;
    try {
        co_await m_context.client.post(endpoints.auth.logout);
    } catch (const std::exception& error) {
        failure = errorMessage(error);
    }
    if (failure)
        qCWarning(lcSession) << "Logout backend call failed, clearing session anyway:" << *failure;
    setSession(std::nullopt);
    clearShiftAuth();
    // With no stored selection, readLocalShiftState answers Unknown until a terminal is selected
    // again.
    removeStorage(TERMINAL_SELECTION_KEY);
    co_await checkUserSession();
}

QCoro::Task<> Session::checkUserSession()
{
    const auto token = getAccessToken();
    const bool valid = token && isAccessTokenValid();
    const auto cached = getCachedUser();

    // An expired or missing token does not sign the cashier out: the cached user becomes the
    // current one without a request. This is how an offline sign-in takes effect. Only when there
    // is no cached user either is the stored session wiped.
    if (!valid) {
        if (!cached)
            setSession(std::nullopt);
        m_loading = false;
        setUser(cached);
        co_return;
    }

    // After a restart the token comes from the store and not from a sign-in, so it is handed to
    // the client before the profile request.
    m_context.client.setBearerToken(token);
    std::exception_ptr failure;
    BackendResponse profile;
    try {
        profile = co_await m_context.client.get(endpoints.auth.me);
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<SessionUser> user;
    if (!failure) {
        user = profileUser(profile.data);
        if (user) {
            cacheUser(user->record);
        } else {
            // An answer that is no user changes nothing: the cached user carries on, as without a server.
            qCWarning(lcSession) << "the profile answer is not a user; the cached user is kept";
            user = cached;
        }
    } else if (isRetryableBackendError(failure)) {
        user = cached; // no server: the cached user carries on (none without one; tokens stay)
    } else {
        // A definite refusal wipes the tokens and the cached user, and user stays empty. A
        // retryable failure touches neither of them.
        setSession(std::nullopt);
    }
    m_loading = false;
    setUser(user);
}

void Session::setUser(const std::optional<SessionUser>& user)
{
    // The signals follow the transition: none to a user emits signedIn, a user to none emits
    // signedOut, and one user replacing another emits only userChanged.
    const bool had = m_user.has_value();
    m_user = user;
    m_shiftLock.setEnabled(m_user.has_value());
    emit userChanged();
    if (!had && m_user) {
        emit signedIn();
        // watchRevocation does nothing while nobody is signed in, so a mark set before this moment
        // is acted on now.
        watchRevocation();
    } else if (had && !m_user) {
        if (m_context.notices)
            m_context.notices->dismiss(QLatin1String(revokedNoticeId));
        // The mark was about the cashier who just left; the next cashier is judged by the next list.
        m_revocation.marcarCajeroRevocado(false);
        emit signedOut();
    }
}

// Compares the cached user with the list: with "8" cached, a list of "7" and "9" sets the mark,
// and a later list holding "8" clears it again. Without a cached user the mark is cleared.
void Session::alRefrescarCajeros(const QSet<QString>& cashierIds)
{
    if (cashierIds.isEmpty())
        return; // an empty list from the server revokes nobody
    const auto cached = getCachedUser();
    const auto id = cached ? cached->id() : QString();
    m_revocation.marcarCajeroRevocado(!id.isEmpty() && !cashierIds.contains(id));
}

// During a sale a revoked cashier only gets the warning. Once either flag falls, the warning is
// dismissed through its fixed id, and a mark that still stands leads to the sign-out.
void Session::watchRevocation()
{
    if (!m_user)
        return;
    if (m_revocation.revocado() && m_revocation.ventaEnCurso()) {
        if (m_context.notices)
            m_context.notices->warning(REVOKED_DURING_SALE_MESSAGE, std::nullopt, QLatin1String(revokedNoticeId));
        return;
    }
    if (m_context.notices)
        m_context.notices->dismiss(QLatin1String(revokedNoticeId));
    // The task is not awaited. A QCoro task starts running at the call, so m_signingOut is already
    // set when this returns, and a new mark arriving during the logout does not start a second
    // one.
    if (m_revocation.revocado() && !m_signingOut)
        revocationSignOut();
}

QCoro::Task<> Session::revocationSignOut()
{
    m_signingOut = true;
    m_revocation.marcarCajeroRevocado(false);
    // Written before the logout, which leaves this key in place.
    setStorage(expiredReasonKey, QLatin1String(revokedReason));
    try {
        co_await logout();
    } catch (const std::exception& error) {
        qCWarning(lcSession) << "sign-out of a revoked cashier failed:" << error.what();
    }
    // logout can fail or leave a user in place; the revoked cashier is removed here all the same.
    if (m_user) {
        m_loading = false;
        setUser(std::nullopt);
    }
    m_signingOut = false;
}

} // namespace talmir
