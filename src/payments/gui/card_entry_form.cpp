/*
 * Records a card payment either through an integrated pinpad or from a voucher typed by hand, and
 * passes the result to offer(). The constructor builds both boxes once; render() then shows one of
 * them according to the panel state and the chosen terminal, and refresh() and a terminal change
 * both end in it. The pinpad path runs openCharge(), the dialog, the panel's onChargeCard callback
 * and then chargeApproved(), while the manual path is submitManual() alone. Both resolve the
 * terminal through cardSetup(), and the manual path also remembers the batch number by terminal
 * and cash session.
 */
#include "payments/gui/card_entry_form.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "payments/gui/card_charge_dialog.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/payment_method_panel.h"
#include "payments/gui/provider_badge.h"
#include "payments/transcribed_vouchers.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::payments {

CardEntryForm::CardEntryForm(PaymentMethodPanel& panel, QWidget* parent)
    : PanelForm(panel, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const PaymentPanelState& current = state();
    m_chosen = chosenTerminalCode(current.posTerminals);
    // With no terminals the combo is not created and m_terminal stays null, so code outside this
    // block tests it before use.
    if (!current.posTerminals.isEmpty()) {
        m_terminal = new QComboBox(this);
        m_terminal->setObjectName(u"terminalField"_s);
        for (const auto& terminal : current.posTerminals)
            m_terminal->addItem(data::paymentMethodLabel(terminal.code, terminal.label), terminal.code);
        // findData() gives -1 for an unknown code, which would leave the combo blank; max() turns
        // that into the first item.
        m_terminal->setCurrentIndex(std::max(0, m_terminal->findData(m_chosen)));
        column->addWidget(captioned(u"Punto de venta usado"_s, m_terminal, this));
        // Connected only after the items and the first index are set, because those already emit
        // currentIndexChanged. The handler writes to m_batch and render() uses the widgets created
        // further down, none of which exist yet.
        connect(m_terminal, &QComboBox::currentIndexChanged, this, [this] {
            m_chosen = m_terminal->currentData().toString();
            // The batch is looked up by terminal, so choosing another one replaces what the field
            // held. An empty session id is passed as nullopt.
            m_batch->setText(recallBatchNumber(setup().storage, terminalCode(),
                state().cashSessionId.isEmpty() ? std::nullopt : std::optional(state().cashSessionId)));
            render();
        });
    }
    m_warnings = new QWidget(this);
    m_warningsColumn = new QVBoxLayout(m_warnings);
    m_warningsColumn->setContentsMargins(0, 0, 0, 0);
    m_warningsColumn->setSpacing(6);
    column->addWidget(m_warnings);

    m_integrated = new QWidget(this);
    m_integrated->setObjectName(u"integratedBox"_s);
    auto* integrated = new QVBoxLayout(m_integrated);
    integrated->setContentsMargins(0, 0, 0, 0);
    integrated->setSpacing(8);
    auto* brandRow = new QHBoxLayout;
    m_badgeSlot = new QWidget(m_integrated);
    auto* badgeRow = new QHBoxLayout(m_badgeSlot);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    brandRow->addWidget(m_badgeSlot);
    auto* integratedTitle = ui::plainLabel(u"Cobro integrado con el pinpad"_s, m_integrated);
    integratedTitle->setFont(theme().font(ui::TextStyle::Subtitle2));
    brandRow->addWidget(integratedTitle);
    brandRow->addStretch(1);
    integrated->addLayout(brandRow);
    m_chargeAmount = amountField(u"chargeAmountField"_s, u"Monto a pasar por el punto de venta"_s, m_integrated);
    integrated->addWidget(captioned(u"Monto a pasar por el punto de venta"_s, m_chargeAmount, m_integrated));
    m_chargeHelp = statusLine(u"chargeHelp"_s, m_integrated);
    integrated->addWidget(m_chargeHelp);
    m_charge = button(u"chargeButton"_s, u"Cobrar en el punto de venta"_s, true, m_integrated);
    integrated->addWidget(m_charge, 0, Qt::AlignRight);
    column->addWidget(m_integrated);
    // textChanged, unlike textEdited, also fires for setText() and clear(), so the help and the
    // button follow when the form itself fills or empties the field.
    connect(m_chargeAmount, &QLineEdit::textChanged, this, &CardEntryForm::render);
    onEnter(m_chargeAmount, [this] { openCharge(); });
    connect(m_charge, &QPushButton::clicked, this, &CardEntryForm::openCharge);

    m_manual = new QWidget(this);
    m_manual->setObjectName(u"manualBox"_s);
    auto* manual = new QVBoxLayout(m_manual);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(8);
    const auto help = [this](const QString& text, QWidget* parent) {
        auto* label = ui::plainLabel(text, parent);
        label->setWordWrap(true);
        label->setFont(theme().font(ui::TextStyle::Caption));
        ui::setTone(label, u"secondary"_s);
        return label;
    };
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    m_batch = digitsField(u"batchField"_s, voucher_limits::lote, u"Lote"_s, m_manual);
    auto* batchBox = captioned(u"Lote"_s, m_batch, m_manual);
    m_batchHelp = help(QString(), batchBox);
    m_batchHelp->setObjectName(u"batchHelp"_s);
    batchBox->layout()->addWidget(m_batchHelp);
    first->addWidget(batchBox, 1, Qt::AlignTop);
    m_reference = digitsField(u"voucherReferenceField"_s, voucher_limits::referencia, u"Referencia"_s, m_manual);
    auto* referenceBox = captioned(u"Referencia"_s, m_reference, m_manual);
    referenceBox->layout()->addWidget(help(u"Referencia o aprobación del voucher"_s, referenceBox));
    first->addWidget(referenceBox, 1, Qt::AlignTop);
    manual->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    m_last4 = digitsField(u"voucherLast4Field"_s, voucher_limits::ultimos4, u"Opcional"_s, m_manual);
    second->addWidget(captioned(u"Últimos 4 de la tarjeta"_s, m_last4, m_manual), 1);
    m_amount = amountField(u"amountField"_s, u"Monto Bs"_s, m_manual);
    second->addWidget(captioned(u"Monto Bs"_s, m_amount, m_manual), 1);
    m_add = button(u"addButton"_s, u"Agregar"_s, true, m_manual);
    second->addWidget(m_add, 0, Qt::AlignBottom);
    manual->addLayout(second);
    m_limit = statusLine(u"limitText"_s, m_manual);
    manual->addWidget(m_limit);
    column->addWidget(m_manual);
    for (QLineEdit* field : { m_batch, m_reference, m_last4, m_amount })
        onEnter(field, [this] { submitManual(); });
    connect(m_amount, &QLineEdit::textChanged, this, &CardEntryForm::render);
    connect(m_add, &QPushButton::clicked, this, &CardEntryForm::submitManual);
    // textEdited fires only for the user's typing: the setText() below keeps the hint, and the
    // first keystroke drops it because the number is no longer the remembered one.
    connect(m_batch, &QLineEdit::textEdited, this, [this] { m_batchHelp->clear(); });

    m_error = statusLine(u"formError"_s, this);
    column->addWidget(m_error);
    column->addStretch(1);

    const QString recalled = recallBatchNumber(setup().storage, terminalCode(),
        current.cashSessionId.isEmpty() ? std::nullopt : std::optional(current.cashSessionId));
    m_batch->setText(recalled);
    if (!recalled.isEmpty())
        ui::setPlainText(m_batchHelp, u"El del último cobro con este punto"_s);
}

// Null until openCharge() first creates the dialog; the QPointer also returns to null if the
// dialog is destroyed.
CardChargeDialog* CardEntryForm::chargeDialog() const
{
    return m_dialog;
}

// Built afresh from state() on each call, so callers must not keep it across a change of state.
// m_chosen goes in only as a preference: the code to use is the resolved chosenCode. Charging
// counts as possible only if the panel has an onChargeCard callback.
CardSetup CardEntryForm::cardSetup() const
{
    CardSetup card;
    card.posTerminals = state().posTerminals;
    card.chosenCode = chosenTerminalCode(state().posTerminals, m_chosen);
    card.services = setup().services;
    card.canCharge = static_cast<bool>(panel().callbacks().onChargeCard);
    card.returnMode = state().money.returnMode;
    return card;
}

QString CardEntryForm::terminalCode() const
{
    return chosenTerminalCode(state().posTerminals, m_chosen);
}

void CardEntryForm::refresh(bool refill)
{
    // Both amounts get the same default because either box may be the one shown. Without refill,
    // whatever the user typed survives and only the derived display is updated.
    if (refill) {
        const QString due = amountFieldText(panelDefaults(state().money).bs);
        m_chargeAmount->setText(due);
        m_amount->setText(due);
    }
    render();
}

// Uses the same test as render(), so focus goes to the amount of the box that is visible.
QWidget* CardEntryForm::entryField() const
{
    return chargesIntegrated(cardSetup()) ? m_chargeAmount : m_amount;
}

void CardEntryForm::render()
{
    const CardSetup card = cardSetup();
    // Moving the index runs the combo's handler, which calls render() again. That nested call ends
    // there: either the codes now match, or index 0 is set once more, which emits nothing.
    if (m_terminal && m_terminal->currentData().toString() != card.chosenCode)
        m_terminal->setCurrentIndex(std::max(0, m_terminal->findData(card.chosenCode)));
    const QStringList warnings = cardWarnings(card);
    // render() runs on every keystroke in the amounts, so the boxes are rebuilt only when their
    // texts differ.
    if (warnings != m_warningTexts) {
        m_warningTexts = warnings;
        // Direct children only: QLabel is itself a QFrame, so a recursive search would also return
        // labels inside a box, and those would be deleted a second time after their box had taken
        // them along.
        qDeleteAll(m_warnings->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly));
        for (const QString& text : warnings) {
            QFrame* box = ui::noticeBox(u"warning"_s, QString(), text, m_warnings);
            box->setProperty("cardWarning", true);
            box->setAccessibleName(u"cardWarning"_s);
            m_warningsColumn->addWidget(box);
        }
    }
    const bool integrated = chargesIntegrated(card);
    m_integrated->setVisible(integrated);
    m_manual->setVisible(!integrated);
    const QString driver = chosenDriver(card);
    // The badge is replaced only when the driver differs from the one last drawn. Without
    // providers the key is left alone, so the badge can still be built later.
    if (integrated && driver != m_badgeKey && setup().providers) {
        m_badgeKey = driver;
        qDeleteAll(m_badgeSlot->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        m_badgeSlot->layout()->addWidget(
            new ProviderBadge(*setup().providers, driver, ProviderBadge::Size::Small, m_badgeSlot));
    }
    const PanelMoney& money = state().money;
    const auto chargeBs = parseAmount(m_chargeAmount->text());
    const bool over = chargeBs && bsBreaksLimit(*chargeBs, money);
    setStatus(m_chargeHelp, theme(), over ? u"error"_s : u"info"_s, integratedChargeHelp(chargeBs, money));
    // Text that does not parse leaves the button enabled, since only an amount over the limit or
    // an open dialog disables it; openCharge() turns away empty and non-positive amounts.
    m_charge->setEnabled(!over && !(m_dialog && m_dialog->isVisible()));
    const auto manualBs = parseAmount(m_amount->text());
    setStatus(m_limit, theme(), u"error"_s, manualBs && bsBreaksLimit(*manualBs, money) ? limitText(money) : QString());
}

void CardEntryForm::openCharge()
{
    const PanelMoney& money = state().money;
    const auto amount = parseAmount(m_chargeAmount->text());
    // Enter in the amount calls this directly, without passing through the button, so the button's
    // state has to be tested here. It also stops a second charge while the dialog is open.
    if (!amount || *amount <= 0 || !m_charge->isEnabled())
        return;
    if (!knownRate(money.rate)) {
        setStatus(m_error, theme(), u"error"_s, NO_RATE);
        return;
    }
    // render() normally disables the button first for such an amount, so this message appears only
    // if the limit moved after the last render().
    if (bsBreaksLimit(*amount, money)) {
        setStatus(m_error, theme(), u"error"_s, limitText(money));
        return;
    }
    setStatus(m_error, theme(), u"error"_s, QString());
    const CardSetup card = cardSetup();
    if (!m_dialog)
        m_dialog = new CardChargeDialog(theme(), setup().providers, this);
    CardChargeDialog::Request request;
    request.amountBs = *amount;
    request.cardType = cardTypeOfMethod(state().method);
    request.terminalLabel = terminalLabelOf(card.posTerminals, card.chosenCode);
    request.providerKey = chosenDriver(card);
    request.asksAccountOnScreen = state().terminalAsksAccount;
    request.suggestedDoc = state().customer.doc;
    // Copied so that the lambdas below keep the amount, driver and card type of this request,
    // whatever the fields and the state hold when they run.
    const double chargedBs = *amount;
    const QString driver = request.providerKey;
    const QString cardType = request.cardType;
    const ChargeCard chargeCard = panel().callbacks().onChargeCard;
    // The dialog is reused and each charge connects again with its own amount. Without this,
    // cancelling at 100 and retrying at 80 would call chargeApproved() twice on approval, once
    // with 100 and once with 80.
    m_dialog->disconnect(this, nullptr);
    // QDialog hides itself before it emits finished, so render() finds it closed and can enable
    // the button again. The form may have switched to the manual box meanwhile, hence the
    // visibility test before focusing.
    connect(m_dialog, &QDialog::finished, this, [this] {
        render();
        if (m_chargeAmount->isVisible())
            m_chargeAmount->setFocus();
    });
    connect(m_dialog, &CardChargeDialog::approved, this,
        [this, chargedBs](const CardChargeOutcome& outcome) { chargeApproved(chargedBs, outcome); });
    // The coroutine takes its two strings by value because they then live in its frame; references
    // could dangle once it suspends at co_await.
    m_dialog->ask(request,
        [chargeCard, chargedBs, driver, cardType](
            QString accountType, QString customerDoc) -> QCoro::Task<CardChargeOutcome> {
            CardChargeRequest charge;
            charge.accountType = accountType;
            charge.amountBs = chargedBs;
            charge.cardType = cardType;
            charge.customerDoc = customerDoc;
            charge.driver = driver;
            const CardChargeOutcome outcome = co_await chargeCard(charge);
            co_return outcome;
        });
    // With the dialog now visible, this disables the charge button.
    render();
}

void CardEntryForm::chargeApproved(double askedBs, const CardChargeOutcome& outcome)
{
    // The amount reported in the outcome wins over the one asked: asked 150 and reported 149.50
    // records 149.50, while no reported amount records 150. The field is cleared below only if
    // offer() accepts the line.
    const double chargedBs = outcome.chargedBs.value_or(askedBs);
    const CardSetup card = cardSetup();
    const QString posCode = card.posTerminals.isEmpty() ? QString() : card.chosenCode;
    const ApprovedCardLine approved = approvedCardEntry(state().method, chargedBs, outcome,
        terminalLabelOf(card.posTerminals, card.chosenCode), posCode, state().money);
    if (!approved.notice.isEmpty() && setup().notices)
        setup().notices->info(approved.notice, 8s, u"tarjeta-tipo"_s);
    // The money is on the card: the line goes to the caller without the limit guard.
    if (offer(EntryResult::line(approved.submission, false), m_error))
        m_chargeAmount->clear();
}

void CardEntryForm::submitManual()
{
    const CardSetup card = cardSetup();
    CardVoucherInput input { m_amount->text(), m_batch->text(), m_reference->text(), m_last4->text() };
    const QString posCode = card.posTerminals.isEmpty() ? QString() : card.chosenCode;
    const EntryResult entry = manualCardEntry(
        state().method, input, terminalLabelOf(card.posTerminals, card.chosenCode), posCode, state().money);
    if (!offer(entry, m_error)) {
        // entry.field names the input that was refused. For any other value, focus stays where it
        // was and the typed texts are kept for correction.
        if (entry.field == u"lote"_s)
            m_batch->setFocus();
        else if (entry.field == u"referencia"_s)
            m_reference->setFocus();
        else if (entry.field == u"ultimos4"_s)
            m_last4->setFocus();
        return;
    }
    // Done only after offer() accepts, so a refused batch number is not remembered. Dereferencing
    // the submission relies on an accepted entry having one.
    const QString code = terminalCode();
    if (!code.isEmpty())
        rememberBatchNumber(setup().storage, code, entry.submission->extra.batchNumber,
            state().cashSessionId.isEmpty() ? std::nullopt : std::optional(state().cashSessionId));
    // The batch is left in place for the next voucher of the same terminal. Clearing the amount
    // also triggers render(), which removes any limit message.
    m_reference->clear();
    m_last4->clear();
    m_amount->clear();
}

} // namespace talmir::payments
