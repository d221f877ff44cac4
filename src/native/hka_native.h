#pragma once

#include "native/hka_protocol.h"
#include "native/serial_link.h"

#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// The host's own fiscal-printer driver: the port, the framed exchange, the status query and the reading of
// the X and Z reports. Every function blocks its thread; the commands run on the blocking pool, one per port
// at a time, and each opens the port for its exchange and closes it when it ends.
namespace talmir::native {

// How long the driver waits. The defaults are the printer's; tests shorten them.
struct HkaTimings
{
    std::chrono::milliseconds portTimeout { 200 }; // one read or write of the serial layer
    std::chrono::milliseconds enqProbe { 1000 };
    std::chrono::milliseconds detectionStatus { 1200 };
    std::chrono::milliseconds status { 5000 };
    std::chrono::milliseconds reportAnswer { 15000 };
};

// Opens the port with the fiscal line settings, or throws HkaError "No se pudo abrir el puerto {}: {}".
std::unique_ptr<SerialLink> openFiscalPort(const QString& name, const HkaTimings& timings = {});

// Writes the frame of the payload and flushes (a failed flush is ignored); throws HkaError
// "Error al escribir en el puerto: {}".
void writeFrame(SerialLink& link, QByteArrayView payload);

// Writes one unframed control byte (ENQ, ACK) and flushes; failures are ignored.
bool writeControl(SerialLink& link, char byte);

// One byte, or nothing once the deadline has passed and the line holds nothing more; throws HkaError
// "Error de lectura del puerto: {}".
std::optional<char> readPortByte(SerialLink& link, const QDeadlineTimer& deadline, const HkaTimings& timings = {});

// The most the driver takes for one answer: a report is a few kilobytes, a status less than one.
inline constexpr qsizetype kMaxAnswerBytes = 64 * 1024;

// One answer of the printer, read a byte at a time. Until the deadline it waits for bytes; once the
// deadline has passed it takes only what the line held at that moment, so an answer that came in time
// is read whole while a device that goes on sending cannot hold the command past its deadline. Never more
// than `limit` bytes in all.
class AnswerReader
{
public:
    AnswerReader(
        SerialLink& link, const QDeadlineTimer& deadline, const HkaTimings& timings, qsizetype limit = kMaxAnswerBytes);

    // The next byte, or nothing once the deadline has passed and the bytes held then are taken. Throws
    // HkaError "Error de lectura del puerto: {}", or the too-long text when the limit is reached.
    std::optional<char> next();

private:
    SerialLink& m_link;
    const QDeadlineTimer& m_deadline;
    const HkaTimings& m_timings;
    qsizetype m_limit;
    qsizetype m_taken = 0;
    std::optional<qsizetype> m_late; // bytes left to take past the deadline
};

// A received frame (STX up to ETX or ETB, and the check byte when it came in time), or nothing when no
// frame started before the deadline or an EOT came first. Throws HkaError on a read error, and
// "Respuesta incompleta de la impresora (timeout)." when the deadline passes inside the frame. The
// wait and the bytes are bounded as AnswerReader bounds them.
std::optional<QByteArray> readFrame(SerialLink& link, const QDeadlineTimer& deadline, const HkaTimings& timings = {});

// Whether the device answers a single ENQ with a valid frame within the probe time.
bool probeEnq(SerialLink& link, const HkaTimings& timings = {});

// "S1" and its answer, or HkaError with the step's text.
hka::S1Status queryStatusS1(SerialLink& link, const QDeadlineTimer& deadline, const HkaTimings& timings = {});

// The `fiscal_status` JSON text of the printer on the port; failures become {"message":...,"ok":false}.
QString readFiscalStatus(const QString& port, const HkaTimings& timings = {});

// The `fiscal_report` JSON text of the X report, or of the last Z report when `kind` is "Z" or "z".
// A report the printer did not send in full (nothing, an EOT, or an answer cut before its final ETX)
// is a failure object, never a report of zeros.
QString readFiscalReport(const QString& port, const std::optional<QString>& kind, const HkaTimings& timings = {});

// Native commands, for the dispatcher to run on its blocking pool. They answer the JSON text; a printer
// that fails is answered inside the JSON. Anything else that goes wrong throws HkaError "Fallo interno: {}".
QString hkaStatus(const QString& port, const HkaTimings& timings = {});
QString hkaReport(const QString& port, const std::optional<QString>& kind, const HkaTimings& timings = {});

} // namespace talmir::native
