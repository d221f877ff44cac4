/*
 * Holds the state behind the sign-in page and turns login failures into text for the cashier. A
 * submit checks the fields, logs in through the session, clears the stored expiry reason and has
 * the session checked again before it announces success. State changes are followed by the changed
 * signal, from which a view can re-read the getters. The busy flag spans the whole attempt, so
 * attempts never overlap.
 */
#include "station/auth_sign_in.h"

#include "core/chained_error.h"
#include "platform/local_storage.h"
#include "station/session.h"

#include <QLoggingCategory>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

Q_LOGGING_CATEGORY(lcSignIn, "talmir.core.signin")

} // namespace

const QString SignInForm::userRequiredMessage = u"Ingrese su usuario"_s;
const QString SignInForm::passwordRequiredMessage = u"La contraseña es obligatoria"_s;
const QString SignInForm::passwordTooShortMessage = u"La contraseña debe tener al menos 6 caracteres"_s;

QString signInErrorMessage(const QString& message)
{
    if (message.isEmpty())
        return u"Ocurrió un error inesperado. Intente nuevamente."_s;
    const auto lower = message.toLower();
    // The bare text must match whole, while the error codes may stand anywhere in the message.
    if (lower == u"network error"_s || lower.contains(u"err_network"_s) || lower.contains(u"err_connection"_s)
        || lower.contains(u"fetch failed"_s))
        return u"No se pudo conectar con el servidor. Verifique su conexión."_s;
    // Catches what the equality test above misses: "Error: Network Error" has a prefix, so it
    // lands here and gets the synchronisation wording.
    static const QRegularExpression prefixed(
        u"^[A-Za-z_]+:\\s*(network error|err_network)"_s, QRegularExpression::CaseInsensitiveOption);
    if (prefixed.match(message).hasMatch())
        return u"No se pudo sincronizar con el servidor. Verifique su conexión."_s;
    return message;
}

QString signInErrorMessage(const std::exception_ptr& error)
{
    return signInErrorMessage(errorMessage(error));
}

SignInForm::SignInForm(Session& session, LocalStorage& storage, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_storage(storage)
{
    try {
        // Storage that cannot be read only costs the notice; the form still opens.
        if (m_storage.getItem(QLatin1String(Session::expiredReasonKey)) == QLatin1String(Session::revokedReason))
            m_revocationNotice = REVOKED_USER_MESSAGE;
    } catch (...) {
        m_revocationNotice.reset();
    }
}

void SignInForm::setEmail(const QString& email)
{
    if (email == m_email)
        return;
    m_email = email;
    // Before the first submit, typing raises no field errors; afterwards each edit checks both
    // fields again.
    if (m_submitted)
        validate();
    emit changed();
}

void SignInForm::setPassword(const QString& password)
{
    if (password == m_password)
        return;
    m_password = password;
    if (m_submitted)
        validate();
    emit changed();
}

void SignInForm::togglePasswordVisible()
{
    m_passwordVisible = !m_passwordVisible;
    emit changed();
}

bool SignInForm::validate()
{
    m_emailError = m_email.isEmpty() ? std::optional(userRequiredMessage) : std::nullopt;
    if (m_password.isEmpty())
        m_passwordError = passwordRequiredMessage;
    else if (m_password.size() < 6)
        m_passwordError = passwordTooShortMessage;
    else
        m_passwordError.reset();
    return !m_emailError && !m_passwordError;
}

QCoro::Task<> SignInForm::submit()
{
    if (m_busy)
        co_return;
    m_submitted = true;
    if (!validate()) {
        emit changed();
        co_return;
    }
    // The attempt works on copies, since the fields can still be edited while the login is
    // pending.
    const QString email = m_email;
    const QString password = m_password;
    m_busy = true;
    m_error.reset();
    emit changed();

    std::exception_ptr failure;
    try {
        co_await m_session.login(email, password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_error = signInErrorMessage(failure);
        // The error takes the warning's place for as long as this page stays open.
        m_revocationNotice.reset();
        qCWarning(lcSignIn) << "sign-in failed:" << *m_error;
        m_busy = false;
        emit changed();
        co_return;
    }
    try {
        // Forgotten only after a successful login, so a failed attempt leaves the reason for the
        // next time the page opens. A failure to remove it does not undo the login.
        m_storage.removeItem(QLatin1String(Session::expiredReasonKey));
    } catch (...) { }
    co_await m_session.checkUserSession();
    m_busy = false;
    emit changed();
    // A login that passed is not enough: without a user after the check, the form goes idle and no
    // signal moves the route.
    if (m_session.user())
        emit signedIn();
}

} // namespace talmir
