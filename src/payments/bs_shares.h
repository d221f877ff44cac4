#pragma once

// The Bs still due and the Bs share of each payment, on the exact conversions of core/money.h.
// Inputs that may be missing are optional; NaN and infinities count as missing (or 0 where an
// amount is read).

#include "core/money.h"
#include "payments/payment_line.h"

#include <QList>

#include <optional>

namespace talmir::payments {

// Bs below which a refund counts as complete.
inline constexpr double TOLERANCIA_DE_COBRO = 0.05;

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
