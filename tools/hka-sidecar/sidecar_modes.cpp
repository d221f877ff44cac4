/*
 * Does the work of each mode and turns the outcome into one JSON reply. Commands come from a
 * checked file or the command line and go to a PrinterSession one at a time, each waiting for its
 * answer before the next. An acknowledgement alone does not prove a document was issued, so
 * emitting compares the printer's counters before and after; a Z report whose answer was lost is
 * settled the same way. Failures become replies with a message, and printer codes are added where
 * they were read. Reports are printed first and then read back over a newly opened port.
 */
#include "hka-sidecar/sidecar_modes.h"

#include "hka-sidecar/printer_session.h"
#include "native/hka_error.h"
#include "native/hka_json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>

namespace talmir::sidecar {

using native::HkaError;
using native::HkaJsonObject;
namespace hka = native::hka;

namespace {

// Cancels the document the printer has open. It is sent before emitting if one was left over, and
// after a failure that may leave one behind.
const QByteArray kCancel = QByteArrayLiteral("7");

// Writes both keys in either case, so a reader finds them in the reply: null means the codes were
// not obtained, while 0 means no error or an idle state. Returns the same object for chaining.
HkaJsonObject& codesInto(HkaJsonObject& reply, const std::optional<PrinterCodes>& codes)
{
    if (codes)
        return reply.number("error", quint64(codes->error)).number("status", quint64(codes->status));
    return reply.null("error").null("status");
}

// The commands of a --emit or --config file: {"commands": [texts]}. Each must be printable ASCII, the only
// text the printer takes. Throws HkaError with the reason.
QList<QByteArray> readCommandsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw HkaError(QStringLiteral("No se pudo leer el archivo de comandos %1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw HkaError(QStringLiteral("El archivo de comandos no es JSON válido: %1").arg(error.errorString()));
    // A file whose root is not an object gives an empty object here, so it ends in the missing
    // list error below.
    const QJsonValue list = document.object().value(QLatin1String("commands"));
    if (!list.isArray())
        throw HkaError(QStringLiteral("El archivo de comandos no trae la lista de comandos."));
    QList<QByteArray> commands;
    for (const QJsonValue& value : list.toArray()) {
        const QString text = value.toString();
        // isString() has to be tested too: toString() gives an empty text for a number or null,
        // and all_of accepts an empty range. The range is 0x20 to 0x7E, so "ñ" (0xF1) is refused.
        const bool printable = value.isString()
            && std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
        if (!printable) {
            // Positions count from 1: with two commands already accepted, the bad one is reported
            // as number 3.
            throw HkaError(
                QStringLiteral("El comando %1 lleva caracteres que la impresora no acepta.").arg(commands.size() + 1));
        }
        // The check above leaves only ASCII, so this conversion loses nothing.
        commands << text.toLatin1();
    }
    if (commands.isEmpty())
        throw HkaError(QStringLiteral("No hay comandos que enviar."));
    return commands;
}

enum class Document { Invoice, CreditNote, DebitNote, NonFiscal };

// The first item says what the document is.
Document documentOf(const QList<QByteArray>& commands)
{
    // Commands that match no pattern are skipped and the first match decides. A list with a header
    // line, then "d1..." and later "!..." is a credit note. The result selects the counter
    // compared afterwards, so a wrong kind here would make an issued document look as if it had
    // not come out.
    for (const QByteArray& c : commands) {
        if (c == "800")
            return Document::NonFiscal;
        if (c.size() >= 2 && c[0] == 'd' && c[1] >= '0' && c[1] <= '3')
            return Document::CreditNote;
        if (c.size() >= 2 && c[0] == '`' && c[1] >= '0' && c[1] <= '3')
            return Document::DebitNote;
        if (!c.isEmpty() && (c[0] == '!' || c[0] == '"' || c[0] == '#' || c[0] == ' '))
            return Document::Invoice;
    }
    // With no recognisable item the invoice counter is the one watched.
    return Document::Invoice;
}

// Must be asked with the same document kind for both status readings, or the comparison means
// nothing. The switch has no default, so the compiler can warn when a new kind is added; invoices
// leave by the last return.
quint64 counterOf(Document document, const hka::S1Status& status)
{
    switch (document) {
    case Document::CreditNote:
        return status.lastCreditNote;
    case Document::DebitNote:
        return status.lastDebitNote;
    case Document::NonFiscal:
        return status.lastNonFiscal;
    case Document::Invoice:
        break;
    }
    return status.lastInvoice;
}

// These words are the value of "document" in the reply, read by another program, so changing one
// changes the interface.
QString documentKey(Document document)
{
    switch (document) {
    case Document::CreditNote:
        return QStringLiteral("nota_credito");
    case Document::DebitNote:
        return QStringLiteral("nota_debito");
    case Document::NonFiscal:
        return QStringLiteral("no_fiscal");
    case Document::Invoice:
        break;
    }
    return QStringLiteral("factura");
}

QString doneText(Document document, quint64 number)
{
    switch (document) {
    case Document::CreditNote:
        return QStringLiteral("Nota de crédito N° %1 emitida.").arg(number);
    case Document::DebitNote:
        return QStringLiteral("Nota de débito N° %1 emitida.").arg(number);
    case Document::NonFiscal:
        return QStringLiteral("Documento no fiscal N° %1 impreso.").arg(number);
    case Document::Invoice:
        break;
    }
    return QStringLiteral("Factura N° %1 emitida.").arg(number);
}

// Filled in as the run advances. It starts as a failure with nothing sent, so an early return
// reports correctly without setting more than the message.
struct EmitOutcome
{
    Document document = Document::Invoice;
    bool success = false;
    std::optional<quint64> number;
    QString message;
    // Counts commands the printer took from the file; cancels are not included.
    qsizetype sent = 0;
    std::optional<PrinterCodes> codes;
};

Reply emitReply(const EmitOutcome& outcome)
{
    HkaJsonObject reply;
    reply.text("document", documentKey(outcome.document))
        .text("message", outcome.message)
        .number("sent", quint64(outcome.sent))
        .boolean("success", outcome.success);
    if (outcome.number)
        reply.number("invoice_number", *outcome.number);
    else
        reply.null("invoice_number");
    // A success reports zeros without asking the printer again; a failure reports the codes that
    // were read, or nulls.
    codesInto(reply, outcome.success ? std::optional(PrinterCodes {}) : outcome.codes);
    return { reply.toString(), outcome.success };
}

} // namespace

Reply badArguments(const QString& reason)
{
    HkaJsonObject reply;
    // Both flags are set because the mode is unknown at this point: emit replies carry "success"
    // while the other modes carry "ok".
    reply.text("message", reason).boolean("ok", false).boolean("success", false);
    return { reply.toString(), false };
}

Reply emitDocument(const SidecarOptions& options)
{
    EmitOutcome outcome;
    QList<QByteArray> commands;
    std::unique_ptr<PrinterSession> session;
    hka::S1Status before;
    // The file is checked before the port is opened, so a bad file never touches the printer. The
    // status must be read before the first command, as its counters are the baseline for deciding
    // whether the document came out.
    try {
        commands = readCommandsFile(options.commandsFile);
        outcome.document = documentOf(commands);
        session = std::make_unique<PrinterSession>(options.port);
        before = session->status();
    } catch (const HkaError& e) {
        outcome.message = e.message();
        return emitReply(outcome);
    }

    // A document left open by a run that was cut short would take this one's items: it is cancelled
    // first (an open document is not fiscal until it closes).
    if (const auto codes = session->codes(); codes && codes->status != 0) {
        // Only an ACK lets the run continue. On any other answer it stops with none of the new
        // commands sent, so they cannot join the old document.
        if (session->send(kCancel, options.ackTimeout).kind != Answer::Kind::Ack) {
            outcome.codes = session->codes();
            outcome.message
                = QStringLiteral("La impresora tiene un documento abierto que no se pudo anular; no se envió nada: %1.")
                      .arg(errorDescription(outcome.codes));
            return emitReply(outcome);
        }
    }

    // Each command is acknowledged with one byte; the document is printed when the last one is taken.
    std::optional<qsizetype> unanswered;
    for (const QByteArray& command : commands) {
        const Answer answer = session->send(command, options.ackTimeout);
        // A framed answer also means the command was taken.
        if (answer.kind == Answer::Kind::Ack || answer.kind == Answer::Kind::Frame) {
            ++outcome.sent;
            continue;
        }
        if (answer.kind == Answer::Kind::Nak) {
            // The codes are read before the cancel, so they describe the refusal and not the
            // cancel.
            outcome.codes = session->codes();
            outcome.message = QStringLiteral("La impresora rechazó el comando %1 de %2: %3.")
                                  .arg(outcome.sent + 1)
                                  .arg(commands.size())
                                  .arg(errorDescription(outcome.codes));
            // Whatever the refused command left open must not block the next document.
            session->send(kCancel, options.ackTimeout);
            return emitReply(outcome);
        }
        // Silent and Failed both end here. The command is not repeated, since the printer may have
        // taken it and only the answer was lost. With five commands and silence at the third, sent
        // is 2 and this is 3; the counter below settles the result.
        unanswered = outcome.sent + 1;
        break;
    }

    // The number is read back from the printer's counter, which also tells whether a document whose last
    // answer was lost came out after all.
    hka::S1Status after;
    try {
        after = session->status();
    } catch (const HkaError& e) {
        // Without a second reading the outcome is unknown, so the message says it could not be
        // confirmed instead of saying the document failed. No cancel is sent on this path.
        outcome.message = QStringLiteral("No se pudo confirmar si el documento salió: %1").arg(e.message());
        return emitReply(outcome);
    }
    const quint64 number = counterOf(outcome.document, after);
    // If the counter was 41 and is now 42, document 42 was issued, even when a command went
    // unanswered. If it is still 41, nothing was closed.
    if (number > counterOf(outcome.document, before)) {
        outcome.success = true;
        outcome.number = number;
        outcome.message = doneText(outcome.document, number);
        if (unanswered) {
            outcome.message
                += QStringLiteral(" La impresora no confirmó el comando %1; el número se leyó de su contador.")
                       .arg(*unanswered);
        }
        return emitReply(outcome);
    }
    // Read before the cancel below, which could change them.
    outcome.codes = session->codes();
    outcome.message = unanswered
        ? QStringLiteral("La impresora no contestó al comando %1 de %2 y el documento no salió.")
              .arg(*unanswered)
              .arg(commands.size())
        : QStringLiteral("La impresora tomó los comandos pero el documento no se cerró.");
    session->send(kCancel, options.ackTimeout);
    return emitReply(outcome);
}

Reply configure(const SidecarOptions& options)
{
    qsizetype sent = 0;
    // sent is captured by reference, so the reply carries the count at the moment it is built.
    const auto reply = [&](bool ok, const QString& message, const std::optional<PrinterCodes>& codes) {
        HkaJsonObject json;
        json.text("message", message).boolean("ok", ok).number("sent", quint64(sent));
        codesInto(json, codes);
        return Reply { json.toString(), ok };
    };
    QList<QByteArray> commands;
    std::unique_ptr<PrinterSession> session;
    try {
        commands = readCommandsFile(options.commandsFile);
        session = std::make_unique<PrinterSession>(options.port);
    } catch (const HkaError& e) {
        return reply(false, e.message(), std::nullopt);
    }
    // Follows whether this run has opened a non-fiscal document ("800") and not yet closed it
    // ("810"). On failure a cancel is sent only in that case, as plain programming leaves no
    // document to cancel.
    bool documentOpen = false;
    for (const QByteArray& command : commands) {
        const Answer answer = session->send(command, options.ackTimeout);
        if (answer.kind == Answer::Kind::Ack || answer.kind == Answer::Kind::Frame) {
            ++sent;
            if (command == "800")
                documentOpen = true;
            else if (command == "810")
                documentOpen = false;
            continue;
        }
        // Asked for after silence or a line failure too, and before any cancel, so the codes
        // belong to the command that stopped the run.
        const std::optional<PrinterCodes> codes = session->codes();
        const QString message = answer.kind == Answer::Kind::Nak
            ? QStringLiteral("La impresora rechazó el comando %1 de %2: %3.")
                  .arg(sent + 1)
                  .arg(commands.size())
                  .arg(errorDescription(codes))
            : answer.kind == Answer::Kind::Failed
            ? answer.text
            : QStringLiteral("La impresora no contestó al comando %1 de %2.").arg(sent + 1).arg(commands.size());
        if (documentOpen)
            session->send(kCancel, options.ackTimeout);
        return reply(false, message, codes);
    }
    // Reaching this point means the whole list was taken, so zero codes are reported without
    // another ENQ.
    return reply(true, QStringLiteral("Se enviaron %1 comandos a la impresora.").arg(sent), PrinterCodes {});
}

Reply runCommand(const SidecarOptions& options)
{
    bool portOpened = false;
    bool connected = false;
    std::optional<QString> sendResult;
    std::optional<PrinterCodes> codes;
    // Captures the variables above by reference. Each return therefore shows how far the run got:
    // a port that does not open leaves both flags false, and a silent printer gives port_opened
    // true and printer_connected false.
    const auto reply = [&](bool ok, const QString& message) {
        HkaJsonObject json;
        json.text("message", message)
            .boolean("ok", ok)
            .boolean("port_opened", portOpened)
            .boolean("printer_connected", connected)
            .textOrNull("send_result", sendResult);
        codesInto(json, codes);
        return Reply { json.toString(), ok };
    };

    std::unique_ptr<PrinterSession> session;
    try {
        session = std::make_unique<PrinterSession>(options.port);
    } catch (const HkaError& e) {
        return reply(false, e.message());
    }
    portOpened = true;
    // Opening the port proves only that the port exists; an answer to ENQ shows a printer is at
    // the other end.
    codes = session->codes();
    connected = codes.has_value();
    if (!connected)
        return reply(false, QStringLiteral("La impresora fiscal no contesta en %1.").arg(options.port));
    if (!options.command)
        return reply(true, QStringLiteral("Impresora fiscal conectada en %1.").arg(options.port));

    const QByteArray command = options.command->toLatin1();
    // Commands with these prefixes get the report wait, the same one printReport uses, because the
    // answer may take as long as the printing.
    const bool prints = command.startsWith("I0") || command.startsWith("RS");
    const Answer answer = session->send(command, prints ? options.reportAckTimeout : options.ackTimeout);
    // Replaces the codes of the connection check with those that follow the command. connected
    // keeps its earlier value even if this second ENQ gets no answer.
    codes = session->codes();
    switch (answer.kind) {
    case Answer::Kind::Ack:
        sendResult = QStringLiteral("ACK");
        return reply(true, QStringLiteral("La impresora aceptó el comando."));
    case Answer::Kind::Nak:
        sendResult = QStringLiteral("NAK");
        return reply(false, QStringLiteral("La impresora rechazó el comando: %1.").arg(errorDescription(codes)));
    case Answer::Kind::Frame:
        sendResult = QString::fromUtf8(answer.payload);
        return reply(true, QStringLiteral("La impresora contestó al comando."));
    case Answer::Kind::Failed:
        return reply(false, answer.text);
    // send_result stays null when no answer came, as it does for a failed line.
    case Answer::Kind::Silent:
        break;
    }
    return reply(false, QStringLiteral("La impresora no contestó al comando."));
}

Reply printReport(const SidecarOptions& options)
{
    const bool z = options.mode == Mode::CloseZ;
    const QString letter = z ? QStringLiteral("Z") : QStringLiteral("X");
    // printed separates a report that was not confirmed as printed from one that was printed but
    // could not be read back, so the caller can tell whether asking again would print it twice.
    const auto failure = [&](const QString& message, const std::optional<PrinterCodes>& codes, bool printed) {
        HkaJsonObject json;
        json.text("message", message).boolean("ok", false).boolean("printed", printed).text("report", letter);
        codesInto(json, codes);
        return Reply { json.toString(), false };
    };

    {
        std::unique_ptr<PrinterSession> session;
        hka::S1Status before;
        try {
            session = std::make_unique<PrinterSession>(options.port);
            // Gives the Z counter to compare with if the answer to the order is lost.
            before = session->status();
        } catch (const HkaError& e) {
            return failure(e.message(), std::nullopt, false);
        }
        const Answer answer = session->send(z ? "I0Z" : "I0X", options.reportAckTimeout);
        if (answer.kind == Answer::Kind::Nak) {
            const auto codes = session->codes();
            return failure(
                QStringLiteral("La impresora rechazó imprimir el reporte %1: %2.").arg(letter, errorDescription(codes)),
                codes, false);
        }
        if (answer.kind == Answer::Kind::Silent || answer.kind == Answer::Kind::Failed) {
            // A Z whose answer was lost shows in the Z counter; an X leaves no trace to look at.
            bool closed = false;
            if (z) {
                try {
                    // A counter going from 120 to 121 means the Z was done and only its answer was
                    // lost, so the run goes on to read it. If this query fails too, closed stays
                    // false and the report counts as not printed.
                    closed = session->status().zCounter > before.zCounter;
                } catch (const HkaError&) { }
            }
            // For an X closed is never set, so a lost answer is always a failure.
            if (!closed) {
                const QString reason = answer.kind == Answer::Kind::Failed
                    ? answer.text
                    : QStringLiteral("La impresora no contestó a la orden del reporte %1.").arg(letter);
                return failure(reason, std::nullopt, false);
            }
        }
    } // the port is closed before the report is read

    // Takes the port name, not the session, so the session above has to be gone by now or the port
    // would still be held.
    const QString report = native::readFiscalReport(options.port, letter);
    // Text that is not a JSON object gives an empty one here, whose "ok" reads as false, so it
    // falls through to the failure below.
    const QJsonObject read = QJsonDocument::fromJson(report.toUtf8()).object();
    // The text read is passed on unchanged as the reply, so its fields are the ones the caller
    // sees.
    if (read.value(QLatin1String("ok")).toBool())
        return { report, true };
    return failure(QStringLiteral("Se imprimió el reporte %1 pero no se pudo leer: %2")
                       .arg(letter, read.value(QLatin1String("message")).toString()),
        std::nullopt, true);
}

} // namespace talmir::sidecar
