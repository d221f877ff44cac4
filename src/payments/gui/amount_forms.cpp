/*
 * Builds the entry forms for Bs cash, store credit and configured methods, and turns what the
 * cashier types into entries offered to the payment panel. A form lays itself out once in its
 * constructor; after that refresh sets the status texts and, when refill is asked for, the
 * proposed amount taken from panelDefaults. Enter or the button leads to submit, which has an
 * entry function judge the typed text against the panel's money and passes the result to offer
 * together with the form's error label. Fields are emptied when offer returns true, so a rejected
 * entry stays in place to be corrected.
 */
#include "payments/gui/amount_forms.h"

#include "payments/gui/bank_account_card.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/payment_method_panel.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// Giving the form to the layout's constructor installs the column as the form's layout. Qt accepts
// one layout per widget, so a form calls this once.
QVBoxLayout* formColumn(QWidget* form)
{
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    return column;
}

// The amount and its button side by side, as every simple form has them.
void amountRow(QVBoxLayout* column, QWidget* amount, QPushButton* add, QWidget* form)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(amount, 1);
    // Bottom alignment sets the button against the lower edge of the captioned amount, while the
    // stretch of 1 above gives the field the spare width.
    row->addWidget(add, 0, Qt::AlignBottom);
    column->addLayout(row);
    Q_UNUSED(form);
}

} // namespace

BsCashForm::BsCashForm(PaymentMethodPanel& panel, QWidget* parent)
    : PanelForm(panel, parent)
{
    auto* column = formColumn(this);
    m_amount = amountField(u"amountField"_s, u"Monto en Bs"_s, this);
    m_add = button(u"addButton"_s, u"Agregar"_s, true, this);
    amountRow(column, captioned(u"Monto en Bs"_s, m_amount, this), m_add, this);
    m_error = statusLine(u"formError"_s, this);
    column->addWidget(m_error);
    column->addStretch(1);
    onEnter(m_amount, [this] { submit(); });
    connect(m_add, &QPushButton::clicked, this, &BsCashForm::submit);
}

// Without a known rate the button goes off and NO_RATE takes the error label. With one the label
// gets an empty text, which also replaces a refusal left there by submit. What is typed stays
// unless refill is true.
void BsCashForm::refresh(bool refill)
{
    const bool rated = knownRate(state().money.rate).has_value();
    m_add->setEnabled(rated);
    setStatus(m_error, theme(), u"error"_s, rated ? QString() : NO_RATE);
    if (refill)
        m_amount->setText(amountFieldText(panelDefaults(state().money).bs));
}

QWidget* BsCashForm::entryField() const
{
    return m_amount;
}

void BsCashForm::submit()
{
    // Enter in the amount field calls submit directly and does not pass through the button, so the
    // missing rate has to be checked here too.
    if (!m_add->isEnabled())
        return;
    const EntryResult entry = bsCashEntry(m_amount->text(), state().money);
    if (offer(entry, m_error))
        m_amount->clear();
}

StoreCreditForm::StoreCreditForm(PaymentMethodPanel& panel, QWidget* parent)
    : PanelForm(panel, parent)
{
    auto* column = formColumn(this);
    m_caption = ui::plainLabel(QString(), this);
    m_caption->setObjectName(u"creditCaption"_s);
    m_caption->setWordWrap(true);
    column->addWidget(m_caption);
    m_amount = amountField(u"amountField"_s, u"Monto $"_s, this);
    m_add = button(u"addButton"_s, u"Aplicar"_s, true, this);
    amountRow(column, captioned(u"Monto $"_s, m_amount, this), m_add, this);
    m_error = statusLine(u"formError"_s, this);
    column->addWidget(m_error);
    column->addStretch(1);
    onEnter(m_amount, [this] { submit(); });
    connect(m_add, &QPushButton::clicked, this, &StoreCreditForm::submit);
}

void StoreCreditForm::refresh(bool refill)
{
    ui::setPlainText(m_caption, storeCreditCaption(state().storeCreditUsd));
    // What is due, or all the credit there is when it does not reach.
    if (refill) {
        // With 30 USD due and 12 of credit the field proposes 12; with 50 of credit it proposes
        // 30. Without credit, or without a USD default, the optional is left empty.
        std::optional<double> offered = panelDefaults(state().money).usd;
        if (offered && state().storeCreditUsd > 0)
            offered = std::min(*offered, state().storeCreditUsd);
        else
            offered.reset();
        m_amount->setText(amountFieldText(offered));
    }
}

QWidget* StoreCreditForm::entryField() const
{
    return m_amount;
}

void StoreCreditForm::submit()
{
    const EntryResult entry = storeCreditEntry(m_amount->text(), state().money);
    if (offer(entry, m_error))
        m_amount->clear();
}

ConfiguredMethodForm::ConfiguredMethodForm(PaymentMethodPanel& panel, QWidget* parent)
    : PanelForm(panel, parent)
{
    auto* column = formColumn(this);
    // The optional fields are made once from this copy of the configuration. refresh reads the
    // configuration again but does not add or remove fields.
    const ActivePaymentMethod config = method();
    if (!config.bankAccountId.isEmpty()) {
        column->addWidget(methodAccountBox(config.bankAccountId, data::paymentMethodLabel(config.code, config.label),
            setup().bankAccounts, theme(), this));
    }
    m_eurWarning = statusLine(u"eurWarning"_s, this);
    column->addWidget(m_eurWarning);
    const QString amountLabel = configuredAmountLabel(config);
    m_amount = amountField(u"amountField"_s, amountLabel, this);
    column->addWidget(captioned(amountLabel, m_amount, this));
    onEnter(m_amount, [this] { submit(); });
    if (config.requiresReference) {
        m_reference = textField(u"referenceField"_s, u"Referencia"_s, this);
        column->addWidget(captioned(u"Referencia"_s, m_reference, this));
        onEnter(m_reference, [this] { submit(); });
    }
    if (config.requiresCardLast4) {
        m_last4 = digitsField(u"cardLast4Field"_s, 4, u"Últimos 4 díg. tarjeta"_s, this);
        column->addWidget(captioned(u"Últimos 4 díg. tarjeta"_s, m_last4, this));
        onEnter(m_last4, [this] { submit(); });
    }
    // The custom edits share one object name. The fieldLabel property tells them apart from
    // outside, and m_custom finds them by the same label when submit reads or focuses them.
    for (const CustomField& field : config.customFields) {
        auto* edit = textField(u"customField"_s, customFieldPlaceholder(field), this);
        edit->setProperty("fieldLabel", field.label);
        // Input method hints steer an on-screen keyboard; they do not validate the text, which
        // configuredEntry receives as typed.
        if (field.type == u"number"_s)
            edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        else if (field.type == u"email"_s)
            edit->setInputMethodHints(Qt::ImhEmailCharactersOnly);
        column->addWidget(edit);
        onEnter(edit, [this] { submit(); });
        m_custom.insert(field.label, edit);
    }
    m_add = button(u"addButton"_s, u"Agregar"_s, true, this);
    column->addWidget(m_add, 0, Qt::AlignRight);
    m_error = statusLine(u"formError"_s, this);
    column->addWidget(m_error);
    column->addStretch(1);
    connect(m_add, &QPushButton::clicked, this, &ConfiguredMethodForm::submit);
    // Passing false matters: a refill on each keystroke would overwrite what the cashier is
    // typing. It also ends the chain when a refill's own setText emits textChanged, since that
    // nested refresh sets no text.
    connect(m_amount, &QLineEdit::textChanged, this, [this] { refresh(false); });
}

// Read from the panel's state at each call. When the state has no configuration, the method
// carries its code and otherwise keeps the defaults of ActivePaymentMethod.
ActivePaymentMethod ConfiguredMethodForm::method() const
{
    if (state().methodConfig)
        return *state().methodConfig;
    ActivePaymentMethod bare;
    bare.code = state().method;
    return bare;
}

void ConfiguredMethodForm::refresh(bool refill)
{
    const ActivePaymentMethod config = method();
    const PanelMoney& money = state().money;
    const PanelDefaults defaults = panelDefaults(money);
    const bool eur = config.currency == u"EUR"_s;
    const bool usd = config.currency == u"USD"_s;
    // Converting one euro is a probe for a usable euro rate; the converted value itself is not
    // used.
    const bool eurMissing = eur && !usdForEur(1, money);
    setStatus(m_eurWarning, theme(), u"warning"_s, eurMissing ? SIN_TASA_EUR_OTROS : QString());
    m_add->setEnabled(!eurMissing);
    m_amount->setEnabled(!eurMissing);
    // A currency that is neither USD nor EUR is treated as Bs, here and in the limit check below.
    if (refill)
        m_amount->setText(amountFieldText(usd ? defaults.usd : eur ? defaults.eur : defaults.bs));
    // The limit warning follows the typing. Cash methods are exempt, and text that does not parse
    // raises no warning. Under the limit the label is emptied, so a refusal shown by submit goes
    // at the next edit of a Bs amount.
    if (!usd && !eur) {
        const auto bs = parseAmount(m_amount->text());
        const bool over = bs && !isCashMethod(config.code, config.kind) && bsBreaksLimit(*bs, money);
        setStatus(m_error, theme(), u"error"_s, over ? limitText(money) : QString());
    }
}

QWidget* ConfiguredMethodForm::entryField() const
{
    return m_amount;
}

void ConfiguredMethodForm::submit()
{
    if (!m_add->isEnabled())
        return;
    ConfiguredInput input;
    input.amount = m_amount->text();
    // The reference and last-four fields are null unless the method asks for them; a missing field
    // goes in as an empty string.
    input.reference = m_reference ? m_reference->text() : QString();
    input.cardLast4 = m_last4 ? m_last4->text() : QString();
    for (auto it = m_custom.constBegin(); it != m_custom.constEnd(); ++it)
        input.custom.insert(it.key(), it.value()->text());
    const EntryResult entry = configuredEntry(method(), input, state().money);
    // The refused entry names its field, and focus goes there. A custom field comes as "custom:"
    // plus its label; the prefix is 7 characters long, so mid(7) turns "custom:Banco" into
    // "Banco". An unknown label gives a null pointer and focus stays put.
    if (!offer(entry, m_error)) {
        if (entry.field == u"reference"_s && m_reference)
            m_reference->setFocus();
        else if (entry.field == u"cardLast4"_s && m_last4)
            m_last4->setFocus();
        else if (entry.field.startsWith(u"custom:"_s))
            if (auto* edit = m_custom.value(entry.field.mid(7)))
                edit->setFocus();
        return;
    }
    for (QLineEdit* edit : { m_amount, m_reference, m_last4 }) {
        if (edit)
            edit->clear();
    }
    for (QLineEdit* edit : std::as_const(m_custom))
        edit->clear();
}

} // namespace talmir::payments
