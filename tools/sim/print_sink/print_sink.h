#pragma once

#include "sim/fiscal_printer/pseudo_terminal.h"
#include "sim/print_sink/sockets.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace talmir::sim {

struct PrintSinkOptions
{
    bool tcp = true;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0; // 0: any free port
    bool pseudoTerminal = false; // also serve a serial receipt printer on a pseudo-terminal
};

// A receipt printer that prints nothing: it takes raw jobs over TCP (one job per connection) and, when
// asked, over a pseudo-terminal (one job per opening of the port), and keeps their bytes. It runs on a
// thread of its own; every public function may be called from any thread.
class PrintSink
{
public:
    // Throws std::runtime_error when it cannot listen or get a pseudo-terminal.
    explicit PrintSink(const PrintSinkOptions& options = {});
    ~PrintSink();
    PrintSink(const PrintSink&) = delete;
    PrintSink& operator=(const PrintSink&) = delete;

    quint16 tcpPort() const { return m_port; }
    // "/dev/pts/N", or empty without a pseudo-terminal.
    QString portPath() const;

    // Jobs whose sender has closed the connection or the port, in the order they ended.
    QList<QByteArray> jobs() const;
    // Waits until at least `count` jobs have ended; false when the time runs out first.
    bool waitForJobs(qsizetype count, std::chrono::milliseconds timeout) const;
    void clear();

    // A printer that stops taking bytes (out of paper, jammed): connections are accepted but not read,
    // so a sender fills the line and waits.
    void setReading(bool reading);

private:
    struct Connection
    {
        sockets::Handle handle = sockets::kNone;
        QByteArray bytes;
    };

    void run();
    void wake();
    void finishJob(QByteArray bytes);

    sockets::Handle m_listener = sockets::kNone;
    quint16 m_port = 0;
    std::unique_ptr<PseudoTerminal> m_pty;
    sockets::Wake m_wake;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_jobEnded;
    bool m_stopping = false;
    bool m_reading = true;
    QList<QByteArray> m_jobs;

    // Sink thread only.
    std::vector<Connection> m_connections;
    QByteArray m_ptyJob;
};

} // namespace talmir::sim
