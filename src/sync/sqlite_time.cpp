/*
 * Turns stored time texts into UTC moments, and those into Caracas display text or ISO text; both
 * text conversions go through parseSqliteUtc, so they agree on what is readable.
 */
#include "sync/sqlite_time.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::sync {

std::optional<QDateTime> parseSqliteUtc(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    static const QRegularExpression offset(u"[+-]\\d{2}:?\\d{2}\\z"_s);
    QString readable = text;
    // "2024-05-01 13:45:00" becomes "2024-05-01T13:45:00Z". Without the added Z, Qt would read it
    // as the computer's local time.
    if (!text.contains(u'Z') && !offset.match(text).hasMatch()) {
        const auto blank = readable.indexOf(u' ');
        if (blank >= 0)
            readable[blank] = u'T';
        readable += u'Z';
    }
    const auto moment = QDateTime::fromString(readable, Qt::ISODateWithMs);
    if (!moment.isValid())
        return std::nullopt;
    return moment.toUTC();
}

QString formatSqliteUtc(const QString& text)
{
    const auto moment = parseSqliteUtc(text);
    if (!moment)
        return {};
    const auto local = moment->toTimeZone(Clock::caracas());
    const auto time = local.time();
    // Hours 0 and 12 both show as 12, and 13 shows as 1; the suffix below tells morning from
    // afternoon.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return u"%1, %2:%3 %4"_s.arg(local.date().toString(u"dd/MM/yyyy"_s))
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? u"a. m."_s : u"p. m."_s);
}

QString isoText(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

QString sqliteUtcToIso(const QString& text, const Clock& clock)
{
    return isoText(parseSqliteUtc(text).value_or(clock.now()));
}

} // namespace talmir::sync
