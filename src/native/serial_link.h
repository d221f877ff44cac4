#pragma once

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>

class QSerialPort;

namespace talmir::native {

// A failure of the serial-port layer; its text is the layer's own and goes into the driver's messages.
class SerialLinkError : public std::runtime_error
{
public:
    explicit SerialLinkError(const QString& detail)
        : std::runtime_error(detail.toStdString())
        , m_detail(detail)
    { }
    const QString& detail() const noexcept { return m_detail; }

private:
    QString m_detail;
};

// An open serial line, read one byte at a time with a time-out. The fiscal protocol runs over it.
class SerialLink
{
public:
    virtual ~SerialLink() = default;

    // Writes every byte or throws SerialLinkError.
    virtual void write(QByteArrayView bytes) = 0;

    // Pushes pending output to the line; false when that failed.
    virtual bool flush() = 0;

    struct Read
    {
        enum class Outcome { Byte, TimedOut, Failed };
        Outcome outcome = Outcome::TimedOut;
        char byte = 0;
        QString error;
    };

    // At most one byte, waiting up to `timeout` for it.
    virtual Read readByte(std::chrono::milliseconds timeout) = 0;

    // How many bytes the line holds right now, without waiting.
    virtual qsizetype pending() = 0;
};

// The fiscal printer's line: 9600 baud, 8 data bits, even parity, 1 stop bit, no flow control, DTR and RTS
// low. Settings the device refuses (a pseudo-terminal refuses parity and the modem lines) are skipped, as
// the line still carries bytes. The port is held exclusively until the object is destroyed.
class QtSerialLink final : public SerialLink
{
public:
    // Throws SerialLinkError with the layer's text; a port already held by another program says
    // "Device or resource busy" and that it is taken ("ocupado"), whatever the layer's own words.
    static std::unique_ptr<QtSerialLink> open(const QString& name, std::chrono::milliseconds timeout);
    ~QtSerialLink() override;

    void write(QByteArrayView bytes) override;
    bool flush() override;
    Read readByte(std::chrono::milliseconds timeout) override;
    qsizetype pending() override;

private:
    QtSerialLink(std::unique_ptr<QSerialPort> port, std::chrono::milliseconds timeout);

    std::unique_ptr<QSerialPort> m_port;
    std::chrono::milliseconds m_timeout;
};

} // namespace talmir::native
