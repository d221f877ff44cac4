#pragma once

#include <QPointer>

#include <chrono>
#include <coroutine>
#include <memory>

class QNetworkReply;
class QObject;

namespace talmir {

// What the till awaits besides tasks, signals and futures: a pause and a network reply. Both resume on
// the event loop of the thread that awaits. A coroutine destroyed while it waits is not resumed.

class [[nodiscard]] SleepFor
{
public:
    explicit SleepFor(std::chrono::milliseconds duration);
    ~SleepFor();
    SleepFor(SleepFor&&) noexcept;
    SleepFor& operator=(SleepFor&&) = delete;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const noexcept { }

private:
    std::chrono::milliseconds m_duration;
    std::unique_ptr<QObject> m_timer;
};

// Resumes after `duration` (at once, through the event loop, for zero or less).
inline SleepFor sleepFor(std::chrono::milliseconds duration)
{
    return SleepFor(duration);
}

class [[nodiscard]] ReplyFinished
{
public:
    explicit ReplyFinished(QNetworkReply* reply);
    ~ReplyFinished();
    ReplyFinished(ReplyFinished&&) noexcept;
    ReplyFinished& operator=(ReplyFinished&&) = delete;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const noexcept { }

private:
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QObject> m_watch;
};

// Resumes when the reply has finished (at once when it already has).
inline ReplyFinished replyFinished(QNetworkReply* reply)
{
    return ReplyFinished(reply);
}

} // namespace talmir
