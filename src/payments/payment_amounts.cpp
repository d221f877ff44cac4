/*
 * Works out what is still due in dollars, bolívares and euros, what the amount fields start with,
 * how typed text is read and when an entry goes over the due. The functions hold no state: the
 * panel ones take a PanelMoney and pass its rates through knownRate and its debt through bsDue, so
 * defaults and limits start from the same figures. validatePaymentAmount instead checks a payment
 * against the lines already entered. Bolívar amounts are compared after rounding to cents, so
 * floating noise doesn't decide a refusal.
 */
#include "payments/payment_amounts.h"

#include "core/formatters.h"
#include "core/money.h"
#include "payments/bs_shares.h"
#include "payments/payment_methods_offered.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

const QString kCovered = u"El ticket ya está cubierto: no queda saldo por cobrar."_s;

// Whole cents of an amount after the floating cent rounding, read as the integer it stands for.
qint64 floatingCents(double amount)
{
    return qRound64(roundCents(amount) * 100);
}

double finiteOrZero(double x)
{
    return std::isfinite(x) ? x : 0.0;
}

// Far beyond any charge: keeps the search for the EUR default bounded whatever rates come in.
constexpr int kMaxEurSteps = 100'000;

} // namespace

QString dollars(double amount)
{
    return u"$"_s + toFixedText(finiteOrZero(amount), 2);
}

double storeCreditRemaining(const QList<PaymentLine>& payments, double storeCreditUsd)
{
    double used = 0;
    for (const auto& line : payments) {
        if (line.method == method_code::creditoFavor)
            used += finiteOrZero(line.amountUSD);
    }
    return std::max(0.0, roundCents(finiteOrZero(storeCreditUsd) - used));
}

AmountVerdict validatePaymentAmount(const PaymentAmountInput& input)
{
    const double amount = finiteOrZero(input.amountUsd);
    if (input.method == method_code::creditoFavor) {
        const double available = finiteOrZero(input.storeCreditUsd);
        if (available <= 0)
            return { false, u"El cliente no tiene crédito a favor disponible."_s };
        const double remaining = storeCreditRemaining(input.payments, available);
        // The cent of slack lets rounding differences pass: with 5.00 left, 5.005 is accepted and
        // 5.02 refused.
        if (amount > remaining + 0.01) {
            const double used = roundCents(available - remaining);
            if (used > 0)
                return { false,
                    u"Ya se canjearon %1 de los %2 disponibles: quedan %3."_s.arg(
                        dollars(used), dollars(available), dollars(remaining)) };
            return { false, u"Crédito a favor insuficiente: disponible %1."_s.arg(dollars(available)) };
        }
    }

    // Cash may exceed the due because change can be given. The test comes after the store credit
    // check, so that limit has already been applied.
    if (isCashMethod(input.method, input.methodKind))
        return {};

    if (const auto& bs = input.enBolivares) {
        const qint64 falta = floatingCents(bs->falta);
        // Going over is refused only if one cent less would still cover the debt. With Bs 100.00
        // due, a payment worth 100.30 passes when a cent less gives 99.94, because no smaller
        // payment would do; 100.60 is refused when a cent less gives 100.24.
        if (floatingCents(bs->delPago) > falta && floatingCents(bs->conUnCentavoMenos) >= falta) {
            if (falta <= 0)
                return { false, kCovered };
            return { false,
                u"Faltan Bs %1 por cobrar: con este medio no se puede pagar de más ni dar vuelto."_s.arg(
                    formatNumber2(bs->falta)) };
        }
        return {};
    }

    double paid = 0;
    for (const auto& line : input.payments)
        paid += finiteOrZero(line.amountUSD);
    const double remaining = roundCents(finiteOrZero(input.totalUsd) - paid);
    if (amount > remaining + 0.001) {
        if (remaining <= 0)
            return { false, kCovered };
        return { false,
            u"Faltan %1 por cobrar: con este medio no se puede pagar de más ni dar vuelto."_s.arg(dollars(remaining)) };
    }
    return {};
}

std::optional<double> knownRate(std::optional<double> rate)
{
    // Zero, negative and non-finite rates count as unknown, so callers can divide by the result.
    if (rate && std::isfinite(*rate) && *rate > 0)
        return rate;
    return std::nullopt;
}

std::optional<double> bsDue(const PanelMoney& money)
{
    // The exact figure wins over dollars times rate and needs no rate. It is returned unclamped,
    // while the fallback never goes below zero.
    if (money.remainingBsExact && std::isfinite(*money.remainingBsExact))
        return money.remainingBsExact;
    if (const auto r = knownRate(money.rate))
        return std::max(0.0, finiteOrZero(money.remainingUSD)) * *r;
    return std::nullopt;
}

std::optional<double> eurDue(const PanelMoney& money)
{
    const auto r = knownRate(money.rate);
    const auto e = knownRate(money.eurRate);
    if (!r || !e)
        return std::nullopt;
    return std::max(0.0, finiteOrZero(money.remainingUSD)) * *r / *e;
}

namespace {

// The fewest euro cents whose dollars cover the Bs due.
double smallestEurCovering(double due, double usdRate, double eurRate)
{
    const Int128 wanted = round2(due);
    // Starts two cents under the estimate and climbs, since rounding the dollars to four decimals
    // can shift the answer. With Bs 100 due, 40 per dollar and 50 per euro, it starts at 1.98 (Bs
    // 99.00), tries 1.99 (99.50) and stops at 2.00, worth $2.50 or Bs 100.
    qint64 cents = std::max<qint64>(0, static_cast<qint64>(std::floor(due / eurRate * 100)) - 2);
    for (int step = 0; step < kMaxEurSteps; ++step, ++cents) {
        const double usd = round4(static_cast<double>(cents) / 100 * eurRate / usdRate);
        if (!(round2(usdToBs(usd, usdRate)) < wanted))
            break;
    }
    return static_cast<double>(cents) / 100;
}

std::optional<double> positiveOrNone(std::optional<double> value)
{
    if (value && std::isfinite(*value) && *value > 0)
        return value;
    return std::nullopt;
}

} // namespace

PanelDefaults panelDefaults(const PanelMoney& money)
{
    const auto r = knownRate(money.rate);
    const auto e = knownRate(money.eurRate);
    const auto due = bsDue(money);
    PanelDefaults defaults;
    // A charge with a known bolívar debt derives its dollars and euros from that debt, so that the
    // suggestions cover it. Returns, and charges without a rate, start from remainingUSD.
    if (!money.returnMode && due && *due > 0 && r) {
        defaults.usd = bsToUsdExact(*due, *r);
        if (e)
            defaults.eur = smallestEurCovering(*due, *r, *e);
    } else {
        defaults.usd = money.remainingUSD;
        defaults.eur = eurDue(money);
    }
    defaults.bs = due;
    // Zero or negative defaults become none, which amountFieldText shows as an empty field.
    defaults.usd = positiveOrNone(defaults.usd);
    defaults.eur = positiveOrNone(defaults.eur);
    defaults.bs = positiveOrNone(defaults.bs);
    return defaults;
}

QString amountFieldText(std::optional<double> value)
{
    if (!value || !std::isfinite(*value) || *value <= 0)
        return {};
    // Written as the cashier writes it: a decimal comma, no grouping (the field reads either separator).
    return toFixedText(*value, 2).replace(u'.', u',');
}

double usdForBs(double bs, const PanelMoney& money)
{
    const auto r = knownRate(money.rate);
    if (!r)
        return 0;
    const double exact = money.remainingBsExact ? finiteOrZero(*money.remainingBsExact) : 0.0;
    // With an exact debt the remaining dollars are derived from it, so both figures passed on
    // describe the same debt: Bs 100 at 36.50 gives 2.7397.
    const double remainingUsd = exact > 0 ? round4(exact / *r) : finiteOrZero(money.remainingUSD);
    return usdForBsEntry(bs, r, remainingUsd, exact);
}

std::optional<double> usdForEur(double eur, const PanelMoney& money)
{
    const auto r = knownRate(money.rate);
    const auto e = knownRate(money.eurRate);
    if (!r || !e)
        return std::nullopt;
    // Four decimals keep small euro amounts apart: at 50 per euro and 40 per dollar, one euro cent
    // is $0.0125, which two decimals would cut to 0.01.
    return round4(finiteOrZero(eur) * *e / *r);
}

std::optional<double> eurStepUsd(const PanelMoney& money)
{
    return usdForEur(0.01, money);
}

CreditEntry creditEntry(const QString& method, double usd, const PanelMoney& money)
{
    CreditEntry entry { usd, std::nullopt };
    const bool credit = method == method_code::credito || method == method_code::creditoFavor;
    const auto r = knownRate(money.rate);
    const double exact = money.remainingBsExact ? finiteOrZero(*money.remainingBsExact) : 0.0;
    if (!credit || money.returnMode || !r || exact <= 0)
        return entry;
    // An amount that matches the whole debt to the cent is replaced by the exact debt. For Bs 100
    // at 36.50, typing 2.74 would be worth Bs 100.01; the entry becomes 2.7397 with enteredBs 100.
    if (round2(usd) == round2(bsToUsdExact(exact, *r))) {
        entry.amountUsd = round4(exact / *r);
        entry.enteredBs = exact;
    }
    return entry;
}

QString limitText(const PanelMoney& money)
{
    const auto due = bsDue(money);
    if (!due)
        return u"Con este medio no se cobra más de lo que falta."_s;
    if (money.returnMode)
        return u"Falta reembolsar %1: con este medio no se reembolsa más que eso."_s.arg(formatBs(*due));
    return u"Falta cobrar %1: con este medio no se cobra más que eso."_s.arg(formatBs(*due));
}

QString limitRefusal(const LimitLine& line, const PanelMoney& money)
{
    // Only a charge lets cash go over; a cash refund is held to what remains.
    if (line.cash && !money.returnMode)
        return {};
    const auto due = bsDue(money);
    const auto r = knownRate(money.rate);
    if (line.enteredBs) {
        if (due && round2(*line.enteredBs) > round2(*due))
            return limitText(money);
        return {};
    }
    const double amount = finiteOrZero(line.amountUsd);
    if (money.returnMode || !due || !r) {
        // Half a cent of slack absorbs rounding: with 10.00 left, 10.004 passes and 10.01 doesn't.
        if (amount > std::max(0.0, finiteOrZero(money.remainingUSD)) + 0.005)
            return limitText(money);
        return {};
    }
    const double step = line.granoUsd && *line.granoUsd > 0 ? *line.granoUsd : 0.01;
    const Int128 wanted = round2(*due);
    // Over is allowed when one step less would fall short. With Bs 100 due at 36.50, 2.74 gives
    // 100.01 but 2.73 gives under 100, so it passes; 2.75 is refused because 2.74 already covers
    // the debt.
    if (round2(usdToBs(amount, *r)) > wanted && round2(usdToBs(std::max(0.0, amount - step), *r)) >= wanted)
        return limitText(money);
    return {};
}

bool bsBreaksLimit(double bs, const PanelMoney& money)
{
    const auto due = bsDue(money);
    return due && round2(bs) > round2(*due);
}

std::optional<double> parseAmount(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QString normal = trimmed;
    normal.replace(u',', u'.');
    int points = 0;
    for (const QChar c : normal) {
        if (c == u'.')
            ++points;
        else if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
    }
    // Grouped text such as "1.234,56" has two separators and is refused rather than guessed at.
    // Signs were already refused above, so no negative value comes out.
    if (points > 1 || normal == u"."_s)
        return std::nullopt;
    bool ok = false;
    const double value = normal.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString keepAmountChars(const QString& text, int decimals)
{
    QString kept;
    int separator = -1;
    for (const QChar c : text) {
        if (c.isDigit() && c.unicode() < 128) {
            // The difference counts the separator itself: with two decimals, "12,34" gives 5 - 2 =
            // 3, so further digits are dropped. Later separators are dropped too, which turns
            // "1.234,56" into "1.23".
            if (separator >= 0 && kept.size() - separator > decimals)
                continue;
            kept.append(c);
        } else if ((c == u'.' || c == u',') && separator < 0) {
            separator = static_cast<int>(kept.size());
            kept.append(c);
        }
    }
    return kept;
}

} // namespace talmir::payments
