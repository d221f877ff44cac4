#pragma once

#include <QObject>

#include <QCoroSignal>
#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace talmir {

namespace detail {

class FlightLanded : public QObject
{
    Q_OBJECT

signals:
    void landed();
};

} // namespace detail

// One run of a task at a time: a caller that comes while a run is in flight awaits that same run
// and gets its result or its failure. The run is forgotten as soon as it ends.
template <typename T> class SingleFlight
{
public:
    using Start = std::function<QCoro::Task<T>()>;

    QCoro::Task<T> run(Start start)
    {
        auto state = *m_slot;
        if (!state) {
            state = std::make_shared<State>();
            *m_slot = state;
            fly(state, std::move(start), m_slot); // runs on by itself; `state` reports its end
        }
        if (!state->done)
            co_await qCoro(&state->signal, &detail::FlightLanded::landed);
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy for each caller: QCoro 0.8 moves from an lvalue given to co_return.
        if constexpr (!std::is_void_v<T>)
            co_return T(*state->value);
    }

    bool inFlight() const { return *m_slot != nullptr; }

private:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State
    {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        detail::FlightLanded signal;
    };
    using Slot = std::shared_ptr<std::shared_ptr<State>>;

    static QCoro::Task<> fly(std::shared_ptr<State> state, Start start, std::weak_ptr<std::shared_ptr<State>> slot)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await start();
                state->value = std::monostate {};
            } else {
                state->value = co_await start();
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        if (auto owner = slot.lock(); owner && *owner == state)
            owner->reset();
        emit state->signal.landed();
    }

    Slot m_slot = std::make_shared<std::shared_ptr<State>>();
};

} // namespace talmir
