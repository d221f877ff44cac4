/*
 * Prints the requested exchange-difference notes one after another and counts how they went. The
 * printer settings are checked first, so the server's list is not requested when the till cannot
 * print. Whatever ends the work early gives zero counts, not an exception, except for what the
 * desk's own calls may raise.
 */
#include "documents/receivable_fx_notes.h"

#include "fiscal/fiscal_printer_store.h"
#include "fiscal/pending_note_printing.h"

#include <QLoggingCategory>
#include <QSet>

namespace talmir::documents {

Q_LOGGING_CATEGORY(lcFxNotes, "talmir.documents.receivables.fxnotes")

QCoro::Task<FxNotesPrinted> printReceivableFxNotes(
    std::shared_ptr<fiscal::PendingNotesDesk> desk, QStringList noteIds, QString branchId, QString terminalId)
{
    FxNotesPrinted counts;
    if (noteIds.isEmpty() || !desk)
        co_return counts;
    fiscal::FiscalPrinterConfig config;
    try {
        config = desk->context().store.getFiscalPrinterConfig();
    } catch (const std::exception& error) {
        qCWarning(lcFxNotes) << "fiscal printer settings not read:" << error.what();
        co_return counts;
    }
    // A port made up of blanks counts as no port.
    const QString port = config.port.trimmed();
    if (!config.enabled || port.isEmpty())
        co_return counts;

    // Besides the notes, the list brings the paired serial that each print call needs. A warning
    // is logged and the notes that did arrive are still tried.
    const fiscal::PendingNotesList list = co_await desk->load(branchId, terminalId);
    if (!list.warning.isEmpty())
        qCWarning(lcFxNotes) << "pending notes not read:" << list.warning;

    // As a set, an id given twice is wanted once.
    QSet<QString> wanted(noteIds.cbegin(), noteIds.cend());
    for (const fiscal::PendingNote& note : list.notes) {
        // The server's list may repeat a note: once it printed it is no longer wanted.
        if (!wanted.remove(note.id))
            continue;
        const fiscal::PendingNotePrint printed = co_await desk->print(note, port, list.pairedSerial, terminalId);
        // A note that came out with a warning still counts as emitted, because the paper exists.
        // Ids missing from the list enter neither count, so the two may add up to less than the
        // ids given.
        if (printed.kind == fiscal::PendingNotePrint::Kind::Printed) {
            ++counts.emitted;
            if (!printed.warning.isEmpty())
                qCWarning(lcFxNotes) << "exchange-difference note printed, not confirmed:" << printed.warning;
        } else {
            ++counts.failed;
            qCWarning(lcFxNotes) << "exchange-difference note not printed:" << note.id << printed.error;
        }
    }
    co_return counts;
}

} // namespace talmir::documents
