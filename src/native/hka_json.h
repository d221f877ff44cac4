#pragma once

#include "platform/json_text.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace talmir::native {

// The replies the fiscal driver hands to the front end: compact JSON, keys in byte order of their names.
// Written from JSON text rather than through QJsonDocument so that 64-bit counters keep every digit: a number
// is written from its decimal text and never passes through a double.
class HkaJsonObject
{
public:
    HkaJsonObject& text(const char* key, const QString& value);
    HkaJsonObject& number(const char* key, quint64 value);
    HkaJsonObject& boolean(const char* key, bool value);
    HkaJsonObject& null(const char* key);
    HkaJsonObject& textOrNull(const char* key, const std::optional<QString>& value);
    // A value that is already JSON text (an array or a nested object).
    HkaJsonObject& raw(const char* key, QByteArray json);

    QByteArray toJson() const { return compactJsonObject(m_members); }
    QString toString() const { return QString::fromUtf8(toJson()); }

private:
    JsonMembers m_members;
};

// A JSON string literal with the standard escapes; characters beyond ASCII are written as UTF-8.
inline QByteArray jsonString(const QString& value)
{
    return jsonQuoted(value);
}

// A compact JSON array of values that are already JSON text.
inline QByteArray jsonArray(const std::vector<QByteArray>& items)
{
    return compactJsonArray(items);
}

} // namespace talmir::native
