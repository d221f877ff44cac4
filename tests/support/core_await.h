#pragma once

// Waits for a coroutine in a test and hands back its result or rethrows its failure.
// (QCoro::waitFor of QCoro 0.8 never returns when the awaited task throws.)

#include <QEventLoop>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace talmir::test {

namespace detail {

template <typename T, typename Result>
QCoro::Task<> settle(QCoro::Task<T>& task, Result& result, std::exception_ptr& failure, bool& done, QEventLoop& loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            result.emplace(co_await task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

template <typename T> T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    bool done = false;
    auto settling = detail::settle(task, result, failure, done, loop);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace talmir::test
