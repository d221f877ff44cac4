/*
 * Works out which exchange rate is charged on a business date. The date is rolled forward to a
 * bank business day, the rows of the currency pair are sifted for that day's rate, and the latest
 * earlier rate stands in when there is none. The choice itself works only on the rows and holidays
 * it is given; the functions that take a database load the mirror tables and delegate to it, so
 * both routes follow one rule. Days are compared as YYYY-MM-DD text, which sorts in calendar
 * order.
 */
#include "data/rates_repository.h"

#include "data/till_values.h"

#include <QDate>
#include <QRegularExpression>

#include <stdexcept>

namespace talmir::data {

namespace {

const QString kRatesOfPair = QStringLiteral("SELECT id, currency_from, currency_to, source, rate, effective_date,"
                                            " is_overridden, created_at FROM exchange_rates"
                                            " WHERE currency_from = ? AND currency_to = ?");
const QString kHolidays = QStringLiteral("SELECT date FROM bank_holidays");
const QString kDeleteHolidays = QStringLiteral("DELETE FROM bank_holidays");
const QString kInsertHoliday = QStringLiteral("INSERT OR REPLACE INTO bank_holidays (date, name) VALUES (?, ?)");

// Bounds the walk in nextBusinessDay, so a calendar that marks every day as a holiday cannot keep
// it looping.
constexpr int kMaxDaysAhead = 31;

const QString kBcv = QStringLiteral("BCV");

// Drops any time part: "2024-06-03T00:00:00" becomes "2024-06-03". A shorter text comes back
// whole.
QString dayOf(const QString& effectiveDate)
{
    return effectiveDate.left(10);
}

// Checks the shape only: "2024-13-45" passes, which is why tasaQueRigeDe also asks whether the
// business date is valid.
bool isDayText(const QString& day)
{
    // Anchored on the whole text: "$" alone would also accept a date followed by a line break.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(\d{4}-\d{2}-\d{2})")));
    return pattern.match(day).hasMatch();
}

bool isChargeable(const ExchangeRate& rate)
{
    return rate.source == kBcv || rate.source == QLatin1String("manual");
}

bool isBusinessDay(const QDate& date, const QSet<QString>& holidays)
{
    const int weekday = date.dayOfWeek();
    return weekday != Qt::Saturday && weekday != Qt::Sunday && !holidays.contains(date.toString(Qt::ISODate));
}

// A business day comes back unchanged. Saturday 2024-06-01 moves to Monday 2024-06-03, or to
// Tuesday 2024-06-04 when that Monday is a holiday. If the limit is reached, the last day tried is
// returned even though it was not found to be a business day.
QDate nextBusinessDay(QDate date, const QSet<QString>& holidays)
{
    for (int step = 0; step < kMaxDaysAhead && !isBusinessDay(date, holidays); ++step)
        date = date.addDays(1);
    return date;
}

// The later day wins; on the same day "BCV" beats another source; otherwise the first stays.
const ExchangeRate* better(const ExchangeRate* best, const ExchangeRate* candidate)
{
    if (!best)
        return candidate;
    const QString bestDay = dayOf(best->effectiveDate);
    const QString day = dayOf(candidate->effectiveDate);
    if (day > bestDay)
        return candidate;
    if (day == bestDay && candidate->source == kBcv && best->source != kBcv)
        return candidate;
    return best;
}

} // namespace

ExchangeRate ExchangeRate::fromRow(const db::Row& row)
{
    ExchangeRate rate;
    rate.id = row.value(QStringLiteral("id")).toString();
    rate.currencyFrom = row.value(QStringLiteral("currency_from")).toString();
    rate.currencyTo = row.value(QStringLiteral("currency_to")).toString();
    rate.source = row.value(QStringLiteral("source")).toString();
    rate.rate = row.value(QStringLiteral("rate")).toDouble();
    rate.effectiveDate = row.value(QStringLiteral("effective_date")).toString();
    rate.isOverridden = row.value(QStringLiteral("is_overridden")).toLongLong() != 0;
    rate.createdAt = row.value(QStringLiteral("created_at")).toString();
    return rate;
}

QString fechaDeCaracas(const QDateTime& moment)
{
    return Clock::businessDateOf(moment).toString(Qt::ISODate);
}

QString fechaDeCaracas(const Clock& clock)
{
    return fechaDeCaracas(clock.now());
}

TasaQueRige tasaQueRigeDe(const QList<ExchangeRate>& rows, const QString& businessDate, const QSet<QString>& holidays)
{
    const QDate date = QDate::fromString(businessDate, Qt::ISODate);
    // Both checks are needed: Qt's ISO parser can accept text after the day, while the comparisons
    // below rely on exactly ten characters.
    if (!isDayText(businessDate) || !date.isValid())
        throw std::invalid_argument(QStringLiteral("Fecha inválida: %1").arg(businessDate).toStdString());

    TasaQueRige result;
    result.dia = businessDate;
    const QString required = nextBusinessDay(date, holidays).toString(Qt::ISODate);
    result.fechaRequerida = required;
    result.diaHabil = required == businessDate;

    // Both pointers refer to elements of `rows`, so the winner is copied into the result before
    // returning.
    const ExchangeRate* ofRequiredDay = nullptr;
    const ExchangeRate* earlier = nullptr;
    for (const auto& row : rows) {
        const QString day = dayOf(row.effectiveDate);
        // A row with a malformed day is skipped rather than reported, since its text could not be
        // ordered against `required`.
        if (!isChargeable(row) || !isDayText(day))
            continue;
        if (day == required)
            ofRequiredDay = better(ofRequiredDay, &row);
        else if (day < required) // a later day's rate never holds before its day
            earlier = better(earlier, &row);
    }
    if (ofRequiredDay) {
        result.tasa = *ofRequiredDay;
        result.fechaAplicada = required;
    } else if (earlier) {
        // Asked for Saturday 2024-06-01 with no holidays, the required day is 2024-06-03. If the
        // newest usable row is of 2024-05-31, that rate is applied and marked provisional.
        result.tasa = *earlier;
        result.fechaAplicada = dayOf(earlier->effectiveDate);
        result.provisional = true;
    }
    return result;
}

TasaQueRige findTasaQueRige(db::Database& db, const Clock& clock, const QString& currencyFrom,
    const QString& currencyTo, const QString& businessDate)
{
    QList<ExchangeRate> rates;
    for (const auto& row : db.select(kRatesOfPair, { currencyFrom, currencyTo }))
        rates << ExchangeRate::fromRow(row);
    // The stored rows are passed on unfiltered, since source and day are judged in tasaQueRigeDe;
    // a malformed date therefore throws from here too.
    return tasaQueRigeDe(
        rates, businessDate.isEmpty() ? fechaDeCaracas(clock) : businessDate, findLocalBankHolidays(db));
}

// Empty when no chargeable rate exists on or before the required day. The provisional mark is
// dropped, so callers who need it must use findTasaQueRige.
std::optional<ExchangeRate> findOperationalRate(
    db::Database& db, const Clock& clock, const QString& currencyFrom, const QString& currencyTo)
{
    return findTasaQueRige(db, clock, currencyFrom, currencyTo).tasa;
}

std::optional<ExchangeRate> pickOperationalRate(
    const QList<ExchangeRate>& rows, const QString& businessDate, const QSet<QString>& holidays)
{
    return tasaQueRigeDe(rows, businessDate, holidays).tasa;
}

QList<ExchangeRate> soloTasasDeCobro(const QList<ExchangeRate>& rows)
{
    QList<ExchangeRate> kept;
    for (const auto& row : rows)
        if (isChargeable(row))
            kept << row;
    return kept;
}

QSet<QString> findLocalBankHolidays(db::Database& db)
{
    QSet<QString> days;
    // Cut to the day so that entries match the ISO text that isBusinessDay looks up.
    for (const auto& row : db.select(kHolidays))
        days.insert(dayOf(row.value(QStringLiteral("date")).toString()));
    return days;
}

void replaceLocalBankHolidays(db::Database& db, const QList<BankHoliday>& holidays)
{
    replaceMirror(db, kDeleteHolidays, kInsertHoliday, holidays, [](const BankHoliday& holiday) -> QVariantList {
        return { holiday.date.left(10), holiday.name };
    });
}

} // namespace talmir::data
