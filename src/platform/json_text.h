#pragma once

#include <QByteArray>
#include <QJsonValue>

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

} // namespace talmir
