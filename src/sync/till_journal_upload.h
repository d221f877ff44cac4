#pragma once

// Uploads of the till's journals that the office only reads: the banknotes (their own endpoint) and
// the "control de caja" report (card charges, batch reads and closings, supervisor authorisations,
// uncertain fiscal emissions, the parked-sales snapshot and the queue summary). Rows go in pages and
// bisected batches; a refused row is set aside with its reason and tried again 10 minutes later.

#include "data/banknotes_repository.h"
#include "data/fiscal_journals_repository.h"
#include "data/sync_marks_repository.h"
#include "data/terminal_charges_repository.h"
#include "data/users_repository.h"
#include "sync/bisecting_upload.h"
#include "sync/sync_context.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace talmir::sync {

// Marks of what the office last received.
inline const QString MARCA_PARQUEADAS = QStringLiteral("parqueadas");
inline const QString MARCA_COLA = QStringLiteral("cola");

// Uploads the unsent banknotes. Never throws: an error that ends the upload goes to the connectivity
// state (source "cola") and the counts so far are returned.
QCoro::Task<UploadCounts> subirBilletesPendientes(SyncContext& context);

// Uploads the "control de caja" report. Never throws, as above.
QCoro::Task<UploadCounts> subirLoDeLaCaja(SyncContext& context);

// The banknotes, then the report; the counts of both added up. Callers fire it after every checkout,
// cash operation, fiscal document and return.
QCoro::Task<UploadCounts> subirLoPendienteDeLaCaja(SyncContext& context);

// Sets the row aside with the refusal text (cut to 500 characters) and, when the row had no refusal
// before, reports it once: "El servidor no aceptó <label>: <text>".
QCoro::Task<> anotarRechazoYAvisar(SyncContext& context, data::TillJournal journal, const QString& id,
    const QString& previousError, const QString& text, const QString& label);

// The paired till's parked sales as the office sees them, newest first; none while unpaired or when
// they cannot be read.
std::optional<QJsonArray> parkedSalesSnapshot(SyncContext& context);

// The items as they travel. `sessionServerId` is the server's id of the bill's session (empty: none).
QJsonObject billItem(const data::CashBillRow& bill, const QString& sessionServerId, const Clock& clock);
QJsonObject chargeItem(const data::TerminalChargeRow& charge, const Clock& clock);
QJsonObject batchItem(const data::TerminalBatchRow& batch, const Clock& clock);
QJsonObject authorizationItem(const data::AuthorizationRow& authorization, const Clock& clock);
QJsonObject emissionItem(const data::EmissionRow& emission, const Clock& clock);
QJsonObject queueSummaryItem(const data::QueueSummary& summary, const Clock& clock);

} // namespace talmir::sync
