/*
 * Turns what the cashier types for a transfer or mobile payment into a payment line and offers it
 * to the payment panel. The hand-written form gathers its fields into one input, lets an entry
 * function judge it and passes the result to its owner. The form around it decides at construction
 * whether a bank validation wraps the hand-written form or that form stands alone. Amounts are
 * read from the owner's state at each refresh and submit, so the owner must call refresh() when
 * the amount due changes.
 */
#include "payments/gui/transfer_forms.h"

#include "core/formatters.h"
#include "payments/gui/bank_account_card.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/mobile_payment_validation_form.h"
#include "payments/gui/payment_method_panel.h"
#include "payments/mobile_payment_entry.h"
#include "ui/plain_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

// The refund flag, the method's account and the customer's document are read once here; refresh()
// does not revisit them, so a change in any of them needs a new form.
ManualTransferForm::ManualTransferForm(PanelForm& owner, bool mobile, bool withAccount, QWidget* parent)
    : QWidget(parent)
    , m_owner(owner)
    , m_mobile(mobile)
{
    setObjectName(u"manualTransferForm"_s);
    const PaymentPanelState& state = owner.state();
    const bool refund = state.money.returnMode;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // A refund shows no receiving account. When `withAccount` is false the surrounding form
    // supplies the box, so it does not appear twice.
    if (!refund && withAccount) {
        const QString label
            = data::paymentMethodLabel(state.method, state.methodConfig ? state.methodConfig->label : QString());
        QFrame* account = methodAccountBox(state.methodConfig ? state.methodConfig->bankAccountId : QString(), label,
            owner.setup().bankAccounts, owner.theme(), this);
        account->setProperty("part", u"accountBox"_s);
        column->addWidget(account);
    }
    if (mobile) {
        m_reference = digitsField(u"referenceField"_s, 12, u"Referencia (mín. 8 dígitos)"_s, this);
        auto* first = new QHBoxLayout;
        first->setSpacing(8);
        first->addWidget(captioned(u"Referencia (mín. 8 dígitos)"_s, m_reference, this), 1);
        m_phone = digitsField(u"phoneField"_s, 11, u"Teléfono"_s, this);
        first->addWidget(captioned(u"Teléfono"_s, m_phone, this), 1);
        column->addLayout(first);
        auto* second = new QHBoxLayout;
        second->setSpacing(8);
        m_bank = bankSelector(u"bankField"_s, this);
        second->addWidget(captioned(u"Banco"_s, m_bank, this), 2);
        m_document = documentField(u"documentField"_s, u"CI Emisor"_s, this);
        // The customer's own document is only a starting value, since the payer may be somebody
        // else.
        m_document->setText(documentFieldStart(state.customer.doc));
        second->addWidget(captioned(u"CI Emisor"_s, m_document, this), 1);
        column->addLayout(second);
    } else {
        const QString placeholder = refund ? TRANSFER_REFUND_REFERENCE_PLACEHOLDER : TRANSFER_REFERENCE_PLACEHOLDER;
        m_reference = digitsField(u"referenceField"_s, 12, placeholder, this);
        column->addWidget(captioned(u"Referencia"_s, m_reference, this));
    }
    auto* last = new QHBoxLayout;
    last->setSpacing(8);
    m_amount = amountField(u"amountField"_s, u"Monto Bs"_s, this);
    last->addWidget(captioned(u"Monto Bs"_s, m_amount, this), 1);
    m_add = button(u"addButton"_s, u"Agregar"_s, true, this);
    last->addWidget(m_add, 0, Qt::AlignBottom);
    column->addLayout(last);
    m_limit = statusLine(u"limitText"_s, this);
    column->addWidget(m_limit);
    m_error = statusLine(u"formError"_s, this);
    column->addWidget(m_error);
    column->addStretch(1);

    // A plain transfer has no phone or document field, so those two pointers are still null here
    // and must be skipped.
    for (QLineEdit* field : { m_reference, m_phone, m_document, m_amount }) {
        if (field)
            onEnter(field, [this] { submit(); });
    }
    // textChanged also fires when refresh(true) fills the field, which causes one nested call.
    // Passing false ends it there; passing true would overwrite each keystroke with the default
    // amount.
    connect(m_amount, &QLineEdit::textChanged, this, [this] { refresh(false); });
    connect(m_add, &QPushButton::clicked, this, &ManualTransferForm::submit);
}

void ManualTransferForm::refresh(bool refill)
{
    const PanelMoney& money = m_owner.state().money;
    // The refill comes before the parse so that the limit is judged on the new text, not the old
    // one.
    if (refill)
        m_amount->setText(amountFieldText(panelDefaults(money).bs));
    // Text that does not parse gives no amount, so the limit line is emptied instead of keeping a
    // warning about an earlier value.
    const auto bs = parseAmount(m_amount->text());
    setStatus(m_limit, m_owner.theme(), u"error"_s, bs && bsBreaksLimit(*bs, money) ? limitText(money) : QString());
}

// Reached from the button and from Enter in a field. The null checks let one input type serve both
// variants: a plain transfer sends empty phone, bank and document.
void ManualTransferForm::submit()
{
    ManualTransferInput input;
    input.amountBs = m_amount->text();
    input.reference = m_reference->text();
    input.phone = m_phone ? m_phone->text() : QString();
    input.bank = m_bank ? m_bank->currentText() : QString();
    input.document = m_document ? m_document->text() : QString();
    const PanelMoney& money = m_owner.state().money;
    const EntryResult entry = m_mobile ? manualMobilePaymentEntry(input, money) : manualTransferEntry(input, money);
    // A refused entry leaves every field as typed, so it can be corrected. Focus moves only when
    // the entry names the reference as the faulty field.
    if (!m_owner.offer(entry, m_error)) {
        if (entry.field == u"reference"_s)
            m_reference->setFocus();
        return;
    }
    // Only an accepted line clears the fields. Phone, bank and document stay, so a second payment
    // from the same payer needs just a new reference and amount.
    m_amount->clear();
    m_reference->clear();
}

TransferEntryForm::TransferEntryForm(PaymentMethodPanel& panel, QWidget* parent)
    : PanelForm(panel, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // `withAccount` is the opposite of validates(): either the hand-written form builds the
    // account box or the validation form receives one, never both.
    m_manual = new ManualTransferForm(*this, mobile(), !validates(), this);
    if (!validates()) {
        column->addWidget(m_manual);
        return;
    }
    const PaymentPanelState& current = state();
    // Dereferencing the validation service relies on validates() having found it non-null above. A
    // validated line goes through the panel's offer like any other, and the callback reports
    // whether it was accepted. An absent amount due counts as 0.
    ValidationFormContext context { *setup().validation, mobile() ? SERVICIO_PAGO_MOVIL : SERVICIO_TRANSFERENCIA,
        current.method, bsDue(current.money).value_or(0), current.money, current.validacionesEnLaVenta,
        [this](const PaymentSubmission& line) { return this->panel().offer(EntryResult::line(line)).accepted; },
        setup().cajeroId, setup().newUuid };
    const QString label
        = data::paymentMethodLabel(current.method, current.methodConfig ? current.methodConfig->label : QString());
    // Built without a parent, so nothing owns the box until the validation form takes it into its
    // own widget tree.
    QFrame* account = methodAccountBox(current.methodConfig ? current.methodConfig->bankAccountId : QString(), label,
        setup().bankAccounts, theme(), nullptr);
    // The manual form keeps its own account box; the validation shows one above its fields.
    const QString provider = setup().services.proveedor ? setup().services.proveedor->clave : QString();
    m_validation = new MobilePaymentValidationForm(
        context, theme(), setup().providers, provider, account, m_manual, setup().notices, this);
    column->addWidget(m_validation);
}

bool TransferEntryForm::mobile() const
{
    return state().method == method_code::pagoMovil;
}

// The checks come first because the provider is dereferenced below. Having a provider is not
// enough: one that offers only mobile payment validation still leaves transfers to be written by
// hand. Refunds are not validated either.
bool TransferEntryForm::validates() const
{
    if (!setup().validation || state().money.returnMode || !setup().services.proveedor)
        return false;
    const QString service = mobile() ? payment_service::validarPagoMovil : payment_service::validarTransferencia;
    return providerOffers(setup().services, setup().services.proveedor->clave, service);
}

// The hand-written form is refreshed even when validation is in front, so its amount is current if
// the cashier falls back to it.
void TransferEntryForm::refresh(bool refill)
{
    m_manual->refresh(refill);
    if (m_validation)
        m_validation->setDue(bsDue(state().money).value_or(0), state().money, state().validacionesEnLaVenta);
}

QWidget* TransferEntryForm::entryField() const
{
    if (m_validation)
        return m_validation->entryField();
    return m_manual->amount();
}

} // namespace talmir::payments
