#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace talmir {

class Clock;
class LocalStorage;

inline constexpr std::chrono::milliseconds SHIFT_IDLE_MS { 600'000 };
// Activity is written at most once per period, and the idle time is checked as often.
inline constexpr std::chrono::milliseconds SHIFT_STAMP_THROTTLE { 15'000 };
inline constexpr std::chrono::milliseconds SHIFT_CHECK_PERIOD { 15'000 };

inline constexpr auto LAST_ACTIVITY_KEY = "pos-last-activity-at";
inline const QString CAPS_LOCK_MESSAGE = QStringLiteral("Bloq Mayús está activado.");

// The stored activity stamp (milliseconds since the epoch) when it is a finite number above 0;
// nothing otherwise, also when the storage cannot be read.
std::optional<double> readLastActivity(const LocalStorage& storage);
// Stores the stamp; failures are ignored.
void writeLastActivity(LocalStorage& storage, qint64 milliseconds);
// Stores now; every sign-in calls it.
void touchLastActivity(LocalStorage& storage, const Clock& clock);
// False without a usable stamp; else now - stamp >= idle.
bool isIdleExpired(std::optional<double> stamp, qint64 now, std::chrono::milliseconds idle = SHIFT_IDLE_MS);

// The idle lock of a signed-in station. The stamp lives in the local storage, so that a program
// restarted after a long pause comes back locked. While locked, activity does not count; only
// unlock() (after the cashier's password) or a new sign-in leaves the lock.
class ShiftLock : public QObject
{
    Q_OBJECT

public:
    ShiftLock(LocalStorage& storage, const Clock& clock, QObject* parent = nullptr);

    // The main frame enables the lock while a user is signed in. Enabling checks at once: a stale
    // stamp locks, anything else is renewed.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setIdle(std::chrono::milliseconds idle);
    std::chrono::milliseconds idle() const { return m_idle; }

    bool isLocked() const { return m_locked; }

    // A key press, mouse press, wheel turn or touch on the window.
    void recordActivity();
    // The periodic check (every 15 s while enabled).
    void check();
    // Leaves the lock with a fresh stamp.
    void unlock();

    const QTimer& checkTimer() const { return m_timer; }

signals:
    void lockedChanged(bool locked);

private:
    void install();
    void setLocked(bool locked);
    qint64 nowMs() const;

    LocalStorage& m_storage;
    const Clock& m_clock;
    std::chrono::milliseconds m_idle = SHIFT_IDLE_MS;
    bool m_enabled = false;
    bool m_locked = false;
    qint64 m_lastStampWritten = 0;
    QTimer m_timer;
};

} // namespace talmir
