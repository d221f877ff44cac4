/*
 * Puts the payments subsystem's panel inside a PaymentForm and translates between two namespaces
 * whose types share names but are distinct. On opening, the form's context becomes the panel's
 * state; on the way back, a submission goes to the column and a card charge to the sale, both
 * converted here. The callbacks are set before the state, and the state is kept as a member
 * because bill picks change it later.
 */
#include "pos/gui/payment_entry_forms.h"

#include "payments/gui/payment_method_panel.h"

#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

using SaleCardCharge = std::function<QCoro::Task<CardChargeAnswer>(CardChargeRequest)>;

// The parameters are taken by value because the coroutine is suspended at the co_await: its frame
// then owns the function and the request, and neither depends on the caller's objects.
QCoro::Task<payments::CardChargeOutcome> chargeThroughSale(SaleCardCharge charge, payments::CardChargeRequest asked)
{
    // The fields are matched by position, so their order must follow the declaration of
    // CardChargeRequest.
    const CardChargeRequest request { asked.accountType, asked.amountBs, asked.cardType, asked.customerDoc,
        asked.driver };
    const CardChargeAnswer answer = co_await charge(request);
    payments::CardChargeOutcome outcome;
    outcome.approved = answer.approved;
    outcome.cardType = answer.cardType;
    outcome.chargeId = answer.chargeId;
    outcome.message = answer.message;
    outcome.reference = answer.reference.value_or(QString());
    outcome.chargedBs = answer.chargedBs;
    co_return outcome;
}

// Copied field by field; a field added to the subsystem's struct is dropped on the way to the sale
// until it is added here too.
PaymentExtra extraOf(const payments::PaymentExtra& extra)
{
    PaymentExtra out;
    out.cardType = extra.cardType;
    out.posTerminalCode = extra.posTerminalCode;
    out.referenceNumber = extra.referenceNumber;
    out.terminalChargeId = extra.terminalChargeId;
    out.terminalChargeBs = extra.terminalChargeBs;
    out.enteredBs = extra.enteredBs;
    out.bills = extra.bills;
    out.paymentValidationId = extra.paymentValidationId;
    out.batchNumber = extra.batchNumber;
    out.cardLast4 = extra.cardLast4;
    out.granoUsd = extra.granoUsd;
    return out;
}

class PanelEntryForm final : public PaymentForm
{
public:
    PanelEntryForm(
        const ui::Theme& theme, const PaymentEntrySetup& setup, const PaymentFormContext& context, QWidget* parent)
        : PaymentForm(parent)
    {
        setObjectName(u"paymentForm"_s);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        // A working copy: the getters, where given, replace the services and accounts for this one
        // form, so a form opened later reads them afresh.
        payments::PaymentPanelSetup panelSetup = setup.panel;
        if (setup.services)
            panelSetup.services = setup.services();
        if (setup.bankAccounts)
            panelSetup.bankAccounts = setup.bankAccounts();
        m_panel = new payments::PaymentMethodPanel(theme, std::move(panelSetup), this);
        column->addWidget(m_panel);

        payments::PaymentPanelCallbacks callbacks;
        callbacks.onSubmit = [this](const payments::PaymentSubmission& submission) { return offer(submission); };
        if (context.chargeCard) {
            // This lambda calls the coroutine rather than being one, since a coroutine lambda's
            // captures live in the lambda object and not in the coroutine's frame.
            callbacks.onChargeCard = [charge = context.chargeCard](payments::CardChargeRequest request) {
                return chargeThroughSale(charge, std::move(request));
            };
        }
        if (context.pickBills) {
            // The new picks go into m_state first: setState() hands the panel the whole state, and
            // an older copy would bring back the previous picks. The column hears of them last.
            callbacks.onSetElegidos = [this, pick = context.pickBills](const QStringList& ids) {
                m_state.elegidos = ids;
                m_panel->setState(m_state);
                pick(ids);
            };
        }
        m_panel->setCallbacks(std::move(callbacks));

        payments::PaymentPanelState& state = m_state;
        state.method = context.method.code;
        state.methodConfig = activeMethodOf(context.method);
        for (const PaymentMethodConfig& method : context.methods) {
            if (method.kind == payments::KIND_PUNTO_VENTA)
                state.posTerminals << activeMethodOf(method);
        }
        state.money.remainingUSD = context.remainingUsd;
        state.money.remainingBsExact = context.remainingBs;
        state.money.rate = context.rate;
        state.money.eurRate = context.eurRate;
        state.money.returnMode = context.returnMode;
        if (context.customer)
            state.customer = { context.customer->id, context.customer->doc, context.customer->name };
        state.storeCreditUsd = context.storeCreditUsd;
        state.terminalAsksAccount = setup.terminalAsksAccount;
        state.cashSessionId = setup.cashSessionId ? setup.cashSessionId() : QString();
        state.usdStock = context.usdStock;
        state.enGaveta = context.drawer;
        state.elegidos = context.picks;
        m_panel->setState(state);
    }

    void focusAmount() override { m_panel->focusEntry(); }

private:
    // The panel learns at once whether its line went in: it keeps its fields when the column refused it.
    bool offer(const payments::PaymentSubmission& submission)
    {
        const PaymentSubmission payment { submission.method, submission.amountUsd, submission.details,
            extraOf(submission.extra) };
        // The column's slot runs inside the emit, so lastAccepted() already holds this
        // submission's answer when it returns. The QPointer covers a form destroyed in the
        // meantime, which counts as refused.
        QPointer<PanelEntryForm> self(this);
        emit submitted(payment);
        return self && lastAccepted();
    }

    payments::PaymentMethodPanel* m_panel;
    payments::PaymentPanelState m_state;
};

} // namespace

payments::ActivePaymentMethod activeMethodOf(const PaymentMethodConfig& method)
{
    payments::ActivePaymentMethod active;
    active.code = method.code;
    active.label = method.label;
    active.currency = method.currency;
    active.kind = method.kind;
    active.isFx = method.isFx;
    active.requiresReference = method.requiresReference;
    active.requiresCardLast4 = method.requiresCardLast4;
    active.customFields = payments::customFieldsOf(method.customFields);
    active.bankAccountId = method.bankAccountId;
    active.posDriver = method.posDriver.trimmed();
    return active;
}

PaymentWidgets paymentEntryWidgets(const ui::Theme& theme, PaymentEntrySetup setup)
{
    // Starts from the basic set, of which the method chooser and the amount rule stay in use.
    PaymentWidgets widgets = basicPaymentWidgets(theme);
    // Both values are copied out before setup is moved into entryForm below; after the move they
    // could be empty. A getter wins over the fixed services, as in the form's constructor, and
    // having no provider gives an empty name.
    widgets.providerName = [read = setup.services, fallback = setup.panel.services] {
        const payments::PaymentServices services = read ? read() : fallback;
        return services.proveedor ? services.proveedor->nombre : QString();
    };
    widgets.entryForm = [&theme, setup = std::move(setup)](const PaymentFormContext& context, QWidget* parent) {
        return new PanelEntryForm(theme, setup, context, parent);
    };
    return widgets;
}

} // namespace talmir::pos::gui
