#pragma once

// Marks of what was last sent or pulled, rejection marks on the till's own journals, and the counts of
// what still waits to be uploaded (the pending badge, the closing and the pairing guard).

#include "db/database.h"
#include "platform/clock.h"

#include <QString>

#include <optional>

namespace talmir::data {

// The setting that names the terminal whose data this database holds.
inline const QString CLAVE_CAJA_EMPAREJADA = QStringLiteral("pos_caja_emparejada");

// The four journals of the till that the office only reads; each can carry a rejection mark.
// A closed set: the table of a statement is never taken from outside text.
enum class TillJournal {
    CashBills,
    TerminalCharges,
    TerminalBatches,
    LocalAuthorizations,
};

// "cash_bills", "terminal_charges", "terminal_batches", "local_authorizations".
QString tillJournalTable(TillJournal journal);

// The rejection filter of the journals' uploads. Without retry: rows with no rejection. With retry:
// rejected rows whose mark is unset or at least 10 minutes old. `sql` is a condition over the
// journal's own columns (no alias) and `values` its bound values.
struct RejectionFilter
{
    QString sql {};
    QVariantList values {};
};
RejectionFilter rejectionFilter(const Clock& clock, bool retryRejected);

std::optional<QString> leerMarca(db::Database& db, const QString& key);
void guardarMarca(db::Database& db, const Clock& clock, const QString& key, const QString& value);

// Sets aside one row the office refused: its reason (cut to 500 characters) and when.
void anotarRechazo(db::Database& db, const Clock& clock, TillJournal journal, const QString& id, const QString& reason);

// Makes every rejected row due for the next retry round at once.
void reintentarRechazadosDeLaCaja(db::Database& db);

// Rows of the four journals not uploaded yet, rejected ones included.
qint64 contarLoDeLaCajaSinSubir(db::Database& db);

struct UnsentTillRecord
{
    QString tabla {};
    QString id {};
    QString createdAt {};
    QString syncError {}; // null when not rejected
    QString detalle {};
};

// Up to 200 unsent journal rows, rejected ones first, then oldest first.
QList<UnsentTillRecord> listarLoDeLaCajaSinSubir(db::Database& db);

// Everything waiting to be uploaded: the eight queues plus the unsent journal rows.
qint64 countPendingTickets(db::Database& db);

// Outstanding sales and returns, cash operations and note registrations (what changes a drawer count).
qint64 contarLoQueCambiaElArqueo(db::Database& db);

// Outstanding sales and returns and note registrations.
qint64 contarDocumentosSinSubir(db::Database& db);

struct QueueSummary
{
    qint64 pendientes = 0;
    qint64 rechazados = 0;
    QString desde {}; // oldest created_at of the outstanding documents and cash operations; null when none
};
QueueSummary resumenDeLaCola(db::Database& db);

// Why the till may not be paired with `terminalId` now (work of another terminal still unsent), or
// nothing when it may.
std::optional<QString> motivoParaNoEmparejar(db::Database& db, const QString& terminalId);

} // namespace talmir::data
