#pragma once

// The few socket calls the print sink makes, the same on Linux and on Windows (Winsock): a listening TCP
// socket, non-blocking connections, a wake-up the sink's poll also watches, and poll itself.

#include <QString>

#include <chrono>
#include <string>
#include <vector>

namespace talmir::sim::sockets {

// A socket, or a pipe's read end on Linux; -1 for none.
using Handle = qintptr;
inline constexpr Handle kNone = -1;

void close(Handle handle);

// Listens on host:port (0: any free port), non-blocking. Throws std::runtime_error with the system's reason.
Handle listen(const QString& host, quint16 port, quint16* boundPort);

// A waiting connection, non-blocking; kNone when there is none.
Handle accept(Handle listener);

enum class Received { Bytes, Closed, WouldBlock };
// Appends what the connection holds to `bytes`, at most `limit` bytes at once.
Received receive(Handle connection, QByteArray& bytes, qsizetype limit);

// Wakes a poll from another thread.
class Wake
{
public:
    Wake();
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    Handle handle() const { return m_read; }
    void wake();
    void drain();

private:
    Handle m_read = kNone;
    Handle m_write = kNone;
};

struct Watched
{
    Handle handle = kNone;
    bool readable = false; // filled in by poll: bytes, a connection or an end to take
    bool hungUp = false;
};

// Waits until one of the handles is readable or has hung up, or the time is over (negative: no limit).
void poll(std::vector<Watched>& watched, std::chrono::milliseconds timeout);

} // namespace talmir::sim::sockets
