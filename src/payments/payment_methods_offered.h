#pragma once

// The payment methods a charge offers: the active methods as the entry forms read them, the built-in grid
// used when none is known, which of them the method grid shows and what counts as cash.

#include "data/payment_methods_repository.h"
#include "payments/igtf.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::payments {

// A field a configured method asks for besides the amount.
struct CustomField
{
    QString label;
    bool required = false;
    QString type; // "number", "email" or text

    friend bool operator==(const CustomField&, const CustomField&) = default;
};

// One active payment method as the entry forms read it. Empty texts: the record has none.
struct ActivePaymentMethod
{
    QString code;
    QString label;
    QString currency; // "VES", "USD", "EUR"
    QString kind; // "efectivo", "punto_venta", ...
    bool isFx = false; // foreign currency: IGTF applies
    bool requiresReference = false;
    bool requiresCardLast4 = false;
    QList<CustomField> customFields;
    QString bankAccountId;
    QString posDriver; // the card-terminal provider of a "punto_venta" method

    friend bool operator==(const ActivePaymentMethod&, const ActivePaymentMethod&) = default;
};

ActivePaymentMethod activePaymentMethodOf(const data::PaymentMethodRow& row);
QList<ActivePaymentMethod> activePaymentMethodsOf(const QList<data::PaymentMethodRow>& rows);
// The entries of a method's custom-field list that have a label; anything else is skipped.
QList<CustomField> customFieldsOf(const QJsonArray& fields);
IgtfMethodInfo igtfMethodInfoOf(const ActivePaymentMethod& method);
QList<IgtfMethodInfo> igtfMethodInfosOf(const QList<ActivePaymentMethod>& methods);

inline const QString KIND_EFECTIVO = QStringLiteral("efectivo");
inline const QString KIND_PUNTO_VENTA = QStringLiteral("punto_venta");

namespace method_code {
inline const QString efectivoEur = QStringLiteral("EFECTIVO_EUR");
inline const QString efectivoUsd = QStringLiteral("EFECTIVO_USD");
inline const QString efectivoBs = QStringLiteral("EFECTIVO_BS");
inline const QString pagoMovil = QStringLiteral("PAGO_MOVIL");
inline const QString tdd = QStringLiteral("TDD");
inline const QString tdc = QStringLiteral("TDC");
inline const QString transferencia = QStringLiteral("TRANSFERENCIA");
inline const QString creditoFavor = QStringLiteral("CREDITO_FAVOR");
inline const QString credito = QStringLiteral("CREDITO");
inline const QString zelle = QStringLiteral("ZELLE");
} // namespace method_code

// A button of the method grid.
struct GridMethod
{
    QString code;
    QString label;

    friend bool operator==(const GridMethod&, const GridMethod&) = default;
};

// The grid used when no active method is known.
const QList<GridMethod>& defaultPaymentMethods();

// Bill buttons of the cash forms.
inline const QList<int> USD_BILL_BUTTONS { 1, 2, 5, 10, 20, 50, 100 };
inline const QList<int> EUR_BILL_BUTTONS { 5, 10, 20, 50, 100, 200, 500 };

// Cash: the kind is "efectivo", or, without a kind, the code starts with "EFECTIVO_".
bool isCashMethod(const QString& code, const QString& kind = {});

// What the grid shows: every active method but the card terminals, else the defaults; with `allowed`,
// only those codes.
QList<GridMethod> gridMethods(
    const QList<ActivePaymentMethod>& methods, const std::optional<QStringList>& allowed = std::nullopt);

// The method record of a code, when the list has it.
const ActivePaymentMethod* findMethod(const QList<ActivePaymentMethod>& methods, const QString& code);

// Foreign currency: the method's flag when it is known, else one of FOREIGN_METHOD_CODES.
bool methodIsFx(const QList<ActivePaymentMethod>& methods, const QString& code);

// The card terminals of the branch: the active methods of kind "punto_venta".
QList<ActivePaymentMethod> posTerminalsOf(const QList<ActivePaymentMethod>& methods);

// The codes a charge box offers and allows, in its order: the eight usual ones first, then the other
// active codes, none of the excluded ones ("CREDITO", `excluir`, and "CREDITO_FAVOR" without store credit).
QStringList paymentEntryAllowedCodes(
    const QList<ActivePaymentMethod>& methods, const QStringList& excluir, double storeCreditUsd);

// A new payment line id: the creation time in milliseconds plus a random 0..999.
qint64 newPaymentLineId(qint64 nowMs);

} // namespace talmir::payments
