#pragma once

// The cash the system believes is in the drawer, as the sales screen uses it: what the change of a sale
// may draw on, and the warning when a cash refund asks more than the drawer should hold.

#include "payments/payment_line.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

class QObject;

namespace talmir {
class Clock;
class QueryCache;
class QueryObserver;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::pos {

struct DrawerCash
{
    double usd = 0;
    double bs = 0;

    friend bool operator==(const DrawerCash&, const DrawerCash&) = default;
};

// The shift's expected cash: its own account (opening, sales, returns, movements, the server's snapshot),
// which is the opening amounts while nothing else happened; none when the till does not know the shift.
std::optional<DrawerCash> expectedDrawerCash(db::Database& db, const Clock& clock, const QString& sessionId);

// The screen's follow-up of the shift's expected cash, under the cash-session family of queries: whatever
// refreshes the drawer's figures refreshes it too.
QueryObserver* useExpectedDrawerCash(
    QueryCache& cache, db::Database& db, const Clock& clock, const QString& sessionId, QObject* parent);

// What the change of the sale may draw on: the drawer plus the cash taken in this sale (dollars of the
// dollar-cash payments; bolívares of the Bs-cash ones, as entered or at the rate).
DrawerCash cashForChange(
    const DrawerCash& drawer, const QList<payments::PaymentLine>& payments, std::optional<double> rate);

// A cash refund of a return against what the drawer should hold less the cash refunds already entered:
// "El sistema ve … en la gaveta y el reembolso pide …" when it asks more than a cent over; none
// otherwise, for other methods, or for Bs without a rate. The refund goes ahead either way.
std::optional<QString> refundCashWarning(const QString& method, double amountUsd, std::optional<double> enteredBs,
    std::optional<double> rate, const DrawerCash& drawer, const QList<payments::PaymentLine>& refunds);

} // namespace talmir::pos

Q_DECLARE_METATYPE(talmir::pos::DrawerCash)
