#pragma once

// Counting the drawer's foreign cash bill by bill: the denomination tables, the count maps every
// counting screen edits, their totals, the form in which counts travel to the server, and the
// composition of an amount from the bills at hand. Amounts are whole cents; bolívares are counted by
// total, never by bill.

#include "data/banknotes_repository.h"

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::cash {

using Cents = qint64;

inline const QString USD = QStringLiteral("USD");
inline const QString EUR = QStringLiteral("EUR");

// Face values, largest first.
const QList<int>& usdDenoms(); // 100, 50, 20, 10, 5, 2, 1
const QList<int>& eurDenoms(); // 500, 200, 100, 50, 20, 10, 5
// The euro table for "EUR", the dollar table for anything else.
const QList<int>& denomsFor(const QString& currency);
// "$" for dollars (and anything that is not euros), "€" for euros.
QString currencySymbol(const QString& currency);
// "$20", "€500".
QString billLabel(const QString& currency, int denomination);

// Denomination → the count as the cashier typed it ({20: "3", 5: "1"}).
using CountMap = QMap<int, QString>;
// Denomination → one serial per bill, in order; a blank text is a bill without serial.
using SerialMap = QMap<int, QStringList>;

// More bills of one denomination than any drawer holds: such a count is not a count.
inline constexpr qint64 kMaxBillCount = 999'999;

// The count a typed text holds: its leading decimal digits (blanks before them allowed). Empty, not
// a number, negative or beyond kMaxBillCount: 0.
qint64 billCount(const QString& text);

// Σ denomination × count over the given table.
Cents sumDenomsCents(const QList<int>& denominations, const CountMap& counts);
// The same in currency units (exact: whole cents).
double sumDenoms(const QList<int>& denominations, const CountMap& counts);
// Bills counted over the given table.
qint64 countBills(const QList<int>& denominations, const CountMap& counts);

// One line of a denomination list: how counts travel to the server.
struct DenominationCount
{
    qint64 count = 0;
    QString currency;
    int denomination = 0;

    friend bool operator==(const DenominationCount&, const DenominationCount&) = default;
};
using DenominationList = QList<DenominationCount>;

// Only counts above 0, largest denomination first.
DenominationList toDenominationList(const QString& currency, const CountMap& counts);
// Back to a count map: the entries of that currency with a count above 0 (a denomination outside the
// currency's table is dropped).
CountMap fromDenominationList(const QString& currency, const DenominationList& list);
// [{count, currency, denomination}] as the server reads it.
QJsonArray denominationListJson(const DenominationList& list);

// The drawer's stock of one currency as a count map.
CountMap stockToCounts(const QList<data::BillStock>& stock, const QString& currency);

// The sum of two count maps (only positive counts, as text).
CountMap addCounts(const CountMap& a, const CountMap& b);

// The bills that pay `amount` exactly from those counted, largest denominations first: as many of the
// largest as still leave a payable rest. None when no combination of the bills at hand makes the amount
// (also for a negative amount, or one that is not a whole number of the smallest unit).
std::optional<CountMap> composeAmount(double amount, const CountMap& counts, const QList<int>& denominations);
// The largest amount up to `amount` that the bills at hand can pay exactly, in currency units.
double maxGivable(double amount, const CountMap& counts, const QList<int>& denominations);

struct CountDifference
{
    int denomination = 0;
    qint64 contado = 0;
    qint64 esperado = 0;
    qint64 dif = 0; // contado − esperado

    friend bool operator==(const CountDifference&, const CountDifference&) = default;
};
// For each denomination of the currency's table, largest first, whose counted and stock counts differ.
QList<CountDifference> countVsStock(const QString& currency, const CountMap& counted, const CountMap& stock);

// "$1.234,50" or "€1.234,50": es-VE, narrow symbol, two decimals.
QString formatForeign(const QString& currency, Cents amount);
// "$40 + €20": each currency with an amount above 0, dollars first; "0" when none.
QString formatForeignSummary(Cents usd, Cents eur);

// A money amount typed by the cashier ("1250", "1250.5", "1250,50", "-3"), in cents rounded half up
// beyond the second decimal. None when empty or not a number.
std::optional<Cents> parseAmountText(const QString& text);

// Cents of a money amount held as a double (exact decimal rounding); NaN and infinities give 0.
Cents toCents(double amount);
double fromCents(Cents cents);

} // namespace talmir::cash
