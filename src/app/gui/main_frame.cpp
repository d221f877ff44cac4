/*
 * Builds the till's main window content, a header zone above a screen zone, and turns menu
 * choices, shortcuts and bus events into dialogs over that window. Header entries go through
 * runAction, which asks for a supervisor PIN first where the entry needs one and then opens the
 * dialog; followShortcut joins the same path for most of its keys. Dialogs and screens are handed
 * pointers and references into the shared AppServices, and some also use card terminals or note
 * services that the frame creates on first use and keeps. The destructor therefore closes the PIN
 * path first and deletes those dialogs before the members go.
 */
#include "app/gui/main_frame.h"

#include "app/app_root.h"
#include "app/app_services.h"
#include "app/connectivity_notices.h"
#include "app/current_cash_session.h"
#include "app/frame_state_source.h"
#include "app/gui/cash_dialogs.h"
#include "app/gui/document_dialogs.h"
#include "app/gui/header_bar.h"
#include "app/gui/sales_route_page.h"
#include "app/gui/sales_screen_payments.h"
#include "app/gui/station_equipment_dialog.h"
#include "app/gui/station_equipment_openers.h"
#include "app/gui/zone_boundary.h"
#include "cash/current_session.h"
#include "cash/gui/cash_close_dialog.h"
#include "cash/gui/cash_movement_dialog.h"
#include "cash/gui/cash_open_screen.h"
#include "cash/gui/x_report_dialog.h"
#include "core/cash_session_keys.h"
#include "core/event_bus.h"
#include "data/fiscal_journals_repository.h"
#include "data/payment_methods_repository.h"
#include "data/rates_repository.h"
#include "data/terminal_charges_repository.h"
#include "fiscal/contingency.h"
#include "fiscal/gui/debit_note_result_dialog.h"
#include "fiscal/gui/emission_recovery_dialog.h"
#include "fiscal/gui/fiscal_note_dialog.h"
#include "fiscal/gui/pending_documents_gate.h"
#include "fiscal/gui/pending_fiscal_notes_dialog.h"
#include "fiscal/gui/reprint_invoice_dialog.h"
#include "fiscal/gui/z_report_dialog.h"
#include "fiscal/invoice_reprint.h"
#include "fiscal/pending_note_printing.h"
#include "fiscal/sale_lookup.h"
#include "fiscal/ticket_printer.h"
#include "payments/gui/batch_close_dialog.h"
#include "payments/gui/card_charges_dialog.h"
#include "payments/igtf.h"
#include "payments/parked_card_charges.h"
#include "payments/payment_services.h"
#include "platform/downloads_writer.h"
#include "pos/gui/pos_screen.h"
#include "pos/gui/return_mode_controller.h"
#include "pos/parked_sale.h"
#include "sync/customer_pull.h"
#include "sync/error_log.h"
#include "sync/gui/bootstrap_dialog.h"
#include "sync/gui/pending_tickets_drawer.h"
#include "sync/pending_queue.h"
#include "sync/pull_loop.h"
#include "sync/till_journal_upload.h"
#include "ui/shortcut_keys.h"
#include "ui/shortcuts_help_dialog.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcFrame, "talmir.frame")

namespace {

// The entry is taken by value because a coroutine keeps its own copy of value parameters. The
// reporter that calls this drops the task and returns at once, so a reference could dangle while
// the upload is suspended.
QCoro::Task<> sendEntry(BackendClient* client, sync::ErrorLogEntry entry)
{
    co_await sync::reportError(*client, entry);
}

// All parameters are copies held by the coroutine, since askSupervisor drops the task and the PIN
// prompt may stay open longer than the frame lives. The shared alive flag is what outlasts the
// frame: its destructor sets it to false, and then is not run after that, as it usually captures
// the frame.
QCoro::Task<> askThenRun(SupervisorPrompt prompt, SupervisorRequest request, std::shared_ptr<bool> alive,
    std::function<void(const QString&)> then)
{
    std::optional<data::SupervisorAuthorization> authorization;
    try {
        // A prompt that throws leaves authorization empty, so a failed prompt ends the same way as
        // a cancelled one: logged, and the guarded action does not run.
        authorization = co_await prompt(request);
    } catch (const std::exception& error) {
        qCWarning(lcFrame) << "supervisor PIN failed:" << error.what();
    }
    // Cancelled: nothing else happens.
    if (*alive && authorization && authorization->valid)
        then(authorization->userId);
}

// Wraps the plain logout call in a task, because the download dialogs expect a callback that
// returns something awaitable. The logout runs as soon as the function is called, before the first
// suspension.
QCoro::Task<> signOutOf(AppRoot* root)
{
    root->logout();
    co_return;
}

// Tells whether the terminal has a current cash session. An empty id, as when no terminal is
// selected, answers false without a lookup. A failing fetch is not caught here and reaches whoever
// awaits the task, so an error is not mistaken for "no shift".
QCoro::Task<bool> terminalHasShift(AppServices* services, QString terminalId)
{
    if (terminalId.isEmpty())
        co_return false;
    // The context and the id live in the coroutine's own frame, so they stay valid while the fetch
    // is suspended.
    const cash::CurrentSessionContext context { services->db(), services->client(), services->clock() };
    const auto session = co_await cash::fetchCurrentCashSession(context, terminalId);
    co_return session.has_value();
}

// The Z dialog's "printer broken" mark, through the contingency's own record of the failure (the same
// stored record the checkout's contingency reads, so the server hears it once).
QCoro::Task<fiscal::PrinterBrokenMark> markBroken(
    std::shared_ptr<fiscal::FiscalContingency> contingency, QString authorizingUserId)
{
    // Holding the contingency by shared pointer keeps it alive until this finishes, even if the
    // dialog whose callback started it has been deleted meanwhile.
    const fiscal::BrokenMark mark = co_await contingency->markPrinterBroken(authorizingUserId);
    co_return fiscal::PrinterBrokenMark { mark.enviada, mark.fecha };
}

// "Cierre fiscal del día (Z)": one dialog at a time over the window; the PIN is asked at the closing.
void openZReport(MainFrame* frame, AppServices& services, const ui::Theme& theme, const SupervisorPrompt& supervisor)
{
    QWidget* window = frame->window();
    // Visibility is checked as well as existence: a closed dialog with WA_DeleteOnClose is only
    // deleted later, so for a moment findChild can still return one that is hidden. Raising that
    // one would show nothing.
    if (auto* open = window->findChild<fiscal::ZReportDialog*>(); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        return;
    }
    AppServices* s = &services;
    TerminalContext* terminal = &services.terminalContext();
    // The station is read on each call, not captured once, so a terminal change while the dialog
    // is open is seen by the next question. Without a selection it yields an empty station, and
    // the shift check below then answers false.
    const auto station = [terminal] {
        const auto& selection = terminal->selection();
        return selection ? fiscal::FiscalZStation { selection->branch.id, selection->terminal.id, std::nullopt }
                         : fiscal::FiscalZStation {};
    };
    // The callbacks capture raw pointers to the services and the frame, so both must outlive the
    // dialog. The last callback goes back through runAction to open the pending documents list.
    fiscal::ZReportDialogContext context { services.fiscal(), services.db(), services.clock(), services.client(),
        services.notices(), supervisor, station,
        [s, station] {
            const QString terminalId = station().terminalId;
            return terminalHasShift(s, terminalId);
        },
        [contingency = std::make_shared<fiscal::FiscalContingency>(
             fiscal::ContingencyContext { services.client(), services.storage(), services.clock() })](
            QString userId) { return markBroken(contingency, std::move(userId)); },
        [frame] { frame->runAction(MenuAction::PendingDocuments); } };
    auto* dialog = new fiscal::ZReportDialog(std::move(context), theme, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// "Por facturar": one list at a time over the window; voids ask the PIN inside it.
void openPendingDocuments(
    MainFrame* frame, AppServices& services, const ui::Theme& theme, const SupervisorPrompt& supervisor)
{
    QWidget* window = frame->window();
    // The same test as for the Z dialog: a hidden instance still waiting for deletion does not
    // count as open.
    if (auto* open = window->findChild<fiscal::PendingDocumentsGate*>(); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        return;
    }
    // The list needs a branch and a terminal, so without a selection nothing opens. Unlike the Z
    // dialog's station, these ids are read once, at opening.
    const auto& selection = services.terminalContext().selection();
    if (!selection)
        return;
    AppServices* s = &services;
    fiscal::FiscalStation& station = services.fiscal();
    sync::Connectivity* connectivity = &services.connectivity();
    QueryCache* cache = &services.cache();
    const QString terminalId = selection->terminal.id;
    fiscal::PendingDocumentsGateContext context { { station.documents(), station.counters(), station.store(),
                                                      services.client(), services.db(), services.clock() },
        { services.db(), services.clock(), services.client(),
            [connectivity] { return connectivity->isCurrentlyOnline(); }, [s] { startCashUploads(s); } },
        services.notices(), supervisor, selection->branch.id, terminalId, selection->terminal.code, [cache] {
            // Marks the cash session queries and the catalogue listing as stale, so that views
            // built on them do not go on showing what was cached before the list's changes.
            cache->invalidate(cash::cashSessionKeys::all());
            cache->invalidate(QueryKey { u"catalog-browse"_s });
        } };
    auto* dialog = new fiscal::PendingDocumentsGate(std::move(context), theme, window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// The ids are taken by value and the options are a local of the coroutine, so both remain valid
// through the whole download. The bootstrap is a plain pointer and has to outlive it.
QCoro::Task<> downloadInBackground(sync::Bootstrap* bootstrap, QString branchId, QString terminalId)
{
    sync::BootstrapOptions options;
    options.branchId = branchId;
    options.terminalId = terminalId;
    co_await bootstrap->runBootstrap(options);
}

// The sales screen's callback drops this task, so nobody would receive an exception from it. It is
// caught and logged here, and the sale goes on without the customer's data having been brought to
// the till.
QCoro::Task<> pullCustomer(sync::SyncContext* sync, QString customerId)
{
    try {
        co_await sync::traerClienteALaCaja(*sync, customerId);
    } catch (const std::exception& error) {
        qCInfo(lcFrame) << "customer not brought to the till:" << error.what();
    }
}

// Used both for the screen's snapshots and for the checkout's cash records. As with pullCustomer,
// the callers drop the task, so a failed upload ends in the log and does not disturb the sale.
QCoro::Task<> uploadTillRecords(sync::SyncContext* sync)
{
    try {
        co_await sync::subirLoPendienteDeLaCaja(*sync);
    } catch (const std::exception& error) {
        qCInfo(lcFrame) << "till records not uploaded:" << error.what();
    }
}

} // namespace

// The order matters: the state source comes before the zones because the header and the sales page
// are built from it, and the key connection comes before the keys are enabled. Pending recoveries
// are offered last, when the frame's own parts exist.
MainFrame::MainFrame(MainFrameContext context, QWidget* parent)
    : QWidget(parent)
    , m_context(std::move(context))
{
    setObjectName(u"mainFrame"_s);
    AppServices& services = m_context.services;
    db::Database* database = &services.db();
    // Owned by the frame as a child object. The last callback reads the payment settings from the
    // database each time it is called, so a pinpad provider configured later is noticed without
    // rebuilding the source.
    m_source = new FrameStateSource(
        FrameStateContext { services.clock(), services.timers(), services.cache(), services.db(), services.client(),
            services.terminalContext(), services.session(), services.connectivity(), services.fiscalPrinter(),
            [database] { return payments::pinpadProviderKey(payments::readPaymentServices(*database)).has_value(); } },
        this);

    BackendClient* client = &services.client();
    TerminalContext* terminal = &services.terminalContext();
    // Shared by both zones. It works on a copy of the entry and fills in the terminal only when
    // the entry has none, so an id set by the zone is kept; with no terminal selected the entry
    // goes out without one.
    const ZoneBoundary::Reporter reporter = [client, terminal](const sync::ErrorLogEntry& entry) {
        sync::ErrorLogEntry withTerminal = entry;
        if (withTerminal.terminalId.isEmpty() && terminal->selection())
            withTerminal.terminalId = terminal->selection()->terminal.id;
        sendEntry(client, withTerminal);
    };

    m_headerZone = new ZoneBoundary(
        ZONE_HEADER, [this](QWidget* parent) { return makeHeader(parent); }, reporter, true, this);
    m_headerZone->setObjectName(u"headerZone"_s);
    m_headerZone->setFixedHeight(HeaderBar::barHeight);

    // A screen factory supplied in the context replaces the whole default route page, along with
    // its logout, shift opening and navigation wiring.
    auto screen = m_context.screen;
    if (!screen) {
        // The page decides when to call the two inner factories, one for the sales screen and one
        // for the shift opening. They run later than this constructor's locals live, so they
        // capture the frame and look the services up again.
        screen = [this](QWidget* parent) -> QWidget* {
            AppServices& s = m_context.services;
            auto* page = new SalesRoutePage(*m_source, s.terminalContext(), s.timers(), m_context.theme, parent,
                [this](QWidget* routeParent) { return makeSalesScreen(routeParent); });
            connect(page, &SalesRoutePage::viewChanged, this, &MainFrame::startNavigation);
            page->setLogout([this] { m_context.root.logout(); });
            page->setShiftOpening([this](QWidget* parent) -> QWidget* {
                // The callbacks below mostly capture this pointer instead of the frame, so they
                // depend only on the services staying alive. Those that open something over the
                // window capture the frame as well.
                AppServices* services = &m_context.services;
                cash::CashOpenScreenContext context { { services->cashSessions(), services->notices() },
                    services->dailyZContext(), { services->db(), services->client() } };
                context.opening.startCashUploads = [services] { startCashUploads(services); };
                context.opening.lastBootstrapAt = [services] { return services->lastBootstrapAt(); };
                context.opening.openFirstDownload = [this](const QString& branchId, const QString& terminalId) {
                    AppServices& s = m_context.services;
                    AppRoot* root = &m_context.root;
                    // A new dialog for each first download, deleted on closing, unlike the one
                    // kept by openDataDownload. Its closing invalidates the cash session queries,
                    // which makes the page look again for the open shift.
                    auto* dialog = new sync::BootstrapDialog(sync::BootstrapDialogContext { s.bootstrap(), s.timers(),
                                                                 &s.cache(), {}, [root] { return signOutOf(root); } },
                        window());
                    dialog->setAttribute(Qt::WA_DeleteOnClose);
                    QueryCache* cache = &s.cache();
                    // Its closing brings up the sales screen.
                    connect(dialog, &sync::BootstrapDialog::closed, this,
                        [cache] { cache->invalidate(cash::cashSessionKeys::all()); });
                    dialog->start(branchId, terminalId, false);
                };
                context.opening.backgroundDownload = [services](QString branchId, QString terminalId) {
                    return downloadInBackground(&services->bootstrap(), branchId, terminalId);
                };
                context.floats.finishClosingBills = [services] {
                    cash::CashClosing closing(
                        services->cashSessions(), { {}, [services] { startCashUploads(services); } });
                    closing.finishPendingBills();
                };
                context.selection = [services] { return services->terminalContext().selection(); };
                context.user = [services] { return services->session().user(); };
                // The Z closing's dialog reports its closing here once it exists; the check runs again.
                context.openZReport = [this](std::function<void()> onClosed) {
                    runAction(MenuAction::ZReport);
                    if (onClosed)
                        onClosed();
                };
                return new cash::CashOpenScreen(std::move(context), m_context.theme, parent);
            });
            return page;
        };
    }
    // Takes the stretch in the column below, so the header keeps its fixed height and the screen
    // gets the remaining space.
    m_screenZone = new ZoneBoundary(ZONE_SCREEN, screen, reporter, false, this);
    m_screenZone->setObjectName(u"screenZone"_s);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_headerZone);
    column->addWidget(m_screenZone, 1);

    // The bar is a child of the frame but is not added to the layout: it floats over the top edge
    // and pushes nothing down. A range of 0 to 0 makes it a busy indicator with no percentage.
    // startNavigation places and shows it.
    auto* navigation = new QProgressBar(this);
    navigation->setObjectName(u"navigationProgress"_s);
    navigation->setRange(0, 0);
    navigation->setTextVisible(false);
    navigation->setFixedHeight(3);
    navigation->hide();
    m_navigation = navigation;

    m_connectivityNotices = new ConnectivityNotices(services.connectivity(), services.notices(), this);

    m_pullLoop = std::make_unique<sync::PullLoop>(sync::PullLoopContext {
        services.bootstrap(), services.timers(), services.reachability(), services.random(), &services.cache() });
    connect(terminal, &TerminalContext::selectionChanged, this, &MainFrame::restartPullLoop);
    // Called once by hand because a terminal selected before the frame existed will not send
    // selectionChanged again.
    restartPullLoop();

    // The key source is optional. It is switched on only while a frame exists to answer it; the
    // destructor switches it off.
    if (m_context.keys) {
        connect(m_context.keys, &ui::ShortcutKeys::activated, this,
            [this](WindowShortcut shortcut) { followShortcut(static_cast<int>(shortcut)); });
        m_context.keys->setEnabled(true);
    }

    // The bus covers emissions that need recovery while the till is running, and offerRecoveries
    // those left over from before the frame was built.
    connect(&services.bus(), &EventBus::openEmissionRecovery, this, &MainFrame::openEmissionRecovery);
    offerRecoveries();
}

// Looks in the local database for emissions still in flight and for card charges that are
// unresolved or awaiting return, and opens the matching dialogs. The two reads have separate try
// blocks, so a failure in the first does not hide pending charges.
void MainFrame::offerRecoveries()
{
    db::Database& db = m_context.services.db();
    try {
        // Opened once the frame sits in its window, so the dialog comes up over it.
        if (!data::listInFlightEmissions(db).isEmpty())
            QTimer::singleShot(0, this, &MainFrame::openEmissionRecovery);
    } catch (const std::exception& error) {
        qCInfo(lcFrame) << "in-flight emissions not read:" << error.what();
    }
    try {
        if (!data::listUnresolvedTerminalCharges(db).isEmpty() || !data::listChargesAwaitingReturn(db).isEmpty())
            openCardCharges();
    } catch (const std::exception& error) {
        qCInfo(lcFrame) << "card charges not read:" << error.what();
    }
}

fiscal::EmissionRecoveryDialog* MainFrame::emissionRecovery() const
{
    return m_emissionRecovery;
}

// Reached from the bus, from the start-up check and from the cash closing, so it may be called
// while the dialog is already up. In that case the dialog comes to the front and reviews again,
// which picks up an emission that appeared after it opened.
void MainFrame::openEmissionRecovery()
{
    if (m_emissionRecovery && m_emissionRecovery->isVisible()) {
        m_emissionRecovery->raise();
        m_emissionRecovery->activateWindow();
        m_emissionRecovery->review();
        return;
    }
    if (!m_emissionRecovery) {
        AppServices& services = m_context.services;
        m_emissionRecovery = new fiscal::EmissionRecoveryDialog(
            services.fiscal().recovery(), services.bus(), m_context.theme, window());
        m_emissionRecovery->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_emissionRecovery->open();
}

// The registry is created on the first call and then kept, so the card dialogs and the sales
// screen work with the same terminal client. Only the returned bundle is new each time; it must
// not be used after the frame's registry is gone.
payments::CardTerminalDeps MainFrame::cardTerminalDeps()
{
    AppServices& s = m_context.services;
    if (!m_cardTerminals) {
        m_cardTerminals = std::make_unique<payments::CardTerminalRegistry>();
        m_cardTerminals->add(std::make_unique<payments::SitefAgentClient>(s.agent(), s.clock()));
    }
    return { s.db(), s.clock(), *m_cardTerminals, fiscal::voucherPrinter(s.ticketPrinter()) };
}

void MainFrame::openCardCharges()
{
    // Relies on the member turning null when the dialog deletes itself on closing. With an
    // ordinary pointer, the second opening would touch a deleted dialog.
    if (m_cardCharges) {
        m_cardCharges->raise();
        return;
    }
    AppServices& s = m_context.services;
    db::Database* database = &s.db();
    TerminalContext* terminal = &s.terminalContext();
    payments::CardChargesContext context { cardTerminalDeps(), s.notices(), m_context.supervisor,
        [database, terminal]() -> QSet<QString> {
            const auto& selection = terminal->selection();
            try {
                return payments::readParkedCardCharges(*database, selection ? selection->terminal.id : QString())
                    .chargeIds;
            } catch (const std::exception& error) {
                qCInfo(lcFrame) << "parked charges not read:" << error.what();
                return {};
            }
        } };
    auto* dialog = new payments::CardChargesDialog(std::move(context), m_context.theme, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_cardCharges = dialog;
    dialog->open();
}

void MainFrame::openBatchClose()
{
    if (m_batchClose) {
        m_batchClose->raise();
        return;
    }
    AppServices& s = m_context.services;
    db::Database* database = &s.db();
    TerminalContext* terminal = &s.terminalContext();
    Session* session = &s.session();
    sync::SyncContext* sync = &s.syncContext();
    // The user id is looked up when asked for, not at opening, and is empty when nobody is signed
    // in.
    payments::TranscribedCloseContext transcribed { s.client(), s.db(), s.clock(), s.notices(), &s.storage(),
        [session] { return session->user() ? session->user()->id() : QString(); },
        [sync] { sync::subirLoPendienteDeLaCaja(*sync); } };
    payments::BatchCloseContext context { cardTerminalDeps(), s.notices(), std::move(transcribed), {},
        [database, terminal]() -> double {
            const auto& selection = terminal->selection();
            try {
                return payments::readParkedCardCharges(*database, selection ? selection->terminal.id : QString())
                    .cardUsd;
            } catch (const std::exception& error) {
                qCInfo(lcFrame) << "parked charges not read:" << error.what();
                return 0;
            }
        } };
    auto* dialog = new payments::BatchCloseDialog(std::move(context), m_context.theme, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_batchClose = dialog;
    dialog->open();
}

// Collects what a fiscal note needs at the moment of opening: terminal, shift, user and rates.
// Changes to these while the dialog is open do not reach it, since they are passed as values.
void MainFrame::openDebitNote()
{
    if (m_fiscalNoteDialog) {
        m_fiscalNoteDialog->raise();
        return;
    }
    AppServices& s = m_context.services;
    const auto& selection = s.terminalContext().selection();
    if (!selection)
        return;
    // Created once and kept by the frame, because the dialog receives it by reference. The
    // destructor deletes the dialog before this member goes.
    if (!m_saleLookup)
        m_saleLookup = std::make_unique<fiscal::TillSaleLookup>(s.db(), s.client());
    std::optional<QString> sessionId;
    // The shift is taken from the cache without a fetch. If nothing is cached, or the cached
    // object has no id, sessionId stays unset and the dialog still opens, so a note does not
    // require an open shift.
    const auto session = s.cache().data(currentCashSessionKey(selection->terminal.id));
    if (session && session->value<QJsonObject>().contains(u"id"_s))
        sessionId = session->value<QJsonObject>().value(u"id"_s).toString();
    const auto& usd = m_source->state().usdRate;
    sync::SyncContext* sync = &s.syncContext();
    fiscal::FiscalStation& station = s.fiscal();
    // The USD rate falls back to 0 when none is loaded: with a loaded rate of 36.5 the dialog gets
    // 36.5, and with no rate it gets 0, which stands for "unknown" and not for a price.
    fiscal::FiscalNoteDialogContext context { { station.documents(), station.counters(), station.binding(),
                                                  station.store(), s.db(), s.clock(), s.client(),
                                                  [sync] { sync::subirLoPendienteDeLaCaja(*sync); } },
        *m_saleLookup, s.notices(), selection->terminal.id, selection->branch.id, sessionId,
        s.session().user() ? s.session().user()->id() : QString(), usd && usd->tasa ? usd->tasa->rate : 0,
        selection->branch.isWithholdingAgent, payments::getIgtfRate(s.taxes().getTaxRates().igtf) };
    // Set only for a positive rate, so a missing or zero euro rate leaves the context's own
    // default in place.
    if (const auto& eur = m_source->state().eurRate; eur && eur->tasa && eur->tasa->rate > 0)
        context.eurRate = eur->tasa->rate;
    auto* dialog = new fiscal::FiscalNoteDialog(std::move(context), m_context.theme, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const ui::Theme* theme = &m_context.theme;
    QWidget* owner = window();
    // The result dialog is parented to the window, not to the note dialog: the latter deletes
    // itself on closing and would take its child down with it.
    connect(dialog, &fiscal::FiscalNoteDialog::emitted, this, [theme, owner](const fiscal::DebitNoteSummary& nota) {
        auto* result = new fiscal::DebitNoteResultDialog(nota, *theme, owner);
        result->setAttribute(Qt::WA_DeleteOnClose);
        result->open();
    });
    m_fiscalNoteDialog = dialog;
    dialog->open();
}

// One desk serves both the pending notes dialog and the receivable payment dialog. It is returned
// as a shared pointer, so a holder can keep it past the frame's life.
std::shared_ptr<fiscal::PendingNotesDesk> MainFrame::pendingNotesDesk()
{
    if (!m_pendingNotes) {
        AppServices& s = m_context.services;
        fiscal::FiscalStation& station = s.fiscal();
        m_pendingNotes = std::make_shared<fiscal::PendingNotesDesk>(fiscal::PendingNotesContext {
            station.documents(), station.counters(), station.store(), s.client(), s.db(), s.clock() });
    }
    return m_pendingNotes;
}

void MainFrame::openPendingFiscalNotes()
{
    if (m_pendingNotesDialog) {
        m_pendingNotesDialog->raise();
        return;
    }
    AppServices& s = m_context.services;
    const auto& selection = s.terminalContext().selection();
    if (!selection)
        return;
    // Called for its side effect: it makes sure m_pendingNotes is set before it is dereferenced
    // for the dialog.
    pendingNotesDesk();
    auto* dialog = new fiscal::PendingFiscalNotesDialog(
        { *m_pendingNotes, s.notices(), selection->branch.id, selection->terminal.id }, m_context.theme, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_pendingNotesDialog = dialog;
    dialog->open();
}

void MainFrame::openReprintInvoice()
{
    if (m_reprintDialog) {
        m_reprintDialog->raise();
        return;
    }
    AppServices& s = m_context.services;
    fiscal::FiscalStation& station = s.fiscal();
    if (!m_reprint)
        m_reprint = std::make_unique<fiscal::InvoiceReprint>(station.queue(), station.reports());
    fiscal::FiscalPrinterStore* store = &station.store();
    // Reads the configured port on each call, so a change in the printer set-up is seen without
    // reopening the dialog. Surrounding blanks are cut, so " COM3 " becomes "COM3"; if the
    // settings cannot be read the result is an empty string.
    const auto port = [store]() -> QString {
        try {
            return store->getFiscalPrinterConfig().port.trimmed();
        } catch (const std::exception& error) {
            qCWarning(lcFrame) << "fiscal port not read:" << error.what();
            return {};
        }
    };
    auto* dialog = new fiscal::ReprintInvoiceDialog(*m_reprint, port, s.notices(), m_context.theme, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_reprintDialog = dialog;
    dialog->open();
}

// Shows the thin bar for 100 ms after a view change. As the bar is outside the layout, its width
// is taken from the frame each time, and it is raised because it would otherwise lie under the
// header.
void MainFrame::startNavigation()
{
    m_navigation->setGeometry(0, 0, width(), 3);
    m_navigation->show();
    m_navigation->raise();
    m_navigationEnd = m_context.services.timers().start(std::chrono::milliseconds(100), [this] {
        m_navigation->hide();
        m_navigationEnd.reset();
    });
}

// Builds the sales screen for the selected terminal, or returns null when there is none. The
// terminal, branch and cashier are fixed for the life of the screen; the shift id is read through
// a callback.
QWidget* MainFrame::makeSalesScreen(QWidget* parent)
{
    AppServices& s = m_context.services;
    const auto& selection = s.terminalContext().selection();
    if (!selection)
        return nullptr;
    pos::gui::PosScreenContext context { s.db(), s.clock(), s.client(), s.connectivity(), s.taxes(), s.cache(),
        s.notices(), s.timers(), &s.storage() };
    context.supervisor = m_context.supervisor;
    context.branchId = selection->branch.id;
    context.branchName = selection->branch.name;
    context.terminalId = selection->terminal.id;
    context.percibeIgtf = selection->branch.isWithholdingAgent;
    if (const auto& user = s.session().user()) {
        // The full name is preferred; an empty one gives way to the display name.
        context.cashierName = user->fullName().isEmpty() ? user->displayName() : user->fullName();
        context.userId = user->id();
    }
    QueryCache* cache = &s.cache();
    const QueryKey sessionKey = currentCashSessionKey(selection->terminal.id);
    // Read from the cache at each call, so a shift opened or closed later is noticed. It returns
    // an empty string when no session is cached, and its key stays tied to the terminal selected
    // when the screen was built.
    context.cashSessionId = [cache, sessionKey] {
        const auto session = cache->state(sessionKey).value<QJsonObject>();
        return session ? session->value(u"id"_s).toString() : QString();
    };
    sync::SyncContext* sync = &s.syncContext();
    context.pullCustomer = [sync](const QString& customerId) { pullCustomer(sync, customerId); };
    context.uploadSnapshots = [sync] { uploadTillRecords(sync); };
    Session* session = &s.session();
    context.saleInProgress = [session](bool inProgress) { session->marcarVentaEnCurso(inProgress); };
    // The checkout prints on the station's fiscal printer, charges cards on its terminal and sends the
    // drawer's bills up after each sale.
    context.checkout.fiscal = &s.fiscal();
    context.checkout.terminalCode = selection->terminal.code;
    context.checkout.uploadCashRecords = [sync] { uploadTillRecords(sync); };
    context.cash = &s.cashSessions();
    // Must run before the context is moved into the screen, since it receives that same context to
    // wire the payments. The object it returns is given to the screen afterwards, so the two are
    // destroyed together.
    QObject* payments = wireSalesScreenPayments(s, m_context.supervisor,
        std::make_shared<const payments::CardTerminalDeps>(cardTerminalDeps()), context, m_context.theme);
    auto* screen = new pos::gui::PosScreen(std::move(context), m_context.theme, parent);
    payments->setParent(screen);
    connect(&s.bus(), &EventBus::registerRecoveredSale, screen, &pos::gui::PosScreen::registerRecoveredSale);
    // The store-credit voucher of a return is saved in the user's Downloads.
    static DownloadsWriter returnVouchers;
    // The screen gets only a pointer. The writer is static so that it outlives any sales screen,
    // including one rebuilt later.
    screen->returnMode().setDownloads(&returnVouchers);
    return screen;
}

// The alive flag drops first, so a PIN accepted from now on runs nothing on a dying frame. The
// dialogs parented to the window would outlive the frame and must be removed here by hand.
MainFrame::~MainFrame()
{
    *m_alive = false;
    if (m_context.keys)
        m_context.keys->setEnabled(false);
    // The drawer reads the viewer: both go once the current event is over, the drawer first.
    if (m_drawer)
        m_drawer->deleteLater();
    if (m_emissionRecovery)
        m_emissionRecovery->deleteLater();
    if (m_pendingViewer)
        m_pendingViewer->deleteLater();
    if (m_download)
        m_download->deleteLater();
    if (m_help)
        m_help->deleteLater();
    // The card dialogs work with the frame's card terminals, the note dialogs with its note services:
    // they go with it.
    delete m_cardCharges;
    // These are deleted at once and not with deleteLater: the members they refer to are destroyed
    // as soon as this body ends, so a deferred deletion would leave them with dangling references.
    delete m_batchClose;
    delete m_fiscalNoteDialog;
    delete m_pendingNotesDialog;
    delete m_reprintDialog;
    m_pullLoop->stop();
}

// Null when the zone's current content is not a header bar, so callers must check.
HeaderBar* MainFrame::header() const
{
    return qobject_cast<HeaderBar*>(m_headerZone->content());
}

QWidget* MainFrame::makeHeader(QWidget* parent)
{
    auto* bar = new HeaderBar(*m_source, m_context.theme, parent);
    connect(bar, &HeaderBar::menuChosen, this, &MainFrame::runAction);
    connect(bar, &HeaderBar::dataStatusClicked, this, &MainFrame::openDataDownload);
    connect(bar, &HeaderBar::pendingClicked, this, &MainFrame::openPendingQueue);
    connect(bar, &HeaderBar::logoutClicked, this, [this] { m_context.root.logout(); });
    return bar;
}

// Stopping first makes this usable for a first start, a change of terminal and a cleared
// selection. In the last case, or with an empty branch id, the loop simply stays stopped.
void MainFrame::restartPullLoop()
{
    m_pullLoop->stop();
    const auto& selection = m_context.services.terminalContext().selection();
    if (selection && !selection->branch.id.isEmpty())
        m_pullLoop->start(selection->branch.id, selection->terminal.id);
}

// Takes the shortcut as an int and casts it back to the enum. Help and the debit note share the
// menu's path, including its PIN; full screen does nothing in the frame.
void MainFrame::followShortcut(int shortcut)
{
    switch (static_cast<WindowShortcut>(shortcut)) {
    case WindowShortcut::ShortcutHelp:
        runAction(MenuAction::ShortcutHelp);
        break;
    case WindowShortcut::DebitNote:
        // As the menu entry, whether or not the shift is open.
        runAction(MenuAction::DebitNote);
        break;
    case WindowShortcut::StationEquipment:
        // Station equipment has no branch in runAction, so its PIN is asked here. The supervisor's
        // id is not used further.
        askSupervisor(stationEquipmentRequest(), [this](const QString&) { openStationEquipment(); });
        break;
    case WindowShortcut::FullScreen:
        break;
    }
}

// A chain of tests in which each handled action returns, so the warning at the end is reached only
// by an action without a branch. Guarded actions dereference supervisorRequestFor, so that
// function must have a request for each of them.
void MainFrame::runAction(MenuAction action)
{
    if (action == MenuAction::ShortcutHelp) {
        if (!m_help)
            m_help = new ui::ShortcutsHelpDialog(window());
        m_help->toggle();
        return;
    }
    if (action == MenuAction::BatchClose) {
        openBatchClose();
        return;
    }
    if (action == MenuAction::ZReport) {
        openZReport(this, m_context.services, m_context.theme, m_context.supervisor);
        return;
    }
    if (action == MenuAction::CashMovement) {
        // The supervisor whose PIN opened it registers the movement.
        askSupervisor(*supervisorRequestFor(action), [this](const QString& supervisorId) {
            openCashMovement(m_context.services, m_context.theme, window(), m_source->state(), supervisorId);
        });
        return;
    }
    if (action == MenuAction::CashClose) {
        // The closing dialog's callbacks may be called after the frame is gone. The guarded
        // pointer turns null then, and they do nothing.
        const QPointer<MainFrame> self(this);
        openCashClose(
            m_context.services, m_context.theme, window(), m_context.supervisor,
            [self] {
                if (self)
                    self->openBatchClose();
            },
            [self] {
                if (self)
                    self->openEmissionRecovery();
            },
            [self, supervisor = m_context.supervisor] {
                if (self)
                    openPendingDocuments(self, self->m_context.services, self->m_context.theme, supervisor);
            });
        return;
    }
    if (action == MenuAction::XReport) {
        askSupervisor(*supervisorRequestFor(action),
            [this](const QString&) { openXReport(m_context.services, m_context.theme, window()); });
        return;
    }
    if (action == MenuAction::PendingFiscalNotes) {
        openPendingFiscalNotes();
        return;
    }
    if (action == MenuAction::PendingDocuments) {
        openPendingDocuments(this, m_context.services, m_context.theme, m_context.supervisor);
        return;
    }
    if (action == MenuAction::DebitNote || action == MenuAction::ReprintInvoice) {
        const bool debit = action == MenuAction::DebitNote;
        // The choice is captured as a bool because the callback runs only after the PIN is
        // accepted, when this call has long returned.
        askSupervisor(*supervisorRequestFor(action), [this, debit](const QString&) {
            if (debit)
                openDebitNote();
            else
                openReprintInvoice();
        });
        return;
    }
    if (action == MenuAction::ReceivablePayment) {
        openReceivablePaymentDialog(m_context.services, m_context.theme, window(), pendingNotesDesk());
        return;
    }
    if (action == MenuAction::NewQuote) {
        openQuoteEditorDialog(m_context.services, m_context.theme, window(), m_context.supervisor);
        return;
    }
    if (action == MenuAction::LoadQuote) {
        openLoadQuoteDialog(m_context.services, m_context.theme, window());
        return;
    }
    if (action == MenuAction::Reservations) {
        openReservationsDialog(m_context.services, m_context.theme, window());
        return;
    }
    qCWarning(lcFrame) << "menu entry without a screen:" << menuActionLabel(action);
}

// Returns at once; then runs later, and only with a valid authorization while the frame still
// exists. Without a configured prompt the action is refused, not run unguarded.
void MainFrame::askSupervisor(const SupervisorRequest& request, std::function<void(const QString&)> then)
{
    if (!m_context.supervisor) {
        qCWarning(lcFrame) << "no supervisor prompt: the guarded entry stays closed";
        return;
    }
    askThenRun(m_context.supervisor, request, m_alive, std::move(then));
}

// Lets the user pick a device and opens its set-up over the window. The fiscal printer's set-up is
// followed by a refresh of the frame's state, whether it was accepted or cancelled, because
// finished is sent in both cases.
void MainFrame::openStationEquipment()
{
    auto* dialog = new StationEquipmentDialog(m_source->state().pinpadProvider, m_context.theme, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &StationEquipmentDialog::chosen, this, [this](StationEquipmentDialog::Device device) {
        switch (device) {
        case StationEquipmentDialog::Device::FiscalPrinter: {
            QDialog* setup = openFiscalPrinterSetup(m_context.services, m_context.theme, window());
            // Its set-up may have changed the printer.
            connect(setup, &QDialog::finished, this, [this] { m_source->refreshFiscalPrinter(); });
            setup->open();
            break;
        }
        case StationEquipmentDialog::Device::TicketPrinter: {
            QDialog* setup = openTicketPrinterSetup(m_context.services, m_context.theme, window());
            setup->open();
            break;
        }
        case StationEquipmentDialog::Device::Pinpad: {
            Session* session = &m_context.services.session();
            // May return null when the station has no card terminal provider; the user then gets a
            // notice instead of a menu.
            QDialog* menu = openCardTerminalMenu(m_context.services, m_context.theme, window(), true,
                m_context.supervisor, [session] { return session->user() ? session->user()->id() : QString(); });
            if (menu)
                menu->open();
            else
                m_context.services.notices().info(
                    u"Esta estación no tiene un proveedor de punto de venta configurado."_s);
            break;
        }
        }
    });
    dialog->open();
}

void MainFrame::openDataDownload()
{
    const auto& selection = m_context.services.terminalContext().selection();
    if (!selection)
        return;
    // This dialog is kept and reused, so it has no WA_DeleteOnClose and the destructor removes it.
    // The ids are passed at each start, so a reused dialog follows a change of terminal.
    if (!m_download) {
        AppServices& s = m_context.services;
        AppRoot* root = &m_context.root;
        m_download = new sync::BootstrapDialog(sync::BootstrapDialogContext { s.bootstrap(), s.timers(), &s.cache(), {},
                                                   [root] { return signOutOf(root); } },
            window());
    }
    m_download->start(selection->branch.id, selection->terminal.id, true);
}

// The viewer is created before the drawer, which holds a reference to it. Both are built on the
// first click and then kept, so later clicks only open the drawer again.
void MainFrame::openPendingQueue()
{
    if (!m_drawer) {
        AppServices& s = m_context.services;
        m_pendingViewer = new sync::PendingQueueViewer(s.cache(), s.db(), s.uploadRound(), window());
        m_drawer = new sync::PendingTicketsDrawer(*m_pendingViewer, window());
    }
    m_drawer->setOpen(true);
}

} // namespace talmir
