/*
 * Keeps the till's copy of its customers in SQLite, along with two upload queues: one for
 * registrations and reactivations, one for clinical edits. An offline write changes the mirror and
 * queues its payload in one transaction, so the two stay in step; a successful upload then deletes
 * the queued row, while a failed one only counts the attempt. A pull overwrites mirror columns,
 * which is why reapplyPendingCustomerUpdates has to run after upsertLocalCustomers. When the
 * server gives a registered customer its own id, remapLocalCustomerId moves the references across.
 * The clinical profile is put together on demand from the mirror row, the local sales and the
 * active prescriptions.
 */
#include "data/customers_repository.h"

#include "data/till_values.h"

#include <QLoggingCategory>

#include <cmath>
#include <stdexcept>

namespace talmir::data {

namespace {

// Written with ON CONFLICT DO UPDATE rather than a replace: the row stays, so nothing that refers to
// the customer (its prescriptions) is touched.
const QString kUpsertPrefix = QStringLiteral(
    "INSERT INTO customers (id, full_name, document, doc_type, phone, email, address, customer_type, allergies, "
    "chronic_conditions, birth_date, is_active, credit_limit_usd, outstanding_balance_usd, store_credit_usd, "
    "conditions_json, refill_reminders_opt_out, credit_days, default_discount_percent, updated_at) VALUES");
// Twenty placeholders, one for each column of kUpsertPrefix. A new column has to be added to the
// prefix, this row, the suffix, kUpsertWidth and upsertValues together, at the same position, or
// values land in the wrong columns.
const QString kUpsertRow = QStringLiteral("(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
// `excluded` is the row that could not be inserted. Every column but the id is overwritten, NULLs
// included, so a pull also wipes clinical edits still waiting to be uploaded, until they are
// reapplied.
const QString kUpsertSuffix = QStringLiteral(
    " ON CONFLICT(id) DO UPDATE SET full_name = excluded.full_name, document = excluded.document, "
    "doc_type = excluded.doc_type, phone = excluded.phone, email = excluded.email, address = excluded.address, "
    "customer_type = excluded.customer_type, allergies = excluded.allergies, "
    "chronic_conditions = excluded.chronic_conditions, birth_date = excluded.birth_date, "
    "is_active = excluded.is_active, credit_limit_usd = excluded.credit_limit_usd, "
    "outstanding_balance_usd = excluded.outstanding_balance_usd, store_credit_usd = excluded.store_credit_usd, "
    "conditions_json = excluded.conditions_json, refill_reminders_opt_out = excluded.refill_reminders_opt_out, "
    "credit_days = excluded.credit_days, default_discount_percent = excluded.default_discount_percent, "
    "updated_at = excluded.updated_at");
constexpr int kUpsertWidth = 20;
// With 20 values a row, this allows 900 / 20 = 45 customers in one statement, which stays below
// SQLite's traditional default limit of 999 bound parameters.
constexpr int kMaxBoundValues = 900;

// When an active and an inactive customer share a document, the sort puts the active one first and
// LIMIT 1 keeps it. A NULL document equals nothing in SQL, so customers stored without one are not
// found here.
const QString kByDocument = QStringLiteral(
    "SELECT id, full_name, document, doc_type, phone, email, address, customer_type, allergies, chronic_conditions, "
    "birth_date, is_active, credit_limit_usd, outstanding_balance_usd, store_credit_usd, conditions_json, "
    "refill_reminders_opt_out, credit_days, default_discount_percent FROM customers "
    "WHERE doc_type = ?1 AND document = ?2 AND (?3 OR is_active = 1) ORDER BY is_active DESC LIMIT 1");
// The column list must hold every name that customerFromRow reads, as must the one in kByDocument.
const QString kById = QStringLiteral(
    "SELECT id, full_name, document, doc_type, phone, email, address, customer_type, allergies, chronic_conditions, "
    "birth_date, is_active, credit_limit_usd, outstanding_balance_usd, store_credit_usd, conditions_json, "
    "refill_reminders_opt_out, credit_days, default_discount_percent FROM customers WHERE id = ?");
const QString kCount = QStringLiteral("SELECT COUNT(*) AS n FROM customers");

// The first row is the latest purchase and the number of rows is the purchase count, so the
// profile needs no second query. rowid settles sales with the same created_at in favour of the one
// inserted last.
const QString kFinalizedSalesOf = QStringLiteral(
    "SELECT created_at, total_usd, payload_json FROM local_sale_tickets "
    "WHERE customer_id = ? AND type = 'sale' AND status = 'finalized' ORDER BY created_at DESC, rowid DESC");

// ?4, ?6, ?8 and ?10 say whether the patch holds the key, apart from its value. A patch with
// "email": null binds ?4 = 1 and ?5 = NULL and clears the email; a patch without the key binds ?4
// = 0 and the stored email stays.
const QString kApplyPatch = QStringLiteral(
    "UPDATE customers SET allergies = ?1, chronic_conditions = ?2, birth_date = ?3, "
    "email = CASE WHEN ?4 THEN ?5 ELSE email END, address = CASE WHEN ?6 THEN ?7 ELSE address END, "
    "conditions_json = CASE WHEN ?8 THEN ?9 ELSE conditions_json END, "
    "refill_reminders_opt_out = CASE WHEN ?10 THEN ?11 ELSE refill_reminders_opt_out END, updated_at = ?12 "
    "WHERE id = ?13");
// Queuing again starts the row afresh: pending, no attempts, no error and a new created_at, which
// also moves it to the end of the upload order.
const QString kQueueUpdate = QStringLiteral(
    "INSERT OR REPLACE INTO pending_customer_updates (id, payload_json, sync_status, attempts, last_error, "
    "created_at, updated_at) VALUES (?, ?, 'pending', 0, NULL, ?, ?)");
// Oldest first, and wider than kListUpdates: whatever is not yet synced still has to be kept on
// top of the mirror, whatever its upload state.
const QString kUpdatesToReapply = QStringLiteral(
    "SELECT id, payload_json FROM pending_customer_updates WHERE sync_status <> 'synced' ORDER BY created_at, rowid");
const QString kListUpdates = QStringLiteral(
    "SELECT id, payload_json, created_at, sync_status, attempts, last_error FROM pending_customer_updates "
    "WHERE sync_status IN ('pending', 'failed') ORDER BY created_at, rowid");
const QString kUpdateSynced = QStringLiteral("DELETE FROM pending_customer_updates WHERE id = ?");
// sync_status is left alone, so a row that was listed for upload is listed again next time.
const QString kUpdateFailed = QStringLiteral(
    "UPDATE pending_customer_updates SET attempts = attempts + 1, last_error = ?, updated_at = ? WHERE id = ?");

// A customer registered offline starts from the defaults, as a brand-new row would.
const QString kCreateOffline = QStringLiteral(
    "INSERT INTO customers (id, full_name, document, doc_type, phone, email, address, customer_type, is_active, "
    "allergies, chronic_conditions, birth_date, credit_limit_usd, outstanding_balance_usd, store_credit_usd, "
    "conditions_json, refill_reminders_opt_out, credit_days, default_discount_percent, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, NULL, NULL, NULL, 0, NULL, 0, NULL, 0, 30, NULL, ?) "
    "ON CONFLICT(id) DO UPDATE SET full_name = excluded.full_name, document = excluded.document, "
    "doc_type = excluded.doc_type, phone = excluded.phone, email = excluded.email, address = excluded.address, "
    "customer_type = excluded.customer_type, is_active = 1, allergies = NULL, chronic_conditions = NULL, "
    "birth_date = NULL, credit_limit_usd = 0, outstanding_balance_usd = NULL, store_credit_usd = 0, "
    "conditions_json = NULL, refill_reminders_opt_out = 0, credit_days = 30, default_discount_percent = NULL, "
    "updated_at = excluded.updated_at");
// Registrations and reactivations share this queue; what tells them apart is the payload, where a
// reactivation carries "reactivar": true.
const QString kQueueCustomer = QStringLiteral(
    "INSERT OR REPLACE INTO pending_customers (id, payload_json, sync_status, attempts, last_error, created_at, "
    "updated_at) VALUES (?, ?, 'pending', 0, NULL, ?, ?)");
// Changes nothing when the id is not in the mirror.
const QString kMarkActive = QStringLiteral("UPDATE customers SET is_active = 1, updated_at = ? WHERE id = ?");
const QString kListCustomers
    = QStringLiteral("SELECT id, payload_json, created_at, sync_status, attempts, last_error FROM pending_customers "
                     "WHERE sync_status = 'pending' ORDER BY created_at, rowid");
const QString kCustomerSynced = QStringLiteral("DELETE FROM pending_customers WHERE id = ?");
const QString kCustomerFailed = QStringLiteral(
    "UPDATE pending_customers SET attempts = attempts + 1, last_error = ?, updated_at = ? WHERE id = ?");

// Does nothing when the server's id is already in the mirror, for example after a pull, so that
// row's data wins over the local copy. A customer column missing from both lists would be lost in
// the move, because the local row is deleted afterwards.
const QString kCopyUnderServerId = QStringLiteral(
    "INSERT INTO customers (id, full_name, document, doc_type, phone, email, address, is_active, updated_at, "
    "customer_type, allergies, chronic_conditions, birth_date, credit_limit_usd, outstanding_balance_usd, "
    "store_credit_usd, conditions_json, refill_reminders_opt_out, credit_days, default_discount_percent) "
    "SELECT ?2, full_name, document, doc_type, phone, email, address, is_active, updated_at, customer_type, "
    "allergies, chronic_conditions, birth_date, credit_limit_usd, outstanding_balance_usd, store_credit_usd, "
    "conditions_json, refill_reminders_opt_out, credit_days, default_discount_percent FROM customers "
    "WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM customers WHERE id = ?2)");

// A queue whose JSON payload may name a customer, with the pair of statements that rewrites it.
struct QueueWithPayload
{
    // Takes the customer id and gives the row's key as `k`, whatever the key column is called in
    // that table.
    QString select;
    // Takes the new payload first, then the key.
    QString update;
};
// instr is a plain substring test, so it only narrows the rows: the id may appear in some other
// field of the payload. remapLocalCustomerId parses each match and checks customerId before
// changing it.
const QueueWithPayload kQueuesNamingCustomers[] = {
    { QStringLiteral("SELECT client_uuid AS k, payload_json FROM pending_tickets WHERE instr(payload_json, ?) > 0"),
        QStringLiteral("UPDATE pending_tickets SET payload_json = ? WHERE client_uuid = ?") },
    { QStringLiteral("SELECT id AS k, payload_json FROM pending_prescriptions WHERE instr(payload_json, ?) > 0"),
        QStringLiteral("UPDATE pending_prescriptions SET payload_json = ? WHERE id = ?") },
    { QStringLiteral("SELECT client_uuid AS k, payload_json FROM pending_cash_ops WHERE instr(payload_json, ?) > 0"),
        QStringLiteral("UPDATE pending_cash_ops SET payload_json = ? WHERE client_uuid = ?") },
};
// Tables that hold the customer in a column of their own. The numbered parameters let each
// statement take the same pair, old id then new id. pending_tickets is here as well as above
// because it names the customer in both its column and its payload.
const QString kRepointColumns[] = {
    QStringLiteral("UPDATE pending_tickets SET customer_id = ?2 WHERE customer_id = ?1"),
    QStringLiteral("UPDATE local_quotes SET customer_id = ?2 WHERE customer_id = ?1"),
    QStringLiteral("UPDATE local_sale_tickets SET customer_id = ?2 WHERE customer_id = ?1"),
    QStringLiteral("UPDATE prescriptions SET customer_id = ?2 WHERE customer_id = ?1"),
};
// OR REPLACE lets the move go through when an edit is already queued under the server's id: that
// one gives way to the edit being moved.
const QString kMoveQueuedEdit = QStringLiteral("UPDATE OR REPLACE pending_customer_updates SET id = ?2 WHERE id = ?1");
const QString kDeleteCustomer = QStringLiteral("DELETE FROM customers WHERE id = ?");

const QString kDeleteConditions = QStringLiteral("DELETE FROM clinical_conditions");
const QString kInsertConditions
    = QStringLiteral("INSERT INTO clinical_conditions (id, type, name, is_seed, is_active) VALUES");
const QString kConditionRow = QStringLiteral("(?,?,?,?,?)");
const QString kAddCondition = QStringLiteral(
    "INSERT OR REPLACE INTO clinical_conditions (id, type, name, is_seed, is_active) VALUES (?, ?, ?, ?, ?)");
const QString kListConditions = QStringLiteral(
    "SELECT id, type, name, is_seed, is_active FROM clinical_conditions WHERE is_active = 1 ORDER BY type, name");

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
constexpr int kRecurrentPurchases = 3;
constexpr int kExpiringSoonDays = 7;

// The reverse of upsertValues for both lookups. NULL texts come back as empty strings, so callers
// test isEmpty() and need not know about NULL.
LocalCustomer customerFromRow(const db::Row& r)
{
    LocalCustomer c;
    c.id = r.value(QStringLiteral("id")).toString();
    c.fullName = r.value(QStringLiteral("full_name")).toString();
    c.document = r.value(QStringLiteral("document")).toString();
    c.docType = r.value(QStringLiteral("doc_type")).toString();
    c.phone = r.value(QStringLiteral("phone")).toString();
    c.email = r.value(QStringLiteral("email")).toString();
    c.address = r.value(QStringLiteral("address")).toString();
    c.customerType = r.value(QStringLiteral("customer_type")).toString();
    c.allergies = r.value(QStringLiteral("allergies")).toString();
    c.chronicConditions = r.value(QStringLiteral("chronic_conditions")).toString();
    c.birthDate = r.value(QStringLiteral("birth_date")).toString();
    c.isActive = r.value(QStringLiteral("is_active")).toLongLong() != 0;
    c.creditLimitUsd = r.value(QStringLiteral("credit_limit_usd")).toDouble();
    // A NULL balance means unknown and must stay absent; converting it straight to a number would
    // turn it into a balance of 0.
    const QVariant balance = r.value(QStringLiteral("outstanding_balance_usd"));
    if (!balance.isNull())
        c.outstandingBalanceUsd = balance.toDouble();
    c.storeCreditUsd = r.value(QStringLiteral("store_credit_usd")).toDouble();
    // Conditions that cannot be parsed leave the list empty and the customer is still returned.
    // getLocalClinicalProfile reads the column again to tell that case from NULL.
    if (const auto conditions = parseJsonArray(r.value(QStringLiteral("conditions_json")).toString()))
        c.conditions = *conditions;
    c.refillRemindersOptOut = r.value(QStringLiteral("refill_reminders_opt_out")).toLongLong() != 0;
    c.creditDays = r.value(QStringLiteral("credit_days")).toDouble();
    const QVariant discount = r.value(QStringLiteral("default_discount_percent"));
    if (!discount.isNull())
        c.defaultDiscountPercent = discount.toDouble();
    return c;
}

// One customer as the values of one kUpsertRow, in the column order of kUpsertPrefix. The caller
// passes `now` so that a whole pull carries one updated_at.
QVariantList upsertValues(const LocalCustomer& c, const QString& now)
{
    // Zero is a finite number and is kept: only a missing, infinite or NaN term becomes 30 days.
    const double creditDays = c.creditDays && std::isfinite(*c.creditDays) ? *c.creditDays : 30;
    // A discount of 0, a negative one or NaN fails the comparison, is stored as NULL and reads
    // back as no discount at all.
    const QVariant discount
        = c.defaultDiscountPercent && *c.defaultDiscountPercent > 0 ? QVariant(*c.defaultDiscountPercent) : QVariant();
    return { c.id, c.fullName, emptyAsNull(c.document), emptyAsNull(c.docType), emptyAsNull(c.phone),
        emptyAsNull(c.email), emptyAsNull(c.address),
        c.customerType.isEmpty() ? QStringLiteral("retail") : c.customerType, emptyAsNull(c.allergies),
        emptyAsNull(c.chronicConditions), emptyAsNull(c.birthDate), c.isActive ? 1 : 0, c.creditLimitUsd,
        numberOrNull(c.outstandingBalanceUsd), c.storeCreditUsd,
        c.conditions.isEmpty() ? QVariant() : QVariant(jsonText(c.conditions)), c.refillRemindersOptOut ? 1 : 0,
        creditDays, discount, now };
}

// Shared by both upload queues, whose list statements select the same six columns. The order of
// the rows is kept, as it is the order of upload.
QList<PendingUploadRow> queueRows(const db::Rows& rows)
{
    QList<PendingUploadRow> list;
    for (const auto& r : rows) {
        list.append({ r.value(QStringLiteral("id")).toString(), r.value(QStringLiteral("payload_json")).toString(),
            r.value(QStringLiteral("created_at")).toString(), r.value(QStringLiteral("sync_status")).toString(),
            r.value(QStringLiteral("attempts")).toLongLong(), r.value(QStringLiteral("last_error")).toString() });
    }
    return list;
}

// A missing key, a JSON null and a value of another type all become NULL, so a malformed text in a
// patch clears the column and never stores a converted number or object.
QVariant stringOrNull(const QJsonValue& value)
{
    return value.isString() ? QVariant(value.toString()) : QVariant();
}

// Writes one edit onto the mirror row, both when it is first made and when it is put back after a
// pull. It opens no transaction, so the caller decides what else stands or falls with it. A
// customer that is not in the mirror matches no row.
void applyClinicalPatch(db::Database& db, const QString& now, const QString& customerId, const QJsonObject& patch)
{
    // True for a key whose value is null too, which is how a patch asks for a column to be
    // cleared.
    const auto has = [&](const char* key) { return patch.contains(QLatin1String(key)); };
    const QJsonValue conditions = patch.value(QStringLiteral("conditions"));
    // If the key is present but does not hold an array, this is NULL and the stored conditions are
    // cleared.
    const QVariant conditionsJson = conditions.isArray() ? QVariant(jsonText(conditions.toArray())) : QVariant();
    // The list follows ?1 to ?13 by position, each flag just before its value.
    db.execute(kApplyPatch,
        { stringOrNull(patch.value(QStringLiteral("allergies"))),
            stringOrNull(patch.value(QStringLiteral("chronicConditions"))),
            stringOrNull(patch.value(QStringLiteral("birthDate"))), has("email"),
            stringOrNull(patch.value(QStringLiteral("email"))), has("address"),
            stringOrNull(patch.value(QStringLiteral("address"))), has("conditions"), conditionsJson,
            has("refillRemindersOptOut"), patch.value(QStringLiteral("refillRemindersOptOut")).toBool() ? 1 : 0, now,
            customerId });
}

// Several multi-row upserts of at most 900 bound values each.
void upsertInBatches(db::Database& db, const QList<QVariantList>& rows)
{
    // 45 rows: a pull of 100 customers runs as three statements of 45, 45 and 10.
    constexpr int rowsPerStatement = kMaxBoundValues / kUpsertWidth;
    for (qsizetype from = 0; from < rows.size(); from += rowsPerStatement) {
        const auto slice = rows.mid(from, rowsPerStatement);
        QStringList groups;
        QVariantList values;
        for (const auto& row : slice) {
            groups.append(kUpsertRow);
            // Appending a list to a QVariantList adds its twenty elements one by one, not a nested
            // list, so the values line up with the placeholders of all the groups.
            values.append(row);
        }
        db.execute(kUpsertPrefix + QLatin1Char('\n') + groups.join(QLatin1Char(',')) + kUpsertSuffix, values);
    }
}

} // namespace

// The rows are prepared before the transaction opens, which keeps the write lock short. Edits
// still queued for these customers are hidden by the new values until
// reapplyPendingCustomerUpdates runs.
void upsertLocalCustomers(db::Database& db, const Clock& clock, const QList<LocalCustomer>& customers)
{
    if (customers.isEmpty())
        return;
    const QString now = sqliteNow(clock);
    QList<QVariantList> rows;
    rows.reserve(customers.size());
    for (const auto& c : customers)
        rows.append(upsertValues(c, now));
    db.transaction([&] { upsertInBatches(db, rows); });
}

std::optional<LocalCustomer> findLocalCustomerByDocument(
    db::Database& db, const QString& docType, const QString& document, bool conInactivos)
{
    const auto rows = db.select(kByDocument, { docType, document, conInactivos ? 1 : 0 });
    if (rows.isEmpty())
        return std::nullopt;
    return customerFromRow(rows.first());
}

std::optional<LocalCustomer> findLocalCustomerById(db::Database& db, const QString& id)
{
    const auto rows = db.select(kById, { id });
    if (rows.isEmpty())
        return std::nullopt;
    return customerFromRow(rows.first());
}

qint64 countLocalCustomers(db::Database& db)
{
    return countOf(db, kCount);
}

// Gathers what the till knows by itself about a customer: the mirror row, the finalized sales
// stored here, and the prescriptions with something left to dispense. The alerts come last because
// they are drawn from the other parts. Returns nothing when the customer is not in the mirror.
std::optional<ClinicalProfile> getLocalClinicalProfile(db::Database& db, const Clock& clock, const QString& customerId)
{
    const auto rows = db.select(kById, { customerId });
    if (rows.isEmpty())
        return std::nullopt;
    const db::Row& row = rows.first();
    const LocalCustomer c = customerFromRow(row);
    // One moment in UTC serves the whole profile, so the birthday, the days since the last
    // purchase and the expiry test cannot disagree about what day it is.
    const QDateTime now = clock.now().toUTC();

    ClinicalProfile profile;
    auto& pc = profile.customer;
    pc.id = c.id;
    pc.fullName = c.fullName;
    pc.documentType = c.docType;
    pc.documentNumber = c.document;
    pc.phone = c.phone;
    pc.email = c.email;
    pc.address = c.address;
    pc.customerType = c.customerType;
    pc.allergies = c.allergies;
    pc.chronicConditions = c.chronicConditions;
    pc.refillRemindersOptOut = c.refillRemindersOptOut;
    pc.birthDate = c.birthDate;
    // Read from the raw column because customerFromRow gives an empty list both for NULL and for
    // unreadable text; only the second deserves a warning.
    const QVariant conditionsJson = row.value(QStringLiteral("conditions_json"));
    if (!conditionsJson.isNull()) {
        if (const auto conditions = parseJsonArray(conditionsJson.toString()))
            pc.conditions = *conditions;
        else
            qWarning().noquote() << QStringLiteral("[clinico] condiciones cacheadas ilegibles para este cliente");
    }
    // The first ten characters are the date, so "1990-05-12T00:00:00Z" is read as 1990-05-12. An
    // empty or malformed date is invalid and is never a birthday; one on 29 February matches only
    // in leap years.
    const QDate birth = QDate::fromString(c.birthDate.left(10), Qt::ISODate);
    pc.isBirthdayToday = birth.isValid() && birth.month() == now.date().month() && birth.day() == now.date().day();

    const auto sales = db.select(kFinalizedSalesOf, { customerId });
    profile.commercial.purchaseCount = sales.size();
    // The third finalized sale makes the customer recurrent.
    profile.commercial.isRecurrent = sales.size() >= kRecurrentPurchases;
    if (!sales.isEmpty()) {
        const db::Row& last = sales.first();
        ClinicalProfile::LastPurchase purchase;
        purchase.date = parseStoredMoment(last.value(QStringLiteral("created_at")).toString());
        // Whole days, rounded down: 36 hours are 129,600,000 / 86,400,000 = 1 day. A sale dated
        // ahead of the clock counts as 0 days ago, and so does one whose date cannot be read,
        // since the field keeps its default.
        if (purchase.date.isValid())
            purchase.daysAgo = std::max<qint64>(0, purchase.date.msecsTo(now) / kDayMs);
        purchase.totalUsd = last.value(QStringLiteral("total_usd")).toDouble();
        // A sale whose payload cannot be read still gives its date and total, just without
        // products.
        if (const auto payload = payloadOf(last)) {
            const QJsonArray items = payload->value(QStringLiteral("items")).toArray();
            // The first three lines of the ticket by position, not by quantity or price. A line
            // without a name uses up its place, so fewer than three names may come out.
            for (qsizetype i = 0; i < std::min<qsizetype>(3, items.size()); ++i) {
                const QString name = items.at(i).toObject().value(QStringLiteral("productName")).toString();
                if (!name.isEmpty())
                    purchase.topProducts.append(name);
            }
        }
        profile.commercial.lastPurchase = purchase;
    }

    bool anyExpiringSoon = false;
    for (const auto& p : findActivePrescriptionsByCustomer(db, clock, customerId)) {
        ClinicalProfile::PendingPrescription pending;
        pending.id = p.id;
        pending.doctorName = p.doctorName;
        pending.issuedAt = p.issuedAt;
        pending.expiresAt = p.expiresAt;
        pending.status = p.status;
        const QDateTime expires = parseStoredMoment(p.expiresAt);
        // Seven days are 604,800,000 ms: six days left counts as soon, eight does not. An expiry
        // already past gives a negative distance and so counts as well; an unreadable one does
        // not.
        pending.expiringSoon = expires.isValid() && now.msecsTo(expires) <= kExpiringSoonDays * kDayMs;
        for (const auto& item : p.items) {
            // Only what is still owed is listed: 30 prescribed and 10 dispensed leaves an item
            // with 20 remaining, while 30 of 30 is left out.
            if (item.quantityDispensed >= item.quantityPrescribed)
                continue;
            // The short name if there is one, then the description, then the product id, so that
            // an item is not shown blank while it has any of them.
            const QString name = !item.productShortName.isEmpty() ? item.productShortName
                : !item.productDescription.isEmpty()              ? item.productDescription
                                                                  : item.productId;
            pending.items.append({ name, item.quantityPrescribed - item.quantityDispensed });
        }
        // Must come before the expiry flag is gathered: a prescription with nothing left to
        // dispense is neither listed nor allowed to raise the expiry alert.
        if (pending.items.isEmpty())
            continue;
        anyExpiringSoon = anyExpiringSoon || pending.expiringSoon;
        profile.pendingPrescriptions.append(pending);
    }

    // The free-text fields; text made only of spaces raises no alert.
    if (!c.allergies.trimmed().isEmpty())
        profile.alerts.append(QStringLiteral("Alergias: ") + c.allergies.trimmed());
    if (!c.chronicConditions.trimmed().isEmpty())
        profile.alerts.append(QStringLiteral("Condiciones: ") + c.chronicConditions.trimmed());
    // The structured conditions are reported apart from the free text, so a customer with both
    // gets two alerts that start with "Alergias: ". Entries of any other type are passed over.
    QStringList allergyNames;
    QStringList chronicNames;
    for (const auto& entry : pc.conditions) {
        const auto condition = entry.toObject();
        const QString name = condition.value(QStringLiteral("name")).toString();
        if (condition.value(QStringLiteral("type")).toString() == u"allergy")
            allergyNames.append(name);
        else if (condition.value(QStringLiteral("type")).toString() == u"chronic")
            chronicNames.append(name);
    }
    if (!allergyNames.isEmpty())
        profile.alerts.append(QStringLiteral("Alergias: ") + allergyNames.join(QStringLiteral(", ")));
    if (!chronicNames.isEmpty())
        profile.alerts.append(QStringLiteral("Condiciones: ") + chronicNames.join(QStringLiteral(", ")));
    if (anyExpiringSoon)
        profile.alerts.append(QStringLiteral("Tiene récipe(s) próximo(s) a vencer"));
    if (pc.isBirthdayToday)
        profile.alerts.append(QStringLiteral("¡Hoy es su cumpleaños! 🎉"));
    return profile;
}

// The mirror and the queue change together: an edit shown at the till but never uploaded, or
// uploaded but not shown, cannot be left behind by a failure halfway.
void saveClinicalPatchOffline(db::Database& db, const Clock& clock, const QString& customerId, const QJsonObject& patch)
{
    const QString now = sqliteNow(clock);
    db.transaction([&] {
        applyClinicalPatch(db, now, customerId, patch);
        // The patch is queued as it came, not merged with an earlier queued one, so keys found
        // only in the earlier patch are no longer sent.
        db.execute(kQueueUpdate, { customerId, jsonText(patch), now, now });
    });
}

// Goes from the oldest edit to the newest and leaves the queue as it is. Run it after each pull,
// since the upsert has just put the server's values over the edits.
void reapplyPendingCustomerUpdates(db::Database& db, const Clock& clock)
{
    const QString now = sqliteNow(clock);
    for (const auto& row : db.select(kUpdatesToReapply)) {
        const auto patch = payloadOf(row);
        // An unreadable payload is passed over here and its row stays in the queue.
        if (!patch)
            continue;
        try {
            applyClinicalPatch(db, now, row.value(QStringLiteral("id")).toString(), *patch);
        } catch (const db::DbError&) {
            // One edit that cannot be applied does not hold back the others.
        }
    }
}

QList<PendingUploadRow> listPendingCustomerUpdates(db::Database& db)
{
    return queueRows(db.select(kListUpdates));
}

// Once the row is gone nothing restores the edit after a pull, so call this only when the server
// has accepted it.
void markCustomerUpdateSynced(db::Database& db, const QString& id)
{
    db.execute(kUpdateSynced, { id });
}

void markCustomerUpdateFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error)
{
    db.execute(kUpdateFailed, { cutText(error), sqliteNow(clock), id });
}

// The mirror row makes the customer usable at once and the queued row carries the registration to
// the server. `payload` is stored as given and is not checked against `customer`, so the caller
// must build both from the same data and the same id.
void createCustomerOffline(
    db::Database& db, const Clock& clock, const NewLocalCustomer& customer, const QJsonObject& payload)
{
    const QString now = sqliteNow(clock);
    db.transaction([&] {
        // Nine values for nine placeholders; the other columns are literals in the statement.
        db.execute(kCreateOffline,
            { customer.id, customer.fullName, emptyAsNull(customer.documentNumber), emptyAsNull(customer.documentType),
                emptyAsNull(customer.phone), emptyAsNull(customer.email), emptyAsNull(customer.address),
                customer.customerType.isEmpty() ? QStringLiteral("retail") : customer.customerType, now });
        db.execute(kQueueCustomer, { customer.id, jsonText(payload), now, now });
    });
}

// Changes the mirror only and queues nothing, unlike reactivateCustomerOffline.
void markLocalCustomerActive(db::Database& db, const Clock& clock, const QString& id)
{
    db.execute(kMarkActive, { sqliteNow(clock), id });
}

// The customer is active in the mirror straight away, so findLocalCustomerByDocument finds it
// again without asking for inactive ones, while the queued payload tells the server.
void reactivateCustomerOffline(db::Database& db, const Clock& clock, const QString& id)
{
    const QString now = sqliteNow(clock);
    const QJsonObject payload { { QStringLiteral("id"), id }, { QStringLiteral("reactivar"), true } };
    db.transaction([&] {
        db.execute(kMarkActive, { now, id });
        db.execute(kQueueCustomer, { id, jsonText(payload), now, now });
    });
}

// Works in the order copy, repoint, delete, so that both ids exist while references move. The
// registration's own row in pending_customers keeps the local id, and markCustomerSynced has to be
// given that one.
void remapLocalCustomerId(db::Database& db, const Clock& clock, const QString& localId, const QString& serverId)
{
    // Equal ids must stop here: the delete at the end would otherwise remove the customer itself.
    if (localId.isEmpty() || serverId.isEmpty() || localId == serverId)
        return;
    const QString now = sqliteNow(clock);
    db.transaction([&] {
        db.execute(kCopyUnderServerId, { localId, serverId });
        // Covers a server row that was already in the mirror as inactive, which the copy leaves
        // untouched.
        db.execute(kMarkActive, { now, serverId });
        for (const auto& queue : kQueuesNamingCustomers) {
            for (const auto& row : db.select(queue.select, { localId })) {
                const QString key = row.value(QStringLiteral("k")).toString();
                auto payload = payloadOf(row);
                // Throwing inside the transaction undoes the steps before it. Skipping the record
                // instead would leave it naming an id whose customer has been deleted.
                if (!payload) {
                    throw std::runtime_error(
                        QStringLiteral("No se pudo leer el registro %1 de la cola al cambiar el id del cliente.")
                            .arg(key)
                            .toStdString());
                }
                // The id was found somewhere in the text but not as the customer, so the record is
                // not ours to change.
                if (payload->value(QStringLiteral("customerId")).toString() != localId)
                    continue;
                payload->insert(QStringLiteral("customerId"), serverId);
                db.execute(queue.update, { jsonText(*payload), key });
            }
        }
        // Must precede the delete, so that tickets, quotes and prescriptions never point at a
        // customer that is gone.
        for (const auto& statement : kRepointColumns)
            db.execute(statement, { localId, serverId });
        db.execute(kMoveQueuedEdit, { localId, serverId });
        // Last, once nothing refers to it any more.
        db.execute(kDeleteCustomer, { localId });
    });
}

QList<PendingUploadRow> listPendingCustomers(db::Database& db)
{
    return queueRows(db.select(kListCustomers));
}

void markCustomerSynced(db::Database& db, const QString& id)
{
    db.execute(kCustomerSynced, { id });
}

// The row stays pending, so listPendingCustomers offers it again at its old place in the order.
void markCustomerFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error)
{
    db.execute(kCustomerFailed, { cutText(error), sqliteNow(clock), id });
}

// The new list takes the place of the whole catalogue, conditions added at the till included, and
// an empty list empties it.
void replaceLocalClinicalConditions(db::Database& db, const QList<ClinicalCondition>& conditions)
{
    QList<QVariantList> rows;
    rows.reserve(conditions.size());
    for (const auto& c : conditions)
        rows.append({ c.id, c.type, c.name, c.isSeed ? 1 : 0, c.isActive ? 1 : 0 });
    // Delete and insert share a transaction, so a failed insert brings the previous catalogue
    // back.
    db.transaction([&] {
        db.execute(kDeleteConditions);
        db.insertInBatches(kInsertConditions, kConditionRow, rows);
    });
}

QList<ClinicalCondition> listLocalClinicalConditions(db::Database& db)
{
    QList<ClinicalCondition> list;
    for (const auto& r : db.select(kListConditions)) {
        list.append({ r.value(QStringLiteral("id")).toString(), r.value(QStringLiteral("type")).toString(),
            r.value(QStringLiteral("name")).toString(), r.value(QStringLiteral("is_seed")).toLongLong() != 0,
            r.value(QStringLiteral("is_active")).toLongLong() != 0 });
    }
    return list;
}

// Replaces a condition with the same id. It queues no upload, and the entry lasts until the next
// replaceLocalClinicalConditions unless that list contains it.
void addLocalClinicalCondition(db::Database& db, const ClinicalCondition& condition)
{
    db.execute(kAddCondition,
        { condition.id, condition.type, condition.name, condition.isSeed ? 1 : 0, condition.isActive ? 1 : 0 });
}

} // namespace talmir::data
