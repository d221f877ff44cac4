/*
 * Keeps the local copy of prescriptions, their items and the prescriber list, plus the queue of
 * prescriptions waiting for upload. The SQL sits in constants at the top; the functions below bind
 * values to it and turn rows back into structs. Writes that take several statements run in one
 * transaction, so a prescription and its items change together. A change in a dispensed quantity
 * goes through changeDispensed, which updates the item and then derives the prescription's status
 * from its items. The upload queue is a table of its own, and its functions neither read nor
 * change the local prescriptions.
 */
#include "data/prescriptions_repository.h"

#include "data/till_values.h"

#include <algorithm>

namespace talmir::data {

namespace {

const QString kDeleteAllItems = QStringLiteral("DELETE FROM prescription_items");
const QString kDeleteAllPrescriptions = QStringLiteral("DELETE FROM prescriptions");
// A prescription already stored is replaced as a whole, not merged: a value the new copy lacks is
// not kept from the old row.
const QString kUpsertPrescription = QStringLiteral(
    "INSERT OR REPLACE INTO prescriptions (id, customer_id, doctor_name, doctor_id_number, prescription_number, "
    "issued_at, expires_at, status, notes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
const QString kDeleteItemsOf = QStringLiteral("DELETE FROM prescription_items WHERE prescription_id = ?");
const QString kInsertItem = QStringLiteral(
    "INSERT INTO prescription_items (id, prescription_id, product_id, quantity_prescribed, quantity_dispensed, "
    "posology, product_description, product_short_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");

// The ids travel as one JSON list.
const QString kDeleteItemsOfMany
    = QStringLiteral("DELETE FROM prescription_items WHERE prescription_id IN (SELECT value FROM json_each(?))");
const QString kDeleteMany = QStringLiteral("DELETE FROM prescriptions WHERE id IN (SELECT value FROM json_each(?))");

// The expiry test is strict, so a prescription that expires exactly at the bound time is already
// left out. A NULL expiry means no limit. Equal issue dates fall back to rowid, which keeps the
// order stable.
const QString kActiveOfCustomer = QStringLiteral(
    "SELECT id, customer_id, doctor_name, doctor_id_number, prescription_number, issued_at, expires_at, status, "
    "notes, created_at, updated_at FROM prescriptions "
    "WHERE customer_id = ? AND status IN ('active', 'partially_dispensed') AND (expires_at IS NULL OR expires_at > ?) "
    "ORDER BY issued_at, rowid");
// The LEFT JOIN keeps items whose product is not in the catalogue; an inner join would silently
// drop them. COALESCE prefers the text stored with the item, so a later rename in the catalogue
// does not alter it.
const QString kItemsOfMany = QStringLiteral(
    "SELECT i.id, i.prescription_id, i.product_id, i.quantity_prescribed, i.quantity_dispensed, i.posology, "
    "COALESCE(i.product_description, p.description) AS product_description, "
    "COALESCE(i.product_short_name, p.short_name) AS product_short_name "
    "FROM prescription_items i LEFT JOIN products p ON p.id = i.product_id "
    "WHERE i.prescription_id IN (SELECT value FROM json_each(?)) ORDER BY i.rowid");

// The column is folded in SQL, so the bound number must already be folded with db::foldedKey or
// nothing matches. Expired and fully dispensed prescriptions are found too; cancelled ones are
// not.
const QString kByNumber = QStringLiteral(
    "SELECT id, customer_id, doctor_name, doctor_id_number, prescription_number, issued_at, expires_at, status, "
    "notes, created_at, updated_at FROM prescriptions "
    "WHERE folded_key(prescription_number) = ? AND status <> 'cancelled' ORDER BY rowid");

// Both bounds are applied in SQL, on the stored value. With 10 prescribed and 8 dispensed, adding
// 5 gives MIN(10, 13) = 10.
const QString kIncrement = QStringLiteral(
    "UPDATE prescription_items SET quantity_dispensed = MAX(0, MIN(quantity_prescribed, quantity_dispensed + ?)) "
    "WHERE id = ?");
// Mirror of kIncrement: with 3 dispensed, taking back 5 gives MAX(0, -2) = 0.
const QString kDecrement = QStringLiteral(
    "UPDATE prescription_items SET quantity_dispensed = MIN(quantity_prescribed, MAX(0, quantity_dispensed - ?)) "
    "WHERE id = ?");
const QString kPrescriptionOfItem = QStringLiteral("SELECT prescription_id FROM prescription_items WHERE id = ?");
const QString kQuantitiesOf = QStringLiteral(
    "SELECT quantity_prescribed, quantity_dispensed FROM prescription_items WHERE prescription_id = ?");
const QString kSetStatus = QStringLiteral("UPDATE prescriptions SET status = ?, updated_at = ? WHERE id = ?");

const QString kCountOpen
    = QStringLiteral("SELECT COUNT(*) AS n FROM prescriptions WHERE status IN ('active', 'partially_dispensed')");

// Queuing an id again replaces its row: the new payload wins, and attempts and last_error start
// afresh.
const QString kEnqueue = QStringLiteral(
    "INSERT OR REPLACE INTO pending_prescriptions (id, payload_json, sync_status, attempts, last_error, created_at, "
    "updated_at) VALUES (?, ?, 'pending', 0, NULL, ?, ?)");
const QString kListPending = QStringLiteral(
    "SELECT id, payload_json, created_at, sync_status, attempts, last_error FROM pending_prescriptions "
    "WHERE sync_status = 'pending' ORDER BY created_at, rowid");
const QString kMarkSynced = QStringLiteral("DELETE FROM pending_prescriptions WHERE id = ?");
// The status is left alone, so a failed row stays "pending" and is listed again for the next
// attempt, with its error and a higher attempt count.
const QString kMarkFailed = QStringLiteral(
    "UPDATE pending_prescriptions SET attempts = attempts + 1, last_error = ?, updated_at = ? WHERE id = ?");
const QString kCountPending
    = QStringLiteral("SELECT COUNT(*) AS n FROM pending_prescriptions WHERE sync_status = 'pending'");

const QString kDeleteAllPrescribers = QStringLiteral("DELETE FROM prescribers");
// The text ends at VALUES on purpose: insertInBatches is given the row placeholder apart.
// kPrescriberRow must have one mark for each column named here, six in both.
const QString kInsertPrescribers = QStringLiteral(
    "INSERT OR REPLACE INTO prescribers (id, full_name, mpps_number, national_id, specialty, search_text) VALUES");
const QString kPrescriberRow = QStringLiteral("(?,?,?,?,?,?)");
// Rows with a search_text are matched against the normalized pattern (?1). Rows without one fall
// back to their plain columns and the text as typed (?2), and that fallback does not look at the
// specialty.
const QString kSearchPrescribers
    = QStringLiteral("SELECT id, full_name, mpps_number, national_id, specialty FROM prescribers "
                     "WHERE search_text LIKE ?1 ESCAPE '\\' "
                     "OR (search_text IS NULL AND (full_name LIKE ?2 ESCAPE '\\' OR mpps_number LIKE ?2 ESCAPE '\\' "
                     "OR national_id LIKE ?2 ESCAPE '\\')) "
                     "ORDER BY full_name LIMIT ?3");

// Bounds the size of the JSON list bound to one delete. 1200 ids go out as slices of 500, 500 and
// 200.
constexpr qsizetype kIdsPerStatement = 500;
// Absolute slack, in units of quantity, for sums of doubles that end just short. Against 10
// prescribed, 9.9995 counts as complete and 9.998 does not.
constexpr double kDispensedTolerance = 0.001;

// Packs the values into one text parameter for json_each, so the SQL stays the same however many
// ids there are.
QString jsonList(const QStringList& values)
{
    return jsonText(QJsonArray::fromStringList(values));
}

// Columns that are NULL come out as empty strings, which is how the struct says "none". The items
// are left empty for the caller to fill.
Prescription prescriptionFromRow(const db::Row& r)
{
    Prescription p;
    p.id = r.value(QStringLiteral("id")).toString();
    p.customerId = r.value(QStringLiteral("customer_id")).toString();
    p.doctorName = r.value(QStringLiteral("doctor_name")).toString();
    p.doctorIdNumber = r.value(QStringLiteral("doctor_id_number")).toString();
    p.prescriptionNumber = r.value(QStringLiteral("prescription_number")).toString();
    p.issuedAt = r.value(QStringLiteral("issued_at")).toString();
    p.expiresAt = r.value(QStringLiteral("expires_at")).toString();
    p.status = r.value(QStringLiteral("status")).toString();
    p.notes = r.value(QStringLiteral("notes")).toString();
    p.createdAt = r.value(QStringLiteral("created_at")).toString();
    p.updatedAt = r.value(QStringLiteral("updated_at")).toString();
    return p;
}

PrescriptionItem itemFromRow(const db::Row& r)
{
    PrescriptionItem item;
    item.id = r.value(QStringLiteral("id")).toString();
    item.prescriptionId = r.value(QStringLiteral("prescription_id")).toString();
    item.productId = r.value(QStringLiteral("product_id")).toString();
    item.quantityPrescribed = r.value(QStringLiteral("quantity_prescribed")).toDouble();
    item.quantityDispensed = r.value(QStringLiteral("quantity_dispensed")).toDouble();
    item.posology = r.value(QStringLiteral("posology")).toString();
    item.productDescription = r.value(QStringLiteral("product_description")).toString();
    item.productShortName = r.value(QStringLiteral("product_short_name")).toString();
    return item;
}

// Doctor identity numbers compare without case, blanks, dots and dashes ('V-12.345.678' = 'v12345678').
QString normalizedIdNumber(const QString& idNumber)
{
    QString out;
    for (const QChar c : idNumber.trimmed().toUpper()) {
        // Letters and digits stay, the leading letter included, so 'V-12.345.678' and '12.345.678'
        // remain different numbers.
        if (!c.isSpace() && c != QLatin1Char('.') && c != QLatin1Char('-'))
            out.append(c);
    }
    return out;
}

// Runs kIncrement or kDecrement on one item and then brings its prescription's status into line.
// The statement must take the quantity first and the item id second. Both steps share a
// transaction, so the status cannot be left behind the quantities.
void changeDispensed(
    db::Database& db, const Clock& clock, const QString& statement, const QString& itemId, double quantity)
{
    db.transaction([&] {
        db.execute(statement, { quantity, itemId });
        // An unknown item id changed no row above and has no owner, so the function ends here
        // without touching a status.
        const auto owner = db.select(kPrescriptionOfItem, { itemId });
        if (owner.isEmpty())
            return;
        const QString prescriptionId = owner.first().value(QStringLiteral("prescription_id")).toString();
        QList<PrescriptionItem> items;
        // The query returns just the two quantities, so the other fields of these items stay
        // empty. That is enough for prescriptionStatusFor, which reads nothing else.
        for (const auto& r : db.select(kQuantitiesOf, { prescriptionId }))
            items.append(itemFromRow(r));
        db.execute(kSetStatus, { prescriptionStatusFor(items), sqliteNow(clock), prescriptionId });
    });
}

} // namespace

// The stored updated_at is the local time of this write, not the one carried by the given
// prescription. If the list holds the same id twice, the later entry replaces the earlier one,
// items included.
void upsertLocalPrescriptions(
    db::Database& db, const Clock& clock, const QList<Prescription>& prescriptions, bool replaceAll)
{
    const QString now = sqliteNow(clock);
    db.transaction([&] {
        if (replaceAll) {
            // Items go first, so at no step is there an item whose prescription has been deleted.
            db.execute(kDeleteAllItems);
            db.execute(kDeleteAllPrescriptions);
        }
        for (const auto& p : prescriptions) {
            db.execute(kUpsertPrescription,
                { p.id, emptyAsNull(p.customerId), p.doctorName, emptyAsNull(p.doctorIdNumber),
                    emptyAsNull(p.prescriptionNumber), p.issuedAt, emptyAsNull(p.expiresAt),
                    p.status.isEmpty() ? QStringLiteral("active") : p.status, emptyAsNull(p.notes),
                    emptyAsNull(p.createdAt), now });
            // Clears the former items even when the new list is empty; without this, items dropped
            // from the prescription would linger beside the new ones.
            db.execute(kDeleteItemsOf, { p.id });
            for (const auto& item : p.items) {
                // The link is taken from the enclosing prescription, since the item's own
                // prescriptionId is filled on reads and may be empty here.
                db.execute(kInsertItem,
                    { item.id, p.id, item.productId, item.quantityPrescribed, item.quantityDispensed,
                        emptyAsNull(item.posology), emptyAsNull(item.productDescription),
                        emptyAsNull(item.productShortName) });
            }
        }
    });
}

void deleteLocalPrescriptions(db::Database& db, const QStringList& ids)
{
    if (ids.isEmpty())
        return;
    // One transaction spans the slices, so a failure in a later slice does not leave the earlier
    // ones deleted.
    db.transaction([&] {
        for (qsizetype from = 0; from < ids.size(); from += kIdsPerStatement) {
            const QString slice = jsonList(ids.mid(from, kIdsPerStatement));
            db.execute(kDeleteItemsOfMany, { slice });
            db.execute(kDeleteMany, { slice });
        }
    });
}

// Uses two queries, one for the prescriptions and one for the items of them all, and joins them in
// memory rather than querying per prescription.
QList<Prescription> findActivePrescriptionsByCustomer(db::Database& db, const Clock& clock, const QString& customerId)
{
    QList<Prescription> prescriptions;
    QStringList ids;
    for (const auto& r : db.select(kActiveOfCustomer, { customerId, sqliteNow(clock) })) {
        prescriptions.append(prescriptionFromRow(r));
        ids.append(prescriptions.last().id);
    }
    if (prescriptions.isEmpty())
        return prescriptions;
    const auto itemRows = db.select(kItemsOfMany, { jsonList(ids) });
    // Walks the full item list for each prescription. This keeps the prescriptions by issue date
    // and the items within each by rowid.
    for (auto& p : prescriptions) {
        for (const auto& r : itemRows) {
            if (r.value(QStringLiteral("prescription_id")).toString() == p.id)
                p.items.append(itemFromRow(r));
        }
    }
    return prescriptions;
}

// Candidates share the folded number, and the first in rowid order whose doctor agrees is
// returned. A number that folds to nothing yields no result before the query runs.
std::optional<Prescription> findLocalPrescriptionByNumber(
    db::Database& db, const QString& number, const PrescriberRef& doctor)
{
    const QString wanted = db::foldedKey(number);
    if (wanted.isEmpty())
        return std::nullopt;
    const QString idNumber = normalizedIdNumber(doctor.idNumber);
    const QString name = db::foldedKey(doctor.name);
    for (const auto& r : db.select(kByNumber, { wanted })) {
        auto p = prescriptionFromRow(r);
        const QString rowIdNumber = normalizedIdNumber(p.doctorIdNumber);
        // When both sides have an identity number it decides alone: different numbers are no match
        // even if the names agree. If either is missing, the folded names are compared instead.
        const bool sameDoctor = !idNumber.isEmpty() && !rowIdNumber.isEmpty() ? idNumber == rowIdNumber
                                                                              : db::foldedKey(p.doctorName) == name;
        if (sameDoctor)
            return p;
    }
    return std::nullopt;
}

void incrementLocalPrescriptionItemDispensed(
    db::Database& db, const Clock& clock, const QString& itemId, double quantity)
{
    changeDispensed(db, clock, kIncrement, itemId, quantity);
}

void decrementLocalPrescriptionItemDispensed(
    db::Database& db, const Clock& clock, const QString& itemId, double quantity)
{
    changeDispensed(db, clock, kDecrement, itemId, quantity);
}

// Full is tested first, with the tolerance, so 9.9995 of 10 does not come out as partial. An empty
// list also counts as full, because all_of holds when there is nothing to check.
QString prescriptionStatusFor(const QList<PrescriptionItem>& items)
{
    const bool full = std::all_of(items.begin(), items.end(),
        [](const PrescriptionItem& i) { return i.quantityDispensed >= i.quantityPrescribed - kDispensedTolerance; });
    if (full)
        return QStringLiteral("fully_dispensed");
    // Needs an item strictly between nothing and its prescribed quantity: a single item with 4 of
    // 10 is partial, with 0 of 10 it is "active".
    const bool partial = std::any_of(items.begin(), items.end(), [](const PrescriptionItem& i) {
        return i.quantityDispensed > 0 && i.quantityDispensed < i.quantityPrescribed;
    });
    return partial ? QStringLiteral("partially_dispensed") : QStringLiteral("active");
}

// Counts the open prescriptions, not the whole table. Expiry is not considered, so the figure can
// include some that findActivePrescriptionsByCustomer leaves out.
qint64 countLocalPrescriptions(db::Database& db)
{
    return countOf(db, kCountOpen);
}

void enqueuePendingPrescription(db::Database& db, const Clock& clock, const QString& id, const QJsonObject& payload)
{
    const QString now = sqliteNow(clock);
    db.execute(kEnqueue, { id, jsonText(payload), now, now });
}

QList<PendingUploadRow> listPendingPrescriptions(db::Database& db)
{
    QList<PendingUploadRow> rows;
    for (const auto& r : db.select(kListPending)) {
        // The values fill PendingUploadRow by position. Most are strings, so a swapped pair would
        // still compile; keep them in the order of the struct's fields.
        rows.append({ r.value(QStringLiteral("id")).toString(), r.value(QStringLiteral("payload_json")).toString(),
            r.value(QStringLiteral("created_at")).toString(), r.value(QStringLiteral("sync_status")).toString(),
            r.value(QStringLiteral("attempts")).toLongLong(), r.value(QStringLiteral("last_error")).toString() });
    }
    return rows;
}

void markPrescriptionSynced(db::Database& db, const QString& id)
{
    db.execute(kMarkSynced, { id });
}

void markPrescriptionFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error)
{
    db.execute(kMarkFailed, { cutText(error), sqliteNow(clock), id });
}

qint64 countPendingPrescriptions(db::Database& db)
{
    return countOf(db, kCountPending);
}

void replaceLocalPrescribers(db::Database& db, const QList<Prescriber>& prescribers)
{
    QList<QVariantList> rows;
    rows.reserve(prescribers.size());
    for (const auto& p : prescribers) {
        // The order must follow the column list of kInsertPrescribers. The last value is the
        // combined text that searches match, so a new searchable field has to be added to it as
        // well.
        rows.append({ p.id, p.fullName, emptyAsNull(p.mppsNumber), emptyAsNull(p.nationalId), emptyAsNull(p.specialty),
            db::buildSearchText({ p.fullName, p.mppsNumber, p.nationalId, p.specialty }) });
    }
    // Emptying and refilling in one transaction keeps the former list if an insert fails.
    db.transaction([&] {
        db.execute(kDeleteAllPrescribers);
        db.insertInBatches(kInsertPrescribers, kPrescriberRow, rows);
    });
}

// Blank input gives an empty result, not the whole list, which a pattern of bare wildcards would
// match.
QList<Prescriber> searchLocalPrescribers(db::Database& db, const QString& text, int limit)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // What the cashier types is matched literally: a typed "%" or "_" is not a wildcard.
    const QString normalized = QLatin1Char('%') + likeEscaped(db::normalizeSearchText(trimmed)) + QLatin1Char('%');
    // Escaped but not normalized, because the columns it is compared with hold the text as it was
    // received.
    const QString raw = QLatin1Char('%') + likeEscaped(trimmed) + QLatin1Char('%');
    QList<Prescriber> found;
    for (const auto& r : db.select(kSearchPrescribers, { normalized, raw, limit })) {
        found.append({ r.value(QStringLiteral("id")).toString(), r.value(QStringLiteral("full_name")).toString(),
            r.value(QStringLiteral("mpps_number")).toString(), r.value(QStringLiteral("national_id")).toString(),
            r.value(QStringLiteral("specialty")).toString() });
    }
    return found;
}

} // namespace talmir::data
