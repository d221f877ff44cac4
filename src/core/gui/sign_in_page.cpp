/*
 * Builds the sign-in card and binds it to a SignInForm, which supplies the errors, the busy state
 * and whether the password is visible. Edits, Enter, the button and the eye icon go to the form;
 * its changed signal brings render(), which sets the widgets from that state. A CapsLockWatch also
 * triggers render(), and an InstallHint answers the equipment shortcut while the page is visible.
 * Success leaves through the form's signedIn signal, passed on as the page's own.
 */
#include "core/gui/sign_in_page.h"

#include "core/gui/auth_widgets.h"
#include "core/gui/caps_lock.h"
#include "core/gui/install_hint.h"
#include "core/notices.h"
#include "core/shift_lock.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

const QString SignInPage::installHintText
    = u"Los equipos de la estación (Ctrl+Alt+I) se ajustan después de ingresar: ingrese y vuelva a pulsarlo. Pida la "
      u"credencial de soporte técnico."_s;

SignInPage::SignInPage(Session& session, LocalStorage& storage, Notices& notices, const ui::Theme& theme,
    std::shared_ptr<CapsLockProbe> capsLock, const QString& applicationName, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_form(session, storage)
{
    setObjectName(u"signInPage"_s);
    auto* card = authui::centredCard(this, maxCardWidth, u"muted"_s);

    auto* heading = new QLabel(u"Ingrese a su estación"_s);
    heading->setObjectName(u"signInTitle"_s);
    heading->setFont(theme.font(ui::TextStyle::H4));
    card->addWidget(heading);
    auto* intro = new QLabel(u"Use la cuenta que le asignaron en "_s + applicationName + u'.');
    // Plain text keeps an application name that contains angle brackets from being read as markup.
    intro->setTextFormat(Qt::PlainText);
    ui::setTone(intro, u"secondary"_s);
    card->addWidget(intro);

    m_revocation = new authui::AlertBox(ui::ColorRole::Warning);
    m_revocation->setObjectName(u"revocationBox"_s);
    card->addWidget(m_revocation);
    m_error = new authui::AlertBox(ui::ColorRole::Error);
    m_error->setObjectName(u"errorBox"_s);
    card->addWidget(m_error);

    m_email = new QLineEdit;
    m_email->setObjectName(u"emailField"_s);
    m_email->setPlaceholderText(u"Su nombre de usuario"_s);
    authui::markPrivate(m_email);
    m_emailHelp = new authui::HelpLine(theme);
    m_emailHelp->setObjectName(u"emailHelp"_s);
    authui::addField(card, u"Usuario"_s, m_email, m_emailHelp, theme);

    m_password = new QLineEdit;
    m_password->setObjectName(u"passwordField"_s);
    m_password->setPlaceholderText(u"Mínimo 6 caracteres"_s);
    m_password->setEchoMode(QLineEdit::Password);
    authui::markPrivate(m_password);
    // The icon and tooltip set here are those of a hidden password; render() swaps them together
    // with the echo mode.
    m_toggle
        = m_password->addAction(authui::screenIcon(u"eye"_s, theme.colors.textSecondary), QLineEdit::TrailingPosition);
    m_toggle->setObjectName(u"togglePassword"_s);
    m_toggle->setToolTip(u"Mostrar la contraseña"_s);
    m_passwordHelp = new authui::HelpLine(theme);
    m_passwordHelp->setObjectName(u"passwordHelp"_s);
    authui::addField(card, u"Contraseña"_s, m_password, m_passwordHelp, theme);

    m_button = authui::primaryButton(u"Ingresar"_s, u"submitButton"_s);
    card->addWidget(m_button);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setProperty("rule", u"line"_s);
    card->addWidget(divider);
    card->addWidget(authui::centredNote(u"¿No logra ingresar? Pida ayuda al encargado de su farmacia."_s, theme));
    card->addWidget(
        authui::centredNote(u"Las impresoras y el pinpad se ajustan con Ctrl+Alt+I, una vez que ingreses."_s, theme));

    // Must exist before the render() at the end of the constructor, which asks it for isOn().
    m_capsLock = new CapsLockWatch(this, std::move(capsLock), this);
    m_hint = new InstallHint(this, installHintText, notices);

    connect(m_email, &QLineEdit::textEdited, &m_form, &SignInForm::setEmail);
    connect(m_password, &QLineEdit::textEdited, &m_form, &SignInForm::setPassword);
    connect(m_email, &QLineEdit::returnPressed, this, &SignInPage::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &SignInPage::submit);
    connect(m_button, &QPushButton::clicked, this, &SignInPage::submit);
    connect(m_toggle, &QAction::triggered, &m_form, &SignInForm::togglePasswordVisible);
    connect(&m_form, &SignInForm::changed, this, &SignInPage::render);
    connect(&m_form, &SignInForm::signedIn, this, &SignInPage::signedIn);
    connect(m_capsLock, &CapsLockWatch::changed, this, &SignInPage::render);
    render();
}

SignInPage::~SignInPage() = default;

void SignInPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once a user name has been typed, showing the page again does not pull the focus back to it.
    if (m_email->text().isEmpty())
        m_email->setFocus(Qt::OtherFocusReason);
}

bool SignInPage::capsLockWarningShown() const
{
    // Judged by the help line, not by the key: with caps lock on and a password error in its
    // place, this is false. isVisibleTo() looks only at the widgets up to the page, so a page that
    // is itself hidden can still give true.
    return m_passwordHelp->isVisibleTo(this) && m_passwordHelp->text() == CAPS_LOCK_MESSAGE;
}

void SignInPage::submit()
{
    m_form.submit();
}

void SignInPage::render()
{
    const bool busy = m_form.busy();
    m_button->setText(busy ? u"Verificando…"_s : u"Ingresar"_s);
    // Unlike the pairing button, this one stays enabled with empty fields; only a check in
    // progress disables it.
    m_button->setEnabled(!busy);
    m_email->setReadOnly(busy);
    m_password->setReadOnly(busy);

    // An absent notice or error becomes an empty text, which takes its box off the card. The two
    // are independent and can show together.
    m_revocation->setMessage(m_form.revocationNotice().value_or(QString()));
    m_error->setMessage(m_form.error().value_or(QString()));

    // The empty help text matters: without it, an error from an earlier render would stay under
    // the field.
    if (const auto message = m_form.emailError())
        m_emailHelp->showMessage(*message, ui::ColorRole::Error);
    else
        m_emailHelp->showHelp(QString());

    // The field's own check first; the caps lock warning stands where the help goes.
    if (const auto message = m_form.passwordError())
        m_passwordHelp->showMessage(*message, ui::ColorRole::Error);
    else if (m_capsLock->isOn())
        m_passwordHelp->showMessage(CAPS_LOCK_MESSAGE, ui::ColorRole::Warning, true);
    else
        m_passwordHelp->showHelp(QString());

    const bool visible = m_form.passwordVisible();
    m_password->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    // The icon stands for what a click will do, not for the present state: with the password
    // visible it is "eye-off", and the tooltip offers to hide it.
    m_toggle->setIcon(authui::screenIcon(visible ? u"eye-off"_s : u"eye"_s, m_theme.colors.textSecondary));
    m_toggle->setToolTip(visible ? u"Ocultar la contraseña"_s : u"Mostrar la contraseña"_s);
}

} // namespace talmir
