#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>

namespace talmir::sim {

// A pseudo-terminal pair: this object owns the controlling side, and the other side's path is what a
// program opens as if it were a serial port.
class PseudoTerminal
{
public:
    // Throws std::runtime_error when the system gives no pseudo-terminal.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // "/dev/pts/N".
    QString portPath() const { return m_portPath; }
    int controlFd() const { return m_fd; }

    // Writes every byte (waiting while the line is full); false when the line is gone.
    bool write(QByteArrayView bytes);

    // What the other side has written, waiting up to `wait` for the first byte.
    QByteArray read(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

private:
    int m_fd = -1;
    QString m_portPath;
};

} // namespace talmir::sim
