#pragma once

#include "sim/backend/demo_data.h"
#include "sim/http/http_message.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace talmir {
class Clock;
}

namespace talmir::sim {

struct TillBooks;
struct ReferenceFeed;
struct PaymentDesk;
struct FiscalMachineDesk;
struct NoteDesk;

struct SimulatorOptions
{
    QList<DemoDataOptions> tenants { DemoDataOptions {} };
    std::chrono::seconds accessTokenLifetime { 15 * 60 };
    std::chrono::seconds refreshTokenLifetime { 7 * 24 * 3600 };
    // A pairing code serves once unless this is set (the demo sets it, so a till can pair again).
    bool reusablePairingCodes = false;
    const Clock* clock = nullptr; // none: the system clock
};

// A signed-in session: one access token and the refresh token that renews it.
struct Session
{
    QString tenant;
    QString userId;
    QString accessToken;
    QString refreshToken;
    QDateTime accessExpires;
    QDateTime refreshExpires;
};

// What a tenant holds while the simulator runs.
struct TenantState
{
    DemoData data;
    std::shared_ptr<TillBooks> tillBooks; // the till's uploads (till_books.h), made on first use
    std::shared_ptr<ReferenceFeed> referenceFeed; // what the pulls read beyond the demo data (reference_feed.h)
    std::shared_ptr<PaymentDesk> paymentDesk; // the bank behind payment validations (payment_desk.h), made on first use
    std::shared_ptr<FiscalMachineDesk> fiscalMachineDesk; // contingency state and forms (fiscal_machine_desk.h)
    std::shared_ptr<NoteDesk> noteDesk; // fiscal notes the till prints for the server (note_desk.h), made on first use

    DemoUser* user(const QString& id);
    // By e-mail or user name, as typed at sign-in (blanks and capitals do not matter).
    DemoUser* userByLogin(const QString& identifier);
    DemoUser* userByName(const QString& username);
    DemoTerminal* terminal(const QString& id);
    DemoTerminal* terminalByCode(const QString& code);
    DemoTerminal* terminalByKey(const QString& apiKey);
    DemoTerminal* terminalByPairingCode(const QString& pairingCode);
};

// The first answer given to an "Idempotency-Key", with what it answered.
struct StoredAnswer
{
    QByteArray method;
    QByteArray path;
    QByteArray body;
    HttpResponse response;
};

// Everything the simulated back end knows, in one place; routes read and change it.
class BackendState
{
public:
    explicit BackendState(const SimulatorOptions& options);
    ~BackendState();

    QDateTime now() const;
    const SimulatorOptions& options() const { return m_options; }

    TenantState* tenant(const QString& subdomain);
    std::vector<std::unique_ptr<TenantState>>& tenants() { return m_tenants; }

    Session& openSession(const QString& tenant, const QString& userId);
    Session* sessionByAccess(const QString& accessToken); // none when unknown or expired
    Session* sessionByRefresh(const QString& refreshToken); // none when unknown or expired
    Session& renew(Session& session); // new tokens; the old ones stop working
    void closeSession(const QString& accessToken);
    // Every access token expires now (the refresh tokens stay good).
    void expireAccessTokens();
    int sessionCount() const { return static_cast<int>(m_sessions.size()); }

    // Idempotency store, per tenant and key.
    const StoredAnswer* storedAnswer(const QString& tenant, const QByteArray& key) const;
    void storeAnswer(const QString& tenant, const QByteArray& key, StoredAnswer answer);
    int storedAnswerCount() const { return static_cast<int>(m_answers.size()); }

    static QString newSecret(const QString& prefix);

private:
    SimulatorOptions m_options;
    std::unique_ptr<Clock> m_ownClock;
    const Clock* m_clock;
    std::vector<std::unique_ptr<TenantState>> m_tenants;
    QHash<QString, Session> m_sessions; // by access token
    QHash<QString, QString> m_refreshTokens; // refresh token -> access token
    QHash<QString, StoredAnswer> m_answers;
};

} // namespace talmir::sim
