#pragma once

// The uploads wired to a real pos.db and the back-end simulator, with a paired till, a manual clock
// and a notice sink that keeps what it is told. Header-only, like backend_fixture.h: only the test
// areas that link talmir_sync and talmir_sim_backend include it.

#include "backend_fixture.h"
#include "temp_database.h"

#include "data/banknotes_repository.h"
#include "data/cash_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/till_values.h"
#include "sim/backend/till_books.h"
#include "sync/connectivity.h"
#include "sync/notice_sink.h"
#include "sync/sync_context.h"
#include "sync/upload_round.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace talmir::test {

class RecordingNotices final : public sync::NoticeSink
{
public:
    void notify(const sync::SyncNotice& notice) override { notices.append(notice); }
    QList<sync::SyncNotice> notices;
};

// Time-outs short enough for a test to sit through; a delayed fault longer than them reads as one. Only for a
// test that waits one out, since every other call of that test must then answer as quickly.
inline BackendClientSettings syncClientSettings()
{
    auto settings = quickClientSettings();
    settings.timeout = std::chrono::milliseconds(700);
    return settings;
}
inline constexpr std::chrono::milliseconds kPastTheTimeout { 1'400 };

struct SyncFixture
{
    // By default the client waits as long as quickClientSettings() lets it, so that a busy machine does not
    // turn a slow answer into a time-out; a test that waits a time-out out passes syncClientSettings().
    explicit SyncFixture(const BackendClientSettings& settings = quickClientSettings())
        : backend(quickSimulatorOptions(), settings)
        , connectivity(clock)
        , context { temp.db(), backend.client, clock, connectivity, notices, [this] { return pairedTerminal; } }
        , round(context)
    {
        const auto& terminal = backend.pair(QStringLiteral("CAJA-01"));
        terminalId = terminal.id;
        branchId = terminal.branchId;
        pairedTerminal = terminalId;
    }

    db::Database& db() { return temp.db(); }
    sim::TillBooks& books() { return sim::tillBooks(backend.server.tenant()); }
    sim::HttpServer& http() { return backend.server.http(); }
    int posts(const QString& path) { return backend.server.http().count("POST", QStringLiteral("/api") + path); }

    // A customer the server has from the start.
    QString knownCustomer()
    {
        return backend.server.tenant().data.customers.first().toObject().value(QStringLiteral("id")).toString();
    }

    // A shift opened offline: the local session and its queued opening.
    void openOffline(const QString& localSessionId, const QString& createdAt, const QString& clientOpenedAtIso)
    {
        data::LocalCashSession session;
        session.id = localSessionId;
        session.terminalId = terminalId;
        session.branchId = branchId;
        session.status = QStringLiteral("open");
        session.openedAt = clientOpenedAtIso;
        session.syncStatus = QStringLiteral("pending");
        data::upsertLocalCashSession(db(), clock, session);
        queueCashOp(QStringLiteral("open-") + localSessionId, QStringLiteral("open"), localSessionId,
            QJsonObject { { QStringLiteral("terminalId"), terminalId }, { QStringLiteral("branchId"), branchId },
                { QStringLiteral("openingAmountUsd"), 50 }, { QStringLiteral("openingAmountBs"), 400 },
                { QStringLiteral("clientOpenedAt"), clientOpenedAtIso } },
            createdAt);
    }

    void queueCashOp(const QString& clientUuid, const QString& opType, const QString& localSessionId,
        const QJsonObject& payload, const QString& createdAt)
    {
        data::enqueuePendingCashOp(db(), clock, { clientUuid, opType, terminalId, branchId, payload, localSessionId });
        db().execute(QStringLiteral("UPDATE pending_cash_ops SET created_at = ? WHERE client_uuid = ?"),
            { createdAt, clientUuid });
    }

    // A sale (or return) in the queue, made in `sessionId` at `createdAt`.
    void queueTicket(const QString& clientUuid, const QString& sessionId, const QString& createdAt,
        QJsonObject extra = {}, const QString& type = QStringLiteral("sale"))
    {
        QJsonObject payload {
            { QStringLiteral("clientUuid"), clientUuid },
            { QStringLiteral("cashSessionId"), sessionId },
            { QStringLiteral("terminalId"), terminalId },
            { QStringLiteral("branchId"), branchId },
            { QStringLiteral("totalUsd"), 12.5 },
            { QStringLiteral("items"),
                QJsonArray { QJsonObject {
                    { QStringLiteral("productId"), QStringLiteral("p-1") }, { QStringLiteral("quantity"), 1 } } } },
        };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            payload.insert(it.key(), it.value());
        data::NewPendingTicket ticket;
        ticket.clientUuid = clientUuid;
        ticket.cashSessionId = sessionId;
        ticket.terminalId = terminalId;
        ticket.branchId = branchId;
        ticket.customerId = payload.value(QStringLiteral("customerId")).toString();
        ticket.exchangeRateUsdBs = 40;
        ticket.payload = payload;
        ticket.type = type;
        data::enqueuePendingTicket(db(), ticket);
        db().execute(QStringLiteral("UPDATE pending_tickets SET created_at = ? WHERE client_uuid = ?"),
            { createdAt, clientUuid });
    }

    QString ticketStatus(const QString& clientUuid)
    {
        const auto rows = db().select(
            QStringLiteral("SELECT sync_status FROM pending_tickets WHERE client_uuid = ?"), { clientUuid });
        return rows.isEmpty() ? QStringLiteral("gone") : rows.first().value(QStringLiteral("sync_status")).toString();
    }

    QVariant column(const QString& table, const QString& keyColumn, const QString& key, const QString& column)
    {
        // Test-only: table and column names come from the test's own constants.
        const auto rows
            = db().select(QStringLiteral("SELECT %1 AS v FROM %2 WHERE %3 = ?").arg(column, table, keyColumn), { key });
        return rows.isEmpty() ? QVariant() : rows.first().value(QStringLiteral("v"));
    }

    // Bodies and keys of the requests the server saw on a path.
    QList<QJsonObject> bodies(const QString& path)
    {
        QList<QJsonObject> list;
        for (const auto& entry : http().requests("POST", QStringLiteral("/api") + path))
            list.append(QJsonDocument::fromJson(entry.request.body).object());
        return list;
    }

    TempDatabase temp;
    BackendFixture backend;
    ManualClock clock { QDateTime::currentDateTimeUtc() };
    sync::Connectivity connectivity;
    RecordingNotices notices;
    std::optional<QString> pairedTerminal;
    sync::SyncContext context;
    sync::UploadRound round;
    QString terminalId;
    QString branchId;
};

} // namespace talmir::test
