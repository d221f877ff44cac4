/*
 * Turns a till's series and counter into its provisional sale numbers, with one row per terminal
 * in terminal_local_counter holding both. Seeding and saving the series take values from the
 * server's JSON, drop unusable ones and throw on those too large. Drawing makes sure the row
 * exists, increments it and combines the result with the stored series, or with one read from the
 * terminal code. The steps may run in whatever order, because each statement creates the row if
 * needed and leaves the other column of an existing row alone.
 */
#include "data/numbering_repository.h"

#include "data/till_values.h"

#include <cmath>
#include <optional>

namespace talmir::data {

namespace {

// With 50 stored, a seed of 42 leaves 50 and a seed of 60 sets 60, so numbers already drawn
// offline are not drawn again.
const QString kSeedCounter
    = QStringLiteral("INSERT INTO terminal_local_counter (terminal_id, last_number) VALUES (?, ?) "
                     "ON CONFLICT(terminal_id) DO UPDATE SET last_number = MAX(last_number, excluded.last_number)");

// A new row starts at 0, but on conflict only the series changes: resetting last_number here would
// repeat numbers.
const QString kSaveSeries
    = QStringLiteral("INSERT INTO terminal_local_counter (terminal_id, last_number, series) VALUES (?, 0, ?) "
                     "ON CONFLICT(terminal_id) DO UPDATE SET series = excluded.series");

// The draw is a plain UPDATE, which would touch nothing for a terminal without a row.
const QString kEnsureCounter
    = QStringLiteral("INSERT INTO terminal_local_counter (terminal_id, last_number) VALUES (?, 0) "
                     "ON CONFLICT(terminal_id) DO NOTHING");

const QString kDrawNumber
    = QStringLiteral("UPDATE terminal_local_counter SET last_number = last_number + 1 WHERE terminal_id = ? "
                     "RETURNING last_number, series");

constexpr qint64 kSeriesFactor = 1'000'000;

// A stored series counts only when it is an integer of 1 or more.
std::optional<qint64> usableSeries(const QVariant& stored)
{
    // NULL means that no series was stored, so the caller falls back to the terminal code.
    if (stored.isNull())
        return std::nullopt;
    bool ok = false;
    const double value = stored.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 1 || value > kMaxSeries || std::floor(value) != value)
        return std::nullopt;
    return static_cast<qint64>(value);
}

std::optional<double> integerOfOneOrMore(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double v = value.toDouble();
    if (!std::isfinite(v) || v < 1 || std::floor(v) != v)
        return std::nullopt;
    return v;
}

} // namespace

qint64 seriesFromTerminalCode(const QString& terminalCode)
{
    QString digits;
    for (const QChar c : terminalCode) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    // Leading zeros go before the length check: 'CAJA-0012' gives 12, where '0012' would count as
    // four digits and end up as 999. A code with only zeros becomes empty and gives 1.
    while (digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    if (digits.isEmpty())
        return 1;
    if (digits.size() > 3)
        return 999;
    return digits.toLongLong();
}

void seedProvisionalCounter(db::Database& db, const QString& terminalId, const QJsonValue& lastNumber)
{
    if (terminalId.isEmpty() || !lastNumber.isDouble())
        return;
    const double number = lastNumber.toDouble();
    if (!std::isfinite(number) || number <= 0)
        return;
    // Compared against the maximum plus one because the fraction is dropped below:
    // 999,999,999,999.5 still fits once floored.
    if (number >= static_cast<double>(kMaxProvisionalCounter) + 1) {
        throw NumberOutOfRange(
            QStringLiteral("El último número provisional que envió el servidor (%1) está fuera de rango: el contador "
                           "de la caja sigue donde estaba.")
                .arg(QString::number(number, 'g', 17)));
    }
    db.execute(kSeedCounter, { terminalId, static_cast<qint64>(std::floor(number)) });
}

void guardarSerieDeLaCaja(db::Database& db, const QString& terminalId, const QJsonValue& series)
{
    const auto value = integerOfOneOrMore(series);
    if (terminalId.isEmpty() || !value)
        return;
    if (*value > kMaxSeries) {
        throw NumberOutOfRange(
            QStringLiteral("La serie de la caja que envió el servidor (%1) está fuera de rango (máximo %2): se "
                           "conserva la anterior.")
                .arg(QString::number(*value, 'g', 17))
                .arg(kMaxSeries));
    }
    db.execute(kSaveSeries, { terminalId, static_cast<qint64>(*value) });
}

QString nextProvisionalNumber(db::Database& db, const QString& terminalId, const QString& terminalCode)
{
    db.execute(kEnsureCounter, { terminalId });
    const auto rows = db.select(kDrawNumber, { terminalId });
    qint64 counter = 1;
    QVariant storedSeries;
    if (!rows.isEmpty()) {
        counter = rows.first().value(QStringLiteral("last_number")).toLongLong();
        storedSeries = rows.first().value(QStringLiteral("series"));
    }
    if (counter > kMaxProvisionalCounter) {
        throw NumberOutOfRange(QStringLiteral(
            "El contador de números provisionales de esta caja llegó a su máximo: consulte con soporte."));
    }
    // Series 12 with counter 345 gives 12 × 1,000,000 + 345 = "12000345".
    const qint64 series = usableSeries(storedSeries).value_or(seriesFromTerminalCode(terminalCode));
    return QString::number(series * kSeriesFactor + counter);
}

} // namespace talmir::data
