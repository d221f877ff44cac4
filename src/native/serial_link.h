#pragma once

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>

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

// How a line is set: 8 data bits, 1 stop bit, no flow control, and these.
struct SerialLineSettings
{
    enum class Parity { None, Even };
    qint32 baudRate = 9600;
    Parity parity = Parity::Even;
    // DTR and RTS held low, as the fiscal printer wants them.
    bool modemLinesLow = true;
};

// The fiscal printer's line: 9600 baud, even parity, DTR and RTS low.
inline constexpr SerialLineSettings kFiscalLine {};

// Opens a serial port and holds it exclusively until the link is destroyed. Settings the device refuses
// (a pseudo-terminal refuses parity and the modem lines) are skipped, as the line still carries bytes.
// Throws SerialLinkError with the system's text; a port already held by another program says "Device or
// resource busy" and that it is taken ("ocupado"), whatever the system's own words. Linux goes through
// Qt Serial Port, Windows through its communications API.
std::unique_ptr<SerialLink> openSerialLink(
    const QString& name, const SerialLineSettings& settings, std::chrono::milliseconds timeout);

// The text a busy port gives on every platform.
QString busyPortDetail();

} // namespace talmir::native
