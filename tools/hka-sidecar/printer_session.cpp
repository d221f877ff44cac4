/*
 * Carries the exchanges with the fiscal printer over one serial link: a status query, a framed
 * command with its answer, and the short ENQ probe for state and error codes. Each exchange has a
 * single deadline, started before anything is written. The three report trouble differently:
 * status() lets HkaError through, send() turns it into an Answer, and codes() gives nothing when
 * the read fails. Callers usually ask for codes() right after a refusal and pass them to
 * errorDescription() for the text shown to the user.
 */
#include "hka-sidecar/printer_session.h"

#include "native/hka_error.h"

#include <QDeadlineTimer>

namespace talmir::sidecar {

using native::HkaError;
namespace hka = native::hka;

namespace {
constexpr char NAK = 0x15;
}

PrinterSession::PrinterSession(const QString& port, const native::HkaTimings& timings)
    : m_timings(timings)
    , m_link(native::openFiscalPort(port, timings))
{ }

hka::S1Status PrinterSession::status()
{
    const QDeadlineTimer deadline(m_timings.status);
    return native::queryStatusS1(*m_link, deadline, m_timings);
}

Answer PrinterSession::send(const QByteArray& command, std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    try {
        native::writeFrame(*m_link, command);
        // Anything before the answer byte or frame is line noise. The reader bounds the wait and the bytes:
        // a device that never stops sending cannot hold the run.
        native::AnswerReader reader(*m_link, deadline, m_timings);
        for (;;) {
            const auto byte = reader.next();
            if (!byte)
                return { Answer::Kind::Silent, {}, {} };
            if (*byte == hka::ACK)
                return { Answer::Kind::Ack, {}, {} };
            if (*byte == NAK)
                return { Answer::Kind::Nak, {}, {} };
            // Skipping goes byte by byte: for 0x00 0x06 the first is dropped and the second is the
            // ACK.
            if (*byte != hka::STX)
                continue;
            // The STX just consumed goes back in, as checkFrame is given the frame from its first
            // byte.
            QByteArray frame(1, hka::STX);
            for (;;) {
                const auto next = reader.next();
                if (!next)
                    return { Answer::Kind::Failed, {},
                        QStringLiteral("Respuesta incompleta de la impresora (timeout).") };
                frame += *next;
                if (*next == hka::ETX || *next == hka::ETB)
                    break;
            }
            // One checksum byte follows ETX or ETB, so the loop cannot stop at the terminator. If
            // it does not come, the frame goes to checkFrame without it.
            if (const auto lrc = reader.next())
                frame += *lrc;
            return { Answer::Kind::Frame, hka::checkFrame(frame), {} };
        }
    } catch (const HkaError& e) {
        // Covers the write, the reads and the frame check alike, so callers handle one Answer
        // instead of catching.
        return { Answer::Kind::Failed, {}, e.message() };
    }
}

std::optional<PrinterCodes> PrinterSession::codes()
{
    const QDeadlineTimer deadline(m_timings.enqProbe);
    if (!native::writeControl(*m_link, hka::ENQ))
        return std::nullopt;
    try {
        const auto frame = native::readFrame(*m_link, deadline, m_timings);
        if (!frame)
            return std::nullopt;
        const QByteArray payload = hka::checkFrame(*frame);
        // Both code bytes are indexed below, so a shorter payload counts as no answer.
        if (payload.size() < 2)
            return std::nullopt;
        // For example, the bytes 0x44 0x43 give status 4 and error 3.
        return PrinterCodes { quint8(payload[0]) - 0x40, quint8(payload[1]) - 0x40 };
    } catch (const HkaError&) {
        return std::nullopt;
    }
}

QString errorDescription(const std::optional<PrinterCodes>& codes)
{
    if (!codes)
        return QStringLiteral("la impresora no dio el motivo");
    switch (codes->error) {
    case 1:
        return QStringLiteral("el comando no corresponde a lo que la impresora está haciendo");
    case 2:
        return QStringLiteral("comando desconocido o con datos inválidos");
    case 3:
        return QStringLiteral("ese cambio exige un reporte Z antes del primer documento del día");
    case 4:
        return QStringLiteral("la impresora no tiene papel o tiene la tapa abierta");
    default:
        return QStringLiteral("error %1 de la impresora").arg(codes->error);
    }
}

} // namespace talmir::sidecar
