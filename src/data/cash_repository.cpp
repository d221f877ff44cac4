/*
 * Stores the till's cash sessions, the queue of cash operations waiting to go up, the till's own
 * ledger and the server's snapshot of drawer movements, and builds the offline X report from them.
 * A session can start under a local id and later take the server's; session_id_map links the two,
 * and the report's readers expand an id through sessionAliases to find rows saved under either. A
 * queued operation goes from pending to syncing and is then deleted, marked failed or returned to
 * pending. The report trusts the snapshot first and adds only the till's records the snapshot
 * lacks.
 */
#include "data/cash_repository.h"

#include "core/money.h"
#include "data/till_values.h"

namespace talmir::data {

namespace {

// Shared by both session finders; sessionFromRow reads these columns by name.
const QString kSessionColumns
    = QStringLiteral("id, terminal_id, branch_id, status, opened_at, closed_at, opening_amount_usd, opening_amount_bs,"
                     " closing_declared_usd, closing_declared_bs, payload_json, sync_status, cached_at");

// On a key conflict SQLite deletes the old row and inserts a new one, so nothing of the old row
// survives. A column missing from this list would fall back to its default at each save.
const QString kUpsertSession = QStringLiteral(
    "INSERT OR REPLACE INTO local_cash_sessions (id, terminal_id, branch_id, status, opened_at, closed_at,"
    " opening_amount_usd, opening_amount_bs, closing_declared_usd, closing_declared_bs, payload_json, sync_status,"
    " cached_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");

// Changes the row's own id, so from then on the session is found by the server's id and no longer
// by the local one.
const QString kRekeySession
    = QStringLiteral("UPDATE local_cash_sessions SET id = ?, sync_status = 'synced' WHERE id = ?");

// Clearing synced_at makes bills already sent under the local id count as not uploaded, so they go
// up again with the new session id.
const QString kRekeyBills
    = QStringLiteral("UPDATE cash_bills SET cash_session_id = ?, synced_at = NULL WHERE cash_session_id = ?");

// Matches by terminal, not by session id: whatever session the till holds is removed.
const QString kClearSession = QStringLiteral("DELETE FROM local_cash_sessions WHERE terminal_id = ?");

// A failed opening still counts as queued, because the server has not accepted it. One row is
// enough to answer the question.
const QString kOpeningQueued
    = QStringLiteral("SELECT 1 FROM pending_cash_ops WHERE op_type = 'open' AND local_session_id = ?"
                     " AND sync_status IN ('pending','syncing','failed') LIMIT 1");

// Status and attempt count are fixed in the SQL, so seven values are bound: six from the operation
// and the creation time.
const QString kEnqueueOp = QStringLiteral(
    "INSERT INTO pending_cash_ops (client_uuid, op_type, terminal_id, branch_id, payload_json, local_session_id,"
    " sync_status, sync_attempts, created_at) VALUES (?,?,?,?,?,?,'pending',0,?)");

// Oldest first, with rowid breaking ties, so operations queued in the same instant keep their
// insertion order. Rows in 'syncing' are included, so one left there by an interrupted upload is
// listed again.
const QString kListOps
    = QStringLiteral("SELECT client_uuid, op_type, terminal_id, branch_id, payload_json, local_session_id, sync_status,"
                     " sync_attempts, last_error, created_at, synced_at FROM pending_cash_ops"
                     " WHERE sync_status IN ('pending','syncing','failed') ORDER BY created_at, rowid");

// The attempt is counted when it starts, so one that never reports a result is counted too.
const QString kOpSyncing = QStringLiteral(
    "UPDATE pending_cash_ops SET sync_status = 'syncing', sync_attempts = sync_attempts + 1 WHERE client_uuid = ?");
// Success removes the row instead of marking it, which keeps the queue down to unfinished work.
const QString kOpSynced = QStringLiteral("DELETE FROM pending_cash_ops WHERE client_uuid = ?");
// Clears the error but keeps sync_attempts, so the attempt just made remains counted.
const QString kOpBackToQueue
    = QStringLiteral("UPDATE pending_cash_ops SET sync_status = 'pending', last_error = NULL WHERE client_uuid = ?");
const QString kOpFailed
    = QStringLiteral("UPDATE pending_cash_ops SET sync_status = 'failed', last_error = ? WHERE client_uuid = ?");

// The customer is inside the JSON payload, so this fetches the receivable payments of all
// customers and the caller filters them.
const QString kQueuedReceivablePayments = QStringLiteral(
    "SELECT payload_json FROM pending_cash_ops WHERE op_type = 'receivable_payment' AND sync_status <> 'synced'"
    " ORDER BY created_at, rowid");

// If the local id is already mapped, the newer server id wins and created_at keeps its first
// value.
const QString kRememberSession
    = QStringLiteral("INSERT INTO session_id_map (local_id, backend_id, created_at) VALUES (?,?,?)"
                     " ON CONFLICT(local_id) DO UPDATE SET backend_id = excluded.backend_id");

const QString kResolveSession = QStringLiteral("SELECT backend_id FROM session_id_map WHERE local_id = ?");

// Searches both columns, so the pair is found whether the caller holds the local or the server id.
const QString kAliases
    = QStringLiteral("SELECT local_id, backend_id FROM session_id_map WHERE local_id = ? OR backend_id = ?");

// A row that hits a uniqueness conflict is skipped without an error and the one already stored
// stays, so repeating an entry does not overwrite it.
const QString kLedgerEntry = QStringLiteral(
    "INSERT OR IGNORE INTO cash_ledger (id, session_id, kind, payment_method, amount_usd, amount_bs, created_at,"
    " pos_terminal_code, card_type) VALUES (?,?,?,?,?,?,?,?,?)");

const QString kDeleteSnapshot = QStringLiteral("DELETE FROM server_cash_movements WHERE session_id = ?");

// Ends at VALUES on purpose: insertInBatches receives the group of twelve placeholders separately,
// along with the rows.
const QString kInsertSnapshotPrefix = QStringLiteral(
    "INSERT OR REPLACE INTO server_cash_movements (id, session_id, type, payment_method, amount_usd, amount_bs,"
    " reference_type, reference_id, client_uuid, created_at, pos_terminal_code, card_type) VALUES");

const QString kMethodKinds = QStringLiteral("SELECT code, kind, applies_igtf FROM payment_methods");

LocalCashSession sessionFromRow(const db::Row& row)
{
    LocalCashSession s;
    s.id = row.value(QStringLiteral("id")).toString();
    s.terminalId = row.value(QStringLiteral("terminal_id")).toString();
    s.branchId = row.value(QStringLiteral("branch_id")).toString();
    s.status = row.value(QStringLiteral("status")).toString();
    s.openedAt = textOf(row.value(QStringLiteral("opened_at")));
    s.closedAt = textOf(row.value(QStringLiteral("closed_at")));
    s.openingAmountUsd = row.value(QStringLiteral("opening_amount_usd")).toDouble();
    s.openingAmountBs = row.value(QStringLiteral("opening_amount_bs")).toDouble();
    // The declared closing amounts stay optional, which keeps "nothing declared" distinct from a
    // declared zero.
    s.closingDeclaredUsd = optionalDouble(row.value(QStringLiteral("closing_declared_usd")));
    s.closingDeclaredBs = optionalDouble(row.value(QStringLiteral("closing_declared_bs")));
    // A payload that does not parse becomes an empty object, so the session can still be loaded.
    s.payload = parseJsonObject(row.value(QStringLiteral("payload_json")).toString()).value_or(QJsonObject());
    s.syncStatus = row.value(QStringLiteral("sync_status")).toString();
    s.cachedAt = textOf(row.value(QStringLiteral("cached_at")));
    return s;
}

// The statement must have exactly one placeholder; a query with no rows gives nullopt.
std::optional<LocalCashSession> firstSession(db::Database& db, const QString& sql, const QString& value)
{
    const auto rows = db.select(sql, { value });
    if (rows.isEmpty())
        return std::nullopt;
    return sessionFromRow(rows.first());
}

// Reads the snapshot rows stored under any of the aliases. The IN list gets one placeholder per
// alias, so two aliases give two bound values.
QList<ServerCashMovement> snapshotOf(db::Database& db, const QStringList& aliases)
{
    const QString sql = QStringLiteral(
        "SELECT id, type, payment_method, amount_usd, amount_bs, reference_type, reference_id, client_uuid,"
        " created_at, pos_terminal_code, card_type FROM server_cash_movements WHERE session_id IN (%1)"
        " ORDER BY created_at, rowid")
                            .arg(placeholders(aliases.size()));
    QList<ServerCashMovement> movements;
    for (const auto& row : db.select(sql, textValues(aliases))) {
        // Filled by position, so this order must follow the field order of ServerCashMovement.
        // Many neighbours are texts, and swapping two of them would still compile.
        movements.append({ row.value(QStringLiteral("id")).toString(), row.value(QStringLiteral("type")).toString(),
            row.value(QStringLiteral("payment_method")).toString(), row.value(QStringLiteral("amount_usd")).toDouble(),
            row.value(QStringLiteral("amount_bs")).toDouble(), textOf(row.value(QStringLiteral("reference_type"))),
            textOf(row.value(QStringLiteral("reference_id"))), textOf(row.value(QStringLiteral("client_uuid"))),
            textOf(row.value(QStringLiteral("created_at"))), textOf(row.value(QStringLiteral("pos_terminal_code"))),
            textOf(row.value(QStringLiteral("card_type"))) });
    }
    return movements;
}

// Each entry keeps the session id it was written under, which can be the local one even after the
// session took the server's id.
QList<CashLedgerEntry> ledgerOf(db::Database& db, const QStringList& aliases)
{
    const QString sql = QStringLiteral(
        "SELECT id, session_id, kind, payment_method, amount_usd, amount_bs, pos_terminal_code, card_type, created_at"
        " FROM cash_ledger WHERE session_id IN (%1) ORDER BY created_at, rowid")
                            .arg(placeholders(aliases.size()));
    QList<CashLedgerEntry> entries;
    for (const auto& row : db.select(sql, textValues(aliases))) {
        CashLedgerEntry e;
        e.id = row.value(QStringLiteral("id")).toString();
        e.sessionId = row.value(QStringLiteral("session_id")).toString();
        e.kind = row.value(QStringLiteral("kind")).toString();
        e.paymentMethod = row.value(QStringLiteral("payment_method")).toString();
        e.amountUsd = row.value(QStringLiteral("amount_usd")).toDouble();
        e.amountBs = row.value(QStringLiteral("amount_bs")).toDouble();
        e.posTerminalCode = textOf(row.value(QStringLiteral("pos_terminal_code")));
        e.cardType = textOf(row.value(QStringLiteral("card_type")));
        e.createdAt = textOf(row.value(QStringLiteral("created_at")));
        entries.append(e);
    }
    return entries;
}

// Asks the caller's loader for the till's documents, which this code does not read from the
// database itself. An empty loader gives no documents, and the results then rest on the other
// sources alone.
QList<OfflineDrawerDocument> documentsOf(const OfflineDocumentsLoader& loader, const QStringList& aliases)
{
    if (!loader)
        return {};
    QList<OfflineDrawerDocument> documents;
    for (const auto& document : loader(aliases)) {
        // Checked again here, so a loader that returns documents of other sessions cannot add them
        // to this drawer.
        if (aliases.contains(document.cashSessionId))
            documents.append(document);
    }
    return documents;
}

} // namespace

std::optional<LocalCashSession> findLocalCashSessionByTerminal(db::Database& db, const QString& terminalId)
{
    static const QString sql
        = QStringLiteral("SELECT %1 FROM local_cash_sessions WHERE terminal_id = ?").arg(kSessionColumns);
    return firstSession(db, sql, terminalId);
}

std::optional<LocalCashSession> findLocalCashSessionById(db::Database& db, const QString& sessionId)
{
    static const QString sql = QStringLiteral("SELECT %1 FROM local_cash_sessions WHERE id = ?").arg(kSessionColumns);
    return firstSession(db, sql, sessionId);
}

// Writes the whole row, so the caller must pass a complete session: an absent closing amount is
// stored as NULL even if the old row had one. An empty syncStatus is stored as 'synced'.
void upsertLocalCashSession(db::Database& db, const Clock& clock, const LocalCashSession& s)
{
    db.execute(kUpsertSession,
        { s.id, s.terminalId, s.branchId, s.status, s.openedAt, textOrNull(s.closedAt), s.openingAmountUsd,
            s.openingAmountBs, numberOrNull(s.closingDeclaredUsd), numberOrNull(s.closingDeclaredBs),
            jsonText(s.payload), s.syncStatus.isEmpty() ? QStringLiteral("synced") : s.syncStatus, sqliteNow(clock) });
}

void markLocalCashSessionSynced(
    db::Database& db, const Clock& clock, const QString& clientUuid, const QString& backendId)
{
    // The three writes stand or fall together. With local id A and server id B, the session row
    // becomes B, the map records A to B, and the bills of A move to B. Ledger entries are not
    // rewritten; they stay under A and are reached through sessionAliases.
    db.transaction([&] {
        db.execute(kRekeySession, { backendId, clientUuid });
        // When both ids are equal only the status changes: there is nothing to map, and the bills
        // must not lose their synced_at for no reason.
        if (!clientUuid.isEmpty() && !backendId.isEmpty() && clientUuid != backendId) {
            db.execute(kRememberSession, { clientUuid, backendId, sqliteNow(clock) });
            db.execute(kRekeyBills, { backendId, clientUuid });
        }
    });
}

void clearLocalCashSession(db::Database& db, const QString& terminalId)
{
    db.execute(kClearSession, { terminalId });
}

bool aperturaSinSubir(db::Database& db, const QString& localSessionId)
{
    return !db.select(kOpeningQueued, { localSessionId }).isEmpty();
}

// The caller provides clientUuid, and the later status changes find the row by it alone.
void enqueuePendingCashOp(db::Database& db, const Clock& clock, const NewCashOp& op)
{
    db.execute(kEnqueueOp,
        { op.clientUuid, op.opType, op.terminalId, op.branchId, jsonText(op.payload), op.localSessionId,
            sqliteNow(clock) });
}

QList<PendingCashOpRow> listPendingCashOps(db::Database& db)
{
    QList<PendingCashOpRow> ops;
    for (const auto& row : db.select(kListOps)) {
        PendingCashOpRow op;
        op.clientUuid = row.value(QStringLiteral("client_uuid")).toString();
        op.opType = row.value(QStringLiteral("op_type")).toString();
        op.terminalId = row.value(QStringLiteral("terminal_id")).toString();
        op.branchId = row.value(QStringLiteral("branch_id")).toString();
        // Kept as the stored text, not parsed, so a malformed payload does not stop the list from
        // being read.
        op.payloadJson = row.value(QStringLiteral("payload_json")).toString();
        op.localSessionId = row.value(QStringLiteral("local_session_id")).toString();
        op.syncStatus = row.value(QStringLiteral("sync_status")).toString();
        op.syncAttempts = row.value(QStringLiteral("sync_attempts")).toLongLong();
        op.lastError = textOf(row.value(QStringLiteral("last_error")));
        op.createdAt = textOf(row.value(QStringLiteral("created_at")));
        op.syncedAt = textOf(row.value(QStringLiteral("synced_at")));
        ops.append(op);
    }
    return ops;
}

void markCashOpSyncing(db::Database& db, const QString& clientUuid)
{
    db.execute(kOpSyncing, { clientUuid });
}

void markCashOpSynced(db::Database& db, const QString& clientUuid)
{
    db.execute(kOpSynced, { clientUuid });
}

void devolverOperacionALaCola(db::Database& db, const QString& clientUuid)
{
    db.execute(kOpBackToQueue, { clientUuid });
}

void markCashOpFailed(db::Database& db, const QString& clientUuid, const QString& error)
{
    db.execute(kOpFailed, { cutText(error), clientUuid });
}

// Adds up what the customer has paid at this till and the server does not have yet, failed uploads
// included.
double sumUnsyncedReceivablePaymentsUsd(db::Database& db, const QString& customerId)
{
    double total = 0;
    for (const auto& row : db.select(kQueuedReceivablePayments)) {
        const auto payload = parseJsonObject(row.value(QStringLiteral("payload_json")).toString());
        // An unreadable payload cannot be tied to a customer and is skipped like those of other
        // customers.
        if (!payload || jsonString(*payload, QStringLiteral("customerId")) != customerId)
            continue;
        // Rounded at each step so binary error does not build up: 0.1 + 0.2 comes out as
        // 0.30000000000000004 and is brought back to 0.3. A payment without a readable amount adds
        // 0.
        total = round4(total + jsonNumber(payload->value(QStringLiteral("amountUsd"))).value_or(0));
    }
    return round4(total);
}

// Ignores empty ids and a session mapped to itself, the same condition markLocalCashSessionSynced
// applies before it writes the map.
void rememberSessionId(db::Database& db, const Clock& clock, const QString& localId, const QString& backendId)
{
    if (localId.isEmpty() || backendId.isEmpty() || localId == backendId)
        return;
    db.execute(kRememberSession, { localId, backendId, sqliteNow(clock) });
}

// A nullopt means only that no mapping is recorded, not that the session does not exist.
std::optional<QString> resolveSessionId(db::Database& db, const QString& localId)
{
    const auto rows = db.select(kResolveSession, { localId });
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().value(QStringLiteral("backend_id")).toString();
}

// The id asked for is always a candidate, so an unmapped session still yields itself. With the
// pair A, B stored, asking for B collects B, A, B, and removing repeats leaves the two ids.
QStringList sessionAliases(db::Database& db, const QString& sessionId)
{
    QStringList aliases { sessionId };
    for (const auto& row : db.select(kAliases, { sessionId, sessionId })) {
        aliases.append(row.value(QStringLiteral("local_id")).toString());
        aliases.append(row.value(QStringLiteral("backend_id")).toString());
    }
    return distinctNonEmpty(aliases);
}

// The session comes from the parameter and the time from the clock; the entry's own sessionId and
// createdAt are not used. The entry's id matters later, since getLocalXReport compares it with the
// snapshot's client UUIDs.
void anotarEnLaGaveta(db::Database& db, const Clock& clock, const QString& sessionId, const CashLedgerEntry& e)
{
    db.execute(kLedgerEntry,
        { e.id, sessionId, e.kind, e.paymentMethod, e.amountUsd, e.amountBs, sqliteNow(clock),
            textOrNull(e.posTerminalCode), textOrNull(e.cardType) });
}

// Amounts that are missing or not readable as numbers become 0, so a partial movement still gives
// a usable struct.
ServerCashMovement serverCashMovementFromJson(const QJsonObject& m)
{
    ServerCashMovement movement;
    movement.id = jsonString(m, QStringLiteral("id"));
    movement.type = jsonString(m, QStringLiteral("type"));
    movement.paymentMethod = jsonString(m, QStringLiteral("paymentMethod"));
    movement.amountUsd = jsonNumber(m.value(QStringLiteral("amountUsd"))).value_or(0);
    movement.amountBs = jsonNumber(m.value(QStringLiteral("amountBs"))).value_or(0);
    movement.referenceType = jsonString(m, QStringLiteral("referenceType"));
    movement.referenceId = jsonString(m, QStringLiteral("referenceId"));
    movement.clientUuid = jsonString(m, QStringLiteral("clientUuid"));
    movement.createdAt = jsonString(m, QStringLiteral("createdAt"));
    movement.posTerminalCode = jsonString(m, QStringLiteral("posTerminalCode"));
    movement.cardType = jsonString(m, QStringLiteral("cardType"));
    return movement;
}

// Replaces the snapshot of one session. The delete matches this exact id without looking up
// aliases, and an empty list leaves the session with no movements under it.
void guardarFotoDeLaGaveta(
    db::Database& db, const Clock& clock, const QString& sessionId, const QList<ServerCashMovement>& movements)
{
    QList<QVariantList> rows;
    rows.reserve(movements.size());
    for (const auto& m : movements) {
        // The column has no default; a movement without its time keeps the moment it was stored.
        const QString createdAt = m.createdAt.isEmpty() ? sqliteNow(clock) : m.createdAt;
        rows.append({ m.id, sessionId, m.type, m.paymentMethod, m.amountUsd, m.amountBs, textOrNull(m.referenceType),
            textOrNull(m.referenceId), textOrNull(m.clientUuid), createdAt, textOrNull(m.posTerminalCode),
            textOrNull(m.cardType) });
    }
    // Delete and insert share a transaction, so if the insert fails the previous snapshot remains
    // instead of an empty or partial one.
    db.transaction([&] {
        db.execute(kDeleteSnapshot, { sessionId });
        db.insertInBatches(kInsertSnapshotPrefix, QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?)"), rows);
    });
}

MethodKinds loadMethodKinds(db::Database& db)
{
    QList<PaymentMethodRow> methods;
    try {
        for (const auto& row : db.select(kMethodKinds)) {
            PaymentMethodRow m;
            m.code = row.value(QStringLiteral("code")).toString();
            m.kind = row.value(QStringLiteral("kind")).toString();
            m.appliesIgtf = flagOf(row.value(QStringLiteral("applies_igtf")));
            methods.append(m);
        }
    } catch (const db::DbError&) {
        // If the table cannot be read, the built-in kinds are used and the report can still be
        // made. Rows gathered before the error are dropped, so the two sets do not mix.
        return MethodKinds::builtIn();
    }
    return MethodKinds::of(methods);
}

// Gives nullopt when no session row has exactly this id. After the session takes the server's id,
// the local id no longer finds it here, because aliases are applied only to the movements.
std::optional<LocalXReport> getLocalXReport(
    db::Database& db, const Clock& clock, const QString& sessionId, const OfflineDocumentsLoader& documents)
{
    const auto session = findLocalCashSessionById(db, sessionId);
    if (!session)
        return std::nullopt;

    const QStringList aliases = sessionAliases(db, sessionId);
    const QList<ServerCashMovement> snapshot = snapshotOf(db, aliases);
    const QList<CashLedgerEntry> ledger = ledgerOf(db, aliases);
    const MethodKinds kinds = loadMethodKinds(db);

    // What the server's snapshot holds is taken from it; the till's own records fill in the rest.
    QSet<QString> coveredDocuments;
    // Client UUIDs of all snapshot movements, whatever their type; the ledger entries are checked
    // against this set.
    QSet<QString> snapshotFacts;
    for (const auto& m : snapshot) {
        if (!m.clientUuid.isEmpty())
            snapshotFacts.insert(m.clientUuid);
        // A ticket, return or void can be known by the server's reference or by the till's UUID.
        // Both are collected, so the till's document is recognised whichever id it carries.
        if (m.referenceType == QLatin1String("sale_ticket") || m.referenceType == QLatin1String("sale_ticket_return")
            || m.referenceType == QLatin1String("sale_ticket_void")) {
            if (!m.referenceId.isEmpty())
                coveredDocuments.insert(m.referenceId);
            if (!m.clientUuid.isEmpty())
                coveredDocuments.insert(m.clientUuid);
        }
    }

    QList<DrawerMovement> movements;
    for (const auto& m : snapshot) {
        // The opening amounts are passed to summarizeDrawerMovements from the session row. Keeping
        // this movement as well would count an opening of 50 twice.
        if (m.type == QLatin1String("opening"))
            continue;
        movements.append({ m.type, m.paymentMethod, m.amountUsd, m.amountBs, m.posTerminalCode, m.cardType });
    }
    // Adds only documents the snapshot lacks. If the snapshot has ticket T1 for 20 and the till
    // has T1 for 20 and T2 for 5, only T2 is added and the total is 25, not 45.
    for (const auto& document : documentsOf(documents, aliases)) {
        if (!coveredDocuments.contains(document.id))
            movements.append(documentDrawerMovements(document, kinds));
    }
    for (const auto& e : ledger) {
        // The server already reported this entry under the same UUID, so the till's copy is left
        // out.
        if (snapshotFacts.contains(e.id))
            continue;
        // Debit notes are summed as sales; other kinds pass through unchanged as the movement
        // type.
        const QString type = e.kind == QLatin1String("debit_note") ? QStringLiteral("sale") : e.kind;
        movements.append({ type, e.paymentMethod, e.amountUsd, e.amountBs, e.posTerminalCode, e.cardType });
    }

    LocalXReport report = summarizeDrawerMovements(movements, session->openingAmountUsd, session->openingAmountBs);
    // Written in UTC with milliseconds, so the text does not depend on the till's time zone.
    report.generatedAt = clock.now().toUTC().toString(Qt::ISODateWithMs);
    report.offline = true;
    return report;
}

// Lists when each POS terminal was used in the shift, from the till's documents and ledger but not
// from the server's snapshot. Documents come first and ledger entries after them, so the result as
// a whole is not in time order.
QList<PosChargeMoment> cobrosConPuntoDelTurno(
    db::Database& db, const QString& sessionId, const OfflineDocumentsLoader& documents)
{
    const QStringList aliases = sessionAliases(db, sessionId);
    QList<PosChargeMoment> charges;
    for (const auto& document : documentsOf(documents, aliases)) {
        for (const auto& payment : document.payments) {
            // Payments without a terminal or with a zero amount are not charges. Negative amounts
            // pass the test, and each payment takes its document's time.
            if (!payment.posTerminalCode.isEmpty() && payment.amountUsd != 0)
                charges.append({ payment.posTerminalCode, document.createdAt });
        }
    }
    // Here the terminal code alone decides; the amount is not checked, so an entry of zero is
    // listed too.
    for (const auto& e : ledgerOf(db, aliases)) {
        if (!e.posTerminalCode.isEmpty())
            charges.append({ e.posTerminalCode, e.createdAt });
    }
    return charges;
}

} // namespace talmir::data
