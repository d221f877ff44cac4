#pragma once

// One upload round sends everything the till holds for the server, queue after queue, records that
// others point to first. A failure that means the server cannot be reached (or is too slow, or turns
// the caller away) ends the round; a refusal of one record marks that record and the round goes on.

#include "core/single_flight.h"
#include "data/quotes_repository.h"
#include "sync/sync_context.h"

#include <QDateTime>
#include <QJsonObject>

#include <optional>

namespace talmir::sync {

struct RoundResult
{
    int synced = 0; // records accepted (the till journals add what went up)
    int failed = 0; // records that failed (the till journals add what was refused)
};

class UploadRound
{
public:
    explicit UploadRound(const SyncContext& context);

    // Single flight: while a round runs every call gets that round's result; otherwise a new round.
    QCoro::Task<RoundResult> syncPendingTickets(const std::optional<QString>& branchId = std::nullopt);

    // One round. With a branch, the stock of that branch is refreshed at the end when due.
    QCoro::Task<RoundResult> runUploadRound(const std::optional<QString>& branchId = std::nullopt);

    // The stock-lots pull, at most once every 5 minutes counted from the start of the last good one.
    QCoro::Task<> refreshStockIfDue(const QString& branchId);

    bool isRunning() const { return m_flight.inFlight(); }
    SyncContext& context() { return m_context; }

private:
    struct Round;
    QCoro::Task<RoundResult> round(std::optional<QString> branchId);
    QCoro::Task<> refreshStock(QString branchId);

    SyncContext m_context;
    SingleFlight<RoundResult> m_flight;
    std::optional<QDateTime> m_lastStockRefresh;
};

// The body of a quote saved offline, as it goes up.
QJsonObject quoteUploadBody(const data::LocalQuote& quote);

} // namespace talmir::sync
