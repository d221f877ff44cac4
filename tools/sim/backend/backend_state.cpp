/*
 * Holds the simulator's data in memory: tenants with their users and tills, sessions, and answers
 * kept by idempotency key. Tenant lookups scan their lists and return pointers into them, or null.
 * A session is stored under its access token, and a second table leads from refresh token to
 * access token, so opening, renewing and closing must change both tables together. Expiry is
 * judged at lookup against the clock, and nothing sweeps out expired sessions.
 */
#include "sim/backend/backend_state.h"

#include "platform/clock.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace talmir::sim {

// The pointer leads to the stored user, so changes through it last; do not keep it across changes
// to the list.
DemoUser* TenantState::user(const QString& id)
{
    for (auto& user : data.users) {
        if (user.id == id)
            return &user;
    }
    return nullptr;
}

DemoUser* TenantState::userByLogin(const QString& identifier)
{
    const auto wanted = identifier.trimmed().toLower();
    // Without this, a blank login would match a user whose e-mail or user name is empty.
    if (wanted.isEmpty())
        return nullptr;
    for (auto& user : data.users) {
        if (user.email.toLower() == wanted || user.username.toLower() == wanted)
            return &user;
    }
    return nullptr;
}

DemoUser* TenantState::userByName(const QString& username)
{
    for (auto& user : data.users) {
        if (user.username == username)
            return &user;
    }
    return nullptr;
}

DemoTerminal* TenantState::terminal(const QString& id)
{
    for (auto& terminal : data.terminals) {
        if (terminal.id == id)
            return &terminal;
    }
    return nullptr;
}

DemoTerminal* TenantState::terminalByCode(const QString& code)
{
    for (auto& terminal : data.terminals) {
        if (terminal.code == code)
            return &terminal;
    }
    return nullptr;
}

DemoTerminal* TenantState::terminalByKey(const QString& apiKey)
{
    // Keeps a request without a key from matching a till that has none.
    if (apiKey.isEmpty())
        return nullptr;
    for (auto& terminal : data.terminals) {
        if (terminal.apiKey == apiKey)
            return &terminal;
    }
    return nullptr;
}

DemoTerminal* TenantState::terminalByPairingCode(const QString& pairingCode)
{
    for (auto& terminal : data.terminals) {
        if (terminal.pairingCode == pairingCode)
            return &terminal;
    }
    return nullptr;
}

BackendState::BackendState(const SimulatorOptions& options)
    : m_options(options)
{
    // A clock from the options is only pointed to, so it has to outlive this object. The system
    // clock is made, and owned, only when none is given.
    if (m_options.clock) {
        m_clock = m_options.clock;
    } else {
        m_ownClock = std::make_unique<SystemClock>();
        m_clock = m_ownClock.get();
    }
    for (const auto& tenantOptions : m_options.tenants) {
        // Held by pointer, so a tenant's address stays the same while the vector grows.
        auto tenant = std::make_unique<TenantState>();
        tenant->data = generateDemoData(tenantOptions);
        m_tenants.push_back(std::move(tenant));
    }
}

// Defined here because the header only declares Clock, and destroying the owned clock needs the
// full type.
BackendState::~BackendState() = default;

QDateTime BackendState::now() const
{
    return m_clock->now();
}

TenantState* BackendState::tenant(const QString& subdomain)
{
    // Only the wanted name is trimmed and lowered; the stored subdomain is compared as it stands
    // and so must be lowercase to be found.
    const auto wanted = subdomain.trimmed().toLower();
    for (auto& tenant : m_tenants) {
        if (tenant->data.tenantSubdomain == wanted)
            return tenant.get();
    }
    return nullptr;
}

// Earlier sessions of the same user stay open. With the default lifetimes, a session opened at
// 10:00 has an access token until 10:15 and a refresh token for seven days.
Session& BackendState::openSession(const QString& tenant, const QString& userId)
{
    Session session;
    session.tenant = tenant;
    session.userId = userId;
    session.refreshToken = newSecret(u"rt"_s);
    session.refreshExpires = now().addSecs(m_options.refreshTokenLifetime.count());
    session.accessToken = newSecret(u"at"_s);
    session.accessExpires = now().addSecs(m_options.accessTokenLifetime.count());
    m_refreshTokens.insert(session.refreshToken, session.accessToken);
    return *m_sessions.insert(session.accessToken, session);
}

Session* BackendState::sessionByAccess(const QString& accessToken)
{
    const auto found = m_sessions.find(accessToken);
    // The expiry moment itself counts as expired. The entry stays in the table, because
    // sessionByRefresh() still needs it to renew the session.
    if (found == m_sessions.end() || found->accessExpires <= now())
        return nullptr;
    return &*found;
}

Session* BackendState::sessionByRefresh(const QString& refreshToken)
{
    // An unknown refresh token gives an empty string here, which the check below turns into null.
    const auto access = m_refreshTokens.value(refreshToken);
    const auto found = m_sessions.find(access);
    if (access.isEmpty() || found == m_sessions.end() || found->refreshExpires <= now())
        return nullptr;
    return &*found;
}

Session& BackendState::renew(Session& session)
{
    // The copy comes first: session usually refers to the table entry removed below, and must not
    // be read after that.
    auto renewed = session;
    m_refreshTokens.remove(session.refreshToken);
    m_sessions.remove(session.accessToken);
    renewed.accessToken = newSecret(u"at"_s);
    renewed.accessExpires = now().addSecs(m_options.accessTokenLifetime.count());
    renewed.refreshToken = newSecret(u"rt"_s);
    renewed.refreshExpires = now().addSecs(m_options.refreshTokenLifetime.count());
    m_refreshTokens.insert(renewed.refreshToken, renewed.accessToken);
    return *m_sessions.insert(renewed.accessToken, renewed);
}

void BackendState::closeSession(const QString& accessToken)
{
    const auto found = m_sessions.find(accessToken);
    if (found == m_sessions.end())
        return;
    // Uses the entry before erase() makes it invalid. An unknown token changes nothing.
    m_refreshTokens.remove(found->refreshToken);
    m_sessions.erase(found);
}

void BackendState::expireAccessTokens()
{
    // The entries keep their keys and refresh dates, so the next renewal works as after a real
    // expiry.
    const auto past = now().addSecs(-1);
    for (auto& session : m_sessions)
        session.accessExpires = past;
}

const StoredAnswer* BackendState::storedAnswer(const QString& tenant, const QByteArray& key) const
{
    // The line break keeps tenant and key apart: without it, "ab" with "c" and "a" with "bc" would
    // share an entry. The returned pointer holds only until the store changes.
    const auto found = m_answers.constFind(tenant + u'\n' + QString::fromUtf8(key));
    return found == m_answers.cend() ? nullptr : &*found;
}

void BackendState::storeAnswer(const QString& tenant, const QByteArray& key, StoredAnswer answer)
{
    // Replaces an entry under the same key; the lookup in serve() before the handler is what makes
    // the first answer stay.
    m_answers.insert(tenant + u'\n' + QString::fromUtf8(key), std::move(answer));
}

QString BackendState::newSecret(const QString& prefix)
{
    // 24 random bytes give 32 Base64 characters, so "at" yields "at_" and 32 more. The bytes can
    // start uninitialized because generate() fills them all.
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return prefix + u'_'
        + QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace talmir::sim
