#pragma once

#include "db/database.h"

#include <QJsonValue>
#include <QString>

namespace talmir::data {

// Provisional sale numbers: the till's series × 1,000,000 + a per-till counter that only grows.

// The series a till numbers with until the server assigns one: the code's digits as a decimal
// integer, 1 when there are none, clamped to 1..999 ('A435' → 435, 'CAJA-1204' → 999, 'X' → 1).
qint64 seriesFromTerminalCode(const QString& terminalCode);

// Every provisional number stays an exact integer below 2^53, whoever reads it: the series has at most
// nine digits and the counter at most twelve.
inline constexpr qint64 kMaxSeries = 999'999'999;
inline constexpr qint64 kMaxProvisionalCounter = 999'999'999'999;

// Raises the counter to the server's last number of the till (never lowers it). Anything that is
// not a finite number above 0 is ignored; a number above kMaxProvisionalCounter is refused with
// NumberOutOfRange (till_values.h) and the counter stays.
void seedProvisionalCounter(db::Database& db, const QString& terminalId, const QJsonValue& lastNumber);

// Stores the series the server assigned to the till; anything but an integer of 1 or more is ignored
// and the previous series stays. A series above kMaxSeries is refused with NumberOutOfRange.
void guardarSerieDeLaCaja(db::Database& db, const QString& terminalId, const QJsonValue& series);

// Draws the next number ("7000042"). The increment and its read are one statement, so two callers
// never get the same number. A stored series out of range counts as none.
QString nextProvisionalNumber(db::Database& db, const QString& terminalId, const QString& terminalCode);

} // namespace talmir::data
