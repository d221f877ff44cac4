#pragma once

// Pages of a list asked for and read ahead of the one the pull is writing. Each page's request and its
// reading into rows run as one task, several at once (their reading on worker threads); the pull takes
// them in order. Reading JSON is most of a large pull's time, and one reader at a time leaves the
// writer waiting.

#include <QCoroTask>

#include <deque>
#include <functional>

namespace talmir::sync {

template <typename Page> class PagesAhead
{
public:
    using Ask = std::function<QCoro::Task<Page>(int number)>;

    PagesAhead(Ask ask, int depth)
        : m_ask(std::move(ask))
        , m_depth(depth)
    { }

    // Asks for the pages after the last one asked, up to `last`, with at most `depth` of them waiting.
    void askUpTo(int last)
    {
        while (m_asked < last && static_cast<int>(m_waiting.size()) < m_depth)
            m_waiting.push_back(m_ask(++m_asked));
    }

    bool empty() const { return m_waiting.empty(); }
    int asked() const { return m_asked; }

    // The oldest page asked for, to co_await. A task left waiting when the pull stops ends on its own.
    QCoro::Task<Page> take()
    {
        auto task = std::move(m_waiting.front());
        m_waiting.pop_front();
        return task;
    }

private:
    Ask m_ask;
    int m_depth;
    int m_asked = 0;
    std::deque<QCoro::Task<Page>> m_waiting;
};

} // namespace talmir::sync
