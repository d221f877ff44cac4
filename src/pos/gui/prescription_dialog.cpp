#include "pos/gui/prescription_dialog.h"

#include "core/chained_error.h"
#include "core/formatters.h"
#include "ui/plain_text.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

QString units(double n)
{
    return formatDecimal(n, 0, 3) + (n == 1 ? u" unidad"_s : u" unidades"_s);
}

QLabel* wrapped(const QString& text, const QString& name = {})
{
    auto* label = ui::plainLabel(text);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

QLabel* toneBox(const QString& text, const ui::Tones& tones, const QString& name)
{
    auto* label = wrapped(text, name);
    label->setStyleSheet(u"QLabel { background: %1; color: %2; border-radius: 6px; padding: 8px; }"_s.arg(
        ui::cssColor(tones.lighter), ui::cssColor(tones.darker)));
    return label;
}

QString issuedText(const data::Prescription& prescription)
{
    const QDateTime issued = QDateTime::fromString(prescription.issuedAt, Qt::ISODateWithMs);
    QString text = issued.isValid() ? u"Emitido "_s + formatFecha(issued) : u"Sin fecha de emisión"_s;
    if (!prescription.prescriptionNumber.isEmpty())
        text += u" · #"_s + prescription.prescriptionNumber;
    return text;
}

} // namespace

PrescriptionDialog::PrescriptionDialog(PrescriptionRequest request, PrescriptionServices services,
    payments::SupervisorPinPrompt supervisor, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_request(std::move(request))
    , m_services(std::move(services))
    , m_supervisor(std::move(supervisor))
    , m_theme(theme)
{
    setObjectName(u"prescriptionDialog"_s);
    setWindowTitle(u"Producto requiere récipe"_s);
    setMinimumWidth(620);
    auto* column = new QVBoxLayout(this);
    auto* title = ui::plainLabel(u"Producto requiere récipe"_s);
    title->setObjectName(u"dialogTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    column->addWidget(wrapped(u"%1 · pedido de %2"_s.arg(m_request.productName, units(m_request.requestedQty))));

    m_cancel = new QPushButton(u"Cancelar"_s);
    m_cancel->setObjectName(u"cancel"_s);
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    if (m_request.customerId.isEmpty()) {
        column->addWidget(toneBox(u"Asocia un cliente registrado al ticket antes de dispensar este producto."_s,
            theme.colors.warning, u"noCustomer"_s));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(m_cancel);
        column->addLayout(buttons);
        m_cancel->setFocus();
        return;
    }

    QList<data::Prescription> prescriptions;
    QString loadError;
    try {
        prescriptions = data::findActivePrescriptionsByCustomer(m_services.db, m_services.clock, m_request.customerId);
    } catch (const std::exception& error) {
        loadError = QString::fromUtf8(error.what());
    }
    m_choices = choosePrescriptions(prescriptions, m_request.productId, m_request.requestedQty, m_services.clock.now());
    if (!loadError.isEmpty())
        column->addWidget(toneBox(loadError, theme.colors.error, u"loadError"_s));

    m_covering = new QListWidget;
    m_covering->setObjectName(u"coveringList"_s);
    m_covering->installEventFilter(this);
    if (!m_choices.covering.isEmpty()) {
        column->addWidget(wrapped(u"Seleccione el récipe que cubre esta dispensación."_s));
        for (const PrescriptionPick& pick : std::as_const(m_choices.covering)) {
            QString text = u"Dr. "_s + pick.prescription.doctorName + u"\n"_s + issuedText(pick.prescription);
            if (!pick.item.posology.isEmpty())
                text += u"\n"_s + pick.item.posology;
            text += u"\n"_s + formatDecimal(pick.remaining, 0, 3)
                + (pick.remaining == 1 ? u" pendiente"_s : u" pendientes"_s);
            new QListWidgetItem(text, m_covering);
        }
        m_covering->setCurrentRow(0);
        column->addWidget(m_covering, 1);
        connect(m_covering, &QListWidget::itemActivated, this, [this] { choose(m_covering->currentRow()); });
    } else {
        m_covering->hide();
        const QString who = m_request.customerName.isEmpty() ? u"El cliente"_s : m_request.customerName;
        const QString text = m_choices.notEnough.isEmpty()
            ? u"%1 no tiene récipes activos con stock pendiente para %2."_s.arg(who, m_request.productName)
            : u"%1 tiene récipe para %2, pero no alcanza para %3."_s.arg(
                who, m_request.productName, units(m_request.requestedQty));
        column->addWidget(toneBox(text, theme.colors.warning, u"shortText"_s));
        for (const PrescriptionPick& pick : std::as_const(m_choices.notEnough))
            column->addWidget(
                wrapped(u"Dr. %1 · %2 · %3 %4"_s.arg(pick.prescription.doctorName, issuedText(pick.prescription),
                    formatDecimal(pick.remaining, 0, 3), pick.remaining == 1 ? u"autoriza"_s : u"autorizan"_s)));
        if (!m_choices.notEnough.isEmpty())
            column->addWidget(
                wrapped(u"Cancele y pida la cantidad que el récipe autoriza, o cargue el récipe nuevo que "
                        "trajo el cliente."_s));
    }

    // The form for the paper prescription.
    m_form = new QWidget;
    m_form->setObjectName(u"form"_s);
    auto* formColumn = new QVBoxLayout(m_form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->addWidget(wrapped(u"Cargue los datos del récipe físico que trajo el cliente."_s));
    auto* grid = new QFormLayout;
    const auto addField = [&](const QString& key, const QString& label, const QString& placeholder) {
        auto* edit = new QLineEdit;
        edit->setObjectName(key);
        edit->setPlaceholderText(placeholder);
        edit->installEventFilter(this);
        auto* error = ui::plainLabel(QString());
        error->setObjectName(key + u"Error"_s);
        error->setFont(theme.font(ui::TextStyle::Caption));
        error->setStyleSheet(u"QLabel { color: %1; }"_s.arg(ui::cssColor(theme.colors.error.main)));
        error->hide();
        auto* cell = new QVBoxLayout;
        cell->setSpacing(2);
        cell->addWidget(edit);
        cell->addWidget(error);
        grid->addRow(label, cell);
        m_fields.insert(key, edit);
        m_errors.insert(key, error);
        connect(edit, &QLineEdit::textChanged, this, &PrescriptionDialog::refreshForm);
    };
    const bool controlled = m_request.isControlled;
    addField(u"doctorName"_s, u"Nombre del médico"_s, u"O escríbalo a mano"_s);
    addField(u"doctorId"_s, u"Cédula del médico"_s, u"V-12345678"_s);
    addField(u"doctorMpps"_s, u"MPPS del médico"_s, u"MPPS-12345"_s);
    addField(u"rxNumber"_s, u"Número del récipe"_s, QString());
    addField(u"patientName"_s, u"Nombre del paciente"_s, u"El que dice el récipe, aunque compre otro"_s);
    addField(u"patientDocument"_s, u"Cédula del paciente"_s, u"V-12345678"_s);
    addField(u"authorizedQty"_s, u"Cantidad autorizada"_s, u"Mínimo "_s + formatDecimal(m_request.requestedQty, 0, 3));
    addField(u"posology"_s, u"Posología (opcional)"_s, u"Ej. 1 cada 8 hs por 7 días"_s);
    m_fields.value(u"authorizedQty"_s)->setText(formatDecimal(std::ceil(m_request.requestedQty), 0, 0));
    formColumn->addLayout(grid);
    if (controlled)
        formColumn->addWidget(
            wrapped(u"Obligatorio: sin MPPS el médico no puede prescribir controlados. El número no se "
                    "repite para el mismo médico."_s));
    formColumn->addWidget(toneBox(u"Tome foto del récipe físico y súbala después desde Récipes en el admin. Por ahora "
                                  "el récipe queda registrado sin imagen."_s,
        theme.colors.info, u"photoNote"_s));
    m_form->hide();
    column->addWidget(m_form);

    // The patient defaults to the customer on the cart.
    if (validatePersonName(m_request.customerName).valid)
        m_fields.value(u"patientName"_s)->setText(m_request.customerName);

    m_failureLabel = toneBox(QString(), theme.colors.error, u"failureText"_s);
    m_failureLabel->hide();
    column->addWidget(m_failureLabel);

    auto* buttons = new QHBoxLayout;
    auto* loadNew = new QPushButton(u"Cargar récipe nuevo aquí"_s);
    loadNew->setObjectName(u"loadNew"_s);
    loadNew->setAutoDefault(false);
    m_create = new QPushButton(u"Crear récipe y dispensar"_s);
    m_create->setObjectName(u"createButton"_s);
    m_create->setAutoDefault(false);
    m_create->hide();
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(loadNew);
    buttons->addWidget(m_create);
    column->addLayout(buttons);
    connect(loadNew, &QPushButton::clicked, this, [this, loadNew] {
        loadNew->hide();
        showForm();
    });
    connect(m_create, &QPushButton::clicked, this, [this] {
        if (formValid() && !m_saving)
            runCreate();
    });
    if (m_choices.covering.isEmpty())
        loadNew->setFocus();
    else
        m_covering->setFocus();
    refreshForm();
}

PrescriptionDialog::~PrescriptionDialog()
{
    *m_alive = false;
}

void PrescriptionDialog::choose(int row)
{
    if (row < 0 || row >= m_choices.covering.size())
        return;
    m_pick = m_choices.covering.at(row);
    accept();
}

void PrescriptionDialog::showForm()
{
    m_covering->hide();
    m_form->show();
    m_create->show();
    m_fields.value(u"doctorName"_s)->setFocus();
    refreshForm();
}

bool PrescriptionDialog::formValid() const
{
    const auto text = [this](const QString& key) { return m_fields.value(key)->text(); };
    if (text(u"doctorName"_s).trimmed().isEmpty())
        return false;
    if (m_request.isControlled) {
        for (const char* key : { "doctorMpps", "rxNumber", "patientName", "patientDocument" }) {
            if (text(QString::fromLatin1(key)).trimmed().isEmpty())
                return false;
        }
    }
    bool ok = false;
    const double quantity = text(u"authorizedQty"_s).trimmed().replace(u',', u'.').toDouble(&ok);
    return validatePersonName(text(u"doctorName"_s), u"El nombre del médico"_s).valid
        && validatePersonDocument(text(u"doctorId"_s), u"El médico"_s).valid
        && validateMpps(text(u"doctorMpps"_s)).valid
        && validateCode(text(u"rxNumber"_s), u"El número del récipe"_s).valid
        && validatePersonName(text(u"patientName"_s), u"El nombre del paciente"_s).valid
        && validatePersonDocument(text(u"patientDocument"_s), u"El paciente"_s).valid && ok
        && validateQuantity(quantity, std::ceil(m_request.requestedQty)).valid;
}

void PrescriptionDialog::refreshForm()
{
    if (!m_create)
        return;
    const auto text = [this](const QString& key) { return m_fields.value(key)->text(); };
    bool ok = false;
    const double quantity = text(u"authorizedQty"_s).trimmed().replace(u',', u'.').toDouble(&ok);
    QMap<QString, FieldCheck> checks {
        { u"doctorName"_s, validatePersonName(text(u"doctorName"_s), u"El nombre del médico"_s) },
        { u"doctorId"_s, validatePersonDocument(text(u"doctorId"_s), u"El médico"_s) },
        { u"doctorMpps"_s, validateMpps(text(u"doctorMpps"_s)) },
        { u"rxNumber"_s, validateCode(text(u"rxNumber"_s), u"El número del récipe"_s) },
        { u"patientName"_s, validatePersonName(text(u"patientName"_s), u"El nombre del paciente"_s) },
        { u"patientDocument"_s, validatePersonDocument(text(u"patientDocument"_s), u"El paciente"_s) },
        { u"authorizedQty"_s, validateQuantity(ok ? quantity : std::nan(""), std::ceil(m_request.requestedQty)) },
    };
    if (m_request.isControlled) {
        // A field a controlled prescription needs shows as missing at once.
        for (const char* key : { "doctorMpps", "rxNumber", "patientName", "patientDocument" }) {
            const QString name = QString::fromLatin1(key);
            if (text(name).trimmed().isEmpty())
                checks[name] = FieldCheck::fail(u"Obligatorio en un controlado."_s);
        }
    }
    for (auto it = checks.constBegin(); it != checks.constEnd(); ++it) {
        QLabel* error = m_errors.value(it.key());
        const bool required = m_request.isControlled && !it->valid && text(it.key()).trimmed().isEmpty();
        const bool show = required || m_touched.showError(it.key(), *it);
        ui::setPlainText(error, show ? it->reason : QString());
        error->setVisible(show);
    }
    m_create->setText(m_saving ? u"Creando…"_s : u"Crear récipe y dispensar"_s);
    m_create->setEnabled(!m_saving && formValid());
    m_cancel->setEnabled(!m_saving);
}

bool PrescriptionDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_covering && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            choose(m_covering->currentRow());
            return true;
        }
    }
    if (event->type() == QEvent::FocusOut) {
        for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it) {
            if (it.value() == watched) {
                m_touched.touch(it.key());
                if (it.key() == u"authorizedQty") {
                    // Cut to whole units when the field is left.
                    bool ok = false;
                    const double typed = it.value()->text().trimmed().replace(u',', u'.').toDouble(&ok);
                    if (ok && std::isfinite(typed))
                        it.value()->setText(formatDecimal(std::floor(typed), 0, 0));
                }
                refreshForm();
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

QCoro::Task<> PrescriptionDialog::runCreate()
{
    const auto alive = m_alive;
    m_saving = true;
    refreshForm();
    const QString product = m_request.productName;
    payments::PinRequest request { u"crear récipe médico"_s, u"prescriptions.manage"_s };
    if (m_request.isControlled) {
        request.reason = u"crear el récipe y dispensar el controlado "_s + product;
        request.autorizaciones = { { u"prescriptions.manage"_s, u"crear el récipe médico de "_s + product },
            { u"controlados.dispense"_s, u"dispensar el controlado "_s + product } };
    }
    std::optional<data::SupervisorAuthorization> authorization;
    if (m_supervisor)
        authorization = co_await m_supervisor(request);
    if (!*alive)
        co_return;
    if (!authorization || !authorization->valid) {
        m_saving = false;
        refreshForm();
        co_return;
    }
    const auto text = [this](const QString& key) { return m_fields.value(key)->text().trimmed(); };
    NewPrescription input;
    input.customerId = m_request.customerId;
    input.doctorName = text(u"doctorName"_s);
    input.doctorIdNumber = text(u"doctorId"_s);
    input.doctorMpps = text(u"doctorMpps"_s);
    input.prescriptionNumber = text(u"rxNumber"_s);
    input.patientName = text(u"patientName"_s);
    input.patientDocument = text(u"patientDocument"_s);
    input.issuedAt = m_services.clock.now();
    input.controlled = m_request.isControlled;
    input.items = { { m_request.productId, std::floor(text(u"authorizedQty"_s).replace(u',', u'.').toDouble()),
        text(u"posology"_s) } };
    m_failure.clear();
    std::optional<data::Prescription> created;
    try {
        created = co_await createPrescription(m_services, input);
    } catch (const PrescriptionError& error) {
        m_failure = error.message();
    } catch (const ChainedError& error) {
        m_failure = error.message();
    } catch (const std::exception& error) {
        m_failure = QString::fromUtf8(error.what());
    }
    if (!*alive)
        co_return;
    m_saving = false;
    if (!created) {
        m_failure = u"Error al crear récipe: "_s + m_failure;
        ui::setPlainText(m_failureLabel, m_failure);
        m_failureLabel->show();
        refreshForm();
        co_return;
    }
    for (const data::PrescriptionItem& item : created->items) {
        if (item.productId == m_request.productId) {
            m_pick = PrescriptionPick { *created, item, item.quantityPrescribed - item.quantityDispensed,
                m_request.isControlled ? authorization->userId : QString() };
            accept();
            co_return;
        }
    }
    m_failure = u"Récipe creado pero no se pudo asociar el item"_s;
    ui::setPlainText(m_failureLabel, m_failure);
    m_failureLabel->show();
    refreshForm();
}

} // namespace talmir::pos::gui
