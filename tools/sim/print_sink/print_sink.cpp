/*
 * A background thread gathers the bytes senders push in and turns each finished stream into a job.
 * The constructor opens the endpoints and starts run(), which polls them, collects bytes per
 * connection or for the terminal, and passes ended jobs to finishJob(). Callers share the job list
 * and two flags with that thread, all under m_mutex. A changed flag has to be followed by wake(),
 * since the poll may be blocking without a limit.
 */
#include "sim/print_sink/print_sink.h"

#include <algorithm>
#include <stdexcept>

namespace talmir::sim {

namespace {

// While nobody has the pseudo-terminal open it reports a hang-up on every poll: look again this often.
constexpr std::chrono::milliseconds kIdleLook { 5 };

} // namespace

PrintSink::PrintSink(const PrintSinkOptions& options)
{
    if (options.tcp)
        m_listener = sockets::listen(options.host, options.port, &m_port);
    try {
        if (options.pseudoTerminal)
            m_pty = std::make_unique<PseudoTerminal>();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the listener is closed here.
        sockets::close(m_listener);
        throw;
    }
    // Started last, because run() uses the listener and the terminal without a lock.
    m_thread = std::thread([this] { run(); });
}

PrintSink::~PrintSink()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wake();
    m_thread.join();
    // After the join no other thread touches the connections; jobs still under way are dropped,
    // not recorded.
    for (const Connection& connection : m_connections)
        sockets::close(connection.handle);
    sockets::close(m_listener);
}
QString PrintSink::portPath() const
{
    return m_pty ? m_pty->portPath() : QString();
}

QList<QByteArray> PrintSink::jobs() const
{
    std::lock_guard lock(m_mutex);
    return m_jobs;
}

bool PrintSink::waitForJobs(qsizetype count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Counts the jobs kept since the last clear(), so it returns at once when enough are already
    // there.
    return m_jobEnded.wait_for(lock, timeout, [&] { return m_jobs.size() >= count; });
}

void PrintSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
}

void PrintSink::setReading(bool reading)
{
    {
        std::lock_guard lock(m_mutex);
        m_reading = reading;
    }
    wake();
}

void PrintSink::wake()
{
    m_wake.wake();
}

void PrintSink::finishJob(QByteArray bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.append(std::move(bytes));
    }
    m_jobEnded.notify_all();
}

void PrintSink::run()
{
    bool ptyIdle = false;
    for (;;) {
        bool reading = true;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            reading = m_reading;
        }
        // The order fixes the indices used after the poll: with a listener, a watched terminal and
        // two connections, the wake-up is 0, the others 1, 2, 3 and 4.
        std::vector<sockets::Watched> watched;
        watched.push_back({ m_wake.handle() });
        const std::size_t listener = watched.size();
        if (m_listener != sockets::kNone)
            watched.push_back({ m_listener });
        const std::size_t pty = watched.size();
        if (m_pty && !ptyIdle)
            watched.push_back({ m_pty->controlFd() });
        const std::size_t connections = watched.size();
        if (reading) {
            for (const Connection& connection : m_connections)
                watched.push_back({ connection.handle });
        }
        sockets::poll(watched, ptyIdle ? kIdleLook : std::chrono::milliseconds(-1));
        const bool ptyWatched = m_pty && !ptyIdle;
        ptyIdle = false;

        // Drained before the flags are read again, so a wake-up that comes later still ends the
        // next poll.
        if (watched[0].readable)
            m_wake.drain();
        if (m_listener != sockets::kNone && watched[listener].readable) {
            for (;;) {
                const sockets::Handle handle = sockets::accept(m_listener);
                if (handle == sockets::kNone)
                    break;
                m_connections.push_back({ handle, {} });
            }
        }
        if (ptyWatched) {
            if (watched[pty].readable)
                m_ptyJob += m_pty->read();
            // Bytes may still be waiting after a hang-up, so the job ends only once nothing is
            // readable.
            if (watched[pty].hungUp && !watched[pty].readable) {
                // The sender closed the port: what it wrote since it opened it is one job.
                if (!m_ptyJob.isEmpty())
                    finishJob(std::exchange(m_ptyJob, {}));
                // Leaves the terminal out of the next poll, which would otherwise return at once
                // and spin.
                ptyIdle = true;
            }
        }
        // Connections accepted in this pass have no entry yet: with two watched from index 3, a
        // third gives 3 + 2 = 5, the size, and waits for the next pass.
        for (std::size_t i = 0; reading && i < m_connections.size() && connections + i < watched.size(); ++i) {
            const sockets::Watched& entry = watched[connections + i];
            if (!entry.readable && !entry.hungUp)
                continue;
            Connection& connection = m_connections[i];
            for (;;) {
                const auto received = sockets::receive(connection.handle, connection.bytes, 8192);
                if (received == sockets::Received::Bytes)
                    continue;
                if (received == sockets::Received::WouldBlock)
                    break;
                // End of the connection (or a reset): the job is what came.
                sockets::close(connection.handle);
                connection.handle = sockets::kNone;
                // Unlike the terminal, a connection that sent nothing still counts as a job, an
                // empty one.
                finishJob(std::exchange(connection.bytes, {}));
                break;
            }
        }
        std::erase_if(m_connections, [](const Connection& c) { return c.handle == sockets::kNone; });
    }
}

} // namespace talmir::sim
