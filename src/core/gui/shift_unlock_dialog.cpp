/*
 * Covers the window with an unlock card and, while it is up, filters the application's events so
 * that input meant for other widgets is stopped. follow() reads the session's lock and user and
 * calls raiseOver() or lower(), which install and remove the filter in step with m_blocking. Typed
 * text goes to the ShiftUnlockForm, submit() hands over to it, and render() shows its state.
 * Submitting does not close the card: it goes down when a session signal brings follow() and the
 * lock or the user is gone.
 */
#include "core/gui/shift_unlock_dialog.h"

#include "core/gui/auth_widgets.h"
#include "core/gui/caps_lock.h"
#include "station/session.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// Keys the password field needs: typing, editing and moving; nothing that could be a shortcut.
bool isTypingKey(const QKeyEvent& key)
{
    // Shift is not in the mask because capitals need it; Ctrl+V, having Control, is refused.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    return !(key.key() >= Qt::Key_F1 && key.key() <= Qt::Key_F35) && key.key() != Qt::Key_Escape
        && key.key() != Qt::Key_Menu;
}

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

ShiftUnlockDialog::ShiftUnlockDialog(Session& session, db::Database& db, const ui::Theme& theme,
    std::shared_ptr<CapsLockProbe> capsLock, QWidget* window)
    : QWidget(window)
    , m_session(session)
    , m_theme(theme)
    , m_form(session, db)
    , m_window(window)
{
    setObjectName(u"shiftUnlockDialog"_s);
    auto* card = authui::centredCard(this, maxCardWidth, u"background"_s);

    auto* icon = new QLabel;
    icon->setPixmap(authui::screenIconPixmap(u"shield-keyhole"_s, 48, theme.colors.primary.main));
    card->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(u"Estación en espera"_s);
    title->setFont(theme.font(ui::TextStyle::H5));
    title->setAlignment(Qt::AlignCenter);
    card->addWidget(title);
    m_name = new QLabel;
    m_name->setObjectName(u"unlockUserName"_s);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setFont(theme.font(ui::TextStyle::Subtitle1));
    card->addWidget(m_name);
    auto* caption = new QLabel(u"Su venta y su jornada siguen abiertas. Escriba su clave para retomar."_s);
    caption->setWordWrap(true);
    caption->setAlignment(Qt::AlignCenter);
    ui::setTone(caption, u"secondary"_s);
    card->addWidget(caption);

    m_error = new authui::AlertBox(ui::ColorRole::Error);
    m_error->setObjectName(u"unlockError"_s);
    card->addWidget(m_error);

    m_password = new QLineEdit;
    m_password->setObjectName(u"unlockPassword"_s);
    m_password->setEchoMode(QLineEdit::Password);
    authui::markPrivate(m_password);
    m_help = new authui::HelpLine(theme);
    m_help->setObjectName(u"unlockHelp"_s);
    authui::addField(card, u"Clave"_s, m_password, m_help, theme);

    m_button = authui::primaryButton(u"Retomar"_s, u"unlockButton"_s);
    card->addWidget(m_button);
    m_switch = new QPushButton(u"Ingresar como otro cajero"_s);
    m_switch->setObjectName(u"switchUserButton"_s);
    m_switch->setProperty("variant", u"text"_s);
    m_switch->setAutoDefault(false);
    card->addWidget(m_switch, 0, Qt::AlignHCenter);

    m_capsLock = new CapsLockWatch(this, std::move(capsLock), this);

    connect(m_password, &QLineEdit::textEdited, &m_form, &ShiftUnlockForm::setPassword);
    connect(m_password, &QLineEdit::returnPressed, this, &ShiftUnlockDialog::submit);
    connect(m_button, &QPushButton::clicked, this, &ShiftUnlockDialog::submit);
    connect(m_switch, &QPushButton::clicked, this, [this] { m_form.switchUser(); });
    connect(&m_form, &ShiftUnlockForm::changed, this, &ShiftUnlockDialog::render);
    // The form announces when its password is dropped; the field has to be emptied with it, or it
    // would show dots for text the form no longer holds.
    connect(&m_form, &ShiftUnlockForm::passwordCleared, this, [this] {
        m_password->clear();
        m_password->setFocus(Qt::OtherFocusReason);
    });
    connect(m_capsLock, &CapsLockWatch::changed, this, &ShiftUnlockDialog::render);
    // All three signals lead to follow(), which reads the current state instead of relying on
    // which one came, so their order does not matter.
    connect(&session, &Session::locked, this, &ShiftUnlockDialog::follow);
    connect(&session, &Session::unlocked, this, &ShiftUnlockDialog::follow);
    connect(&session, &Session::userChanged, this, &ShiftUnlockDialog::follow);

    // A child hidden explicitly is not shown along with its parent. follow() then raises the card
    // at once if the session is already locked; it has to come after m_capsLock is created, since
    // render() reads it.
    hide();
    follow();
}

ShiftUnlockDialog::~ShiftUnlockDialog()
{
    lower();
}

void ShiftUnlockDialog::follow()
{
    if (m_session.shiftLock().isLocked() && m_session.user())
        raiseOver();
    else
        lower();
}

void ShiftUnlockDialog::raiseOver()
{
    if (!m_window)
        return;
    // Done even when the card is already up, so a repeated signal also restores its size and its
    // place above its siblings.
    setGeometry(m_window->rect());
    raise();
    if (m_blocking)
        return; // already up: what the cashier is typing stays
    // QLineEdit::clear() does not emit textEdited, so form and field are emptied separately;
    // otherwise a password left from the last showing could stay in the form.
    m_form.setPassword(QString());
    m_password->clear();
    render();
    show();
    // Installed at every showing, so that it comes before every other catcher of keys.
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
    m_window->installEventFilter(this);
    m_blocking = true;
    m_password->setFocus(Qt::OtherFocusReason);
}

void ShiftUnlockDialog::lower()
{
    if (m_blocking) {
        qApp->removeEventFilter(this);
        if (m_window)
            m_window->removeEventFilter(this);
        m_blocking = false;
    }
    hide();
}

bool ShiftUnlockDialog::inside(QObject* object) const
{
    auto* widget = qobject_cast<QWidget*>(object);
    // isAncestorOf() is false for the widget itself, hence the first comparison.
    return widget && (widget == this || isAncestorOf(widget));
}

bool ShiftUnlockDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_blocking)
        return false;
    const auto type = event->type();
    if (watched == m_window && type == QEvent::Resize) {
        setGeometry(m_window->rect());
        return false;
    }
    // No shortcut of any widget runs while the lock is up.
    if (type == QEvent::ShortcutOverride) {
        // An accepted override tells Qt to deliver the key as an ordinary press instead of looking
        // for a shortcut, so letters still reach the password field.
        event->accept();
        return true;
    }
    if (type == QEvent::Shortcut)
        return true;
    // Focus that wanders under the lock (Tab, a widget taking it) comes back to the password.
    if (type == QEvent::FocusIn && watched->isWidgetType() && !inside(watched)) {
        // Queued so that the focus change in progress finishes first; setting the focus from
        // inside it would nest one change in another.
        QMetaObject::invokeMethod(
            this, [this] { m_password->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
        return false;
    }
    // Painting, timers and the like pass. For input, the check below stops widgets only: the
    // native window object that hands a key to the focused widget must get it, or the password
    // field would receive nothing either.
    if (!isInput(type))
        return false;
    // The window itself passes events on to its widgets; those outside the lock get none.
    if (!inside(watched))
        return watched->isWidgetType();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Caps Lock itself counts as a typing key, so its event goes on to the CapsLockWatch
        // filter, which was installed earlier and therefore runs after this one.
        if (!isTypingKey(*key))
            return true;
    }
    return false;
}

void ShiftUnlockDialog::submit()
{
    if (!m_form.canSubmit())
        return;
    m_form.submit();
}

void ShiftUnlockDialog::render()
{
    m_name->setText(m_form.userName());
    m_error->setMessage(m_form.error().value_or(QString()));
    const bool checking = m_form.checking();
    m_button->setEnabled(m_form.canSubmit());
    m_button->setText(checking ? u"Verificando…"_s : u"Retomar"_s);
    m_password->setReadOnly(checking);
    if (m_capsLock->isOn())
        m_help->showMessage(CAPS_LOCK_MESSAGE, ui::ColorRole::Warning, true);
    else
        m_help->showHelp(QString());
}

} // namespace talmir
