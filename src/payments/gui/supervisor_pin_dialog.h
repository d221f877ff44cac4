#pragma once

#include "core/liveness.h"
#include "payments/supervisor_pin.h"
#include "ui/theme.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir::payments {

// "Autorización requerida": a supervisor types a PIN on the cashier's screen. The PIN is checked (the
// till's cached supervisors first, then the server), must hold every permission the operation needs,
// and is journalled once; then `authorized` is emitted once and the dialog accepts. Enter in the field
// authorises; Escape, "Cancelar" or closing cancels, except while a check runs ("Autorizar" shows its
// progress and "Cancelar" is disabled).
//
// Children: "pinPrompt", "pinField", "pinError", "cancelButton", "authorizeButton", "pinFooter".
class SupervisorPinDialog : public QDialog
{
    Q_OBJECT

public:
    static const QString title;
    static const QString footer;
    static const QString checkingText;

    SupervisorPinDialog(SupervisorPinServices services, const ui::Theme& theme, QWidget* parent = nullptr);

    // Opens for the request: the PIN and the error cleared, the field focused.
    void ask(const PinRequest& request);

    const PinRequest& request() const { return m_request; }
    bool isChecking() const { return m_checking; }
    // The authorisation given; none until then.
    const std::optional<data::SupervisorAuthorization>& authorization() const { return m_authorization; }

signals:
    void authorized(const QString& userId, const QString& pin);

public slots:
    void reject() override;

private:
    void submit();
    QCoro::Task<> runCheck(QString pin);
    void setChecking(bool checking);
    void showError(const QString& message);

    std::shared_ptr<SupervisorPinCheck> m_check;
    Notices& m_notices;
    PinRequest m_request;
    std::optional<data::SupervisorAuthorization> m_authorization;
    bool m_checking = false;
    QLabel* m_prompt;
    QLineEdit* m_pin;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_authorize;
    Liveness m_liveness; // last: ends first
};

} // namespace talmir::payments
