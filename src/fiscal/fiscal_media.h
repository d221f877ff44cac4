#pragma once

// The fiscal printer's 24 payment media and which one each payment goes to.

#include <QHash>
#include <QString>

#include <optional>

namespace talmir::fiscal {

// A payment handed to the invoice builder.
struct FiscalPaymentInput
{
    QString method; // payment-method code
    double amountUsd = 0;
    std::optional<double> amountBs;
    QString kind; // payment-method kind, may be empty
    QString currency; // may be empty
    bool isFx = false;
    std::optional<double> fiscalMedium; // from the payment method's configuration
};

inline const QHash<QString, int> FISCAL_MEDIUM_BY_CODE = {
    { QStringLiteral("EFECTIVO_BS"), 1 },
    { QStringLiteral("EFECTIVO_USD"), 2 },
    { QStringLiteral("EFECTIVO_EUR"), 3 },
    { QStringLiteral("PAGO_MOVIL"), 4 },
    { QStringLiteral("TRANSFERENCIA"), 5 },
    { QStringLiteral("ZELLE"), 6 },
    { QStringLiteral("CREDITO_FAVOR"), 7 },
    { QStringLiteral("TDD"), 13 },
    { QStringLiteral("TDC"), 14 },
    { QStringLiteral("CREDITO"), 19 },
};

// Foreign-currency payments on a machine that closes with IGTF ("DIVISA 1").
inline constexpr int kDivisaMedium = 20;

// The configured medium when it lies in 1..24, else the code's, else one by kind and currency.
int fiscalMediumForPayment(const FiscalPaymentInput& payment);

// "EFECTIVO 1".."EFECTIVO 6", "CHEQUE 1".."CHEQUE 6", "TARJETA 1".."TARJETA 6", "TICKET 1",
// "DIVISA 1".."DIVISA 5"; empty outside 1..24.
QString fiscalMediumName(int medium);

struct XReportMedium
{
    int medium = 1;
    QString label;
};

// Where a payment shows in the fiscal X report's media table.
XReportMedium xReportMedium(const FiscalPaymentInput& payment, bool igtfClosing);

} // namespace talmir::fiscal
