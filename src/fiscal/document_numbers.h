#pragma once

// Document numbers and dates as the emission reads and writes them.

#include <QString>
#include <QVariant>

#include <optional>

namespace talmir::fiscal {

// A document number from the printer's reply: a number, or a text of digits with optional white
// space around; none unless it is a whole number above 0 and at most 2^53 - 1.
std::optional<qint64> parseDocumentNumber(const QVariant& value);

// The decimal text of parseDocumentNumber, or an empty text.
QString toDigitsString(const QVariant& value);

// A date, date-time or text (ISO-8601, or "YYYY-MM-DD HH:MM:SS") in the station's local time,
// written with the pattern's DD, MM, YYYY, HH, mm and ss; empty when the value is empty or does not
// parse.
QString formatDate(const QVariant& value, const QString& pattern = QStringLiteral("DD/MM/YYYY"));

} // namespace talmir::fiscal
