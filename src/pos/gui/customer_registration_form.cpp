/*
 * Builds the inline form that registers a customer and keeps its labels, errors and button in step
 * with the fields. openFor() sets the document and empties the rest; after that, each text change
 * or loss of focus leads to refresh(), which recomputes the whole display from the fields. The
 * document decides between person and company, which changes the labels and the rule for the name.
 * submit() only emits the cleaned input, and the owner reports work in progress through setBusy().
 */
#include "pos/gui/customer_registration_form.h"

#include "documents/identity_document.h"
#include "ui/plain_text.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// Made without a parent, like the other widgets here; the layout they are added to gives them one.
QLabel* errorLabel(const ui::Theme& theme, const QString& name)
{
    auto* label = ui::plainLabel(QString());
    label->setObjectName(name);
    label->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(label, u"error"_s);
    label->setWordWrap(true);
    return label;
}

QLineEdit* field(const QString& name, const QString& placeholder = {})
{
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    return edit;
}

} // namespace

CustomerRegistrationForm::CustomerRegistrationForm(const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
    , m_theme(theme)
{
    setObjectName(u"customerRegistrationForm"_s);
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    auto* top = new QHBoxLayout;
    m_title = ui::plainLabel(QString());
    m_title->setObjectName(u"formTitle"_s);
    m_title->setFont(theme.font(ui::TextStyle::Subtitle1));
    top->addWidget(m_title, 1);
    auto* close = new QPushButton(u"✕"_s);
    close->setObjectName(u"closeButton"_s);
    close->setToolTip(u"Cerrar"_s);
    close->setAutoDefault(false);
    top->addWidget(close);
    column->addLayout(top);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    m_documentLabel = ui::plainLabel(QString());
    m_nameLabel = ui::plainLabel(QString());
    m_document = field(u"documentField"_s);
    // The document comes only from openFor(), so the field takes neither typing nor focus.
    m_document->setReadOnly(true);
    m_document->setFocusPolicy(Qt::NoFocus);
    m_document->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_name = field(u"nameField"_s, u"Ej. Juan Pérez"_s);
    m_phone = field(u"phoneField"_s, u"0414-XXXXXXX"_s);
    m_email = field(u"emailField"_s, kEmailExample);
    m_address = field(u"addressField"_s, u"Av. / calle, ciudad"_s);
    m_documentError = errorLabel(theme, u"documentError"_s);
    m_nameError = errorLabel(theme, u"nameError"_s);
    m_phoneError = errorLabel(theme, u"phoneError"_s);
    m_emailError = errorLabel(theme, u"emailError"_s);
    grid->addWidget(m_documentLabel, 0, 0);
    grid->addWidget(m_nameLabel, 0, 1);
    grid->addWidget(ui::plainLabel(u"Teléfono"_s), 0, 2);
    grid->addWidget(m_document, 1, 0);
    grid->addWidget(m_name, 1, 1);
    grid->addWidget(m_phone, 1, 2);
    grid->addWidget(m_documentError, 2, 0);
    grid->addWidget(m_nameError, 2, 1);
    grid->addWidget(m_phoneError, 2, 2);
    grid->addWidget(ui::plainLabel(u"Correo"_s), 3, 0);
    grid->addWidget(ui::plainLabel(u"Dirección"_s), 3, 1, 1, 2);
    grid->addWidget(m_email, 4, 0);
    grid->addWidget(m_address, 4, 1, 1, 2);
    grid->addWidget(m_emailError, 5, 0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 1);
    column->addLayout(grid);

    m_chips = new QWidget;
    auto* chips = new QHBoxLayout(m_chips);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->addWidget(ui::plainLabel(u"Completar con:"_s));
    for (const QString& domain : kEmailDomains) {
        auto* chip = new QPushButton(u"@"_s + domain);
        chip->setObjectName(u"domain-"_s + domain);
        chip->setAutoDefault(false);
        // Without focus of its own, a click on the chip does not take it from the e-mail field, so
        // the half-typed address is not marked as touched just before it is completed.
        chip->setFocusPolicy(Qt::NoFocus);
        chips->addWidget(chip);
        // The domain is captured by value, because the loop variable is gone when the click comes.
        connect(chip, &QPushButton::clicked, this, [this, domain] {
            m_email->setText(completeEmail(m_email->text(), domain));
            m_email->setFocus();
        });
    }
    chips->addStretch(1);
    column->addWidget(m_chips);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_register = new QPushButton(u"Registrar"_s);
    m_register->setObjectName(u"registerButton"_s);
    m_register->setAutoDefault(false);
    actions->addWidget(m_register);
    column->addLayout(actions);

    for (QLineEdit* edit : { m_name, m_phone, m_email, m_address }) {
        edit->installEventFilter(this);
        // textChanged also reports text set by code, so completing the e-mail with a chip
        // refreshes the errors and the chips too.
        connect(edit, &QLineEdit::textChanged, this, &CustomerRegistrationForm::refresh);
    }
    // Enter moves on from the name only if the form could be submitted as it stands; from the
    // phone and the e-mail it moves on regardless.
    connect(m_name, &QLineEdit::returnPressed, this, [this] {
        if (canSubmit())
            m_phone->setFocus();
    });
    connect(m_phone, &QLineEdit::returnPressed, this, [this] { m_email->setFocus(); });
    connect(m_email, &QLineEdit::returnPressed, this, [this] { m_address->setFocus(); });
    connect(m_address, &QLineEdit::returnPressed, this, &CustomerRegistrationForm::submit);
    connect(m_register, &QPushButton::clicked, this, &CustomerRegistrationForm::submit);
    connect(close, &QPushButton::clicked, this, &CustomerRegistrationForm::cancelled);
    refresh();
}

void CustomerRegistrationForm::openFor(const QString& document)
{
    // Reset before the fields are cleared, because clearing one that held text runs refresh(),
    // which would use the marks of the previous customer.
    m_touched.reset();
    m_busy = false;
    m_document->setText(document.trimmed().toUpper());
    for (QLineEdit* edit : { m_name, m_phone, m_email, m_address })
        edit->clear();
    // Needed even after the clearing: fields that were already empty signal nothing, and the new
    // document may change the labels.
    refresh();
    show();
    m_name->setFocus();
}

// A document that starts with J or G is a company's: "j-123" gives true, "V-123" false.
bool CustomerRegistrationForm::isCompany() const
{
    const QString doc = m_document->text().trimmed().toUpper();
    return doc.startsWith(u'J') || doc.startsWith(u'G');
}

FieldCheck CustomerRegistrationForm::nameCheck() const
{
    // A company's name may carry digits ("INVERSIONES 2020 C.A."): only its length is checked.
    if (isCompany())
        return m_name->text().trimmed().size() > 120 ? FieldCheck::fail(u"La razón social es demasiado larga."_s)
                                                     : FieldCheck::ok();
    return validatePersonName(m_name->text());
}

// The minimum of three characters for the name applies here to persons and companies alike;
// nameCheck() sets no minimum for a company. This one test drives both the button and submit().
bool CustomerRegistrationForm::canSubmit() const
{
    return !m_busy && documents::validateDocumento(m_document->text()).valid && m_name->text().trimmed().size() >= 3
        && nameCheck().valid && validatePhone(m_phone->text()).valid && validateEmail(m_email->text()).valid;
}

// Name and address go out trimmed and in capitals, so " juan pérez " becomes "JUAN PÉREZ"; the
// e-mail keeps its case.
RegistrationInput CustomerRegistrationForm::input() const
{
    return { m_document->text().trimmed(), m_name->text().trimmed().toUpper(), m_phone->text().trimmed(),
        m_email->text().trimmed(), m_address->text().trimmed().toUpper() };
}

// While busy, canSubmit() is false, which blocks the button and Enter alike. setBusy(false) or the
// next openFor() lifts it.
void CustomerRegistrationForm::setBusy(bool busy)
{
    m_busy = busy;
    refresh();
}

void CustomerRegistrationForm::submit()
{
    // Enter in the address field arrives here without passing through the button, so its disabled
    // state alone would not stop an incomplete form.
    if (canSubmit())
        emit submitted(input());
}

void CustomerRegistrationForm::refresh()
{
    const bool company = isCompany();
    ui::setPlainText(m_title, company ? u"Registrar empresa"_s : u"Registrar cliente"_s);
    ui::setPlainText(m_documentLabel, company ? u"RIF validado"_s : u"Cédula validada"_s);
    ui::setPlainText(m_nameLabel, company ? u"Razón Social *"_s : u"Nombre Completo *"_s);
    const auto document = documents::validateDocumento(m_document->text());
    // Shown without waiting for a touch, since the user cannot edit or leave this field.
    ui::setPlainText(m_documentError, document.valid ? QString() : document.reason);
    const FieldCheck name = nameCheck();
    ui::setPlainText(m_nameError, m_touched.showError(u"name"_s, name) ? name.reason : QString());
    const FieldCheck phone = validatePhone(m_phone->text());
    ui::setPlainText(m_phoneError, m_touched.showError(u"phone"_s, phone) ? phone.reason : QString());
    const FieldCheck email = validateEmail(m_email->text());
    ui::setPlainText(m_emailError, m_touched.showError(u"email"_s, email) ? email.reason : QString());
    m_chips->setVisible(offersEmailCompletion(m_email->text()));
    m_register->setEnabled(canSubmit());
}

bool CustomerRegistrationForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        // The keys must match those refresh() passes to showError(), or the error would not
        // appear. The address has no check, so leaving it only refreshes.
        if (watched == m_name)
            m_touched.touch(u"name"_s);
        else if (watched == m_phone)
            m_touched.touch(u"phone"_s);
        else if (watched == m_email)
            m_touched.touch(u"email"_s);
        // Runs after the mark is set, so the error of the field just left appears at once.
        refresh();
    }
    // The base class does not consume the event, so the field still handles its own loss of focus.
    return QFrame::eventFilter(watched, event);
}

} // namespace talmir::pos::gui
