/*
 * Finds the prescription that covers a dispensing, or records one from paper, either to dispense
 * at once or just to keep it. The constructor reads the customer's prescriptions and shows a list
 * to choose from, an explanation of why none serves, or directly the form. Form input ends in
 * refreshForm, which derives error texts and button states from fieldChecks. Saving is a coroutine
 * that asks for a PIN, creates the prescription and closes the dialog. The caller then reads the
 * results: a dispensing leaves a pick, a capture leaves only a notice.
 */
#include "pos/gui/prescription_dialog.h"

#include "core/chained_error.h"
#include "core/formatters.h"
#include "pos/gui/search_pick_field.h"
#include "ui/date_field.h"
#include "ui/dialog_fit.h"
#include "ui/plain_text.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// Only exactly 1 takes the singular; 0.5 and 2 both read "unidades".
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

// The role's name is set as a dynamic property, which a style sheet can select on to colour the
// box.
QLabel* toneBox(const QString& text, ui::ColorRole role, const QString& name)
{
    auto* label = wrapped(text, name);
    label->setProperty("box", ui::colorRoleName(role));
    return label;
}

// Starts hidden and empty; showCaption fills and reveals it when there is something to say.
QLabel* caption(const ui::Theme& theme, const QString& name, const QString& tone)
{
    auto* label = ui::plainLabel(QString());
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(label, tone);
    label->hide();
    return label;
}

// An empty text hides the label, so that it takes no room in its layout.
void showCaption(QLabel* label, const QString& text)
{
    ui::setPlainText(label, text);
    label->setVisible(!text.isEmpty());
}

// Missing numbers are spelled out, so a doctor with neither reads as the name followed by "sin
// MPPS" and "sin cédula", and doctors of the same name can still be told apart when their numbers
// are known.
QString prescriberOption(const data::Prescriber& doctor)
{
    return u"%1 · %2 · %3"_s.arg(doctor.fullName,
        doctor.mppsNumber.trimmed().isEmpty() ? u"sin MPPS"_s : u"MPPS "_s + doctor.mppsNumber.trimmed(),
        doctor.nationalId.trimmed().isEmpty() ? u"sin cédula"_s : doctor.nationalId.trimmed());
}

// The keys of the fields a controlled prescription cannot leave empty.
const QStringList& controlledRequired()
{
    static const QStringList keys { u"doctorMpps"_s, u"rxNumber"_s, u"patientName"_s, u"patientDocument"_s };
    return keys;
}

// A date that does not parse, an empty one included, gives "Sin fecha de emisión"; the
// prescription number is added only if there is one.
QString issuedText(const data::Prescription& prescription)
{
    const QDateTime issued = QDateTime::fromString(prescription.issuedAt, Qt::ISODateWithMs);
    QString text = issued.isValid() ? u"Emitido "_s + formatFecha(issued) : u"Sin fecha de emisión"_s;
    if (!prescription.prescriptionNumber.isEmpty())
        text += u" · #"_s + prescription.prescriptionNumber;
    return text;
}

} // namespace

// Builds one of three layouts. Dispensing without a customer shows a warning and a cancel button;
// dispensing with one shows the covering prescriptions or why none covers, with the form hidden
// behind a button; capture mode opens the form at once. The widgets are created in an order that
// matters, as refreshForm does nothing until m_create exists.
PrescriptionDialog::PrescriptionDialog(PrescriptionRequest request, PrescriptionServices services,
    payments::SupervisorPinPrompt supervisor, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_request(std::move(request))
    , m_services(std::move(services))
    , m_supervisor(std::move(supervisor))
    , m_theme(theme)
{
    const bool capture = m_request.captureMode;
    setObjectName(u"prescriptionDialog"_s);
    const QString titleText = capture ? u"Cargar récipe"_s : u"Producto requiere récipe"_s;
    setWindowTitle(titleText);
    setMinimumWidth(capture ? 920 : 620);
    auto* column = new QVBoxLayout(this);
    auto* title = ui::plainLabel(titleText);
    title->setObjectName(u"dialogTitle"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    column->addWidget(wrapped(capture
            ? u"Récipe que trajo %1"_s.arg(m_request.customerName.isEmpty() ? u"el paciente"_s : m_request.customerName)
            : u"%1 · pedido de %2"_s.arg(m_request.productName, units(m_request.requestedQty)),
        u"subtitle"_s));

    m_cancel = new QPushButton(u"Cancelar"_s);
    m_cancel->setObjectName(u"cancel"_s);
    // Buttons in a QDialog are auto-default, so Enter in a text field would press one of them.
    // Each button here turns that off, which leaves Enter to eventFilter.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    // A dispensed prescription is looked up by customer, so without an id there is nothing to list
    // and the form is not built either.
    if (m_request.customerId.isEmpty() && !capture) {
        column->addWidget(toneBox(u"Asocie un cliente registrado al ticket antes de dispensar este producto."_s,
            ui::ColorRole::Warning, u"noCustomer"_s));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(m_cancel);
        column->addLayout(buttons);
        ui::fitToScreen(this);
        m_cancel->setFocus();
        return;
    }

    m_covering = new QListWidget(this);
    m_covering->setObjectName(u"coveringList"_s);
    // Lets eventFilter treat Enter and Space on the list as choosing the current row.
    m_covering->installEventFilter(this);
    m_covering->hide();
    if (!capture) {
        QList<data::Prescription> prescriptions;
        QString loadError;
        // A failed read does not close the dialog: the error is shown, the choices are made from
        // an empty list, and the new prescription can still be loaded by hand.
        try {
            prescriptions
                = data::findActivePrescriptionsByCustomer(m_services.db, m_services.clock, m_request.customerId);
        } catch (const std::exception& error) {
            loadError = QString::fromUtf8(error.what());
        }
        // Splits the prescriptions for this product by the quantity requested: those that cover it
        // can be chosen, those with too few units left are only listed as an explanation.
        m_choices
            = choosePrescriptions(prescriptions, m_request.productId, m_request.requestedQty, m_services.clock.now());
        if (!loadError.isEmpty())
            column->addWidget(toneBox(loadError, ui::ColorRole::Error, u"loadError"_s));
    }
    if (!m_choices.covering.isEmpty()) {
        column->addWidget(wrapped(u"Seleccione el récipe que cubre esta dispensación."_s));
        // One row for each entry and in the same order, because choose uses the row number as an
        // index into m_choices.covering.
        for (const PrescriptionPick& pick : std::as_const(m_choices.covering)) {
            QString text = u"Dr. "_s + pick.prescription.doctorName + u"\n"_s + issuedText(pick.prescription);
            if (!pick.item.posology.isEmpty())
                text += u"\n"_s + pick.item.posology;
            text += u"\n"_s + formatDecimal(pick.remaining, 0, 3)
                + (pick.remaining == 1 ? u" pendiente"_s : u" pendientes"_s);
            new QListWidgetItem(text, m_covering);
        }
        // With the first row current and the focus set on the list below, Enter at once picks the
        // first prescription.
        m_covering->setCurrentRow(0);
        m_covering->show();
        column->addWidget(m_covering, 1);
        connect(m_covering, &QListWidget::itemActivated, this, [this] { choose(m_covering->currentRow()); });
    } else if (!capture) {
        const QString who = m_request.customerName.isEmpty() ? u"El cliente"_s : m_request.customerName;
        // Tells two cases apart: no prescription with units left for the product, or one that
        // falls short. With 2 units left and 3 requested the second text appears, followed by a
        // line for each short prescription.
        const QString text = m_choices.notEnough.isEmpty()
            ? u"%1 no tiene récipes activos con stock pendiente para %2."_s.arg(who, m_request.productName)
            : u"%1 tiene récipe para %2, pero no alcanza para %3."_s.arg(
                who, m_request.productName, units(m_request.requestedQty));
        column->addWidget(toneBox(text, ui::ColorRole::Warning, u"shortText"_s));
        for (const PrescriptionPick& pick : std::as_const(m_choices.notEnough))
            column->addWidget(
                wrapped(u"Dr. %1 · %2 · %3 %4"_s.arg(pick.prescription.doctorName, issuedText(pick.prescription),
                    formatDecimal(pick.remaining, 0, 3), pick.remaining == 1 ? u"autoriza"_s : u"autorizan"_s)));
        if (!m_choices.notEnough.isEmpty())
            column->addWidget(
                wrapped(u"Cancele y pida la cantidad que el récipe autoriza, o cargue el récipe nuevo que "
                        "trajo el cliente."_s));
    }

    // Built for both modes but left hidden; showForm reveals it. It must exist before the buttons,
    // whose handlers read its fields.
    buildForm(column);

    m_failureLabel = toneBox(QString(), ui::ColorRole::Error, u"failureText"_s);
    m_failureLabel->hide();
    column->addWidget(m_failureLabel);

    auto* buttons = new QHBoxLayout;
    auto* loadNew = new QPushButton(u"Cargar récipe nuevo aquí"_s);
    loadNew->setObjectName(u"loadNew"_s);
    loadNew->setAutoDefault(false);
    m_create = new QPushButton(capture ? u"Guardar récipe"_s : u"Crear récipe y dispensar"_s);
    m_create->setObjectName(u"createButton"_s);
    m_create->setAutoDefault(false);
    m_create->hide();
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(loadNew);
    buttons->addWidget(m_create);
    column->addLayout(buttons);
    ui::fitToScreen(this);
    // Switching to the form is one-way: the button hides itself and showForm hides the list, so
    // choosing and typing are not on screen together.
    connect(loadNew, &QPushButton::clicked, this, [this, loadNew] {
        loadNew->hide();
        showForm();
    });
    connect(m_create, &QPushButton::clicked, this, [this] {
        // Checked again at the click, so a save cannot start from invalid fields or run twice.
        if (formValid() && !m_saving)
            runCreate();
    });
    if (capture) {
        loadNew->hide();
        showForm();
    } else if (m_choices.covering.isEmpty()) {
        loadNew->setFocus();
    } else {
        m_covering->setFocus();
    }
    // First full refresh for the dispensing layouts; calls made while the fields were being filled
    // had no effect yet.
    refreshForm();
}

// Builds the fields both modes share, then the medicine part for a capture, or quantity and
// posology for a dispensing. Patient data is filled in last, once the fields it writes to exist.
void PrescriptionDialog::buildForm(QVBoxLayout* column)
{
    const ui::Theme& theme = m_theme;
    const bool capture = m_request.captureMode;
    m_form = new QWidget;
    m_form->setObjectName(u"form"_s);
    auto* formColumn = new QVBoxLayout(m_form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->addWidget(wrapped(u"Cargue los datos del récipe físico que trajo el cliente."_s));
    auto* sides = new QHBoxLayout;
    auto* grid = new QFormLayout;
    sides->addLayout(grid, 1);
    formColumn->addLayout(sides);

    m_doctorSearch = new SearchPickField(u"doctorSearch"_s, u"Nombre, MPPS o cédula…"_s, kPrescriberSearchDelay);
    m_doctorSearch->status()->setFont(theme.font(ui::TextStyle::Caption));
    m_doctorSearch->setEmptyTexts(
        u"Escriba para buscar en el maestro"_s, u"Esta caja no tiene ese médico guardado: escríbalo abajo"_s);
    // The options are built from m_prescribers in its own order, so the row that picked reports
    // can index that list in pickPrescriber. Each search replaces the list.
    m_doctorSearch->setSearch([this](const QString& text) {
        try {
            m_prescribers = data::searchLocalPrescribers(m_services.db, text);
        } catch (const std::exception&) {
            m_prescribers.clear(); // a failed search finds nobody; the doctor is typed by hand
        }
        QStringList options;
        for (const data::Prescriber& doctor : std::as_const(m_prescribers))
            options << prescriberOption(doctor);
        return options;
    });
    connect(m_doctorSearch, &SearchPickField::picked, this, &PrescriptionDialog::pickPrescriber);
    grid->addRow(u"Buscar médico (maestro)"_s, m_doctorSearch);

    // The key ties everything together: it names the widget, finds the edit, its error and its
    // hint in the three maps, and is the key under which fieldChecks reports. A field added here
    // without a check gets no error text.
    const auto addField = [&](QFormLayout* to, const QString& key, const QString& label, const QString& placeholder) {
        auto* edit = new QLineEdit;
        edit->setObjectName(key);
        edit->setPlaceholderText(placeholder);
        edit->installEventFilter(this);
        auto* error = caption(theme, key + u"Error"_s, u"error"_s);
        auto* hint = caption(theme, key + u"Hint"_s, u"secondary"_s);
        auto* cell = new QVBoxLayout;
        cell->setSpacing(2);
        cell->addWidget(edit);
        cell->addWidget(error);
        cell->addWidget(hint);
        to->addRow(label, cell);
        m_fields.insert(key, edit);
        m_errors.insert(key, error);
        m_hints.insert(key, hint);
        connect(edit, &QLineEdit::textChanged, this, &PrescriptionDialog::refreshForm);
    };
    addField(grid, u"doctorName"_s, u"Nombre del médico"_s, QString());
    addField(grid, u"doctorId"_s, u"Cédula del médico"_s, u"V-12345678"_s);
    addField(grid, u"doctorMpps"_s, u"MPPS del médico"_s, u"MPPS-12345"_s);
    addField(grid, u"rxNumber"_s, u"Número del récipe"_s, QString());
    addField(grid, u"patientName"_s, u"Nombre del paciente"_s, QString());
    addField(grid, u"patientDocument"_s, u"Cédula del paciente"_s, u"V-12345678"_s);
    // A doctor typed by hand is not the one chosen from the master.
    connect(m_fields.value(u"doctorName"_s), &QLineEdit::textEdited, this, [this] {
        // textEdited comes from typing and not from setText, so filling the name in pickPrescriber
        // does not drop the doctor's id, while a correction by hand does.
        m_prescriberId.clear();
        refreshForm();
    });
    if (capture) {
        sides->addSpacing(16);
        sides->addWidget(buildCapturePart(), 1);
    } else {
        addField(grid, u"authorizedQty"_s, u"Cantidad autorizada"_s, QString());
        addField(grid, u"posology"_s, u"Posología (opcional)"_s, u"Ej. 1 cada 8 hs por 7 días"_s);
        // Rounded up because the field holds whole units: a request for 2.5 prefills 3, which is
        // also the lowest value fieldChecks accepts.
        m_fields.value(u"authorizedQty"_s)->setText(formatDecimal(std::ceil(m_request.requestedQty), 0, 0));
        showCaption(m_hints.value(u"authorizedQty"_s), u"Mínimo "_s + formatDecimal(m_request.requestedQty, 0, 3));
    }
    formColumn->addWidget(toneBox(u"Tome foto del récipe físico y súbala después desde Récipes en el admin. Por ahora "
                                  "el récipe queda registrado sin imagen."_s,
        ui::ColorRole::Info, u"photoNote"_s));
    m_form->hide();
    column->addWidget(m_form);

    // The patient starts as the customer on the sale.
    if (!m_request.customerId.isEmpty() || !m_request.customerName.isEmpty()) {
        // Only a starting value that can be overwritten, as the patient on the paper may be
        // someone other than the buyer. Empty defaults leave the field blank.
        const PatientDefaults patient = patientDefaults(m_services.db, m_request.customerId, m_request.customerName);
        if (!patient.name.isEmpty())
            m_fields.value(u"patientName"_s)->setText(patient.name);
        if (!patient.document.isEmpty())
            m_fields.value(u"patientDocument"_s)->setText(patient.document);
    }
}

// Builds the date, the expiry and the medicine list. It runs in capture mode alone, so the widgets
// made here are absent while dispensing and code shared by both modes has to check for them or for
// the mode.
QWidget* PrescriptionDialog::buildCapturePart()
{
    const ui::Theme& theme = m_theme;
    auto* part = new QWidget;
    auto* grid = new QFormLayout(part);
    grid->setContentsMargins(0, 0, 0, 0);

    m_date = new ui::DateField;
    m_date->setObjectName(u"issuedDate"_s);
    m_date->setRequired(true);
    // Starts on the clock's business date, the same value formValid uses as the latest date
    // allowed.
    m_date->setValue(m_services.clock.businessDate().toString(Qt::ISODate));
    m_dateError = caption(theme, u"issuedDateError"_s, u"error"_s);
    auto* dateCell = new QVBoxLayout;
    dateCell->setSpacing(2);
    dateCell->addWidget(m_date);
    dateCell->addWidget(m_dateError);
    grid->addRow(u"Fecha del récipe"_s, dateCell);
    connect(m_date->editor(), &QLineEdit::textChanged, this, &PrescriptionDialog::refreshForm);

    m_expiry = ui::plainLabel(u"—"_s);
    m_expiry->setObjectName(u"expiry"_s);
    m_expiryHint = caption(theme, u"expiryHint"_s, u"secondary"_s);
    auto* expiryCell = new QVBoxLayout;
    expiryCell->setSpacing(2);
    expiryCell->addWidget(m_expiry);
    expiryCell->addWidget(m_expiryHint);
    grid->addRow(u"Vence"_s, expiryCell);

    m_medicines = new QListWidget;
    m_medicines->setObjectName(u"medicineList"_s);
    m_medicines->setMinimumHeight(96);
    m_medicines->setMaximumHeight(150);
    m_medicines->setWordWrap(true);
    m_medicines->installEventFilter(this);
    m_remove = new QPushButton(u"Quitar"_s);
    m_remove->setObjectName(u"removeMedicine"_s);
    m_remove->setAutoDefault(false);
    auto* listCell = new QVBoxLayout;
    listCell->setSpacing(4);
    listCell->addWidget(m_medicines);
    listCell->addWidget(m_remove, 0, Qt::AlignRight);
    grid->addRow(u"Medicamentos del récipe"_s, listCell);
    connect(m_remove, &QPushButton::clicked, this, &PrescriptionDialog::removeMedicine);

    m_medicineSearch = new SearchPickField(u"medicineSearch"_s, u"Nombre o código..."_s, {});
    m_medicineSearch->status()->setFont(theme.font(ui::TextStyle::Caption));
    m_medicineSearch->setEmptyTexts(u"Escriba para buscar el medicamento"_s, u"Sin coincidencias en el catálogo"_s);
    // As with the doctors, the options follow m_foundMedicines row by row. Clearing it first means
    // a missing or failed search leaves no old products that a row could still point to.
    m_medicineSearch->setSearch([this](const QString& text) {
        m_foundMedicines.clear();
        if (m_searchMedicines) {
            try {
                m_foundMedicines = m_searchMedicines(text);
            } catch (const std::exception&) {
                m_foundMedicines.clear();
            }
        }
        QStringList options;
        for (const CatalogItem& product : std::as_const(m_foundMedicines))
            options << (product.isControlled ? product.name + u" · controlado"_s : product.name);
        return options;
    });
    connect(m_medicineSearch, &SearchPickField::picked, this, &PrescriptionDialog::pickMedicine);
    // Typing after a pick drops the chosen medicine, so "Agregar" cannot add a product whose name
    // is no longer in the field.
    connect(m_medicineSearch, &SearchPickField::edited, this, [this] {
        m_chosenMedicine.reset();
        refreshForm();
    });
    grid->addRow(u"Medicamento"_s, m_medicineSearch);
    m_addQuantity = new QSpinBox;
    m_addQuantity->setObjectName(u"addQuantity"_s);
    m_addQuantity->setRange(1, 9999);
    m_addQuantity->setValue(1);
    m_addQuantity->installEventFilter(this);
    grid->addRow(u"Cantidad"_s, m_addQuantity);
    m_addPosology = new QLineEdit;
    m_addPosology->setObjectName(u"addPosology"_s);
    m_addPosology->setPlaceholderText(u"Ej. 1 cada 8 hs por 7 días"_s);
    m_addPosology->installEventFilter(this);
    grid->addRow(u"Posología (opcional)"_s, m_addPosology);
    m_add = new QPushButton(u"Agregar"_s);
    m_add->setObjectName(u"addMedicine"_s);
    m_add->setAutoDefault(false);
    grid->addRow(QString(), m_add);
    connect(m_add, &QPushButton::clicked, this, &PrescriptionDialog::addMedicine);
    connect(m_addQuantity, &QSpinBox::valueChanged, this, &PrescriptionDialog::refreshForm);
    return part;
}

PrescriptionDialog::~PrescriptionDialog()
{
    // Marks the dialog as ended, so a runCreate still waiting for the PIN or the server sees it
    // through its watch and returns without touching members.
    m_liveness.end();
}

// Closes the dialog with an existing prescription. An empty list or no current row gives -1 and is
// ignored; the pick is set before accept, because the caller reads it afterwards.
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
    m_doctorSearch->field()->setFocus();
    refreshForm();
}

// Copies a doctor from the master into the form and keeps the id for the record. The focus moves
// to the prescription number, the next thing to type.
void PrescriptionDialog::pickPrescriber(int row)
{
    if (row < 0 || row >= m_prescribers.size())
        return;
    // Taken as a copy, since m_prescribers is replaced by the next search.
    const data::Prescriber doctor = m_prescribers.at(row);
    m_fields.value(u"doctorName"_s)->setText(doctor.fullName);
    m_fields.value(u"doctorId"_s)->setText(doctor.nationalId.trimmed());
    m_fields.value(u"doctorMpps"_s)->setText(doctor.mppsNumber.trimmed());
    m_prescriberId = doctor.id;
    m_doctorSearch->clear();
    m_fields.value(u"rxNumber"_s)->setFocus();
    refreshForm();
}

// Remembers the product but does not list it yet; addMedicine does that. The quantity is selected,
// so that a typed number replaces the 1 instead of being appended to it.
void PrescriptionDialog::pickMedicine(int row)
{
    if (row < 0 || row >= m_foundMedicines.size())
        return;
    m_chosenMedicine = m_foundMedicines.at(row);
    m_medicineSearch->showChosen(m_chosenMedicine->name);
    m_addQuantity->setFocus();
    m_addQuantity->selectAll();
    refreshForm();
}

// Moves the chosen medicine into the list and resets the line for the next one. The same product
// added twice gives two rows, as entries are not merged.
void PrescriptionDialog::addMedicine()
{
    // The quantity's whole part is what is added; nothing without a medicine.
    if (!m_chosenMedicine || m_addQuantity->value() < 1)
        return;
    const ListedMedicine listed { *m_chosenMedicine, m_addQuantity->value(), m_addPosology->text().trimmed() };
    // m_listed and the rows of m_medicines must stay in step: both get the entry at the end here,
    // and removeMedicine uses one row number for both.
    m_listed << listed;
    // A quantity of 2 with a posology reads as name, posology and "x2", separated by dots; without
    // a posology the middle part is left out.
    QString row = listed.product.name;
    if (!listed.posology.isEmpty())
        row += u" · "_s + listed.posology;
    row += u" · x%1"_s.arg(listed.quantity);
    m_medicines->addItem(row);
    m_medicines->setCurrentRow(m_medicines->count() - 1);
    m_chosenMedicine.reset();
    m_medicineSearch->clear();
    m_addQuantity->setValue(1);
    m_addPosology->clear();
    m_medicineSearch->field()->setFocus();
    refreshForm();
}

// Takes the current row off both the data and the widget, then refreshes, because the loss of the
// last controlled medicine changes which fields are required.
void PrescriptionDialog::removeMedicine()
{
    const int row = m_medicines->currentRow();
    if (row < 0 || row >= m_listed.size())
        return;
    m_listed.removeAt(row);
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete m_medicines->takeItem(row);
    if (m_listed.isEmpty())
        m_medicineSearch->field()->setFocus();
    refreshForm();
}

// While dispensing, the requested product decides. In a capture one controlled medicine among
// several makes the whole prescription controlled, and removing it lifts the stricter rules again.
bool PrescriptionDialog::controlled() const
{
    if (!m_request.captureMode)
        return m_request.isControlled;
    return std::any_of(
        m_listed.cbegin(), m_listed.cend(), [](const ListedMedicine& listed) { return listed.product.isControlled; });
}

// Empty while dispensing, where there is no date field, and when the typed text is not a valid
// date.
std::optional<QDate> PrescriptionDialog::issuedDate() const
{
    if (!m_date)
        return std::nullopt;
    const QDate date = QDate::fromString(m_date->value(), Qt::ISODate);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

// Judges the texts as they stand now, without storing anything, so refreshForm and formValid
// cannot disagree. The keys returned must exist in m_fields, m_errors and m_hints, which
// refreshForm looks up by them.
QMap<QString, FieldCheck> PrescriptionDialog::fieldChecks() const
{
    const auto text = [this](const QString& key) { return m_fields.value(key)->text(); };
    QMap<QString, FieldCheck> checks {
        { u"doctorName"_s, validatePersonName(text(u"doctorName"_s), u"El nombre del médico"_s) },
        { u"doctorId"_s, validatePersonDocument(text(u"doctorId"_s), u"El médico"_s) },
        { u"doctorMpps"_s, validateMpps(text(u"doctorMpps"_s)) },
        { u"rxNumber"_s, validateCode(text(u"rxNumber"_s), u"El número del récipe"_s) },
        { u"patientName"_s, validatePersonName(text(u"patientName"_s), u"El nombre del paciente"_s) },
        { u"patientDocument"_s, validatePersonDocument(text(u"patientDocument"_s), u"El paciente"_s) },
    };
    if (!m_request.captureMode) {
        bool ok = false;
        // A decimal comma is accepted: "2,5" is read as 2.5. Text that is no number is passed on
        // as NaN, so it is not mistaken for a quantity of 0.
        const double quantity = text(u"authorizedQty"_s).trimmed().replace(u',', u'.').toDouble(&ok);
        checks.insert(
            u"authorizedQty"_s, validateQuantity(ok ? quantity : std::nan(""), std::ceil(m_request.requestedQty)));
    }
    if (controlled()) {
        // A field a controlled prescription needs shows as missing at once.
        for (const QString& key : controlledRequired()) {
            // Overrides the verdict of the validators above, so an empty field fails here whatever
            // they say about empty text.
            if (text(key).trimmed().isEmpty())
                checks[key] = FieldCheck::fail(u"Obligatorio en un controlado."_s);
        }
    }
    return checks;
}

// Decides whether the form may be saved. The doctor's name is required in both modes; a capture
// also needs at least one medicine and a date no later than the business date, today included.
bool PrescriptionDialog::formValid() const
{
    if (m_fields.value(u"doctorName"_s)->text().trimmed().isEmpty())
        return false;
    const QMap<QString, FieldCheck> checks = fieldChecks();
    if (std::any_of(checks.cbegin(), checks.cend(), [](const FieldCheck& check) { return !check.valid; }))
        return false;
    if (!m_request.captureMode)
        return true;
    const std::optional<QDate> date = issuedDate();
    return !m_listed.isEmpty() && date && *date <= m_services.clock.businessDate();
}

void PrescriptionDialog::refreshForm()
{
    // Fields filled during construction emit textChanged and arrive here before the buttons are
    // there; without this check the code below would use them too early.
    if (!m_create)
        return;
    const bool isControlled = controlled();
    const QMap<QString, FieldCheck> checks = fieldChecks();
    for (auto it = checks.constBegin(); it != checks.constEnd(); ++it) {
        // An empty field that a controlled prescription needs shows its error at once. Other
        // errors wait for m_touched, so an untouched form does not open full of complaints.
        const bool required = isControlled && !it->valid && m_fields.value(it.key())->text().trimmed().isEmpty();
        const bool show = required || m_touched.showError(it.key(), *it);
        showCaption(m_errors.value(it.key()), show ? it->reason : QString());
    }
    showCaption(m_hints.value(u"doctorName"_s),
        m_prescriberId.isEmpty() ? u"O escríbalo a mano"_s : u"Médico seleccionado del maestro"_s);
    showCaption(m_hints.value(u"doctorMpps"_s),
        isControlled ? u"Obligatorio: sin MPPS el médico no puede prescribir controlados"_s : QString());
    showCaption(m_hints.value(u"rxNumber"_s),
        isControlled ? u"Obligatorio en un controlado. No se repite para el mismo médico."_s : QString());
    showCaption(m_hints.value(u"patientName"_s), u"El que dice el récipe, aunque compre otro"_s);
    if (m_request.captureMode) {
        const std::optional<QDate> date = issuedDate();
        const bool future = date && *date > m_services.clock.businessDate();
        showCaption(m_dateError, future ? u"La fecha no puede ser futura."_s : QString());
        m_date->setError(future);
        // The expiry depends on the date and on whether a medicine is controlled, so a dash stands
        // in until there is a date that is not in the future and at least one medicine.
        ui::setPlainText(m_expiry,
            date && !future && !m_listed.isEmpty() ? formatFecha(
                QDateTime::fromString(prescriptionExpiry(captureIssuedAt(*date), isControlled), Qt::ISODateWithMs))
                                                   : u"—"_s);
        showCaption(m_expiryHint,
            m_listed.isEmpty() ? u"30 días, o 5 si lleva un controlado"_s
                               : (isControlled ? u"5 días · récipe morado"_s : u"30 días"_s));
        m_add->setEnabled(!m_saving && m_chosenMedicine.has_value() && m_addQuantity->value() >= 1);
        m_remove->setEnabled(!m_saving && !m_listed.isEmpty());
    }
    m_create->setText(
        m_saving ? u"Creando…"_s : (m_request.captureMode ? u"Guardar récipe"_s : u"Crear récipe y dispensar"_s));
    // A running save disables the buttons whatever the fields hold, and the refresh after a
    // failure enables them again.
    m_create->setEnabled(!m_saving && formValid());
    m_cancel->setEnabled(!m_saving);
}

// Handles keys on the lists and on the add line, and the moment a form field loses focus. Handled
// keys return true and stop there; the focus event goes on to the base class, since the field
// needs it too.
bool PrescriptionDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (watched == m_covering && m_covering && (enter || key == Qt::Key_Space)) {
            choose(m_covering->currentRow());
            return true;
        }
        // Enter on the add line adds the medicine; Delete on the list takes one off.
        if (enter && m_add && (watched == m_addQuantity || watched == m_addPosology)) {
            if (m_add->isEnabled())
                addMedicine();
            // Swallowed even if nothing could be added, so Enter on the add line has no other
            // effect in the dialog.
            return true;
        }
        if (watched == m_medicines && m_medicines && key == Qt::Key_Delete) {
            removeMedicine();
            return true;
        }
    }
    if (event->type() == QEvent::FocusOut) {
        for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it) {
            if (it.value() == watched) {
                // Leaving a field marks it as touched, which lets refreshForm show its error from
                // then on.
                m_touched.touch(it.key());
                if (it.key() == u"authorizedQty") {
                    // Cut to whole units when the field is left.
                    bool ok = false;
                    // "3,7" becomes 3 before the refresh, so the check judges the number that will
                    // be saved. Text that is no finite number stays as typed, with its error
                    // beside it.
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

// Saves the form: PIN, record, result. After each wait the watch is checked before any member is
// used. A refused PIN or a failed save returns to the form with its contents intact, and the
// dialog closes only on success.
QCoro::Task<> PrescriptionDialog::runCreate()
{
    const auto watch = m_liveness.watch();
    const bool capture = m_request.captureMode;
    // Settled before the PIN is asked, so the permission requested and the controlled flag of the
    // record come from the same value.
    const bool isControlled = controlled();
    const std::optional<QDate> date = issuedDate();
    // Set before the first wait, so the buttons are disabled and a second click finds the save
    // already running.
    m_saving = true;
    refreshForm();
    const QString product = m_request.productName;
    payments::PinRequest request { u"crear récipe médico"_s, u"prescriptions.manage"_s };
    // A controlled product needs two permissions, one to create the prescription and one to
    // dispense. Asking for both in one request lets a single PIN serve, and its user travels back
    // in the pick.
    if (isControlled && !capture) {
        request.reason = u"crear el récipe y dispensar el controlado "_s + product;
        request.autorizaciones = { { u"prescriptions.manage"_s, u"crear el récipe médico de "_s + product },
            { u"controlados.dispense"_s, u"dispensar el controlado "_s + product } };
    }
    std::optional<data::SupervisorAuthorization> authorization;
    if (m_supervisor)
        authorization = co_await m_supervisor(request);
    if (watch.ended())
        co_return;
    // Without a supervisor prompt the authorization stays empty and counts as a refusal, so
    // nothing is created.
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
    input.prescriberId = m_prescriberId;
    input.prescriptionNumber = text(u"rxNumber"_s);
    input.patientName = text(u"patientName"_s);
    input.patientDocument = text(u"patientDocument"_s);
    // A capture keeps the date written on the paper; a prescription made for dispensing is issued
    // at the present moment.
    input.issuedAt = capture && date ? captureIssuedAt(*date) : m_services.clock.now();
    input.controlled = isControlled;
    if (capture) {
        for (const ListedMedicine& listed : std::as_const(m_listed))
            input.items << NewPrescriptionItem { listed.product.id, double(listed.quantity), listed.posology };
    } else {
        // Cut down again at saving, as the field is rewritten only when it loses focus: "3,7" is
        // saved as 3.
        input.items = { { m_request.productId, std::floor(text(u"authorizedQty"_s).replace(u',', u'.').toDouble()),
            text(u"posology"_s) } };
    }
    // Clears the message of an earlier attempt, so the text composed below belongs to this one.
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
    if (watch.ended())
        co_return;
    m_saving = false;
    if (!created) {
        m_failure = u"Error al crear récipe: "_s + m_failure;
        ui::setPlainText(m_failureLabel, m_failure);
        m_failureLabel->show();
        refreshForm();
        co_return;
    }
    if (capture) {
        // The plural follows the number of items: 1 gives "1 medicamento", 2 gives "2
        // medicamentos".
        const qsizetype n = input.items.size();
        m_savedNotice = u"Récipe registrado con %1 medicamento%2"_s.arg(n).arg(n == 1 ? QString() : u"s"_s);
        accept();
        co_return;
    }
    // Looks for the new item of the requested product, because the pick must point to the item as
    // it was created, with its id.
    for (const data::PrescriptionItem& item : created->items) {
        if (item.productId == m_request.productId) {
            // What remains is prescribed minus dispensed, so 10 prescribed and 0 dispensed leave
            // 10. The PIN's user is passed on for a controlled product only, and runPrescription
            // then skips its own PIN.
            m_pick = PrescriptionPick { *created, item, item.quantityPrescribed - item.quantityDispensed,
                isControlled ? authorization->userId : QString() };
            m_savedNotice = u"Récipe registrado"_s;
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
