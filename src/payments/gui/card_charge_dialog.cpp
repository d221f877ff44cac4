/*
 * Collects the cardholder's document and the account type, then runs one charge through a callback
 * given by the caller. ask() stores the request, resets the controls and shows the dialog.
 * charge() validates, locks the controls with setBusy, awaits the callback, and either emits
 * approved and accepts or shows why it failed. m_busy is the guard shared by charge(), reject()
 * and closeEvent(), so a running charge can be neither repeated nor dismissed. One dialog can
 * serve many ask() calls, each starting from fresh controls.
 */
#include "payments/gui/card_charge_dialog.h"

#include "core/formatters.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/provider_badge.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// Keeps ASCII digits only, in order and with leading zeros: "V-12.345.678" becomes "12345678".
// Text without digits gives an empty string, which ask() and setBusy() take as having no suggested
// document.
QString digitsOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    return digits;
}

} // namespace

CardChargeDialog::CardChargeDialog(const ui::Theme& theme, const CardTerminalRegistry* providers, QWidget* parent)
    : QDialog(parent)
    , m_theme(theme)
    , m_providers(providers)
{
    setObjectName(u"cardChargeDialog"_s);
    setWindowTitle(u"Cobrar con punto de venta"_s);
    setModal(true);
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* title = ui::plainLabel(u"Cobrar con punto de venta"_s, this);
    title->setFont(theme.font(ui::TextStyle::H6));
    header->addWidget(title);
    header->addStretch(1);
    m_badgeSlot = new QWidget(this);
    auto* badgeRow = new QHBoxLayout(m_badgeSlot);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_badgeSlot);
    column->addLayout(header);

    m_amountCaption = ui::plainLabel(QString(), this);
    column->addWidget(m_amountCaption);
    m_amount = ui::plainLabel(QString(), this);
    m_amount->setObjectName(u"chargeAmount"_s);
    ui::useMonoFont(m_amount, theme, 26, QFont::DemiBold);
    column->addWidget(m_amount);
    m_nature = ui::plainLabel(QString(), this);
    m_nature->setWordWrap(true);
    ui::setTone(m_nature, u"secondary"_s);
    column->addWidget(m_nature);

    auto* question = ui::plainLabel(u"¿Quién es el titular de la tarjeta?"_s, this);
    question->setFont(theme.font(ui::TextStyle::Subtitle2));
    column->addWidget(question);
    auto* holders = new QHBoxLayout;
    m_same = new QRadioButton(u"Mismo cliente"_s, this);
    m_same->setObjectName(u"holderSame"_s);
    m_other = new QRadioButton(u"Otra cédula"_s, this);
    m_other->setObjectName(u"holderOther"_s);
    auto* holderGroup = new QButtonGroup(this);
    holderGroup->addButton(m_same);
    holderGroup->addButton(m_other);
    holders->addWidget(m_same);
    holders->addWidget(m_other);
    holders->addStretch(1);
    column->addLayout(holders);
    // clicked fires for the user's action but not for setChecked, so setHolder can set both radio
    // buttons without calling itself again.
    connect(m_same, &QRadioButton::clicked, this, [this] { setHolder(true); });
    connect(m_other, &QRadioButton::clicked, this, [this] { setHolder(false); });

    m_doc = digitsField(u"holderDocField"_s, 10, u"Cédula del titular de la tarjeta"_s, this);
    column->addWidget(captioned(u"Cédula del titular de la tarjeta"_s, m_doc, this));
    onEnter(m_doc, [this] { charge(); });
    m_help = ui::plainLabel(QString(), this);
    m_help->setObjectName(u"holderHelp"_s);
    m_help->setWordWrap(true);
    ui::setTone(m_help, u"secondary"_s);
    column->addWidget(m_help);

    m_accounts = new QWidget(this);
    m_accounts->setObjectName(u"accountChoice"_s);
    auto* accounts = new QHBoxLayout(m_accounts);
    accounts->setContentsMargins(0, 0, 0, 0);
    accounts->addWidget(ui::plainLabel(u"Cuenta a debitar"_s, m_accounts));
    m_accountGroup = new QButtonGroup(this);
    for (const auto& [value, label] : cardAccountTypes()) {
        auto* choice = new QRadioButton(label, m_accounts);
        choice->setObjectName(u"account_"_s + value);
        // charge() reads the account type back from this property, so the visible label can change
        // without altering what is sent.
        choice->setProperty("accountType", value);
        m_accountGroup->addButton(choice);
        accounts->addWidget(choice);
    }
    accounts->addStretch(1);
    column->addWidget(m_accounts);

    m_error = statusLine(u"chargeError"_s, this);
    column->addWidget(m_error);
    m_busyText = ui::plainLabel(u"Esperando al punto de venta… El cliente debe pasar la tarjeta y seguir las "
                                u"instrucciones del equipo. Esto no se puede cancelar desde aquí: si desiste, debe "
                                u"pulsar el botón rojo del pinpad."_s,
        this);
    m_busyText->setObjectName(u"busyText"_s);
    m_busyText->setWordWrap(true);
    m_busyText->hide();
    column->addWidget(m_busyText);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = button(u"cancelButton"_s, u"Cancelar"_s, false, this);
    m_chargeButton = button(u"chargeButton"_s, u"Cobrar"_s, true, this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_chargeButton);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &CardChargeDialog::reject);
    connect(m_chargeButton, &QPushButton::clicked, this, [this] { charge(); });
}

void CardChargeDialog::ask(const Request& request, Charge charge)
{
    m_request = request;
    m_charge = std::move(charge);
    // Removes the previous charge's badge. Only direct children are listed because deleting a
    // widget deletes its descendants too; a recursive list would delete those twice.
    qDeleteAll(m_badgeSlot->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    if (m_providers && !request.providerKey.isEmpty())
        m_badgeSlot->layout()->addWidget(
            new ProviderBadge(*m_providers, request.providerKey, ProviderBadge::Size::Small, m_badgeSlot));
    ui::setPlainText(m_amountCaption,
        u"Monto a pasar por %1"_s.arg(
            request.terminalLabel.isEmpty() ? u"el punto de venta"_s : request.terminalLabel));
    ui::setPlainText(m_amount, formatBs(request.amountBs));
    ui::setPlainText(m_nature, cardNatureText(request.cardType));
    const bool hasSuggestion = !digitsOf(request.suggestedDoc).isEmpty();
    m_same->setEnabled(hasSuggestion);
    m_accounts->setVisible(request.cardType == CARD_DEBITO && !request.asksAccountOnScreen);
    if (auto* current = findChild<QRadioButton*>(u"account_corriente"_s))
        current->setChecked(true);
    setStatus(m_error, m_theme, u"error"_s, QString());
    // Must follow the assignment of m_request, whose suggested document decides whether m_same is
    // enabled. It also comes before setHolder, which may focus m_doc, and a disabled field cannot
    // take focus.
    setBusy(false);
    setHolder(hasSuggestion);
    show();
    raise();
    activateWindow();
    if (!hasSuggestion)
        m_doc->setFocus();
    else
        m_chargeButton->setFocus();
}

// Both branches overwrite m_doc, so nothing typed survives a switch. The customer's own document
// is read-only; another holder's starts empty.
void CardChargeDialog::setHolder(bool same)
{
    m_same->setChecked(same);
    m_other->setChecked(!same);
    if (same) {
        m_doc->setText(digitsOf(m_request.suggestedDoc));
        m_doc->setReadOnly(true);
        ui::setPlainText(m_help, u"La del cliente de la factura."_s);
    } else {
        m_doc->clear();
        m_doc->setReadOnly(false);
        ui::setPlainText(
            m_help, u"El banco la verifica contra el tarjetahabiente: tiene que ser la de quien pasa la tarjeta."_s);
        m_doc->setFocus();
    }
}

void CardChargeDialog::setBusy(bool busy)
{
    m_busy = busy;
    m_cancel->setEnabled(!busy);
    m_chargeButton->setEnabled(!busy);
    m_chargeButton->setText(busy ? u"Cobrando…"_s : u"Cobrar"_s);
    m_busyText->setVisible(busy);
    // Unlocking must not enable m_same when there is no document to fill in. After a refused
    // charge with an empty suggestion, m_other, m_doc and the accounts come back while m_same
    // stays disabled. Disabling m_accounts also disables the radio buttons inside it.
    for (QWidget* input :
        { static_cast<QWidget*>(m_same), static_cast<QWidget*>(m_other), static_cast<QWidget*>(m_doc), m_accounts })
        input->setEnabled(!busy && (input != m_same || !digitsOf(m_request.suggestedDoc).isEmpty()));
}

// Callers drop the returned task: a QCoro task starts at once and goes on without its handle. The
// validation runs before the lock, so a bad document leaves the form usable.
QCoro::Task<> CardChargeDialog::charge()
{
    if (m_busy || !m_charge)
        co_return;
    const QString document = digitsOf(m_doc->text());
    if (const QString error = cardDocError(document); !error.isEmpty()) {
        setStatus(m_error, m_theme, u"error"_s, error);
        m_doc->setFocus();
        co_return;
    }
    QString accountType = u"corriente"_s;
    // When the choice is hidden, as for a credit card or a terminal that asks for the account
    // itself, "corriente" is passed on.
    if (m_accounts->isVisible() && m_accountGroup->checkedButton())
        accountType = m_accountGroup->checkedButton()->property("accountType").toString();
    // Taken before suspending and tested before any member is touched again, because the dialog
    // may be destroyed during the wait.
    const auto watch = m_liveness.watch();
    setStatus(m_error, m_theme, u"error"_s, QString());
    setBusy(true);
    // This copy lives in the coroutine frame. If the callback is itself a coroutine lambda, its
    // captures survive the wait even when the dialog goes away and takes m_charge with it.
    const Charge run = m_charge;
    const CardChargeOutcome outcome = co_await run(accountType, document);
    if (watch.ended())
        co_return;
    // Unlocks before the outcome is announced, so a slot on approved finds isBusy() false.
    setBusy(false);
    if (outcome.approved) {
        emit approved(outcome);
        accept();
        co_return;
    }
    setStatus(m_error, m_theme, u"error"_s, outcome.message.isEmpty() ? u"El cobro no se aprobó."_s : outcome.message);
    m_chargeButton->setFocus();
}

// Escape and the cancel button both arrive here, so one test blocks both. Closing the window is
// stopped in closeEvent.
void CardChargeDialog::reject()
{
    if (m_busy)
        return;
    QDialog::reject();
}

void CardChargeDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter charges from any control that lets the key through, except when the cancel button has
    // the focus. A repeated Enter during a charge is harmless to the flow: charge() returns at
    // once on m_busy.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && focused == m_cancel) {
            m_cancel->click();
        } else {
            charge();
        }
        return event->accept();
    }
    QDialog::keyPressEvent(event);
}

void CardChargeDialog::closeEvent(QCloseEvent* event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace talmir::payments
