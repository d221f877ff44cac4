/*
 * Keeps a ledger of single banknotes in cash_bills, one row for each movement of a bill. An 'out'
 * row can name the 'in' row it takes through from_bill_id, and what a drawer holds is worked out
 * from the rows rather than stored. Reads by shift go through overShift() to cover the ids a shift
 * has had, and inserts go through rekeyedSessions(). Rows with a null synced_at are handed out by
 * billetesSinSubir() until marcarBilletesSubidos() stamps them.
 */
#include "data/banknotes_repository.h"

#include "data/cash_repository.h"
#include "data/sync_marks_repository.h"
#include "data/till_values.h"

#include <QHash>
#include <QUuid>

namespace talmir::data {

namespace {

// billFromRow() looks values up by these names, so a column it reads has to be listed here; the
// order does not matter to it.
const QString kBillColumns = QStringLiteral(
    "id, cash_session_id, client_uuid, provisional_number, customer_doc, customer_name, currency, denomination,"
    " serial, direction, reason, notes, from_bill_id, chosen_by, destination, terminal_id, created_at, synced_at,"
    " sync_error, sync_error_at");

// The order of these 16 columns must match the values appended in recordCashBills() and its 16
// placeholders. The creation time and the sync columns are not set by the insert.
const QString kInsertBillsPrefix = QStringLiteral(
    "INSERT INTO cash_bills (id, cash_session_id, client_uuid, provisional_number, customer_doc, customer_name,"
    " currency, denomination, serial, direction, reason, notes, from_bill_id, chosen_by, destination, terminal_id)"
    " VALUES");

// A shift's bills are read under every id it had: the client id of an offline opening and the server's.
const QString kInDrawer
    = QStringLiteral("SELECT b.id, b.denomination, b.serial, b.customer_name, b.created_at FROM cash_bills b"
                     " WHERE b.cash_session_id IN (%1) AND b.currency = ? AND b.direction = 'in'"
                     " AND NOT EXISTS (SELECT 1 FROM cash_bills o WHERE o.direction = 'out' AND o.from_bill_id = b.id)"
                     " ORDER BY b.denomination DESC, b.created_at, b.rowid");

// Both directions, oldest first; rowid settles the order of rows with the same created_at.
const QString kShiftBills
    = QStringLiteral("SELECT id, denomination, serial, direction, from_bill_id, chosen_by FROM cash_bills"
                     " WHERE cash_session_id IN (%1) AND currency = ? ORDER BY created_at, rowid");

// Each 'in' adds one and each 'out' takes one away: three bills of 20 in and one out give n = 2.
// Denominations that come to zero or less are left out. The count ignores from_bill_id, so an
// 'out' row that names no bill lowers it too.
const QString kStock
    = QStringLiteral("SELECT currency, denomination,"
                     " SUM(CASE direction WHEN 'in' THEN 1 WHEN 'out' THEN -1 ELSE 0 END) AS n"
                     " FROM cash_bills WHERE cash_session_id IN (%1) GROUP BY currency, denomination HAVING n > 0"
                     " ORDER BY currency ASC, denomination DESC");

const QString kClosingRecorded
    = QStringLiteral("SELECT 1 FROM cash_bills WHERE cash_session_id IN (%1) AND reason = 'close' LIMIT 1");

// The statement over the shift's ids, with its values (the ids first, then `more`).
std::pair<QString, QVariantList> overShift(
    db::Database& db, const QString& sql, const QString& sessionId, const QVariantList& more = {})
{
    // A shift without known aliases is searched under the given id itself, which also keeps the IN
    // list from being empty.
    QStringList aliases = sessionAliases(db, sessionId);
    if (aliases.isEmpty())
        aliases << sessionId;
    // Values bind by position, and the IN list stands before any other placeholder in these
    // statements. Two ids and one currency make three values, the currency last.
    return { sql.arg(placeholders(aliases.size())), textValues(aliases) + more };
}

// A shift opened offline and re-keyed since: its bills go under the server's id, where the upload and
// every later read find them, whichever id the screen that wrote them still held.
QHash<QString, QString> rekeyedSessions(db::Database& db, const QList<NewCashBill>& bills)
{
    QHash<QString, QString> server;
    for (const auto& bill : bills) {
        // Each distinct id is resolved once, however many bills carry it. Bills without a session
        // are skipped and keep their empty id in recordCashBills().
        if (bill.cashSessionId.isEmpty() || server.contains(bill.cashSessionId))
            continue;
        server.insert(bill.cashSessionId, resolveSessionId(db, bill.cashSessionId).value_or(bill.cashSessionId));
    }
    return server;
}

// Clearing synced_at puts a row that was already uploaded back among those billetesSinSubir() can
// return. The check on direction keeps an 'in' row from being changed through a wrong id.
const QString kApplyChoice
    = QStringLiteral("UPDATE cash_bills SET from_bill_id = ?, serial = ?, chosen_by = 'cierre', synced_at = NULL"
                     " WHERE id = ? AND direction = 'out'");

// A successful upload also wipes the error left by an earlier attempt.
const QString kMarkUploadedPrefix
    = QStringLiteral("UPDATE cash_bills SET synced_at = ?, sync_error = NULL, sync_error_at = NULL WHERE id IN (%1)");

CashBillRow billFromRow(const db::Row& row)
{
    CashBillRow b;
    b.id = row.value(QStringLiteral("id")).toString();
    b.cashSessionId = textOf(row.value(QStringLiteral("cash_session_id")));
    b.clientUuid = textOf(row.value(QStringLiteral("client_uuid")));
    b.provisionalNumber = textOf(row.value(QStringLiteral("provisional_number")));
    b.customerDoc = textOf(row.value(QStringLiteral("customer_doc")));
    b.customerName = textOf(row.value(QStringLiteral("customer_name")));
    b.currency = textOf(row.value(QStringLiteral("currency")));
    b.denomination = row.value(QStringLiteral("denomination")).toDouble();
    b.serial = textOf(row.value(QStringLiteral("serial")));
    b.direction = textOf(row.value(QStringLiteral("direction")));
    b.reason = textOf(row.value(QStringLiteral("reason")));
    b.notes = textOf(row.value(QStringLiteral("notes")));
    b.fromBillId = textOf(row.value(QStringLiteral("from_bill_id")));
    b.chosenBy = textOf(row.value(QStringLiteral("chosen_by")));
    b.destination = textOf(row.value(QStringLiteral("destination")));
    b.terminalId = textOf(row.value(QStringLiteral("terminal_id")));
    b.createdAt = textOf(row.value(QStringLiteral("created_at")));
    b.syncedAt = textOf(row.value(QStringLiteral("synced_at")));
    b.syncError = textOf(row.value(QStringLiteral("sync_error")));
    b.syncErrorAt = textOf(row.value(QStringLiteral("sync_error_at")));
    return b;
}

QList<CashBillRow> billsOf(db::Database& db, const QString& sql, const QVariantList& values)
{
    QList<CashBillRow> bills;
    for (const auto& row : db.select(sql, values))
        bills.append(billFromRow(row));
    return bills;
}

// Trims the serial and stores a blank one as NULL: " AB12 " becomes "AB12". findBillBySerial()
// relies on NULL to pass over bills without a serial.
QVariant serialValue(const QString& serial)
{
    const QString trimmed = serial.trimmed();
    return trimmed.isEmpty() ? QVariant() : QVariant(trimmed);
}

} // namespace

// Stores the bills as given, apart from the session id, the serial and a missing bill id. It does
// not check that a from_bill_id exists or is still free.
void recordCashBills(db::Database& db, const QList<NewCashBill>& bills)
{
    if (bills.isEmpty())
        return;
    const auto sessions = rekeyedSessions(db, bills);
    QList<QVariantList> rows;
    rows.reserve(bills.size());
    for (const auto& b : bills) {
        // An id chosen by the caller is kept, so another row in the same list can name it as its
        // from_bill_id. Only an empty one is replaced by a new UUID.
        const QString id = b.id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : b.id;
        const QString session = sessions.value(b.cashSessionId, b.cashSessionId);
        rows.append({ id, textOrNull(session), textOrNull(b.clientUuid), textOrNull(b.provisionalNumber),
            textOrNull(b.customerDoc), textOrNull(b.customerName), b.currency, b.denomination, serialValue(b.serial),
            b.direction, b.reason, textOrNull(b.notes), textOrNull(b.fromBillId), textOrNull(b.chosenBy),
            textOrNull(b.destination), textOrNull(b.terminalId) });
    }
    // The insert may be split into several batches; the transaction around them makes the whole
    // list succeed or fail together.
    db.transaction(
        [&] { db.insertInBatches(kInsertBillsPrefix, QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"), rows); });
}

// Lists the 'in' bills of the shift that no 'out' row names, highest denomination first. The 'out'
// row may belong to any shift, since the subquery does not look at the session. An 'out' row
// without from_bill_id removes nothing from this list, so it can be longer than the count in
// getBillStock().
QList<DrawerBill> billetesEnGaveta(db::Database& db, const QString& sessionId, const QString& currency)
{
    QList<DrawerBill> bills;
    const auto [sql, values] = overShift(db, kInDrawer, sessionId, { currency });
    for (const auto& row : db.select(sql, values)) {
        bills.append({ row.value(QStringLiteral("id")).toString(), row.value(QStringLiteral("denomination")).toDouble(),
            textOf(row.value(QStringLiteral("serial"))), textOf(row.value(QStringLiteral("customer_name"))),
            textOf(row.value(QStringLiteral("created_at"))) });
    }
    return bills;
}

ShiftBills billetesDelTurno(db::Database& db, const QString& sessionId, const QString& currency)
{
    ShiftBills shift;
    const auto [sql, values] = overShift(db, kShiftBills, sessionId, { currency });
    for (const auto& row : db.select(sql, values)) {
        const QString id = row.value(QStringLiteral("id")).toString();
        const double denomination = row.value(QStringLiteral("denomination")).toDouble();
        // Any direction other than 'in' lands among the salidas.
        if (row.value(QStringLiteral("direction")).toString() == QLatin1String("in"))
            shift.entradas.append({ id, denomination, textOf(row.value(QStringLiteral("serial"))) });
        else
            shift.salidas.append({ id, denomination, textOf(row.value(QStringLiteral("from_bill_id"))),
                textOf(row.value(QStringLiteral("chosen_by"))) });
    }
    return shift;
}

// Covers all currencies of the shift in one query, so unlike the two reads above it passes no
// currency value.
QList<BillStock> getBillStock(db::Database& db, const QString& sessionId)
{
    QList<BillStock> stock;
    const auto [sql, values] = overShift(db, kStock, sessionId);
    for (const auto& row : db.select(sql, values)) {
        stock.append({ row.value(QStringLiteral("currency")).toString(),
            row.value(QStringLiteral("denomination")).toDouble(), row.value(QStringLiteral("n")).toLongLong() });
    }
    return stock;
}

// The inner query finds the shift of this terminal's newest 'close' row, and the outer one takes
// that shift's bills marked 'fondo' that no other row names yet. The inner query does not ask for
// 'fondo', so a newer closing that left none gives an empty list instead of an older shift's
// bills. IS, unlike =, also matches when that closing has a null session. The terminal id is bound
// twice, once for each query.
QList<CashBillRow> fondoPendienteLocal(db::Database& db, const QString& terminalId)
{
    static const QString sql = QStringLiteral(
        "SELECT %1 FROM cash_bills b WHERE b.terminal_id = ? AND b.reason = 'close' AND b.destination = 'fondo'"
        " AND b.cash_session_id IS (SELECT l.cash_session_id FROM cash_bills l"
        "   WHERE l.terminal_id = ? AND l.reason = 'close' ORDER BY l.created_at DESC, l.rowid DESC LIMIT 1)"
        " AND NOT EXISTS (SELECT 1 FROM cash_bills o WHERE o.from_bill_id = b.id)"
        " ORDER BY b.currency DESC, b.denomination DESC, b.created_at, b.rowid")
                                   .arg(kBillColumns);
    return billsOf(db, sql, { terminalId, terminalId });
}

// Returns those of the given ids that some row already names in from_bill_id, whatever its
// direction or shift. DISTINCT gives one result row for an id named several times.
QSet<QString> fondoYaRecibido(db::Database& db, const QStringList& billIds)
{
    QSet<QString> received;
    if (billIds.isEmpty())
        return received;
    QVariantList values;
    for (const QString& id : billIds)
        values.append(id);
    const QString sql = QStringLiteral("SELECT DISTINCT from_bill_id FROM cash_bills WHERE from_bill_id IN (%1)")
                            .arg(placeholders(billIds.size()));
    for (const auto& row : db.select(sql, values))
        received.insert(row.value(QStringLiteral("from_bill_id")).toString());
    return received;
}

// One row with reason 'close' under any of the shift's ids is enough, so the query stops at the
// first.
bool cierreDeBilletesAnotado(db::Database& db, const QString& sessionId)
{
    const auto [sql, values] = overShift(db, kClosingRecorded, sessionId);
    return !db.select(sql, values).isEmpty();
}

void asentarEleccionDelCierre(db::Database& db, const QList<ClosingChoice>& choices)
{
    // The choices of one closing are applied in a single transaction, so a failure midway does not
    // leave only some of them in place.
    db.transaction([&] {
        for (const auto& choice : choices)
            db.execute(kApplyChoice, { textOrNull(choice.fromBillId), serialValue(choice.serial), choice.salidaId });
    });
}

QList<CashBillRow> findBillBySerial(db::Database& db, const QString& text)
{
    const QString needle = text.trimmed();
    // An empty needle would match every serial, because SQLite's instr() finds an empty text at
    // position 1.
    if (needle.isEmpty())
        return {};
    // instr keeps typed '%' and '_' literal; upper() on both sides makes it case-blind.
    static const QString sql
        = QStringLiteral("SELECT %1 FROM cash_bills WHERE serial IS NOT NULL AND instr(upper(serial), upper(?)) > 0"
                         " ORDER BY created_at DESC, rowid DESC LIMIT 50")
              .arg(kBillColumns);
    // Typing "ab1" finds "XAB12", as the match may start anywhere in the serial. Only the 50
    // newest matches come back.
    return billsOf(db, sql, { needle });
}

QList<CashBillRow> listBillsForSale(db::Database& db, const QString& saleClientUuid)
{
    static const QString sql
        = QStringLiteral("SELECT %1 FROM cash_bills WHERE client_uuid = ? ORDER BY created_at, rowid")
              .arg(kBillColumns);
    return billsOf(db, sql, { saleClientUuid });
}

QList<CashBillRow> billetesSinSubir(db::Database& db, const Clock& clock, int limit, bool retryRejected)
{
    const RejectionFilter filter = rejectionFilter(clock, retryRejected);
    // Built on each call because the filter's condition can differ. Its values go before the
    // limit, as its placeholders stand before LIMIT. Reading marks nothing: the same rows can come
    // back until they are marked as uploaded.
    const QString sql
        = QStringLiteral("SELECT %1 FROM cash_bills WHERE synced_at IS NULL AND %2 ORDER BY created_at, rowid LIMIT ?")
              .arg(kBillColumns, filter.sql);
    return billsOf(db, sql, filter.values + QVariantList { limit });
}

void marcarBilletesSubidos(db::Database& db, const Clock& clock, const QStringList& ids)
{
    if (ids.isEmpty())
        return;
    // Taken once, so all slices carry the same upload time.
    const QString now = sqliteNow(clock);
    // SQLite takes a bounded number of values per statement: long lists go in slices.
    constexpr qsizetype kSlice = 800;
    db.transaction([&] {
        // 2,000 ids go out as 800, 800 and 400, as mid() cuts the last slice short. The
        // transaction spans all slices, so the ids are marked together.
        for (qsizetype start = 0; start < ids.size(); start += kSlice) {
            const QStringList slice = ids.mid(start, kSlice);
            // The time comes first because synced_at = ? precedes the id list; a full slice
            // therefore binds 801 values.
            QVariantList values { now };
            for (const QString& id : slice)
                values.append(id);
            db.execute(kMarkUploadedPrefix.arg(placeholders(slice.size())), values);
        }
    });
}

} // namespace talmir::data
