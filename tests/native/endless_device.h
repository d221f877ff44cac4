#pragma once

#include "native/hka_protocol.h"
#include "sim/fiscal_printer/pseudo_terminal.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace talmir::test {

// A device on a pseudo-terminal that will not stop talking. It first gives each of `answers` in turn (the
// reply once the host has sent the request); then, once the host has sent `startAfter` (at once when
// empty), it writes `lead` and `unit` over and over. Past a ceiling it falls silent, so that a host that
// reads for ever still lets the test end, and shows how much it took.
class EndlessDevice
{
public:
    using Answers = QList<std::pair<QByteArray, QByteArray>>;
    static constexpr qint64 kCeiling = 16 * 1024 * 1024;

    EndlessDevice(Answers answers, QByteArray startAfter, QByteArray lead, const QByteArray& unit)
        : m_answers(std::move(answers))
        , m_startAfter(std::move(startAfter))
        , m_lead(std::move(lead))
    {
        while (m_chunk.size() < 4096)
            m_chunk += unit;
        m_thread = std::thread([this] { run(); });
    }

    ~EndlessDevice()
    {
        m_stop = true;
        m_thread.join();
    }

    EndlessDevice(const EndlessDevice&) = delete;
    EndlessDevice& operator=(const EndlessDevice&) = delete;

    QString portPath() const { return m_pty.portPath(); }
    qint64 written() const { return m_written; }

private:
    void run()
    {
        const int fd = m_pty.controlFd();
        QByteArray heard;
        QByteArray out;
        qsizetype answered = 0;
        bool flooding = false;
        while (!m_stop) {
            if (answered == m_answers.size() && !flooding && m_written < kCeiling && heard.contains(m_startAfter)) {
                flooding = true;
                out += m_lead;
            }
            pollfd line { fd, short(POLLIN | (out.isEmpty() && !flooding ? 0 : POLLOUT)), 0 };
            if (::poll(&line, 1, 20) <= 0)
                continue;
            if (line.revents & POLLHUP) {
                // Nobody has the port open (yet, or any more): what would be written now is lost, not read.
                flooding = false;
                out.clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            if (line.revents & POLLIN) {
                char buffer[512];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    heard.append(buffer, n);
                if (answered < m_answers.size() && heard.contains(m_answers[answered].first)) {
                    out += m_answers[answered++].second;
                    heard.clear();
                }
            }
            if (!(line.revents & POLLOUT))
                continue;
            if (out.isEmpty() && flooding)
                out = m_chunk;
            const ssize_t n = ::write(fd, out.constData(), size_t(out.size()));
            if (n > 0) {
                out.remove(0, n);
                m_written += n;
            }
            if (m_written >= kCeiling)
                flooding = false;
        }
    }

    sim::PseudoTerminal m_pty;
    Answers m_answers;
    QByteArray m_startAfter;
    QByteArray m_lead;
    QByteArray m_chunk;
    std::atomic<bool> m_stop = false;
    std::atomic<qint64> m_written = 0;
    std::thread m_thread;
};

} // namespace talmir::test
