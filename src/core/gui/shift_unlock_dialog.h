#pragma once

#include "station/shift_lock_unlock.h"
#include "ui/theme.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir {

class CapsLockProbe;
class CapsLockWatch;
namespace authui {
class AlertBox;
class HelpLine;
}

// The idle lock over the whole window. It follows the session by itself: it comes up when the lock
// engages while a user is signed in and goes away when the lock ends or the session does. While it
// is up it takes every key, click and shortcut of the application for itself (no window shortcut,
// menu key or F-key reaches anything else), and Escape does not close it.
//
// Children: "unlockUserName", "unlockPassword", "unlockHelp", "unlockError", "unlockButton",
// "switchUserButton".
class ShiftUnlockDialog : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxCardWidth = 380;

    ShiftUnlockDialog(Session& session, db::Database& db, const ui::Theme& theme,
        std::shared_ptr<CapsLockProbe> capsLock, QWidget* window);
    ~ShiftUnlockDialog() override;

    ShiftUnlockForm& form() { return m_form; }
    // Up, and keeping everything else from input.
    bool isBlocking() const { return m_blocking; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void raiseOver();
    void lower();
    void render();
    void submit();
    bool inside(QObject* object) const;

    Session& m_session;
    const ui::Theme& m_theme;
    ShiftUnlockForm m_form;
    QPointer<QWidget> m_window;
    QLabel* m_name;
    authui::AlertBox* m_error;
    QLineEdit* m_password;
    authui::HelpLine* m_help;
    QPushButton* m_button;
    QPushButton* m_switch;
    CapsLockWatch* m_capsLock;
    bool m_blocking = false;
};

} // namespace talmir
