/*
 * Merges two queues into one sending order by creation text, using a rank by kind to settle equal
 * texts.
 */
#include "sync/till_queue_order.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

int rankOf(const TillQueueEntry& entry)
{
    if (entry.kind == TillQueueEntry::Kind::Ticket)
        return 2;
    if (entry.cashOp.opType == u"open"_s)
        return 0;
    if (entry.cashOp.opType == u"close"_s)
        return 3;
    return 1;
}

} // namespace

QList<TillQueueEntry> mergeTillQueue(
    const QList<data::PendingCashOpRow>& cashOps, const QList<data::PendingTicketRow>& tickets)
{
    QList<TillQueueEntry> entries;
    entries.reserve(cashOps.size() + tickets.size());
    for (const auto& op : cashOps)
        entries.append({ TillQueueEntry::Kind::CashOp, op, {} });
    for (const auto& ticket : tickets)
        entries.append({ TillQueueEntry::Kind::Ticket, {}, ticket });
    // Cash operations are appended first, so the rank matters on equal texts: a close (3) and a
    // ticket (2) of the same second come out ticket first. The stable sort keeps each queue's
    // order on full ties.
    std::stable_sort(entries.begin(), entries.end(), [](const TillQueueEntry& a, const TillQueueEntry& b) {
        if (a.createdAt() != b.createdAt())
            return a.createdAt() < b.createdAt();
        return rankOf(a) < rankOf(b);
    });
    return entries;
}

} // namespace talmir::sync
