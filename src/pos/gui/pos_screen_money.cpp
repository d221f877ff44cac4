// The payment column: payments and refunds in, the change's composition, the customer's money.

#include "pos/gui/pos_screen.h"

#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "data/pending_tickets_repository.h"
#include "payments/change_bills.h"
#include "payments/igtf.h"
#include "pos/gui/mobile_change_link.h"
#include "pos/gui/payment_panel.h"
#include "pos/gui/return_mode_controller.h"
#include "pos/payment_panel_rules.h"
#include "pos/reference_queries.h"
#include "sync/connectivity.h"

#include <QLoggingCategory>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

namespace {
// Keeps the payment panel in step with the sale or return on screen. refreshPaymentPanel gathers
// the store's totals and payments, the drawer's cash, the customer's balance and the composed
// change into one state object and hands it to the panel. The drawer and balance observers live in
// members, are replaced when the cash session or customer changes, and trigger another refresh
// when their data changes. Payments and refunds enter through addPayment, and removePayment acts
// on the session's verdict.
Q_LOGGING_CATEGORY(lcScreenMoney, "talmir.pos.screen.money")
}

// The shift's expected cash, followed per shift: sales, returns, voids and movements refresh it.
DrawerCash PosScreen::drawerCash(const QString& sessionId)
{
    // One observer serves all calls for the same session. Another session id retires it and starts
    // a new one.
    if (sessionId != m_drawerSession || !m_drawerCash) {
        if (m_drawerCash)
            m_drawerCash->deleteLater();
        m_drawerSession = sessionId;
        m_drawerCash = useExpectedDrawerCash(m_context.cache, m_context.db, m_context.clock, sessionId, this);
        // Queued because refreshPaymentPanel itself calls drawerCash: a direct call could start a
        // second refresh in the middle of the first. The session is told of the change before the
        // panel is rebuilt.
        connect(
            m_drawerCash, &QueryObserver::changed, this,
            [this] {
                m_session->drawerChanged();
                refreshPaymentPanel();
            },
            Qt::QueuedConnection);
    }
    // Until the query has a value, callers get a default DrawerCash instead of waiting.
    return m_drawerCash->value<DrawerCash>().value_or(DrawerCash {});
}

// A refund of a return, checked against the cash the drawer should hold: the cashier is warned, and the
// refund goes in all the same (the drawer may hold more than the system knows).
bool PosScreen::addRefund(const PaymentSubmission& payment)
{
    const QString session = m_context.cashSessionId ? m_context.cashSessionId() : QString();
    // Worked out before the refund is added, so the payments passed in are the earlier ones and
    // this refund is not counted twice.
    const auto warning = refundCashWarning(payment.method, payment.amountUsd, payment.extra.enteredBs, rateInUse(),
        drawerCash(session), m_store->state().payments);
    const bool added = m_store->addPayment(payment.method, payment.amountUsd, payment.details, payment.extra);
    if (added && warning)
        m_context.notices.warning(*warning, 12s);
    return added;
}

void PosScreen::refreshPaymentPanel()
{
    const PosState& state = m_store->state();
    const SaleTotals& totals = m_store->totals();
    PaymentPanelState panel;
    panel.input.totals = totals;
    panel.input.payments = state.payments;
    panel.input.returnMode = state.returnMode.active;
    panel.input.rate = rateInUse();
    panel.input.eurRate = m_eurRate->value();
    panel.input.methods = m_store->paymentMethods();
    panel.customer = state.customer;
    panel.isPayable = m_store->isPayable();
    panel.hasLines = !state.lines.isEmpty();
    for (const PosLine& line : m_store->unscannedLines())
        panel.unscannedNames << line.name;
    panel.processing = m_entry->checkoutRunning();
    panel.businessDate = m_context.clock.businessDate();
    const QString session = m_context.cashSessionId ? m_context.cashSessionId() : QString();
    const DrawerCash drawer = drawerCash(session);
    // Must come before the two credit figures are read: it can replace or clear m_storeCredit and
    // recomputes m_unsyncedCreditUsd.
    followCustomerMoney(state.customer ? state.customer->id : QString(), panel.processing);
    if (m_storeCredit)
        panel.storeCreditUsd = m_storeCredit->value<double>().value_or(0);
    panel.unsyncedCreditUsd = m_unsyncedCreditUsd;
    if (state.returnMode.active)
        fillRefundOptions(panel);
    m_session->setChangeInputs({ changeConfig(*m_changeConfig), drawer, m_context.connectivity.isCurrentlyOnline() });
    std::optional<ProviderChange> provider;
    if (auto composer = m_session->change()) {
        // The provider's part has to be in the composer before isChangeReady judges it and before
        // the panel gets its copy.
        if (m_mobileChange)
            composer->vueltoProveedor
                = m_mobileChange->providerChange(composer->plan, state.customer ? state.customer->doc : QString());
        provider = composer->vueltoProveedor;
        panel.changeReady = isChangeReady(*composer);
        panel.change = composer;
    }
    // Also called when there is no change to compose. The provider is then empty, which replaces
    // one set by an earlier refresh.
    m_session->setProviderChange(provider, m_mobileChange ? m_mobileChange->pidePin() : true);
    m_payments->setState(panel);
}

// The balance is asked again for another customer and after every checkout (a sale may have used it); the
// credit sales still in the queue are summed at the same moments.
void PosScreen::followCustomerMoney(const QString& customerId, bool processing)
{
    const bool customerChanged = customerId != m_moneyCustomerId;
    // True only on the step from processing to not processing. The flag is stored before the early
    // return, so the next call compares against this one.
    const bool checkoutEnded = m_moneyProcessing && !processing;
    m_moneyProcessing = processing;
    if (!customerChanged && !checkoutEnded)
        return;
    m_moneyCustomerId = customerId;
    if (customerChanged) {
        // deleteLater and not delete, because this can run inside the observer's own changed
        // signal, by way of refreshPaymentPanel.
        if (m_storeCredit)
            m_storeCredit->deleteLater();
        m_storeCredit = nullptr;
        if (!customerId.isEmpty()) {
            m_storeCredit = useStoreCreditBalanceQuery(queries(), customerId, m_context.cache, this);
            connect(m_storeCredit, &QueryObserver::changed, this, &PosScreen::refreshPaymentPanel);
        }
    } else if (m_storeCredit) {
        m_storeCredit->refetch();
    }
    // Reset first, so that having no customer or a failed read gives 0 and not the previous
    // customer's sum.
    m_unsyncedCreditUsd = 0;
    if (customerId.isEmpty())
        return;
    try {
        m_unsyncedCreditUsd = data::sumUnsyncedCreditUsd(m_context.db, customerId);
    } catch (const std::exception& error) {
        qCInfo(lcScreenMoney) << "unsent credit sales not read:" << error.what();
    }
}

void PosScreen::fillRefundOptions(PaymentPanelState& panel)
{
    // The displayed total is overridden only when some IGTF is being given back. Otherwise the
    // panel works from the totals already set.
    if (const auto back = m_returnMode->givingBack(); back && back->igtfBs > 0) {
        panel.input.displayTotalUsd = back->totalUsd;
        panel.input.igtfDevueltoBsAnclado = back->igtfBs;
    }
    if (const auto& loaded = m_returnMode->loaded()) {
        panel.allowedRefundMethods = allowedRefundMethods(loaded->context.originalPaymentMethods);
        panel.maxCreditRefundUsd = loaded->context.originalCreditUsd;
        panel.refundCustomerRegistered = !loaded->context.customerRif.isEmpty();
        panel.refundCharges = m_returnMode->refundableCharges();
        panel.voidingCharges = m_returnMode->voidingCharges();
        panel.refundRate = m_returnMode->returnRate();
        panel.earlierRefundedBs = m_returnMode->earlierRefundedBs();
    }
    // Dollars handed back come out of the drawer's bills: what it holds less what the refunds already give.
    const QString session = m_context.cashSessionId ? m_context.cashSessionId() : QString();
    // Without a cash session the bill stock and the refund picks keep their defaults.
    if (session.isEmpty())
        return;
    const DrawerBills& drawer = m_session->drawerBills();
    panel.refundUsdStock = drawer.usdStock;
    panel.refundDrawer = drawer.enGaveta;
    for (const auto& refund : m_store->state().payments) {
        if (refund.method != u"EFECTIVO_USD")
            continue;
        // Each entry takes one bill from the panel's copy of the stock. With three 20s in the
        // drawer and two 20s in the refunds, one is left to offer. A count stops at 0, and a
        // denomination the stock does not list is passed over.
        for (const auto& bill : refund.bills) {
            auto it = panel.refundUsdStock.find(double(bill.denomination));
            if (it != panel.refundUsdStock.end() && it.value() > 0)
                --it.value();
        }
    }
    panel.refundPicks = m_session->refundPicks();
}

bool PosScreen::addPayment(const PaymentSubmission& payment)
{
    // In return mode the same submission is a refund and takes the path that checks the drawer's
    // cash.
    if (m_store->state().returnMode.active)
        return addRefund(payment);
    const bool added = m_store->addPayment(payment.method, payment.amountUsd, payment.details, payment.extra);
    // The IGTF notice follows a payment that was accepted, in a foreign method, where the tax is
    // collected. The rate is read from the totals after the payment went in.
    if (added && !m_store->state().returnMode.active && m_context.percibeIgtf
        && isForeignMethod(payment.method, m_store->paymentMethods()))
        m_context.notices.info(
            u"IGTF (%1) aplicado al pago en divisas."_s.arg(payments::formatIgtfPct(m_store->totals().igtfRate)));
    return added;
}

void PosScreen::removePayment(qint64 id)
{
    // The session decides and this switch carries it out. Only Drop takes the payment off the
    // store here. The terminal void and the validated payment are handed to coroutines, so that
    // payment can still be listed when this method returns.
    switch (m_session->paymentRemoval(id, m_checkout->stuckAfterRefusal())) {
    case PaymentRemoval::NotFound:
        return;
    case PaymentRemoval::Refused:
        m_context.notices.error(kChangeAlreadyOutText);
        return;
    case PaymentRemoval::VoidOnTerminal:
        runVoidCardPayment(id);
        return;
    case PaymentRemoval::LeaveValidated:
        runRemoveValidatedPayment(id);
        return;
    case PaymentRemoval::Drop:
        m_store->removePayment(id);
        return;
    }
}

} // namespace talmir::pos::gui
