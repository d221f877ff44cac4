#pragma once

// A paired-or-not station against the back-end simulator: the pairing file, the client, the local
// database, the session and the notices, all real, on a manual clock that the simulator shares; secrets
// are sealed with a key of the fixture's own folder.
// Header-only, for the test areas that link talmir_core and talmir_sim_backend.

#include "backend_fixture.h"
#include "temp_database.h"

#include "core/notices.h"
#include "core/pairing_store.h"
#include "data/users_repository.h"
#include "platform/clock.h"
#include "platform/sodium_secret_protector.h"
#include "station/pairing.h"
#include "station/session.h"

#include <QFile>
#include <QJsonObject>

#include <memory>
#include <stdexcept>

namespace talmir::test {

// Faults and a write count laid over the real pairing file.
struct PairingFileFaults
{
    bool failReads = false;
    bool failWrites = false;
    int writes = 0;
};

class FaultyPairingFile : public PairingFile
{
public:
    FaultyPairingFile(std::unique_ptr<PairingFile> file, PairingFileFaults& faults)
        : m_file(std::move(file))
        , m_faults(faults)
    { }

    QJsonObject read() const override
    {
        if (m_faults.failReads)
            throw std::runtime_error("pairing file unreadable");
        return m_file->read();
    }
    void write(const QJsonObject& values) override
    {
        if (m_faults.failWrites)
            throw std::runtime_error("disk full");
        ++m_faults.writes;
        m_file->write(values);
    }
    void remove(const QStringList& keys) override
    {
        if (m_faults.failWrites)
            throw std::runtime_error("disk full");
        ++m_faults.writes;
        m_file->remove(keys);
    }

private:
    std::unique_ptr<PairingFile> m_file;
    PairingFileFaults& m_faults;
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
        , protector(std::make_shared<SodiumSecretProtector>(dir.filePath(QStringLiteral("keys/secret.key"))))
        , storage(dir.filePath(QStringLiteral("local-storage.json")), protector)
        , pairing([this] { return std::make_unique<FaultyPairingFile>(openPairing(), pairingFaults); })
        , client(listening(server).url(), storage, pairing, quickClientSettings())
        , terminals(client, pairing, database.db(), clock)
        , notices(clock)
        , session(SessionContext { storage, client, pairing, database.db(), clock, &notices })
    { }

    db::Database& db() { return database.db(); }

    QString pairingPath() const { return dir.filePath(QString::fromLatin1(PairingStore::fileName)); }
    std::unique_ptr<PairingFile> openPairing() { return openPairingFile(pairingPath(), protector); }
    // What ".pairing.dat" holds now, read from the disk, the key opened.
    QJsonObject storedPairing() { return openPairing()->read(); }
    QByteArray pairingFileBytes() const
    {
        QFile file(pairingPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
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
    std::shared_ptr<SecretProtector> protector;
    LocalStorage storage;
    PairingFileFaults pairingFaults;
    PairingStore pairing;
    BackendClient client;
    PairingService terminals;
    Notices notices;
    Session session;
};

} // namespace talmir::test
