/*
 * Asks for a supervisor's PIN in a modal dialog and reports the authorization. ask() resets the
 * dialog and opens it, Enter or the button leads through submit() to runCheck(), and that
 * coroutine awaits the shared checker and then accepts, shows the refusal or raises a notice.
 * m_checking blocks a second submit and any cancelling while the answer is pending. The dialog can
 * be destroyed during that wait, so after it nothing of the dialog is touched until the liveness
 * watch has been tested.
 */
#include "payments/gui/supervisor_pin_dialog.h"

#include "core/notices.h"
#include "ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// How long the notice of a failed check stays up: six seconds. A refusal uses the label under the
// field instead and stays until the next check or ask().
constexpr std::chrono::milliseconds serverErrorDuration { 6'000 };

} // namespace

const QString SupervisorPinDialog::title = u"Autorización requerida"_s;
const QString SupervisorPinDialog::footer = u"¿Sin PIN? Configúrelo desde su perfil en el administrativo antes de "
                                            u"ejecutar operaciones que requieran autorización."_s;
const QString SupervisorPinDialog::checkingText = u"Verificando…"_s;

SupervisorPinDialog::SupervisorPinDialog(SupervisorPinServices services, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_check(std::make_shared<SupervisorPinCheck>(services))
    , m_notices(services.notices)
{
    setObjectName(u"supervisorPinDialog"_s);
    setWindowTitle(title);
    setModal(true);
    setFixedWidth(440);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);

    auto* heading = ui::plainLabel(title);
    heading->setFont(theme.font(ui::TextStyle::H6, 1440));
    column->addWidget(heading);

    m_prompt = ui::plainLabel(QString());
    m_prompt->setObjectName(u"pinPrompt"_s);
    m_prompt->setWordWrap(true);
    column->addWidget(m_prompt);

    m_pin = new QLineEdit;
    m_pin->setObjectName(u"pinField"_s);
    m_pin->setEchoMode(QLineEdit::Password);
    m_pin->setMaxLength(6);
    m_pin->setPlaceholderText(u"****"_s);
    m_pin->setAlignment(Qt::AlignCenter);
    m_pin->setFont(theme.monoFont(22, QFont::DemiBold));
    // The pattern also matches an empty or short entry, so submit() can pass on anything from no
    // digits to six; judging the length is left to the check.
    m_pin->setValidator(new QRegularExpressionValidator(QRegularExpression(u"[0-9]{0,6}"_s), m_pin));
    m_pin->setInputMethodHints(
        Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_pin->setContextMenuPolicy(Qt::NoContextMenu);
    column->addWidget(m_pin);

    m_error = ui::plainLabel(QString());
    m_error->setObjectName(u"pinError"_s);
    m_error->setWordWrap(true);
    ui::setTone(m_error, u"error"_s);
    m_error->hide();
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Cancelar"_s);
    m_cancel->setObjectName(u"cancelButton"_s);
    m_cancel->setProperty("variant", u"text"_s);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the PIN field
    // could then press this one.
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    m_authorize = new QPushButton(u"Autorizar"_s);
    m_authorize->setObjectName(u"authorizeButton"_s);
    m_authorize->setProperty("variant", u"contained"_s);
    m_authorize->setProperty("color", u"primary"_s);
    // Enter belongs to the field; a default button would authorise a second time.
    m_authorize->setAutoDefault(false);
    m_authorize->setMinimumWidth(120);
    buttons->addWidget(m_authorize);
    column->addLayout(buttons);

    auto* note = ui::plainLabel(footer);
    note->setObjectName(u"pinFooter"_s);
    note->setWordWrap(true);
    note->setFont(theme.font(ui::TextStyle::Caption));
    ui::setTone(note, u"secondary"_s);
    column->addWidget(note);

    // Tab goes from the field to "Autorizar" first, although "Cancelar" stands before it in the
    // row.
    setTabOrder(m_pin, m_authorize);
    setTabOrder(m_authorize, m_cancel);

    connect(m_pin, &QLineEdit::returnPressed, this, &SupervisorPinDialog::submit);
    connect(m_authorize, &QPushButton::clicked, this, &SupervisorPinDialog::submit);
    connect(m_cancel, &QPushButton::clicked, this, &SupervisorPinDialog::reject);
}

void SupervisorPinDialog::ask(const PinRequest& request)
{
    m_request = request;
    // The dialog can be asked again after a success; an authorization left over from the last
    // request would make submit() ignore every try.
    m_authorization.reset();
    ui::setPlainText(m_prompt, pinRequestText(request));
    m_pin->clear();
    showError(QString());
    setChecking(false);
    // open() returns at once, so the caller learns the outcome from the dialog's signals.
    open();
    // The keys go to the PIN at once, whatever window had them.
    raise();
    activateWindow();
    m_pin->setFocus(Qt::OtherFocusReason);
}

void SupervisorPinDialog::reject()
{
    // A check under way finishes first: its outcome may already be journalled.
    if (m_checking)
        return;
    QDialog::reject();
}

void SupervisorPinDialog::submit()
{
    // Enter and the button both land here; whichever comes second, during a check or after a
    // success, is dropped.
    if (m_checking || m_authorization)
        return;
    // A named value for the coroutine (GCC 12 destroys a by-value argument made from a temporary twice).
    const QString pin = m_pin->text();
    runCheck(pin);
}

QCoro::Task<> SupervisorPinDialog::runCheck(QString pin)
{
    // The check and this dialog may part ways: the check lives as long as it runs.
    const std::shared_ptr<SupervisorPinCheck> check = m_check;
    // Copied into the coroutine, like the checker, so that the call does not depend on members
    // that may be gone before it ends.
    const PinRequest request = m_request;
    const auto watch = m_liveness.watch();
    showError(QString());
    // Moved before the buttons are disabled: if "Autorizar" was clicked it holds the focus, and
    // disabling it would send the focus elsewhere.
    m_pin->setFocus(Qt::OtherFocusReason);
    setChecking(true);
    const PinCheckOutcome outcome = co_await check->check(request, pin);
    // Must stay the first step after the wait, since the members used below no longer exist once
    // the dialog has been destroyed.
    if (watch.ended())
        co_return;
    setChecking(false);
    switch (outcome.kind) {
    case PinCheckOutcome::Kind::Authorized:
        // Stored before the signal so that a slot reading authorization() already finds it.
        m_authorization = outcome.authorization;
        emit authorized(outcome.authorization.userId, pin);
        // A slot of `authorized` may have destroyed the dialog, hence the second test before
        // accept().
        if (!watch.ended())
            accept();
        co_return;
    case PinCheckOutcome::Kind::Refused:
        showError(outcome.message);
        break;
    case PinCheckOutcome::Kind::Failed:
        m_notices.error(outcome.message, serverErrorDuration);
        break;
    }
    // The outcome decides whether the typed digits stay for another try; both refusals and
    // failures reach this point.
    if (outcome.clearPin)
        m_pin->clear();
    m_pin->setFocus(Qt::OtherFocusReason);
}

void SupervisorPinDialog::setChecking(bool checking)
{
    m_checking = checking;
    // The field keeps the focus while a check runs: read-only, not disabled.
    m_pin->setReadOnly(checking);
    m_authorize->setEnabled(!checking);
    m_authorize->setText(checking ? checkingText : u"Autorizar"_s);
    m_cancel->setEnabled(!checking);
}

void SupervisorPinDialog::showError(const QString& message)
{
    ui::setPlainText(m_error, message);
    // Hidden when empty, so that the layout keeps no gap for a blank line.
    m_error->setVisible(!message.isEmpty());
}

} // namespace talmir::payments
