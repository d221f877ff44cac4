/*
 * Works out Bs amounts for payment lines with plain functions that keep no state between calls.
 * Totals and rates pass through one filter first, so the arithmetic after it can multiply and
 * divide without meeting NaN, zero or a negative rate. Where a Bs line has its own Bs figure, that
 * figure is used instead of its USD times the rate, both for what is still due and for the split.
 * The split then gives one line the difference, so that cent roundings do not pile up in the
 * total.
 */
#include "payments/bs_shares.h"

#include <algorithm>
#include <cmath>

namespace talmir::payments {

namespace {

double orZero(double x)
{
    return std::isfinite(x) ? x : 0.0;
}

// A rate or total that counts: present, finite and above 0.
std::optional<double> positive(std::optional<double> x)
{
    if (x && std::isfinite(*x) && *x > 0)
        return x;
    return std::nullopt;
}

} // namespace

// A terminal charge of 0, NaN or nothing falls through to the typed amount. A negative charge does
// not: it is picked and then gives no figure, so -5 with 100 typed returns none.
std::optional<double> bsFigureOf(const PaymentLine& line)
{
    const auto nonZero = [](std::optional<double> v) { return v && std::isfinite(*v) && *v != 0; };
    double x = 0;
    if (nonZero(line.terminalChargeBs))
        x = *line.terminalChargeBs;
    else if (nonZero(line.enteredBs))
        x = *line.enteredBs;
    if (x > 0.005)
        return roundCents(x);
    return std::nullopt;
}

std::optional<double> remainingBs(
    const QList<PaymentLine>& lines, std::optional<double> totalBs, std::optional<double> rate)
{
    const auto total = positive(totalBs);
    const auto r = positive(rate);
    if (!total || !r)
        return std::nullopt;
    double foreign = 0;
    double national = 0;
    for (const PaymentLine& line : lines) {
        if (line.isFx) {
            foreign = roundCents(foreign + usdToBs(orZero(line.amountUSD), *r));
        } else {
            const auto figure = bsFigureOf(line);
            national = roundCents(national + (figure ? *figure : usdToBs(orZero(line.amountUSD), *r)));
        }
    }
    // With 1000 due at rate 50, a foreign line of 10 USD takes 500 and a Bs figure of 300 leaves
    // 200. Overpaying gives 0, not a negative amount.
    return std::max(0.0, roundCents(*total - foreign - national));
}

QList<double> splitBsPayments(const QList<PaymentLine>& lines, std::optional<double> totalBs,
    std::optional<double> rate, double foreignRoundingBs)
{
    QList<double> shares(lines.size(), 0.0);
    const auto total = positive(totalBs);
    const auto r = positive(rate);
    // A missing total alone still lets the rate convert: 2 USD at 50 becomes 100.
    if (!total || !r) {
        // Without a usable rate a line with no Bs figure is worth 0 Bs here, never NaN.
        const double plainRate = r.value_or(0.0);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].isFx)
                continue;
            const auto figure = bsFigureOf(lines[i]);
            shares[i] = figure ? *figure : roundCents(orZero(lines[i].amountUSD) * plainRate);
        }
        return shares;
    }

    double foreignSum = 0;
    for (const PaymentLine& line : lines) {
        if (line.isFx)
            foreignSum += usdToBs(orZero(line.amountUSD), *r);
    }
    // The rounding lowers the foreign part and so raises the Bs due: with 1000 total, 400.30
    // foreign and 0.30 rounding, 600 is due. A negative rounding counts as 0.
    const double foreign = roundCents(foreignSum - std::max(0.0, orZero(foreignRoundingBs)));
    const double bsDue = roundCents(*total - foreign);

    // Each pass runs only if the one before found nothing, and walks backwards so that the last
    // match wins.
    qsizetype remainder = -1;
    for (qsizetype i = lines.size() - 1; i >= 0 && remainder < 0; --i) {
        if (!lines[i].isFx && lines[i].method == u"EFECTIVO_BS")
            remainder = i;
    }
    for (qsizetype i = lines.size() - 1; i >= 0 && remainder < 0; --i) {
        if (!lines[i].isFx && !bsFigureOf(lines[i]))
            remainder = i;
    }
    for (qsizetype i = lines.size() - 1; i >= 0 && remainder < 0; --i) {
        if (!lines[i].isFx)
            remainder = i;
    }
    // The list is empty or wholly foreign, so no line can carry a difference and the zeros stand.
    if (remainder < 0)
        return shares;

    double others = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].isFx || i == remainder)
            continue;
        const auto figure = bsFigureOf(lines[i]);
        shares[i] = figure ? *figure : usdToBs(orZero(lines[i].amountUSD), *r);
        others = roundCents(others + shares[i]);
    }
    // The remainder line's own figure is ignored: with 600 due and 450 on the others it gets 150,
    // even if 200 was typed. It goes negative when the others exceed what is due.
    shares[remainder] = roundCents(bsDue - others);
    return shares;
}

double usdForBsEntry(double amountBs, std::optional<double> rate, double remainingUsd, double remainingBsExact)
{
    const auto r = positive(rate);
    if (!r)
        return 0;
    // Dividing back would drift: 10.01 USD at 36.57 is 366.07 Bs, which divides to 10.0101.
    if (remainingBsExact > 0 && remainingUsd > 0 && round2(amountBs) == round2(remainingBsExact))
        return round4(remainingUsd);
    return round4(orZero(amountBs) / *r);
}

std::optional<double> applyRoundingToChange(std::optional<double> totalBs, double shownUsd, double computedUsd,
    std::optional<double> rate, std::optional<double> anchoredBs)
{
    if (!totalBs || !std::isfinite(*totalBs))
        return std::nullopt;
    // An anchored adjustment replaces the computed one and needs no rate.
    if (anchoredBs && std::isfinite(*anchoredBs))
        return roundCents(*totalBs + *anchoredBs);
    const auto r = positive(rate);
    if (!r)
        return totalBs;
    // Showing 10.00 for a computed 9.98 at rate 50 adds 1.00 Bs.
    return roundCents(*totalBs + roundCents((orZero(shownUsd) - orZero(computedUsd)) * *r));
}

} // namespace talmir::payments
