#pragma once

// The IGTF on foreign-currency payments and whether a document is covered: what is missing, what is
// change (vuelto), what is rounding of a payment that cannot be split finer (redondeo) and what is an
// over-payment that must not be taken (se pasa). Two modes: "documento" charges the IGTF once on the
// foreign part of the document; "por_pago" gives each foreign payment its own IGTF on the part of the
// document it pays. Amounts are Bs unless named USD.

#include "core/money.h"
#include "payments/payment_line.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::payments {

inline constexpr double IGTF_POR_DEFECTO = 0.03;

// Methods paid in foreign currency when the method record is not known.
inline const QStringList FOREIGN_METHOD_CODES
    = { QStringLiteral("EFECTIVO_USD"), QStringLiteral("EFECTIVO_EUR"), QStringLiteral("ZELLE") };

// The IGTF rate in force: the cached tax rates' IGTF fraction (the sync layer's getTaxRates().igtf),
// or the default when it is missing, not finite or not above 0.
double getIgtfRate(double cachedIgtfRate);

// "3 %", "2,5 %": the rate × 100 with at most 2 decimals, decimal comma, a blank and "%".
QString formatIgtfPct(double rate);

struct StoredSaleIgtf
{
    std::optional<double> igtfRate;
    std::optional<double> igtfBaseBs;
    std::optional<double> igtfAmountBs;
};

// The IGTF rate of a stored sale: its own, else derived from a base of at least 50 Bs, else 0.03.
double igtfRateOfSale(const StoredSaleIgtf& sale);

// What the IGTF rules read of a payment.
struct IgtfPaymentInput
{
    double amountUSD = 0;
    bool isFx = false;
    QString method;
    std::optional<double> enteredBs;
    std::optional<double> terminalChargeBs;
    std::optional<bool> efectivo; // cash; unset: the code starts with "EFECTIVO_" (no code: cash)
    std::optional<bool> enDolares; // paid in a currency other than Bs; unset: isFx
    std::optional<double> granoUsd; // smallest step in USD; unset or <= 0: 0.01
};

// What the IGTF rules read of a payment method record. Empty kind or currency: the record has none.
struct IgtfMethodInfo
{
    QString code;
    QString kind;
    QString currency;
};

QList<IgtfPaymentInput> toIgtfPayments(const QList<PaymentLine>& lines, const QList<IgtfMethodInfo>& methods);
QList<IgtfPaymentInput> toCheckoutPayments(const QList<PaymentLine>& lines, const QList<IgtfMethodInfo>& methods);
QList<IgtfPaymentInput> toCheckoutPayments(
    const QList<PaymentLine>& lines, const QHash<QString, IgtfMethodInfo>& methodsByCode);

// The payment's value in whole Bs cents: its charged or typed Bs for a Bs payment, else its USD at
// the rate.
Int128 paymentBsCents(const IgtfPaymentInput& payment, double rate);
double paymentBs(const IgtfPaymentInput& payment, double rate);
double paymentBs(const PaymentLine& line, double rate);

// The IGTF in whole cents of a base in cents.
Int128 igtfCents(Int128 baseCents, double igtfRate);

struct IgtfDocumentInput
{
    double documentoBs = 0;
    QList<IgtfPaymentInput> pagos;
    double tasa = 0; // Bs per USD
    bool percibeIgtf = false;
    double tasaIgtf = 0;
};

// All in cents.
struct IgtfDocumentTotals
{
    Int128 doc;
    Int128 divisa;
    Int128 recibido;
    Int128 base;
    Int128 igtf;
    Int128 total;
    Int128 nacional;
};

IgtfDocumentTotals documentTotals(const IgtfDocumentInput& input);

// The document-mode breakdown; at most one of the last four is not zero.
struct IgtfBreakdown
{
    double igtfBaseBs = 0;
    double igtfBs = 0;
    double totalBs = 0;
    double recibidoBs = 0;
    double divisaBs = 0;
    double faltaBs = 0;
    double vueltoBs = 0;
    double redondeoBs = 0;
    double sePasaBs = 0;
};

IgtfBreakdown igtfPorDocumento(const IgtfDocumentInput& input);

// Bs missing when the rest is paid in foreign currency, the IGTF of that payment included.
double faltaConIgtf(const IgtfDocumentInput& input);

// The largest part of the amount that fits in it together with its own IGTF.
double baseFittingWithIgtf(double amount, double igtfRate);

enum class IgtfModo {
    Documento, // "documento"
    PorPago, // "por_pago"
};

struct IgtfChargeInput
{
    double documentoBs = 0;
    IgtfModo modo = IgtfModo::Documento;
    QList<IgtfPaymentInput> pagos;
    double tasa = 0;
    bool percibeIgtf = false;
    double tasaIgtf = 0;
};

// How one payment is spent in per-payment mode.
struct IgtfPortion
{
    double documentoBs = 0;
    double igtfBs = 0;
    double vueltoBs = 0;
    std::optional<double> redondeoBs;

    friend bool operator==(const IgtfPortion&, const IgtfPortion&) = default;
};

struct IgtfResult
{
    bool cubierto = false;
    double documentoBs = 0;
    double faltaBs = 0;
    double faltaUsd = 0;
    double igtfBaseBs = 0;
    double igtfBs = 0;
    QList<IgtfPortion> porciones; // empty in document mode
    double recibidoBs = 0;
    double totalBs = 0;
    double vueltoBs = 0;
    double redondeoBs = 0;
    double sePasaBs = 0;
};

IgtfResult calcularIgtf(const IgtfChargeInput& input);

struct IgtfSettings
{
    IgtfModo modo = IgtfModo::Documento;
    bool percibeIgtf = false;
    double tasaIgtf = 0;
};

// Bs to collect with the chosen method (isFx: the method is foreign), its IGTF included.
double faltaConMedio(const IgtfResult& result, bool methodIsFx, const IgtfSettings& settings);

// roundCents(roundCents(amount) × rate).
double igtfOnMissing(double amountBs, double igtfRate);

} // namespace talmir::payments
