#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace talmir::test {

// QCoro::waitFor, but an exception thrown by the task comes out here (QCoro 0.8's waitFor never returns
// when the task throws).
template <typename T> T waitForOrThrow(QCoro::Task<T> task)
{
    struct Outcome
    {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto run = [](QCoro::Task<T> inner) -> QCoro::Task<Outcome> {
        // No co_await inside the braces: GCC 12 mishandles temporaries there.
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(inner));
        } catch (...) {
            co_return Outcome { std::nullopt, std::current_exception() };
        }
        co_return Outcome { std::move(value), nullptr };
    };
    Outcome outcome = QCoro::waitFor(run(std::move(task)));
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

inline void waitForOrThrow(QCoro::Task<void> task)
{
    struct Outcome
    {
        std::exception_ptr error;
    };
    auto run = [](QCoro::Task<void> inner) -> QCoro::Task<Outcome> {
        try {
            co_await std::move(inner);
            co_return Outcome {};
        } catch (...) {
            co_return Outcome { std::current_exception() };
        }
    };
    if (const auto outcome = QCoro::waitFor(run(std::move(task))); outcome.error)
        std::rethrow_exception(outcome.error);
}

} // namespace talmir::test
