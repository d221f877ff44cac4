#pragma once

// The UTC time texts SQLite writes ("2024-05-01 13:45:00"), read as moments and shown to people.

#include "platform/clock.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace talmir::sync {

// Empty gives none. A text with a "Z" or an offset (+hh:mm, +hhmm, -hh:mm, -hhmm) at its end is read
// as it stands; any other is UTC. None when it does not read as a moment.
std::optional<QDateTime> parseSqliteUtc(const QString& text);

// "01/05/2024, 09:45 a. m." in Caracas; empty for an empty or unreadable text.
QString formatSqliteUtc(const QString& text);

// ISO-8601 in UTC with milliseconds ("2024-05-01T13:45:00.000Z").
QString isoText(const QDateTime& moment);

// The stored time as ISO text; the current moment when it does not read.
QString sqliteUtcToIso(const QString& text, const Clock& clock);

} // namespace talmir::sync
