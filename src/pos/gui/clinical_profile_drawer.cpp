/*
 * Shows a customer's profile in a narrow column and edits part of it in place. The owner moves it
 * between loading, failed and a shown profile; m_profile is empty in the first two. Each of those
 * setters ends in showMode, which derives what is visible from m_profile, m_editing and m_saving.
 * startEditing copies the profile into the fields and the two pickers; runSave collects them into
 * a ClinicalEdit, waits for the save function and writes the result back into m_profile. Closing
 * and capturing a prescription are only signalled to the owner.
 */
#include "pos/gui/clinical_profile_drawer.h"

#include "core/chained_error.h"
#include "core/formatters.h"
#include "ui/plain_text.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// An empty, wrapping label. Its text comes later through ui::setPlainText, and the object name is
// how it can be found from outside.
QLabel* section(const QString& name)
{
    auto* label = ui::plainLabel(QString());
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

// Turns an ISO date into a phrase relative to now. A missing or unreadable date counts as no
// expiry.
QString expiryText(const QString& expiresAt, const QDateTime& now)
{
    const QDateTime expiry = QDateTime::fromString(expiresAt, Qt::ISODateWithMs);
    if (!expiry.isValid())
        return u"sin vencimiento"_s;
    // Part days round up: an expiry 36 hours away is 1.5 days, becomes 2 and reads "vence en 2
    // días" with the date. Beyond 15 days only the date is given.
    const qint64 days = qint64(std::ceil(double(now.msecsTo(expiry)) / 86'400'000.0));
    const QString date = formatFecha(expiry);
    if (days < 0)
        return u"vencido el "_s + date;
    if (days == 0)
        return u"vence hoy"_s;
    if (days == 1)
        return u"vence mañana"_s;
    if (days <= 15)
        return u"vence en %1 días (%2)"_s.arg(days).arg(date);
    return u"vence el "_s + date;
}

} // namespace

// Coarse on purpose of brevity: days up to 29, then whole months of 30 days, rounded down. So 59
// days is "hace 1 mes" and 60 is "hace 2 meses". Zero and negative counts both read "hoy".
QString daysAgoText(qint64 days)
{
    if (days <= 0)
        return u"hoy"_s;
    if (days == 1)
        return u"ayer"_s;
    if (days < 30)
        return u"hace %1 días"_s.arg(days);
    const qint64 months = days / 30;
    return months == 1 ? u"hace 1 mes"_s : u"hace %1 meses"_s.arg(months);
}

ClinicalProfileDrawer::ClinicalProfileDrawer(const ui::Theme& theme, Save save, QWidget* parent)
    : QFrame(parent)
    , m_theme(theme)
    , m_save(std::move(save))
{
    setObjectName(u"clinicalProfileDrawer"_s);
    setFixedWidth(380);
    setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 4, 12);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 12, 0);
    auto* title = ui::plainLabel(u"Perfil del cliente"_s);
    title->setObjectName(u"profileHeader"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    header->addWidget(title, 1);
    m_edit = new QPushButton(u"✎"_s);
    m_edit->setObjectName(u"editButton"_s);
    m_edit->setToolTip(u"editar ficha clínica"_s);
    m_edit->setAccessibleName(u"editar ficha clínica"_s);
    // Without this, a button inside a dialog can be pressed by Enter typed in a field. The
    // drawer's other buttons turn it off too.
    m_edit->setAutoDefault(false);
    auto* close = new QPushButton(u"✕"_s);
    close->setObjectName(u"closeButton"_s);
    close->setToolTip(u"cerrar"_s);
    close->setAccessibleName(u"cerrar"_s);
    close->setAutoDefault(false);
    header->addWidget(m_edit);
    header->addWidget(close);
    outer->addLayout(header);
    // The record being edited is taller than a till's screen: the body scrolls under the header.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(u"profileScroll"_s);
    // The body takes the width of the viewport, so the labels wrap inside the fixed width of the
    // drawer. With the horizontal bar off, anything wider would be out of reach.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setObjectName(u"profileBody"_s);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 12, 0);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    m_offline = section(u"offlineNote"_s);
    ui::setPlainText(m_offline, u"Datos locales (sin conexión)"_s);
    column->addWidget(m_offline);
    m_status = section(u"status"_s);
    column->addWidget(m_status);
    m_identity = section(u"identity"_s);
    column->addWidget(m_identity);
    m_alerts = section(u"alerts"_s);
    m_alerts->setProperty("box", u"error"_s);
    column->addWidget(m_alerts);
    m_lastPurchase = section(u"lastPurchase"_s);
    column->addWidget(m_lastPurchase);
    m_pending = section(u"pendingPrescriptions"_s);
    column->addWidget(m_pending);
    m_loadPrescription = new QPushButton(u"Cargar récipe"_s);
    m_loadPrescription->setObjectName(u"loadPrescription"_s);
    m_loadPrescription->setAutoDefault(false);
    column->addWidget(m_loadPrescription, 0, Qt::AlignLeft);
    m_clinical = section(u"clinicalView"_s);
    column->addWidget(m_clinical);

    m_editor = new QWidget;
    auto* form = new QFormLayout(m_editor);
    form->setContentsMargins(0, 0, 0, 0);
    m_email = new QLineEdit;
    m_email->setObjectName(u"emailField"_s);
    m_email->setPlaceholderText(u"ana@correo.com"_s);
    m_address = new QLineEdit;
    m_address->setObjectName(u"addressField"_s);
    m_address->setPlaceholderText(u"Av. / calle, ciudad"_s);
    // The type strings given here are the ones startEditing sorts the customer's conditions by, so
    // they must stay equal in both places.
    m_allergies = new ClinicalConditionPicker(u"allergyPicker"_s, u"allergy"_s);
    m_chronic = new ClinicalConditionPicker(u"chronicPicker"_s, u"chronic"_s);
    m_birthDate = new QLineEdit;
    m_birthDate->setObjectName(u"birthDateField"_s);
    m_birthDate->setPlaceholderText(u"AAAA-MM-DD"_s);
    // The switch's text wraps beside it: the drawer is narrower than the sentence.
    const QString emailsText
        = u"Recibir correos de la farmacia (gracias por su compra y recordatorios de tratamiento)"_s;
    m_emails = new QCheckBox;
    // The check box has no text of its own, so its accessible name carries the sentence shown by
    // the label beside it.
    m_emails->setAccessibleName(emailsText);
    auto* emailsLabel = ui::plainLabel(emailsText);
    emailsLabel->setWordWrap(true);
    emailsLabel->setBuddy(m_emails);
    auto* emailsRow = new QHBoxLayout;
    emailsRow->addWidget(m_emails, 0, Qt::AlignTop);
    emailsRow->addWidget(emailsLabel, 1);
    m_emails->setObjectName(u"emailsSwitch"_s);
    form->addRow(u"Correo"_s, m_email);
    form->addRow(u"Dirección"_s, m_address);
    form->addRow(u"Alergias"_s, m_allergies);
    form->addRow(u"Condiciones crónicas"_s, m_chronic);
    form->addRow(u"Fecha de nacimiento"_s, m_birthDate);
    form->addRow(emailsRow);
    m_failure = section(u"failure"_s);
    ui::setTone(m_failure, u"error"_s);
    form->addRow(m_failure);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(u"Cancelar"_s);
    cancel->setObjectName(u"cancelEdit"_s);
    cancel->setAutoDefault(false);
    m_saveButton = new QPushButton(u"Guardar"_s);
    m_saveButton->setObjectName(u"saveButton"_s);
    m_saveButton->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_saveButton);
    form->addRow(buttons);
    column->addWidget(m_editor);
    column->addStretch(1);

    connect(close, &QPushButton::clicked, this, &ClinicalProfileDrawer::closeRequested);
    connect(m_loadPrescription, &QPushButton::clicked, this, &ClinicalProfileDrawer::captureRequested);
    connect(m_edit, &QPushButton::clicked, this, &ClinicalProfileDrawer::startEditing);
    // Cancelling only hides the editor. The fields keep their text until startEditing fills them
    // again from the profile.
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_editing = false;
        showMode();
    });
    connect(m_saveButton, &QPushButton::clicked, this, [this] {
        // Keeps a second save from starting while one is waiting; showMode disables the button for
        // the same time.
        if (!m_saving)
            runSave();
    });
    // Going through the button's click() means that Enter does nothing while the button is
    // disabled.
    connect(m_address, &QLineEdit::returnPressed, m_saveButton, &QPushButton::click);
    // Last, because showMode touches nearly every widget created above.
    setLoading();
}

ClinicalProfileDrawer::~ClinicalProfileDrawer()
{
    // Lets a save that is still waiting find out that the drawer is gone.
    m_liveness.end();
}

void ClinicalProfileDrawer::setConditionSources(
    ClinicalConditionPicker::Load load, ClinicalConditionPicker::Create create)
{
    // The first picker gets copies and the second takes the originals. In the opposite order the
    // first would be left with moved-from functions.
    m_allergies->setSources(load, create);
    m_chronic->setSources(std::move(load), std::move(create));
}

// Drops the profile and any edit in progress, so the previous customer's data is not visible while
// the next one loads.
void ClinicalProfileDrawer::setLoading()
{
    m_profile.reset();
    m_editing = false;
    ui::setPlainText(m_status, u"Cargando…"_s);
    showMode();
}

// Hides the same parts as setLoading; only the message differs, and it tells the cashier that the
// sale can go on.
void ClinicalProfileDrawer::setFailed()
{
    m_profile.reset();
    m_editing = false;
    ui::setPlainText(m_status, u"Perfil no disponible sin conexión. La venta puede continuar normalmente."_s);
    showMode();
}

// Rewrites the read-only texts from the profile. The editor's fields are not touched, so a refresh
// of the same customer during an edit keeps what was typed. The clock is passed in and serves only
// the expiry phrases.
void ClinicalProfileDrawer::setProfile(const data::ClinicalProfile& profile, const QDateTime& now)
{
    // Another customer leaves the edit.
    if (!m_profile || m_profile->customer.id != profile.customer.id)
        m_editing = false;
    // Stored after the comparison above, which needs the id of the profile shown until now.
    m_profile = profile;
    ui::setPlainText(m_status, QString());
    const auto& c = profile.customer;
    QStringList identity { c.fullName };
    QString doc = c.documentType + u"-"_s + c.documentNumber;
    if (!c.phone.isEmpty())
        doc += u" · "_s + c.phone;
    identity << doc;
    if (!c.email.isEmpty())
        identity << u"✉ "_s + c.email;
    if (!c.address.isEmpty())
        identity << u"📍 "_s + c.address;
    QStringList chips;
    if (profile.commercial.isRecurrent)
        chips << u"Cliente recurrente"_s;
    if (c.isBirthdayToday)
        chips << u"🎉 Cumpleaños hoy"_s;
    if (!chips.isEmpty())
        identity << chips.join(u"  ·  "_s);
    ui::setPlainText(m_identity, identity.join(u'\n'));
    // With no alerts the heading goes too, and showMode hides the whole box.
    ui::setPlainText(m_alerts, profile.alerts.isEmpty() ? QString() : u"Alertas\n"_s + profile.alerts.join(u'\n'));

    QString purchase = u"Última compra\n"_s;
    // The total number of purchases is shown only along with a last purchase; without one the
    // section has a single sentence.
    if (const auto& last = profile.commercial.lastPurchase) {
        purchase += daysAgoText(last->daysAgo) + u" · "_s + formatUsd(last->totalUsd);
        if (!last->topProducts.isEmpty())
            purchase += u"\n"_s + last->topProducts.join(u", "_s);
        purchase += u"\n%1 %2 en total"_s.arg(profile.commercial.purchaseCount)
                        .arg(profile.commercial.purchaseCount == 1 ? u"compra"_s : u"compras"_s);
    } else {
        purchase += u"Sin compras registradas todavía."_s;
    }
    ui::setPlainText(m_lastPurchase, purchase);

    QString pending = u"Récipes pendientes\n"_s;
    if (profile.pendingPrescriptions.isEmpty())
        pending += u"Sin récipes vigentes."_s;
    // Each prescription takes a line for the doctor, one for its dates and one for each item with
    // the quantity still missing. The last line break is trimmed off when the text is set.
    for (const auto& rx : profile.pendingPrescriptions) {
        pending += u"Dr. "_s + rx.doctorName + (rx.expiringSoon ? u"  [Por vencer]"_s : QString()) + u"\n"_s;
        const QDateTime issued = QDateTime::fromString(rx.issuedAt, Qt::ISODateWithMs);
        pending += (issued.isValid() ? u"Emitido "_s + formatFecha(issued) : u"Sin fecha de emisión"_s) + u" · "_s
            + expiryText(rx.expiresAt, now) + u"\n"_s;
        // Both values go in one arg() call, so a product name that contains something like "%2" is
        // not taken for a placeholder.
        for (const auto& item : rx.items)
            pending += u"• %1 — faltan %2\n"_s.arg(item.productName, formatDecimal(item.remaining, 0, 3));
    }
    ui::setPlainText(m_pending, pending.trimmed());

    const QString allergies = allergiesLine(c);
    const QString conditions = conditionsLine(c);
    // The invitation to add data appears only when both lines are empty; if one has text, both
    // headings are shown.
    ui::setPlainText(m_clinical,
        u"Ficha clínica\n"_s
            + (allergies.isEmpty() && conditions.isEmpty()
                    ? u"Sin datos clínicos. Use el lápiz para agregarlos."_s
                    : u"Alergias: %1\nCondiciones: %2"_s.arg(allergies, conditions)));
    showMode();
}

// Starts from the stored profile each time, so text left by a cancelled edit is replaced. Does
// nothing unless a profile is shown.
void ClinicalProfileDrawer::startEditing()
{
    if (!m_profile)
        return;
    const auto& c = m_profile->customer;
    m_email->setText(c.email);
    m_address->setText(c.address);
    // Keeps the date part of a full timestamp: "1990-05-12T00:00:00.000Z" becomes "1990-05-12",
    // the form runSave accepts.
    m_birthDate->setText(c.birthDate.left(10));
    // The profile stores a refusal and the box asks for consent, so the value is inverted here and
    // again after saving.
    m_emails->setChecked(!c.refillRemindersOptOut);
    QList<ClinicalCondition> allergies;
    QList<ClinicalCondition> chronic;
    for (const QJsonValue& value : c.conditions) {
        const QJsonObject entry = value.toObject();
        const ClinicalCondition condition { entry.value(u"id"_s).toString(), entry.value(u"type"_s).toString(),
            entry.value(u"name"_s).toString() };
        // An entry without a name would be a blank row in a picker.
        if (condition.name.trimmed().isEmpty())
            continue;
        if (condition.type == u"allergy")
            allergies << condition;
        else if (condition.type == u"chronic")
            chronic << condition;
    }
    m_allergies->setValue(allergies);
    m_chronic->setValue(chronic);
    // The chosen conditions are already in place, so they can be seen while the catalogue loads.
    // If setConditionSources was not called, this only clears an old failure.
    m_allergies->open();
    m_chronic->open();
    ui::setPlainText(m_failure, QString());
    m_editing = true;
    showMode();
    m_email->setFocus();
}

// The one place that sets visibility; call it after changing m_profile, m_editing or m_saving. The
// test of shown comes first in each condition because m_profile can't be read while it is empty.
void ClinicalProfileDrawer::showMode()
{
    const bool shown = m_profile.has_value();
    m_offline->setVisible(shown && m_profile->offline);
    m_status->setVisible(!shown);
    for (QWidget* part : { static_cast<QWidget*>(m_identity), static_cast<QWidget*>(m_lastPurchase),
             static_cast<QWidget*>(m_pending), static_cast<QWidget*>(m_clinical) })
        part->setVisible(shown);
    m_alerts->setVisible(shown && !m_profile->alerts.isEmpty());
    m_edit->setVisible(shown && !m_editing);
    // Needs a customer with an id; a profile without one is shown but offers no prescription
    // capture.
    m_loadPrescription->setVisible(shown && !m_profile->customer.id.isEmpty());
    m_editor->setVisible(shown && m_editing);
    m_saveButton->setEnabled(!m_saving);
}

// Runs on the event loop without blocking the till. Nothing is sent without a profile or a save
// function.
QCoro::Task<> ClinicalProfileDrawer::runSave()
{
    if (!m_profile || !m_save)
        co_return;
    const auto watch = m_liveness.watch();
    const QString birth = m_birthDate->text().trimmed();
    // An empty date is allowed and is saved as empty. The check comes before m_saving is set, so
    // this early return can't leave the button disabled.
    if (!birth.isEmpty() && !QDate::fromString(birth, Qt::ISODate).isValid()) {
        ui::setPlainText(m_failure, u"Escriba la fecha como AAAA-MM-DD."_s);
        co_return;
    }
    ClinicalEdit edit;
    // These two have no field in the editor, so they are passed on as the profile has them.
    edit.allergies = m_profile->customer.allergies;
    edit.chronicConditions = m_profile->customer.chronicConditions;
    // One list for both kinds; each condition keeps its own type, which tells them apart later.
    edit.conditions = m_allergies->value() + m_chronic->value();
    edit.receivesEmails = m_emails->isChecked();
    edit.birthDate = birth;
    edit.email = m_email->text();
    edit.address = m_address->text();
    m_saving = true;
    showMode();
    QString failure;
    // Stays empty when the save throws, and that is how the failure is recognised after the wait.
    std::optional<ClinicalSaved> outcome;
    try {
        auto saving = m_save(m_profile->customer.id, edit);
        outcome = co_await std::move(saving);
    } catch (const ClinicalSaveError& error) {
        failure = error.message();
    } catch (const ChainedError& error) {
        failure = u"No se pudo guardar: "_s + error.message();
    } catch (const std::exception& error) {
        failure = u"No se pudo guardar: "_s + QString::fromUtf8(error.what());
    }
    // Must come before any use of a member, as the drawer may have been destroyed during the wait.
    if (watch.ended())
        co_return;
    m_saving = false;
    if (!outcome) {
        // m_editing is not changed here, so an open editor stays open with the typed values and
        // the reason below them.
        ui::setPlainText(m_failure, failure);
        showMode();
        co_return;
    }
    // What was saved shows at once; a refresh brings the rest.
    m_profile->customer.email = edit.email.trimmed();
    m_profile->customer.address = edit.address.trimmed();
    m_profile->customer.birthDate = birth;
    m_profile->customer.refillRemindersOptOut = !edit.receivesEmails;
    // Rebuilt with the same three keys that startEditing reads, so the next edit finds what was
    // just saved.
    QJsonArray conditions;
    for (const ClinicalCondition& condition : std::as_const(edit.conditions))
        conditions << QJsonObject { { u"id"_s, condition.id }, { u"type"_s, condition.type },
            { u"name"_s, condition.name } };
    m_profile->customer.conditions = conditions;
    // Must be cleared before setProfile: the customer id is the same, so setProfile would keep the
    // edit open.
    m_editing = false;
    setProfile(*m_profile, QDateTime::currentDateTimeUtc());
    // Sent last, when the drawer already shows the new data. Any outcome other than Online is
    // reported as kept locally until the connection returns.
    emit saved(*outcome == ClinicalSaved::Online
            ? u"Ficha clínica actualizada."_s
            : u"Ficha guardada sin conexión. Se enviará al servidor cuando vuelva la conexión."_s);
}

} // namespace talmir::pos::gui
