/*
 * Tracks what the till still owes the office. Upload queues are judged by their status column and
 * the four journals by their sent and rejection columns, and the counts built on both feed the
 * badge, the queue summary and the pairing guard. A refused journal row stays unsent and keeps its
 * reason; rejectionFilter then separates fresh rows from refused ones due for another try. Small
 * key-value marks are stored alongside.
 */
#include "data/sync_marks_repository.h"

#include "data/till_values.h"

namespace talmir::data {

namespace {

// Charges can change after being sent, so they compare revisions: a row sent at revision 3 and now
// at 4 counts as unsent again. The other three journals count as sent once synced_at is set. The
// same conditions appear in kListUnsentTillRecords and kCountRejected and must change together.
const QString kCountUnsentTillRecords
    = QStringLiteral("SELECT (SELECT COUNT(*) FROM cash_bills WHERE synced_at IS NULL)"
                     " + (SELECT COUNT(*) FROM terminal_charges WHERE synced_rev IS NULL OR synced_rev < sync_rev)"
                     " + (SELECT COUNT(*) FROM terminal_batches WHERE synced_at IS NULL)"
                     " + (SELECT COUNT(*) FROM local_authorizations WHERE synced_at IS NULL) AS n");

// The union takes its column names from the first SELECT, so occurred_at of the authorizations is
// read as created_at. Each optional part falls back to '' because joining a NULL would make the
// whole detail NULL. An amount of 1250.5 shows as "Bs 1250,50". The sort key (sync_error IS NULL)
// is 0 for rejected rows, which puts them ahead of the limit.
const QString kListUnsentTillRecords
    = QStringLiteral("SELECT tabla, id, created_at, sync_error, detalle FROM ("
                     " SELECT 'cash_bills' AS tabla, id, created_at, sync_error,"
                     "  currency || ' ' || printf('%g', denomination)"
                     "  || CASE WHEN serial IS NOT NULL AND serial <> '' THEN ' · ' || serial ELSE '' END AS detalle"
                     "  FROM cash_bills WHERE synced_at IS NULL"
                     " UNION ALL"
                     " SELECT 'terminal_charges', id, created_at, sync_error,"
                     "  'Bs ' || replace(printf('%.2f', amount_bs), '.', ',')"
                     "  || CASE WHEN reference IS NOT NULL AND reference <> '' THEN ' · ref. ' || reference ELSE '' END"
                     "  FROM terminal_charges WHERE synced_rev IS NULL OR synced_rev < sync_rev"
                     " UNION ALL"
                     " SELECT 'terminal_batches', id, created_at, sync_error,"
                     "  CASE WHEN batch IS NOT NULL AND batch <> '' THEN 'Lote ' || batch ELSE provider END"
                     "  FROM terminal_batches WHERE synced_at IS NULL"
                     " UNION ALL"
                     " SELECT 'local_authorizations', id, occurred_at, sync_error, reason"
                     "  FROM local_authorizations WHERE synced_at IS NULL"
                     ") ORDER BY (sync_error IS NULL), created_at LIMIT 200");

// The outstanding states differ by table: three queues count 'syncing' rows too, the fiscal Z
// queue counts whatever is not 'synced', and new customers and prescriptions count only while
// 'pending'. A new status value has to be added here by hand to be counted.
const QString kCountQueues = QStringLiteral(
    "SELECT (SELECT COUNT(*) FROM pending_tickets WHERE sync_status IN ('pending','syncing','failed'))"
    " + (SELECT COUNT(*) FROM pending_cash_ops WHERE sync_status IN ('pending','syncing','failed'))"
    " + (SELECT COUNT(*) FROM pending_note_registrations WHERE sync_status IN ('pending','syncing','failed'))"
    " + (SELECT COUNT(*) FROM pending_fiscal_z WHERE status <> 'synced')"
    " + (SELECT COUNT(*) FROM pending_customers WHERE sync_status = 'pending')"
    " + (SELECT COUNT(*) FROM pending_prescriptions WHERE sync_status = 'pending')"
    " + (SELECT COUNT(*) FROM pending_customer_updates WHERE sync_status IN ('pending','failed'))"
    " + (SELECT COUNT(*) FROM local_quotes WHERE sync_status IN ('pending','failed')) AS n");

// Three of the queues in kCountQueues, under the same conditions, so this count is never above
// that one on the same data.
const QString kCountDrawerChanging = QStringLiteral(
    "SELECT (SELECT COUNT(*) FROM pending_tickets WHERE sync_status IN ('pending','syncing','failed'))"
    " + (SELECT COUNT(*) FROM pending_cash_ops WHERE sync_status IN ('pending','syncing','failed'))"
    " + (SELECT COUNT(*) FROM pending_note_registrations WHERE sync_status IN ('pending','syncing','failed'))"
    " AS n");

const QString kCountDocuments = QStringLiteral(
    "SELECT (SELECT COUNT(*) FROM pending_tickets WHERE sync_status IN ('pending','syncing','failed'))"
    " + (SELECT COUNT(*) FROM pending_note_registrations WHERE sync_status IN ('pending','syncing','failed'))"
    " AS n");

// For the journals an error counts only while the row is unsent, so a reason left on an uploaded
// row is not reported as a rejection.
const QString kCountRejected = QStringLiteral(
    "SELECT (SELECT COUNT(*) FROM pending_tickets WHERE sync_status = 'failed')"
    " + (SELECT COUNT(*) FROM pending_cash_ops WHERE sync_status = 'failed')"
    " + (SELECT COUNT(*) FROM pending_note_registrations WHERE sync_status = 'failed')"
    " + (SELECT COUNT(*) FROM local_quotes WHERE sync_status = 'failed')"
    " + (SELECT COUNT(*) FROM pending_customer_updates WHERE sync_status = 'failed')"
    " + (SELECT COUNT(*) FROM cash_bills WHERE synced_at IS NULL AND sync_error IS NOT NULL)"
    " + (SELECT COUNT(*) FROM terminal_charges"
    "     WHERE (synced_rev IS NULL OR synced_rev < sync_rev) AND sync_error IS NOT NULL)"
    " + (SELECT COUNT(*) FROM terminal_batches WHERE synced_at IS NULL AND sync_error IS NOT NULL)"
    " + (SELECT COUNT(*) FROM local_authorizations WHERE synced_at IS NULL AND sync_error IS NOT NULL) AS n");

// MIN over no rows still returns one row, holding NULL, which is how an empty queue shows up.
const QString kOldestOutstanding = QStringLiteral(
    "SELECT MIN(created_at) AS desde FROM ("
    " SELECT created_at FROM pending_tickets WHERE sync_status IN ('pending','syncing','failed')"
    " UNION ALL SELECT created_at FROM pending_cash_ops WHERE sync_status IN ('pending','syncing','failed')"
    " UNION ALL SELECT created_at FROM pending_note_registrations"
    "  WHERE sync_status IN ('pending','syncing','failed'))");

const QString kPairedTerminal = QStringLiteral("SELECT value FROM app_settings WHERE key = ?");

// One row per terminal, the one with the oldest outstanding ticket first.
const QString kQueuedTerminals
    = QStringLiteral("SELECT terminal_id FROM pending_tickets WHERE sync_status IN ('pending','syncing','failed')"
                     " GROUP BY terminal_id ORDER BY MIN(created_at)");

const QString kTerminalCode = QStringLiteral("SELECT code FROM local_terminals WHERE id = ?");

} // namespace

QString tillJournalTable(TillJournal journal)
{
    switch (journal) {
    case TillJournal::CashBills:
        return QStringLiteral("cash_bills");
    case TillJournal::TerminalCharges:
        return QStringLiteral("terminal_charges");
    case TillJournal::TerminalBatches:
        return QStringLiteral("terminal_batches");
    case TillJournal::LocalAuthorizations:
        return QStringLiteral("local_authorizations");
    }
    // The switch has no default, so a compiler can warn when a journal is added without its table.
    // Getting here with a value outside the enum is undefined behaviour.
    Q_UNREACHABLE();
}

// The two filters do not overlap, so a refused row leaves the normal round and returns only in a
// retry round. With the clock at 10:30:00, marks up to 10:20:00 are due. The comparison is between
// texts, so sync_error_at must be stored in the form datetime() returns, YYYY-MM-DD HH:MM:SS. The
// condition contains OR inside its own parentheses, so it can be joined to others with AND.
RejectionFilter rejectionFilter(const Clock& clock, bool retryRejected)
{
    if (!retryRejected)
        return { QStringLiteral("sync_error IS NULL"), {} };
    return { QStringLiteral(
                 "sync_error IS NOT NULL AND (sync_error_at IS NULL OR sync_error_at <= datetime(?, '-10 minutes'))"),
        { sqliteNow(clock) } };
}

// Nothing means the key was never stored; a key stored with a NULL value gives a null string
// instead.
std::optional<QString> leerMarca(db::Database& db, const QString& key)
{
    static const QString sql = QStringLiteral("SELECT value FROM sync_marks WHERE key = ?");
    const auto rows = db.select(sql, { key });
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().value(QStringLiteral("value")).toString();
}

void guardarMarca(db::Database& db, const Clock& clock, const QString& key, const QString& value)
{
    static const QString sql
        = QStringLiteral("INSERT INTO sync_marks (key, value, updated_at) VALUES (?, ?, ?)"
                         " ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
    db.execute(sql, { key, value, sqliteNow(clock) });
}

// Leaves the sent columns alone, so the row still counts as unsent, and now as rejected too.
// Refusing it again overwrites the reason and restarts the 10-minute wait.
void anotarRechazo(db::Database& db, const Clock& clock, TillJournal journal, const QString& id, const QString& reason)
{
    // One statement text per journal, chosen from the closed set.
    static const QString cashBills
        = QStringLiteral("UPDATE cash_bills SET sync_error = ?, sync_error_at = ? WHERE id = ?");
    static const QString charges
        = QStringLiteral("UPDATE terminal_charges SET sync_error = ?, sync_error_at = ? WHERE id = ?");
    static const QString batches
        = QStringLiteral("UPDATE terminal_batches SET sync_error = ?, sync_error_at = ? WHERE id = ?");
    static const QString authorizations
        = QStringLiteral("UPDATE local_authorizations SET sync_error = ?, sync_error_at = ? WHERE id = ?");
    const QString* sql = nullptr;
    switch (journal) {
    case TillJournal::CashBills:
        sql = &cashBills;
        break;
    case TillJournal::TerminalCharges:
        sql = &charges;
        break;
    case TillJournal::TerminalBatches:
        sql = &batches;
        break;
    case TillJournal::LocalAuthorizations:
        sql = &authorizations;
        break;
    }
    db.execute(*sql, { cutText(reason), sqliteNow(clock), id });
}

void reintentarRechazadosDeLaCaja(db::Database& db)
{
    // Only the time is cleared. The reason stays, so the rows remain listed as rejected, and
    // rejectionFilter treats an unset time as due.
    static const QStringList statements = {
        QStringLiteral("UPDATE cash_bills SET sync_error_at = NULL WHERE sync_error IS NOT NULL"),
        QStringLiteral("UPDATE terminal_charges SET sync_error_at = NULL WHERE sync_error IS NOT NULL"),
        QStringLiteral("UPDATE terminal_batches SET sync_error_at = NULL WHERE sync_error IS NOT NULL"),
        QStringLiteral("UPDATE local_authorizations SET sync_error_at = NULL WHERE sync_error IS NOT NULL"),
    };
    db.transaction([&] {
        for (const QString& sql : statements)
            db.execute(sql);
    });
}

qint64 contarLoDeLaCajaSinSubir(db::Database& db)
{
    return countOf(db, kCountUnsentTillRecords);
}

QList<UnsentTillRecord> listarLoDeLaCajaSinSubir(db::Database& db)
{
    QList<UnsentTillRecord> result;
    for (const auto& row : db.select(kListUnsentTillRecords)) {
        result.append({ row.value(QStringLiteral("tabla")).toString(), row.value(QStringLiteral("id")).toString(),
            textOf(row.value(QStringLiteral("created_at"))), textOf(row.value(QStringLiteral("sync_error"))),
            textOf(row.value(QStringLiteral("detalle"))) });
    }
    return result;
}

qint64 countPendingTickets(db::Database& db)
{
    // Read outside the try: a failure in the queues reaches the caller, because without them the
    // total would mean little.
    const qint64 queues = countOf(db, kCountQueues);
    qint64 journals = 0;
    try {
        journals = contarLoDeLaCajaSinSubir(db);
    } catch (const db::DbError&) {
        // The badge still shows the queues when the journals cannot be read.
    }
    return queues + journals;
}

qint64 contarLoQueCambiaElArqueo(db::Database& db)
{
    return countOf(db, kCountDrawerChanging);
}

qint64 contarDocumentosSinSubir(db::Database& db)
{
    return countOf(db, kCountDocuments);
}

QueueSummary resumenDeLaCola(db::Database& db)
{
    QueueSummary summary;
    summary.rechazados = countOf(db, kCountRejected);
    const auto rows = db.select(kOldestOutstanding);
    // This can stay null while `pendientes` is above 0, for instance when only a quote or a
    // journal row is waiting.
    if (!rows.isEmpty())
        summary.desde = textOf(rows.first().value(QStringLiteral("desde")));
    summary.pendientes = countPendingTickets(db);
    return summary;
}

// Pairing is refused only when there is unsent work and some other terminal can be named as its
// owner. With unsent work but no trace of another terminal, it is allowed.
std::optional<QString> motivoParaNoEmparejar(db::Database& db, const QString& terminalId)
{
    const qint64 pending = countPendingTickets(db);
    if (pending == 0)
        return std::nullopt;

    // Owners are gathered from the paired-terminal setting and from the queued tickets. Failing to
    // read the setting is tolerated, since the tickets may still name one; failing to read the
    // tickets is not.
    QStringList candidates;
    try {
        const auto rows = db.select(kPairedTerminal, { CLAVE_CAJA_EMPAREJADA });
        if (!rows.isEmpty())
            candidates.append(textOf(rows.first().value(QStringLiteral("value"))));
    } catch (const db::DbError&) { }
    for (const auto& row : db.select(kQueuedTerminals))
        candidates.append(textOf(row.value(QStringLiteral("terminal_id"))));

    QString other;
    for (const QString& candidate : distinctNonEmpty(candidates)) {
        // Being the paired terminal is not enough: with A paired and tickets of B still queued,
        // asking for A is refused on account of B.
        if (candidate != terminalId) {
            other = candidate;
            break;
        }
    }
    if (other.isEmpty())
        return std::nullopt;

    QString code;
    // The code only improves the wording, so a failed lookup falls back to a general phrase and
    // the refusal stands.
    try {
        const auto rows = db.select(kTerminalCode, { other });
        if (!rows.isEmpty())
            code = textOf(rows.first().value(QStringLiteral("code")));
    } catch (const db::DbError&) { }
    const QString till
        = code.isEmpty() ? QStringLiteral("la caja con que estaba emparejado") : QStringLiteral("la caja %1").arg(code);
    // %2 occurs twice and the second arg call fills both places.
    return QStringLiteral("Este equipo tiene %1 operación(es) sin subir de %2. Suba primero lo pendiente: empareje de "
                          "nuevo con %2, espere a que la cola quede vacía y después empareje con la otra.")
        .arg(pending)
        .arg(till);
}

} // namespace talmir::data
