#pragma once

// What the simulator programs that serve a port share: they run until SIGINT or SIGTERM, and their port
// can also be reached through a symbolic link.

#include <QFile>
#include <QString>

#include <csignal>
#include <pthread.h>

namespace talmir::sim {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it starts later, so that only wait()
// takes them. Made before the simulator starts its threads.
class StopSignals
{
public:
    StopSignals()
    {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    }

    void wait() const
    {
        int received = 0;
        sigwait(&m_signals, &received);
    }

private:
    sigset_t m_signals;
};

// A symbolic link at `linkPath` to the port while this lives; none when `linkPath` is empty. Whatever was
// at `linkPath` is replaced.
class PortLink
{
public:
    PortLink(const QString& portPath, const QString& linkPath)
    {
        if (linkPath.isEmpty())
            return;
        QFile::remove(linkPath);
        m_failed = !QFile::link(portPath, linkPath);
        if (!m_failed)
            m_linkPath = linkPath;
    }
    ~PortLink()
    {
        if (!m_linkPath.isEmpty())
            QFile::remove(m_linkPath);
    }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    bool failed() const { return m_failed; }

private:
    QString m_linkPath;
    bool m_failed = false;
};

} // namespace talmir::sim
