#pragma once

#include "data/prescriptions_repository.h"
#include "db/database.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace talmir::data {

// The customer mirror, customers created or edited offline and their upload queues, and the catalogue
// of allergies and chronic conditions.

// A customer as the server sends it and as the reads give it back. Empty texts are stored as NULL.
struct LocalCustomer
{
    QString id;
    QString fullName;
    QString document;
    QString docType;
    QString phone;
    QString email;
    QString address;
    QString customerType = QStringLiteral("retail");
    QString allergies;
    QString chronicConditions;
    QString birthDate;
    bool isActive = true;
    double creditLimitUsd = 0;
    std::optional<double> outstandingBalanceUsd;
    double storeCreditUsd = 0;
    QJsonArray conditions; // entries {type: "allergy"|"chronic", name}
    bool refillRemindersOptOut = false;
    std::optional<double> creditDays; // stored as 30 when absent or not finite
    std::optional<double> defaultDiscountPercent; // stored only when above 0
};

// A customer registered at the till without a connection.
struct NewLocalCustomer
{
    QString id;
    QString fullName;
    QString documentNumber;
    QString documentType;
    QString phone;
    QString email;
    QString address;
    QString customerType;
};

struct ClinicalCondition
{
    QString id;
    QString type; // "allergy" or "chronic"
    QString name;
    bool isSeed = false;
    bool isActive = true;
};

struct ClinicalProfile
{
    struct Customer
    {
        QString id;
        QString fullName;
        QString documentType;
        QString documentNumber;
        QString phone;
        QString email;
        QString address;
        QString customerType;
        QString allergies;
        QString chronicConditions;
        QJsonArray conditions;
        bool refillRemindersOptOut = false;
        QString birthDate;
        bool isBirthdayToday = false;
        std::optional<QString> notes; // never known offline
    };
    struct LastPurchase
    {
        QDateTime date;
        qint64 daysAgo = 0;
        double totalUsd = 0;
        QStringList topProducts;
    };
    struct Commercial
    {
        qint64 purchaseCount = 0;
        bool isRecurrent = false;
        std::optional<LastPurchase> lastPurchase;
    };
    struct PendingItem
    {
        QString productName;
        double remaining = 0;
    };
    struct PendingPrescription
    {
        QString id;
        QString doctorName;
        QString issuedAt;
        QString expiresAt;
        QString status;
        bool expiringSoon = false;
        QList<PendingItem> items;
    };

    Customer customer;
    Commercial commercial;
    QList<PendingPrescription> pendingPrescriptions;
    QStringList alerts;
    bool offline = true;
};

// Inserts or updates by id, in batches, all or nothing. An existing customer keeps its row (and so
// its prescriptions); only its columns change.
void upsertLocalCustomers(db::Database& db, const Clock& clock, const QList<LocalCustomer>& customers);

// Active customers only unless `conInactivos`; active ones first.
std::optional<LocalCustomer> findLocalCustomerByDocument(
    db::Database& db, const QString& docType, const QString& document, bool conInactivos = false);
std::optional<LocalCustomer> findLocalCustomerById(db::Database& db, const QString& id);
qint64 countLocalCustomers(db::Database& db);

std::optional<ClinicalProfile> getLocalClinicalProfile(db::Database& db, const Clock& clock, const QString& customerId);

// Writes the edit to the mirror at once and queues it; a later edit of the same customer replaces the
// queued one. Patch keys: allergies, chronicConditions, birthDate (always applied; absent clears them),
// and email, address, conditions, refillRemindersOptOut (applied only when present).
void saveClinicalPatchOffline(
    db::Database& db, const Clock& clock, const QString& customerId, const QJsonObject& patch);
// Puts queued edits back on top of freshly pulled customers.
void reapplyPendingCustomerUpdates(db::Database& db, const Clock& clock);
QList<PendingUploadRow> listPendingCustomerUpdates(db::Database& db);
void markCustomerUpdateSynced(db::Database& db, const QString& id);
void markCustomerUpdateFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error);

void createCustomerOffline(
    db::Database& db, const Clock& clock, const NewLocalCustomer& customer, const QJsonObject& payload);
void markLocalCustomerActive(db::Database& db, const Clock& clock, const QString& id);
void reactivateCustomerOffline(db::Database& db, const Clock& clock, const QString& id);

// Moves a customer created offline to the id the server gave it: the row, every queued record and
// cached document that names it, and its queued clinical edit. All or nothing; safe to run again.
void remapLocalCustomerId(db::Database& db, const Clock& clock, const QString& localId, const QString& serverId);

QList<PendingUploadRow> listPendingCustomers(db::Database& db);
void markCustomerSynced(db::Database& db, const QString& id);
void markCustomerFailed(db::Database& db, const Clock& clock, const QString& id, const QString& error);

void replaceLocalClinicalConditions(db::Database& db, const QList<ClinicalCondition>& conditions);
// Active conditions by type, then name.
QList<ClinicalCondition> listLocalClinicalConditions(db::Database& db);
void addLocalClinicalCondition(db::Database& db, const ClinicalCondition& condition);

} // namespace talmir::data
