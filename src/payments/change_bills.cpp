/*
 * Works out which dollar bills to hand out and which drawer bills stand behind them. suggestBills
 * proposes counts for an amount, billsFromCountMap spreads counts into a list of single bills,
 * validChosenBills trims the cashier's picks to that list, and assignChangeBills ties each
 * outgoing bill to one in the drawer. The functions keep no state and change nothing in the drawer
 * they are given.
 */
#include "payments/change_bills.h"

#include "core/money.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// Beyond any drawer: keeps the cent arithmetic exact in 64 bits for whatever amount comes in.
constexpr double largestSuggestedAmount = 1e12;

} // namespace

QList<double> billsFromCountMap(const QMap<double, int>& counts)
{
    QList<double> bills;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        for (int i = 0; i < it.value(); ++i)
            bills.append(it.key());
    }
    // The map runs from smallest to largest, so the list is turned round: {1: 2, 20: 1} gives 20,
    // 1, 1.
    std::sort(bills.begin(), bills.end(), std::greater<>());
    return bills;
}

QList<ChangeBill> assignChangeBills(
    const QList<double>& denominations, const QList<data::DrawerBill>& drawer, const QStringList& chosenIds)
{
    const QSet<QString> chosen(chosenIds.cbegin(), chosenIds.cend());
    // The queues keep the drawer's order, also for the chosen bills, and point into `drawer`,
    // which must not change during the call.
    QHash<double, std::deque<const data::DrawerBill*>> chosenQueue;
    QHash<double, std::deque<const data::DrawerBill*>> freeQueue;
    for (const data::DrawerBill& bill : drawer)
        (chosen.contains(bill.id) ? chosenQueue : freeQueue)[bill.denomination].push_back(&bill);

    QList<ChangeBill> out;
    for (double denomination : denominations) {
        auto& mine = chosenQueue[denomination];
        auto& others = freeQueue[denomination];
        // With 20, 20, 20 to give, drawer bills a and b of 20 and b chosen: the first is b by the
        // cashier, the second a by the system, the third has no id or serial.
        if (!mine.empty()) {
            const data::DrawerBill* bill = mine.front();
            mine.pop_front();
            out.append({ denomination, ELEGIDO_POR_CAJERO, bill->id, bill->serial });
        } else if (!others.empty()) {
            const data::DrawerBill* bill = others.front();
            others.pop_front();
            out.append({ denomination, ELEGIDO_POR_SISTEMA, bill->id, bill->serial });
        } else {
            out.append({ denomination, ELEGIDO_POR_SISTEMA, QString(), QString() });
        }
    }
    return out;
}

QStringList validChosenBills(
    const QList<double>& denominations, const QList<data::DrawerBill>& drawer, const QStringList& chosenIds)
{
    QHash<double, int> room;
    for (double denomination : denominations)
        ++room[denomination];
    QHash<QString, double> inDrawer;
    for (const data::DrawerBill& bill : drawer)
        inDrawer.insert(bill.id, bill.denomination);

    QStringList valid;
    QSet<QString> taken;
    for (const QString& id : chosenIds) {
        const auto bill = inDrawer.constFind(id);
        // A bill gone from the drawer meanwhile, or one named twice, counts for nothing.
        if (bill == inDrawer.constEnd() || taken.contains(id))
            continue;
        // A denomination that is not leaving starts at 0 here, so its picks are dropped. With one
        // 20 leaving and two chosen, the first in chosenIds stays.
        int& left = room[bill.value()];
        if (left <= 0)
            continue;
        --left;
        taken.insert(id);
        valid.append(id);
    }
    return valid;
}

QMap<double, qint64> suggestBills(double amount, const QMap<double, qint64>& stock)
{
    QMap<double, qint64> result;
    // NaN and infinity must stop here: clamp does not catch NaN, and casting it to an integer is
    // undefined.
    if (!std::isfinite(amount))
        return result;
    const double bounded = std::clamp(amount, 0.0, largestSuggestedAmount);
    // Rounds to the nearest cent, so the divisions below are exact integer ones.
    auto cents = static_cast<qint64>(std::floor(bounded * 100 + 0.5));
    for (double denomination : USD_SUGGESTION_DENOMS) {
        const auto step = static_cast<qint64>(denomination * 100);
        // Negative stock counts as none. For 37.50 with one 20, three 10s, one 2 and nine 1s: 3750
        // cents take the 20, then one 10, the 2 and five 1s, and 50 cents stay out. A bill once
        // taken is not given back, so the result may add up to less than the amount.
        const qint64 count = std::min(std::max<qint64>(stock.value(denomination, 0), 0), cents / step);
        if (count > 0) {
            result.insert(denomination, count);
            cents -= count * step;
        }
    }
    return result;
}

QString dollarBillLabel(double denomination)
{
    return u"$"_s + shortestDecimalText(denomination);
}

} // namespace talmir::payments
