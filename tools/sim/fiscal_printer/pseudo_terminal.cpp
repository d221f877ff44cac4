#include "sim/fiscal_printer/pseudo_terminal.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <cstdio>
#include <stdexcept>

namespace talmir::sim {

// Windows has no pseudo-terminal pair, and no serial port can be made up there: the printer simulator and
// the tests that talk to it run on Linux only. The line on standard error lets a test run tell them apart.
PseudoTerminal::PseudoTerminal()
{
    std::fputs("talmir-sim: no pseudo-terminal on Windows; the fiscal printer simulator runs on Linux only\n", stderr);
    std::fflush(stderr);
    throw std::runtime_error("no pseudo-terminal on Windows");
}

PseudoTerminal::~PseudoTerminal() = default;

bool PseudoTerminal::write(QByteArrayView)
{
    return false;
}

QByteArray PseudoTerminal::read(std::chrono::milliseconds)
{
    return {};
}

} // namespace talmir::sim

#else

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace talmir::sim {

PseudoTerminal::PseudoTerminal()
{
    m_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_fd < 0)
        throw std::runtime_error("posix_openpt failed");
    char name[128] = {};
    if (grantpt(m_fd) != 0 || unlockpt(m_fd) != 0 || ptsname_r(m_fd, name, sizeof name) != 0) {
        ::close(m_fd);
        throw std::runtime_error("pseudo-terminal set-up failed");
    }
    m_portPath = QString::fromLocal8Bit(name);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);

    // A fresh pseudo-terminal echoes and edits lines. A serial line does neither, and a program that
    // restores the settings it found when it closes the port must find raw ones.
    const int other = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        termios settings {};
        if (tcgetattr(other, &settings) == 0) {
            cfmakeraw(&settings);
            tcsetattr(other, TCSANOW, &settings);
        }
        ::close(other);
    }
}

PseudoTerminal::~PseudoTerminal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PseudoTerminal::write(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd out { m_fd, POLLOUT, 0 };
        if (::poll(&out, 1, 100) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

QByteArray PseudoTerminal::read(std::chrono::milliseconds wait)
{
    pollfd in { m_fd, POLLIN, 0 };
    if (::poll(&in, 1, int(wait.count())) <= 0 || !(in.revents & POLLIN))
        return {};
    QByteArray bytes;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

} // namespace talmir::sim

#endif
