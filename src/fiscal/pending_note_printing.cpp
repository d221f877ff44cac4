/*
 * Lists the notes a till may still print and takes a chosen one through its checks, the print and
 * the confirmation to the server. Loading gathers the printer's settings and the server's list,
 * then drops what the local note journal says was printed here. Printing is handed the port and
 * paired serial as arguments, so it works with what the caller holds and does not read the store
 * again. The key made from the note's id ties the two ends of a print together: the journal opened
 * under it is closed once the confirmation has been delivered or queued.
 */
#include "fiscal/pending_note_printing.h"

#include "core/backend_error.h"
#include "core/chained_error.h"
#include "fiscal/fiscal_printer_store.h"
#include "fiscal/note_texts.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcPendingNoteDesk, "talmir.fiscal.notes.desk")

namespace {

// The kind is left at its default, Refused, so this suits the checks made before anything reaches
// the printer. A zero duration means the notices' default.
PendingNotePrint refused(const QString& error, std::chrono::milliseconds duration = std::chrono::milliseconds(0))
{
    PendingNotePrint outcome;
    outcome.error = error;
    outcome.duration = duration;
    return outcome;
}

} // namespace

// The printing helper is built from the stored context, so m_context has to stay declared before
// m_printing. The context holds references: the services behind them must outlive the desk.
PendingNotesDesk::PendingNotesDesk(PendingNotesContext context)
    : m_context(context)
    , m_printing(m_context.documents, m_context.counters, m_context.db, m_context.clock)
{ }

// Port, serial and list are read in separate try blocks, so a setting that cannot be read is
// logged and left empty while the notes still load.
QCoro::Task<PendingNotesList> PendingNotesDesk::load(QString branchId, QString terminalId)
{
    PendingNotesList list;
    try {
        list.port = m_context.store.getFiscalPort().value_or(QString()).trimmed();
    } catch (const std::exception& error) {
        qCWarning(lcPendingNoteDesk) << "fiscal port not read:" << error.what();
    }
    try {
        list.pairedSerial = m_context.store.getPairedFiscalSerial();
    } catch (const std::exception& error) {
        qCWarning(lcPendingNoteDesk) << "paired serial not read:" << error.what();
    }
    try {
        const std::optional<QString> branch = branchId.isEmpty() ? std::nullopt : std::optional<QString>(branchId);
        const QList<PendingNote> notes = co_await fetchPendingFiscalNotes(m_context.client, branch);
        // A note this till printed is never offered again: its registration goes up by itself, and until
        // the server hears of it the note is still on its list.
        for (const PendingNote& note : notes) {
            // Starts as printed, so a journal that cannot be read hides the note: leaving it out
            // for now is preferred to offering paper that may already exist.
            bool printedHere = true;
            try {
                printedHere = pendingNotePrintedHere(m_context.db, note.id);
            } catch (const std::exception& error) {
                qCWarning(lcPendingNoteDesk) << "note journal not read, note left out:" << note.id << error.what();
            }
            if (!printedHere)
                list.notes.append(note);
        }
    } catch (const std::exception& error) {
        // A warning goes with an empty list, never with part of one.
        list.notes.clear();
        if (!isRetryableBackendError(error)) {
            const QString message = errorMessage(error);
            list.warning = message.isEmpty() ? u"No se pudieron cargar las notas pendientes."_s : message;
            co_return list;
        }
        list.warning = u"No se pudo consultar el servidor: las notas pendientes de imprimir se ven con conexión, y "
                       "puede haber alguna."_s;
        qint64 awaiting = 0;
        // The count of local returns merely adds to the offline warning. If it fails it stays at
        // zero and the warning goes out without that sentence.
        try {
            awaiting = countReturnsAwaitingNote(m_context.db, terminalId);
        } catch (const std::exception& failure) {
            qCWarning(lcPendingNoteDesk) << "queued returns not read:" << failure.what();
        }
        if (awaiting > 0) {
            list.warning += u" Además, "_s + QString::number(awaiting)
                + u" devolución(es) de esta caja esperan subir; su nota de crédito aparecerá aquí cuando suban."_s;
        }
    }
    co_return list;
}

// The arguments are taken by value because the coroutine suspends while printing and registering,
// and a reference could outlive the caller's object.
QCoro::Task<PendingNotePrint> PendingNotesDesk::print(
    PendingNote note, QString port, std::optional<QString> pairedSerial, QString terminalId)
{
    if (isContingencyNote(note))
        co_return refused(CONTINGENCY_NOTE_TEXT, kContingencyRefusalNotice);
    if (port.trimmed().isEmpty())
        co_return refused(u"No hay puerto de impresora fiscal configurado."_s);
    // Passes when the note or the till has no serial, since there is then nothing to compare.
    if (isOfAnotherMachine(note, pairedSerial)) {
        co_return refused(u"Esta nota es de la máquina "_s + note.affectedMachineSerial
            + u". Debe imprimirse en esa misma máquina fiscal."_s);
    }

    const NoteEmissionRequest request = pendingNoteRequest(port.trimmed(), note);
    // The same key must be used for printing and for closing, or the journal entry of this print
    // would stay open.
    const QString key = pendingNoteKey(note.id);
    const NotePrintOutcome printed = co_await m_printing.print(request, key);
    // The journal is not closed here: the next attempt has to find this one under the same key.
    if (printed.state == NotePrintOutcome::State::Uncertain) {
        PendingNotePrint outcome;
        outcome.kind = PendingNotePrint::Kind::Uncertain;
        outcome.error = u"No se sabe si la nota salió: "_s + printed.message
            + u". Al reintentar, la caja le pregunta primero a la máquina fiscal y no imprime otra si ya salió."_s;
        co_return outcome;
    }
    if (printed.state == NotePrintOutcome::State::NotPrinted) {
        PendingNotePrint outcome;
        outcome.kind = PendingNotePrint::Kind::NotPrinted;
        outcome.error = u"No se pudo emitir la nota: "_s + printed.message;
        co_return outcome;
    }

    PendingNotePrint outcome;
    outcome.kind = PendingNotePrint::Kind::Printed;
    const QString number = QString::number(printed.result.invoiceNumber.value_or(0));
    try {
        const std::optional<QString> tipo = note.typeName();
        const NoteRegistrationContext registration { m_context.client, m_context.db, m_context.clock };
        // Returns normally too when the server could not be reached but the confirmation was
        // queued, so that case gives the cashier no warning.
        co_await markFiscalNoteEmitted(registration, note.id, printed.result, terminalId, tipo);
        // Comes after the confirmation on purpose. Closed earlier, a failed registration would
        // leave no local record that this note is on paper.
        closeNoteJournal(m_context.db, m_context.clock, key);
    } catch (const NoteRegistrationRefused& error) {
        // Refused, and queued for the office to see: the journal has done its work.
        closeNoteJournal(m_context.db, m_context.clock, key);
        outcome.warning
            = u"Nota impresa (N° "_s + number + u") pero no se registró en el servidor: "_s + errorMessage(error);
        outcome.duration = kUnregisteredNoteNotice;
    } catch (const std::exception& error) {
        // Not even queued: the journal keeps the paper, so this note is registered, never printed again.
        outcome.warning
            = u"Nota impresa (N° "_s + number + u") pero no se registró en el servidor: "_s + errorMessage(error);
        outcome.duration = kUnregisteredNoteNotice;
    }
    // Set whether or not the registration failed: the paper is out, so success and warning can
    // both be filled.
    outcome.success = u"Nota "_s + (note.kind == NoteKind::Credit ? u"de crédito"_s : u"de débito"_s) + u" N° "_s
        + number + u" emitida"_s;
    co_return outcome;
}

} // namespace talmir::fiscal
