/*
 * Locks the station once the time since the stored activity stamp reaches the idle limit.
 * recordActivity() refreshes the stamp and the timer's check() compares it with the clock; both do
 * nothing while disabled or locked. Enabling, changing the limit and unlocking all meet in
 * install().
 */
#include "core/shift_lock.h"

#include "platform/clock.h"
#include "platform/local_storage.h"

#include <cmath>

namespace talmir {

std::optional<double> readLastActivity(const LocalStorage& storage)
{
    try {
        const auto stored = storage.getItem(QLatin1String(LAST_ACTIVITY_KEY));
        if (!stored)
            return std::nullopt;
        bool ok = false;
        const double stamp = stored->trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(stamp) || stamp <= 0)
            return std::nullopt;
        return stamp;
    } catch (...) {
        return std::nullopt;
    }
}

void writeLastActivity(LocalStorage& storage, qint64 milliseconds)
{
    try {
        storage.setItem(QLatin1String(LAST_ACTIVITY_KEY), QString::number(milliseconds));
    } catch (...) { }
}

void touchLastActivity(LocalStorage& storage, const Clock& clock)
{
    writeLastActivity(storage, clock.now().toMSecsSinceEpoch());
}

bool isIdleExpired(std::optional<double> stamp, qint64 now, std::chrono::milliseconds idle)
{
    if (!stamp || !std::isfinite(*stamp) || *stamp <= 0)
        return false;
    // The limit itself counts: with 600,000 ms, a stamp of 1,000,000 expires at 1,600,000. A stamp
    // ahead of the clock gives a negative difference and does not expire.
    return static_cast<double>(now) - *stamp >= static_cast<double>(idle.count());
}

ShiftLock::ShiftLock(LocalStorage& storage, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
    , m_clock(clock)
{
    m_timer.setInterval(SHIFT_CHECK_PERIOD);
    connect(&m_timer, &QTimer::timeout, this, &ShiftLock::check);
}

qint64 ShiftLock::nowMs() const
{
    return m_clock.now().toMSecsSinceEpoch();
}

void ShiftLock::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (!enabled) {
        m_timer.stop();
        setLocked(false);
        return;
    }
    install();
}

void ShiftLock::setIdle(std::chrono::milliseconds idle)
{
    m_idle = idle;
    if (m_enabled)
        install();
}

void ShiftLock::install()
{
    // The old stamp is judged before it is renewed, as writing first would hide a long pause.
    // While locked it is not renewed either, so a restart still finds it stale.
    if (isIdleExpired(readLastActivity(m_storage), nowMs(), m_idle))
        setLocked(true);
    else if (!m_locked)
        writeLastActivity(m_storage, nowMs());
    m_timer.start();
}

void ShiftLock::recordActivity()
{
    if (!m_enabled || m_locked)
        return;
    const auto now = nowMs();
    // After a write at 100,000 a key press at 114,999 is skipped and one at 115,000 is stored.
    if (now - m_lastStampWritten < SHIFT_STAMP_THROTTLE.count())
        return;
    m_lastStampWritten = now;
    writeLastActivity(m_storage, now);
}

void ShiftLock::check()
{
    if (!m_enabled || m_locked)
        return;
    if (isIdleExpired(readLastActivity(m_storage), nowMs(), m_idle))
        setLocked(true);
}

void ShiftLock::unlock()
{
    // The fresh stamp must be stored before install() reads it, or the stale one would lock the
    // station again.
    const auto now = nowMs();
    m_lastStampWritten = now;
    writeLastActivity(m_storage, now);
    setLocked(false);
    if (m_enabled)
        install();
}

void ShiftLock::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    // The state changes before the signal, so a slot that calls isLocked() sees the new value.
    m_locked = locked;
    emit lockedChanged(locked);
}

} // namespace talmir
