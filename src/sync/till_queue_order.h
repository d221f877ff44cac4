#pragma once

// The order in which the round sends the shift operations and the sales and returns: one list by
// the moment they were made, so that an opening goes before the sales made in it and a closing after.

#include "data/cash_repository.h"
#include "data/pending_tickets_repository.h"

#include <QList>

namespace talmir::sync {

struct TillQueueEntry
{
    enum class Kind {
        CashOp,
        Ticket,
    };
    Kind kind = Kind::CashOp;
    data::PendingCashOpRow cashOp {};
    data::PendingTicketRow ticket {};

    const QString& createdAt() const { return kind == Kind::CashOp ? cashOp.createdAt : ticket.createdAt; }
};

// By `created_at` ascending. Within one second (the texts' resolution) an opening goes first, then the
// other cash operations, then sales and returns, and a closing last; otherwise each queue keeps its order.
QList<TillQueueEntry> mergeTillQueue(
    const QList<data::PendingCashOpRow>& cashOps, const QList<data::PendingTicketRow>& tickets);

} // namespace talmir::sync
