#pragma once

#include "core/session_user.h"
#include "core/shift_lock.h"

#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir {

class Notices;
class BackendClient;
class Clock;
class LocalStorage;
class PairingStore;
namespace db {
class Database;
}

inline const QString REVOKED_USER_MESSAGE
    = QStringLiteral("Su usuario ya no está habilitado para esta caja: lo desactivaron o le cambiaron el rol o las "
                     "sucursales. Consulte con el administrador.");
inline const QString REVOKED_DURING_SALE_MESSAGE
    = QStringLiteral("Su usuario ya no está habilitado para esta caja. Termine esta venta: al terminarla, la caja "
                     "cerrará su sesión.");

// Tokens of a sign-in answer.
struct SessionTokenSet
{
    QString token;
    std::optional<QString> refreshToken;
    QJsonValue tokenExpires;
};

// The cash shift of this terminal as the local database knows it.
enum class LocalShiftState {
    Open,
    Closed,
    Unknown,
};

// Whether the server's cashier list still holds the signed-in user, and whether a sale is in progress.
// Listeners hear only real changes.
class RevocationState : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    bool revocado() const { return m_revocado; }
    bool ventaEnCurso() const { return m_ventaEnCurso; }
    void marcarCajeroRevocado(bool revocado);
    void marcarVentaEnCurso(bool ventaEnCurso);

signals:
    void changed();

private:
    bool m_revocado = false;
    bool m_ventaEnCurso = false;
};

struct SessionContext
{
    LocalStorage& storage;
    BackendClient& client;
    PairingStore& pairing;
    db::Database& db;
    const Clock& clock;
    Notices* notices = nullptr;
};

// The signed-in session of the till: sign-in online and offline, logout, the session check, what
// survives a restart, the revocation watch and the idle lock.
//
//     co_await session.start();                     // once, after the pairing caches are hydrated
//     co_await session.login(user, password);       // the sign-in page
//     co_await session.checkUserSession();
//
// Signals: signedIn/signedOut when a user appears or goes, locked/unlocked from the idle lock,
// unpaired when the server rejects the till's key for good.
class Session : public QObject
{
    Q_OBJECT

public:
    static constexpr auto userCacheKey = "pos-jwt-user-cache";
    static constexpr auto expiredReasonKey = "pos-session-expired-reason";
    static constexpr auto shiftAuthKey = "pos-shift-auth-at";
    static constexpr auto revokedReason = "revocado";
    static constexpr auto revokedNoticeId = "cajero-revocado";

    static const QString unreadableProfileMessage;
    static const QString missingTokenMessage;
    static const QString roleCannotSellMessage;
    static const QString noLocalCashiersMessage;
    static const QString branchNotAuthorisedMessage;
    // "... (conoce N usuario(s) habilitado(s)) ..."
    static QString unknownOfflineUserMessage(qint64 localCashiers);

    explicit Session(SessionContext context, QObject* parent = nullptr);
    ~Session() override;

    // The first decision at start: restore the stored session or end it.
    QCoro::Task<> start();

    // Signs in: the server first; with no server (or a failing one) the local copy of the cashiers.
    // Fails with a ChainedError or BackendError whose message is the user's text.
    QCoro::Task<> login(const QString& email, const QString& password);
    // Ends the session here even when the server cannot be told, then re-reads it.
    QCoro::Task<> logout();
    // Re-reads the session from the stored tokens and user.
    QCoro::Task<> checkUserSession();

    void setSession(const std::optional<SessionTokenSet>& tokens);
    void cacheUser(const QJsonObject& user);
    std::optional<SessionUser> getCachedUser() const;
    std::optional<QString> getAccessToken() const;
    bool isAccessTokenValid() const;
    void markShiftAuth();
    bool hasShiftAuth() const;
    // Also called when the cash shift is closed.
    void clearShiftAuth();
    LocalShiftState readLocalShiftState() const;
    static bool shouldRestoreSession(bool storedSession, bool signedInThisShift, LocalShiftState shift);

    const std::optional<SessionUser>& user() const { return m_user; }
    bool loading() const { return m_loading; }
    bool authenticated() const { return !m_loading && m_user.has_value(); }
    bool unauthenticated() const { return !m_loading && !m_user.has_value(); }

    ShiftLock& shiftLock() { return m_shiftLock; }
    RevocationState& revocation() { return m_revocation; }
    // The sales screen reports whether a sale is in progress on it.
    void marcarVentaEnCurso(bool ventaEnCurso) { m_revocation.marcarVentaEnCurso(ventaEnCurso); }
    // Every successful refresh of the server's cashier list, with the listed ids.
    void alRefrescarCajeros(const QSet<QString>& cashierIds);

signals:
    void userChanged();
    void signedIn();
    void signedOut();
    void locked();
    void unlocked();
    void unpaired();

private:
    QCoro::Task<> loginFlow(QString email, QString password);
    QCoro::Task<> signInOnline(QString email, QString password, std::optional<QString> branchId);
    QCoro::Task<> signInOffline(QString email, QString password, std::optional<QString> branchId);
    QCoro::Task<> revocationSignOut();
    void finishSignIn();
    void setUser(const std::optional<SessionUser>& user);
    void watchRevocation();
    void setStorage(const char* key, const QString& value);
    void removeStorage(const char* key);

    SessionContext m_context;
    std::optional<SessionUser> m_user;
    bool m_loading = true;
    ShiftLock m_shiftLock;
    RevocationState m_revocation;
    bool m_signingOut = false;
};

} // namespace talmir
