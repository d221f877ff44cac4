/*
 * A modal form that registers one pending note under the numbers of a pre-printed form. The
 * constructor builds the fields and starts prefill, which offers suggested values; registerNote
 * validates what is in the fields and starts save, which posts it and then shows an error in place
 * or accepts the dialog. While m_saving is set, registering again and rejecting are both ignored.
 * The dialog may be destroyed during a request, so prefill and save take a liveness watch before
 * awaiting and check it before touching a member again.
 */
#include "fiscal/gui/preprinted_note_form_dialog.h"

#include "core/chained_error.h"
#include "core/notices.h"
#include "fiscal/gui/note_dialog_parts.h"
#include "ui/enter_key.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

const QString kTitle = u"Registrar la nota en un formato"_s;

QLineEdit* formField(const QString& name, bool digits, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setMaxLength(digits ? 12 : 10);
    // The pattern also accepts an empty text, so a missing number is left to the validation in
    // registerNote. The field owns the validator.
    if (digits)
        field->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]*"_s), field));
    return field;
}

} // namespace

PreprintedNoteFormDialog::PreprintedNoteFormDialog(
    PendingNote note, BackendClient& client, Notices& notices, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_note(std::move(note))
    , m_client(client)
    , m_notices(notices)
{
    setObjectName(u"preprintedNoteFormDialog"_s);
    setWindowTitle(kTitle);
    setModal(true);
    setFixedWidth(theme.px(560));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 20);
    column->setSpacing(12);
    column->addLayout(dialogHeading(kTitle, u"pos:document"_s, theme, this));
    auto* text = ui::plainLabel(preprintedFormText(m_note), this);
    text->setObjectName(u"formText"_s);
    text->setWordWrap(true);
    column->addWidget(text);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(10);
    m_series = formField(u"seriesField"_s, false, this);
    m_number = formField(u"numberField"_s, true, this);
    m_control = formField(u"controlField"_s, true, this);
    fields->addWidget(labelledField(u"Serie"_s, m_series, this), 1);
    fields->addWidget(labelledField(u"Número"_s, m_number, this), 2);
    fields->addWidget(labelledField(u"Número de control"_s, m_control, this), 2);
    column->addLayout(fields);

    m_error = errorLine(this, u"formError"_s);
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancelar"_s, this);
    m_cancel->setObjectName(u"cancelButton"_s);
    // Inside a QDialog, push buttons are auto-default and Enter could click one. Turning that off
    // on both buttons leaves Enter to keyPressEvent.
    m_cancel->setAutoDefault(false);
    m_cancel->setProperty("variant", u"text"_s);
    buttons->addWidget(m_cancel);
    m_register = new QPushButton(u"Registrar la nota"_s, this);
    m_register->setObjectName(u"registerButton"_s);
    m_register->setAutoDefault(false);
    m_register->setProperty("variant", u"contained"_s);
    m_register->setProperty("color", u"primary"_s);
    buttons->addWidget(m_register);
    column->addLayout(buttons);

    setTabOrder(m_series, m_number);
    setTabOrder(m_number, m_control);
    // Tab goes from the last field to the register button first, although "Cancelar" stands to its
    // left.
    setTabOrder(m_control, m_register);
    setTabOrder(m_register, m_cancel);
    connect(m_register, &QPushButton::clicked, this, &PreprintedNoteFormDialog::registerNote);
    connect(m_cancel, &QPushButton::clicked, this, &PreprintedNoteFormDialog::reject);
    m_series->setFocus();
    // Comes last because the coroutine starts running at once and uses the fields created above.
    // The constructor does not wait for its answer.
    prefill();
}

PreprintedNoteFormDialog::~PreprintedNoteFormDialog()
{
    // Marks the watches as ended, so a coroutine resumed later returns without using the destroyed
    // dialog.
    m_liveness.end();
}

QCoro::Task<> PreprintedNoteFormDialog::prefill()
{
    const auto watch = m_liveness.watch();
    const PreprintedFormFields suggested = co_await suggestNoteForm(m_client);
    if (watch.ended())
        co_return;
    // What the cashier typed meanwhile stays.
    if (m_series->text().isEmpty() && m_number->text().isEmpty() && m_control->text().isEmpty()) {
        // All three or none: if only a series was typed, the suggested number and control are
        // dropped too, so they are not paired with a series they do not belong to.
        m_series->setText(suggested.series);
        m_number->setText(suggested.number);
        m_control->setText(suggested.control);
    }
    // Sent even when the suggestion was not used: it tells that the wait is over, not that the
    // fields changed.
    emit prefilled();
}

// The fields stay editable during the request; save holds its own copy of the entry, so typing
// does not alter what is sent.
void PreprintedNoteFormDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_register->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
    m_register->setText(saving ? u"Registrando…"_s : u"Registrar la nota"_s);
}

void PreprintedNoteFormDialog::registerNote()
{
    // Enter in a field gets here without passing through the disabled button, so the flag has to
    // be tested as well.
    if (m_saving)
        return;
    const auto checked = validatePreprintedNoteForm({ m_series->text(), m_number->text(), m_control->text() });
    if (const auto* error = std::get_if<QString>(&checked)) {
        ui::setPlainText(m_error, *error);
        m_error->show();
        return;
    }
    m_error->hide();
    save(std::get<PreprintedNoteEntry>(checked));
}

// The entry is taken by value so that it lives in the coroutine frame; the caller's variant is
// gone once registerNote returns.
QCoro::Task<> PreprintedNoteFormDialog::save(PreprintedNoteEntry entry)
{
    const auto watch = m_liveness.watch();
    setSaving(true);
    QString failure;
    try {
        // A local copy outlasts m_note if the dialog is destroyed during the request.
        const QString id = m_note.id;
        co_await postNoteOnPreprintedForm(m_client, id, entry);
    } catch (const std::exception& error) {
        failure = errorMessage(error);
        // An empty failure means success further down, so an exception without text must be given
        // one.
        if (failure.isEmpty())
            failure = u"No se pudo registrar la nota."_s;
    }
    if (watch.ended())
        co_return;
    // The flag is cleared before the signal, so a listener already sees isSaving() as false.
    // saveEnded goes out on success and on failure, registered on success alone.
    setSaving(false);
    emit saveEnded();
    if (!failure.isEmpty()) {
        ui::setPlainText(m_error, failure);
        m_error->show();
        co_return;
    }
    m_notices.success(u"Quedó registrada la nota en el formato."_s);
    emit registered();
    accept();
}

// Esc and the window's close button also end up here through QDialog, so neither closes the form
// during a save.
void PreprintedNoteFormDialog::reject()
{
    if (m_saving)
        return;
    QDialog::reject();
}

void PreprintedNoteFormDialog::keyPressEvent(QKeyEvent* event)
{
    // A focused button is offered the key first, before Enter is taken as the form's main action.
    if (ui::pressFocusedButton(this, event))
        return;
    // Enter in a field registers, as the form's main action.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && qobject_cast<QLineEdit*>(focusWidget())) {
        registerNote();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace talmir::fiscal
