#pragma once

#include "platform/clock.h"
#include "sync/timers.h"

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <memory>

namespace talmir {

inline constexpr std::chrono::milliseconds kSplashMinimum { 2'500 };

// The splash of the route guards stays until the session has decided and at least 2.5 s have passed
// since the front end loaded, so that a session known at once does not flash the logo away.
class SplashGate : public QObject
{
    Q_OBJECT

public:
    SplashGate(const Clock& clock, sync::Timers& timers, QDateTime loadedAt,
        std::chrono::milliseconds minimum = kSplashMinimum, QObject* parent = nullptr);

    bool minimumElapsed() const { return m_elapsed; }
    // The guards may show their page.
    bool passes(bool sessionLoading) const { return m_elapsed && !sessionLoading; }
    const QDateTime& loadedAt() const { return m_loadedAt; }

signals:
    void minimumReached();

private:
    QDateTime m_loadedAt;
    bool m_elapsed = false;
    std::unique_ptr<sync::SingleShot> m_timer;
};

} // namespace talmir
