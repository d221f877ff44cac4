#pragma once

// The pulls wired to a real pos.db and the back-end simulator, both on one manual clock, so that the
// server's asOf and the till's cursors are moments a test chooses. Header-only (see sync_fixture.h).

#include "sync_fixture.h"

#include "sim/backend/reference_feed.h"
#include "sync/bootstrap.h"
#include "sync/cashier_list.h"
#include "sync/lot_pull.h"
#include "sync/tax_settings.h"

#include <QUrlQuery>

namespace talmir::test {

inline sim::SimulatorOptions pullSimulatorOptions(const Clock& clock, int customers = 20)
{
    auto options = quickSimulatorOptions();
    options.tenants.front().customers = customers;
    options.clock = &clock;
    return options;
}

struct PullFixture
{
    // The client waits as long as quickClientSettings() lets it, so that a busy machine does not turn a large
    // page into a time-out; a test that waits a time-out out passes syncClientSettings().
    explicit PullFixture(int customers = 20, const BackendClientSettings& settings = quickClientSettings())
        : backend(pullSimulatorOptions(clock, customers), settings)
        , connectivity(clock)
        , context { temp.db(), backend.client, clock, connectivity, notices, [this] { return pairedTerminal; } }
    {
        const auto& terminal = backend.pair(QStringLiteral("CAJA-01"));
        terminalId = terminal.id;
        branchId = terminal.branchId;
        pairedTerminal = terminalId;
    }

    db::Database& db() { return temp.db(); }
    sim::TenantState& tenant() { return backend.server.tenant(); }
    sim::ReferenceFeed& feed() { return sim::referenceFeed(tenant()); }
    sim::HttpServer& http() { return backend.server.http(); }

    // The decoded query parameters of the GET requests the server saw on a path ("/v1/customers"),
    // in order.
    QList<QMap<QString, QString>> queries(const QString& path)
    {
        QList<QMap<QString, QString>> list;
        for (const auto& entry : http().requests("GET", QStringLiteral("/api") + path)) {
            QMap<QString, QString> values;
            for (const auto& [name, value] : entry.request.query.queryItems(QUrl::FullyDecoded))
                values.insert(name, value);
            list.append(values);
        }
        return list;
    }
    int gets(const QString& path) { return http().count("GET", QStringLiteral("/api") + path); }

    qint64 count(const QString& sql, const QVariantList& values = {})
    {
        const auto rows = db().select(sql, values);
        return rows.isEmpty() ? 0 : rows.first().first().toLongLong();
    }
    QString mark(const QString& key)
    {
        const auto rows = db().select(QStringLiteral("SELECT value FROM sync_marks WHERE key = ?"), { key });
        return rows.isEmpty() ? QStringLiteral("(none)") : rows.first().value(QStringLiteral("value")).toString();
    }
    static QString iso(const QDateTime& moment) { return moment.toUTC().toString(Qt::ISODateWithMs); }

    // A sale of this till with one line, waiting in the queue.
    void queueOneLineSale(const QString& clientUuid, const QJsonObject& line)
    {
        data::NewPendingTicket ticket;
        ticket.clientUuid = clientUuid;
        ticket.cashSessionId = QStringLiteral("s-1");
        ticket.terminalId = terminalId;
        ticket.branchId = branchId;
        ticket.payload = QJsonObject { { QStringLiteral("items"), QJsonArray { line } } };
        data::enqueuePendingTicket(db(), ticket);
    }

    // The lot pulls of this till, made on first use.
    sync::LotPulls& lotsPuller()
    {
        if (!lotPulls)
            lotPulls = std::make_unique<sync::LotPulls>(context);
        return *lotPulls;
    }

    ManualClock clock { QDateTime::fromString(QStringLiteral("2026-01-15T14:00:00Z"), Qt::ISODate) };
    TempDatabase temp;
    BackendFixture backend;
    sync::Connectivity connectivity;
    RecordingNotices notices;
    std::optional<QString> pairedTerminal;
    sync::SyncContext context;
    QString terminalId;
    QString branchId;
    std::unique_ptr<sync::LotPulls> lotPulls;
};

// The pulls plus what the bootstrap needs around them.
struct BootstrapFixture : PullFixture
{
    explicit BootstrapFixture(int customers = 20, const BackendClientSettings& settings = quickClientSettings())
        : PullFixture(customers, settings)
        , cashiers(context)
        , lots(context)
        , bootstrap(sync::BootstrapContext {
              context, cashiers, taxes, lots, [this] { return backend.credentials.tenantSubdomain(); } })
    { }

    sync::BootstrapOptions options(bool force = false, const QString& alcance = {}) const
    {
        sync::BootstrapOptions o;
        o.branchId = branchId;
        o.terminalId = terminalId;
        o.force = force;
        o.alcance = alcance;
        return o;
    }

    sync::TaxSettings taxes;
    sync::CashierList cashiers;
    sync::LotPulls lots;
    sync::Bootstrap bootstrap;
};

} // namespace talmir::test
