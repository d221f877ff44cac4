/*
 * Measures the minimum display time from the load moment, not from construction, and either marks
 * it elapsed at once or lets a single timer mark it and signal.
 */
#include "app/splash_gate.h"

namespace talmir {

SplashGate::SplashGate(
    const Clock& clock, sync::Timers& timers, QDateTime loadedAt, std::chrono::milliseconds minimum, QObject* parent)
    : QObject(parent)
    , m_loadedAt(std::move(loadedAt))
{
    const auto remaining = std::chrono::milliseconds(clock.now().msecsTo(m_loadedAt.addMSecs(minimum.count())));
    // No signal is emitted on this path, since nothing can be connected yet during construction;
    // an owner has to read minimumElapsed() before waiting for minimumReached().
    if (remaining.count() <= 0) {
        m_elapsed = true;
        return;
    }
    m_timer = timers.start(remaining, [this] {
        m_elapsed = true;
        emit minimumReached();
    });
}

} // namespace talmir
