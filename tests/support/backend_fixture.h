#pragma once

// The back-end simulator on a loopback port with a client of it. Header-only, so that only the test
// areas that link talmir_core and talmir_sim_backend pull it in.

#include "core_await.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/terminal_credentials.h"
#include "platform/local_storage.h"
#include "sim/backend/backend_simulator.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QTemporaryDir>

#include <optional>
#include <stdexcept>

namespace talmir::test {

// The till's key and tenant held in memory, as the pairing service holds them in its caches.
class MemoryCredentials : public TerminalCredentials
{
public:
    std::optional<QString> key;
    std::optional<QString> tenant;
    int unpairCount = 0;

    std::optional<QString> apiKey() const override { return key; }
    std::optional<QString> tenantSubdomain() const override { return tenant; }
    void unpair() override
    {
        ++unpairCount;
        key.reset();
    }
};

// Demo data small enough to build in a moment (bcrypt cost 4).
inline sim::SimulatorOptions quickSimulatorOptions()
{
    sim::DemoDataOptions data;
    data.pharmacyProducts = 60;
    data.shopProducts = 30;
    data.customers = 20;
    data.bcryptCost = 4;
    sim::SimulatorOptions options;
    options.tenants = { data };
    return options;
}

// Short waits, so that no test waits seconds for a time-out or the key probe.
inline BackendClientSettings quickClientSettings()
{
    BackendClientSettings settings;
    settings.timeout = std::chrono::milliseconds(3000);
    settings.renewalTimeout = std::chrono::milliseconds(3000);
    settings.keyProbeDelay = std::chrono::milliseconds(20);
    return settings;
}

// The call's failure, or none when it succeeded.
inline std::optional<BackendError> backendFailureOf(QCoro::Task<BackendResponse> call)
{
    try {
        await(std::move(call));
    } catch (const BackendError& error) {
        return error;
    }
    return std::nullopt;
}

inline sim::BackendSimulator& listening(sim::BackendSimulator& server)
{
    if (!server.listen())
        throw std::runtime_error("the back-end simulator could not listen");
    return server;
}

struct BackendFixture
{
    explicit BackendFixture(
        sim::SimulatorOptions options = quickSimulatorOptions(), BackendClientSettings settings = quickClientSettings())
        : server(std::move(options))
        , storage(dir.filePath(QStringLiteral("local-storage.json")))
        , client(listening(server).url(), storage, credentials, settings)
    {
        credentials.tenant = server.tenant().data.tenantSubdomain;
    }

    // Pairs through the server's own endpoint with the code of the till `code` ("CAJA-01").
    sim::DemoTerminal& pair(const QString& code = QStringLiteral("CAJA-01"), const RequestOptions& options = {})
    {
        auto* terminal = server.tenant().terminalByCode(code);
        const auto answer = await(client.post(
            endpoints.terminals.pair, QJsonObject { { QStringLiteral("code"), terminal->pairingCode } }, options));
        credentials.key = answer.data.toObject().value(QStringLiteral("apiKey")).toString();
        return *terminal;
    }

    // Signs in through the server's own endpoint and keeps the tokens as the session would.
    QJsonObject signIn(const QString& user, const QString& password)
    {
        const auto answer = await(client.post(endpoints.auth.login,
            QJsonObject { { QStringLiteral("email"), user }, { QStringLiteral("password"), password } }));
        const auto body = answer.data.toObject();
        client.tokens().store(body.value(QStringLiteral("token")).toString(),
            body.value(QStringLiteral("refreshToken")).toString(), body.value(QStringLiteral("tokenExpires")));
        client.setBearerToken(body.value(QStringLiteral("token")).toString());
        return body;
    }

    QTemporaryDir dir;
    sim::BackendSimulator server;
    LocalStorage storage;
    MemoryCredentials credentials;
    BackendClient client;
};

} // namespace talmir::test
