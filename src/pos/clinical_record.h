#pragma once

// The clinical record a pharmacy keeps per customer, edited from the sales screen: saved on the
// server, or kept here as a patch for upload when the server cannot be reached.

#include "data/customers_repository.h"

#include <QCoroTask>
#include <QJsonObject>

#include <stdexcept>

namespace talmir {
class BackendClient;
}

namespace talmir::sync {
class Connectivity;
}

namespace talmir::pos {

struct ClinicalCondition
{
    QString id {};
    QString type {}; // "allergy" or "chronic"
    QString name {};

    friend bool operator==(const ClinicalCondition&, const ClinicalCondition&) = default;
};

struct ClinicalEdit
{
    QString allergies {}; // the profile's free texts, sent unchanged
    QString chronicConditions {};
    QList<ClinicalCondition> conditions {};
    bool receivesEmails = true; // off: opted out of the pharmacy's e-mails
    QString birthDate {}; // YYYY-MM-DD, empty when none
    QString email {};
    QString address {};
};

// The body of the edit: texts trimmed, null when empty.
QJsonObject clinicalPatch(const ClinicalEdit& edit);

// "Alergias: …" and "Condiciones: …" of a profile's view mode; empty texts when there is nothing.
QString allergiesLine(const data::ClinicalProfile::Customer& customer);
QString conditionsLine(const data::ClinicalProfile::Customer& customer);

// The server's clinical profile in the local shape (offline false); fields that do not read are left empty.
data::ClinicalProfile clinicalProfileFromJson(const QJsonObject& answer);

class ClinicalSaveError : public std::runtime_error
{
public:
    explicit ClinicalSaveError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

enum class ClinicalSaved {
    Online,
    Offline, // kept as a patch for upload
};

// What the catalogue of allergies and chronic conditions is read and added to with.
struct ClinicalConditionServices
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    sync::Connectivity& connectivity;
};

// The active conditions of one type: the server's catalogue, kept here; the local copy when the server
// cannot be read or answers something unreadable.
QCoro::Task<QList<ClinicalCondition>> loadClinicalConditions(ClinicalConditionServices services, QString type);

// A condition the catalogue lacks, created on the server and kept here. Throws ClinicalSaveError
// "No se pudo crear (¿sin conexión?): <message>" on any failure, an unreadable answer included.
QCoro::Task<ClinicalCondition> createClinicalCondition(ClinicalConditionServices services, QString type, QString name);

QCoro::Task<ClinicalSaved> saveClinicalRecord(
    db::Database& db, const Clock& clock, BackendClient& client, QString customerId, ClinicalEdit edit);

} // namespace talmir::pos
