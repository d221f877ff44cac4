#pragma once

// Waiting on a server call no longer than the sales screen can afford: the call goes on in the
// background, the caller moves on with nothing when the limit passes first.

#include <QObject>

#include <QCoroSignal>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace talmir::pos {

class DeadlineSignal : public QObject
{
    Q_OBJECT

signals:
    void settled();
};

// The task's value, or none when it failed or did not finish within `limit`.
template <typename T> QCoro::Task<std::optional<T>> withDeadline(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    struct Shared
    {
        std::optional<T> value {};
        bool done = false;
        DeadlineSignal signal {};
    };
    auto shared = std::make_shared<Shared>();
    auto run = [](QCoro::Task<T> call, std::shared_ptr<Shared> state) -> QCoro::Task<> {
        try {
            state->value = co_await std::move(call);
        } catch (...) {
            state->value.reset();
        }
        state->done = true;
        emit state->signal.settled();
    };
    run(std::move(task), shared);
    if (!shared->done)
        co_await qCoro(&shared->signal, &DeadlineSignal::settled, limit);
    if (!shared->done)
        co_return std::nullopt;
    co_return shared->value;
}

} // namespace talmir::pos
