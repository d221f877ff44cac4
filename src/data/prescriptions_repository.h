#pragma once

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace talmir::data {

// Prescriptions ("récipes") with their items, the upload queue of those captured offline, and the
// master list of prescribers.

struct PrescriptionItem
{
    QString id;
    QString prescriptionId; // filled on reads
    QString productId;
    double quantityPrescribed = 0;
    double quantityDispensed = 0;
    QString posology; // empty when none
    QString productDescription; // snapshot of the product; empty when none
    QString productShortName;
};

struct Prescription
{
    QString id;
    QString customerId; // empty when none
    QString doctorName;
    QString doctorIdNumber;
    QString prescriptionNumber;
    QString issuedAt;
    QString expiresAt; // empty: never expires
    QString status; // "active", "partially_dispensed", "fully_dispensed", "cancelled"
    QString notes;
    QString createdAt;
    QString updatedAt; // filled on reads
    QList<PrescriptionItem> items;
};

struct PrescriberRef
{
    QString idNumber; // may be empty
    QString name;
};

// A row of an upload queue kept until the server accepts it (pending_customers,
// pending_customer_updates, pending_prescriptions).
struct PendingUploadRow
{
    QString id;
    QString payloadJson;
    QString createdAt;
    QString syncStatus;
    qint64 attempts = 0;
    QString lastError; // empty when none
};

struct Prescriber
{
    QString id;
    QString fullName;
    QString mppsNumber;
    QString nationalId;
    QString specialty;
};

// With replaceAll the mirror is emptied first (a full pull). Each prescription's items are replaced
// by the given ones. All or nothing.
void upsertLocalPrescriptions(
    db::Database& db, const Clock& clock, const QList<Prescription>& prescriptions, bool replaceAll = false);
void deleteLocalPrescriptions(db::Database& db, const QStringList& ids);

// The customer's "active" and "partially_dispensed" prescriptions not yet expired, oldest first, with
// their items (product names from the snapshot, else from the catalogue).
QList<Prescription> findActivePrescriptionsByCustomer(db::Database& db, const Clock& clock, const QString& customerId);

// A prescription (not cancelled) with that number from the same doctor: by identity number when both
// sides have one, else by name. Items are not read.
std::optional<Prescription> findLocalPrescriptionByNumber(
    db::Database& db, const QString& number, const PrescriberRef& doctor);

// Dispensed quantities stay within 0..prescribed; the prescription's status follows its items.
void incrementLocalPrescriptionItemDispensed(
    db::Database& db, const Clock& clock, const QString& itemId, double quantity);
void decrementLocalPrescriptionItemDispensed(
    db::Database& db, const Clock& clock, const QString& itemId, double quantity);

// "fully_dispensed", "partially_dispensed" or "active" for these items.
QString prescriptionStatusFor(const QList<PrescriptionItem>& items);

qint64 countLocalPrescriptions(db::Database& db);

void enqueuePendingPrescription(db::Database& db, const Clock& clock, const QString& id, const QJsonObject& payload);
QList<PendingUploadRow> listPendingPrescriptions(db::Database& db);
void markPrescriptionSynced(db::Database& db, const QString& id);
void markPrescriptionFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error);
qint64 countPendingPrescriptions(db::Database& db);

void replaceLocalPrescribers(db::Database& db, const QList<Prescriber>& prescribers);
// Accent- and case-blind search by name, MPPS number, identity number or specialty.
QList<Prescriber> searchLocalPrescribers(db::Database& db, const QString& text, int limit = 20);

} // namespace talmir::data
