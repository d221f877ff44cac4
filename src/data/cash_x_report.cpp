/*
 * Turns offline sales and returns into signed drawer movements and folds a list of movements into
 * the X report. Money entering the drawer is positive, money leaving it negative, so plain
 * addition gives every total. A document is expanded first, with the method kinds deciding which
 * amounts carry bolívares and which change counts as cash. The summary then groups movements by
 * key and by type, and works out the expected cash from the grouped totals. Nothing here reads the
 * database or keeps state between calls.
 */
#include "data/cash_x_report.h"

#include "core/money.h"

#include <algorithm>
#include <cmath>

namespace talmir::data {

namespace {

const QString kCashUsd = QStringLiteral("EFECTIVO_USD");
const QString kCashBs = QStringLiteral("EFECTIVO_BS");

bool movesNoCash(const QString& method)
{
    return method == QLatin1String("CREDITO_FAVOR") || method == QLatin1String("CREDITO");
}

// The prefix keeps EFECTIVO_ codes counting as cash even when the stored methods do not list them.
bool isCash(const MethodKinds& kinds, const QString& method)
{
    return kinds.cash.contains(method) || method.startsWith(QLatin1String("EFECTIVO_"));
}

bool isForeign(const MethodKinds& kinds, const QString& method)
{
    return kinds.foreignCurrency.contains(method);
}

// Gives a magnitude without sign; the caller negates it for returns. A recorded bolívar amount
// wins over conversion, a foreign method without one yields 0, and anything else is converted: 10
// USD at a rate of 36.5 gives 365.
double paymentBs(const OfflineDrawerPayment& payment, const MethodKinds& kinds, double rate)
{
    if (payment.amountBs && std::abs(*payment.amountBs) > 0)
        return roundCents(std::abs(*payment.amountBs));
    if (isForeign(kinds, payment.paymentMethod))
        return 0;
    return roundCents(std::abs(payment.amountUsd) * rate);
}

DrawerMovement paymentMovement(const QString& type, const OfflineDrawerPayment& payment, double usd, double bs)
{
    DrawerMovement movement { type, payment.paymentMethod, usd, bs, {}, {} };
    if (!payment.posTerminalCode.isEmpty()) {
        movement.posTerminalCode = payment.posTerminalCode;
        movement.cardType = payment.cardType;
    }
    return movement;
}

} // namespace

MethodKinds MethodKinds::builtIn()
{
    return { { QStringLiteral("EFECTIVO_USD"), QStringLiteral("EFECTIVO_EUR"), QStringLiteral("ZELLE") },
        { QStringLiteral("EFECTIVO_USD"), QStringLiteral("EFECTIVO_EUR"), QStringLiteral("EFECTIVO_BS") } };
}

// A non-empty table replaces the built-in sets entirely, nothing is merged. The two tests are
// independent, so a method can be both foreign and cash, which the choice of change method relies
// on.
MethodKinds MethodKinds::of(const QList<PaymentMethodRow>& methods)
{
    if (methods.isEmpty())
        return builtIn();
    MethodKinds kinds;
    for (const auto& m : methods) {
        if (m.appliesIgtf)
            kinds.foreignCurrency.insert(m.code);
        if (m.kind == QLatin1String("efectivo"))
            kinds.cash.insert(m.code);
    }
    return kinds;
}

QList<DrawerMovement> documentDrawerMovements(const OfflineDrawerDocument& document, const MethodKinds& kinds)
{
    QList<DrawerMovement> movements;
    const double rate = document.exchangeRateUsdBs;

    // Taking the absolute value before negating makes a refund leave the drawer whichever sign the
    // document stored.
    if (document.type == QLatin1String("return")) {
        for (const auto& payment : document.payments) {
            if (movesNoCash(payment.paymentMethod))
                continue;
            movements.append(paymentMovement(
                QStringLiteral("return"), payment, -std::abs(payment.amountUsd), -paymentBs(payment, kinds, rate)));
        }
    } else {
        for (const auto& payment : document.payments) {
            if (movesNoCash(payment.paymentMethod))
                continue;
            movements.append(
                paymentMovement(QStringLiteral("sale"), payment, payment.amountUsd, paymentBs(payment, kinds, rate)));
        }

        // The change handed back, in the method it actually left the drawer.
        double paidUsd = 0;
        // Payments that move no cash are summed too, because they also cover the total: 12 in
        // credit plus 10 in cash against 20 leaves 2 of change.
        for (const auto& payment : document.payments)
            paidUsd += payment.amountUsd;
        paidUsd = round4(paidUsd);
        const double overpaid = round4(paidUsd - document.totalUsd);

        const bool anyCash = std::any_of(document.payments.cbegin(), document.payments.cend(),
            [&](const OfflineDrawerPayment& p) { return isCash(kinds, p.paymentMethod); });
        // Empty means the change is unknown and must come from the overpayment. Without a cash
        // payment it is a known 0, so an overpaid card sale hands nothing back.
        std::optional<double> knownBs;
        if (!anyCash)
            knownBs = 0.0;
        else if (document.changeBs)
            knownBs = std::max(0.0, roundCents(*document.changeBs));

        // Recorded bolívares take priority: 73 at a rate of 36.5 is 2 USD. The separate zero case
        // matters when there is no rate, since a known absence of change must not fall through to
        // the overpayment. Overpayments under half a cent are ignored.
        double changeUsd = 0;
        if (knownBs && rate > 0)
            changeUsd = round4(*knownBs / rate);
        else if (knownBs && *knownBs == 0)
            changeUsd = 0;
        else if (overpaid >= 0.005)
            changeUsd = overpaid;

        // With no dollar part recorded, all the change leaves in one method: the one named by the
        // document, else the first foreign cash method among the payments, else bolívares.
        if (!document.changeUsdGiven) {
            if (changeUsd > 0.0001) {
                QString method = document.changeRestMethod;
                if (method.isEmpty()) {
                    for (const auto& payment : document.payments) {
                        if (isForeign(kinds, payment.paymentMethod) && isCash(kinds, payment.paymentMethod)) {
                            method = payment.paymentMethod;
                            break;
                        }
                    }
                }
                if (method.isEmpty())
                    method = kCashBs;
                const double bs = isForeign(kinds, method) ? 0.0 : -(knownBs ? *knownBs : roundCents(changeUsd * rate));
                movements.append({ QStringLiteral("sale"), method, -roundCents(changeUsd), bs, {}, {} });
            }
        } else {
            const double change = roundCents(changeUsd);
            // The dollars handed back can't exceed the change: 8 recorded against a change of 5
            // counts as 5 and leaves no rest.
            const double dollars = std::clamp(roundCents(*document.changeUsdGiven), 0.0, std::max(0.0, change));
            if (dollars > 0.0001)
                movements.append({ QStringLiteral("sale"), kCashUsd, -dollars, 0.0, {}, {} });
            const double rest = roundCents(change - dollars);
            const QString method = document.changeRestMethod.isEmpty() ? kCashBs : document.changeRestMethod;
            // A rest left as store credit moves no cash.
            if (rest > 0.0001 && isCash(kinds, method)) {
                // Subtracting from the recorded bolívares avoids converting the rounded rest
                // again. With 200 Bs of change at a rate of 40 and 3 USD given, the rest is 2 USD
                // and 200 - 120 = 80 Bs.
                const double bs
                    = knownBs ? std::max(0.0, roundCents(*knownBs - dollars * rate)) : roundCents(rest * rate);
                movements.append({ QStringLiteral("sale"), method, -rest, -bs, {}, {} });
            }
        }
    }

    // Applies to returns as well as sales. The sign is kept and the dollar amount is 0, so it
    // shifts the expected bolívares without touching the dollar adjustments.
    if (document.changeRoundingBs && std::abs(*document.changeRoundingBs) > 0.001)
        movements.append(
            { QStringLiteral("adjustment"), kCashBs, 0.0, roundCents(*document.changeRoundingBs), {}, {} });
    return movements;
}

// Card movements are totalled per terminal and card type, apart from their method. An unrecognised
// type is inferred from the method: terminal P1 with TDC gives "P1|credito", any other method
// "P1|debito".
QString drawerMovementKey(const DrawerMovement& movement)
{
    if (movement.posTerminalCode.isEmpty())
        return movement.paymentMethod;
    QString cardType = movement.cardType;
    if (cardType != QLatin1String("debito") && cardType != QLatin1String("credito"))
        cardType
            = movement.paymentMethod == QLatin1String("TDC") ? QStringLiteral("credito") : QStringLiteral("debito");
    return movement.posTerminalCode + QLatin1Char('|') + cardType;
}

// A method without movements counts as zero. Only the dollar side of EFECTIVO_USD and the bolívar
// side of EFECTIVO_BS are used, so euros stay out of the expected dollars.
DrawerExpected expectedDrawerCash(const QMap<QString, MethodTotal>& byMethod, double openingUsd, double openingBs)
{
    return { roundCents(openingUsd + byMethod.value(kCashUsd).totalUsd),
        roundCents(openingBs + byMethod.value(kCashBs).totalBs) };
}

LocalXReport summarizeDrawerMovements(const QList<DrawerMovement>& movements, double openingUsd, double openingBs)
{
    LocalXReport report;
    QMap<QString, double> usdByType;
    QMap<QString, CashByCurrency> byCurrency;
    for (const auto& movement : movements) {
        // A withdrawal in bolívares is bolívares out of the drawer, whatever it was worth in dollars.
        CashByCurrency& moved = byCurrency[movement.type];
        if (movement.paymentMethod == kCashBs)
            moved.bs += movement.amountBs;
        else
            moved.usd += movement.amountUsd;
        MethodTotal& total = report.byMethod[drawerMovementKey(movement)];
        total.count += 1;
        total.totalUsd = round4(total.totalUsd + movement.amountUsd);
        total.totalBs = roundCents(total.totalBs + movement.amountBs);
        // Sums by type stay unrounded until the end, unlike the method totals. A type with no
        // field of its own below still counts in its method's total and in the movement count.
        usdByType[movement.type] += movement.amountUsd;
    }
    XReportTotals& t = report.totals;
    t.openingUsd = openingUsd;
    t.openingBs = openingBs;
    t.salesUsd = roundCents(usdByType.value(QStringLiteral("sale")));
    t.returnsUsd = roundCents(usdByType.value(QStringLiteral("return")));
    t.depositsUsd = roundCents(usdByType.value(QStringLiteral("deposit")));
    t.payoutsUsd = roundCents(usdByType.value(QStringLiteral("payout")));
    const auto rounded = [](const CashByCurrency& cash) {
        return CashByCurrency { roundCents(cash.usd), roundCents(cash.bs) };
    };
    // Set even when nothing was moved, as zeros, so an empty value keeps meaning that the report
    // does not say.
    t.payouts = rounded(byCurrency.value(QStringLiteral("payout")));
    t.deposits = rounded(byCurrency.value(QStringLiteral("deposit")));
    t.adjustmentsUsd = roundCents(usdByType.value(QStringLiteral("adjustment")));
    t.receivablePaymentsUsd = roundCents(usdByType.value(QStringLiteral("receivable_payment")));
    t.movementCount = movements.size();
    const DrawerExpected expected = expectedDrawerCash(report.byMethod, openingUsd, openingBs);
    t.expectedUsd = expected.expectedUsd;
    t.expectedBs = expected.expectedBs;
    return report;
}

} // namespace talmir::data
