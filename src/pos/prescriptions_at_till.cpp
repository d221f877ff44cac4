/*
 * Matches a customer's prescriptions to the quantity being sold, fills in patient details for a
 * new prescription and records that prescription. Recording builds one record and one request body
 * with ids made here, then posts to the server. Only a retryable failure leads to the local path,
 * which stores the record and queues the same body under the same ids. Other backend errors reach
 * the caller with nothing stored.
 */
#include "pos/prescriptions_at_till.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/endpoints.h"
#include "data/customers_repository.h"
#include "pos/field_validators.h"

#include <QJsonArray>
#include <QUuid>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

QString upperTrimmed(const QString& text)
{
    return text.trimmed().toUpper();
}

// A blank value leaves its key out of the body instead of sending an empty string.
void insertIfAny(QJsonObject& body, const QString& key, const QString& value)
{
    if (!value.trimmed().isEmpty())
        body.insert(key, value.trimmed());
}

} // namespace

// toStdString gives UTF-8, so what() has to be read back as UTF-8 to keep the accents.
PrescriptionError::PrescriptionError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

PrescriptionChoices choosePrescriptions(
    const QList<data::Prescription>& prescriptions, const QString& productId, double requested, const QDateTime& now)
{
    PrescriptionChoices choices;
    QList<data::Prescription> ordered = prescriptions;
    // Oldest first, so both result lists offer the earliest prescription first; equal issue times
    // keep the order they came in.
    std::stable_sort(ordered.begin(), ordered.end(),
        [](const data::Prescription& a, const data::Prescription& b) { return a.issuedAt < b.issuedAt; });
    for (const data::Prescription& prescription : std::as_const(ordered)) {
        if (!prescription.expiresAt.isEmpty()) {
            const QDateTime expires = QDateTime::fromString(prescription.expiresAt, Qt::ISODateWithMs);
            // A missing or unreadable expiry does not exclude a prescription, and one expiring
            // exactly at now still counts.
            if (expires.isValid() && expires < now)
                continue;
        }
        for (const data::PrescriptionItem& item : prescription.items) {
            if (item.productId != productId)
                continue;
            const double pending = item.quantityPrescribed - item.quantityDispensed;
            // Written as a negation so that a NaN remainder is dropped along with zero and
            // negative ones.
            if (!(pending > 0))
                continue;
            // The 0.001 margin absorbs rounding in fractional quantities: for 10 requested, 9.9995
            // pending covers it, while 9.5 goes to notEnough.
            const PrescriptionPick pick { prescription, item, pending, {} };
            (pending + 0.001 < requested ? choices.notEnough : choices.covering) << pick;
        }
    }
    return choices;
}

QString prescriptionExpiry(const QDateTime& issuedAt, bool controlled)
{
    const int days = controlled ? kControlledPrescriptionValidDays : kPrescriptionValidDays;
    // The product is taken in 64 bits because 25 days in milliseconds, 2,160,000,000, already
    // exceeds a 32-bit int.
    return issuedAt.toUTC().addMSecs(qint64(days) * 86'400'000).toString(Qt::ISODateWithMs);
}

QDateTime captureIssuedAt(const QDate& date)
{
    // Noon keeps the calendar date when converted to UTC: 12:00 in Caracas is 16:00 UTC on the
    // same day, whereas a late evening hour would move to the next.
    return QDateTime(date, QTime(12, 0), Clock::caracas());
}

// Each default is given only if it passes its validator; otherwise that field stays empty.
PatientDefaults patientDefaults(db::Database& db, const QString& customerId, const QString& customerName)
{
    PatientDefaults defaults;
    std::optional<data::LocalCustomer> record;
    try {
        record = data::findLocalCustomerById(db, customerId);
    } catch (const std::exception&) {
        record.reset(); // an unreadable record leaves the name the cart gives
    }
    const QString name = record && !record->fullName.trimmed().isEmpty() ? record->fullName.trimmed() : customerName;
    if (!name.trimmed().isEmpty() && validatePersonName(name).valid)
        defaults.name = name.trimmed();
    if (record && !record->document.trimmed().isEmpty()) {
        // A record without a document type is taken as V, so 12345678 becomes V-12345678.
        const QString type = record->docType.trimmed().isEmpty() ? u"V"_s : record->docType.trimmed().toUpper();
        const QString document = type + u"-"_s + record->document.trimmed();
        if (validatePersonDocument(document).valid)
            defaults.document = document;
    }
    return defaults;
}

// Both arguments are taken by value so that they live in the coroutine frame across the co_await.
QCoro::Task<data::Prescription> createPrescription(PrescriptionServices services, NewPrescription input)
{
    const auto uuid = [&services] {
        return services.newUuid ? services.newUuid() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    };
    data::Prescription result;
    result.id = uuid();
    result.customerId = input.customerId;
    result.doctorName = upperTrimmed(input.doctorName);
    result.doctorIdNumber = input.doctorIdNumber.trimmed();
    result.prescriptionNumber = upperTrimmed(input.prescriptionNumber);
    result.issuedAt = input.issuedAt.toUTC().toString(Qt::ISODateWithMs);
    result.expiresAt = prescriptionExpiry(input.issuedAt, input.controlled);
    result.status = u"active"_s;
    result.notes = upperTrimmed(input.notes);

    // The body also carries the prescriber and patient fields that are not copied into result.
    QJsonObject body { { u"id"_s, result.id }, { u"customerId"_s, input.customerId },
        { u"doctorName"_s, result.doctorName }, { u"issuedAt"_s, result.issuedAt } };
    insertIfAny(body, u"doctorIdNumber"_s, input.doctorIdNumber);
    insertIfAny(body, u"doctorMpps"_s, input.doctorMpps);
    insertIfAny(body, u"prescriberId"_s, input.prescriberId);
    insertIfAny(body, u"prescriptionNumber"_s, result.prescriptionNumber);
    insertIfAny(body, u"patientName"_s, upperTrimmed(input.patientName));
    insertIfAny(body, u"patientDocument"_s, input.patientDocument);
    insertIfAny(body, u"notes"_s, result.notes);
    QJsonArray items;
    for (const NewPrescriptionItem& wanted : std::as_const(input.items)) {
        data::PrescriptionItem item;
        item.id = uuid();
        item.prescriptionId = result.id;
        item.productId = wanted.productId;
        item.quantityPrescribed = wanted.quantity;
        item.posology = upperTrimmed(wanted.posology);
        result.items << item;
        QJsonObject line { { u"id"_s, item.id }, { u"productId"_s, item.productId },
            { u"quantityPrescribed"_s, item.quantityPrescribed } };
        insertIfAny(line, u"posology"_s, item.posology);
        items << line;
    }
    body.insert(u"items"_s, items);

    // The enLinea mark goes on a copy, so the body queued later does not have it.
    QJsonObject online = body;
    online.insert(u"enLinea"_s, true);
    const QString path = endpoints.prescriptions.root;
    const QJsonValue onlineBody = online;
    bool retryable = false;
    try {
        const BackendResponse answer = co_await services.client.post(path, onlineBody);
        // The server's id when it gives one; the rest is what was sent.
        if (answer.data.isObject() && answer.data.toObject().value(u"id"_s).isString()) {
            result.id = answer.data.toObject().value(u"id"_s).toString();
            // The items must follow the new prescription id; their own ids stay as sent.
            for (data::PrescriptionItem& item : result.items)
                item.prescriptionId = result.id;
        }
        co_return result;
    } catch (const BackendError& error) {
        if (!isRetryableBackendError(error))
            throw;
        retryable = true;
    }
    Q_ASSERT(retryable);

    // No server: a controlled prescription is never recorded twice for the same doctor.
    if (input.controlled && !result.prescriptionNumber.isEmpty()) {
        // Runs before any local write, so a refusal leaves neither a record nor a queue entry.
        const data::PrescriberRef doctor { input.doctorIdNumber.trimmed(), result.doctorName };
        if (data::findLocalPrescriptionByNumber(services.db, result.prescriptionNumber, doctor))
            throw PrescriptionError(u"El «Número del récipe» %1 ya está registrado para este médico. Un récipe de "
                                    "controlados no se dispensa dos veces."_s.arg(result.prescriptionNumber));
    }
    result.createdAt = services.clock.now().toUTC().toString(Qt::ISODateWithMs);
    data::upsertLocalPrescriptions(services.db, services.clock, { result });
    // result.id is still the one inside body here, since a server id is adopted only on the path
    // that returns early.
    data::enqueuePendingPrescription(services.db, services.clock, result.id, body);
    co_return result;
}

} // namespace talmir::pos
