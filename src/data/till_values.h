#pragma once

// Small conversions shared by the till-record repositories (cash, cards, users, quotes, marks):
// how optional values are bound, how stored texts are cut and how "now" is written.

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>

#include <optional>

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

// A text of a JSON object: strings as they are, numbers in their shortest form, anything else null.
QString jsonString(const QJsonObject& object, const QString& key);

// "?,?,?" for n values.
QString placeholders(qsizetype count);

// Values without empty and repeated entries, in their first order.
QStringList distinctNonEmpty(const QStringList& values);

} // namespace talmir::data
