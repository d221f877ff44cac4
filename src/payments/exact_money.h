#pragma once

// Exact conversions between USD and bolívares, the Bs still due and the Bs share of each payment.
// Scaled forms: whole cents (× 100), ten-thousandths of USD (× 10,000), rate units (× 10^8).
// Inputs that may be missing are optional; NaN and infinities count as missing (or 0 where an
// amount is read).

#include "core/money.h"
#include "payments/payment_line.h"

#include <QList>

#include <optional>

namespace talmir::payments {

// Bs below which a refund counts as complete.
inline constexpr double TOLERANCIA_DE_COBRO = 0.05;

// The amount in whole cents, exact decimal rounding (an integer, not a two-decimal amount).
Int128 round2(double amount);
// A USD amount in ten-thousandths.
Int128 toUsd4(double amount);
// A rate in rate units (8 decimals); also how two rates are compared.
Int128 scaleRate8(double rate);

// Whole cents of amount4 × rate8 ÷ 10^10, half away from zero.
Int128 scaledProductToCents(Int128 amount4, Int128 rate8);

// USD at 4 decimals times the rate at 8, rounded once to the cent. 0 without a rate.
double usdToBs(double usd, double rate);

// The fewest USD cents whose usdToBs reaches bsCents; 0 when either is not positive.
Int128 minUsdCentsFor(Int128 bsCents, Int128 rate8);

// minUsdCentsFor(round2(bs), scaleRate8(rate)) ÷ 100.
double bsToUsdExact(double bs, double rate);

// amount × rate to the cent, exact (the IGTF of an amount).
double productToCent(double amount, double rate);

// The IGTF of a base, the one rounding of it everywhere (sales screen, payments on account, notes): the
// exact product of the base in cents and the rate, half away from zero, as the fiscal printer works it.
Int128 igtfCentsOf(Int128 baseCents, double igtfRate);
double igtfOf(double baseBs, double igtfRate);

// The Bs a payment brought: the card terminal's charge wins over what the cashier typed; none
// at or under half a cent.
std::optional<double> bsFigureOf(const PaymentLine& line);

// Bs still due (never below 0); none without a positive total and rate.
std::optional<double> remainingBs(
    const QList<PaymentLine>& lines, std::optional<double> totalBs, std::optional<double> rate);

// One Bs amount per line, in order: foreign lines 0, the other Bs lines their figure, and one
// remainder line (the last Bs cash line, else the last line without a Bs figure, else the last Bs
// line) whatever makes the Bs part equal the total less the foreign part. Without a total or a
// rate, foreign lines get 0 and the rest their figure or USD × rate (0 when there is no rate).
QList<double> splitBsPayments(const QList<PaymentLine>& lines, std::optional<double> totalBs,
    std::optional<double> rate, double foreignRoundingBs = 0);

// USD to record for a payment entered in Bs; a payment of exactly what is due records the USD due.
double usdForBsEntry(double amountBs, std::optional<double> rate, double remainingUsd, double remainingBsExact);

// The Bs total with the change rounding (or an anchored adjustment) applied.
std::optional<double> applyRoundingToChange(std::optional<double> totalBs, double shownUsd, double computedUsd,
    std::optional<double> rate, std::optional<double> anchoredBs);

} // namespace talmir::payments
