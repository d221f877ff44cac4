/*
 * Wraps Winsock and POSIX sockets behind one set of functions, so that callers handle a single
 * handle type with a single "none" value. Setup failures are thrown as std::runtime_error, while
 * accept and receive report their outcome in the return value. Accepted connections and both ends
 * of the wake-up are non-blocking, which lets a caller poll first and then repeat accept, receive
 * or drain until nothing is left.
 */
#include "sim/print_sink/sockets.h"

#include <QtGlobal>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace talmir::sim::sockets {

namespace {

#ifdef Q_OS_WIN

using Native = SOCKET;

Native native(Handle handle)
{
    return handle == kNone ? INVALID_SOCKET : Native(handle);
}

Handle handleOf(Native socket)
{
    return socket == INVALID_SOCKET ? kNone : Handle(socket);
}

// Runs before the first socket is made. The static is initialised once, even with several threads;
// after a failed start each later call throws again.
void startUp()
{
    // Winsock counts its users; the sink stays one for the life of the process.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("WSAStartup failed");
}

std::string lastError()
{
    return "Winsock error " + std::to_string(WSAGetLastError());
}

void setNonBlocking(Native socket)
{
    u_long yes = 1;
    ioctlsocket(socket, FIONBIO, &yes);
}

#else

using Native = int;

Native native(Handle handle)
{
    return int(handle);
}

// Folds every negative descriptor into kNone, so callers have one value to test.
Handle handleOf(Native fd)
{
    return fd < 0 ? kNone : Handle(fd);
}

void startUp() { }

std::string lastError()
{
    return std::strerror(errno);
}

#endif

} // namespace

// Accepts kNone, so cleanup code can pass a handle that was never opened.
void close(Handle handle)
{
    if (handle == kNone)
        return;
#ifdef Q_OS_WIN
    ::closesocket(native(handle));
#else
    ::close(native(handle));
#endif
}

Handle listen(const QString& host, quint16 port, quint16* boundPort)
{
    startUp();
#ifdef Q_OS_WIN
    const Native listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        throw std::runtime_error("the print sink cannot listen: " + lastError());
    setNonBlocking(listener);
    // Windows lets another socket take a port SO_REUSEADDR holds; a fresh port needs no such help.
#else
    const Native listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        throw std::runtime_error("the print sink cannot listen: " + lastError());
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1
        || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0) {
        // Taken before close(), which may overwrite the system's last error.
        const std::string reason = lastError();
        close(handleOf(listener));
        throw std::runtime_error("the print sink cannot listen: " + reason);
    }
    // Asks for the address really bound: after a request for port 0 this yields the port the
    // system picked.
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    *boundPort = ntohs(address.sin_port);
    return handleOf(listener);
}

Handle accept(Handle listener)
{
#ifdef Q_OS_WIN
    // The mode is set on each accepted socket, since callers repeat receive until it would block.
    const Native connection = ::accept(native(listener), nullptr, nullptr);
    if (connection != INVALID_SOCKET)
        setNonBlocking(connection);
    return handleOf(connection);
#else
    // accept4 sets both flags in the same call, because on Linux an accepted socket does not
    // inherit the listener's non-blocking mode.
    return handleOf(::accept4(native(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
#endif
}

Received receive(Handle connection, QByteArray& bytes, qsizetype limit)
{
    char buffer[8192];
    // One call reads at most the buffer's size: a limit of 100 asks for 100 bytes, one of 20000
    // for 8192.
    const int wanted = int(std::min<qsizetype>(limit, sizeof buffer));
#ifdef Q_OS_WIN
    const int n = ::recv(native(connection), buffer, wanted, 0);
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
        return Received::WouldBlock;
#else
    const ssize_t n = ::read(native(connection), buffer, size_t(wanted));
    // An interrupted read counts as nothing to take yet; the bytes stay queued and the next poll
    // reports them again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return Received::WouldBlock;
#endif
    // Zero is an orderly end and a negative value any other error; `bytes` keeps what earlier
    // calls appended.
    if (n <= 0)
        return Received::Closed; // the end of the connection, or a reset
    bytes.append(buffer, qsizetype(n));
    return Received::Bytes;
}

#ifdef Q_OS_WIN

// Winsock polls only sockets: the wake-up is a UDP socket that sends to itself.
Wake::Wake()
{
    startUp();
    const Native socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // The port stays 0, so the system picks one at bind; getsockname then reads it back, and
    // connecting to that same address makes each send arrive at this very socket.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (socket == INVALID_SOCKET || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const std::string reason = lastError();
        close(handleOf(socket));
        throw std::runtime_error("the print sink cannot make its wake-up: " + reason);
    }
    setNonBlocking(socket);
    // One socket serves as both ends, so the destructor closes only m_read.
    m_read = m_write = handleOf(socket);
}

Wake::~Wake()
{
    close(m_read);
}

void Wake::wake()
{
    const char byte = 1;
    ::send(native(m_write), &byte, 1, 0);
}

void Wake::drain()
{
    char buffer[64];
    // Takes every waiting datagram, so several wake-ups made before one poll collapse into one;
    // the loop ends when the non-blocking socket is empty.
    while (::recv(native(m_read), buffer, sizeof buffer, 0) > 0) { }
}

void poll(std::vector<Watched>& watched, std::chrono::milliseconds timeout)
{
    std::vector<WSAPOLLFD> fds;
    // Entries keep the caller's order, so results can be copied back by index.
    for (const Watched& entry : watched)
        fds.push_back({ native(entry.handle), POLLRDNORM, 0 });
    ::WSAPoll(fds.data(), ULONG(fds.size()), timeout.count() < 0 ? -1 : int(timeout.count()));
    for (std::size_t i = 0; i < watched.size(); ++i) {
        watched[i].readable = fds[i].revents & POLLRDNORM;
        watched[i].hungUp = fds[i].revents & (POLLHUP | POLLERR);
    }
}

#else

Wake::Wake()
{
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    m_read = ends[0];
    m_write = ends[1];
}

Wake::~Wake()
{
    close(m_read);
    close(m_write);
}

void Wake::wake()
{
    const char byte = 1;
    // The result may be ignored: if the pipe is full, the bytes already in it keep the read end
    // readable and the poll still wakes.
    [[maybe_unused]] const auto written = ::write(native(m_write), &byte, 1);
}

void Wake::drain()
{
    char buffer[64];
    // Needs the non-blocking read end: after three wake-ups the first read takes 3 bytes, and the
    // second fails instead of waiting, which ends the loop.
    while (::read(native(m_read), buffer, sizeof buffer) > 0) { }
}

void poll(std::vector<Watched>& watched, std::chrono::milliseconds timeout)
{
    std::vector<pollfd> fds;
    for (const Watched& entry : watched)
        fds.push_back({ native(entry.handle), POLLIN, 0 });
    ::poll(fds.data(), fds.size(), timeout.count() < 0 ? -1 : int(timeout.count()));
    // Both flags are overwritten for every entry, so after a timeout all are false. POLLHUP and
    // POLLERR are reported without being requested, and an entry can be readable and hung up at
    // once.
    for (std::size_t i = 0; i < watched.size(); ++i) {
        watched[i].readable = fds[i].revents & POLLIN;
        watched[i].hungUp = fds[i].revents & (POLLHUP | POLLERR);
    }
}

#endif

} // namespace talmir::sim::sockets
