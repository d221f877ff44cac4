#pragma once

// Waiting for a task under an upper time bound, on the thread's injected timers.

#include "sync/timers.h"

#include <QObject>

#include <QCoroSignal>
#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace talmir::fiscal {

// Fires once, when something it stands for has settled.
class Settled : public QObject
{
    Q_OBJECT
signals:
    void fired();
};

namespace detail {

template <typename T> struct Race
{
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    bool timedOut = false;
    Settled settled;
};

template <typename T> QCoro::Task<> pump(QCoro::Task<T> task, std::shared_ptr<Race<T>> race)
{
    try {
        race->value.emplace(co_await task);
    } catch (...) {
        race->failure = std::current_exception();
    }
    if (race->done)
        co_return; // time ran out first: nobody waits for this any more
    race->done = true;
    emit race->settled.fired();
}

} // namespace detail

// The task's result, or none when `bound` passes first. The task is not cancelled: it runs to its end and
// its late result (or failure) is dropped. A failure within the bound is rethrown.
template <typename T>
QCoro::Task<std::optional<T>> within(sync::Timers& timers, std::chrono::milliseconds bound, QCoro::Task<T> task)
{
    auto race = std::make_shared<detail::Race<T>>();
    const auto timer = timers.start(bound, [race] {
        if (race->done)
            return;
        race->done = race->timedOut = true;
        emit race->settled.fired();
    });
    detail::pump(std::move(task), race);
    if (!race->done)
        co_await qCoro(&race->settled, &Settled::fired);
    if (race->timedOut)
        co_return std::nullopt;
    if (race->failure)
        std::rethrow_exception(race->failure);
    co_return std::move(race->value);
}

} // namespace talmir::fiscal
