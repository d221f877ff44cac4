#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <utility>
#include <vector>

namespace talmir {

// JSON text written the way the till's files and native replies expect it, byte for byte.
//
// Both forms write the keys of every object in byte order of their UTF-8 names, strings with only the
// required escapes (quote, backslash, control characters; everything else as UTF-8), integral numbers
// without a fraction and other numbers in their shortest form.

// Compact: no white space between tokens.
QByteArray compactJson(const QJsonValue& value);

// Pretty: two spaces per level, one member or element per line, "key": value, empty containers as {}
// and [], no final line end. The store files are written in this form.
QByteArray prettyJson(const QJsonValue& value);

// One string, quoted, with the escapes above.
QByteArray jsonQuoted(const QString& text);

// Members and elements given as JSON text already, for values a QJsonValue cannot carry exactly (a counter
// beyond 2^53 written from its decimal text keeps every digit). Compact, keys in byte order; members of the
// same name keep the order they were given in.
using JsonMembers = std::vector<std::pair<QString, QByteArray>>;
QByteArray compactJsonObject(const JsonMembers& members);
QByteArray compactJsonArray(const std::vector<QByteArray>& elements);

} // namespace talmir
