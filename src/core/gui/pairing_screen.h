#pragma once

#include "station/pairing_form.h"
#include "ui/theme.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir {

class InstallHint;
class Notices;
namespace authui {
class HelpLine;
}

// The only screen of an unpaired till: the tenant's subdomain and the one-time code. After a
// successful pairing it emits paired(); the root goes on to sign-in.
//
// Children: "subdomainField", "codeField", "codeHelp", "pairButton".
class PairingScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxCardWidth = 480;

    PairingScreen(PairingService& service, Notices& notices, const ui::Theme& theme, QWidget* parent = nullptr);

    PairingForm& form() { return m_form; }

signals:
    void paired(const talmir::PairingAnswer& answer);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void submit();

    const ui::Theme& m_theme;
    PairingForm m_form;
    QLineEdit* m_subdomain;
    QLineEdit* m_code;
    authui::HelpLine* m_codeHelp;
    QPushButton* m_button;
    InstallHint* m_hint;
};

} // namespace talmir
