#pragma once

#include "native/printer_list.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <stdexcept>

// `raw_print`: bytes laid out by the front end, carried unchanged to a receipt printer over a serial port,
// a TCP connection or a raw job of the print spooler. Blocking; nothing is retried and nothing survives
// a call.
namespace talmir::native {

// The command's failure, carrying the exact Spanish text the front end receives.
class RawPrintError : public std::runtime_error
{
public:
    explicit RawPrintError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

struct RawPrintRequest
{
    QString mode; // "serial", "network" or "printer", exactly
    QString target; // port name, "host[:port]" or the spooler's printer name
    QByteArray data;
};

// How long each road may wait. The defaults are the field's; tests shorten them.
struct RawPrintTimings
{
    std::chrono::milliseconds serial { 5000 }; // each operation on the serial port
    std::chrono::milliseconds connect { 5000 }; // the TCP connection attempt, all addresses together
    std::chrono::milliseconds send { 5000 }; // each TCP send that makes no progress
};

inline constexpr quint16 kDefaultPrinterPort = 9100;

// The address a network target is sent to: the target itself when it names a port, else ":9100" added.
QString networkAddress(const QString& target);

// Answers "ok", or throws RawPrintError with the road's text.
QString rawPrint(const RawPrintRequest& request, PrinterSpooler& spooler, const RawPrintTimings& timings = {});

} // namespace talmir::native
