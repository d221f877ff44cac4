#include "fiscal/note_printing.h"

#include "fiscal/fiscal_counters.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcNotePrinting, "talmir.fiscal.notes.printing")

namespace {

QString upperTrimmed(const QString& text)
{
    return text.trimmed().toUpper();
}

NotePrintOutcome uncertain(const QString& message, const NoteAttempt& attempt)
{
    NotePrintOutcome outcome;
    outcome.state = NotePrintOutcome::State::Uncertain;
    outcome.message = message;
    outcome.attempt = attempt;
    return outcome;
}

NotePrintOutcome notPrinted(const QString& message)
{
    NotePrintOutcome outcome;
    outcome.state = NotePrintOutcome::State::NotPrinted;
    outcome.message = message;
    return outcome;
}

// The note the counter shows, as the printer would have answered it.
NotePrintOutcome printedAs(quint64 number, const NoteEmissionRequest& request, FiscalCommandResult result)
{
    result.success = true;
    result.invoiceNumber = static_cast<qint64>(number);
    result.notaBs = noteTaxTotals(request.lines, request.exchangeRateUsdBs);
    NotePrintOutcome outcome;
    outcome.state = NotePrintOutcome::State::Printed;
    outcome.result = std::move(result);
    return outcome;
}

QString otherNotesText(quint64 last)
{
    return u"después salieron otras notas (la última es la %1); revise el papel y el reporte X de la máquina"_s.arg(
        last);
}

} // namespace

quint64 noteCounterOf(const FiscalStatusCounters& status, NoteKind kind)
{
    return kind == NoteKind::Debit ? status.lastDebitNote : status.lastCreditNote;
}

NotePrinting::NotePrinting(FiscalDocuments& documents, FiscalCounters& counters)
    : m_documents(documents)
    , m_counters(counters)
{ }

QCoro::Task<std::optional<FiscalStatusCounters>> NotePrinting::status(QString port)
{
    co_return co_await m_counters.readFiscalStatus(port);
}

QCoro::Task<NotePrintOutcome> NotePrinting::print(NoteEmissionRequest request, std::optional<NoteAttempt> earlier)
{
    const std::optional<FiscalStatusCounters> before = co_await status(request.port);
    if (!before) {
        if (earlier) {
            co_return uncertain(
                u"la impresora fiscal no responde, así que no se sabe si salió la nota del intento anterior"_s,
                *earlier);
        }
        co_return notPrinted(u"la impresora fiscal no responde; no se leyó su correlativo de notas antes de imprimir"_s);
    }
    const quint64 counter = noteCounterOf(*before, request.kind);

    if (earlier) {
        const QString then = upperTrimmed(earlier->machineSerial);
        const QString now = upperTrimmed(before->serial);
        if (!then.isEmpty() && !now.isEmpty() && then != now) {
            co_return uncertain(u"la impresora conectada (%1) no es la del intento anterior (%2)"_s.arg(
                                    before->serial, earlier->machineSerial),
                *earlier);
        }
        if (counter == earlier->counterBefore + 1) {
            qCInfo(lcNotePrinting) << "the earlier attempt printed note" << counter;
            co_return printedAs(counter, request, {});
        }
        if (counter > earlier->counterBefore + 1)
            co_return uncertain(otherNotesText(counter), *earlier);
        // The counter has not moved: the earlier attempt printed nothing.
    }

    const NoteAttempt attempt { request.kind, request.port, before->serial, counter };
    const NoteEmissionRequest sent = request;
    FiscalCommandResult result = co_await m_documents.emitFiscalNote(sent);
    if (result.success && result.invoiceNumber) {
        NotePrintOutcome outcome;
        outcome.state = NotePrintOutcome::State::Printed;
        outcome.result = std::move(result);
        co_return outcome;
    }
    if (result.commands.isEmpty())
        co_return notPrinted(result.message); // refused before anything was sent

    const std::optional<FiscalStatusCounters> after = co_await status(request.port);
    if (!after) {
        const QString reason = result.message.isEmpty() ? u"la impresora fiscal no contestó"_s
                                                        : result.message + u"; la impresora fiscal no contestó después"_s;
        co_return uncertain(reason, attempt);
    }
    const quint64 now = noteCounterOf(*after, request.kind);
    if (now == counter + 1)
        co_return printedAs(now, request, std::move(result));
    if (now > counter + 1)
        co_return uncertain(otherNotesText(now), attempt);
    // The counter has not moved. A run cut short may still be printing; a printer that said it printed
    // without moving its counter is not believed either way.
    if (result.uncertainty)
        co_return uncertain(result.message + u" ("_s + *result.uncertainty + u")"_s, attempt);
    if (result.success)
        co_return uncertain(u"la impresora dijo que imprimió, pero su correlativo de notas no avanzó"_s, attempt);
    co_return notPrinted(result.message);
}

} // namespace talmir::fiscal
