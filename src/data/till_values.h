#pragma once

// Small conversions shared by the data layer's repositories: how optional values are bound, how stored
// texts are cut, how "now" is written and how values are read out of stored JSON.

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stdexcept>

namespace talmir::data {

// Stored error texts, messages and reasons keep their first 500 characters.
inline constexpr int kStoredTextLimit = 500;

// The first `limit` UTF-16 units, never splitting a surrogate pair.
inline QString cutText(const QString& text, int limit = kStoredTextLimit)
{
    if (text.size() <= limit)
        return text;
    int end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

// A null QString binds NULL; any other text (the empty one included) binds as text.
inline QVariant textOrNull(const QString& text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// An empty text (null or not) binds NULL.
inline QVariant emptyAsNull(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// Blank (empty or only white space) binds NULL.
inline QVariant blankAsNull(const QString& text)
{
    return text.trimmed().isEmpty() ? QVariant() : QVariant(text);
}

inline QVariant numberOrNull(const std::optional<double>& value)
{
    return value ? QVariant(*value) : QVariant();
}

inline QVariant integerOrNull(const std::optional<qint64>& value)
{
    return value ? QVariant(*value) : QVariant();
}

// SQLite's own UTC text, as datetime('now') writes it.
inline QString sqliteTime(const QDateTime& instant)
{
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

inline QString sqliteNow(const Clock& clock)
{
    return sqliteTime(clock.now());
}

inline QString textOf(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

inline std::optional<double> optionalDouble(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

inline std::optional<qint64> optionalInteger(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

inline bool flagOf(const QVariant& value)
{
    return !value.isNull() && value.toLongLong() != 0;
}

inline QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

inline QString jsonText(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Any JSON value as its text; null or undefined gives a null QString (bound as NULL).
inline QString jsonText(const QJsonValue& value)
{
    if (value.isObject())
        return jsonText(value.toObject());
    if (value.isArray())
        return jsonText(value.toArray());
    if (value.isNull() || value.isUndefined())
        return {};
    const QString wrapped = jsonText(QJsonArray { value });
    return wrapped.mid(1, wrapped.size() - 2);
}

inline std::optional<QJsonObject> parseJsonObject(const QString& text)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

inline std::optional<QJsonArray> parseJsonArray(const QString& text)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array();
}

// A JSON value read as a number the way the till's payloads carry them: numbers, or texts that read
// as a finite number. Anything else gives nothing.
std::optional<double> jsonNumber(const QJsonValue& value);

// Whole numbers from outside stay within ±(2^53 − 1): beyond it a double no longer counts by ones, and
// its conversion to a 64-bit integer is not even defined.
inline constexpr qint64 kLargestExactInteger = 9'007'199'254'740'991;

// A number from the server that does not fit where the till keeps it. Its message is for people.
class NumberOutOfRange : public std::runtime_error
{
public:
    explicit NumberOutOfRange(const QString& message)
        : std::runtime_error(message.toStdString())
    { }
};

// A whole number read from a value (a number or a text that reads as one), cut toward zero. None when
// the value is no number; a number outside [min, max] throws NumberOutOfRange naming `field`.
std::optional<qint64> jsonInteger(const QJsonValue& value, const QString& field, qint64 min = -kLargestExactInteger,
    qint64 max = kLargestExactInteger);

// jsonNumber, or `fallback` when the value is no number.
inline double jsonNumberOr(const QJsonValue& value, double fallback = 0)
{
    return jsonNumber(value).value_or(fallback);
}

// A text of a JSON object: strings as they are, numbers in their shortest form, anything else null.
QString jsonString(const QJsonObject& object, const QString& key);

// An id or a document number read from a stored payload: a string unless it is blank, a number with up to
// 17 significant digits; anything else gives an empty text.
QString jsonValueText(const QJsonValue& value);

// A flag as the server sends it: a boolean, or a number that is on unless 0; anything else is `absent`.
bool jsonFlag(const QJsonObject& object, const QString& key, bool absent);

// The JSON object of a row's payload_json column; nothing when the text is no JSON object.
std::optional<QJsonObject> payloadOf(const db::Row& row);

// The column `n` of the first row of a COUNT statement (0 without rows).
qint64 countOf(db::Database& db, const QString& sql, const QVariantList& values = {});

// A moment as the till stores it: ISO-8601 with or without a zone (none is UTC), SQLite's UTC text, or a
// bare date (its midnight UTC). Given in UTC; invalid when the text is none of these.
QDateTime parseStoredMoment(const QString& text);

// "?,?,?" for n values.
QString placeholders(qsizetype count);

// Values without empty and repeated entries, in their first order.
QStringList distinctNonEmpty(const QStringList& values);

// Texts as values to bind, for an IN list.
QVariantList textValues(const QStringList& texts);

// `text` for a LIKE pattern with ESCAPE '\': its own %, _ and \ are taken literally.
QString likeEscaped(const QString& text);

// Replaces a mirror table in one transaction: clears it, then inserts each item with the values
// `valuesOf(item)` gives.
template <typename Items, typename ValuesOf>
void replaceMirror(db::Database& db, const QString& clear, const QString& insert, const Items& items, ValuesOf valuesOf)
{
    db.transaction([&] {
        db.execute(clear);
        for (const auto& item : items)
            db.execute(insert, valuesOf(item));
    });
}

} // namespace talmir::data
