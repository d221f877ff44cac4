#pragma once

// The sale's totals in USD and bolívares, with the IGTF on foreign-currency payments and what is
// missing, what is change, what is rounding and what is an excess. The arithmetic is the fiscal
// printer's (fiscal_line.h) and the IGTF module's (igtf.h, exact_money.h).

#include "payments/igtf.h"
#include "pos/pos_types.h"

#include <QList>
#include <QMap>

#include <optional>

namespace talmir::pos {

struct SaleTotalsInput
{
    QList<PosLine> lines {};
    QList<payments::PaymentLine> payments {};
    bool returnMode = false;
    std::optional<double> rate {}; // Bs per USD; none while unknown
    bool percibeIgtf = false; // this till charges IGTF
    QList<payments::IgtfMethodInfo> methods {}; // the active payment methods
    double igtfRate = payments::IGTF_POR_DEFECTO; // the IGTF rate in force
};

struct SaleTotals
{
    double exemptUSD = 0;
    double taxableBaseUSD = 0;
    double vatUSD = 0;
    double igtfUSD = 0;
    double subtotalUSD = 0;
    double totalUSD = 0;
    std::optional<double> totalBs {};
    std::optional<double> igtfBs {};
    std::optional<double> igtfBaseBs {};
    double igtfRate = 0;
    bool percibeIgtf = false;
    std::optional<double> subtotalBs {};
    std::optional<double> exemptBs {};
    std::optional<double> taxableBaseBs {};
    std::optional<double> vatBs {};
    QMap<QString, double> taxableBaseByRateBs; // VAT rate as text ("0.16") -> base in Bs
    double savingsUSD = 0;
    double paidUSD = 0;
    double remainingUSD = 0;
    double changeUSD = 0;
    std::optional<double> changeBs {};
    double redondeoBs = 0;
    double sePasaBs = 0;
    std::optional<double> faltaBs {};
    double itemCount = 0;

    friend bool operator==(const SaleTotals&, const SaleTotals&) = default;
};

SaleTotals computeSaleTotals(const SaleTotalsInput& input);

// The USD column of the totals as the cashier reads it, in cents that add up: exempt + base + VAT + IGTF
// is the total shown, which is the Bs total's USD. With the rate, exempt and base are their Bs at the
// rate; the VAT row takes the cent the roundings leave.
struct ShownTotalsUsd
{
    double exempt = 0;
    double base = 0;
    double vat = 0;
    double igtf = 0;
    double total = 0;
};
ShownTotalsUsd shownTotalsUsd(const SaleTotals& totals, std::optional<double> rate);

// Outside a return, the scan-required lines still at 0 units.
QList<PosLine> unscannedLines(const QList<PosLine>& lines, bool returnMode);

// Something to charge, fully and exactly paid, and nothing left to scan.
bool isPayable(const SaleTotals& totals, const QList<PosLine>& lines, bool returnMode);

} // namespace talmir::pos
