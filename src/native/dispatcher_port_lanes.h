#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <deque>
#include <functional>

namespace talmir::native {

// Orders device conversations: jobs on the same port run one after another, in the order submitted;
// jobs on different ports, and jobs without a port, run side by side. An exclusive job (a scan of every
// port) waits for the conversations under way and holds back every later port job until it ends.
//
// Jobs are handed to `start` (a thread pool) when their turn comes; no thread waits for a turn.
class PortLanes
{
public:
    using Job = std::function<void()>;

    explicit PortLanes(std::function<void(Job)> start);

    // An empty port runs the job at once.
    void submit(const QString& port, Job job);
    void submitExclusive(Job job);

    // Drops the jobs still waiting for their turn (their captured state is released) and starts no
    // further job; jobs already started run to their end.
    void close();

    // The lane of a port name: Windows port names are not case-sensitive ("com3" is "COM3").
    static QString laneOf(const QString& port);

private:
    struct Lane
    {
        std::deque<Job> waiting;
    };
    struct Held
    {
        bool exclusive;
        QString port;
        Job job;
    };

    void startLocked(const QString& port, Job job);
    void startExclusiveLocked(Job job);
    void admitLocked(const QString& port, Job job);
    void drainHeldLocked();
    void finished(const QString& port);
    void finishedExclusive();

    std::function<void(Job)> m_start;
    QMutex m_mutex;
    QHash<QString, Lane> m_busy; // ports with a job running, and the jobs queued behind it
    std::deque<Held> m_held; // arrived while an exclusive job ran or waited
    bool m_exclusiveRunning = false;
    bool m_closed = false;
};

} // namespace talmir::native
