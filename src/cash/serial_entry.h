#pragma once

// How serials are typed against a count: one field per bill up to 25 bills of a denomination, one line
// per bill in a text area beyond that. A blank entry is a bill without serial.

#include "cash/cash_counting.h"

#include <QString>
#include <QStringList>

namespace talmir::cash {

// Up to this many bills of one denomination get a field each.
inline constexpr qint64 kSerialFieldsUpTo = 25;

// The non-blank serials among the first `count` entries of each denomination of the currency.
qint64 notedSerials(const QString& currency, const CountMap& counts, const SerialMap& serials);

// The list with `text` at position `index`, padded with empty texts up to it.
QStringList withSerialAt(const QStringList& serials, qsizetype index, const QString& text);

// What the text area shows for a denomination of `bills` bills: the first serials, one per line,
// without trailing empty lines.
QString serialLines(const QStringList& serials, qint64 bills);

// The denomination's serials after editing its text area: its first `bills` lines, each trimmed (a bill
// past the last line has no serial).
QStringList serialsFromLines(const QString& text, qint64 bills);

} // namespace talmir::cash
