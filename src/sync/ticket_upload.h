#pragma once

// Upload of one queued sale or return (pending_tickets), with its client UUID as idempotency key.

#include "data/pending_tickets_repository.h"
#include "sync/sync_context.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace talmir::sync {

// The body that goes up: the stored payload without the fields only the till needs ("localDetail"
// of a sale, "storeCreditCustomerId" of a return). Queued and online posts use it alike.
QJsonObject cuerpoQueSube(const QString& kind, const QJsonObject& payload);

// The server's id of a cash session when the till's map knows it, else the id itself; none for an
// empty or non-text id. A failed read counts as not known.
std::optional<QString> resolveServerSessionId(db::Database& db, const QJsonValue& sessionId);
std::optional<QString> resolveServerSessionId(db::Database& db, const QString& sessionId);

// Marks the row "syncing", posts its scrubbed body with "Idempotency-Key" = its client UUID, and
// deletes it once the server has it (re-keying the cached ticket to the server's id). On failure the
// row goes back as it was (no answer, a slow server, 401, 403, 408, 429) or is marked "failed" with
// the text; a first refusal is reported; the error is thrown again for the round.
QCoro::Task<> uploadPendingTicket(SyncContext& context, const data::PendingTicketRow& row);

} // namespace talmir::sync
