#pragma once

// Prescriptions ("récipes") at the till: which of the customer's prescriptions cover the units asked
// of a product, and a new prescription recorded from the paper the customer brought, posted to the
// server or, when it cannot be reached, kept here and queued for upload.

#include "data/prescriptions_repository.h"

#include <QCoroTask>
#include <QDateTime>

#include <functional>
#include <stdexcept>

namespace talmir {
class BackendClient;
}

namespace talmir::pos {

inline constexpr int kPrescriptionValidDays = 30;
inline constexpr int kControlledPrescriptionValidDays = 5; // "récipe morado"

struct PrescriptionPick
{
    data::Prescription prescription {};
    data::PrescriptionItem item {};
    double remaining = 0;
    QString autorizadoPor {}; // the supervisor, for a controlled product created here
};

struct PrescriptionChoices
{
    QList<PrescriptionPick> covering {}; // oldest first
    QList<PrescriptionPick> notEnough {}; // pending units, but fewer than asked
};

// The prescriptions' items of this product with units pending, expired prescriptions left out.
PrescriptionChoices choosePrescriptions(
    const QList<data::Prescription>& prescriptions, const QString& productId, double requested, const QDateTime& now);

// Issue time plus 30 days, or 5 with a controlled product, as ISO text.
QString prescriptionExpiry(const QDateTime& issuedAt, bool controlled);

// A prescription captured from paper is dated at noon in Caracas of the day written on it.
QDateTime captureIssuedAt(const QDate& date);

// What the patient fields start with for the sale's customer: the local record's name (else the name
// the cart gives) and "<type>-<number>", each only when it passes its validator.
struct PatientDefaults
{
    QString name {};
    QString document {};
};
PatientDefaults patientDefaults(db::Database& db, const QString& customerId, const QString& customerName);

struct NewPrescriptionItem
{
    QString productId {};
    double quantity = 0;
    QString posology {};
};

struct NewPrescription
{
    QString customerId {};
    QString doctorName {};
    QString doctorIdNumber {};
    QString doctorMpps {};
    QString prescriberId {};
    QString prescriptionNumber {};
    QString patientName {};
    QString patientDocument {};
    QDateTime issuedAt {};
    QString notes {};
    bool controlled = false;
    QList<NewPrescriptionItem> items {};
};

class PrescriptionError : public std::runtime_error
{
public:
    explicit PrescriptionError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

struct PrescriptionServices
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    std::function<QString()> newUuid {}; // the process's own when empty
};

// Posts the prescription; when the server cannot be reached it is stored here and queued. Throws
// PrescriptionError (a controlled number already used by the doctor, an unreadable answer) and the
// server's refusals as they come.
QCoro::Task<data::Prescription> createPrescription(PrescriptionServices services, NewPrescription input);

} // namespace talmir::pos
