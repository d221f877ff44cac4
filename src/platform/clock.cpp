#include "platform/clock.h"

namespace talmir {

const QTimeZone& Clock::caracas()
{
    // Venezuela has kept UTC-4 since 2016; the fixed offset stands in if the zone database is missing.
    static const QTimeZone zone = [] {
        QTimeZone z(QByteArrayLiteral("America/Caracas"));
        return z.isValid() ? z : QTimeZone(-4 * 3600);
    }();
    return zone;
}

QDate Clock::businessDateOf(const QDateTime& instant)
{
    return instant.toTimeZone(caracas()).date();
}

QString Clock::isoText(const QDateTime& instant)
{
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

ManualClock::ManualClock(QDateTime start)
    : m_now(start.toUTC())
{ }

} // namespace talmir
