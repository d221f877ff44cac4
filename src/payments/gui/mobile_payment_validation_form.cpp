/*
 * Checks a payment with the provider before it is added, and falls back on a manual form when the
 * model allows it. The state lives in ValidationFormModel: this widget passes it the field texts,
 * calls it on clicks and Enter, and draws itself again on its `changed` signal or on any change of
 * text. One build serves mobile payments and transfers, which differ in whether the payer is
 * identified by phone or by document. Validated payments still unused are listed below the fields
 * and can be taken directly. The manual form and the account box come from the caller and are
 * taken over as children.
 */
#include "payments/gui/mobile_payment_validation_form.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "payments/gui/form_fields.h"
#include "payments/gui/provider_badge.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/row_list_model.h"
#include "ui/row_widget_view.h"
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

// The validated payments nobody used, one row each; a refresh keeps the rows that stay.
class UnusedPaymentsModel final : public ui::RowListModel<UnusedPayment>
{
public:
    using RowListModel::RowListModel;

    // The id decides which rows stay, so it has to be different for each payment.
    void setRows(const QList<UnusedPayment>& rows)
    {
        syncRows(rows, [](const UnusedPayment& payment) { return payment.id; });
    }

    // Gives a row's text for display and for accessibility; other roles, and an index without a
    // payment, get an empty value. The visible label is written separately by the view's fill
    // function.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const UnusedPayment* payment = rowAt(index);
        if (!payment || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
            return {};
        return u"%1, ref. %2"_s.arg(formatBs(payment->montoBs), payment->referencia);
    }
};

// Members are initialised in the order they are declared, so m_model has to come before m_mobile.
// The service is read back from the model because `context` has already been moved from.
MobilePaymentValidationForm::MobilePaymentValidationForm(ValidationFormContext context, const ui::Theme& theme,
    const CardTerminalRegistry* providers, const QString& providerKey, QWidget* accountBox, QWidget* manual,
    Notices* notices, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_notices(notices)
    , m_model(new ValidationFormModel(std::move(context), this))
    , m_mobile(m_model->context().servicio == SERVICIO_PAGO_MOVIL)
    , m_manual(manual)
{
    setObjectName(u"mobilePaymentValidationForm"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    if (providers)
        header->addWidget(new ProviderBadge(*providers, providerKey, ProviderBadge::Size::Small, this));
    auto* title = ui::plainLabel(m_mobile ? u"Validar pago móvil"_s : u"Validar transferencia"_s, this);
    title->setFont(theme.font(ui::TextStyle::Subtitle1));
    header->addWidget(title);
    header->addStretch(1);
    m_chip = ui::plainLabel(QString(), this);
    m_chip->setObjectName(u"connectionChip"_s);
    m_chip->setProperty("chip", u"soft"_s);
    header->addWidget(m_chip);
    column->addLayout(header);

    // Optional, like the manual form further down. Setting the parent makes this form its owner.
    if (accountBox) {
        accountBox->setParent(this);
        accountBox->setProperty("part", u"accountBox"_s);
        column->addWidget(accountBox);
    }

    m_offline = ui::noticeBox(u"warning"_s, QString(),
        u"Sin conexión con el servidor: la validación con SiTef no se puede usar ahora."_s, this);
    m_offline->setProperty("part", u"offlineNotice"_s);
    column->addWidget(m_offline);
    m_retry = button(u"retryButton"_s, u"Probar de nuevo"_s, false, this);
    connect(m_retry, &QPushButton::clicked, this, [this] { m_model->probe(); });
    column->addWidget(m_retry, 0, Qt::AlignLeft);

    m_fields = new QWidget(this);
    m_fields->setObjectName(u"validationFields"_s);
    auto* grid = new QVBoxLayout(m_fields);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    m_reference = digitsField(
        u"vReferenceField"_s, 12, m_mobile ? u"Mín. 8 dígitos"_s : u"La completa del comprobante"_s, m_fields);
    auto* firstRow = new QHBoxLayout;
    firstRow->setSpacing(8);
    firstRow->addWidget(captioned(u"Referencia"_s, m_reference, m_fields), 1);
    // Only one of the two fields is built. The other pointer stays null, and the code that goes
    // through the fields tests for it.
    if (m_mobile) {
        m_phone = digitsField(u"vPhoneField"_s, 11, u"04141234567"_s, m_fields);
        firstRow->addWidget(captioned(u"Teléfono de quien pagó"_s, m_phone, m_fields), 1);
    } else {
        m_document = documentField(u"vDocumentField"_s, u"V12345678"_s, m_fields);
        firstRow->addWidget(captioned(u"Cédula o RIF de quien pagó"_s, m_document, m_fields), 1);
    }
    grid->addLayout(firstRow);
    auto* secondRow = new QHBoxLayout;
    secondRow->setSpacing(8);
    m_bank = bankSelector(u"vBankField"_s, m_fields);
    secondRow->addWidget(captioned(u"Banco de quien pagó"_s, m_bank, m_fields), 2);
    m_amount = amountField(u"vAmountField"_s, u"Monto en Bs"_s, m_fields);
    // Filled before textChanged is connected, so render() isn't called while later widgets are
    // still missing.
    m_amount->setText(amountFieldText(m_model->context().remainingBs));
    secondRow->addWidget(captioned(u"Monto en Bs"_s, m_amount, m_fields), 1);
    grid->addLayout(secondRow);
    column->addWidget(m_fields);

    m_hint = statusLine(u"validateHint"_s, this);
    column->addWidget(m_hint);
    m_validate = button(u"validateButton"_s, u"Validar con SiTef y agregar"_s, true, this);
    connect(m_validate, &QPushButton::clicked, this, &MobilePaymentValidationForm::runValidation);
    column->addWidget(m_validate, 0, Qt::AlignRight);
    m_alert = ui::noticeBox(u"error"_s, QString(), QString(), this);
    m_alert->setProperty("part", u"validationAlert"_s);
    column->addWidget(m_alert);
    m_manualButton = button(u"manualButton"_s, u"Registrar a mano, sin validar"_s, false, this);
    // The mode changes first because entryField() answers by mode: asked earlier, it would give
    // the validation amount instead of the manual one.
    connect(m_manualButton, &QPushButton::clicked, this, [this] {
        m_model->setManual(true);
        if (QWidget* entry = entryField())
            entry->setFocus();
    });
    column->addWidget(m_manualButton, 0, Qt::AlignLeft);

    m_unused = new QWidget(this);
    auto* unusedColumn = new QVBoxLayout(m_unused);
    unusedColumn->setContentsMargins(0, 0, 0, 0);
    unusedColumn->setSpacing(4);
    m_unusedTitle = ui::plainLabel(u"Pagos ya validados, sin usar"_s, m_unused);
    m_unusedTitle->setFont(m_theme.font(ui::TextStyle::Subtitle2));
    m_unusedTitle->hide();
    unusedColumn->addWidget(m_unusedTitle);
    m_unusedModel = new UnusedPaymentsModel(this);
    // The first function makes an empty row and the second fills it with a payment. The button is
    // therefore not tied to a payment when made: it reads the row's "paymentId" at the click, and
    // the fill function must set that property each time.
    m_unusedView = new ui::RowWidgetView(
        [this](QWidget* parent) {
            auto* row = new QWidget(parent);
            row->setObjectName(u"unusedRow"_s);
            auto* line = new QHBoxLayout(row);
            line->addWidget(ui::plainLabel(QString(), row), 1);
            auto* use = button(u"useButton"_s, u"Usar"_s, false, row);
            connect(
                use, &QPushButton::clicked, this, [this, row] { useUnused(row->property("paymentId").toString()); });
            line->addWidget(use);
            return row;
        },
        [this](QWidget* row, const QModelIndex& index) {
            const UnusedPayment& payment = m_unusedModel->rows().at(index.row());
            row->setProperty("paymentId", payment.id);
            // Finds the label by type alone, so a row can hold just one QLabel; with a second one
            // this could write to the wrong place.
            ui::setPlainText(row->findChild<QLabel*>(), unusedPaymentText(payment, m_model->context().zone));
            // The gap to the next row is the row's own: the list has none.
            row->layout()->setContentsMargins(0, 0, 0, index.row() < m_unusedModel->rowCount() - 1 ? 4 : 0);
        },
        m_unused);
    m_unusedView->setObjectName(u"unusedList"_s);
    m_unusedView->setAccessibleName(u"Pagos ya validados, sin usar"_s);
    m_unusedView->setModel(m_unusedModel);
    m_unusedView->hide();
    unusedColumn->addWidget(m_unusedView);
    column->addWidget(m_unused);

    m_manualNotice = ui::noticeBox(u"warning"_s, QString(), QString(), this);
    m_manualNotice->setProperty("part", u"manualNotice"_s);
    column->addWidget(m_manualNotice);
    m_manualAction = button(u"manualAction"_s, QString(), false, this);
    // One button with two jobs. With the connection ready it leaves manual mode and puts the
    // cursor in the reference; otherwise it probes again and manual mode stays. render() picks the
    // label by the same condition, so the two must change together.
    connect(m_manualAction, &QPushButton::clicked, this, [this] {
        if (m_model->conexion() == CONEXION_LISTA) {
            m_model->setManual(false);
            m_reference->setFocus();
        } else {
            m_model->probe();
        }
    });
    column->addWidget(m_manualAction, 0, Qt::AlignLeft);
    if (m_manual) {
        m_manual->setParent(this);
        column->addWidget(m_manual);
    }
    column->addStretch(1);

    // textChanged also reports text set from code, so a new amount from setDue() or a cleared
    // reference renders without an explicit call.
    for (QLineEdit* field : { m_reference, m_phone, m_document, m_amount }) {
        if (!field)
            continue;
        connect(field, &QLineEdit::textChanged, this, &MobilePaymentValidationForm::render);
        onEnter(field, [this] { runValidation(); });
    }
    connect(m_model, &ValidationFormModel::changed, this, &MobilePaymentValidationForm::render);
    // Clears what belongs to the payment just accepted. The bank and the document stay, and the
    // amount waits for setDue() to bring the new remainder. Notices are optional.
    connect(m_model, &ValidationFormModel::accepted, this, [this](const QString& confirmation) {
        m_reference->clear();
        if (m_phone)
            m_phone->clear();
        if (m_notices)
            m_notices->success(confirmation, 6s);
    });
    // Drawn once before probing, so the form already shows a consistent state while the connection
    // is being tested.
    render();
    m_model->probe();
}

// The field that wasn't built gives an empty string, so the model gets the same structure for both
// services. The bank is the visible label, not the item's stored value.
ValidationFields MobilePaymentValidationForm::fields() const
{
    ValidationFields values;
    values.referencia = m_reference->text();
    values.telefono = m_phone ? m_phone->text() : QString();
    values.documento = m_document ? m_document->text() : QString();
    values.banco = m_bank->currentText();
    values.montoBs = m_amount->text();
    return values;
}

// Takes a new amount due without losing what the cashier typed. With 100 due and 40 typed, another
// call with 100 leaves the 40 alone; a call with 60 replaces it with the new remainder. The money
// and the used references are passed on in both cases.
void MobilePaymentValidationForm::setDue(double remainingBs, const PanelMoney& money, const QStringList& usadas)
{
    // Compared before the model is updated; afterwards the two values would be equal and the field
    // would never follow.
    const bool moved = remainingBs != m_model->context().remainingBs;
    m_model->setDue(remainingBs, money, usadas);
    if (moved)
        m_amount->setText(amountFieldText(remainingBs));
}

// Where the cursor should go in the current mode. The manual form's amount is found by its object
// name, "amountField", so renaming it there sends the focus back to this form's own amount. The
// result is null while that one is disabled, and callers have to test for it.
QWidget* MobilePaymentValidationForm::entryField() const
{
    if (m_model->isManual() && m_manual) {
        if (auto* amount = m_manual->findChild<QLineEdit*>(u"amountField"_s))
            return amount;
    }
    return m_amount->isEnabled() ? m_amount : nullptr;
}

// Enter in a field comes here without passing through the button, so the condition that enables
// the button is asked again.
void MobilePaymentValidationForm::runValidation()
{
    const ValidationFields values = fields();
    if (!m_model->canValidate(values))
        return;
    m_model->validate(values);
}

// Reads the model and writes to the widgets. It must not change the text of an input field,
// because textChanged leads straight back here.
void MobilePaymentValidationForm::render()
{
    const QString conexion = m_model->conexion();
    const bool manual = m_model->isManual();
    const bool offline = conexion == CONEXION_SIN;
    ui::setPlainText(m_chip,
        conexion == CONEXION_PROBANDO ? u"Probando la conexión…"_s
            : offline                 ? u"Sin conexión"_s
                                      : u"Conectado"_s);
    m_chip->setProperty("color", offline ? u"error"_s : conexion == CONEXION_LISTA ? u"success"_s : u"default"_s);
    repolish(m_chip);

    m_offline->setVisible(offline && !manual);
    m_retry->setVisible(offline && !manual);
    m_retry->setEnabled(!m_model->isValidating());
    m_fields->setVisible(!manual);
    const ValidationFields values = fields();
    const QString failing = m_model->check(values);
    // A reference or an amount is enough to show what is missing. The amount filled in from the
    // sum due counts too, while a phone, document or bank alone doesn't.
    const bool typed = !values.referencia.isEmpty() || !values.montoBs.isEmpty();
    setStatus(m_hint, m_theme, u"warning"_s,
        !manual && typed && !failing.isEmpty() ? u"Para validar: "_s + failing : QString());
    m_validate->setVisible(!manual);
    m_validate->setEnabled(m_model->canValidate(values));
    m_validate->setText(m_model->isValidating() ? u"Consultando con SiTef…"_s : u"Validar con SiTef y agregar"_s);
    // Locked while an answer is awaited, so the screen keeps showing the data being checked.
    // entryField() relies on this: a locked amount isn't offered for focus.
    for (QWidget* field : { static_cast<QWidget*>(m_reference), static_cast<QWidget*>(m_phone),
             static_cast<QWidget*>(m_document), static_cast<QWidget*>(m_bank), static_cast<QWidget*>(m_amount) }) {
        if (field)
            field->setEnabled(!m_model->isValidating());
    }

    const ValidationAlert& alert = m_model->alert();
    ui::setNotice(m_alert, alert.warning ? u"warning"_s : u"error"_s, QString(), alert.text);
    m_alert->setVisible(!manual && !alert.text.isEmpty());
    // Needs both the model's permission and a manual form to switch to; without the form, the
    // button would lead to an empty page.
    m_manualButton->setVisible(!manual && m_model->manualOffered() && m_manual);

    rebuildUnused();
    // Hides the whole section in manual mode. Within it, rebuildUnused() hides the title and the
    // list when there is nothing to offer, so both conditions apply.
    m_unused->setVisible(!manual);

    m_manualNotice->setVisible(manual);
    m_manualAction->setVisible(manual);
    if (manual) {
        ui::setNotice(m_manualNotice, u"warning"_s, QString(), m_model->manualWarning());
        m_manualAction->setText(conexion == CONEXION_LISTA ? u"Validar"_s : u"Probar de nuevo"_s);
    }
    if (m_manual)
        m_manual->setVisible(manual);
}

// Runs on every render, so the list follows the model without a signal of its own. Title and list
// appear and disappear together.
void MobilePaymentValidationForm::rebuildUnused()
{
    const QList<UnusedPayment> offered = m_model->offered();
    m_unusedModel->setRows(offered);
    m_unusedTitle->setVisible(!offered.isEmpty());
    m_unusedView->setVisible(!offered.isEmpty());
}

// Looks the id up among the rows now listed, so a click on a payment that has since left the list
// does nothing. The amount and both references come from that row, not from the input fields.
void MobilePaymentValidationForm::useUnused(const QString& id)
{
    for (const UnusedPayment& payment : m_unusedModel->rows()) {
        if (payment.id == id) {
            m_model->use(payment.id, payment.montoBs, payment.referencia, payment.referenciaDelBanco);
            m_model->probe();
            return;
        }
    }
}

} // namespace talmir::payments
