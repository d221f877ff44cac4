/*
 * Turns stored times into 12-hour text for a time zone; the text overload reads through
 * readMoment, formats through the QDateTime overload and hands back its input when nothing can be
 * read.
 */
#include "cash/moment_text.h"

#include "sync/sqlite_time.h"

using namespace Qt::StringLiterals;

namespace talmir::cash {

std::optional<QDateTime> readMoment(const QString& text)
{
    if (auto moment = sync::parseSqliteUtc(text.trimmed()))
        return moment;
    // A bare date is midnight UTC, as the server writes it.
    const QDate date = QDate::fromString(text.trimmed(), Qt::ISODate);
    if (date.isValid())
        return QDateTime(date, QTime(0, 0), QTimeZone::utc());
    return std::nullopt;
}

QString momentText(const QDateTime& moment, const QTimeZone& zone)
{
    if (!moment.isValid())
        return {};
    const auto local = moment.toTimeZone(zone);
    const auto time = local.time();
    // Hours 0 and 12 both show as 12: 00:05 becomes 12:05 a. m., 12:05 becomes 12:05 p. m. and
    // 15:30 becomes 03:30 p. m.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return u"%1, %2:%3 %4"_s.arg(local.date().toString(u"dd/MM/yyyy"_s))
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? u"a. m."_s : u"p. m."_s);
}

QString momentText(const QString& text, const QTimeZone& zone)
{
    const auto moment = readMoment(text);
    return moment ? momentText(*moment, zone) : text;
}

} // namespace talmir::cash
