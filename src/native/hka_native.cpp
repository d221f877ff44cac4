#include "native/hka_native.h"

#include "native/hka_error.h"
#include "native/hka_replies.h"

namespace talmir::native {

using namespace hka;

std::unique_ptr<SerialLink> openFiscalPort(const QString& name, const HkaTimings& timings)
{
    try {
        return openSerialLink(name, kFiscalLine, timings.portTimeout);
    } catch (const SerialLinkError& e) {
        throw HkaError(QStringLiteral("No se pudo abrir el puerto %1: %2").arg(name, e.detail()));
    }
}

void writeFrame(SerialLink& link, QByteArrayView payload)
{
    try {
        link.write(buildFrame(payload));
    } catch (const SerialLinkError& e) {
        throw HkaError(QStringLiteral("Error al escribir en el puerto: %1").arg(e.detail()));
    }
    link.flush();
}

bool writeControl(SerialLink& link, char byte)
{
    try {
        link.write(QByteArrayView(&byte, 1));
    } catch (const SerialLinkError&) {
        return false;
    }
    link.flush();
    return true;
}

std::optional<char> readPortByte(SerialLink& link, const QDeadlineTimer& deadline, const HkaTimings& timings)
{
    // The deadline limits the waiting only: a byte already on the line is taken even once it has passed,
    // or a thread held up by a busy machine would read the first byte of an answer that came in time and
    // then give the rest up as missing.
    for (;;) {
        const bool expired = deadline.hasExpired();
        const SerialLink::Read read = link.readByte(expired ? std::chrono::milliseconds(0) : timings.portTimeout);
        switch (read.outcome) {
        case SerialLink::Read::Outcome::Byte:
            return read.byte;
        case SerialLink::Read::Outcome::TimedOut:
            if (expired)
                return std::nullopt;
            continue;
        case SerialLink::Read::Outcome::Failed:
            throw HkaError(QStringLiteral("Error de lectura del puerto: %1").arg(read.error));
        }
    }
}

AnswerReader::AnswerReader(SerialLink& link, const QDeadlineTimer& deadline, const HkaTimings& timings, qsizetype limit)
    : m_link(link)
    , m_deadline(deadline)
    , m_timings(timings)
    , m_limit(limit)
{ }

std::optional<char> AnswerReader::next()
{
    if (m_taken >= m_limit) {
        throw HkaError(QStringLiteral("La impresora envió más de %1 KB sin terminar su respuesta; se descartó.")
                           .arg(m_limit / 1024));
    }
    if (m_deadline.hasExpired()) {
        if (!m_late)
            m_late = m_link.pending();
        if (*m_late <= 0)
            return std::nullopt;
        --*m_late;
    }
    const auto byte = readPortByte(m_link, m_deadline, m_timings);
    if (byte)
        ++m_taken;
    return byte;
}

std::optional<QByteArray> readFrame(SerialLink& link, const QDeadlineTimer& deadline, const HkaTimings& timings)
{
    AnswerReader reader(link, deadline, timings);
    // Anything before STX is line noise; an EOT says nothing is coming.
    for (;;) {
        const auto byte = reader.next();
        if (!byte || *byte == EOT)
            return std::nullopt;
        if (*byte == STX)
            break;
    }
    QByteArray frame(1, STX);
    for (;;) {
        const auto byte = reader.next();
        if (!byte)
            throw HkaError(QStringLiteral("Respuesta incompleta de la impresora (timeout)."));
        frame += *byte;
        if (*byte == ETX || *byte == ETB)
            break;
    }
    if (const auto lrc = reader.next())
        frame += *lrc;
    return frame;
}

bool probeEnq(SerialLink& link, const HkaTimings& timings)
{
    const QDeadlineTimer deadline(timings.enqProbe);
    if (!writeControl(link, ENQ))
        return false;
    try {
        const auto frame = readFrame(link, deadline, timings);
        if (!frame)
            return false;
        checkFrame(*frame);
        return true;
    } catch (const HkaError&) {
        return false;
    }
}

S1Status queryStatusS1(SerialLink& link, const QDeadlineTimer& deadline, const HkaTimings& timings)
{
    writeFrame(link, "S1");
    const auto frame = readFrame(link, deadline, timings);
    if (!frame)
        throw HkaError(QStringLiteral("La impresora no respondió al status S1."));
    return parseStatusPayload(checkFrame(*frame));
}

QString readFiscalStatus(const QString& port, const HkaTimings& timings)
{
    try {
        const auto link = openFiscalPort(port, timings);
        const QDeadlineTimer deadline(timings.status);
        return statusReply(queryStatusS1(*link, deadline, timings));
    } catch (const HkaError& e) {
        return statusFailureReply(e.message());
    }
}

namespace {

// What came back after the report command.
struct ReportAnswer
{
    enum class End { Etx, Eot, Deadline, ReadError };

    QByteArray raw; // every byte, control and check bytes included
    QByteArray payload; // the blocks' payloads joined
    End end = End::Deadline;
    QString readError;
};

// Blocks end with ETB and are acknowledged; the last ends with ETX. An ENQ from the printer asks whether
// the host is still there and is answered with ACK. Check bytes are kept for the record but not verified.
ReportAnswer readReportAnswer(SerialLink& link, const QDeadlineTimer& deadline, const HkaTimings& timings)
{
    ReportAnswer answer;
    AnswerReader reader(link, deadline, timings);
    const auto readInto = [&](QByteArray& into) {
        try {
            if (const auto byte = reader.next())
                into += *byte;
        } catch (const HkaError&) { }
    };
    bool insideBlock = false;
    for (;;) {
        std::optional<char> byte;
        try {
            byte = reader.next();
        } catch (const HkaError& e) {
            answer.end = ReportAnswer::End::ReadError;
            answer.readError = e.message();
            return answer;
        }
        if (!byte) {
            answer.end = ReportAnswer::End::Deadline;
            return answer;
        }
        answer.raw += *byte;
        switch (*byte) {
        case ENQ:
            writeControl(link, ACK);
            break;
        case STX:
            insideBlock = true;
            break;
        case ETX:
            readInto(answer.raw);
            answer.end = ReportAnswer::End::Etx;
            return answer;
        case EOT:
            answer.end = ReportAnswer::End::Eot;
            return answer;
        case ETB:
            readInto(answer.raw);
            writeControl(link, ACK);
            insideBlock = false;
            break;
        default:
            if (insideBlock)
                answer.payload += *byte;
        }
    }
}

// A report counts as read only when it arrived whole. Figures filled in with zeros for what never came
// would pass for a day without sales, and the Z closing would draw its verdict from them.
std::optional<QString> unreadReason(const ReportAnswer& answer, const QString& letter)
{
    switch (answer.end) {
    case ReportAnswer::End::Etx:
        if (!answer.payload.isEmpty())
            return std::nullopt;
        break;
    case ReportAnswer::End::ReadError:
        return answer.readError;
    case ReportAnswer::End::Eot:
    case ReportAnswer::End::Deadline:
        if (!answer.payload.isEmpty()) {
            return QStringLiteral("El reporte %1 llegó incompleto: la impresora dejó de enviarlo antes del final.")
                .arg(letter);
        }
        break;
    }
    return QStringLiteral("La impresora no devolvió el reporte %1.").arg(letter);
}

} // namespace

QString readFiscalReport(const QString& port, const std::optional<QString>& kind, const HkaTimings& timings)
{
    const ReportKind report = reportKindFor(kind);
    std::unique_ptr<SerialLink> link;
    S1Status status;
    try {
        link = openFiscalPort(port, timings);
        const QDeadlineTimer statusDeadline(timings.status);
        status = queryStatusS1(*link, statusDeadline, timings);
    } catch (const HkaError& e) {
        return reportFailureReply(e.message(), kind);
    }

    const QDeadlineTimer answerDeadline(timings.reportAnswer);
    try {
        writeFrame(*link, report.command);
    } catch (const HkaError&) {
        // Read anyway: the printer may have taken the command all the same.
    }
    const ReportAnswer answer = readReportAnswer(*link, answerDeadline, timings);
    link.reset();

    if (const auto reason = unreadReason(answer, report.letter))
        return reportFailureReply(*reason, kind);
    return reportReply(report.letter, status, parseReportPayload(answer.payload), hexBytes(answer.raw));
}

namespace {

template <typename Work> QString runCommand(Work&& work)
{
    try {
        return work();
    } catch (const std::exception& e) {
        throw HkaError(QStringLiteral("Fallo interno: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace

QString hkaStatus(const QString& port, const HkaTimings& timings)
{
    return runCommand([&] { return readFiscalStatus(port, timings); });
}

QString hkaReport(const QString& port, const std::optional<QString>& kind, const HkaTimings& timings)
{
    return runCommand([&] { return readFiscalReport(port, kind, timings); });
}

} // namespace talmir::native
