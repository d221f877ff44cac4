/*
 * Runs the upload queue in pending_tickets and works out what the queued documents mean for
 * balances, stock and prescriptions before the server knows of them. A document enters as pending,
 * turns syncing when an upload starts, and then is deleted, goes back to pending or becomes
 * failed. The sums and item lists read the stored JSON payloads again on each call, so they follow
 * the queue without a cache of their own. Discarding a document and detaching its customer race
 * with the uploader, so both put the state test inside the write itself and trust the affected row
 * count.
 */
#include "data/pending_tickets_repository.h"

#include "core/money.h"
#include "data/till_values.h"

#include <algorithm>
#include <cmath>

namespace talmir::data {

namespace {

// A conflict on client_uuid leaves the stored row alone, with its state, attempts and payload.
// Queuing the same document twice therefore neither duplicates nor resets it.
const QString kEnqueue
    = QStringLiteral("INSERT INTO pending_tickets (client_uuid, cash_session_id, terminal_id, branch_id, customer_id, "
                     "exchange_rate_usd_bs, payload_json, type, sync_status, sync_attempts, provisional_number) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending', 0, ?) ON CONFLICT(client_uuid) DO NOTHING");

// Rows in 'syncing' are included, so a document whose upload was cut short still shows up. rowid
// keeps insertion order among equal creation times.
const QString kListOutstanding = QStringLiteral(
    "SELECT client_uuid, cash_session_id, terminal_id, branch_id, customer_id, exchange_rate_usd_bs, "
    "payload_json, type, sync_status, sync_attempts, last_error, created_at, provisional_number "
    "FROM pending_tickets WHERE sync_status IN ('pending', 'syncing', 'failed') ORDER BY created_at, rowid");

// The attempt is counted when the upload starts, not when it ends. Even an upload without an
// answer leaves sync_attempts above 0, which is what the detach statements rely on.
const QString kMarkSyncing = QStringLiteral(
    "UPDATE pending_tickets SET sync_status = 'syncing', sync_attempts = sync_attempts + 1 WHERE client_uuid = ?");
// A synced document leaves the table instead of changing state, so the sums below stop counting it
// at once.
const QString kMarkSynced = QStringLiteral("DELETE FROM pending_tickets WHERE client_uuid = ?");
// sync_attempts is left as it is: the row is pending again, but no longer counts as never sent.
const QString kBackToQueue
    = QStringLiteral("UPDATE pending_tickets SET sync_status = 'pending', last_error = NULL WHERE client_uuid = ?");
const QString kMarkFailed
    = QStringLiteral("UPDATE pending_tickets SET sync_status = 'failed', last_error = ? WHERE client_uuid = ?");

const QString kCachedSalePayload = QStringLiteral("SELECT payload_json FROM local_sale_tickets WHERE id = ?");
// The status test and the delete are one statement: a row the uploader has just taken ("syncing")
// is never deleted under it.
const QString kDiscardQueued
    = QStringLiteral("DELETE FROM pending_tickets WHERE client_uuid = ? AND sync_status IN ('pending', 'failed')");
const QString kDeleteCachedSale = QStringLiteral("DELETE FROM local_sale_tickets WHERE id = ?");

// Failed and syncing sales count along with pending ones. The rate column is fetched as a fallback
// for payloads without their own rate.
const QString kCustomerQueuedSales
    = QStringLiteral("SELECT payload_json, exchange_rate_usd_bs FROM pending_tickets "
                     "WHERE customer_id = ? AND type = 'sale' AND sync_status <> 'synced' ORDER BY created_at, rowid");
const QString kCustomerQueuedReturns = QStringLiteral(
    "SELECT payload_json FROM pending_tickets "
    "WHERE customer_id = ? AND type = 'return' AND sync_status <> 'synced' ORDER BY created_at, rowid");
const QString kQueuedReceivablePayments
    = QStringLiteral("SELECT payload_json FROM pending_cash_ops "
                     "WHERE op_type = 'receivable_payment' AND sync_status <> 'synced' ORDER BY created_at, rowid");
const QString kBranchQueuedSales
    = QStringLiteral("SELECT payload_json FROM pending_tickets "
                     "WHERE branch_id = ? AND type = 'sale' AND sync_status <> 'synced' ORDER BY created_at, rowid");
const QString kAllQueuedSales
    = QStringLiteral("SELECT payload_json FROM pending_tickets WHERE type = 'sale' AND sync_status <> 'synced' "
                     "ORDER BY created_at, rowid");

// Never sent: no attempt yet, so the server has seen no body under its key.
const QString kQueuedSaleForDetach
    = QStringLiteral("SELECT payload_json, customer_id FROM pending_tickets "
                     "WHERE client_uuid = ? AND type = 'sale' AND sync_status = 'pending' AND sync_attempts = 0");
const QString kQueuedCustomer = QStringLiteral("SELECT payload_json FROM pending_customers WHERE id = ?");
// The state is tested again in the statement itself: a row the uploader has just taken is left alone.
const QString kDetachCustomer
    = QStringLiteral("UPDATE pending_tickets SET payload_json = ?, customer_id = NULL "
                     "WHERE client_uuid = ? AND sync_status = 'pending' AND sync_attempts = 0");

const QString kCredito = QStringLiteral("CREDITO");
const QString kCreditoFavor = QStringLiteral("CREDITO_FAVOR");

// Nullable columns such as customer_id, last_error and provisional_number come out as empty texts.
PendingTicketRow pendingTicketFromRow(const db::Row& r)
{
    PendingTicketRow row;
    row.clientUuid = r.value(QStringLiteral("client_uuid")).toString();
    row.cashSessionId = r.value(QStringLiteral("cash_session_id")).toString();
    row.terminalId = r.value(QStringLiteral("terminal_id")).toString();
    row.branchId = r.value(QStringLiteral("branch_id")).toString();
    row.customerId = r.value(QStringLiteral("customer_id")).toString();
    row.exchangeRateUsdBs = r.value(QStringLiteral("exchange_rate_usd_bs")).toDouble();
    row.payloadJson = r.value(QStringLiteral("payload_json")).toString();
    row.type = r.value(QStringLiteral("type")).toString();
    row.syncStatus = r.value(QStringLiteral("sync_status")).toString();
    row.syncAttempts = r.value(QStringLiteral("sync_attempts")).toLongLong();
    row.lastError = r.value(QStringLiteral("last_error")).toString();
    row.createdAt = r.value(QStringLiteral("created_at")).toString();
    row.provisionalNumber = r.value(QStringLiteral("provisional_number")).toString();
    return row;
}

// Sum of amountUsd of the entries of `list` paid with `method`.
double sumOfMethod(const QJsonValue& list, const QString& method, bool absolute = false)
{
    double total = 0;
    // A missing or non-array list gives no entries, and so a sum of 0.
    for (const auto& entry : list.toArray()) {
        const auto payment = entry.toObject();
        if (payment.value(QStringLiteral("paymentMethod")).toString() != method)
            continue;
        const double amount = jsonNumberOr(payment.value(QStringLiteral("amountUsd")));
        // With `absolute`, entries of -5 and 3 add up to 8 instead of -2.
        total += absolute ? std::fabs(amount) : amount;
    }
    return total;
}

} // namespace

// The outcome comes from the affected row count: 0 means the UUID was already there. In that case
// the new payload is not stored, even if it differs from the queued one.
EnqueueOutcome enqueuePendingTicket(db::Database& db, const NewPendingTicket& ticket)
{
    const QString payload = jsonText(ticket.payload);
    // An empty type is queued as "sale", which matters because the queries below select by type.
    const auto result = db.execute(kEnqueue,
        { ticket.clientUuid, ticket.cashSessionId, ticket.terminalId, ticket.branchId, emptyAsNull(ticket.customerId),
            ticket.exchangeRateUsdBs, payload, ticket.type.isEmpty() ? QStringLiteral("sale") : ticket.type,
            emptyAsNull(ticket.provisionalNumber) });
    return result.rowsAffected > 0 ? EnqueueOutcome::Queued : EnqueueOutcome::AlreadyQueued;
}

QList<PendingTicketRow> listPendingTickets(db::Database& db)
{
    QList<PendingTicketRow> rows;
    for (const auto& r : db.select(kListOutstanding))
        rows.append(pendingTicketFromRow(r));
    return rows;
}

// Sets the state whatever it was before. From here on neither discardLocalPendingTicket nor
// sendPendingSaleWithoutCustomer matches the row.
void markSyncing(db::Database& db, const QString& clientUuid)
{
    db.execute(kMarkSyncing, { clientUuid });
}

// Only the queue row goes; the copy in local_sale_tickets stays.
void markSynced(db::Database& db, const QString& clientUuid)
{
    db.execute(kMarkSynced, { clientUuid });
}

// Clears the last error as well. Afterwards the document can be discarded again, but its customer
// can no longer be detached, because the attempt count remains.
void devolverALaCola(db::Database& db, const QString& clientUuid)
{
    db.execute(kBackToQueue, { clientUuid });
}

// A failed document stays in listPendingTickets and in the sums, and it may be discarded.
void markFailed(db::Database& db, const QString& clientUuid, const QString& error)
{
    db.execute(kMarkFailed, { cutText(error), clientUuid });
}

// No value means nothing was deleted: the UUID is unknown or the row is being uploaded. An empty
// list is a different answer: the document was discarded, but its cached copy was missing,
// unreadable or had no items.
std::optional<QList<DiscardedItem>> discardLocalPendingTicket(db::Database& db, const QString& clientUuid)
{
    // The items are read first, outside the write, so that the decision rests on the conditional
    // delete alone.
    QList<DiscardedItem> items;
    // The items come from the cached sale, not from the queue row; the cache uses the client UUID
    // as its id.
    const auto cached = db.select(kCachedSalePayload, { clientUuid });
    if (!cached.isEmpty()) {
        if (const auto payload = payloadOf(cached.first())) {
            for (const auto& entry : payload->value(QStringLiteral("items")).toArray()) {
                const auto item = entry.toObject();
                items.append({ jsonValueText(item.value(QStringLiteral("productId"))),
                    jsonNumberOr(item.value(QStringLiteral("quantity"))),
                    jsonValueText(item.value(QStringLiteral("prescriptionItemId"))) });
            }
        }
    }

    bool discarded = false;
    // Both deletes share one transaction, and the cached sale goes only if the queue row did. A
    // sale the uploader holds, or one already synced, keeps its cached copy.
    db.transaction([&] {
        discarded = db.execute(kDiscardQueued, { clientUuid }).rowsAffected > 0;
        if (discarded)
            db.execute(kDeleteCachedSale, { clientUuid });
    });
    if (!discarded)
        return std::nullopt;
    return items;
}

// Adds up the CREDITO payments of the customer's queued sales. A sale paid with 10 on credit and 5
// by another method contributes 10, and an unreadable payload contributes nothing.
double sumUnsyncedCreditUsd(db::Database& db, const QString& customerId)
{
    double total = 0;
    for (const auto& row : db.select(kCustomerQueuedSales, { customerId })) {
        if (const auto payload = payloadOf(row))
            total += sumOfMethod(payload->value(QStringLiteral("payments")), kCredito);
    }
    return round4(total);
}

// Store credit is spent in two places: as a payment in a queued sale, and as the method of a
// queued receivable payment. Both are needed for the full amount.
double sumUnsyncedStoreCreditUsd(db::Database& db, const QString& customerId)
{
    double total = 0;
    for (const auto& row : db.select(kCustomerQueuedSales, { customerId })) {
        if (const auto payload = payloadOf(row))
            total += sumOfMethod(payload->value(QStringLiteral("payments")), kCreditoFavor);
    }
    // This query returns the payments of all customers, since the id is read from the payload; the
    // comparison below picks out the right ones.
    for (const auto& row : db.select(kQueuedReceivablePayments)) {
        const auto payload = payloadOf(row);
        if (!payload || jsonValueText(payload->value(QStringLiteral("customerId"))) != customerId)
            continue;
        if (payload->value(QStringLiteral("paymentMethod")).toString() == kCreditoFavor)
            total += jsonNumberOr(payload->value(QStringLiteral("amountUsd")));
    }
    return round4(total);
}

// Credit issued also has two sources: refunds of queued returns and change left on account in
// queued sales. It is returned separately from the credit spent, not netted against it.
double sumUnsyncedStoreCreditIssuedUsd(db::Database& db, const QString& customerId)
{
    double total = 0;
    for (const auto& row : db.select(kCustomerQueuedReturns, { customerId })) {
        // Refunds count as positive whether the payload writes them with a minus sign or not.
        if (const auto payload = payloadOf(row))
            total += sumOfMethod(payload->value(QStringLiteral("refunds")), kCreditoFavor, true);
    }
    // Change the customer left as store credit instead of taking it.
    for (const auto& row : db.select(kCustomerQueuedSales, { customerId })) {
        const auto payload = payloadOf(row);
        if (!payload || payload->value(QStringLiteral("changeRestMethod")).toString() != kCreditoFavor)
            continue;
        const double changeBs = jsonNumberOr(payload->value(QStringLiteral("changeBs")));
        // The payload's own rate wins; the rate stored with the queue row is used when the payload
        // has none.
        const double rate = jsonNumberOr(payload->value(QStringLiteral("exchangeRateUsdBs")),
            row.value(QStringLiteral("exchange_rate_usd_bs")).toDouble());
        // Skips sales without change and keeps a zero rate out of the division below.
        if (changeBs <= 0 || rate <= 0)
            continue;
        const double changeUsd = round4(changeBs / rate);
        // The dollars handed over are held between 0 and the whole change. For 400 Bs at a rate of
        // 40 the change is 10: with 4 given, 6 becomes credit; with 12 given, the clamp makes it
        // 10 and nothing is left.
        const double given = std::clamp(jsonNumberOr(payload->value(QStringLiteral("changeUsdGiven"))), 0.0, changeUsd);
        const double credit = roundCents(changeUsd - given);
        if (credit > 0.0001)
            total += credit;
    }
    return round4(total);
}

// Gives one entry per sale line, without merging: a product on two lines appears twice, and the
// caller has to add the quantities.
QList<UnsyncedSaleItem> unsyncedSaleItems(db::Database& db, const QString& branchId)
{
    QList<UnsyncedSaleItem> items;
    for (const auto& row : db.select(kBranchQueuedSales, { branchId })) {
        const auto payload = payloadOf(row);
        if (!payload)
            continue;
        for (const auto& entry : payload->value(QStringLiteral("items")).toArray()) {
            const auto item = entry.toObject();
            const QString productId = jsonValueText(item.value(QStringLiteral("productId")));
            const double quantity = jsonNumberOr(item.value(QStringLiteral("quantity")));
            // Lines without a product id, or with a quantity of zero or less, are left out.
            if (!productId.isEmpty() && quantity > 0)
                items.append({ productId, quantity });
        }
    }
    return items;
}

// Adds up quantities per prescription item over the queued sales of all branches. An item
// dispensed as 2 in one sale and 3 in another gives 5; a new key starts at 0.
QMap<QString, double> unsyncedPrescriptionDispenses(db::Database& db)
{
    QMap<QString, double> dispensed;
    for (const auto& row : db.select(kAllQueuedSales)) {
        const auto payload = payloadOf(row);
        if (!payload)
            continue;
        for (const auto& entry : payload->value(QStringLiteral("items")).toArray()) {
            const auto item = entry.toObject();
            const QString itemId = jsonValueText(item.value(QStringLiteral("prescriptionItemId")));
            const double quantity = jsonNumberOr(item.value(QStringLiteral("quantity")));
            if (!itemId.isEmpty() && quantity > 0)
                dispensed[itemId] += quantity;
        }
    }
    return dispensed;
}

// Besides the payments, change left as store credit also ties a sale to its customer.
// sendPendingSaleWithoutCustomer uses this to refuse sales that would lose their account holder.
bool chargesCustomerAccount(const QJsonObject& payload)
{
    for (const auto& value : payload.value(QStringLiteral("payments")).toArray()) {
        const auto method = value.toObject().value(QStringLiteral("paymentMethod")).toString();
        if (method == kCredito || method == kCreditoFavor)
            return true;
    }
    return payload.value(QStringLiteral("changeRestMethod")).toString() == kCreditoFavor;
}

// Each early return leaves `detached` false and the row untouched. The sale must be unsent,
// readable, free of account charges and linked to a customer that is still queued for creation.
bool sendPendingSaleWithoutCustomer(db::Database& db, const QString& clientUuid)
{
    bool detached = false;
    db.transaction([&] {
        const auto rows = db.select(kQueuedSaleForDetach, { clientUuid });
        if (rows.isEmpty())
            return;
        auto payload = payloadOf(rows.first());
        if (!payload || chargesCustomerAccount(*payload))
            return;
        // The id in the payload comes first, with the column as fallback. If both are empty there
        // is no customer to detach.
        QString customer = jsonString(*payload, QStringLiteral("customerId"));
        if (customer.isEmpty())
            customer = rows.first().value(QStringLiteral("customer_id")).toString();
        if (customer.isEmpty())
            return;
        // A customer to be created here, not one being reactivated (the server knows that one).
        const auto queued = db.select(kQueuedCustomer, { customer });
        if (queued.isEmpty()
            || payloadOf(queued.first()).value_or(QJsonObject()).value(QStringLiteral("reactivar")).toBool())
            return;
        // The body was never sent under its key, so it may still change.
        payload->remove(QStringLiteral("customerId"));
        // Payload and customer_id change in one statement, so they cannot disagree. If the
        // uploader took the row after the select, no row matches, the edited copy is dropped and
        // the result is false.
        detached = db.execute(kDetachCustomer, { jsonText(*payload), clientUuid }).rowsAffected == 1;
    });
    return detached;
}

} // namespace talmir::data
