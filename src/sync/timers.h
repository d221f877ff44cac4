#pragma once

// Single-shot timers and sleeps, behind an interface so that background loops can be driven by a
// ManualClock in tests: the application uses QtTimers, a test ManualTimers and moves time itself.

#include "platform/clock.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talmir::sync {

// A started timer. It fires at most once; cancelling it, or dropping the handle, stops it.
class SingleShot
{
public:
    virtual ~SingleShot() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

class Timers
{
public:
    virtual ~Timers() = default;

    // Calls `fire` once, `delay` from now, on the thread that started it (negative delays count as 0).
    [[nodiscard]] virtual std::unique_ptr<SingleShot> start(std::chrono::milliseconds delay, std::function<void()> fire)
        = 0;

    // Resumes the awaiting coroutine `delay` from now. The Timers object must outlive the wait.
    QCoro::Task<> sleep(std::chrono::milliseconds delay);
};

// Qt's own timers (the event loop of the thread that starts them).
class QtTimers final : public Timers
{
public:
    std::unique_ptr<SingleShot> start(std::chrono::milliseconds delay, std::function<void()> fire) override;
};

// Timers that fire only when the test moves the clock with advance(). Timers due at the same
// moment fire in the order they were started; a timer started while another fires is considered
// too, so a loop that re-arms itself runs as often as the time moved allows.
class ManualTimers final : public Timers
{
public:
    explicit ManualTimers(ManualClock& clock);
    ~ManualTimers() override;

    std::unique_ptr<SingleShot> start(std::chrono::milliseconds delay, std::function<void()> fire) override;

    // Moves the clock forward by `by`, stopping at each due timer to fire it with the clock at its moment.
    void advance(std::chrono::milliseconds by);
    // Moves the clock to the next due timer and fires it (and any other due then); false when none waits.
    bool fireNext();

    // Timers started and not yet fired nor cancelled.
    int pending() const;
    // When the next one is due; none when nothing waits.
    std::optional<QDateTime> nextDue() const;

    ManualClock& clock() { return m_clock; }

    struct Entry;

private:
    std::shared_ptr<Entry> takeDue(const QDateTime& until);

    ManualClock& m_clock;
    std::vector<std::shared_ptr<Entry>> m_entries;
    quint64 m_sequence = 0;
};

} // namespace talmir::sync
