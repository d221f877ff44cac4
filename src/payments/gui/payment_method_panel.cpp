/*
 * Keeps one entry form on screen for the charge's current payment method and carries its entries
 * to the caller. State flows down: setState stores the charge, picks the branch, then either
 * builds another form or refreshes the current one. Entries flow up: a form calls
 * PanelForm::offer, which goes through the panel's limit guard to onSubmit and brings the answer
 * back to the form's error label. Forms hold no copy of the charge through PanelForm; they read
 * state, setup and theme from the panel.
 */
#include "payments/gui/payment_method_panel.h"

#include "payments/gui/amount_forms.h"
#include "payments/gui/card_entry_form.h"
#include "payments/gui/cash_bills_form.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/mobile_payment_refund_form.h"
#include "payments/gui/panel_form.h"
#include "payments/gui/transfer_forms.h"
#include "ui/plain_text.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// Decides whether refresh is told that the money is new; a change to any other field of PanelMoney
// still refreshes the form, but with false.
bool sameMoney(const PanelMoney& a, const PanelMoney& b)
{
    return a.remainingUSD == b.remainingUSD && a.remainingBsExact == b.remainingBsExact && a.rate == b.rate
        && a.eurRate == b.eurRate && a.returnMode == b.returnMode;
}

} // namespace

PanelForm::PanelForm(PaymentMethodPanel& panel, QWidget* parent)
    : QWidget(parent)
    , m_panel(panel)
{
    setObjectName(u"panelForm"_s);
}

const PaymentPanelState& PanelForm::state() const
{
    return m_panel.state();
}

const PaymentPanelSetup& PanelForm::setup() const
{
    return m_panel.setup();
}

const ui::Theme& PanelForm::theme() const
{
    return m_panel.theme();
}

bool PanelForm::offer(const EntryResult& entry, QLabel* error)
{
    const PaymentMethodPanel::Offer outcome = m_panel.offer(entry);
    // The label is optional. An accepted entry comes back with an empty error, which replaces the
    // text of an earlier refusal.
    if (error)
        setStatus(error, theme(), u"error"_s, outcome.error);
    return outcome.accepted;
}

PaymentMethodPanel::PaymentMethodPanel(const ui::Theme& theme, PaymentPanelSetup setup, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_setup(std::move(setup))
    , m_column(new QVBoxLayout(this))
{
    setObjectName(u"paymentMethodPanel"_s);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

PaymentMethodPanel::~PaymentMethodPanel() = default;

void PaymentMethodPanel::setCallbacks(PaymentPanelCallbacks callbacks)
{
    m_callbacks = std::move(callbacks);
    if (m_form)
        m_form->refresh(false);
}

void PaymentMethodPanel::setState(const PaymentPanelState& state)
{
    // Both comparisons need the old m_state, so they come before it is overwritten. A different
    // returnMode counts as a new method because it can select another branch.
    const bool newMethod = !m_form || state.method != m_state.method || state.methodConfig != m_state.methodConfig
        || state.money.returnMode != m_state.money.returnMode;
    const bool newMoney = !sameMoney(state.money, m_state.money);
    m_state = state;
    m_branch = panelBranch(state.method, state.money.returnMode);
    if (newMethod) {
        rebuild();
        focusEntry();
        return;
    }
    // m_form cannot be null here: a missing form sets newMethod and leaves through the rebuild
    // above.
    m_form->refresh(newMoney);
}

void PaymentMethodPanel::rebuild()
{
    // Deferred deletion, since the rebuild may have been started from within the old form's own
    // signal handler.
    if (m_form)
        m_form->deleteLater();
    // Each branch has to assign a form: the pointer is used unchecked after the switch.
    PanelForm* form = nullptr;
    switch (m_branch) {
    case PanelBranch::CashUsd:
    case PanelBranch::CashEur:
        form = new CashBillsForm(*this, this);
        break;
    case PanelBranch::CashBs:
        form = new BsCashForm(*this, this);
        break;
    case PanelBranch::StoreCredit:
        form = new StoreCreditForm(*this, this);
        break;
    case PanelBranch::MobilePayment:
    case PanelBranch::Transfer:
        form = new TransferEntryForm(*this, this);
        break;
    case PanelBranch::MobileRefund:
        form = new MobilePaymentRefundForm(*this, this);
        break;
    case PanelBranch::Card:
        form = new CardEntryForm(*this, this);
        break;
    case PanelBranch::Configured:
        form = new ConfiguredMethodForm(*this, this);
        break;
    }
    m_form = form;
    m_column->addWidget(form);
    form->refresh(true);
    // Shown now, not when the event loop gets round to it: the entry field takes the focus right after.
    if (isVisible())
        form->show();
}

void PaymentMethodPanel::focusEntry()
{
    if (!m_form)
        return;
    // Visibility is asked relative to the form, so the field can take the focus even before the
    // surrounding dialog is shown.
    if (QWidget* entry = m_form->entryField(); entry && entry->isEnabled() && entry->isVisibleTo(m_form))
        entry->setFocus(Qt::OtherFocusReason);
}

PaymentMethodPanel::Offer PaymentMethodPanel::offer(const EntryResult& entry)
{
    if (!entry.submission)
        return { false, entry.error };
    const PaymentSubmission& line = *entry.submission;
    // Entries without limitGuarded skip this check. The method's configured kind, empty when there
    // is no configuration, helps decide whether the line counts as cash.
    if (entry.limitGuarded) {
        const QString kind = m_state.methodConfig ? m_state.methodConfig->kind : QString();
        const LimitLine limit { line.amountUsd, line.extra.enteredBs, line.extra.granoUsd,
            isCashMethod(line.method, kind) };
        if (const QString refusal = limitRefusal(limit, m_state.money); !refusal.isEmpty())
            return { false, refusal };
    }
    // Without an onSubmit callback the line is not accepted, and the error stays empty.
    const bool accepted = m_callbacks.onSubmit && m_callbacks.onSubmit(line);
    return { accepted, QString() };
}

} // namespace talmir::payments
