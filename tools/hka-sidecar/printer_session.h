#pragma once

#include "native/hka_native.h"
#include "native/hka_protocol.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace talmir::sidecar {

// The printer's state and error codes, as ENQ reports them (each byte less 0x40).
struct PrinterCodes
{
    int status = 0;
    int error = 0;
};

// What the printer answered to a command.
struct Answer
{
    enum class Kind {
        Ack, // taken
        Nak, // refused
        Frame, // a framed answer (status reads and the like)
        Silent, // nothing before the time ran out
        Failed, // the line failed; `text` says how
    };
    Kind kind = Kind::Silent;
    QByteArray payload; // Frame
    QString text; // Failed
};

// One conversation with the printer over its serial port, open for the life of the object.
class PrinterSession
{
public:
    // Throws native::HkaError with the open error ("No se pudo abrir el puerto {}: {}").
    explicit PrinterSession(const QString& port, const native::HkaTimings& timings = {});

    // "S1"; throws native::HkaError with the status query's text.
    native::hka::S1Status status();

    // Sends one framed command and waits up to `wait` for its answer.
    Answer send(const QByteArray& command, std::chrono::milliseconds wait);

    // ENQ; nothing when the printer does not answer it.
    std::optional<PrinterCodes> codes();

private:
    native::HkaTimings m_timings;
    std::unique_ptr<native::SerialLink> m_link;
};

// The Spanish words for a printer's error code.
QString errorDescription(const std::optional<PrinterCodes>& codes);

} // namespace talmir::sidecar
