/*
 * Builds journal rows for counted bills, bills taken in a sale and bills paid out, and checks
 * typed serials before a count is accepted. The three builders return plain rows for the caller to
 * store and write nothing themselves. Serial comparison goes through serialKey on both the typed
 * and the drawer side, so spacing and case do not hide a duplicate.
 */
#include "cash/cash_bill_entries.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace talmir::cash {

namespace {

// Blank text becomes a null string, so a serial field left with spaces is stored as no serial.
QString trimmedOrNull(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString() : trimmed;
}

} // namespace

QList<data::NewCashBill> billsFromCounts(const QString& currency, const CountMap& counts, const QString& sessionId,
    const BillOverrides& overrides, const SerialMap& serials)
{
    QList<data::NewCashBill> bills;
    // The loop follows the currency's table, so a count under a denomination outside it produces
    // no row.
    for (const int face : denomsFor(currency)) {
        const qint64 count = billCount(counts.value(face));
        const QStringList typed = serials.value(face);
        for (qint64 k = 0; k < count; ++k) {
            data::NewCashBill bill;
            bill.cashSessionId = sessionId;
            bill.currency = currency;
            bill.denomination = face;
            bill.direction = overrides.direction.value_or(BillDirection::in);
            bill.reason = overrides.reason.value_or(BillReason::opening);
            bill.notes = overrides.notes.value_or(QString());
            bill.terminalId = overrides.terminalId.value_or(QString());
            // Serials are matched by position and may be fewer than the bills: with 3 counted and
            // 1 typed, the second and third rows have none. Serials beyond the count are ignored.
            bill.serial = k < typed.size() ? trimmedOrNull(typed.at(k)) : QString();
            bills.append(bill);
        }
    }
    return bills;
}

QList<data::NewCashBill> billsFromSale(const SaleBills& sale)
{
    QList<data::NewCashBill> bills;
    for (const auto& received : sale.bills) {
        // An entry without a positive denomination is not a bill and is skipped without an error.
        if (received.denomination <= 0)
            continue;
        data::NewCashBill bill;
        bill.cashSessionId = sale.cashSessionId;
        bill.clientUuid = sale.clientUuid;
        bill.provisionalNumber = sale.provisionalNumber;
        bill.customerDoc = sale.customerDoc;
        bill.customerName = sale.customerName;
        bill.currency = sale.currency;
        bill.denomination = received.denomination;
        bill.serial = trimmedOrNull(received.serial);
        bill.direction = BillDirection::in;
        bill.reason = BillReason::sale;
        bills.append(bill);
    }
    return bills;
}

QList<data::NewCashBill> billsFromPayout(const PayoutBills& payout)
{
    QList<data::NewCashBill> bills;
    for (const auto& given : payout.salen) {
        if (given.denomination <= 0)
            continue;
        data::NewCashBill bill;
        bill.cashSessionId = payout.cashSessionId;
        bill.clientUuid = payout.clientUuid;
        bill.provisionalNumber = payout.provisionalNumber;
        bill.customerDoc = payout.customerDoc;
        bill.customerName = payout.customerName;
        bill.currency = payout.currency;
        bill.denomination = given.denomination;
        // The serial of an outgoing bill is passed on as given, without the trimming applied to
        // typed ones.
        bill.serial = given.serial;
        bill.direction = BillDirection::out;
        bill.reason = payout.reason;
        bill.fromBillId = given.fromBillId;
        // The journal needs to know who chose the bill, because the closing treats a cashier's
        // choice as final and may reassign the system's.
        bill.chosenBy = given.elegidoPor.isEmpty() ? ChosenBy::sistema : given.elegidoPor;
        bills.append(bill);
    }
    return bills;
}

// For example " ab 12 " becomes "AB12". It serves comparison; messages and rows keep the text as
// typed.
QString serialKey(const QString& serial)
{
    QString key;
    for (const QChar c : serial) {
        if (!c.isSpace())
            key.append(c.toUpper());
    }
    return key;
}

QStringList serialProblems(
    const QString& currency, const CountMap& counts, const SerialMap& serials, const QList<data::DrawerBill>& drawer)
{
    QSet<QString> inDrawer;
    for (const auto& bill : drawer) {
        const QString key = serialKey(bill.serial);
        // The denomination is part of the key, so the same serial on a 20 and on a 50 is not a
        // clash. Drawer bills without a serial cannot clash and are left out.
        if (!key.isEmpty())
            inDrawer.insert(QString::number(bill.denomination) + u':' + key);
    }
    QStringList problems;
    for (const int face : denomsFor(currency)) {
        const qint64 count = billCount(counts.value(face));
        const QStringList typed = serials.value(face);
        // Starts afresh for each denomination, for the same reason.
        QSet<QString> seen;
        for (qint64 k = 0; k < count && k < typed.size(); ++k) {
            const QString key = serialKey(typed.at(k));
            if (key.isEmpty())
                continue;
            const QString shown = typed.at(k).trimmed();
            if (seen.contains(key)) {
                const QString problem = u"El serial %1 está anotado dos veces en los billetes de %2."_s.arg(
                    shown, billLabel(currency, face));
                // A serial typed three times in the same way would give the same message twice, so
                // it is added once.
                if (!problems.contains(problem))
                    problems.append(problem);
                // The first occurrence was already checked against the drawer, so the repeat skips
                // that test.
                continue;
            }
            seen.insert(key);
            if (inDrawer.contains(QString::number(face) + u':' + key)) {
                problems.append(u"El billete de %1 con serial %2 ya está en la gaveta: revise el serial."_s.arg(
                    billLabel(currency, face), shown));
            }
        }
    }
    return problems;
}

} // namespace talmir::cash
