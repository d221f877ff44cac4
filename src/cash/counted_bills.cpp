/*
 * Checks the serials of counted bills against those already in the drawer, then records the bills.
 */
#include "cash/counted_bills.h"

#include "core/chained_error.h"

namespace talmir::cash {

QStringList countedSerialProblems(db::Database& db, const QString& sessionId, const QString& currency,
    const CountMap& counts, const SerialMap& serials)
{
    // Without a shift there is no drawer to compare with, so only the count and its serials are
    // checked.
    const auto drawer
        = sessionId.isEmpty() ? QList<data::DrawerBill>() : data::billetesEnGaveta(db, sessionId, currency);
    return serialProblems(currency, counts, serials, drawer);
}

QList<data::NewCashBill> recordCountedBills(db::Database& db, const QString& sessionId, const QString& currency,
    const CountMap& counts, const SerialMap& serials, const BillOverrides& overrides)
{
    QList<data::NewCashBill> bills;
    // Checking and recording share one transaction; the first problem is thrown before any bill is
    // written.
    db.transaction([&] {
        const auto problems = countedSerialProblems(db, sessionId, currency, counts, serials);
        if (!problems.isEmpty())
            throw ChainedError(problems.first());
        bills = billsFromCounts(currency, counts, sessionId, overrides, serials);
        data::recordCashBills(db, bills);
    });
    return bills;
}

} // namespace talmir::cash
