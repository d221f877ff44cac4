#pragma once

// The branch's recent tickets (30 days), kept for lookups and returns without the server; a full
// download every 7 days, deltas in between. Fields only the till knows (the change given, a fiscal
// number printed here before the server learnt it) survive the server's copy.

#include "sync/sync_context.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <QCoroTask>

namespace talmir::sync {

inline constexpr qint64 kTicketsFullEveryMs = 7LL * 24 * 3600 * 1000;
inline constexpr int kTicketsPage = 100;
inline constexpr int kTicketsWindowDays = 30;

// Per cached ticket, the fields of its stored payload the server's copy must not erase.
QHash<QString, QJsonObject> keepLocalTicketFields(db::Database& db, const QStringList& ticketIds);

// The payload stored for a server ticket: the kept fields, overlaid by the server's fields except the
// fiscal ones the server sends as null.
QJsonObject mergedTicketPayload(const QJsonObject& kept, const QJsonObject& server);

// Tickets written.
QCoro::Task<int> pullSaleTickets(SyncContext& context, const QString& branchId, bool force);

} // namespace talmir::sync
