#include "sim/print_sink/print_sink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace talmir::sim {

namespace {

// While nobody has the pseudo-terminal open it reports a hang-up on every poll: look again this often.
constexpr int kIdleLookMs = 5;

} // namespace

PrintSink::PrintSink(const PrintSinkOptions& options)
{
    if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    if (options.tcp) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(options.port);
        if (::inet_pton(AF_INET, options.host.toLatin1().constData(), &address.sin_addr) != 1
            || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0) {
            const std::string reason = std::strerror(errno);
            ::close(m_listener);
            ::close(m_wake[0]);
            ::close(m_wake[1]);
            throw std::runtime_error("the print sink cannot listen: " + reason);
        }
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    if (options.pseudoTerminal)
        m_pty = std::make_unique<PseudoTerminal>();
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
    for (const Connection& connection : m_connections)
        ::close(connection.fd);
    if (m_listener >= 0)
        ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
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
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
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
        std::vector<pollfd> fds;
        fds.push_back({ m_wake[0], POLLIN, 0 });
        fds.push_back({ m_listener, POLLIN, 0 });
        fds.push_back({ m_pty && !ptyIdle ? m_pty->controlFd() : -1, POLLIN, 0 });
        for (const Connection& connection : m_connections)
            fds.push_back({ reading ? connection.fd : -1, POLLIN, 0 });
        ::poll(fds.data(), fds.size(), ptyIdle ? kIdleLookMs : -1);
        ptyIdle = false;

        if (fds[0].revents & POLLIN) {
            char buffer[64];
            while (::read(m_wake[0], buffer, sizeof buffer) > 0) { }
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                m_connections.push_back({ fd, {} });
            }
        }
        if (fds[2].revents & POLLIN)
            m_ptyJob += m_pty->read();
        if ((fds[2].revents & (POLLHUP | POLLERR)) && !(fds[2].revents & POLLIN)) {
            // The sender closed the port: what it wrote since it opened it is one job.
            if (!m_ptyJob.isEmpty())
                finishJob(std::exchange(m_ptyJob, {}));
            ptyIdle = true;
        }
        for (std::size_t i = 0; i < m_connections.size(); ++i) {
            if (!(fds[i + 3].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Connection& connection = m_connections[i];
            char buffer[8192];
            for (;;) {
                const ssize_t n = ::read(connection.fd, buffer, sizeof buffer);
                if (n > 0) {
                    connection.bytes.append(buffer, n);
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    break;
                // End of the connection (or a reset): the job is what came.
                ::close(connection.fd);
                connection.fd = -1;
                finishJob(std::exchange(connection.bytes, {}));
                break;
            }
        }
        std::erase_if(m_connections, [](const Connection& c) { return c.fd < 0; });
    }
}

} // namespace talmir::sim
