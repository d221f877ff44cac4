#pragma once

// Members of a JSON object read the one way each: a text only when it is a JSON string, or a text that may
// also come as a number (ids and codes some servers send as numbers).

#include <QJsonObject>
#include <QString>

#include <optional>

namespace talmir {

// The member when it is a string; empty for anything else (absent, null, a number, an object).
QString stringField(const QJsonObject& object, const QString& key);

// The same, but none when the member is no string.
std::optional<QString> optionalStringField(const QJsonObject& object, const QString& key);

// The member as text: a string as it is, a number in its shortest form ("12", "0.5"); empty for anything
// else (absent, null, a boolean, an object).
QString textField(const QJsonObject& object, const QString& key);

} // namespace talmir
