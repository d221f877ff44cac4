#include "native/serial_link.h"

#include <QtGlobal>

namespace talmir::native {

QString busyPortDetail()
{
    return QStringLiteral("Device or resource busy: el puerto está ocupado por otro programa");
}

} // namespace talmir::native

#ifndef Q_OS_WIN

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSerialPort>

#include <sys/ioctl.h>

namespace talmir::native {

namespace {

Q_LOGGING_CATEGORY(lcSerial, "talmir.native.serial", QtInfoMsg)

constexpr qint64 kReadBufferBytes = 4096;

// QSerialPort on Unix guards a port with a lock file; a port held by another program fails with a
// "permission error while locking" that says neither "denied" nor "busy". Tell it apart from a device
// that this user may not open, so the busy-port hint still reaches the cashier.
bool heldByAnother(const QSerialPort& port, const QString& name)
{
    if (port.error() != QSerialPort::PermissionError)
        return false;
    if (port.errorString().contains(QLatin1String("lock"), Qt::CaseInsensitive))
        return true;
    const QFileInfo device(name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name);
    return device.isReadable() && device.isWritable();
}

void applySetting(QSerialPort& port, bool applied, const char* what)
{
    if (!applied) {
        qCDebug(lcSerial) << "setting skipped on" << port.portName() << what << port.errorString();
        port.clearError();
    }
}

class QtSerialLink final : public SerialLink
{
public:
    QtSerialLink(std::unique_ptr<QSerialPort> port, std::chrono::milliseconds timeout)
        : m_port(std::move(port))
        , m_timeout(timeout)
    { }

    void write(QByteArrayView bytes) override;
    bool flush() override;
    Read readByte(std::chrono::milliseconds timeout) override;
    qsizetype pending() override;

private:
    std::unique_ptr<QSerialPort> m_port;
    std::chrono::milliseconds m_timeout;
};

void QtSerialLink::write(QByteArrayView bytes)
{
    if (m_port->write(bytes.data(), bytes.size()) != bytes.size())
        throw SerialLinkError(m_port->errorString());
    while (m_port->bytesToWrite() > 0) {
        if (!m_port->waitForBytesWritten(int(m_timeout.count()))) {
            const QString text = m_port->errorString();
            m_port->clearError();
            throw SerialLinkError(text);
        }
    }
}

bool QtSerialLink::flush()
{
    const bool flushed = m_port->flush() || m_port->bytesToWrite() == 0;
    m_port->clearError();
    return flushed;
}

SerialLink::Read QtSerialLink::readByte(std::chrono::milliseconds timeout)
{
    if (m_port->bytesAvailable() == 0 && !m_port->waitForReadyRead(int(timeout.count()))) {
        const auto error = m_port->error();
        const QString text = m_port->errorString();
        m_port->clearError();
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
            return { Read::Outcome::TimedOut, 0, {} };
        return { Read::Outcome::Failed, 0, text };
    }
    char byte = 0;
    if (!m_port->getChar(&byte))
        return { Read::Outcome::TimedOut, 0, {} };
    return { Read::Outcome::Byte, byte, {} };
}

qsizetype QtSerialLink::pending()
{
    // A wait of no time takes in what the system already holds for the port.
    m_port->waitForReadyRead(0);
    m_port->clearError();
    return m_port->bytesAvailable();
}

} // namespace

std::unique_ptr<SerialLink> openSerialLink(
    const QString& name, const SerialLineSettings& settings, std::chrono::milliseconds timeout)
{
    auto port = std::make_unique<QSerialPort>(name);
    if (!port->open(QIODevice::ReadWrite))
        throw SerialLinkError(heldByAnother(*port, name) ? busyPortDetail() : port->errorString());
#ifdef TIOCEXCL
    // Besides Qt's lock file, keep programs that do not look at it off the line while a command runs.
    ::ioctl(port->handle(), TIOCEXCL);
#endif
    applySetting(*port, port->setBaudRate(settings.baudRate), "baud");
    applySetting(*port, port->setDataBits(QSerialPort::Data8), "data bits");
    applySetting(*port,
        port->setParity(
            settings.parity == SerialLineSettings::Parity::Even ? QSerialPort::EvenParity : QSerialPort::NoParity),
        "parity");
    applySetting(*port, port->setStopBits(QSerialPort::OneStop), "stop bits");
    applySetting(*port, port->setFlowControl(QSerialPort::NoFlowControl), "flow control");
    if (settings.modemLinesLow) {
        applySetting(*port, port->setDataTerminalReady(false), "DTR");
        applySetting(*port, port->setRequestToSend(false), "RTS");
    }
    // The layer's own buffer is bounded too: while it waits to write (an ACK), it would otherwise take in
    // everything a device that never stops sends.
    port->setReadBufferSize(kReadBufferBytes);
    // A real port starts empty; drop whatever a device sent while nobody listened.
    port->clear(QSerialPort::Input);
    port->clearError();
    return std::make_unique<QtSerialLink>(std::move(port), timeout);
}

} // namespace talmir::native

#endif
