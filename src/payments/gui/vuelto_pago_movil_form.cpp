/*
 * Draws the mobile payment change form from a single state object and reports edits without
 * applying them itself. An edit is merged into a copy of the current data and emitted; the form
 * shows it as accepted state only when the owner answers with setState(), which stores the new
 * state and redraws everything. The redraw picks one of four views: change already out, sent by
 * hand, provider offline, or provider ready with its fields.
 */
#include "payments/gui/vuelto_pago_movil_form.h"

#include "core/formatters.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/provider_badge.h"
#include "payments/gui/review_list.h"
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
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

// Every widget except the badge and the review rows is created once here; later redraws only
// change text, visibility and enabling. `providers` may be null, in which case no badge is drawn.
VueltoPagoMovilForm::VueltoPagoMovilForm(const ui::Theme& theme, const CardTerminalRegistry* providers, QWidget* parent)
    : QFrame(parent)
    , m_theme(theme)
    , m_providers(providers)
{
    setObjectName(u"vueltoPagoMovilForm"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // The badge has its own container so that a redraw can replace it without disturbing the rest
    // of the header.
    m_badgeSlot = new QWidget(this);
    auto* badgeRow = new QHBoxLayout(m_badgeSlot);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_badgeSlot);
    auto* title = ui::plainLabel(u"Vuelto por Pago Móvil"_s, this);
    title->setObjectName(u"vueltoHeader"_s);
    title->setFont(theme.font(ui::TextStyle::Subtitle2));
    header->addWidget(title);
    header->addStretch(1);
    m_chip = ui::plainLabel(QString(), this);
    m_chip->setObjectName(u"connectionChip"_s);
    m_chip->setProperty("chip", u"soft"_s);
    header->addWidget(m_chip);
    column->addLayout(header);

    m_review = new ReviewList([this](const QString& uuid) { emit reviewRequested(uuid); }, this);
    m_review->setObjectName(u"reviewBox"_s);
    column->addWidget(m_review);

    m_sent = ui::noticeBox(u"success"_s, QString(), QString(), this);
    m_sent->setProperty("part", u"sentNotice"_s);
    column->addWidget(m_sent);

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
    // buttonClicked fires for clicks but not for setChecked(), so a redraw that selects a mode is
    // not reported as an edit.
    connect(group, &QButtonGroup::buttonClicked, this, [this] { emit datosChanged(editedDatos()); });

    m_manualNote
        = ui::plainLabel(u"Mándelo desde el banco y anote la referencia: queda registrado a mano, sin SiTef."_s, this);
    m_manualNote->setObjectName(u"manualNote"_s);
    m_manualNote->setWordWrap(true);
    column->addWidget(m_manualNote);
    m_offline = ui::noticeBox(u"warning"_s, QString(),
        u"Sin conexión con el servidor: el vuelto por SiTef no se puede mandar ahora."_s, this);
    m_offline->setProperty("part", u"offlineNotice"_s);
    column->addWidget(m_offline);
    m_retry = button(u"retryButton"_s, u"Probar de nuevo"_s, false, this);
    // This relays one signal to another: the form asks for a new connection check and waits for
    // the resulting state.
    connect(m_retry, &QPushButton::clicked, this, &VueltoPagoMovilForm::reprobar);
    column->addWidget(m_retry, 0, Qt::AlignLeft);

    m_fields = new QWidget(this);
    auto* fields = new QHBoxLayout(m_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(8);
    m_phone = digitsField(u"vueltoPhoneField"_s, 11, u"04141234567"_s, m_fields);
    fields->addWidget(captioned(u"Teléfono del cliente"_s, m_phone, m_fields), 1);
    m_document = documentField(u"vueltoDocumentField"_s, u"V12345678"_s, m_fields);
    fields->addWidget(captioned(u"Cédula del cliente"_s, m_document, m_fields), 1);
    m_bank = bankSelector(u"vueltoBankField"_s, m_fields);
    fields->addWidget(captioned(u"Banco del cliente"_s, m_bank, m_fields), 2);
    column->addWidget(m_fields);
    // textEdited, unlike textChanged, stays silent when render() calls setText(). With
    // textChanged, each redraw could emit data again and loop through the owner.
    for (QLineEdit* field : { m_phone, m_document })
        connect(field, &QLineEdit::textEdited, this, [this] { emit datosChanged(editedDatos()); });
    // activated has the same property: it reports the user's choice, not a setCurrentIndex() from
    // render().
    connect(m_bank, &QComboBox::activated, this, [this] { emit datosChanged(editedDatos()); });

    m_amountNote = ui::plainLabel(QString(), this);
    m_amountNote->setObjectName(u"amountNote"_s);
    m_amountNote->setWordWrap(true);
    column->addWidget(m_amountNote);
    m_aviso = ui::noticeBox(u"warning"_s, QString(), QString(), this);
    m_aviso->setProperty("part", u"avisoNotice"_s);
    column->addWidget(m_aviso);
    m_status = statusLine(u"statusText"_s, this);
    column->addWidget(m_status);
    m_pending = ui::noticeBox(u"info"_s, QString(), QString(), this);
    m_pending->setProperty("part", u"pendingNotice"_s);
    column->addWidget(m_pending);
    // Must stay last, because render() touches all the widgets built above.
    render();
}

// Starts from the stored data so that members without a widget here survive the edit. All fields
// are read, even hidden ones, whichever one changed. m_state is left alone, so if the owner sends
// back a state without the edit, render() restores the old text.
VueltoData VueltoPagoMovilForm::editedDatos() const
{
    VueltoData datos = m_state.datos;
    datos.telefono = m_phone->text();
    datos.documento = m_document->text();
    datos.banco = m_bank->currentText();
    datos.modo = m_modeManual->isChecked() ? MODO_MANUAL : MODO_PROVEEDOR;
    return datos;
}

void VueltoPagoMovilForm::setState(const VueltoFormState& state)
{
    m_state = state;
    render();
}

// Each row carries the attempt's client uuid, which comes back through reviewRequested when its
// button is pressed. An attempt without a sale reference simply omits that part of the sentence.
void VueltoPagoMovilForm::rebuildReview()
{
    QList<ReviewRow> rows;
    for (const ChangeAttempt& attempt : m_state.toReview) {
        QString text = u"Un vuelto de %1"_s.arg(formatBs(attempt.montoBs));
        if (!attempt.saleReference.isEmpty())
            text += u" de la venta %1"_s.arg(attempt.saleReference);
        text += u" se mandó por SiTef y no se supo si salió: la caja se cerró, o la venta cambió, antes de la "
                u"respuesta. Consúltelo: se pregunta por el mismo envío y no se manda dos veces."_s;
        rows.append({ attempt.clientUuid, text, u"Consultar el vuelto"_s });
    }
    m_review->setRows(rows);
}

// Emits none of the form's own signals, so the owner may call setState() from inside its
// datosChanged handler without recursion.
void VueltoPagoMovilForm::render()
{
    // The badge is rebuilt only when the provider changes. Old badges are deleted before the new
    // one is added, or it would be deleted too. The search is limited to direct children because
    // deleting a badge already destroys its inner widgets, and listing those would delete them
    // twice.
    if (m_providers && m_state.proveedor != m_badgeKey) {
        m_badgeKey = m_state.proveedor;
        qDeleteAll(m_badgeSlot->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        m_badgeSlot->layout()->addWidget(
            new ProviderBadge(*m_providers, m_state.proveedor, ProviderBadge::Size::Small, m_badgeSlot));
    }
    const QString conexion = m_state.conexion;
    const bool offline = conexion == CONEXION_SIN;
    ui::setPlainText(m_chip,
        conexion == CONEXION_PROBANDO ? u"Probando la conexión…"_s
            : offline                 ? u"Sin conexión"_s
                                      : u"Conectado"_s);
    // While the connection is being tested the chip keeps the default color. Changing a dynamic
    // property does not restyle a widget by itself, hence the repolish.
    m_chip->setProperty("color", offline ? u"error"_s : conexion == CONEXION_LISTA ? u"success"_s : u"default"_s);
    repolish(m_chip);
    rebuildReview();
    m_review->setVisible(!m_review->isEmpty());
    m_review->setButtonsEnabled(!m_state.sending);

    // True also for a send whose outcome is not confirmed: it gets a warning instead of a success
    // notice, but still hides the fields and the mode choice, so no second send is offered here.
    const bool went = m_state.enviado && vueltoPudoSalir(*m_state.enviado);
    m_sent->setVisible(went);
    if (went)
        ui::setNotice(m_sent, m_state.enviado->estado == ESTADO_ENVIADO ? u"success"_s : u"warning"_s, QString(),
            vueltoSentText(*m_state.enviado));

    const bool manual = m_state.datos.modo == MODO_MANUAL;
    // In manual mode the choice stays visible so the cashier can go back. Otherwise it needs
    // trouble with the provider and no pending attempt: online without a notice hides it, offline
    // shows it, and offline with an attempt pending hides it, so a manual send is not offered
    // beside one that may still go through.
    const bool toggle = !went
        && (manual || (!m_state.intentoPendiente && (offline || (m_state.aviso && !m_state.aviso->texto.isEmpty()))));
    m_modes->setVisible(toggle);
    {
        // Checking one button unchecks the other through the exclusive group, so only the wanted
        // one is set; both are blocked because both may change.
        const QSignalBlocker blockProvider(m_modeProvider);
        const QSignalBlocker blockManual(m_modeManual);
        (manual ? m_modeManual : m_modeProvider)->setChecked(true);
    }
    m_manualNote->setVisible(!went && manual);
    m_offline->setVisible(!went && !manual && offline);
    m_retry->setVisible(!went && !manual && offline);
    const bool fields = !went && !manual && !offline;
    m_fields->setVisible(fields);
    // An edit returns through the owner as the same text. Writing it again would move the cursor
    // to the end, so inserting a digit in the middle of a phone number would throw the cursor off
    // after one key.
    if (m_phone->text() != m_state.datos.telefono)
        m_phone->setText(m_state.datos.telefono);
    if (m_document->text() != m_state.datos.documento)
        m_document->setText(m_state.datos.documento);
    // findText() gives -1 for a bank that is not in the list, and the current selection is then
    // kept.
    const int bank = m_bank->findText(m_state.datos.banco);
    if (bank >= 0 && bank != m_bank->currentIndex())
        m_bank->setCurrentIndex(bank);
    // Locked while sending, so the data on screen cannot drift from what was sent. The casts give
    // the list a single element type.
    for (QWidget* field :
        { static_cast<QWidget*>(m_phone), static_cast<QWidget*>(m_document), static_cast<QWidget*>(m_bank) })
        field->setEnabled(!m_state.sending);
    ui::setPlainText(m_amountNote, vueltoAmountText(m_state.montoBs, m_state.pidePin));
    m_amountNote->setVisible(fields);

    const bool provider = !went && !manual;
    // A pending notice is a warning, any other an error. Without text the old wording remains in
    // the box, but the next statement hides it.
    if (m_state.aviso && !m_state.aviso->texto.isEmpty())
        ui::setNotice(m_aviso, m_state.aviso->pendiente ? u"warning"_s : u"error"_s, QString(), m_state.aviso->texto);
    m_aviso->setVisible(provider && m_state.aviso && !m_state.aviso->texto.isEmpty());
    const VueltoStatusInput status { m_state.datos, m_state.enviado, conexion, m_state.montoBs };
    const QString blocking = vueltoStatusText(status);
    // Offline leaves this line blank because the offline notice already says why nothing can be
    // sent.
    setStatus(m_status, m_theme, u"warning"_s, provider && !offline ? blocking : QString());
    ui::setNotice(m_pending, u"info"_s, QString(), pendientesText(m_state.pendientes, false));
    // Pending sends are shown in every mode, even after this change went out.
    m_pending->setVisible(m_state.pendientes > 0);
}

} // namespace talmir::payments
