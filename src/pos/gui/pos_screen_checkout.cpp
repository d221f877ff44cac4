// The checkout and the return wired to the screen, and the guarded ways money leaves a sale.

#include "pos/gui/pos_screen.h"

#include "cash/cash_session_service.h"
#include "core/event_bus.h"
#include "core/notices.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/non_fiscal_voucher.h"
#include "payments/card_charges.h"
#include "payments/gui/card_void_dialog.h"
#include "payments/payment_services.h"
#include "pos/catalog_queries.h"
#include "pos/gui/card_counter_dialogs.h"
#include "pos/gui/change_panel.h"
#include "pos/gui/contingency_invoice_dialog.h"
#include "pos/gui/counter_card_menu.h"
#include "pos/gui/dialog_await.h"
#include "pos/gui/document_choice_dialog.h"
#include "pos/gui/mobile_change_link.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/return_mode_controller.h"
#include "pos/gui/sale_header_widgets.h"
#include "pos/gui/sale_result_dialog.h"
#include "pos/parked_at_till.h"
#include "pos/quote_in_cart.h"
#include "pos/reference_queries.h"

#include <QTimer>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

namespace {

// The non-fiscal copy of a credit sale on the station's fiscal printer.
NonFiscalPrinter fiscalCopyPrinter(fiscal::FiscalStation* station)
{
    // The copy is taken by value so that it lives in the coroutine's own frame, as does the
    // voucher, which is passed on by reference and must outlast the await. The station is held as
    // a plain pointer and has to outlive this printer.
    return [station](NonFiscalCopy copy) -> QCoro::Task<payments::PrintOutcome> {
        fiscal::NonFiscalVoucher voucher;
        voucher.customerName = copy.customerName;
        voucher.customerDoc = copy.customerDoc;
        voucher.invoiceNumber = copy.invoiceNumber;
        voucher.provisional = copy.provisionalNumber;
        for (const auto& item : copy.items)
            voucher.items << fiscal::NonFiscalVoucherItem { item.name, item.quantity, item.subtotalUsd };
        voucher.debtUsd = copy.debtUsd;
        const fiscal::NonFiscalVoucherReply reply
            = co_await station->vouchers().printNonFiscalVoucher(copy.port, voucher);
        co_return payments::PrintOutcome { reply.ok, reply.message };
    };
}

} // namespace

// Builds the checkout in two steps. The services and most prompts go in through the constructor;
// the contingency and result prompts are set afterwards, because the contingency one has to ask
// the finished checkout for the machine's state. The session must exist before this runs.
void PosScreen::makeCheckout()
{
    const ScreenCheckout& setup = m_context.checkout;
    fiscal::FiscalStation* station = setup.fiscal;
    CheckoutServices services { m_context.db, m_context.clock, m_context.client, m_context.connectivity,
        m_context.notices, *m_session };
    services.storage = m_context.storage;
    // Without a station both pointers stay null, which is how the checkout learns that there is no
    // fiscal printing at this till.
    services.emission = station ? &station->emission() : nullptr;
    services.recovery = station ? &station->recovery() : nullptr;
    // The checkout gets a borrowed pointer; the shared pointer kept in the screen's context holds
    // the object.
    services.cards = setup.cards.get();
    services.changeOut = setup.changeOut;
    services.branchId = m_context.branchId;
    services.terminalId = m_context.terminalId;
    services.terminalCode = setup.terminalCode;
    services.userId = m_context.userId;
    services.resolvePrices = [this](QStringList ids) { return resolvePrices(queries(), ids, m_context.branchId); };
    services.lotPlan
        = [this](const QList<PosLine>& lines) { return allocateLocalLots(queries(), lines, m_context.branchId); };
    services.newUuid = m_context.newUuid;
    services.uploadCashRecords = setup.uploadCashRecords;
    services.registrationTimeout = setup.registrationTimeout;

    CheckoutPrompts prompts;
    prompts.chooseDocument = setup.chooseDocument ? setup.chooseDocument : documentChoiceDialogPrompt(m_theme, this);
    prompts.supervisor = m_context.supervisor;
    // Passed on as it is: unlike the document choice, an empty ticket printer gets no replacement
    // here.
    prompts.printTicket = setup.printTicket;
    // Three cases in order: the printer given in the setup, else one over the fiscal station, else
    // an empty function when there is neither.
    prompts.printNonFiscal = setup.printNonFiscal ? setup.printNonFiscal
        : station                                 ? fiscalCopyPrinter(station)
                                                  : NonFiscalPrinter {};
    prompts.chargeWithoutPayment = chargeWithoutPaymentDialogPrompt(m_theme, this);
    // The menu is looked up when the prompt runs, not now, so the checkout may be made before the
    // card menu. Until the menu exists the call does nothing.
    prompts.reviewUnbackedCharges = [self = QPointer<PosScreen>(this)] {
        if (self && self->m_cardMenu)
            self->m_cardMenu->openUnbackedCharges();
    };
    m_checkout = new Checkout(std::move(services), std::move(prompts), this);
    if (setup.contingencyInvoice) {
        m_checkout->setContingencyPrompt(setup.contingencyInvoice);
    } else {
        // The guarded pointer covers a dialog that asks after the checkout is gone. With no
        // checkout or no contingency service the answer is an empty state, not an error.
        QPointer<Checkout> checkout(m_checkout);
        MachineStateSource source = [checkout]() -> QCoro::Task<std::optional<fiscal::FiscalMachineState>> {
            if (!checkout || !checkout->contingency())
                co_return std::nullopt;
            co_return co_await checkout->contingency()->fetchEstadoMaquinaFiscal();
        };
        m_checkout->setContingencyPrompt(contingencyInvoiceDialogPrompt(source, m_context.clock, m_theme, this));
    }
    if (setup.showResult) {
        m_checkout->setResultPrompt(setup.showResult);
    } else {
        // Everything in this context is fixed for the screen's life except the rate, which is
        // filled in each time a result is shown.
        SaleResultContext result { m_context.client, m_context.db, m_context.connectivity, m_context.notices,
            m_context.supervisor, m_context.percibeIgtf };
        result.clock = &m_context.clock;
        // An empty branch id is left out altogether, so the dialog sees "no branch" and not a
        // branch with a blank id.
        if (!m_context.branchId.isEmpty())
            result.branchId = m_context.branchId;
        result.uploadDrawer = setup.uploadCashRecords;
        result.cache = &m_context.cache;
        result.terminalId = m_context.terminalId;
        if (cash::CashSessionService* drawer = m_context.cash) {
            QPointer<cash::CashSessionService> service(drawer);
            result.refreshDrawer = [service](QString sessionId) -> QCoro::Task<> {
                if (service)
                    co_await service->refrescarFotoDeLaGaveta(sessionId);
            };
        }
        QPointer<PosScreen> self(this);
        m_checkout->setResultPrompt([self, result](SaleResult sale) mutable {
            if (!self)
                return;
            // Read at the moment of showing, because the rate can change between the making of the
            // checkout and the sale. Writing it into the captured context is why the lambda is
            // mutable.
            result.rate = self->m_rate->value();
            // The sale counts as in progress until the cashier closes its result (a void may still come).
            self->m_resultOpen = true;
            self->updateSaleInProgress();
            // This builds the dialog's prompt and calls it at once with the sale. The inner lambda
            // runs when the result is closed and checks the screen again, since it may have gone
            // in between.
            saleResultDialogPrompt(result, self->m_theme, self, [self] {
                if (!self)
                    return;
                // The flag goes down before the update and the update comes before the return to
                // the search box, so the sale in progress is worked out from the new value.
                self->m_resultOpen = false;
                self->updateSaleInProgress();
                self->backToOmnibar();
            })(std::move(sale));
        });
    }

    connect(m_checkout, &Checkout::processingChanged, this, [this](bool processing) {
        // The product entry keeps the running flag that clearing and parking ask for through
        // checkoutRunning(), so it is told before the repaint.
        m_entry->setCheckoutRunning(processing);
        refresh(PosChange::Lines);
    });
    connect(m_checkout, &Checkout::customerMissing, this, [this] { m_omnibar->focusField(); });
    connect(m_checkout, &Checkout::drawerChanged, this, [this] {
        // The observer may not exist yet, for it follows the shift. The payment column is
        // repainted in either case, without waiting for the new figure.
        if (m_drawerCash)
            m_drawerCash->refetch();
        refreshPaymentPanel();
    });
}

// Hands the return controller its view of the screen. Plain ids are copied now, while the rate,
// the picked bills and the payment methods are read through lambdas at each call, so they are
// current when a return needs them.
void PosScreen::makeReturnMode()
{
    ReturnModeServices services { m_context.db, m_context.clock, m_context.client, m_context.notices, *m_store,
        &m_context.cache, m_context.checkout.fiscal };
    services.terminalId = m_context.terminalId;
    services.branchId = m_context.branchId;
    services.branchName = m_context.branchName;
    services.cashSessionId = m_context.cashSessionId;
    services.userId = [user = m_context.userId] { return user; };
    services.rate = [this] { return m_rate->value(); };
    services.newUuid = m_context.newUuid;
    services.supervisor = m_context.supervisor;
    services.printTicket = m_context.checkout.printTicket;
    services.uploadCashRecords = m_context.checkout.uploadCashRecords;
    // The session hears of the change first, then the expected cash is asked for again, and last
    // the payment column is repainted.
    services.cashChanged = [this] {
        m_session->drawerChanged();
        if (m_drawerCash)
            m_drawerCash->refetch();
        refreshPaymentPanel();
    };
    services.pickedBillIds = [this] { return m_session->refundPicks(); };
    services.cards = m_context.checkout.cards;
    services.chargesChanged = [this] { refreshPaymentPanel(); };
    // Falls back to the code itself when no method has it or when its label is blank, so a return
    // never shows an empty name.
    services.methodLabel = [this](const QString& code) {
        for (const auto& method : m_store->paymentMethods()) {
            if (method.code == code && !method.label.isEmpty())
                return method.label;
        }
        return code;
    };
    // The sale in progress is parked as F8 would park it, with the same refusals.
    services.parkCurrentSale = [this]() -> QCoro::Task<bool> {
        const PosState& state = m_store->state();
        // An empty cart counts as parked: true means the return may go on, false that the sale is
        // still in the cart.
        if (state.lines.isEmpty())
            co_return true;
        if (const auto refusal = parkRefusal(state, m_entry->checkoutRunning())) {
            m_context.notices.error(*refusal);
            co_return false;
        }
        QString reference = customerParkReference(state);
        // A sale without a customer of its own would share one reference with every other such
        // sale, so it gets one made from the clock's milliseconds instead.
        if (reference.isEmpty() || reference == u"MOSTRADOR"_s)
            reference = autoParkReference(m_context.clock.now().toMSecsSinceEpoch());
        parkSale(reference);
        co_return true;
    };
    m_returnMode = new ReturnModeController(std::move(services), m_theme, this);
}

// The menu has to exist before the observer's handler is first run, and so does the shortcut bar,
// because showProvider() uses both and is called at the end of this method.
void PosScreen::makeCardMenu()
{
    CounterCardMenuContext context { m_context.db, m_context.clock, m_context.client, m_context.notices };
    context.supervisor = m_context.supervisor;
    context.userId = m_context.userId;
    context.terminalId = m_context.terminalId;
    context.cards = m_context.checkout.cards;
    context.validation = m_context.checkout.validation;
    m_cardMenu = new CounterCardMenu(std::move(context), m_theme, this);
    // The button shows while the till's provider offers any service, as the back office last said.
    m_paymentServices = new QueryObserver(m_context.cache, payments::paymentServicesKey(),
        payments::paymentServicesQuery(m_context.db), payments::paymentServicesObserverOptions(), this);
    const auto showProvider
        = [this] { m_shortcuts->setTerminalDriver(m_cardMenu->providerKey(), m_cardMenu->providers()); };
    connect(m_paymentServices, &QueryObserver::changed, this, showProvider);
    // The signal reports only later changes, so the bar is set once by hand with what is known
    // now.
    showProvider();
}

void PosScreen::startCheckout()
{
    m_checkout->handleCheckout();
}

void PosScreen::registerRecoveredSale(const RecoveredSale& sale)
{
    const auto orphan = fiscal::OrphanSale::fromJson(sale.payload);
    // A payload that cannot be read, or one without a fiscal number, is dropped without a notice:
    // with no number there is no printed invoice to register the sale against.
    if (!orphan || orphan->fiscalNumber.isEmpty())
        return;
    m_checkout->registerRecoveredSale(*orphan);
}

// Asks for confirmation, voids the charge on the terminal and takes the payment off the sale only
// once the terminal approves. The payment is copied at the start because the store's list can
// change during the waits. After each wait the liveness watch is checked before any member is
// touched.
QCoro::Task<> PosScreen::runVoidCardPayment(qint64 id)
{
    const auto watch = m_liveness.watch();
    std::optional<payments::PaymentLine> payment;
    for (const auto& line : m_store->state().payments) {
        if (line.id == id)
            payment = line;
    }
    if (!payment)
        co_return;
    // The dialog deletes itself on closing, so it is held by a guarded pointer and tested again
    // after every wait.
    QPointer<payments::CardVoidDialog> dialog = new payments::CardVoidDialog(m_theme, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->ask(*payment);
    bool requested = false;
    // One timer gathers the three ways the question can end: a void requested, the dialog
    // finished, or the dialog destroyed. Its zero delay resumes the coroutine from the event loop
    // and not from inside the dialog's own signal or destructor.
    QTimer relay;
    relay.setSingleShot(true);
    // The timer is also the context of these connections, so they end with the coroutine's frame
    // and the references they capture cannot outlive it. Only this one sets the flag that tells a
    // request from a plain closing.
    connect(dialog, &payments::CardVoidDialog::voidRequested, &relay, [&] {
        requested = true;
        relay.start(0);
    });
    connect(dialog, &QObject::destroyed, &relay, [&relay] { relay.start(0); });
    connect(dialog, &QDialog::finished, &relay, [&relay] { relay.start(0); });
    dialog->open();
    co_await qCoro(&relay, &QTimer::timeout);
    if (watch.ended() || !requested || !dialog)
        co_return;

    QString provider;
    for (const auto& method : m_store->paymentMethods()) {
        // The driver comes from the payment method whose code equals the terminal code stored on
        // the payment. A payment without that code matches nothing, even a method with an empty
        // code, and ends in the notice below.
        if (!payment->posTerminalCode.isEmpty() && method.code == payment->posTerminalCode)
            provider = method.posDriver.trimmed();
    }
    if (provider.isEmpty()) {
        m_context.notices.error(u"No se sabe con qué punto de venta se cobró: anúlelo en el equipo."_s);
        co_return;
    }
    // The void needs the exact amount that was charged in bolívares. It is not recalculated from
    // the payment, as a rounding difference would ask for another amount.
    if (!payment->terminalChargeBs) {
        m_context.notices.error(u"No se guardó el monto exacto de este cobro. Anúlelo desde el punto de venta con la "
                                "referencia %1."_s.arg(payment->referenceNumber),
            12s);
        co_return;
    }
    // This copy of the shared pointer keeps the terminal's dependencies alive while the void is
    // awaited, even if the screen closes.
    const auto cards = m_context.checkout.cards;
    if (!cards) {
        m_context.notices.error(u"Esta caja no tiene punto de venta configurado."_s);
        co_return;
    }
    dialog->setVoiding(true);
    payments::CardVoidInput input;
    input.provider = provider;
    input.amountBs = *payment->terminalChargeBs;
    // A payment saved without a card type is sent as debit.
    input.cardType = payment->cardType.isEmpty() ? u"debito"_s : payment->cardType;
    input.reference = payment->referenceNumber;
    input.chargeId = payment->terminalChargeId;
    const payments::AgentResult result = co_await payments::voidCardCharge(*cards, input);
    if (watch.ended())
        co_return;
    if (dialog)
        dialog->setVoiding(false);
    // A refused void leaves the payment on the sale and the dialog open, since the customer's
    // money is still charged.
    if (!result.approved) {
        m_context.notices.error(u"No se pudo anular: "_s + result.message, 10s);
        co_return;
    }
    m_store->removePayment(id);
    if (dialog)
        dialog->accept();
    m_context.notices.success(u"Cobro anulado en el punto de venta."_s);
}

// Confirms, then takes a validated payment off the sale without touching the server. The answer
// counts only if the payment is still there when the dialog closes.
QCoro::Task<> PosScreen::runRemoveValidatedPayment(qint64 id)
{
    const auto watch = m_liveness.watch();
    std::optional<payments::PaymentLine> payment;
    for (const auto& line : m_store->state().payments) {
        if (line.id == id)
            payment = line;
    }
    if (!payment)
        co_return;
    QPointer<ValidatedPaymentDialog> dialog = new ValidatedPaymentDialog(*payment, m_theme, this);
    // Raised for the time of the dialog, so the screen knows that a flow is waiting on one. If the
    // screen ended meanwhile, the count is left alone because it went with it.
    ++m_openPrompts;
    const int answer = co_await awaitDialog(QPointer<QDialog>(dialog.data()));
    if (watch.ended())
        co_return;
    --m_openPrompts;
    // The payment may have gone meanwhile (the sale completed, another path removed it).
    bool still = false;
    for (const auto& line : m_store->state().payments)
        still = still || line.id == id;
    // This dialog does not delete itself on closing, so it is released here, before the branch
    // that may return early.
    if (dialog)
        dialog->deleteLater();
    if (answer != QDialog::Accepted || !still) {
        backToOmnibar();
        co_return;
    }
    // Off the sale it stays validated and unused on the server, for another charge or to be given back.
    m_store->removePayment(id);
    m_context.notices.info(u"Pago quitado: queda validado y sin usar en «Pagos validados sin usar»."_s, 8s);
    backToOmnibar();
}

void PosScreen::clearSale()
{
    // The task is not awaited: the coroutine runs on by itself and watches for the end of the
    // screen.
    runClearSale();
}

// Clears in a fixed order: refusals first, so no PIN is asked for in vain, then the supervisor,
// then a second check, and only then the sale.
QCoro::Task<> PosScreen::runClearSale()
{
    const auto watch = m_liveness.watch();
    // A stuck sale has change already sent and a checkout that was refused afterwards. The value
    // is kept through the PIN so that what was authorised can be compared with what is true later.
    const bool stuck = m_store->state().changeOutResult && m_checkout->stuckAfterRefusal();
    if (const auto refusal = m_session->clearRefusal(m_entry->checkoutRunning(), stuck)) {
        // A refusal with no text still stops the clearing, only without a notice.
        if (!refusal->text.isEmpty())
            m_context.notices.error(refusal->text, refusal->shownFor);
        co_return;
    }
    std::optional<data::SupervisorAuthorization> authorization;
    // With no supervisor prompt the authorization stays empty and the sale is kept: a missing
    // prompt does not mean free passage.
    if (m_context.supervisor)
        authorization = co_await m_context.supervisor(m_session->clearPinRequest(stuck));
    if (watch.ended())
        co_return;
    if (!authorization || !authorization->valid) {
        backToOmnibar();
        co_return;
    }
    // The sale may have moved on while the PIN was open, for instance into a checkout. Both the
    // earlier stuck state and the present one are passed, since the PIN was given for the earlier
    // one.
    if (!m_session->stillClearable(m_entry->checkoutRunning(), stuck, m_checkout->stuckAfterRefusal()))
        co_return;
    if (stuck) {
        // The checkout lets go of the sale before the session is emptied.
        m_checkout->releaseStuckSale();
        m_context.notices.warning(u"Venta descartada con autorización. El vuelto que salió queda registrado para "
                                  "revisarlo con el administrativo."_s,
            10s);
    }
    m_session->clear();
    // No row is selected any more; an old index would point into a cart that is now empty.
    m_cursor = -1;
    m_context.notices.success(u"Venta limpiada (autorizado por supervisor)."_s);
    backToOmnibar();
}

} // namespace talmir::pos::gui
