#pragma once

// The tenant's payment methods and bank accounts mirrored at the till, the display labels of payment
// methods and the method keys under which card payments are totalled.

#include "db/database.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace talmir::data {

// A row of `payment_methods`. Optional texts are null when absent.
struct PaymentMethodRow
{
    QString id {};
    QString code {};
    QString label {};
    QString currency = QStringLiteral("VES");
    QString kind = QStringLiteral("otro");
    bool appliesIgtf = false;
    bool requiresReference = false;
    bool requiresCardLast4 = false;
    bool isActive = true;
    bool isSystem = false;
    QString icon {};
    qint64 sortOrder = 100;
    QJsonArray customFields {};
    QString bankAccountId {};
    QString acquiringBank {};
    QString posProvider {};
    QString affiliationNumber {};
    QString terminalSerial {};
    double commissionDebit = 0;
    double commissionCredit = 0;
    std::optional<qint64> fiscalMedium {};
    QString posDriver {};
};

// A method as the server sends it (camelCase), with the till's defaults for absent values.
PaymentMethodRow paymentMethodFromServer(const QJsonObject& method);

// A row of `bank_accounts`.
struct BankAccountRow
{
    QString id {};
    QString bank {};
    QString sudebanCode {};
    QString accountNumber {};
    QString currency = QStringLiteral("VES");
    QString accountType = QStringLiteral("corriente");
    QString holderName {};
    QString holderDoc {};
    QString phone {};
    bool isActive = true;
};

BankAccountRow bankAccountFromServer(const QJsonObject& account);

// Active methods by sort order, then label.
QList<PaymentMethodRow> findActiveLocalPaymentMethods(db::Database& db);

// The whole mirror replaced in one transaction: readers never see it empty.
void replaceLocalPaymentMethods(db::Database& db, const QList<PaymentMethodRow>& methods);

// Active accounts by bank.
QList<BankAccountRow> findActiveLocalBankAccounts(db::Database& db);
void replaceLocalBankAccounts(db::Database& db, const QList<BankAccountRow>& accounts);

// The configured label when not blank, else the built-in label of the code, else the code made
// readable ("PAGO_EN_TIENDA" gives "Pago En Tienda"); "—" without a code.
QString paymentMethodLabel(const QString& code, const QString& configuredLabel = {});

// A method key is a method code, or a card terminal's method code, "|" and "debito" or "credito".
struct MethodKeyParts
{
    QString metodo {};
    QString punto {}; // null when the key has no card type
    QString tipo {}; // "debito", "credito" or null
};
MethodKeyParts splitMethodKey(const QString& key);

// The method's label (configured ones by code in `labelsByCode`), with " · Crédito" or " · Débito".
QString methodLabelWithCardType(const QString& key, const QHash<QString, QString>& labelsByCode = {});

// What one method key adds up to in an X report.
struct MethodTotal
{
    qint64 count = 0;
    double totalUsd = 0;
    double totalBs = 0;
};

// The ordered card rows of the X report: per point-of-sale terminal its debit and credit keys (and its
// bare code when that has an amount), and a card method's code when no terminal exists or it has an
// amount. Methods are taken by sort order.
QStringList xReportMethodKeys(const QList<PaymentMethodRow>& metodos, const QMap<QString, MethodTotal>& esperado);

} // namespace talmir::data
