#pragma once

// A paired-or-not station against the back-end simulator: the pairing store, the client, the local
// database, the session and the notices, all real, on a manual clock that the simulator shares.
// Header-only, for the test areas that link talmir_core and talmir_sim_backend.

#include "backend_fixture.h"
#include "temp_database.h"

#include "core/notices.h"
#include "core/pairing.h"
#include "core/pairing_store.h"
#include "core/session.h"
#include "data/users_repository.h"
#include "platform/clock.h"

#include <QJsonObject>

#include <memory>
#include <stdexcept>

namespace talmir::test {

// What the pairing file holds, kept by the fixture so that a test can look at it or make it fail.
struct PairingFileState
{
    QJsonObject values;
    bool failReads = false;
    bool failWrites = false;
    int writes = 0;
};

class MemoryPairingFile : public PairingFile
{
public:
    explicit MemoryPairingFile(PairingFileState& state)
        : m_state(state)
    { }

    QJsonObject read() const override
    {
        if (m_state.failReads)
            throw std::runtime_error("pairing file unreadable");
        return m_state.values;
    }
    void write(const QJsonObject& values) override
    {
        if (m_state.failWrites)
            throw std::runtime_error("disk full");
        ++m_state.writes;
        for (auto it = values.begin(); it != values.end(); ++it)
            m_state.values.insert(it.key(), it.value());
    }
    void remove(const QStringList& keys) override
    {
        if (m_state.failWrites)
            throw std::runtime_error("disk full");
        ++m_state.writes;
        for (const auto& key : keys)
            m_state.values.remove(key);
    }

private:
    PairingFileState& m_state;
};

inline sim::SimulatorOptions stationSimulatorOptions(const Clock* clock)
{
    auto options = quickSimulatorOptions();
    options.clock = clock;
    return options;
}

struct StationFixture
{
    StationFixture()
        : server(stationSimulatorOptions(&clock))
        , storage(dir.filePath(QStringLiteral("local-storage.json")))
        , pairing([this] { return std::make_unique<MemoryPairingFile>(pairingFile); })
        , client(listening(server).url(), storage, pairing, quickClientSettings())
        , terminals(client, pairing, database.db(), clock)
        , notices(clock)
        , session(SessionContext { storage, client, pairing, database.db(), clock, &notices })
    { }

    db::Database& db() { return database.db(); }
    sim::TenantState& tenant() { return server.tenant(); }
    QString tenantSubdomain() { return server.tenant().data.tenantSubdomain; }

    // Pairs through the service with the code of the till `code` ("CAJA-01").
    sim::DemoTerminal& pair(const QString& code = QStringLiteral("CAJA-01"))
    {
        auto* terminal = tenant().terminalByCode(code);
        const QString pairingCode = terminal->pairingCode;
        const QString subdomain = tenantSubdomain();
        await(terminals.redeemPairingCode(pairingCode, subdomain));
        return *terminal;
    }

    sim::DemoUser& user(const QString& username) { return *tenant().userByName(username); }

    // The server's cashiers as the till keeps them for offline sign-in.
    void storeLocalCashiers(const QStringList& usernames)
    {
        QList<data::LocalCashier> cashiers;
        for (const auto& name : usernames) {
            const auto& u = user(name);
            data::LocalCashier cashier;
            cashier.id = u.id;
            cashier.email = u.email;
            cashier.username = u.username;
            cashier.passwordHash = u.passwordHash;
            cashier.fullName = u.fullName;
            cashier.role = u.roleName;
            cashier.authorizedBranchIds = u.authorizedBranchIds;
            cashier.permissions = u.permissions;
            cashiers.append(cashier);
        }
        data::upsertLocalCashiers(db(), clock, cashiers);
    }

    // No server: every connection is refused.
    void serverDown() { server.http().setRefusingConnections(true); }

    ManualClock clock;
    QTemporaryDir dir;
    sim::BackendSimulator server;
    TempDatabase database;
    LocalStorage storage;
    PairingFileState pairingFile;
    PairingStore pairing;
    BackendClient client;
    PairingService terminals;
    Notices notices;
    Session session;
};

} // namespace talmir::test
