/*
 * Keeps the till's card charges and terminal batches in SQLite, moving each charge through its
 * states with single UPDATE statements. A charge is inserted as in_flight, resolved with the
 * terminal's answer, then settled against a sale or a receivable, or voided through a journalled
 * void_state. Whether a batch is open or closed is not stored on the charge: queries derive it by
 * matching charges with accepted closes in terminal_batches, so SQL fragments and batchKey must
 * agree on how batch numbers compare. Uploads read the rows that are due, oldest first, and mark
 * them afterwards, by revision for charges and by timestamp for batches.
 */
#include "data/terminal_charges_repository.h"

#include "core/money.h"
#include "data/sync_marks_repository.h"
#include "data/till_values.h"

#include <QJsonObject>

namespace talmir::data {

namespace {

// Rows are read back by column name, so the order here is free, but a column dropped from this
// list no longer reaches chargeFromRow. The names carry no table alias, which works as long as
// terminal_batches appears only inside subqueries.
const QString kChargeColumns = QStringLiteral(
    "id, client_uuid, provisional_number, provider, method_code, card_type, amount_bs, status, outcome, reference,"
    " auth_code, batch, card_last4, card_brand, card_bank, acquirer_bank, tx_type, message, voucher, raw_json,"
    " awaiting_return, receivable_ref, created_at, updated_at, sync_rev, synced_rev, sync_error, sync_error_at,"
    " acquirer, void_state, void_started_at");

const QString kBatchColumns = QStringLiteral(
    "id, kind, provider, acquirer, method_code, ok, outcome, message, terminal, batch, credit_bs, debit_bs, total_bs,"
    " credit_count, debit_count, verifier_code, system_total_bs, system_count, voucher, raw_json, created_at,"
    " synced_at, sync_error, sync_error_at");

// The status is a literal, so ten values are bound for eleven columns, and the order of the list
// in beginTerminalCharge has to follow this one.
const QString kBeginCharge = QStringLiteral(
    "INSERT INTO terminal_charges (id, client_uuid, provisional_number, provider, method_code, card_type, amount_bs,"
    " acquirer, status, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,'in_flight',?,?)");

// Every answer field is replaced, so a second resolution of the same charge also overwrites what
// the first one stored. Void and upload columns are left alone.
const QString kResolveCharge = QStringLiteral(
    "UPDATE terminal_charges SET status = ?, outcome = ?, reference = ?, auth_code = ?, batch = ?, card_last4 = ?,"
    " card_brand = ?, card_bank = ?, acquirer_bank = ?, tx_type = ?, message = ?, voucher = ?, raw_json = ?,"
    " updated_at = ? WHERE id = ?");

const QString kSettleForReceivable
    = QStringLiteral("UPDATE terminal_charges SET status = 'settled', receivable_ref = ?, updated_at = ? WHERE id = ?");

const QString kStatusWithMessage
    = QStringLiteral("UPDATE terminal_charges SET status = ?, message = ?, updated_at = ? WHERE id = ?");

// The pending void is cleared in the same statement that sets the final status, so no row can be
// seen as voided with its void still in flight.
const QString kVoided = QStringLiteral("UPDATE terminal_charges SET status = 'voided', awaiting_return = ?,"
                                       " void_state = NULL, void_started_at = NULL, updated_at = ? WHERE id = ?");

// The conditions sit in the WHERE clause, so test and write are one step: of two attempts to start
// a void on the same charge, the second finds void_state filled and changes no row.
const QString kBeginVoid
    = QStringLiteral("UPDATE terminal_charges SET void_state = ?, void_started_at = ?, updated_at = ?"
                     " WHERE id = ? AND status <> 'voided' AND void_state IS NULL");

// SQLite evaluates the CASE on the row as it was before the update. A charge already voided with
// awaiting_return = 1 keeps its 1, so a late clear does not drop it from the pending returns; a
// charge in another status goes to 0.
const QString kClearVoid = QStringLiteral(
    "UPDATE terminal_charges SET void_state = NULL, void_started_at = NULL,"
    " awaiting_return = CASE WHEN status = 'voided' THEN awaiting_return ELSE 0 END, updated_at = ? WHERE id = ?");

// SUM over no rows is NULL in SQL, while COUNT is 0, so COALESCE is what gives an empty journal a
// total of 0.
const QString kSumSettled
    = QStringLiteral("SELECT COUNT(*) AS n, COALESCE(SUM(amount_bs), 0) AS total FROM terminal_charges"
                     " WHERE status IN ('approved','settled')");

// Suppose a row is sent at revision 3 and changes to 4 meanwhile: synced_rev becomes 3 and the row
// is still due. If another upload has already stored 5, a late mark for 3 matches nothing and
// leaves the error columns as they are too.
const QString kMarkChargeUploaded
    = QStringLiteral("UPDATE terminal_charges SET synced_rev = ?, sync_error = NULL, sync_error_at = NULL"
                     " WHERE id = ? AND (synced_rev IS NULL OR synced_rev < ?)");

// synced_at is not among the columns. Its being NULL is what makes lotesPorSubir pick a batch up.
const QString kRecordBatch = QStringLiteral(
    "INSERT INTO terminal_batches (id, kind, provider, acquirer, method_code, ok, outcome, message, terminal, batch,"
    " credit_bs, debit_bs, total_bs, credit_count, debit_count, verifier_code, system_total_bs, system_count,"
    " voucher, raw_json, created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

// OR IGNORE skips a row that breaks a uniqueness or NOT NULL constraint without raising an error,
// so the caller gets no sign that nothing was added. The fixed provider 'manual' is what keeps
// these closes out of closesChargeSql and lets kLatestTranscribed find them.
const QString kTranscribedClose = QStringLiteral(
    "INSERT OR IGNORE INTO terminal_batches (id, kind, provider, acquirer, method_code, ok, outcome, batch,"
    " credit_bs, debit_bs, total_bs, raw_json, created_at, synced_at)"
    " VALUES (?, 'close', 'manual', 'manual', ?, 1, 'manual', ?, ?, ?, ?, ?, ?, ?)");

// For these rows method_code holds the close's metodo, which becomes the group key. MAX gives the
// latest close only because the stored times sort in time order.
const QString kLatestTranscribed
    = QStringLiteral("SELECT method_code AS punto, MAX(created_at) AS at FROM terminal_batches"
                     " WHERE provider = 'manual' AND kind = 'close' AND ok = 1 AND method_code IS NOT NULL"
                     " GROUP BY method_code ORDER BY method_code");

// A batch number as the journal compares it, in SQL: digits lose their leading zeros ("0015" is 15).
QString batchKeySql(const QString& column)
{
    // GLOB '*[^0-9]*' matches text with at least one non-digit, so NOT GLOB leaves digits only;
    // empty text would pass as well, hence the separate test. " 0015 " gives "15", "A015" stays
    // "A015", and "000" is stripped to nothing, turned into NULL and then into "0". A NULL batch
    // stays NULL and equals nothing. batchKey does the same in C++, so change both together.
    return QStringLiteral("(CASE WHEN trim(%1) <> '' AND trim(%1) NOT GLOB '*[^0-9]*'"
                          " THEN COALESCE(NULLIF(ltrim(trim(%1), '0'), ''), '0') ELSE trim(%1) END)")
        .arg(column);
}

// An accepted close `b` of the charge `c`'s batch: same number, and same network unless either does not
// say. A transcribed close of a wireless terminal numbers its batches on its own: it never closes a
// pinpad batch.
QString closesChargeSql()
{
    // The enclosing query must name terminal_batches b and terminal_charges c. A charge with batch
    // "0012" and no network is closed by an accepted close of batch "12" from its provider on
    // whichever network; once both sides name a network, the names must match, ignoring case.
    return QStringLiteral("b.kind = 'close' AND b.ok = 1 AND b.provider <> 'manual'"
                          " AND lower(b.provider) = lower(c.provider)"
                          " AND (COALESCE(c.acquirer, '') = '' OR COALESCE(b.acquirer, '') = ''"
                          "   OR lower(b.acquirer) = lower(c.acquirer))"
                          " AND b.batch IS NOT NULL AND %1 = %2")
        .arg(batchKeySql(QStringLiteral("b.batch")), batchKeySql(QStringLiteral("c.batch")));
}

// The inner query picks charged rows without a matching close and computes their normalised
// network, batch key and credit flag; the outer one groups and adds them up. Grouping uses the key
// rather than the written number, so "0015" and "15" fall into one group, shown under the smaller
// text, "0015".
QString openBatchGroupsSql()
{
    // A charge counts as credit when tx_type, or card_type if tx_type is empty, contains "CRED" in
    // either case; everything else is debit. Each row therefore lands on exactly one side, and the
    // two counts add up to n. Ordering by key length before key text puts batch "9" ahead of "15",
    // which plain text order would reverse.
    return QStringLiteral(
        "SELECT provider, acquirer, MIN(batch) AS batch, COALESCE(GROUP_CONCAT(DISTINCT method_code), '') AS"
        " method_codes, COUNT(*) AS n, COALESCE(SUM(amount_bs), 0) AS total_bs,"
        " COALESCE(SUM(CASE WHEN credito THEN amount_bs ELSE 0 END), 0) AS credit_bs,"
        " COALESCE(SUM(CASE WHEN credito THEN 1 ELSE 0 END), 0) AS credit_count,"
        " COALESCE(SUM(CASE WHEN credito THEN 0 ELSE amount_bs END), 0) AS debit_bs,"
        " COALESCE(SUM(CASE WHEN credito THEN 0 ELSE 1 END), 0) AS debit_count"
        " FROM (SELECT c.provider, COALESCE(lower(c.acquirer), '') AS acquirer, trim(c.batch) AS batch,"
        "   %1 AS batch_key, c.method_code, c.amount_bs,"
        "   instr(upper(COALESCE(NULLIF(c.tx_type, ''), c.card_type, '')), 'CRED') > 0 AS credito"
        "   FROM terminal_charges c"
        "   WHERE c.status IN ('approved','settled') AND c.batch IS NOT NULL AND trim(c.batch) <> ''"
        "   AND NOT EXISTS (SELECT 1 FROM terminal_batches b WHERE %2))"
        " GROUP BY provider, acquirer, batch_key ORDER BY provider, acquirer, length(batch_key), batch_key")
        .arg(batchKeySql(QStringLiteral("c.batch")), closesChargeSql());
}

// Batches carry no revision: a single timestamp is enough to take one out of the upload queue, and
// an earlier rejection is erased with it.
const QString kMarkBatchUploaded
    = QStringLiteral("UPDATE terminal_batches SET synced_at = ?, sync_error = NULL, sync_error_at = NULL WHERE id = ?");

TerminalChargeRow chargeFromRow(const db::Row& row)
{
    TerminalChargeRow c;
    c.id = row.value(QStringLiteral("id")).toString();
    c.clientUuid = textOf(row.value(QStringLiteral("client_uuid")));
    c.provisionalNumber = textOf(row.value(QStringLiteral("provisional_number")));
    c.provider = textOf(row.value(QStringLiteral("provider")));
    c.methodCode = textOf(row.value(QStringLiteral("method_code")));
    c.cardType = textOf(row.value(QStringLiteral("card_type")));
    c.amountBs = row.value(QStringLiteral("amount_bs")).toDouble();
    c.status = textOf(row.value(QStringLiteral("status")));
    c.outcome = textOf(row.value(QStringLiteral("outcome")));
    c.reference = textOf(row.value(QStringLiteral("reference")));
    c.authCode = textOf(row.value(QStringLiteral("auth_code")));
    c.batch = textOf(row.value(QStringLiteral("batch")));
    c.cardLast4 = textOf(row.value(QStringLiteral("card_last4")));
    c.cardBrand = textOf(row.value(QStringLiteral("card_brand")));
    c.cardBank = textOf(row.value(QStringLiteral("card_bank")));
    c.acquirerBank = textOf(row.value(QStringLiteral("acquirer_bank")));
    c.txType = textOf(row.value(QStringLiteral("tx_type")));
    c.message = textOf(row.value(QStringLiteral("message")));
    c.voucher = textOf(row.value(QStringLiteral("voucher")));
    c.rawJson = textOf(row.value(QStringLiteral("raw_json")));
    c.awaitingReturn = flagOf(row.value(QStringLiteral("awaiting_return")));
    c.receivableRef = textOf(row.value(QStringLiteral("receivable_ref")));
    c.createdAt = textOf(row.value(QStringLiteral("created_at")));
    c.updatedAt = textOf(row.value(QStringLiteral("updated_at")));
    c.syncRev = row.value(QStringLiteral("sync_rev")).toLongLong();
    // Kept optional because a missing value means the charge has not been uploaded at any
    // revision, which differs from revision 0.
    c.syncedRev = optionalInteger(row.value(QStringLiteral("synced_rev")));
    c.syncError = textOf(row.value(QStringLiteral("sync_error")));
    c.syncErrorAt = textOf(row.value(QStringLiteral("sync_error_at")));
    // Not a table column: listSaleTerminalCharges is the one query that computes it, so its value
    // means nothing in rows from the other lists.
    c.batchClosed = flagOf(row.value(QStringLiteral("batch_closed")));
    c.acquirer = textOf(row.value(QStringLiteral("acquirer")));
    c.voidState = textOf(row.value(QStringLiteral("void_state")));
    c.voidStartedAt = textOf(row.value(QStringLiteral("void_started_at")));
    return c;
}

TerminalBatchRow batchFromRow(const db::Row& row)
{
    TerminalBatchRow b;
    b.id = row.value(QStringLiteral("id")).toString();
    b.kind = textOf(row.value(QStringLiteral("kind")));
    b.provider = textOf(row.value(QStringLiteral("provider")));
    b.acquirer = textOf(row.value(QStringLiteral("acquirer")));
    b.methodCode = textOf(row.value(QStringLiteral("method_code")));
    b.ok = flagOf(row.value(QStringLiteral("ok")));
    b.outcome = textOf(row.value(QStringLiteral("outcome")));
    b.message = textOf(row.value(QStringLiteral("message")));
    b.terminal = textOf(row.value(QStringLiteral("terminal")));
    b.batch = textOf(row.value(QStringLiteral("batch")));
    // The amounts and counts stay optional so that a figure the terminal did not give is not
    // mistaken for a real zero.
    b.creditBs = optionalDouble(row.value(QStringLiteral("credit_bs")));
    b.debitBs = optionalDouble(row.value(QStringLiteral("debit_bs")));
    b.totalBs = optionalDouble(row.value(QStringLiteral("total_bs")));
    b.creditCount = optionalInteger(row.value(QStringLiteral("credit_count")));
    b.debitCount = optionalInteger(row.value(QStringLiteral("debit_count")));
    b.verifierCode = textOf(row.value(QStringLiteral("verifier_code")));
    b.systemTotalBs = optionalDouble(row.value(QStringLiteral("system_total_bs")));
    b.systemCount = optionalInteger(row.value(QStringLiteral("system_count")));
    b.voucher = textOf(row.value(QStringLiteral("voucher")));
    b.rawJson = textOf(row.value(QStringLiteral("raw_json")));
    b.createdAt = textOf(row.value(QStringLiteral("created_at")));
    b.syncedAt = textOf(row.value(QStringLiteral("synced_at")));
    b.syncError = textOf(row.value(QStringLiteral("sync_error")));
    b.syncErrorAt = textOf(row.value(QStringLiteral("sync_error_at")));
    return b;
}

// The query has to select kChargeColumns, since the mapping reads all of them. No match gives an
// empty list, which findTerminalCharge turns into nullopt.
QList<TerminalChargeRow> chargesOf(db::Database& db, const QString& sql, const QVariantList& values = {})
{
    QList<TerminalChargeRow> charges;
    for (const auto& row : db.select(sql, values))
        charges.append(chargeFromRow(row));
    return charges;
}

QList<TerminalBatchRow> batchesOf(db::Database& db, const QString& sql, const QVariantList& values = {})
{
    QList<TerminalBatchRow> batches;
    for (const auto& row : db.select(sql, values))
        batches.append(batchFromRow(row));
    return batches;
}

} // namespace

void beginTerminalCharge(db::Database& db, const Clock& clock, const NewTerminalCharge& charge)
{
    // One clock reading serves both columns, so created_at and updated_at start out equal.
    const QString now = sqliteNow(clock);
    db.execute(kBeginCharge,
        { charge.id, textOrNull(charge.clientUuid), textOrNull(charge.provisionalNumber), charge.provider,
            textOrNull(charge.methodCode), charge.cardType, charge.amountBs, textOrNull(charge.acquirer), now, now });
}

// Expects a row already written by beginTerminalCharge. An unknown id updates nothing, and the
// caller is not told because the row count is not checked.
void resolveTerminalCharge(db::Database& db, const Clock& clock, const TerminalChargeResolution& r)
{
    db.execute(kResolveCharge,
        { r.status, textOrNull(r.outcome), textOrNull(r.reference), textOrNull(r.authCode), textOrNull(r.batch),
            textOrNull(r.cardLast4), textOrNull(r.cardBrand), textOrNull(r.cardBank), textOrNull(r.acquirerBank),
            textOrNull(r.txType), textOrNull(cutText(r.message)), textOrNull(r.voucher), textOrNull(jsonText(r.raw)),
            sqliteNow(clock), r.id });
}

void settleTerminalCharges(
    db::Database& db, const Clock& clock, const QStringList& chargeIds, const QString& saleClientUuid)
{
    if (chargeIds.isEmpty())
        return;
    // The list gets its placeholders from the number of ids, and the values must keep the order
    // sale, time, ids. client_uuid is overwritten, so the charges end up linked to the sale that
    // was finally registered, whatever they were begun under.
    const QString sql = QStringLiteral(
        "UPDATE terminal_charges SET status = 'settled', client_uuid = ?, updated_at = ? WHERE id IN (%1)")
                            .arg(placeholders(chargeIds.size()));
    db.execute(sql, QVariantList { saleClientUuid, sqliteNow(clock) } + textValues(chargeIds));
}

// Links the charge through receivable_ref and leaves client_uuid untouched, so a charge settled
// this way keeps the sale identifier it was begun with.
void settleChargeForReceivable(
    db::Database& db, const Clock& clock, const QString& chargeId, const QString& receivableRef)
{
    db.execute(kSettleForReceivable, { receivableRef, sqliteNow(clock), chargeId });
}

// With status "failed" the charge drops out of both the settled sum and the open batches, as those
// count only "approved" and "settled".
void markTerminalChargeNotCharged(db::Database& db, const Clock& clock, const QString& chargeId, const QString& message)
{
    db.execute(
        kStatusWithMessage, { QStringLiteral("failed"), textOrNull(cutText(message)), sqliteNow(clock), chargeId });
}

// Settles the charge without linking it to a sale or a receivable; the message is the only
// explanation stored. It still counts in the sum and in its batch.
void markTerminalChargeAccounted(db::Database& db, const Clock& clock, const QString& chargeId, const QString& message)
{
    db.execute(
        kStatusWithMessage, { QStringLiteral("settled"), textOrNull(cutText(message)), sqliteNow(clock), chargeId });
}

bool markTerminalChargeCharged(
    db::Database& db, const Clock& clock, const QString& chargeId, const QString& reference, const QString& message)
{
    // The status test settles a race between the voucher and a normal answer: if
    // resolveTerminalCharge has already moved the charge on, no row matches, the stored reference
    // survives and the result is false.
    static const QString sql = QStringLiteral("UPDATE terminal_charges SET status = 'approved', reference = ?,"
                                              " message = ?, updated_at = ? WHERE id = ? AND status = 'in_flight'");
    return db.execute(sql, { reference, textOrNull(cutText(message)), sqliteNow(clock), chargeId }).rowsAffected > 0;
}

// The void_state is erased without being read, so a void begun as in_flight_return does not set
// awaiting_return by itself. The caller has to pass awaitingReturn again, and passing false clears
// an earlier mark.
void markTerminalChargeVoided(db::Database& db, const Clock& clock, const QString& chargeId, bool awaitingReturn)
{
    db.execute(kVoided, { awaitingReturn ? 1 : 0, sqliteNow(clock), chargeId });
}

bool beginTerminalChargeVoid(db::Database& db, const Clock& clock, const QString& chargeId, bool awaitingReturn)
{
    const QString now = sqliteNow(clock);
    // The purpose of the void is kept in void_state alone; awaiting_return is not touched until
    // the void is confirmed. After a restart, the stored value still tells a void for a return
    // from a plain one.
    return db.execute(kBeginVoid,
                 { awaitingReturn ? void_state::inFlightForReturn : void_state::inFlight, now, now, chargeId })
               .rowsAffected
        > 0;
}

void clearTerminalChargeVoid(db::Database& db, const Clock& clock, const QString& chargeId)
{
    db.execute(kClearVoid, { sqliteNow(clock), chargeId });
}

// The charges stay "voided"; only the mark goes, which takes them out of
// listChargesAwaitingReturn.
void settleVoidedForReturn(db::Database& db, const Clock& clock, const QStringList& chargeIds)
{
    if (chargeIds.isEmpty())
        return;
    const QString sql
        = QStringLiteral("UPDATE terminal_charges SET awaiting_return = 0, updated_at = ? WHERE id IN (%1)")
              .arg(placeholders(chargeIds.size()));
    db.execute(sql, QVariantList { sqliteNow(clock) } + textValues(chargeIds));
}

QList<TerminalChargeRow> listChargesAwaitingReturn(db::Database& db)
{
    static const QString sql
        = QStringLiteral("SELECT %1 FROM terminal_charges WHERE awaiting_return = 1 AND status = 'voided'"
                         " ORDER BY created_at, rowid")
              .arg(kChargeColumns);
    return chargesOf(db, sql);
}

QList<TerminalChargeRow> listUnresolvedTerminalCharges(db::Database& db)
{
    // The void condition is separate because a charge may be "settled" when its void is sent: it
    // would match neither status, yet its outcome is unknown. rowid orders charges that share the
    // same created_at.
    static const QString sql
        = QStringLiteral("SELECT %1 FROM terminal_charges WHERE status IN ('in_flight','approved')"
                         " OR (void_state IS NOT NULL AND status <> 'voided') ORDER BY created_at, rowid")
              .arg(kChargeColumns);
    return chargesOf(db, sql);
}

QList<TerminalChargeRow> listSaleTerminalCharges(
    db::Database& db, const QString& clientUuid, const QString& provisionalNumber)
{
    // Without either identifier there is no sale to look for.
    if (clientUuid.isEmpty() && provisionalNumber.isEmpty())
        return {};
    // Both arguments are given in one arg call, so text inserted for %1 is not scanned again for
    // %2. The alias b exists only inside EXISTS, so the bare column names refer to c.
    static const QString sql
        = QStringLiteral("SELECT %1, c.batch IS NOT NULL AND EXISTS (SELECT 1 FROM terminal_batches b WHERE %2)"
                         " AS batch_closed FROM terminal_charges c WHERE c.client_uuid = ? OR c.provisional_number = ?"
                         " ORDER BY c.created_at, c.rowid")
              .arg(kChargeColumns, closesChargeSql());
    // An identifier left blank must go in as NULL: comparing with NULL is not true for any row,
    // whereas an empty string would also match charges stored with an empty identifier.
    return chargesOf(db, sql, { blankAsNull(clientUuid), blankAsNull(provisionalNumber) });
}

QList<TerminalChargeRow> listRecentTerminalCharges(db::Database& db, int count)
{
    // SQLite reads a negative LIMIT as no limit, so a negative count returns the whole journal.
    static const QString sql
        = QStringLiteral("SELECT %1 FROM terminal_charges ORDER BY created_at DESC, rowid DESC LIMIT ?")
              .arg(kChargeColumns);
    return chargesOf(db, sql, { count });
}

std::optional<TerminalChargeRow> findTerminalCharge(db::Database& db, const QString& chargeId)
{
    static const QString sql = QStringLiteral("SELECT %1 FROM terminal_charges WHERE id = ?").arg(kChargeColumns);
    const auto found = chargesOf(db, sql, { chargeId });
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

ChargesSum sumSettledChargesBs(db::Database& db)
{
    const auto rows = db.select(kSumSettled);
    if (rows.isEmpty())
        return {};
    // Rounded once, after adding up, because sums of doubles drift: 0.1 + 0.2 comes out slightly
    // above 0.3.
    return { rows.first().value(QStringLiteral("n")).toLongLong(),
        roundCents(rows.first().value(QStringLiteral("total")).toDouble()) };
}

// Ids that are unknown, have no batch or belong to an open batch are simply absent from the set,
// so absence alone does not prove that a batch is open.
QSet<QString> listClosedBatchChargeIds(db::Database& db, const QStringList& chargeIds)
{
    QSet<QString> closed;
    if (chargeIds.isEmpty())
        return closed;
    const QString sql = QStringLiteral("SELECT c.id FROM terminal_charges c WHERE c.id IN (%1) AND c.batch IS NOT NULL"
                                       " AND EXISTS (SELECT 1 FROM terminal_batches b WHERE %2)")
                            .arg(placeholders(chargeIds.size()), closesChargeSql());
    for (const auto& row : db.select(sql, textValues(chargeIds)))
        closed.insert(row.value(QStringLiteral("id")).toString());
    return closed;
}

QList<TerminalChargeRow> cobrosPorSubir(db::Database& db, const Clock& clock, int limit, bool retryRejected)
{
    const RejectionFilter filter = rejectionFilter(clock, retryRejected);
    // The parentheses matter: AND binds tighter than OR, so without them charges not yet uploaded
    // would bypass the rejection filter.
    const QString sql
        = QStringLiteral("SELECT %1 FROM terminal_charges WHERE (synced_rev IS NULL OR synced_rev < sync_rev) AND %2"
                         " ORDER BY created_at, rowid LIMIT ?")
              .arg(kChargeColumns, filter.sql);
    // The filter's values come before the limit because its condition stands before LIMIT ? in the
    // text.
    return chargesOf(db, sql, filter.values + QVariantList { limit });
}

void marcarCobrosSubidos(db::Database& db, const QList<TerminalChargeRow>& sent)
{
    // Never lowers an uploaded revision: a slower overlapping upload must not mark a row as older.
    db.transaction([&] {
        for (const auto& charge : sent)
            db.execute(kMarkChargeUploaded, { charge.syncRev, charge.id, charge.syncRev });
    });
}

// Reads and failed closes are stored as well, with their kind and ok flag; only rows with kind
// 'close' and ok = 1 can close a charge's batch.
void recordTerminalBatch(db::Database& db, const Clock& clock, const TerminalBatchRecord& b)
{
    db.execute(kRecordBatch,
        { b.id, b.kind, b.provider, b.acquirer, textOrNull(b.methodCode), b.ok ? 1 : 0, textOrNull(b.outcome),
            textOrNull(cutText(b.message)), textOrNull(b.terminal), textOrNull(b.batch), numberOrNull(b.creditBs),
            numberOrNull(b.debitBs), numberOrNull(b.totalBs), integerOrNull(b.creditCount), integerOrNull(b.debitCount),
            textOrNull(b.verifierCode), numberOrNull(b.systemTotalBs), integerOrNull(b.systemCount),
            textOrNull(b.voucher), textOrNull(jsonText(b.raw)), sqliteNow(clock) });
}

void anotarCierreTranscrito(db::Database& db, const Clock& clock, const TranscribedClose& close)
{
    QJsonObject raw;
    // A missing cashier or count is written as JSON null, so both keys are present in the stored
    // object either way.
    raw.insert(QStringLiteral("cajeroId"), close.cajeroId.isEmpty() ? QJsonValue() : QJsonValue(close.cajeroId));
    raw.insert(QStringLiteral("cantidad"), close.cantidad ? QJsonValue(*close.cantidad) : QJsonValue());
    const QString now = sqliteNow(clock);
    // The total is computed here instead of being taken from the caller: 100.10 debit and 50.25
    // credit store 150.35. A close already uploaded gets synced_at at once and stays out of
    // lotesPorSubir; otherwise NULL leaves it queued.
    db.execute(kTranscribedClose,
        { close.id, close.metodo, close.lote, close.creditoBs, close.debitoBs,
            roundCents(close.debitoBs + close.creditoBs), jsonText(raw), now,
            close.subido ? QVariant(now) : QVariant() });
}

QList<LatestTranscribedClose> ultimosCierresTranscritos(db::Database& db)
{
    QList<LatestTranscribedClose> result;
    for (const auto& row : db.select(kLatestTranscribed))
        result.append({ row.value(QStringLiteral("punto")).toString(), row.value(QStringLiteral("at")).toString() });
    return result;
}

QString batchKey(const QString& batch)
{
    const QString trimmed = batch.trimmed();
    if (trimmed.isEmpty())
        return trimmed;
    for (const QChar c : trimmed) {
        // Compares against ASCII '0' to '9' rather than using isDigit, which also accepts digits
        // of other scripts that the SQL pattern [0-9] rejects. One such character makes the whole
        // number plain text, zeros included.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return trimmed;
    }
    qsizetype zeros = 0;
    // Stopping one short of the end keeps the last digit: "0015" skips two zeros and gives "15",
    // while "000" also skips two and gives "0".
    while (zeros < trimmed.size() - 1 && trimmed.at(zeros) == QLatin1Char('0'))
        ++zeros;
    return trimmed.mid(zeros);
}

QList<OpenBatchGroup> listOpenBatchGroups(db::Database& db)
{
    static const QString sql = openBatchGroupsSql();
    QList<OpenBatchGroup> groups;
    for (const auto& row : db.select(sql)) {
        OpenBatchGroup g;
        g.provider = row.value(QStringLiteral("provider")).toString();
        g.acquirer = row.value(QStringLiteral("acquirer")).toString();
        // This is one of the written forms in the group, so compare it with another number through
        // batchKey, not directly.
        g.batch = row.value(QStringLiteral("batch")).toString();
        g.methodCodes = row.value(QStringLiteral("method_codes")).toString();
        g.count = row.value(QStringLiteral("n")).toLongLong();
        g.totalBs = roundCents(row.value(QStringLiteral("total_bs")).toDouble());
        g.creditBs = roundCents(row.value(QStringLiteral("credit_bs")).toDouble());
        g.creditCount = row.value(QStringLiteral("credit_count")).toLongLong();
        g.debitBs = roundCents(row.value(QStringLiteral("debit_bs")).toDouble());
        g.debitCount = row.value(QStringLiteral("debit_count")).toLongLong();
        groups.append(g);
    }
    return groups;
}

QList<TerminalBatchRow> listRecentTerminalBatches(db::Database& db, int count)
{
    static const QString sql
        = QStringLiteral("SELECT %1 FROM terminal_batches ORDER BY created_at DESC, rowid DESC LIMIT ?")
              .arg(kBatchColumns);
    return batchesOf(db, sql, { count });
}

QList<TerminalBatchRow> lotesPorSubir(db::Database& db, const Clock& clock, int limit, bool retryRejected)
{
    const RejectionFilter filter = rejectionFilter(clock, retryRejected);
    // A batch is due while synced_at is NULL. As with charges, the filter's values are bound ahead
    // of the limit.
    const QString sql = QStringLiteral(
        "SELECT %1 FROM terminal_batches WHERE synced_at IS NULL AND %2 ORDER BY created_at, rowid LIMIT ?")
                            .arg(kBatchColumns, filter.sql);
    return batchesOf(db, sql, filter.values + QVariantList { limit });
}

void marcarLotesSubidos(db::Database& db, const Clock& clock, const QStringList& ids)
{
    // Read once before the loop, so all batches of one upload carry the same synced_at. Marking a
    // batch again only renews that time.
    const QString now = sqliteNow(clock);
    db.transaction([&] {
        for (const QString& id : ids)
            db.execute(kMarkBatchUploaded, { now, id });
    });
}

} // namespace talmir::data
