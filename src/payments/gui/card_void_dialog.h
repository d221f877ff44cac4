#pragma once

#include "payments/payment_line.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

// "Anular el cobro con tarjeta": a card payment already charged on the terminal leaves the charge only when
// the terminal voids it. "Dejarlo como está" (Escape) keeps it; "Anular el cobro" asks the void
// (`voidRequested`); while it runs both are disabled and the dialog cannot be closed.
//
// Children (notice boxes by their property "part"): "voidWarning", "voidLine", "voidExplanation", "keepButton",
// "voidButton".
class CardVoidDialog : public QDialog
{
    Q_OBJECT

public:
    CardVoidDialog(const ui::Theme& theme, QWidget* parent = nullptr);

    void ask(const PaymentLine& line);
    void setVoiding(bool voiding);
    bool isVoiding() const { return m_voiding; }

public slots:
    void reject() override;

signals:
    void voidRequested();
    void kept();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_voiding = false;
    QLabel* m_line;
    QPushButton* m_keep;
    QPushButton* m_void;
};

} // namespace talmir::payments
