#pragma once

// Whether the object a coroutine runs for is still there after an await. The owner holds a Liveness
// and ends it first thing in its destructor; a coroutine takes a watch before its first await and asks
// it after each one, before it touches a member:
//
//     const auto watch = m_liveness.watch();
//     const auto answer = co_await m_prompts.reason(asked);
//     if (watch.ended())
//         co_return;

#include <memory>

namespace talmir {

class Liveness
{
public:
    class Watch
    {
    public:
        bool ended() const { return !*m_alive; }

    private:
        friend class Liveness;
        explicit Watch(std::shared_ptr<const bool> alive)
            : m_alive(std::move(alive))
        { }
        std::shared_ptr<const bool> m_alive;
    };

    Liveness() = default;
    ~Liveness() { end(); }
    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    Watch watch() const { return Watch(m_alive); }
    // Before the owner's members go: a coroutine resumed by their teardown must already see the end.
    void end() { *m_alive = false; }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talmir
