/*
 * Collects the data of a mobile payment refund and either sends it through the provider or records
 * one already made by hand. Edits, mode clicks and signals from the refund and connection objects
 * all lead to render(), which works out every button, notice and lock again from the current
 * state. send() and record() render first and then obey the button they belong to, so Enter and a
 * click pass the same checks. Accepted lines go to the panel through offer(). Without a provider
 * the refund and connection objects stay null and only the manual path works.
 */
#include "payments/gui/mobile_payment_refund_form.h"

#include "core/formatters.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/payment_method_panel.h"
#include "payments/gui/provider_badge.h"
#include "payments/gui/review_list.h"
#include "payments/mobile_payment_entry.h"
#include "payments/vuelto_connection.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

// Builds all the widgets first and connects the signals that render last, because render() touches
// nearly every member. It doesn't call render() itself; the texts left empty here are filled on
// the first pass, from refresh() or a signal.
MobilePaymentRefundForm::MobilePaymentRefundForm(PaymentMethodPanel& panel, QWidget* parent)
    : PanelForm(panel, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Decided once, when the form is built. A null m_refund is what tells the other methods that
    // there is no provider, so both objects are created together or not at all.
    const bool provider = providerPossible();
    if (provider) {
        m_refund = new MobileRefund(*setup().refunds, this);
        m_connection = new VueltoConnection(*setup().validation, this);
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        if (setup().providers)
            header->addWidget(new ProviderBadge(
                *setup().providers, setup().services.proveedor->clave, ProviderBadge::Size::Small, this));
        auto* title = ui::plainLabel(u"Reembolso por Pago Móvil"_s, this);
        title->setObjectName(u"refundHeader"_s);
        title->setFont(theme().font(ui::TextStyle::Subtitle1));
        header->addWidget(title);
        header->addStretch(1);
        m_chip = ui::plainLabel(QString(), this);
        m_chip->setObjectName(u"connectionChip"_s);
        m_chip->setProperty("chip", u"soft"_s);
        header->addWidget(m_chip);
        column->addLayout(header);
    }
    auto* info = new QLabel(this);
    info->setTextFormat(Qt::RichText);
    info->setWordWrap(true);
    info->setText(ui::escaped(u"El dinero sale de la farmacia al cliente: anote los datos "_s)
        + ui::bold(u"del cliente"_s) + u"."_s);
    column->addWidget(info);

    m_modes = new QWidget(this);
    auto* modes = new QHBoxLayout(m_modes);
    modes->setContentsMargins(0, 0, 0, 0);
    m_modeProvider = new QRadioButton(u"Por SiTef"_s, m_modes);
    m_modeProvider->setObjectName(u"modeProvider"_s);
    m_modeManual = new QRadioButton(u"A mano, con la referencia"_s, m_modes);
    m_modeManual->setObjectName(u"modeManual"_s);
    auto* group = new QButtonGroup(this);
    group->addButton(m_modeProvider);
    group->addButton(m_modeManual);
    modes->addWidget(m_modeProvider);
    modes->addWidget(m_modeManual);
    modes->addStretch(1);
    column->addWidget(m_modes);
    (provider ? m_modeProvider : m_modeManual)->setChecked(true);
    // buttonClicked comes from the user's clicks, not from setChecked(), so choosing the starting
    // mode above renders nothing while the form is half built.
    connect(group, &QButtonGroup::buttonClicked, this, [this] { render(); });

    m_review = new ReviewList([this](const QString& uuid) { review(uuid); }, this);
    m_review->setObjectName(u"reviewBox"_s);
    column->addWidget(m_review);

    m_offline = ui::noticeBox(u"warning"_s, QString(),
        u"Sin conexión con el servidor: el reembolso por SiTef no se puede mandar ahora."_s, this);
    m_offline->setProperty("part", u"offlineNotice"_s);
    column->addWidget(m_offline);
    m_retry = button(u"retryButton"_s, u"Probar de nuevo"_s, false, this);
    column->addWidget(m_retry, 0, Qt::AlignLeft);
    // The button exists without a provider too, hence the test; render() shows it only in provider
    // mode without a connection.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_connection)
            m_connection->reprobar();
    });
    m_pending = ui::noticeBox(u"info"_s, QString(), QString(), this);
    m_pending->setProperty("part", u"pendingNotice"_s);
    column->addWidget(m_pending);

    m_reference = digitsField(u"refundReferenceField"_s, 12, u"La del pago que hizo la farmacia"_s, this);
    m_referenceBox = captioned(u"Referencia"_s, m_reference, this);
    column->addWidget(m_referenceBox);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    m_phone = digitsField(u"refundPhoneField"_s, 11, u"04141234567"_s, this);
    first->addWidget(captioned(u"Teléfono del cliente"_s, m_phone, this), 1);
    m_document = documentField(u"refundDocumentField"_s, u"V12345678"_s, this);
    // Starts from the customer's document. Being set from code, it doesn't count as typing and
    // shows no error.
    m_document->setText(documentFieldStart(state().customer.doc));
    first->addWidget(captioned(u"Cédula del cliente"_s, m_document, this), 1);
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    m_bank = bankSelector(u"refundBankField"_s, this);
    second->addWidget(captioned(u"Banco del cliente"_s, m_bank, this), 2);
    m_amount = amountField(u"refundAmountField"_s, u"Monto en Bs"_s, this);
    second->addWidget(captioned(u"Monto en Bs"_s, m_amount, this), 1);
    column->addLayout(second);

    m_aviso = ui::noticeBox(u"warning"_s, QString(), QString(), this);
    m_aviso->setProperty("part", u"avisoNotice"_s);
    column->addWidget(m_aviso);
    m_send = button(u"sendButton"_s, QString(), true, this);
    column->addWidget(m_send, 0, Qt::AlignRight);
    m_sendNote = ui::plainLabel(QString(), this);
    m_sendNote->setObjectName(u"sendNote"_s);
    m_sendNote->setWordWrap(true);
    column->addWidget(m_sendNote);
    m_record = button(u"recordButton"_s, u"Registrar el reembolso"_s, true, this);
    column->addWidget(m_record, 0, Qt::AlignRight);
    m_recordNote
        = ui::plainLabel(u"Mándelo desde el banco de la farmacia y anote la referencia de esa operación."_s, this);
    m_recordNote->setObjectName(u"recordNote"_s);
    m_recordNote->setWordWrap(true);
    column->addWidget(m_recordNote);
    m_check = statusLine(u"refundCheck"_s, this);
    column->addWidget(m_check);
    column->addStretch(1);

    // textEdited rather than textChanged: a refilled amount or a cleared field must not set
    // m_typed, or errors would show before the cashier has touched anything. The price is that
    // code which changes a field has to call render() itself.
    for (QLineEdit* field : { m_reference, m_phone, m_document, m_amount }) {
        connect(field, &QLineEdit::textEdited, this, [this] {
            m_typed = true;
            render();
        });
        // The mode is read when Enter is pressed, so the same connection serves both ways.
        onEnter(field, [this] { modo() == MODO_MANUAL ? record() : send(); });
    }
    // A change of bank runs the checks again but doesn't count as typing, so on its own it reveals
    // no error.
    connect(m_bank, &QComboBox::currentIndexChanged, this, &MobilePaymentRefundForm::render);
    connect(m_send, &QPushButton::clicked, this, &MobilePaymentRefundForm::send);
    connect(m_record, &QPushButton::clicked, this, &MobilePaymentRefundForm::record);
    if (m_refund)
        connect(m_refund, &MobileRefund::changed, this, &MobilePaymentRefundForm::render);
    if (m_connection) {
        connect(m_connection, &VueltoConnection::changed, this, &MobilePaymentRefundForm::render);
        // Activated after its signal is connected and all widgets exist, so a change reported at
        // once already reaches a complete form.
        m_connection->setActive(true);
    }
}

// Needs both service objects, a configured provider and that provider's offer of this kind of
// refund. The provider is tested before it is dereferenced, so the order of the conditions
// matters.
bool MobilePaymentRefundForm::providerPossible() const
{
    const auto& services = setup().services;
    return setup().refunds && setup().validation && services.proveedor
        && providerOffers(services, services.proveedor->clave, payment_service::vueltoPagoMovil);
}

// Without a refund object the answer is manual whatever the radio buttons say.
QString MobilePaymentRefundForm::modo() const
{
    return m_refund && m_modeProvider->isChecked() ? MODO_PROVEEDOR : MODO_MANUAL;
}

// Takes the texts as they stand, unparsed. The bank is the label shown in the selector, not the
// value stored with the item.
RefundFields MobilePaymentRefundForm::fields() const
{
    RefundFields values;
    values.referencia = m_reference->text();
    values.telefono = m_phone->text();
    values.documento = m_document->text();
    values.banco = m_bank->currentText();
    values.montoBs = m_amount->text();
    values.modo = modo();
    return values;
}

// With `refill` the amount due replaces whatever is in the amount field; without it a typed amount
// stays. The render is needed either way, as the checks compare with the amount due and setText()
// doesn't trigger one here.
void MobilePaymentRefundForm::refresh(bool refill)
{
    if (refill)
        m_amount->setText(amountFieldText(bsDue(state().money)));
    render();
}

QWidget* MobilePaymentRefundForm::entryField() const
{
    return m_amount;
}

// Turns the unfinished attempts into rows, each keyed by the attempt's own uuid, which comes back
// to review() on a click. An attempt in state Out is known to have been paid and lacks only its
// line in the return; any other has an unknown outcome and offers a query. Without a provider the
// list is empty.
void MobilePaymentRefundForm::rebuildReview()
{
    const QList<ChangeAttempt> pending = m_refund ? m_refund->toReview() : QList<ChangeAttempt>();
    QList<ReviewRow> rows;
    for (const ChangeAttempt& attempt : pending) {
        const bool out = attempt.state == ChangeAttempt::State::Out;
        const QString text = out
            ? refundNotRecordedText(attempt.montoBs, attempt.answer ? attempt.answer->referenciaDelBanco : QString())
            : u"Un reembolso de %1 (Tel: %2) se mandó por SiTef y la caja se cerró antes de la respuesta: pudo haber "
              u"salido. Consúltelo antes de mandar otro; no se manda dos veces."_s.arg(
                  formatBs(attempt.montoBs), attempt.request.telefono);
        rows.append({ attempt.clientUuid, text, out ? u"Agregarlo a la devolución"_s : u"Consultar el reembolso"_s });
    }
    m_review->setRows(rows);
}

// Takes up the earlier attempt by its uuid, with the money and PIN setting of this moment. The
// form's fields aren't read or cleared, since they may already hold data for another refund.
void MobilePaymentRefundForm::review(const QString& uuid)
{
    const PanelMoney money = state().money;
    const bool pidePin = setup().services.vueltoPidePin;
    SubmitPayment submit
        = [this](const PaymentSubmission& line) { return panel().offer(EntryResult::line(line, false)).accepted; };
    m_refund->revisar(uuid, money, pidePin, submit);
}

// Safe to repeat: it reads state and writes widgets, and sets no field's text. Rows are rebuilt
// before anything asks whether the review list is empty, because that decides both its visibility
// and whether sending is allowed.
void MobilePaymentRefundForm::render()
{
    const bool provider = m_refund != nullptr;
    const QString conexion = m_connection ? m_connection->conexion() : CONEXION_LISTA;
    const bool offline = conexion == CONEXION_SIN;
    if (m_chip) {
        ui::setPlainText(m_chip,
            conexion == CONEXION_PROBANDO ? u"Probando la conexión…"_s
                : offline                 ? u"Sin conexión"_s
                                          : u"Conectado"_s);
        m_chip->setProperty("color", offline ? u"error"_s : conexion == CONEXION_LISTA ? u"success"_s : u"default"_s);
        repolish(m_chip);
    }
    // The choice of mode stays hidden while the provider works. It also shows whenever manual is
    // chosen, so a cashier who switched during an outage can go back once the connection returns.
    m_modes->setVisible(provider && (offline || m_refund->failedForGood() || modo() == MODO_MANUAL));
    rebuildReview();
    m_review->setVisible(!m_review->isEmpty());

    const bool byProvider = modo() == MODO_PROVEEDOR;
    m_offline->setVisible(byProvider && offline);
    m_retry->setVisible(byProvider && offline);
    const int pendientes = m_connection ? m_connection->pendientes() : 0;
    ui::setNotice(m_pending, u"info"_s, QString(), pendientesText(pendientes, true));
    m_pending->setVisible(byProvider && pendientes > 0);
    m_referenceBox->setVisible(!byProvider);

    const RefundFields values = fields();
    // An amount due that can't be given counts as 0 in the check.
    const double remaining = bsDue(state().money).value_or(0);
    const QString failing = refundCheck(values, remaining);
    // The check always runs, because the buttons depend on it; its message waits until something
    // was typed or a send was tried.
    setStatus(m_check, theme(), u"error"_s, m_typed ? failing : QString());

    const std::optional<Aviso>& aviso = provider ? m_refund->aviso() : std::nullopt;
    ui::setNotice(
        m_aviso, aviso && aviso->pendiente ? u"warning"_s : u"error"_s, QString(), aviso ? aviso->texto : QString());
    m_aviso->setVisible(byProvider && aviso.has_value());

    const bool sending = provider && m_refund->isSending();
    // Used for the button's label alone. An unreadable amount shows as zero there, while `failing`
    // decides whether it can be sent.
    const auto amount = parseAmount(values.montoBs).value_or(0);
    m_send->setVisible(byProvider);
    m_sendNote->setVisible(byProvider);
    m_send->setText(sending ? u"Enviando por SiTef…"_s : u"Enviar %1 por SiTef"_s.arg(formatBs(amount)));
    // All of these must hold. A connection still being probed blocks sending just as a lost one
    // does, and so does any row left to review.
    m_send->setEnabled(
        byProvider && failing.isEmpty() && !sending && conexion == CONEXION_LISTA && m_review->isEmpty());
    QString note = u"Sale de la cuenta del Pago Móvil de la sucursal en el momento, y no se puede deshacer."_s;
    if (setup().services.vueltoPidePin)
        note += u" Pide el PIN de un supervisor."_s;
    ui::setPlainText(m_sendNote, note);
    m_record->setVisible(!byProvider);
    m_recordNote->setVisible(!byProvider);
    // Recording by hand doesn't depend on the connection, only on the checks.
    m_record->setEnabled(!byProvider && failing.isEmpty());
    // Locked during a send, so the screen keeps showing the data that went out.
    for (QWidget* field : { static_cast<QWidget*>(m_reference), static_cast<QWidget*>(m_phone),
             static_cast<QWidget*>(m_document), static_cast<QWidget*>(m_bank), static_cast<QWidget*>(m_amount) })
        field->setEnabled(!sending);
}

// Enter arrives here even when the button is disabled. Setting m_typed makes render() show the
// failing check, and the button's fresh state then decides whether to go on.
void MobilePaymentRefundForm::send()
{
    m_typed = true;
    render();
    if (!m_send->isVisible() || !m_send->isEnabled())
        return;
    const RefundFields values = fields();
    const PanelMoney money = state().money;
    const bool pidePin = setup().services.vueltoPidePin;
    // The answer may come after the form is gone. The callback then returns false, so the line
    // isn't taken as accepted.
    QPointer<MobilePaymentRefundForm> self(this);
    SubmitPayment submit = [self](const PaymentSubmission& line) {
        if (!self)
            return false;
        const bool accepted = self->panel().offer(EntryResult::line(line, false)).accepted;
        // Tested again because offer() runs the panel's code, which may have closed this form.
        if (accepted && self) {
            self->m_phone->clear();
            self->m_typed = false;
        }
        return accepted;
    };
    m_refund->enviar(values, money, pidePin, submit);
}

// Guarded like send(). A refused line leaves every field as it was, so the cashier can correct it
// and try again.
void MobilePaymentRefundForm::record()
{
    m_typed = true;
    render();
    if (!m_record->isVisible() || !m_record->isEnabled())
        return;
    const PaymentSubmission line = manualRefundLine(fields(), state().money);
    if (!offer(EntryResult::line(line), m_check))
        return;
    m_reference->clear();
    m_phone->clear();
    // Reset together with the fields, so the emptied reference and phone aren't reported as
    // errors. clear() doesn't emit textEdited, hence the explicit render.
    m_typed = false;
    render();
}

} // namespace talmir::payments
