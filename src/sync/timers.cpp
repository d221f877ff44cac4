/*
 * Runs callbacks once after a delay, either on Qt's event loop or on a clock moved by hand, and
 * builds a coroutine sleep on top of whichever is used. The handle returned by start() controls
 * the callback: dropping it cancels. In the manual variant the timers object owns the entries and
 * the handles only watch them, so either side may go first.
 */
#include "sync/timers.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>

namespace talmir::sync {

namespace {

class QtSingleShot final : public SingleShot
{
public:
    QtSingleShot(std::chrono::milliseconds delay, std::function<void()> fire)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [fire = std::move(fire)] { fire(); });
        m_timer->start(std::max(delay, std::chrono::milliseconds(0)));
    }
    ~QtSingleShot() override
    {
        // The handle may be dropped from inside its own timeout (a sleep that resumes): the timer
        // goes once the signal has been delivered.
        m_timer->stop();
        m_timer->deleteLater();
    }
    void cancel() override { m_timer->stop(); }
    bool isActive() const override { return m_timer->isActive(); }

private:
    QTimer* m_timer;
};

} // namespace

struct ManualTimers::Entry
{
    QDateTime due;
    quint64 sequence = 0;
    std::function<void()> fire;
    bool active = true;
};

namespace {

class ManualSingleShot final : public SingleShot
{
public:
    explicit ManualSingleShot(std::weak_ptr<ManualTimers::Entry> entry)
        : m_entry(std::move(entry))
    { }
    ~ManualSingleShot() override { cancel(); }
    void cancel() override
    {
        if (auto entry = m_entry.lock())
            entry->active = false;
    }
    bool isActive() const override
    {
        auto entry = m_entry.lock();
        return entry && entry->active;
    }

private:
    // Weak, so a handle that outlives a fired entry or the ManualTimers object simply reports
    // inactive.
    std::weak_ptr<ManualTimers::Entry> m_entry;
};

} // namespace

QCoro::Task<> Timers::sleep(std::chrono::milliseconds delay)
{
    struct Wait
    {
        Timers& timers;
        std::chrono::milliseconds delay;
        std::unique_ptr<SingleShot> handle;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            // The awaiter lives in the coroutine frame and holds the handle, so destroying a
            // suspended coroutine also stops its timer. On firing, the coroutine resumes inside
            // the timer's callback and drops the handle there.
            handle = timers.start(delay, [waiting] { waiting.resume(); });
        }
        void await_resume() const noexcept { }
    };
    co_await Wait { *this, delay, nullptr };
}

std::unique_ptr<SingleShot> QtTimers::start(std::chrono::milliseconds delay, std::function<void()> fire)
{
    return std::make_unique<QtSingleShot>(delay, std::move(fire));
}

ManualTimers::ManualTimers(ManualClock& clock)
    : m_clock(clock)
{ }

ManualTimers::~ManualTimers() = default;

std::unique_ptr<SingleShot> ManualTimers::start(std::chrono::milliseconds delay, std::function<void()> fire)
{
    auto entry = std::make_shared<Entry>();
    entry->due = m_clock.now().addMSecs(std::max<qint64>(0, delay.count()));
    entry->sequence = ++m_sequence;
    entry->fire = std::move(fire);
    m_entries.push_back(entry);
    return std::make_unique<ManualSingleShot>(entry);
}

std::shared_ptr<ManualTimers::Entry> ManualTimers::takeDue(const QDateTime& until)
{
    // Cancelled entries stay in the list until this purge, which is why pending() and nextDue()
    // check the active flag themselves.
    std::erase_if(m_entries, [](const auto& entry) { return !entry->active; });
    auto next = std::min_element(m_entries.begin(), m_entries.end(),
        [](const auto& a, const auto& b) { return a->due != b->due ? a->due < b->due : a->sequence < b->sequence; });
    if (next == m_entries.end() || (*next)->due > until)
        return nullptr;
    auto entry = *next;
    m_entries.erase(next);
    return entry;
}

void ManualTimers::advance(std::chrono::milliseconds by)
{
    const auto until = m_clock.now().addMSecs(by.count());
    // The search is repeated after each callback, so timers it starts or cancels count at once.
    // With a timer that re-arms every 10 s, advancing 25 s fires at 10 and 20 and leaves the clock
    // at 25.
    while (auto entry = takeDue(until)) {
        // An entry may already be overdue if the clock was moved by other means; it then fires
        // without turning the clock back.
        if (entry->due > m_clock.now())
            m_clock.set(entry->due);
        // Cleared before the call so that the handle already reads inactive inside its own
        // callback.
        entry->active = false;
        auto fire = std::move(entry->fire);
        fire();
    }
    if (until > m_clock.now())
        m_clock.set(until);
}

bool ManualTimers::fireNext()
{
    const auto due = nextDue();
    if (!due)
        return false;
    // An overdue timer gives a negative distance, raised to 0 so that advance() still reaches it.
    advance(std::chrono::milliseconds(std::max<qint64>(0, m_clock.now().msecsTo(*due))));
    return true;
}

int ManualTimers::pending() const
{
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->active; }));
}

std::optional<QDateTime> ManualTimers::nextDue() const
{
    std::optional<QDateTime> next;
    for (const auto& entry : m_entries) {
        if (entry->active && (!next || entry->due < *next))
            next = entry->due;
    }
    return next;
}

} // namespace talmir::sync
