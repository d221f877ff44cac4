#pragma once

// Bills counted into a shift (its opening float, a deposit) go into the journal with their serials,
// unless a serial is written twice or belongs to a bill the drawer already holds.

#include "cash/cash_bill_entries.h"
#include "db/database.h"

namespace talmir::cash {

// What is wrong with the serials of a count against the shift's drawer (empty: nothing). A failing
// read of the drawer is thrown.
QStringList countedSerialProblems(db::Database& db, const QString& sessionId, const QString& currency,
    const CountMap& counts, const SerialMap& serials);

// Records the counted bills (billsFromCounts with the overrides). Refuses with the first serial
// problem, writing nothing; all the rows land together or none does.
QList<data::NewCashBill> recordCountedBills(db::Database& db, const QString& sessionId, const QString& currency,
    const CountMap& counts, const SerialMap& serials, const BillOverrides& overrides = {});

} // namespace talmir::cash
