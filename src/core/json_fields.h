#pragma once

// Members of a JSON object read the one strict way: a text only when it is a JSON string.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace talmir {

// The member when it is a string; empty for anything else (absent, null, a number, an object).
QString stringField(const QJsonObject& object, const QString& key);

// The same, but none when the member is no string.
std::optional<QString> optionalStringField(const QJsonObject& object, const QString& key);

} // namespace talmir
