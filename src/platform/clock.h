#pragma once

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <chrono>

namespace talmir {

// "Now" for every rule that depends on time. Services receive a Clock so tests can drive time.
class Clock
{
public:
    virtual ~Clock() = default;

    // The current instant, in UTC.
    virtual QDateTime now() const = 0;

    // The business date: today's date in Caracas, whatever the machine's own zone.
    QDate businessDate() const { return businessDateOf(now()); }

    static QDate businessDateOf(const QDateTime& instant);
    static const QTimeZone& caracas();

    // ISO-8601 UTC text with milliseconds ("2026-01-15T14:00:00.000Z"): the form in which the till binds
    // an instant. SQLite's date functions read it as they read every stored form, so statements compare
    // instants with julianday() on both sides instead of comparing texts.
    static QString isoText(const QDateTime& instant);
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = QDateTime::fromString(QStringLiteral("2026-01-15T14:00:00Z"), Qt::ISODate));

    QDateTime now() const override { return m_now; }
    void set(const QDateTime& instant) { m_now = instant.toUTC(); }
    void advance(std::chrono::milliseconds by) { m_now = m_now.addMSecs(by.count()); }

private:
    QDateTime m_now;
};

} // namespace talmir
