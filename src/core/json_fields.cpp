/*
 * Reads JSON members by their type without raising errors: a missing key reads as undefined and so
 * takes the same path as a wrong type.
 */
#include "core/json_fields.h"

#include <QJsonValue>
#include <QLocale>

namespace talmir {

QString stringField(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// A member holding an empty string counts as present here, which stringField can't tell from a
// missing one.
std::optional<QString> optionalStringField(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

QString textField(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return {};
}

} // namespace talmir
