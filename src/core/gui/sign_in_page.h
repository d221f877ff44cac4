#pragma once

#include "station/auth_sign_in.h"
#include "ui/theme.h"

#include <QWidget>

#include <memory>

class QAction;
class QLineEdit;
class QPushButton;

namespace talmir {

class CapsLockProbe;
class CapsLockWatch;
class InstallHint;
class Notices;
namespace authui {
class AlertBox;
class HelpLine;
}

// The sign-in page of a paired till. Make one each time the sign-in route opens: it reads the
// revocation notice once, when it is made. Emits signedIn() once the session has its user.
//
// Children: "emailField", "passwordField", "emailHelp", "passwordHelp", "revocationBox" (warning),
// "errorBox", "submitButton"; the password field's trailing action "togglePassword".
class SignInPage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxCardWidth = 460;
    static const QString installHintText;

    SignInPage(Session& session, LocalStorage& storage, Notices& notices, const ui::Theme& theme,
        std::shared_ptr<CapsLockProbe> capsLock, const QString& applicationName = QStringLiteral("TALMIR POS"),
        QWidget* parent = nullptr);
    ~SignInPage() override;

    SignInForm& form() { return m_form; }
    bool capsLockWarningShown() const;

signals:
    void signedIn();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void submit();

    const ui::Theme& m_theme;
    SignInForm m_form;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QAction* m_toggle;
    authui::HelpLine* m_emailHelp;
    authui::HelpLine* m_passwordHelp;
    authui::AlertBox* m_revocation;
    authui::AlertBox* m_error;
    QPushButton* m_button;
    CapsLockWatch* m_capsLock;
    InstallHint* m_hint;
};

} // namespace talmir
