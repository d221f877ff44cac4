#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace talmir::cash {

// "14/03/2026, 03:30 p. m.": day, month and year in digits with hour and minute, es-VE.
QString momentText(const QDateTime& moment, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The same for a stored time (ISO-8601, SQLite's UTC form or a bare date); an unreadable text comes
// back unchanged.
QString momentText(const QString& text, const QTimeZone& zone = QTimeZone::systemTimeZone());
// A stored time read as a moment; none when unreadable.
std::optional<QDateTime> readMoment(const QString& text);

} // namespace talmir::cash
