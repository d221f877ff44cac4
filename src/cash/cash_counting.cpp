/*
 * Turns bill counts typed as text, stock rows and denomination lists into one another and into
 * cent totals, and works out which bills at hand can pay an amount. Counts stay as text in a map
 * keyed by face value, and reading that text in one place makes blank, malformed or oversized
 * entries count as zero everywhere. Paying an amount first scales it to whole units of the
 * denominations' common step, tries the largest bills first, and searches exactly only when that
 * leaves a rest. Sums and comparisons run on integer cents; doubles appear at the edges. There is
 * no shared mutable state, so calls may come in any order.
 */
#include "cash/cash_counting.h"

#include "core/formatters.h"
#include "core/money.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace talmir::cash {

namespace {

// Past this many smallest units an exact search is not tried: the largest-first walk answers alone.
// A drawer never holds that much in one currency (200,000 dollars or 1,000,000 euros).
constexpr qint64 kExactSearchUnits = 200'000;

// The bills at hand in units of the table's common step (whole dollars, five euros).
struct Bills
{
    qint64 step = 0; // cents of one unit; 0: no usable denomination
    // The three vectors run in parallel: one index means the same denomination in each, and the
    // walk and the search both rely on the descending order.
    std::vector<qint64> units; // per denomination, largest first
    std::vector<qint64> counts;
    std::vector<int> faces;

    qint64 total() const
    {
        qint64 sum = 0;
        for (size_t i = 0; i < units.size(); ++i)
            sum += units[i] * counts[i];
        return sum;
    }
};

// Denominations may come unsorted or repeated; a repeated face left in would offer its bills
// twice. Faces of zero or less are skipped.
Bills billsAtHand(const CountMap& counts, const QList<int>& denominations)
{
    Bills bills;
    QList<int> faces = denominations;
    std::sort(faces.begin(), faces.end(), std::greater<int>());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    for (const int face : faces) {
        if (face <= 0)
            continue;
        // Starting from 0, the first gcd is the face itself. The dollar table ends at a step of
        // 100 cents, the euro table at 500, so a 20 euro bill is 4 units and every division by the
        // step is exact.
        bills.step = std::gcd(bills.step, qint64(face) * 100);
        bills.faces.push_back(face);
    }
    for (const int face : bills.faces) {
        bills.units.push_back(qint64(face) * 100 / bills.step);
        bills.counts.push_back(billCount(counts.value(face)));
    }
    return bills;
}

// Largest first, as many as fit: the taken counts and what is left.
std::vector<qint64> walk(const Bills& bills, qint64 target, qint64* rest)
{
    std::vector<qint64> taken(bills.units.size(), 0);
    qint64 left = target;
    for (size_t i = 0; i < bills.units.size(); ++i) {
        taken[i] = std::min(bills.counts[i], left / bills.units[i]);
        left -= taken[i] * bills.units[i];
    }
    *rest = left;
    return taken;
}

// reach[i][v]: v units can be paid with the denominations from i on (bounded by their counts).
std::vector<std::vector<char>> reachable(const Bills& bills, qint64 limit)
{
    const size_t n = bills.units.size();
    std::vector<std::vector<char>> reach(n + 1, std::vector<char>(size_t(limit) + 1, 0));
    reach[n][0] = 1;
    // Fewest bills of the current denomination needed to reach each value. It needs no clearing
    // between denominations, because an entry is read only where this pass has already marked the
    // value reachable, and so has just written it.
    std::vector<qint64> used(size_t(limit) + 1, 0);
    for (size_t i = n; i-- > 0;) {
        const qint64 unit = bills.units[i];
        for (qint64 v = 0; v <= limit; ++v) {
            // A value the smaller denominations already pay costs none of this one, which leaves
            // its full count for higher values. With three bills of 2 units and nothing smaller,
            // 2, 4 and 6 are reached with 1, 2 and 3 bills, and 8 is refused because 6 already
            // used all three.
            if (reach[i + 1][size_t(v)]) {
                reach[i][size_t(v)] = 1;
                used[size_t(v)] = 0;
            } else if (v >= unit && reach[i][size_t(v - unit)] && used[size_t(v - unit)] < bills.counts[i]) {
                reach[i][size_t(v)] = 1;
                used[size_t(v)] = used[size_t(v - unit)] + 1;
            }
        }
    }
    return reach;
}

CountMap countMapOf(const Bills& bills, const std::vector<qint64>& taken)
{
    CountMap map;
    for (size_t i = 0; i < taken.size(); ++i) {
        if (taken[i] > 0)
            map.insert(bills.faces[i], QString::number(taken[i]));
    }
    return map;
}

} // namespace

const QList<int>& usdDenoms()
{
    // Largest first; the lists built by going through this table come out in the same order.
    static const QList<int> table { 100, 50, 20, 10, 5, 2, 1 };
    return table;
}

const QList<int>& eurDenoms()
{
    static const QList<int> table { 500, 200, 100, 50, 20, 10, 5 };
    return table;
}

const QList<int>& denomsFor(const QString& currency)
{
    // Any currency other than the euro gets the dollar table, and the symbol below follows the
    // same rule.
    return currency == EUR ? eurDenoms() : usdDenoms();
}

QString currencySymbol(const QString& currency)
{
    return currency == EUR ? u"€"_s : u"$"_s;
}

QString billLabel(const QString& currency, int denomination)
{
    return currencySymbol(currency) + QString::number(denomination);
}

// Reads the leading ASCII digits after trimming: " 007 " is 7, "12x" is 12, while "", "x5" and
// "-3" are 0.
qint64 billCount(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype digits = 0;
    while (digits < trimmed.size() && trimmed.at(digits).isDigit() && trimmed.at(digits).unicode() < 128)
        ++digits;
    if (digits == 0)
        return 0;
    // Leading zeros do not make a count larger.
    qsizetype first = 0;
    while (first < digits - 1 && trimmed.at(first) == u'0')
        ++first;
    // More than six significant digits count as no bills, so the conversion cannot overflow. A
    // count over the maximum also becomes 0 rather than being cut down to it.
    if (digits - first > 6)
        return 0;
    const qint64 value = trimmed.mid(first, digits - first).toLongLong();
    return value > kMaxBillCount ? 0 : value;
}

// Faces in the map that the given denominations lack add nothing. Two bills of 100 and three of 5
// give 21500 cents.
Cents sumDenomsCents(const QList<int>& denominations, const CountMap& counts)
{
    Cents sum = 0;
    for (const int face : denominations)
        sum += Cents(face) * 100 * billCount(counts.value(face));
    return sum;
}

double sumDenoms(const QList<int>& denominations, const CountMap& counts)
{
    return fromCents(sumDenomsCents(denominations, counts));
}

qint64 countBills(const QList<int>& denominations, const CountMap& counts)
{
    qint64 bills = 0;
    for (const int face : denominations)
        bills += billCount(counts.value(face));
    return bills;
}

// Lines follow the table's order, and faces without bills are left out.
DenominationList toDenominationList(const QString& currency, const CountMap& counts)
{
    DenominationList list;
    for (const int face : denomsFor(currency)) {
        const qint64 count = billCount(counts.value(face));
        if (count > 0)
            list.append({ count, currency, face });
    }
    return list;
}

CountMap fromDenominationList(const QString& currency, const DenominationList& list)
{
    const auto& table = denomsFor(currency);
    CountMap counts;
    for (const auto& line : list) {
        // Lines of another currency, with a count out of range or with a face outside the table
        // are dropped. If a face appears twice, the later line replaces the earlier.
        if (line.currency != currency || line.count <= 0 || line.count > kMaxBillCount
            || !table.contains(line.denomination))
            continue;
        counts.insert(line.denomination, QString::number(line.count));
    }
    return counts;
}

QJsonArray denominationListJson(const DenominationList& list)
{
    QJsonArray array;
    for (const auto& line : list) {
        array.append(QJsonObject { { u"count"_s, double(line.count) }, { u"currency"_s, line.currency },
            { u"denomination"_s, line.denomination } });
    }
    return array;
}

CountMap stockToCounts(const QList<data::BillStock>& stock, const QString& currency)
{
    const auto& table = denomsFor(currency);
    CountMap counts;
    for (const auto& row : stock) {
        const int face = int(row.denomination);
        // The denomination is compared again as a double, so a fractional one such as 0.5 is
        // skipped instead of being truncated to a whole face.
        if (row.currency != currency || double(face) != row.denomination || !table.contains(face) || row.count <= 0)
            continue;
        counts.insert(face, QString::number(row.count));
    }
    return counts;
}

CountMap addCounts(const CountMap& a, const CountMap& b)
{
    CountMap sum;
    // A face present in both maps is visited twice, harmlessly: the second visit inserts the same
    // sum again.
    QList<int> faces = a.keys() + b.keys();
    for (const int face : faces) {
        const qint64 count = billCount(a.value(face)) + billCount(b.value(face));
        if (count > 0)
            sum.insert(face, QString::number(count));
    }
    return sum;
}

// Returns the bills that pay exactly the amount, or none when it cannot be done. An empty map is a
// valid answer, meaning that nothing has to be paid.
std::optional<CountMap> composeAmount(double amount, const CountMap& counts, const QList<int>& denominations)
{
    if (!std::isfinite(amount) || amount < 0)
        return std::nullopt;
    const Bills bills = billsAtHand(counts, denominations);
    const Cents cents = toCents(amount);
    if (cents == 0)
        return CountMap {};
    // An amount between steps can never be paid: 12 euros is 1200 cents, not a multiple of 500.
    if (bills.step == 0 || cents % bills.step != 0)
        return std::nullopt;
    const qint64 target = cents / bills.step;
    qint64 rest = 0;
    const auto taken = walk(bills, target, &rest);
    // When the largest-first walk pays the amount it is also what the search below would choose.
    if (rest == 0)
        return countMapOf(bills, taken);
    // Both checks come before the search, whose table grows with the target.
    if (target > bills.total() || target > kExactSearchUnits)
        return std::nullopt;

    // The walk can miss: $6 from one $5 and three $2 is 2 + 2 + 2. Take, largest first, as many bills
    // as still leave a rest the smaller denominations can pay.
    const auto reach = reachable(bills, target);
    if (!reach[0][size_t(target)])
        return std::nullopt;
    std::vector<qint64> chosen(bills.units.size(), 0);
    qint64 left = target;
    for (size_t i = 0; i < bills.units.size(); ++i) {
        qint64 count = std::min(bills.counts[i], left / bills.units[i]);
        // Stops at zero at the latest with the rest still payable, since what is left was payable
        // from this denomination on. In the $6 case the five is dropped because $1 cannot follow
        // it, then three twos leave 0.
        while (count > 0 && !reach[i + 1][size_t(left - count * bills.units[i])])
            --count;
        chosen[i] = count;
        left -= count * bills.units[i];
    }
    return countMapOf(bills, chosen);
}

// The largest amount not above the given one that the bills can pay exactly.
double maxGivable(double amount, const CountMap& counts, const QList<int>& denominations)
{
    if (!std::isfinite(amount) || amount <= 0)
        return 0;
    const Bills bills = billsAtHand(counts, denominations);
    if (bills.step == 0)
        return 0;
    // The division rounds down to a whole step: 12 euros becomes 2 units, so at most 10 can be
    // given.
    const qint64 target = toCents(amount) / bills.step;
    const qint64 total = bills.total();
    if (total <= target)
        return fromCents(total * bills.step);
    qint64 rest = 0;
    walk(bills, target, &rest);
    // Past the search limit the answer is what the walk managed to pay, which is payable but may
    // not be the highest possible.
    if (rest == 0 || target > kExactSearchUnits)
        return fromCents((target - rest) * bills.step);
    const auto reach = reachable(bills, target);
    qint64 best = target;
    // Ends at 0 at the latest, which is always reachable. With one $5 and one $2 and $6 asked, 6
    // is not reachable and 5 is the answer.
    while (best > 0 && !reach[0][size_t(best)])
        --best;
    return fromCents(best * bills.step);
}

QList<CountDifference> countVsStock(const QString& currency, const CountMap& counted, const CountMap& stock)
{
    QList<CountDifference> differences;
    for (const int face : denomsFor(currency)) {
        const qint64 contado = billCount(counted.value(face));
        const qint64 esperado = billCount(stock.value(face));
        // Only faces that differ are listed, with counted minus stock: 3 counted against 5 in
        // stock gives -2, so a negative number means missing bills.
        if (contado != esperado)
            differences.append({ face, contado, esperado, contado - esperado });
    }
    return differences;
}

QString formatForeign(const QString& currency, Cents amount)
{
    return currencySymbol(currency) + formatNumber2(fromCents(amount));
}

QString formatForeignSummary(Cents usd, Cents eur)
{
    QStringList parts;
    if (usd > 0)
        parts.append(u"$"_s + formatDecimal(fromCents(usd), 0, 2));
    if (eur > 0)
        parts.append(u"€"_s + formatDecimal(fromCents(eur), 0, 2));
    return parts.isEmpty() ? u"0"_s : parts.join(u" + "_s);
}

// Accepts an optional sign and one dot or comma, which is always the decimal mark: "1.234" is
// 1.23, not a thousand. ",5" and "5," are valid; a lone sign is not.
std::optional<Cents> parseAmountText(const QString& text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t.startsWith(u'-');
        t = t.mid(1);
    }
    const qsizetype separator = [&] {
        const auto dot = t.indexOf(u'.');
        const auto comma = t.indexOf(u',');
        // With both marks present the text is refused rather than guessing which one groups
        // thousands. A repeated mark fails the digit check further down.
        if (dot >= 0 && comma >= 0)
            return qsizetype(-2);
        return dot >= 0 ? dot : comma;
    }();
    if (separator == -2)
        return std::nullopt;
    const QString whole = separator < 0 ? t : t.left(separator);
    const QString fraction = separator < 0 ? QString() : t.mid(separator + 1);
    const auto digitsOnly = [](const QString& s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
    };
    if ((whole.isEmpty() && fraction.isEmpty()) || !digitsOnly(whole) || !digitsOnly(fraction))
        return std::nullopt;
    // Twelve digits of bolívares is beyond any till; longer texts are no amount.
    QString units = whole;
    while (units.size() > 1 && units.startsWith(u'0'))
        units.remove(0, 1);
    if (units.size() > 12)
        return std::nullopt;
    Cents cents = units.isEmpty() ? 0 : units.toLongLong() * 100;
    // Padding to three digits gives two for the cents and one to round by: "12,345" is 1234 cents,
    // and the 5 makes it 1235. The sign is applied last, so halves round away from zero.
    const QString padded = (fraction + u"000"_s).left(3);
    cents += padded.left(2).toLongLong();
    if (padded.at(2).unicode() >= u'5')
        cents += 1;
    return negative ? -cents : cents;
}

Cents toCents(double amount)
{
    // Not a number and infinity become 0, which would read as nothing to pay; the functions that
    // compose an amount therefore test for them before calling this.
    if (!std::isfinite(amount))
        return 0;
    // Far beyond any drawer: held at a bound that no count reaches rather than overflowing.
    constexpr double kBound = 1e13;
    if (std::fabs(amount) > kBound)
        return amount < 0 ? -Cents(kBound) * 100 : Cents(kBound) * 100;
    return toScaledDecimal(amount, 2).toInt64();
}

double fromCents(Cents cents)
{
    return double(cents) / 100.0;
}

} // namespace talmir::cash
