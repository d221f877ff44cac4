#pragma once

// Upload of one queued shift operation (pending_cash_ops): openings, cash movements, closings and
// payments on a customer's debt, with the row's client UUID as idempotency key.

#include "data/cash_repository.h"
#include "sync/sync_context.h"

namespace talmir::sync {

inline const QString OTRO_TURNO_ABIERTO = QStringLiteral(
    "El servidor tiene abierto otro turno de esta caja, de antes: hay que cerrarlo primero. Esta apertura queda en "
    "espera con todo lo que se hizo en ella.");

inline const QString APERTURA_SIN_TURNO = QStringLiteral(
    "El servidor recibió la apertura de caja sin decir qué turno abrió: queda en espera con todo lo que se hizo en "
    "ella y se vuelve a consultar en el próximo envío.");

// The label of an operation in the error log ("un cierre de caja", ...).
QString cashOpLabel(const QString& opType);

// Marks the row "syncing", posts it to the endpoint of its type and deletes it once accepted. An
// opening accepted re-keys the local session to the server's id; an opening answered 409 is accepted
// when the server's open shift is this very opening (opened within a second of it). A payment whose
// answer shows a surplus or debit notes tells the cashier. An operation of a type the till does not
// know is refused here and never posted. On failure the row goes back as it was (no answer, a slow
// server, 401, 403, 408, 429) or is marked "failed" with the text; a first refusal is reported; the
// error is thrown again for the round.
QCoro::Task<> uploadPendingCashOp(SyncContext& context, const data::PendingCashOpRow& row);

// The session named by a queued operation: the payload's own, else the row's (an opening names its
// own local session).
QString sessionOfCashOp(const data::PendingCashOpRow& row);

} // namespace talmir::sync
