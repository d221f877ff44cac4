#pragma once

// One run of some work that several callers await: each gets its result (a copy) or its failure.
// The bootstrap and the lot pulls use it to let callers join, or queue behind, a run in progress.

#include "core/single_flight.h"

#include <QCoroSignal>
#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace talmir::sync {

template <typename T> class SharedRun
{
public:
    bool done() const { return m_done; }

    void finish(T value)
    {
        m_value = std::move(value);
        land();
    }
    void fail(std::exception_ptr error)
    {
        m_error = std::move(error);
        land();
    }

    // The result, once the run ends (at once when it has ended).
    static QCoro::Task<T> result(std::shared_ptr<SharedRun> run)
    {
        if (!run->m_done)
            co_await qCoro(&run->m_signal, &detail::FlightLanded::landed);
        if (run->m_error)
            std::rethrow_exception(run->m_error);
        co_return T(*run->m_value);
    }

    // Returns once the run ends, whatever its outcome.
    static QCoro::Task<> settled(std::shared_ptr<SharedRun> run)
    {
        if (!run->m_done)
            co_await qCoro(&run->m_signal, &detail::FlightLanded::landed);
    }

private:
    void land()
    {
        m_done = true;
        emit m_signal.landed();
    }

    bool m_done = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    detail::FlightLanded m_signal;
};

// Gives the event loop a turn: long writes are cut in chunks so the screen never freezes.
QCoro::Task<> yieldToEventLoop();

} // namespace talmir::sync
