/*
 * Prints a fiscal note and decides whether it came out by comparing the printer's note counter
 * before and after. The order in print matters: journal, counter, verdict on an earlier attempt,
 * in-flight entry, emission, and the counter again when the reply settles nothing. A number from
 * the reply and one deduced from the counter both go through printed, which checks that no other
 * document holds it and marks the journal. An uncertain outcome carries the attempt, so that a
 * later call can settle it instead of printing blindly.
 */
#include "fiscal/note_printing.h"

#include "core/crash_point.h"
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

QString otherNotesText(quint64 last)
{
    return u"después salieron otras notas (la última es la %1); revise el papel y el reporte X de la máquina"_s.arg(
        last);
}

NoteAttempt attemptOf(const NoteJournalEntry& entry)
{
    return NoteAttempt { entry.kind, entry.port, entry.machineSerial, entry.counterBefore };
}

// Two serials that both say something and differ.
bool otherMachine(const QString& one, const QString& other)
{
    // An empty serial is no evidence of another machine, so it never blocks: "" against "ABC1"
    // gives false, and so does " abc1" against "ABC1", since case and outer spaces are ignored.
    const QString a = upperTrimmed(one);
    const QString b = upperTrimmed(other);
    return !a.isEmpty() && !b.isEmpty() && a != b;
}

} // namespace

// Credit and debit notes have separate counters, so the readings before and after must be taken
// for the same kind.
quint64 noteCounterOf(const FiscalStatusCounters& status, NoteKind kind)
{
    return kind == NoteKind::Debit ? status.lastDebitNote : status.lastCreditNote;
}

NotePrinting::NotePrinting(FiscalDocuments& documents, FiscalCounters& counters, db::Database& db, const Clock& clock)
    : m_documents(documents)
    , m_counters(counters)
    , m_db(db)
    , m_clock(clock)
{ }

// print calls this only where it has concluded that the attempt in the entry put out no note;
// dropping it earlier would lose the counter that settles the doubt.
void NotePrinting::forget(const QString& key)
{
    closeNoteJournal(m_db, m_clock, key);
}

// Takes its arguments by value, as a coroutine that must own them. It may still answer uncertain,
// when the number belongs to another document or that cannot be checked; the journal is then left
// as it was.
QCoro::Task<NotePrintOutcome> NotePrinting::printed(
    QString key, NoteEmissionRequest request, quint64 number, FiscalCommandResult result, NoteJournalEntry entry)
{
    const QString text = QString::number(number);
    // A number another document holds is the printer's fault: nothing is taken, the attempt stays.
    bool taken = false;
    try {
        // The note's own key is passed so that its entry does not count as another holder.
        taken = noteNumberHeldElsewhere(m_db, request.kind, text, key);
    } catch (const std::exception& error) {
        co_return uncertain(u"no se pudo comprobar que la nota N° %1 no sea de otro documento (%2)"_s.arg(
                                text, QString::fromUtf8(error.what())),
            attemptOf(entry));
    }
    if (taken) {
        qCWarning(lcNotePrinting) << "the printer answered a note number another document holds:" << text;
        co_return uncertain(u"la impresora contestó la nota N° %1, que ya es de otro documento; revise el papel y el "
                            "reporte X de la máquina"_s.arg(text),
            attemptOf(entry));
    }
    // The result can be a failed reply, or an empty one when the counter alone gave the number, so
    // success and number are set here whatever it said.
    result.success = true;
    result.invoiceNumber = static_cast<qint64>(number);
    result.notaBs = noteTaxTotals(request.lines, request.exchangeRateUsdBs);
    // Status and number go in together: an entry marked printed without a number is read back as
    // in flight.
    entry.status = NoteJournalEntry::Status::Printed;
    entry.documentNumber = text;
    entry.raw = result.raw;
    try {
        writeNoteJournal(m_db, m_clock, key, entry);
    } catch (const std::exception& error) {
        // The counter still tells it on the next try: the in-flight entry stays.
        qCWarning(lcNotePrinting) << "printed note not journalled:" << error.what();
    }
    NotePrintOutcome outcome;
    outcome.state = NotePrintOutcome::State::Printed;
    outcome.result = std::move(result);
    co_return outcome;
}

QCoro::Task<NotePrintOutcome> NotePrinting::print(
    NoteEmissionRequest request, QString key, std::optional<NoteAttempt> earlier)
{
    std::optional<NoteJournalEntry> journal;
    try {
        // An unreadable journal may hide a printed note, so the method stops before it talks to
        // the printer.
        journal = readNoteJournal(m_db, key);
    } catch (const std::exception& error) {
        co_return notPrinted(
            u"no se pudo leer el diario de notas (%1); no se imprimió nada"_s.arg(QString::fromUtf8(error.what())));
    }
    if (journal && journal->status == NoteJournalEntry::Status::Printed) {
        // Printed and not registered yet: the same paper, with the figures it was printed with.
        qCInfo(lcNotePrinting) << "note" << journal->documentNumber << "was already printed";
        // This path neither contacts the printer nor writes the journal; the caller is told by
        // fromEarlierTry that the paper is not new.
        NotePrintOutcome outcome;
        outcome.state = NotePrintOutcome::State::Printed;
        outcome.fromEarlierTry = true;
        outcome.result.success = true;
        // The stored text becomes a number again, so "00000045" gives 45.
        outcome.result.invoiceNumber = journal->documentNumber.trimmed().toLongLong();
        // Lines and rate are taken from the same source: an entry without lines falls back to the
        // request for both, so the totals do not mix one's lines with the other's rate.
        outcome.result.notaBs = noteTaxTotals(journal->lines.isEmpty() ? request.lines : journal->lines,
            journal->lines.isEmpty() ? request.exchangeRateUsdBs : journal->exchangeRateUsdBs);
        outcome.result.raw = journal->raw;
        co_return outcome;
    }
    // The till's own entry takes precedence over the attempt handed in by the caller.
    if (journal)
        earlier = attemptOf(*journal);

    // This reading is the base for every later verdict, so nothing is sent without it.
    const FiscalStatusRead before = co_await m_counters.readStatus(request.port);
    if (!before.status) {
        const QString why
            = before.failure.trimmed().isEmpty() ? QString() : u" ("_s + before.failure.trimmed() + u")"_s;
        // Silence means different things: with an earlier attempt its note may be out, so the
        // doubt stays; without one, nothing has been sent and the answer is a plain not printed.
        if (earlier) {
            co_return uncertain(
                u"la impresora fiscal no responde%1, así que no se sabe si salió la nota del intento anterior"_s.arg(
                    why),
                *earlier);
        }
        co_return notPrinted(
            u"la impresora fiscal no responde%1; no se leyó su correlativo de notas antes de imprimir"_s.arg(why));
    }
    const FiscalStatusCounters status = *before.status;
    const quint64 counter = noteCounterOf(status, request.kind);
    // Describes this try. It is saved only just before printing, but it also serves below when the
    // caller gave an earlier attempt and the journal has none.
    NoteJournalEntry entry;
    entry.kind = request.kind;
    entry.port = request.port;
    entry.machineSerial = status.serial;
    entry.counterBefore = counter;
    entry.lines = request.lines;
    entry.exchangeRateUsdBs = request.exchangeRateUsdBs;

    if (earlier) {
        // Counters of two machines cannot be compared, so this comes before any arithmetic on
        // them.
        if (otherMachine(earlier->machineSerial, status.serial)) {
            co_return uncertain(u"la impresora conectada (%1) no es la del intento anterior (%2)"_s.arg(
                                    status.serial, earlier->machineSerial),
                *earlier);
        }
        // With 41 before the earlier attempt, 42 now means that note 42 is its paper. At 45 other
        // notes followed, and which one was this cannot be told from the counter.
        if (counter == earlier->counterBefore + 1) {
            qCInfo(lcNotePrinting) << "the earlier attempt printed note" << counter;
            NoteJournalEntry then = journal.value_or(entry);
            // An entry built for this try holds the counter as it is now, already moved; the value
            // from before the earlier attempt is put back so that an uncertain answer can still be
            // settled from it.
            then.counterBefore = earlier->counterBefore;
            NotePrintOutcome outcome = co_await printed(key, request, counter, {}, then);
            outcome.fromEarlierTry = true;
            co_return outcome;
        }
        if (counter > earlier->counterBefore + 1)
            co_return uncertain(otherNotesText(counter), *earlier);
        // The counter has not moved: the earlier attempt printed nothing.
        forget(key);
    }

    // A note goes on the machine of the invoice it corrects.
    if (otherMachine(request.reference.affectedMachineSerial, status.serial)) {
        // Refused after the earlier attempt is settled and before the new entry is written, so no
        // in-flight entry is left behind for a note that was not sent.
        co_return notPrinted(u"la impresora conectada (%1) no es la máquina de la factura (%2): la nota se imprime "
                             "en esa misma máquina"_s.arg(status.serial, request.reference.affectedMachineSerial));
    }

    // The entry must be stored before the printer gets the note: if the till stops in between, the
    // next call compares the counter with it. When it cannot be stored, printing would leave
    // nothing to settle from.
    try {
        writeNoteJournal(m_db, m_clock, key, entry);
    } catch (const std::exception& error) {
        co_return notPrinted(u"no se pudo anotar la nota antes de imprimirla (%1); no se imprimió nada"_s.arg(
            QString::fromUtf8(error.what())));
    }
    const NoteAttempt attempt = attemptOf(entry);
    FiscalCommandResult result = co_await m_documents.emitFiscalNote(request);
    // A stop at this point leaves an in-flight entry and perhaps a counter one higher, which the
    // earlier-attempt branch resolves on the next call.
    core::crashPoint("note.after_print");
    // A positive number in a successful reply is taken without reading the counter again. Success
    // with no number, or with 0, goes on to the counter below.
    if (result.success && result.invoiceNumber && *result.invoiceNumber > 0)
        co_return co_await printed(key, request, static_cast<quint64>(*result.invoiceNumber), result, entry);
    if (result.nothingTaken()) {
        forget(key);
        co_return notPrinted(result.message); // nothing reached the printer
    }

    // The reply alone did not settle it, so the counter is read again; if that fails too, the
    // in-flight entry stays for the next try.
    const FiscalStatusRead after = co_await m_counters.readStatus(request.port);
    if (!after.status) {
        const QString reason = result.message.isEmpty()
            ? u"la impresora fiscal no contestó"_s
            : result.message + u"; la impresora fiscal no contestó después"_s;
        co_return uncertain(reason, attempt);
    }
    // If the printer was swapped during the print, the second counter says nothing about the
    // first.
    if (otherMachine(status.serial, after.status->serial)) {
        co_return uncertain(u"la impresora conectada (%1) no es la que se preguntó antes de imprimir (%2)"_s.arg(
                                after.status->serial, status.serial),
            attempt);
    }
    const quint64 now = noteCounterOf(*after.status, request.kind);
    // The counter outweighs the reply: from 41 to 42 the note counts as printed with number 42,
    // even if the reply reported an error.
    if (now == counter + 1)
        co_return co_await printed(key, request, now, std::move(result), entry);
    if (now > counter + 1)
        co_return uncertain(otherNotesText(now), attempt);
    // The counter has not moved. A run cut short may still be printing; a printer that said it printed
    // without moving its counter is not believed either way.
    if (result.uncertainty)
        co_return uncertain(result.message + u" ("_s + *result.uncertainty + u")"_s, attempt);
    if (result.success)
        co_return uncertain(u"la impresora dijo que imprimió, pero su correlativo de notas no avanzó"_s, attempt);
    // The reply was a failure with no uncertainty and the counter shows no new note, so the entry
    // can go and a later call starts afresh.
    forget(key);
    co_return notPrinted(result.message);
}

} // namespace talmir::fiscal
