/*
 * Stores parked sales in the SQLite table local_suspended_tickets, one row per id, with the cart
 * kept as JSON text. Reading turns one terminal's rows into SuspendedTicket records. Writing goes
 * through a single upsert, which the full replacement also runs for each ticket before it deletes
 * the rows that are not in the list. Nothing is remembered between calls: the database and the
 * clock come from the caller.
 */
#include "data/parked_sales_repository.h"

#include "data/till_values.h"

namespace talmir::data {

namespace {

// rowid settles ties between sales with the same created_at, the later insert first. An upsert
// keeps the rowid, so saving a sale again does not move it.
const QString kList = QStringLiteral(
    "SELECT id, terminal_id, branch_id, doc_ref, ref_compact, customer_doc, customer_name, cashier_name, item_count,"
    " total_usd, payload_json, created_at, updated_at FROM local_suspended_tickets WHERE terminal_id = ?"
    " ORDER BY created_at DESC, rowid DESC");

// The conflict branch leaves out terminal_id, branch_id and created_at, so whatever a second save
// passes for those three is ignored.
const QString kSave = QStringLiteral(
    "INSERT INTO local_suspended_tickets (id, terminal_id, branch_id, doc_ref, ref_compact, customer_doc,"
    " customer_name, cashier_name, item_count, total_usd, payload_json, created_at, updated_at)"
    " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)"
    " ON CONFLICT(id) DO UPDATE SET doc_ref = excluded.doc_ref, ref_compact = excluded.ref_compact,"
    " customer_doc = excluded.customer_doc, customer_name = excluded.customer_name,"
    " cashier_name = excluded.cashier_name, item_count = excluded.item_count, total_usd = excluded.total_usd,"
    " payload_json = excluded.payload_json, updated_at = excluded.updated_at");

const QString kDelete = QStringLiteral("DELETE FROM local_suspended_tickets WHERE id = ?");
const QString kDeleteAllOfTerminal = QStringLiteral("DELETE FROM local_suspended_tickets WHERE terminal_id = ?");

} // namespace

QList<SuspendedTicket> listSuspendedTickets(db::Database& db, const QString& terminalId)
{
    QList<SuspendedTicket> tickets;
    for (const auto& row : db.select(kList, { terminalId })) {
        SuspendedTicket t;
        t.id = row.value(QStringLiteral("id")).toString();
        t.terminalId = row.value(QStringLiteral("terminal_id")).toString();
        t.branchId = row.value(QStringLiteral("branch_id")).toString();
        t.docRef = row.value(QStringLiteral("doc_ref")).toString();
        t.refCompact = row.value(QStringLiteral("ref_compact")).toString();
        t.customerDoc = textOf(row.value(QStringLiteral("customer_doc")));
        t.customerName = textOf(row.value(QStringLiteral("customer_name")));
        t.cashierName = textOf(row.value(QStringLiteral("cashier_name")));
        t.itemCount = row.value(QStringLiteral("item_count")).toDouble();
        t.totalUsd = row.value(QStringLiteral("total_usd")).toDouble();
        // An unreadable payload becomes an empty object, so the sale stays in the list with its
        // other fields.
        t.payload = parseJsonObject(row.value(QStringLiteral("payload_json")).toString()).value_or(QJsonObject());
        t.createdAt = textOf(row.value(QStringLiteral("created_at")));
        t.updatedAt = textOf(row.value(QStringLiteral("updated_at")));
        tickets.append(t);
    }
    return tickets;
}

void saveSuspendedTicket(db::Database& db, const Clock& clock, const SuspendedTicket& t)
{
    // Read once, so a new sale without a creation time gets identical created_at and updated_at.
    const QString now = sqliteNow(clock);
    db.execute(kSave,
        { t.id, t.terminalId, t.branchId, t.docRef.isNull() ? QStringLiteral("") : t.docRef,
            t.refCompact.isNull() ? QStringLiteral("") : t.refCompact, textOrNull(t.customerDoc),
            textOrNull(t.customerName), textOrNull(t.cashierName), t.itemCount, t.totalUsd, jsonText(t.payload),
            t.createdAt.isEmpty() ? now : t.createdAt, now });
}

void deleteSuspendedTicket(db::Database& db, const QString& id)
{
    db.execute(kDelete, { id });
}

void replaceSuspendedTickets(
    db::Database& db, const Clock& clock, const QString& terminalId, const QList<SuspendedTicket>& tickets)
{
    db.transaction([&] {
        for (const auto& ticket : tickets)
            saveSuspendedTicket(db, clock, ticket);
        // With nothing to keep there is no id list to build, so the terminal's rows go with their
        // own statement.
        if (tickets.isEmpty()) {
            db.execute(kDeleteAllOfTerminal, { terminalId });
            return;
        }
        // Values bind by position: the terminal comes first, then one id per placeholder of the
        // NOT IN list. Rows of other terminals are out of this delete's reach.
        QVariantList values { terminalId };
        for (const auto& ticket : tickets)
            values.append(ticket.id);
        const QString sql
            = QStringLiteral("DELETE FROM local_suspended_tickets WHERE terminal_id = ? AND id NOT IN (%1)")
                  .arg(placeholders(tickets.size()));
        db.execute(sql, values);
    });
}

} // namespace talmir::data
