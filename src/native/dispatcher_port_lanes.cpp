/*
 * Decides when each device job may start, keeping one job at a time per port and letting an
 * exclusive job run with no port busy. Jobs that cannot start wait behind their port in m_busy or,
 * once an exclusive job runs or waits, in m_held. A finished job calls back to start the next one.
 * One mutex guards all this state, and the methods ending in Locked expect it held.
 */
#include "native/dispatcher_port_lanes.h"

#include <QRegularExpression>

namespace talmir::native {

PortLanes::PortLanes(std::function<void(Job)> start)
    : m_start(std::move(start))
{ }

QString PortLanes::laneOf(const QString& port)
{
    static const QRegularExpression windowsPort(
        QStringLiteral("^com[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    return windowsPort.match(port).hasMatch() ? port.toUpper() : port;
}

void PortLanes::submit(const QString& port, Job job)
{
    QMutexLocker lock(&m_mutex);
    if (m_closed)
        return;
    if (port.isEmpty()) {
        m_start(std::move(job));
        return;
    }
    const QString lane = laneOf(port);
    // A waiting exclusive job also holds back newcomers; otherwise a steady flow of port jobs
    // could keep it from ever starting.
    if (m_exclusiveRunning || !m_held.empty()) {
        m_held.push_back({ false, lane, std::move(job) });
        return;
    }
    admitLocked(lane, std::move(job));
}

void PortLanes::submitExclusive(Job job)
{
    QMutexLocker lock(&m_mutex);
    if (m_closed)
        return;
    if (m_exclusiveRunning || !m_held.empty() || !m_busy.isEmpty()) {
        m_held.push_back({ true, QString(), std::move(job) });
        return;
    }
    startExclusiveLocked(std::move(job));
}

void PortLanes::admitLocked(const QString& port, Job job)
{
    auto it = m_busy.find(port);
    if (it != m_busy.end()) {
        it->waiting.push_back(std::move(job));
        return;
    }
    m_busy.insert(port, Lane {});
    startLocked(port, std::move(job));
}

void PortLanes::startLocked(const QString& port, Job job)
{
    // m_start is called with the mutex held, so it must not run the job inline: finished() takes
    // the same mutex and would deadlock.
    m_start([this, port, job = std::move(job)] {
        job();
        finished(port);
    });
}

void PortLanes::startExclusiveLocked(Job job)
{
    m_exclusiveRunning = true;
    m_start([this, job = std::move(job)] {
        job();
        finishedExclusive();
    });
}

void PortLanes::drainHeldLocked()
{
    // Releases held jobs in order of arrival up to the next exclusive one. With COM3, COM4,
    // exclusive, COM3 held, the first two start together, the exclusive job waits until both end,
    // and the last COM3 follows it.
    while (!m_held.empty() && !m_exclusiveRunning && !m_closed) {
        Held& next = m_held.front();
        if (next.exclusive) {
            if (!m_busy.isEmpty())
                return;
            Job job = std::move(next.job);
            m_held.pop_front();
            startExclusiveLocked(std::move(job));
            return;
        }
        QString port = next.port;
        Job job = std::move(next.job);
        m_held.pop_front();
        admitLocked(port, std::move(job));
    }
}

void PortLanes::finished(const QString& port)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_busy.find(port);
    Q_ASSERT(it != m_busy.end());
    if (m_closed) {
        m_busy.erase(it);
        return;
    }
    // Jobs queued behind this port arrived before anything in m_held, so they go first, even ahead
    // of a waiting exclusive job.
    if (!it->waiting.empty()) {
        Job next = std::move(it->waiting.front());
        it->waiting.pop_front();
        startLocked(port, std::move(next));
        return;
    }
    m_busy.erase(it);
    drainHeldLocked();
}

void PortLanes::finishedExclusive()
{
    QMutexLocker lock(&m_mutex);
    m_exclusiveRunning = false;
    drainHeldLocked();
}

void PortLanes::close()
{
    std::deque<Held> held;
    QHash<QString, Lane> waiting;
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
        held.swap(m_held);
        // The m_busy entries stay, emptied of waiting jobs, because each running job still looks
        // up its own in finished().
        for (auto it = m_busy.begin(); it != m_busy.end(); ++it) {
            waiting.insert(it.key(), Lane { std::move(it->waiting) });
            it->waiting.clear();
        }
    }
    // The jobs' captured state is released here, outside the lock.
}

} // namespace talmir::native
