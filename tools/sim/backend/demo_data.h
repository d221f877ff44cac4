#pragma once

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace talmir::sim {

struct DemoDataOptions
{
    quint64 seed = 20260115;
    QString tenantSubdomain = QStringLiteral("farmacia-demo");
    int pharmacyProducts = 2200;
    int shopProducts = 800;
    int customers = 600;
    // Expiry dates, rate dates and birthdays are laid out around this day.
    QDate referenceDate = QDate(2026, 1, 15);
    // bcrypt work factor of passwords and PINs (the server's is 10; tests use 4 to stay quick).
    int bcryptCost = 10;
};

// A user of the tenant. The clear password and PIN are kept only so the demo can print them.
struct DemoUser
{
    QString id;
    QString email;
    QString username;
    QString fullName;
    QString roleId;
    QString roleName;
    QStringList permissions;
    QStringList authorizedBranchIds; // empty: every branch
    bool isActive = true;
    QString password;
    QString passwordHash;
    QString pin; // empty: no PIN
    QString pinHash;

    bool canSell() const;
    QJsonObject role() const;
    // The user as the session sees it (sign-in answer and the profile call).
    QJsonObject sessionUser() const;
};

// A till as the back office knows it, with what it changes while the simulator runs.
struct DemoTerminal
{
    QString id;
    QString branchId;
    QString code;
    QString name;
    bool isActive = true;
    int series = 1;
    QString pairingCode; // the code the back office generated for it
    bool pairingCodeUsed = false;
    QString apiKey; // empty while unpaired
    qint64 lastProvisional = 0;
    QJsonValue fiscalPrinterSerial = QJsonValue::Null;
    QJsonValue fiscalPairingArmedAt = QJsonValue::Null;
    bool fiscalIgtfEnabled = false;
    QJsonValue igtfFiscalMedium = QJsonValue::Null;

    QJsonObject record() const; // the terminals list entry
};

// One tenant's data, generated from a seed: the same options always give the same data. Records
// are kept in the shape the server sends them.
struct DemoData
{
    QString tenantSubdomain;
    QString tenantName;
    QJsonArray branches;
    QList<DemoTerminal> terminals;
    QList<DemoUser> users;
    QJsonArray products; // with barcodes, active ingredients, ATC codes and scheduled prices
    QJsonArray lots; // every branch's
    QJsonArray customers;
    QJsonArray clinicalConditions;
    QJsonArray prescribers;
    QJsonArray exchangeRates;
    QJsonArray bankHolidays;
    QJsonArray paymentMethods;
    QJsonArray bankAccounts;
    QJsonObject config;

    QJsonObject branch(const QString& id) const;
};

DemoData generateDemoData(const DemoDataOptions& options);

} // namespace talmir::sim
