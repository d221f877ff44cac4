/*
 * Opens the documents subsystem's dialogs from the frame: the quote editor, loading a quote,
 * reservations and payments on account. Each entry first raises a dialog of its type that is
 * already visible, then gives up silently if the terminal has no selection, and only then gathers
 * what the dialog needs from AppServices. The dialogs are children of the window, are shown with
 * open(), which returns at once, and delete themselves on closing. What a dialog is handed must
 * therefore outlive the entry function that built it.
 */
#include "app/gui/document_dialogs.h"

#include "app/app_services.h"
#include "app/current_cash_session.h"
#include "data/payment_methods_repository.h"
#include "data/rates_repository.h"
#include "documents/gui/load_quote_dialog.h"
#include "documents/gui/quote_editor_dialog.h"
#include "documents/gui/receivable_payment_dialog.h"
#include "documents/gui/reservations_dialog.h"
#include "documents/receivable_fx_notes.h"
#include "fiscal/ticket_printer.h"
#include "payments/payment_methods_offered.h"
#include "platform/downloads_writer.h"
#include "platform/opener.h"
#include "station/session.h"
#include "station/terminal_context.h"
#include "sync/sync_context.h"
#include "sync/tax_settings.h"
#include "sync/till_journal_upload.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcDocumentDialogs, "talmir.frame.documents")

namespace {

// The payment dialog's callback drops the returned task, so an exception that left this coroutine
// would go unseen; it ends here as a log line instead. The context comes as a pointer, which is
// copied into the coroutine and stays valid across the co_await after the caller has returned.
QCoro::Task<> uploadCashRecords(sync::SyncContext* sync)
{
    try {
        co_await sync::subirLoPendienteDeLaCaja(*sync);
    } catch (const std::exception& error) {
        qCInfo(lcDocumentDialogs) << "till records not uploaded:" << error.what();
    }
}

// Zero means that there is no rate, either because none was found or because the read failed; only
// the failure is logged. Callers pass the number on as it is, so a failed read does not keep a
// dialog from opening.
double usdRate(AppServices& s)
{
    try {
        const auto rate = data::findOperationalRate(s.db(), s.clock());
        return rate ? rate->rate : 0;
    } catch (const std::exception& error) {
        qCWarning(lcDocumentDialogs) << "rate not read:" << error.what();
        return 0;
    }
}

// The euro's rate in force for the business day, read as the sales screen reads it; none without one.
std::optional<double> eurRate(AppServices& s)
{
    try {
        const auto found = data::findTasaQueRige(s.db(), s.clock(), u"EUR"_s, u"VES"_s);
        // A stored rate of zero or less counts as no rate, so a caller that gets a value can
        // divide by it. Unlike usdRate(), absence is told by nullopt and not by 0.
        if (found.tasa && found.tasa->rate > 0)
            return found.tasa->rate;
    } catch (const std::exception& error) {
        qCWarning(lcDocumentDialogs) << "euro rate not read:" << error.what();
    }
    return std::nullopt;
}

// One writer and one opener for the process: the opener opens only what this writer wrote.
struct DocumentFiles
{
    // Members are initialised in the order they are declared: writer and opener both take written,
    // and opener also takes desktop, so those two must stay above their users.
    std::shared_ptr<WrittenFiles> written = std::make_shared<WrittenFiles>();
    DownloadsWriter writer { DownloadsWriter::defaultDownloadsFolder(), written };
    DesktopOpener desktop;
    Opener opener { desktop, written };
};

DocumentFiles& documentFiles()
{
    // Built on the first call and kept until the process ends, so the pointer to the opener that a
    // quote editor receives stays valid however long the dialog is open.
    static DocumentFiles files;
    return files;
}

template <typename Dialog> bool raiseOpen(QWidget* window)
{
    // A closed dialog is deleted only when control returns to the event loop, so findChild() can
    // still return one that is on its way out. The visibility test keeps it from being raised in
    // place of a new one.
    if (auto* open = window->findChild<Dialog*>(); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        return true;
    }
    return false;
}

} // namespace

void openQuoteEditorDialog(
    AppServices& s, const ui::Theme& theme, QWidget* window, payments::SupervisorPinPrompt supervisor)
{
    if (raiseOpen<documents::gui::QuoteEditorDialog>(window))
        return;
    const auto& selection = s.terminalContext().selection();
    if (!selection)
        return;
    // Taken by reference: a copy would give this dialog a writer and an opener apart from the
    // shared ones.
    auto& files = documentFiles();
    documents::gui::QuoteEditorContext context { documents::QuoteServices { s.db(), s.client(), s.clock() },
        s.notices(), s.taxes(), files.writer, &files.opener };
    context.supervisor = std::move(supervisor);
    context.terminalId = selection->terminal.id;
    context.terminalCode = selection->terminal.code;
    context.branchId = selection->branch.id;
    context.branchName = selection->branch.name;
    // Without a signed-in user the cashier's id keeps the value the context was built with, and
    // the dialog opens all the same.
    if (const auto& user = s.session().user())
        context.cashierUserId = user->id();
    // Read once, at opening: the context carries a plain number, so a rate that changes later does
    // not reach it.
    context.rate = usdRate(s);
    auto* dialog = new documents::gui::QuoteEditorDialog(std::move(context), theme, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void openLoadQuoteDialog(AppServices& s, const ui::Theme& theme, QWidget* window)
{
    if (raiseOpen<documents::gui::LoadQuoteDialog>(window))
        return;
    const auto& selection = s.terminalContext().selection();
    if (!selection)
        return;
    auto* dialog
        = new documents::gui::LoadQuoteDialog({ documents::QuoteServices { s.db(), s.client(), s.clock() }, s.notices(),
                                                  selection->branch.id, selection->terminal.code },
            theme, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    // Called after open(), so whatever it begins already has a dialog on screen to report in.
    dialog->start();
}

void openReservationsDialog(AppServices& s, const ui::Theme& theme, QWidget* window)
{
    if (raiseOpen<documents::gui::ReservationsDialog>(window))
        return;
    const auto& selection = s.terminalContext().selection();
    if (!selection)
        return;
    auto* dialog = new documents::gui::ReservationsDialog(
        { s.client(), s.db(), s.notices(), selection->branch.id }, theme, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->start();
}

void openReceivablePaymentDialog(
    AppServices& s, const ui::Theme& theme, QWidget* window, std::shared_ptr<fiscal::PendingNotesDesk> notesDesk)
{
    if (raiseOpen<documents::gui::ReceivablePaymentDialog>(window))
        return;
    const auto& selection = s.terminalContext().selection();
    if (!selection)
        return;
    documents::gui::ReceivableDialogContext context {
        documents::ReceivableServices { s.db(), s.client(), s.clock(), &s.cache() }, s.notices()
    };
    context.printTicket = fiscal::documentPrinter(s.ticketPrinter());
    // A failed read of the methods is only logged: the context keeps the list it was built with
    // and the payment dialog still opens.
    try {
        context.methods = payments::activePaymentMethodsOf(data::findActiveLocalPaymentMethods(s.db()));
    } catch (const std::exception& error) {
        qCWarning(lcDocumentDialogs) << "payment methods not read:" << error.what();
    }
    context.setup.notices = &s.notices();
    context.setup.storage = &s.storage();
    // The open cash session is looked up in the query cache under this terminal's key. A missing
    // entry and an entry without "id" both give an empty session id.
    const auto sessionState = s.cache().state(currentCashSessionKey(selection->terminal.id)).value<QJsonObject>();
    context.cashSessionId = sessionState ? sessionState->value(u"id"_s).toString() : QString();
    context.branchId = selection->branch.id;
    context.terminalId = selection->terminal.id;
    if (const auto& user = s.session().user())
        context.cashierUserId = user->id();
    context.rate = usdRate(s);
    context.eurRate = eurRate(s);
    context.percibeIgtf = selection->branch.isWithholdingAgent;
    context.igtfRate = payments::getIgtfRate(s.taxes().getTaxRates().igtf);
    // The callback captures this pointer and not the reference to the services, so the sync
    // context must live at least as long as the dialog.
    sync::SyncContext* sync = &s.syncContext();
    context.subirLoPendiente = [sync] { uploadCashRecords(sync); };
    // Captured by value: the shared pointer keeps the desk alive while the dialog exists, and the
    // copied ids make the notes print for the branch and terminal selected when the dialog opened.
    context.printFxNotes
        = [notesDesk, branch = selection->branch.id, terminal = selection->terminal.id](
              QStringList ids) { return documents::printReceivableFxNotes(notesDesk, ids, branch, terminal); };
    auto* dialog = new documents::gui::ReceivablePaymentDialog(std::move(context), theme, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace talmir
