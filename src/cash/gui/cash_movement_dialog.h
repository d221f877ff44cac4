#pragma once

// "Entrada o salida de efectivo": a deposit ("Carga") or a payout ("Retiro") of the open shift, in
// bolívares by amount or in dollars bill by bill (the bills that leave can be picked from the drawer).
// Keyboard first: the arrows move within each pair of choices, Tab walks the form, Ctrl+Enter (or Enter
// on the button) registers, Esc cancels. Shown window-modal; it closes itself once the movement is in.
//
// Widgets by name: "movementTitle", "noShift", "depositChoice", "payoutChoice", "bolivaresChoice",
// "dollarsChoice", "bolivaresAmount", "amountHint", "dollarCounter", "dollarSerials", "dollarTotal",
// "stockLine", "billPicker", "noRate", "availableLine", "overText", "reasonField", "movementInfo",
// "movementError", "cancelButton", "registerButton".

#include "cash/cash_movement.h"

#include <QDialog>

class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace talmir::ui {
struct Theme;
}
namespace talmir::payments {
class BillPicker;
}

namespace talmir::cash {

class BillSerialsInput;
class DenominationCounter;
class NoticePanel;

struct CashMovementDialogContext
{
    MovementContext movement;
    MovementShift shift;
};

class CashMovementDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int dialogWidth = 640;

    CashMovementDialog(CashMovementDialogContext context, const ui::Theme& theme, QWidget* parent = nullptr);

    const MovementForm& form() const { return m_form; }
    MovementCheck check() const { return checkMovement(m_form, m_context.shift); }
    bool isBusy() const { return m_busy; }
    // The drawer's bills and the shift's report were read.
    bool isLoaded() const { return m_loaded; }

    // Registers the movement when the form allows it.
    void submit();

signals:
    void registered(const talmir::cash::MovementResult& result);
    void loaded();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Flows;
    void load();
    void refresh();
    void finish(const MovementResult& result);

    CashMovementDialogContext m_context;
    const ui::Theme& m_theme;
    MovementForm m_form;
    bool m_busy = false;
    bool m_loaded = false;
    QFrame* m_body = nullptr;
    QButtonGroup* m_types = nullptr;
    QButtonGroup* m_methods = nullptr;
    QRadioButton* m_deposit = nullptr;
    QRadioButton* m_payout = nullptr;
    QRadioButton* m_bolivaresChoice = nullptr;
    QRadioButton* m_dollarsChoice = nullptr;
    QWidget* m_bolivaresBox = nullptr;
    QLineEdit* m_bolivares = nullptr;
    QLabel* m_amountHint = nullptr;
    QWidget* m_dollarsBox = nullptr;
    DenominationCounter* m_counter = nullptr;
    BillSerialsInput* m_serials = nullptr;
    QLabel* m_dollarTotal = nullptr;
    QLabel* m_stockLine = nullptr;
    payments::BillPicker* m_picker = nullptr;
    NoticePanel* m_noRate = nullptr;
    QLabel* m_available = nullptr;
    NoticePanel* m_over = nullptr;
    QPlainTextEdit* m_reason = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_register = nullptr;
};

} // namespace talmir::cash
