/*
 * Works out which drawer bills can be marked as handed over and how a click changes the marks. No
 * method alters the object: groups builds the rows from the three lists, and toggled returns a new
 * list of ids. A denomination repeated in m_denominations means that many bills of it leave, which
 * is also the limit on its marks.
 */
#include "payments/bill_choice.h"

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace talmir::payments {

BillChoice::BillChoice(QList<double> denominations, QList<data::DrawerBill> drawer, QStringList chosen)
    : m_denominations(std::move(denominations))
    , m_drawer(std::move(drawer))
    , m_chosen(std::move(chosen))
{ }

const data::DrawerBill* BillChoice::bill(const QString& id) const
{
    for (const data::DrawerBill& candidate : m_drawer) {
        if (candidate.id == id)
            return &candidate;
    }
    return nullptr;
}

bool BillChoice::hasCandidates() const
{
    return std::any_of(m_drawer.cbegin(), m_drawer.cend(),
        [this](const data::DrawerBill& bill) { return m_denominations.contains(bill.denomination); });
}

int BillChoice::identified() const
{
    // Counts the marks that validChosenBills returns, not the raw length of m_chosen.
    return static_cast<int>(validChosenBills(m_denominations, m_drawer, m_chosen).size());
}

QString BillChoice::chipText() const
{
    return u"%1 de %2"_s.arg(identified()).arg(total());
}

QString BillChoice::footerText() const
{
    return allIdentified() ? BILLS_ALL_IDENTIFIED_FOOTER : BILLS_PARTLY_IDENTIFIED_FOOTER;
}

QList<BillChoice::Group> BillChoice::groups(const QString& search) const
{
    QList<double> distinct = m_denominations;
    std::sort(distinct.begin(), distinct.end(), std::greater<>());
    // std::unique drops only neighbouring repeats, so the sort must come first: 20, 5, 20 becomes
    // 20, 20, 5 and then 20, 5.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const QString needle = search.trimmed();

    QList<Group> groups;
    for (double denomination : distinct) {
        Group group;
        group.denomination = denomination;
        const auto leaving = std::count(m_denominations.cbegin(), m_denominations.cend(), denomination);
        group.title = u"%1 · entrega %2"_s.arg(dollarBillLabel(denomination)).arg(leaving);
        int position = 0;
        for (const data::DrawerBill& bill : m_drawer) {
            if (bill.denomination != denomination)
                continue;
            // Counted before the search filter, so a bill without serial keeps its number during a
            // search, and zero below means an empty drawer, not a search without results.
            ++position;
            const bool chosen = m_chosen.contains(bill.id);
            if (!needle.isEmpty() && !chosen && !bill.serial.contains(needle, Qt::CaseInsensitive))
                continue;
            const QString label = bill.serial.isEmpty() ? u"sin serial · %1"_s.arg(position) : bill.serial;
            group.rows.append({ bill.id, label, chosen });
        }
        if (position == 0)
            group.title += u" · la gaveta no tiene ninguno anotado"_s;
        groups.append(group);
    }
    return groups;
}

QStringList BillChoice::toggled(const QString& billId) const
{
    QStringList next = m_chosen;
    if (next.contains(billId)) {
        next.removeAll(billId);
        return next;
    }
    const data::DrawerBill* clicked = bill(billId);
    if (!clicked)
        return next;
    const auto leaving = std::count(m_denominations.cbegin(), m_denominations.cend(), clicked->denomination);
    // With none leaving, the excess below would be one more than the marks found and at() would
    // run past the end.
    if (leaving == 0)
        return next;
    // Keeps the order of marking. With two $20 leaving and A, B marked, clicking C gives an excess
    // of 2 + 1 - 2 = 1: A goes and B, C remain.
    QStringList sameDenomination;
    for (const QString& id : next) {
        const data::DrawerBill* other = bill(id);
        if (other && other->denomination == clicked->denomination)
            sameDenomination.append(id);
    }
    // Room for the new one: the earliest marks of its denomination give way.
    for (qsizetype excess = sameDenomination.size() + 1 - leaving, i = 0; i < excess; ++i)
        next.removeAll(sameDenomination.at(i));
    next.append(billId);
    return next;
}

} // namespace talmir::payments
