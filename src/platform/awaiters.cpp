#include "platform/awaiters.h"

#include <QNetworkReply>
#include <QTimer>

namespace talmir {

SleepFor::SleepFor(std::chrono::milliseconds duration)
    : m_duration(duration)
{ }

SleepFor::~SleepFor() = default;
SleepFor::SleepFor(SleepFor&&) noexcept = default;

void SleepFor::await_suspend(std::coroutine_handle<> waiter)
{
    // The timer lives in the awaiting frame: when the frame goes, so does the pending resumption. Once it
    // fires it is let go first, as the resumed coroutine may end and take the frame with it while the timer
    // is still sending.
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, waiter] {
        m_timer.release()->deleteLater();
        waiter.resume();
    });
    timer->start(std::max(m_duration, std::chrono::milliseconds(0)));
    m_timer = std::move(timer);
}

ReplyFinished::ReplyFinished(QNetworkReply* reply)
    : m_reply(reply)
{ }

ReplyFinished::~ReplyFinished() = default;
ReplyFinished::ReplyFinished(ReplyFinished&&) noexcept = default;

bool ReplyFinished::await_ready() const noexcept
{
    return !m_reply || m_reply->isFinished();
}

void ReplyFinished::await_suspend(std::coroutine_handle<> waiter)
{
    // The connection made with `watch` as context ends with it: never a resumption after the frame is gone.
    // A reply destroyed before it finished leaves its awaiter waiting, as the code after the wait would
    // read it.
    auto watch = std::make_unique<QObject>();
    QObject::connect(
        m_reply.data(), &QNetworkReply::finished, watch.get(), [waiter] { waiter.resume(); }, Qt::SingleShotConnection);
    m_watch = std::move(watch);
}

} // namespace talmir
