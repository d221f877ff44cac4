#pragma once

// The cash-session service wired to a real pos.db, the back-end simulator and the real upload round,
// with a paired till, a manual clock and the terminal known locally. restart() builds everything that
// lives in memory anew over the same database file, as a new start of the program would. Header-only:
// only the test areas that link talmir_cash, talmir_sync and talmir_sim_backend include it.

#include "sync_fixture.h"

#include "cash/cash_session_service.h"
#include "core/query_cache.h"
#include "data/branches_repository.h"
#include "data/cash_repository.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>
#include <optional>

namespace talmir::test {

struct CashFixture
{
    explicit CashFixture(const BackendClientSettings& settings = quickClientSettings())
        : backend(quickSimulatorOptions(), settings)
        , connectivity(clock)
        , cache(clock, quickQueries())
    {
        const auto& terminal = backend.pair(QStringLiteral("CAJA-01"));
        terminalId = terminal.id;
        branchId = terminal.branchId;
        build();
        knowTerminal();
    }

    // What the service set going by itself ends before the server and the database go.
    ~CashFixture() { settle(); }

    void settle()
    {
        if (service)
            QTRY_VERIFY_WITH_TIMEOUT(service->isIdle(), 20'000);
    }

    static QueryDefaults quickQueries()
    {
        QueryDefaults defaults;
        defaults.retryDelay = std::chrono::milliseconds(0);
        defaults.queryRetries = 0;
        return defaults;
    }

    db::Database& db() { return temp.db(); }
    sim::TillBooks& books() { return sim::tillBooks(backend.server.tenant()); }
    sim::HttpServer& http() { return backend.server.http(); }
    cash::CashSessionService& cash() { return *service; }

    // The till's copy of its own terminal, as the first download leaves it.
    void knowTerminal()
    {
        data::LocalTerminal terminal;
        terminal.id = terminalId;
        terminal.branchId = branchId;
        terminal.code = QStringLiteral("CAJA-01");
        terminal.name = QStringLiteral("Caja 1");
        data::upsertLocalTerminals(db(), clock, { terminal });
    }

    void offline(bool refusing = true) { http().setRefusingConnections(refusing); }

    // Everything kept in memory is dropped and made again over the same pos.db.
    void restart()
    {
        settle();
        service.reset();
        round.reset();
        syncContext.reset();
        temp.reopen();
        build();
    }

    // One upload pass, awaited.
    sync::RoundResult upload() { return await(round->syncPendingTickets(branchId)); }

    cash::CashOpenRequest openingOf(cash::Cents usd, cash::Cents bs)
    {
        cash::CashOpenRequest request;
        request.terminalId = terminalId;
        request.cashierUserId = QStringLiteral("cajero-1");
        request.openingAmountUsd = usd;
        request.openingAmountBs = bs;
        return request;
    }

    cash::CloseInput closingOf(const QString& sessionId, cash::Cents declaredUsd)
    {
        cash::CloseInput input;
        input.id = sessionId;
        input.terminalId = terminalId;
        input.branchId = branchId;
        input.payload.cashierUserId = QStringLiteral("cajero-1");
        input.payload.closingDeclaredUsd = declaredUsd;
        input.payload.authorizedByUserId = QStringLiteral("supervisor-1");
        input.payload.authorizedAt = clock.now().toString(Qt::ISODateWithMs);
        return input;
    }

    static cash::CashMovementRequest payoutBs(cash::Cents bs, double rate)
    {
        cash::CashMovementRequest request;
        request.type = cash::MovementType::payout;
        request.paymentMethod = QStringLiteral("EFECTIVO_BS");
        request.amountBs = -bs;
        request.amountUsd = -(double(bs) / 100.0) / rate;
        request.exchangeRateUsed = rate;
        request.notes = QStringLiteral("Barrido a caja fuerte");
        return request;
    }

    QList<data::PendingCashOpRow> queued() { return data::listPendingCashOps(db()); }

    qint64 count(const QString& sql, const QVariantList& values = {})
    {
        return db().select(sql, values).first().first().toLongLong();
    }

    // Bodies and keys of what the server saw on a path (under /api).
    QList<QJsonObject> bodies(const QByteArray& method, const QString& pattern)
    {
        QList<QJsonObject> list;
        for (const auto& entry : http().requests(method, QStringLiteral("/api") + pattern))
            list.append(QJsonDocument::fromJson(entry.request.body).object());
        return list;
    }
    QStringList keys(const QByteArray& method, const QString& pattern)
    {
        QStringList list;
        for (const auto& entry : http().requests(method, QStringLiteral("/api") + pattern))
            list.append(QString::fromUtf8(entry.request.header("Idempotency-Key")));
        return list;
    }

    TempDatabase temp;
    BackendFixture backend;
    ManualClock clock { QDateTime::currentDateTimeUtc() };
    sync::Connectivity connectivity;
    RecordingNotices notices;
    QueryCache cache;
    std::optional<sync::SyncContext> syncContext;
    std::optional<sync::UploadRound> round;
    std::unique_ptr<cash::CashSessionService> service;
    QString terminalId;
    QString branchId;
    int shiftAuthCleared = 0;
    int uploadPasses = 0;

private:
    void build()
    {
        syncContext.emplace(sync::SyncContext {
            temp.db(), backend.client, clock, connectivity, notices, [this] { return std::optional(terminalId); } });
        round.emplace(*syncContext);
        cash::CashContext context { temp.db(), backend.client, clock, cache };
        context.syncPendingTickets = [this]() -> QCoro::Task<> {
            ++uploadPasses;
            const std::optional<QString> branch = branchId;
            co_await round->syncPendingTickets(branch);
        };
        context.clearShiftAuth = [this] { ++shiftAuthCleared; };
        service = std::make_unique<cash::CashSessionService>(std::move(context));
    }
};

} // namespace talmir::test
