/*
 * Runs a return on the sales screen: the sale picked goes into the cart at zero units, card
 * charges can be voided into refunds, and checkout hands the whole to the registration. The loaded
 * sale stays in m_loaded while units and refunds live in the store, and request() joins the two
 * whenever totals, checkout or abort need them. The flows are coroutines that wait on dialogs, the
 * card terminal or the printer, so flags set before the first wait keep a second start, void or
 * abandon out. Leaving goes through exitReturnMode(), which clears the store's mode, the loaded
 * sale, its charges and the reason together.
 */
#include "pos/gui/return_mode_controller.h"

#include "core/notices.h"
#include "data/branches_repository.h"
#include "data/return_drafts_repository.h"
#include "documents/store_credit_voucher.h"
#include "fiscal/gui/sale_picker_dialog.h"
#include "fiscal/ticket_printer.h"
#include "payments/card_charges.h"
#include "pos/gui/card_refund_list.h"
#include "pos/gui/dialog_await.h"
#include "pos/gui/return_dialogs.h"
#include "pos/pos_store.h"

#include <QJsonArray>
#include <QWidget>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

// m_lookup is built from m_services, not from the moved-from parameter; this works because
// m_services is declared first in the class.
ReturnModeController::ReturnModeController(ReturnModeServices services, const ui::Theme& theme, QWidget* host)
    : QObject(host)
    , m_services(std::move(services))
    , m_theme(theme)
    , m_host(host)
    , m_lookup(m_services.db, m_services.client)
{
    documents::ReturnsContext context { m_services.db, m_services.clock, m_services.client };
    context.cache = m_services.cache;
    // The registration is handed *m_returns below, so this must exist first. Being declared before
    // m_registration, it is also destroyed after it.
    m_returns = std::make_unique<documents::CreateReturnMutation>(context);

    ReturnServices registration { m_services.db, m_services.clock, m_services.notices, *m_returns, m_services.fiscal };
    registration.terminalId = m_services.terminalId;
    registration.branchId = m_services.branchId;
    registration.cashSessionId = m_services.cashSessionId;
    registration.userId = m_services.userId;
    registration.rate = m_services.rate;
    registration.newUuid = m_services.newUuid;
    registration.uploadCashRecords = m_services.uploadCashRecords;
    registration.cashChanged = m_services.cashChanged;
    registration.methodLabel = m_services.methodLabel;
    ReturnPrompts prompts;
    prompts.reason = m_services.reason
        ? m_services.reason
        : ReturnReasonPrompt([this](ReturnReasonRequest request) { return askReason(std::move(request)); });
    prompts.showResult = [this](ReturnResult result) { showResult(std::move(result)); };
    prompts.showStoreCredit = [this](StoreCreditVoucher voucher) {
        // Shown once the result dialog is closed.
        if (m_services.showStoreCredit)
            m_services.showStoreCredit(voucher);
        else
            m_voucherAfterResult = voucher;
    };
    m_registration = std::make_unique<ReturnRegistration>(registration, prompts);
    // The registration ends the mode through this signal, so its exit does the same clean-up as an
    // abort.
    connect(m_registration.get(), &ReturnRegistration::exitReturnMode, this, &ReturnModeController::exitReturnMode);
}

ReturnModeController::~ReturnModeController() = default;

// Joins the three kinds of work that may be suspended: starting a return, voiding a charge and
// registering. checkout(), abort() and voidCharge() all refuse while it is true.
bool ReturnModeController::processing() const
{
    return m_starting || !m_voiding.isEmpty() || m_registration->processing();
}

// A positive rate stored with the sale wins over today's: with 36 on the sale and 40 now the
// result is 36; with none or 0 on the sale it is 40. A result of 0 means no usable rate, and
// loadCharges() then adds no refunds.
double ReturnModeController::returnRate() const
{
    if (m_loaded && m_loaded->context.originalExchangeRate && *m_loaded->context.originalExchangeRate > 0)
        return *m_loaded->context.originalExchangeRate;
    const auto current = m_services.rate ? m_services.rate() : std::nullopt;
    return current && *current > 0 ? *current : 0;
}

// Filtered on each call instead of removing from m_charges, so the payments in the store alone
// decide what has been refunded.
QList<ReturnCardCharge> ReturnModeController::refundableCharges() const
{
    // A charge already turned into a refund leaves the list.
    QSet<QString> refunded;
    for (const auto& payment : m_services.store.state().payments)
        refunded.insert(payment.terminalChargeId);
    QList<ReturnCardCharge> shown;
    for (const auto& charge : m_charges.refundable) {
        if (!refunded.contains(charge.id))
            shown << charge;
    }
    return shown;
}

// Adds the amounts in Bs as they were charged, so no exchange rate is involved and the sum holds
// even when returnRate() is 0.
double ReturnModeController::earlierRefundedBs() const
{
    double bs = 0;
    for (const auto& charge : m_charges.voidedEarlier)
        bs += charge.amountBs;
    return bs;
}

void ReturnModeController::chargesChanged()
{
    if (m_services.chargesChanged)
        m_services.chargesChanged();
}

void ReturnModeController::loadCharges()
{
    // Emptied first, so that without a loaded return no charges of the previous one remain.
    m_charges = {};
    if (m_loaded)
        m_charges = loadReturnCharges(m_services.db, m_loaded->context.ticketId, m_loaded->context.provisionalNumber);
    // Money an unfinished attempt already put back on the card is a refund of this return, never paid twice.
    if (returnRate() > 0) {
        // The store may already hold some of these refunds, as after a restart. With A and B
        // voided earlier and A among the payments, only B is added.
        QSet<QString> refunded;
        for (const auto& payment : m_services.store.state().payments)
            refunded.insert(payment.terminalChargeId);
        for (const auto& charge : m_charges.voidedEarlier) {
            if (!refunded.contains(charge.id))
                addRefundOf(charge, true);
        }
    }
    // Sent even when nothing was found, since the previous list was cleared above.
    chargesChanged();
}

// The refund becomes an ordinary payment in the store, the same list in which refundableCharges()
// and loadCharges() look for charges already refunded.
void ReturnModeController::addRefundOf(const ReturnCardCharge& charge, bool earlier)
{
    const CardRefundPayment refund = cardRefundPayment(charge, returnRate(), earlier);
    m_services.store.addPayment(refund.method, refund.amountUsd, refund.details, refund.extra);
}

// Checks the charge, asks for confirmation, voids it and enters the refund. The id is taken by
// value because the coroutine goes on after the caller's own string may be gone.
QCoro::Task<> ReturnModeController::voidCharge(QString chargeId, double pendingUsd)
{
    // processing() is already true while any charge is being voided, so voids run one at a time,
    // not just once per charge.
    if (!m_loaded || m_voiding.contains(chargeId) || processing())
        co_return;
    std::optional<ReturnCardCharge> found;
    for (const auto& charge : refundableCharges()) {
        if (charge.id == chargeId)
            found = charge;
    }
    if (!found)
        co_return;
    const ReturnCardCharge charge = *found;
    // Checked before the dialog opens, so a refused charge never reaches the confirmation or the
    // terminal. The rate goes along because the pending amount is in USD.
    const CardVoidVerdict verdict = cardVoidCheck(charge, pendingUsd, returnRate());
    if (!verdict.ok) {
        m_services.notices.error(verdict.reason, 12s);
        co_return;
    }
    if (!m_services.cards) {
        m_services.notices.error(u"Esta caja no tiene punto de venta configurado."_s);
        co_return;
    }

    // The host owns this controller and may be destroyed during a wait; the pointer then turns
    // null and no member may be touched.
    QPointer<ReturnModeController> self(this);
    // Marked before the first wait, so that checkout and abort are refused from here on.
    m_voiding.insert(chargeId);
    chargesChanged();
    // Every exit below that finds the controller alive has to call this, or the id stays in
    // m_voiding and processing() never turns false again.
    const auto done = [self, chargeId] {
        if (!self)
            return;
        self->m_voiding.remove(chargeId);
        self->chargesChanged();
    };

    QPointer<CardRefundConfirmDialog> dialog = new CardRefundConfirmDialog(charge, m_theme, m_host);
    // The dialog is deleted by hand after the wait. It is held in a QPointer because the host, its
    // parent, can still delete it earlier.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    const QPointer<QDialog> waited = dialog.data();
    const int answer = co_await awaitDialog(waited);
    if (dialog)
        dialog->deleteLater();
    // Nothing has been voided up to here, so a cancel or a return left meanwhile only releases the
    // charge.
    if (!self || answer != QDialog::Accepted || !m_loaded) {
        done();
        co_return;
    }

    // Never twice: the journal may say another window or an earlier attempt voided it meanwhile.
    const ReturnCardVoid voided = co_await voidChargeForReturn(m_services.db, *m_services.cards, charge);
    if (!self)
        co_return;
    // The money is already on the card, so it still counts as a refund of this return, flagged as
    // an earlier one.
    if (voided.kind == ReturnCardVoid::Kind::VoidedBefore) {
        addRefundOf(charge, true);
        m_services.notices.warning(u"Ese cobro ya estaba anulado: se aplica como reembolso y no se anula otra vez."_s);
        done();
        co_return;
    }
    // No payment is added, so the charge stays in refundableCharges() and can be tried again.
    if (voided.kind == ReturnCardVoid::Kind::NotVoided) {
        m_services.notices.error(u"No se pudo anular: "_s + voided.message, 12s);
        done();
        co_return;
    }
    // Entered before done(), so the refresh that done() sends already finds the charge off the
    // list.
    if (m_loaded)
        addRefundOf(charge, false);
    m_services.notices.success(u"Anulado: la plata ya volvió a la tarjeta del cliente."_s);
    done();
}

// Finds and loads the sale through ReturnStart, then fills the cart. When that yields nothing, the
// code here leaves the cart and m_loaded as they were.
QCoro::Task<> ReturnModeController::pickInvoice(QString number)
{
    if (m_starting || m_services.store.state().returnMode.active)
        co_return;
    // Set before the wait because returnMode.active only turns true at the dispatch further down;
    // until then this flag alone keeps a second pick out.
    m_starting = true;
    ReturnStartServices services { m_services.db, m_services.notices, m_lookup, &m_services.client,
        m_services.terminalId, m_services.branchId };
    // A function and not a value, so the cart is looked at when the flow asks, which may be after
    // other steps.
    services.cartHasLines = [this] { return !m_services.store.state().lines.isEmpty(); };
    services.parkCurrentSale = m_services.parkCurrentSale;
    ReturnStartPrompts prompts;
    prompts.supervisor = m_services.supervisor;
    // This lambda is itself a coroutine and its captures live in the closure, so prompts and start
    // must stay in this frame until the wait below ends.
    prompts.pickSale =
        [this, number](QList<fiscal::SaleSearchMatch> matches) -> QCoro::Task<std::optional<fiscal::SaleSearchMatch>> {
        QPointer<fiscal::SalePickerDialog> picker = new fiscal::SalePickerDialog(number, matches, m_theme, m_host);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        // Held outside the picker, which deletes itself on closing and may be gone when the
        // coroutine resumes.
        auto chosenId = std::make_shared<QString>();
        connect(picker, &fiscal::SalePickerDialog::chosen, picker, [chosenId](const QString& id) { *chosenId = id; });
        picker->open();
        const QPointer<QDialog> dialog = picker.data();
        co_await awaitDialog(dialog);
        // The id is looked up among the matches again; closing the picker without a choice leaves
        // it empty and ends in nullopt.
        for (const auto& match : matches) {
            if (match.id == *chosenId)
                co_return match;
        }
        co_return std::nullopt;
    };
    ReturnStart start(services, prompts);
    const auto loaded = co_await start.handlePickInvoice(number);
    m_starting = false;
    if (!loaded)
        co_return;

    LocalInvoice invoice;
    invoice.id = loaded->context.ticketId;
    invoice.customer = InvoiceCustomer { loaded->customerDoc, loaded->customerName };
    for (const auto& line : loaded->lines) {
        PosLine cart;
        cart.productId = line.productId;
        cart.sku = line.sku;
        cart.name = line.name;
        cart.shortName = line.name;
        cart.unitPrice = line.unitPrice;
        cart.vatRate = line.vatRate;
        cart.discount = line.discount;
        // The cashier enters the units that come back. A line sold as 3 starts at 0, with 3 kept
        // in originalQuantity.
        cart.quantity = 0;
        cart.originalQuantity = line.originalQuantity;
        cart.requiresRx = line.requiresRx;
        cart.prescriptionItemId = line.prescriptionItemId;
        invoice.lines << cart;
    }
    // The order matters: restoreDraft() and loadCharges() both read m_loaded, and the draft needs
    // the cart lines that BeginReturn puts in the store.
    m_loaded = loaded;
    m_registration->clearReason();
    m_registration->setContext(loaded->context);
    m_services.store.dispatch(act::BeginReturn { invoice });
    restoreDraft();
    loadCharges();
}

void ReturnModeController::restoreDraft()
{
    // An abandoned return whose money already went back comes back with the same units, once, into an
    // untouched cart.
    if (!m_loaded)
        return;
    const PosState& state = m_services.store.state();
    if (state.lines.isEmpty())
        return;
    for (const auto& line : state.lines) {
        if (line.quantity > 0)
            return;
    }
    std::optional<QJsonArray> draft;
    // The draft only saves typing: if it cannot be read, the return goes on with the cart at zero.
    try {
        draft = data::findReturnDraft(m_services.db, m_loaded->context.ticketId);
    } catch (const std::exception&) {
        return;
    }
    if (!draft)
        return;
    for (const auto& entry : *draft) {
        const QJsonObject line = entry.toObject();
        const QString productId = line.value(u"productId"_s).toString();
        const double quantity = line.value(u"quantity"_s).toDouble();
        // abandonAfterMoneyOut() saves lines at 0 units too, and a missing or non-numeric quantity
        // also reads as 0; neither needs a dispatch.
        if (productId.isEmpty() || !(quantity > 0))
            continue;
        for (const auto& cart : state.lines) {
            if (cart.productId == productId) {
                // The units sold go along with the quantity; when they are unknown,
                // kMaxSafeInteger stands in, in effect no limit.
                m_services.store.dispatch(
                    act::SetQty { productId, quantity, cart.originalQuantity.value_or(kMaxSafeInteger) });
                // Leaves the loop right after the dispatch, which may have changed the very lines
                // being walked.
                break;
            }
        }
    }
}

// Needs a store still in return mode with a sale id and nothing loaded yet, so a second call after
// a successful restore does nothing.
void ReturnModeController::restoreAfterRestart()
{
    const PosState& state = m_services.store.state();
    if (!state.returnMode.active || state.returnMode.invoiceId.isEmpty() || m_loaded)
        return;
    auto loaded = restoreReturn(m_services.db, state.returnMode.invoiceId);
    if (!loaded) {
        m_services.notices.warning(u"La devolución quedó a medias tras reiniciar y no se pudo recuperar. Vuelva a "
                                   "iniciarla desde el número de la factura."_s,
            10s);
        // The store still says a return is active, and without the loaded sale it could not be
        // completed, so the mode is ended.
        exitReturnMode();
        return;
    }
    // The cart kept its units across the restart; only what the screen held in memory is rebuilt.
    m_loaded = std::move(loaded);
    m_registration->clearReason();
    m_registration->setContext(m_loaded->context);
    // Stopped after the return was registered but before the screen left it: it is done, not to be redone.
    if (const auto note = m_registration->settleRegisteredNote()) {
        m_services.notices.warning(u"La devolución en curso ya se había registrado antes de reiniciar (nota de "
                                   "crédito N° %1). No se emitió otra nota de crédito."_s.arg(*note),
            10s);
        exitReturnMode();
        return;
    }
    // Loaded last because it can add refunds to the store, which a return already registered must
    // not get. restoreDraft() is not called, as the cart has its units.
    loadCharges();
}

// Built afresh on each call from the loaded sale and the store, so nothing has to be kept in step.
// Without a loaded return it is empty.
ReturnRequest ReturnModeController::request() const
{
    ReturnRequest request;
    if (!m_loaded)
        return request;
    const PosState& state = m_services.store.state();
    // The cart keeps the sale's lines in order (some may have been removed): each takes its units from the
    // next cart line of its product.
    QList<bool> used(state.lines.size(), false);
    // With cart lines A:1, B:0, A:2 and a sale of A, B, A, the first A takes 1 and the second
    // takes 2. Without the used marks both would take 1.
    for (const auto& loaded : m_loaded->lines) {
        ReturnLine line = loaded;
        // A line removed from the cart stays in the request with 0 units, not with the quantity
        // loaded from the sale.
        line.quantity = 0;
        for (qsizetype i = 0; i < state.lines.size(); ++i) {
            if (!used.at(i) && state.lines.at(i).productId == line.productId) {
                used[i] = true;
                line.quantity = state.lines.at(i).quantity;
                break;
            }
        }
        request.lines << line;
    }
    request.refunds = state.payments;
    request.chosenRefundMethod = m_loaded->refundMethod;
    // Taken from the refunds, so a void counts here once its payment is entered. abort() relies on
    // this list to tell whether card money went out.
    for (const auto& refund : state.payments) {
        if (!refund.terminalChargeId.isEmpty())
            request.voidedChargeIds << refund.terminalChargeId;
    }
    if (m_services.pickedBillIds)
        request.pickedBillIds = m_services.pickedBillIds();
    request.cartCustomerName = state.customer ? state.customer->name : QString();
    request.cartCustomerDocument = state.customer ? state.customer->doc : QString();
    return request;
}

// Uses the lines checkout() would send, so the figures shown follow the cart. igtfBs is already
// part of totalUsd in another currency, so the two are not to be added.
std::optional<GivingBack> ReturnModeController::givingBack() const
{
    if (!m_loaded)
        return std::nullopt;
    const QList<ReturnLine> lines = request().lines;
    return GivingBack { m_registration->totalToGiveBackUsd(lines), m_registration->igtfToGiveBack(lines).igtfBs };
}

QCoro::Task<> ReturnModeController::checkout()
{
    if (!m_services.store.state().returnMode.active || processing())
        co_return;
    // A snapshot taken before the wait: later changes in the cart do not reach the registration in
    // progress.
    const ReturnRequest asked = request();
    co_await m_registration->handleCheckout(asked);
}

// Leaves at once when no money went out. Otherwise it starts abandonAfterMoneyOut() without
// waiting for it, and m_abandoning turns a second abort away.
void ReturnModeController::abort()
{
    if (processing() || m_abandoning)
        return;
    const ReturnRequest asked = request();
    bool mobileOut = false;
    // A mobile payment counts as sent only with a validation id; one merely entered in the panel
    // does not stop the exit.
    for (const auto& refund : asked.refunds)
        mobileOut = mobileOut || (refund.method == u"PAGO_MOVIL"_s && !refund.paymentValidationId.isEmpty());
    if (m_loaded && (!asked.voidedChargeIds.isEmpty() || mobileOut)) {
        abandonAfterMoneyOut(asked);
        return;
    }
    exitReturnMode();
}

// Takes the request by value because abort() returns, and its copy dies, while the dialog is still
// open.
QCoro::Task<> ReturnModeController::abandonAfterMoneyOut(ReturnRequest asked)
{
    m_abandoning = true;
    // Only card voids are counted: two voids plus a mobile refund give 2, and a mobile refund
    // alone gives 0, which selects the dialog's mobile text.
    QPointer<AbandonReturnDialog> dialog = new AbandonReturnDialog(int(asked.voidedChargeIds.size()), m_theme, m_host);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    const QPointer<QDialog> waited = dialog.data();
    const int answer = co_await awaitDialog(waited);
    if (dialog)
        dialog->deleteLater();
    // Stays empty when the cashier keeps the return or no supervisor prompt is set; either way the
    // return remains open.
    std::optional<data::SupervisorAuthorization> authorization;
    if (answer == QDialog::Accepted && m_services.supervisor) {
        authorization = co_await m_services.supervisor(
            payments::PinRequest { u"abandonar una devolución con la plata ya devuelta"_s, u"pos.return"_s });
    }
    // Released only after the PIN step, so abort() cannot open a second dialog while the PIN is
    // being asked.
    m_abandoning = false;
    if (!authorization || !authorization->valid || !m_loaded)
        co_return;
    // The money already went back: the lines are kept so the same return can be finished later.
    QJsonArray lines;
    for (const auto& line : asked.lines)
        lines.append(QJsonObject { { u"productId"_s, line.productId }, { u"quantity"_s, line.quantity } });
    // Saved before exitReturnMode(), which drops m_loaded and the ticket id with it. A failed save
    // does not hold up the exit; restoreDraft() then finds no units to bring back.
    try {
        data::saveReturnDraft(m_services.db, m_services.clock, m_loaded->context.ticketId, lines);
    } catch (const std::exception&) { }
    exitReturnMode();
    m_services.notices.warning(u"Devolución abandonada. El cobro anulado queda marcado como \"devuelto sin "
                               "devolución\" hasta que alguien lo resuelva."_s,
        10s);
}

// The store is told only if it is still in return mode, so this also serves when the mode has
// already ended. m_voucherAfterResult is left alone, since the result dialog may still have to
// show it.
void ReturnModeController::exitReturnMode()
{
    if (m_services.store.state().returnMode.active)
        m_services.store.dispatch(act::CancelReturn {});
    m_loaded.reset();
    m_charges = {};
    m_registration->setContext(std::nullopt);
    m_registration->clearReason();
    // Comes last, so listeners that read the charges now find an empty list.
    chargesChanged();
}

QCoro::Task<std::optional<ReturnReason>> ReturnModeController::askReason(ReturnReasonRequest request)
{
    QPointer<ReturnReasonDialog> dialog = new ReturnReasonDialog(request, m_theme, m_host);
    // reason() reads the dialog's fields after it has closed, so closing must not delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    const QPointer<QDialog> waited = dialog.data();
    const int answer = co_await awaitDialog(waited);
    // Stays empty on cancel, and also when the dialog was destroyed with its host before an
    // answer.
    std::optional<ReturnReason> reason;
    if (dialog && answer == QDialog::Accepted)
        reason = dialog->reason();
    if (dialog)
        dialog->deleteLater();
    co_return reason;
}

void ReturnModeController::showResult(ReturnResult result)
{
    if (m_services.showResult) {
        m_services.showResult(result);
        return;
    }
    auto* dialog = new ReturnResultDialog(result, m_theme, m_host);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so a voucher can still arrive while this dialog is up; it is looked
    // for only on closing.
    connect(dialog, &QDialog::finished, this, [this] {
        if (m_voucherAfterResult) {
            const StoreCreditVoucher voucher = *m_voucherAfterResult;
            // Cleared before showing, so the next return's result dialog does not bring the same
            // voucher up again.
            m_voucherAfterResult.reset();
            showStoreCredit(voucher);
        }
    });
    dialog->open();
}

void ReturnModeController::showStoreCredit(StoreCreditVoucher voucher)
{
    auto* dialog = new StoreCreditIssuedDialog(voucher, m_theme, m_host);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is the context of both connections, so they end with it and its raw pointer is
    // not used afterwards. The voucher is captured by value because the parameter is gone once
    // this method returns.
    connect(dialog, &StoreCreditIssuedDialog::printRequested, dialog,
        [this, dialog, voucher] { printVoucher(QPointer<StoreCreditIssuedDialog>(dialog), voucher); });
    connect(dialog, &StoreCreditIssuedDialog::savePdfRequested, dialog, [this, dialog, voucher] {
        if (!m_services.downloads) {
            m_services.notices.error(u"No se pudo generar el comprobante: no hay carpeta de descargas."_s);
            return;
        }
        dialog->setSaving(true);
        documents::BranchHeader branch;
        branch.id = m_services.branchId;
        // Fallback header: the configured name, or a generic one. The till's own branch record
        // replaces it below and adds the rif; if that read throws, the PDF is still made with what
        // is here.
        branch.name = m_services.branchName.isEmpty() ? u"Farmacia"_s : m_services.branchName;
        try {
            if (const auto local = data::findLocalBranch(m_services.db, m_services.branchId)) {
                branch.name = local->name;
                branch.rif = local->rif;
            }
        } catch (const std::exception&) { }
        const documents::SavedPdf saved = documents::saveStoreCreditVoucherPdf(*m_services.downloads, voucher, branch);
        dialog->setSaving(false);
        if (saved.path)
            m_services.notices.success(u"Comprobante de crédito a favor guardado · PDF en Descargas."_s, 10s);
        else
            m_services.notices.error(u"No se pudo generar el comprobante: %1"_s.arg(saved.error));
    });
    dialog->open();
}

// The cashier may close the dialog while the ticket prints, so it is checked before each use; the
// outcome goes to the notices and is told either way.
QCoro::Task<> ReturnModeController::printVoucher(QPointer<StoreCreditIssuedDialog> dialog, StoreCreditVoucher voucher)
{
    if (!m_services.printTicket) {
        m_services.notices.error(u"No se pudo imprimir: %1"_s.arg(fiscal::NO_TICKET_PRINTER), 9s);
        co_return;
    }
    if (dialog)
        dialog->setPrinting(true);
    payments::PrintOutcome printed;
    try {
        printed = co_await m_services.printTicket(documents::storeCreditVoucherTicket(voucher));
    } catch (const std::exception& error) {
        // Turned into a failed outcome so that the dialog leaves its printing state and the error
        // notice appears, just as for a failure the printer reports itself.
        printed = { false, QString::fromUtf8(error.what()) };
    }
    if (dialog)
        dialog->setPrinting(false);
    if (printed.success)
        m_services.notices.success(u"Comprobante enviado a la ticketera."_s);
    else
        m_services.notices.error(u"No se pudo imprimir: %1"_s.arg(printed.message), 9s);
}

} // namespace talmir::pos::gui
