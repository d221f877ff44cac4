/*
 * Converts loosely typed JSON and stored text into C++ values, and prepares text and lists for SQL
 * statements. The functions share no state. Unusable input mostly yields an empty result or the
 * caller's default, while jsonInteger throws for a number outside its limits.
 */
#include "data/till_values.h"

#include "core/json_fields.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <cmath>

namespace talmir::data {

// Accepts numbers and numeric text, so 5 and " 5 " both give 5. Infinity and NaN count as no
// number.
std::optional<double> jsonNumber(const QJsonValue& value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble()) ? std::optional<double>(value.toDouble()) : std::nullopt;
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return std::nullopt;
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    return std::nullopt;
}

std::optional<qint64> jsonInteger(const QJsonValue& value, const QString& field, qint64 min, qint64 max)
{
    const auto number = jsonNumber(value);
    if (!number)
        return std::nullopt;
    // Truncates toward zero before the range check: with a minimum of 0, -0.5 passes as 0 and -1
    // throws.
    const double whole = std::trunc(*number);
    if (whole < static_cast<double>(min) || whole > static_cast<double>(max)) {
        throw NumberOutOfRange(QStringLiteral("El servidor envió un número fuera de rango en «%1» (%2): no se guarda.")
                                   .arg(field, QString::number(*number, 'g', 17)));
    }
    return static_cast<qint64>(whole);
}

QString jsonString(const QJsonObject& object, const QString& key)
{
    return textField(object, key);
}

// Blank text becomes empty, but other text keeps its outer spaces. Seventeen significant digits
// preserve a double exactly, and 42 still reads "42".
QString jsonValueText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString().trimmed().isEmpty() ? QString() : value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

bool jsonFlag(const QJsonObject& object, const QString& key, bool absent)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0;
    return absent;
}

std::optional<QJsonObject> payloadOf(const db::Row& row)
{
    return parseJsonObject(row.value(QStringLiteral("payload_json")).toString());
}

qint64 countOf(db::Database& db, const QString& sql, const QVariantList& values)
{
    // The SQL must name its count column n.
    return db.select(sql, values).value(0).value(QStringLiteral("n")).toLongLong();
}

QDateTime parseStoredMoment(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    // Ten characters are taken as a bare date, meaning midnight UTC.
    if (t.size() == 10) {
        const QDate date = QDate::fromString(t, Qt::ISODate);
        return date.isValid() ? QDateTime(date, QTime(0, 0), QTimeZone::utc()) : QDateTime();
    }
    QString iso = t;
    if (iso.size() > 10 && iso.at(10) == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    // A time written without a zone is UTC here.
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d{2}:?\\d{2})\\z"));
    // Without the added Z, Qt would read the time as local. A time with an offset keeps it:
    // 10:00-04:00 ends as 14:00 UTC.
    if (iso.contains(QLatin1Char('T')) && !zone.match(iso).hasMatch())
        iso.append(QLatin1Char('Z'));
    const QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return moment.toUTC();
}

// Three gives "?,?,?"; zero gives an empty text.
QString placeholders(qsizetype count)
{
    QString text;
    text.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QLatin1Char('?');
    }
    return text;
}

// Keeps the first occurrence of each value, in the original order.
QStringList distinctNonEmpty(const QStringList& values)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& value : values) {
        if (!value.isEmpty() && !seen.contains(value)) {
            seen.insert(value);
            result.append(value);
        }
    }
    return result;
}

QVariantList textValues(const QStringList& texts)
{
    QVariantList values;
    values.reserve(texts.size());
    for (const QString& text : texts)
        values.append(text);
    return values;
}

QString likeEscaped(const QString& text)
{
    QString escaped = text;
    // Backslashes go first, or those added before % and _ would be doubled. SQLite has no default
    // escape character, so the LIKE needs an ESCAPE clause naming the backslash.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return escaped;
}

} // namespace talmir::data
