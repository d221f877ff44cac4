#pragma once

// The amount rules of payment entry: the check the sales screen runs before it adds a payment, the store
// credit left, and what the per-method panel fills in, converts and refuses. Every figure comes from the
// exact money operations; nothing here rounds on its own.

#include "payments/payment_line.h"

#include <QList>
#include <QString>

#include <optional>

namespace talmir::payments {

inline const QString NO_RATE = QStringLiteral("No hay tasa USD/Bs vigente: no se puede cobrar.");

// "$4.01": a dollar sign and two decimals, as the amount refusals write dollars.
QString dollars(double amount);

// The Bs side of an amount check: what is missing, what this payment brings, and what it would bring
// with one step less.
struct BsComparison
{
    double falta = 0;
    double delPago = 0;
    double conUnCentavoMenos = 0;
};

struct PaymentAmountInput
{
    QString method;
    double amountUsd = 0;
    QList<PaymentLine> payments; // those already in the charge
    double totalUsd = 0;
    double storeCreditUsd = 0;
    QString methodKind; // empty: judged by the code
    std::optional<BsComparison> enBolivares;
};

struct AmountVerdict
{
    bool ok = true;
    QString reason; // the refusal, when not ok
};

// Store credit may not pass the balance; a method that is not cash may not pay more than is due (in Bs
// when the Bs are known, else in USD). Cash may: the excess is change.
AmountVerdict validatePaymentAmount(const PaymentAmountInput& input);

// The store credit not yet used by this charge's "CREDITO_FAVOR" lines (never below 0).
double storeCreditRemaining(const QList<PaymentLine>& payments, double storeCreditUsd);

// What the per-method panel knows of the charge.
struct PanelMoney
{
    double remainingUSD = 0;
    std::optional<double> remainingBsExact; // the exact Bs due, when the caller has it
    std::optional<double> rate; // Bs per USD
    std::optional<double> eurRate; // Bs per EUR
    bool returnMode = false;
};

// The rate when it is above 0.
std::optional<double> knownRate(std::optional<double> rate);

// The Bs due: the exact figure, else the USD due at the rate; none without either.
std::optional<double> bsDue(const PanelMoney& money);
// The EUR due, when both rates are known.
std::optional<double> eurDue(const PanelMoney& money);

// The values the amount fields start with; none where the field stays empty (not above 0).
struct PanelDefaults
{
    std::optional<double> usd;
    std::optional<double> eur;
    std::optional<double> bs;
};
PanelDefaults panelDefaults(const PanelMoney& money);

// "12,50" for a field (decimal comma, no grouping), or "" for none.
QString amountFieldText(std::optional<double> value);

// The USD a Bs entry records (a payment of exactly the Bs due records the USD due). 0 without a rate.
double usdForBs(double bs, const PanelMoney& money);
// The USD of a EUR entry, 4 decimals; none without both rates.
std::optional<double> usdForEur(double eur, const PanelMoney& money);
// The step of a EUR payment in USD: one euro cent.
std::optional<double> eurStepUsd(const PanelMoney& money);

// A USD entry of a credit method ("CREDITO", "CREDITO_FAVOR"): outside refunds, an amount equal to the
// cent to the Bs due in USD pays exactly the Bs due.
struct CreditEntry
{
    double amountUsd = 0;
    std::optional<double> enteredBs;
};
CreditEntry creditEntry(const QString& method, double usd, const PanelMoney& money);

// What the limit guard reads of a line.
struct LimitLine
{
    double amountUsd = 0;
    std::optional<double> enteredBs;
    std::optional<double> granoUsd;
    bool cash = false;
};

// Empty when the line may be recorded; else the refusal. Cash is exempt outside refunds; a line may pass
// what is due only by less than one step.
QString limitRefusal(const LimitLine& line, const PanelMoney& money);
// The refusal's text for this charge.
QString limitText(const PanelMoney& money);
// A typed Bs amount of a method that is not cash that passes the Bs due (shown under the field).
bool bsBreaksLimit(double bs, const PanelMoney& money);

// Reading typed amounts: digits with one decimal point or comma; none for anything else.
std::optional<double> parseAmount(const QString& text);
// What an amount field keeps while typed: digits and one separator, at most `decimals` after it.
QString keepAmountChars(const QString& text, int decimals = 2);

} // namespace talmir::payments
