#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir::ui {
struct Theme;
}

namespace talmir::fiscal {

// "Anular la venta {ref}": the reason of a whole-sale void (at least 5 characters once trimmed). "Anular
// la venta" emits `confirmed`; whoever runs the void calls setBusy, and while busy the dialog cannot be
// dismissed. Esc or "Cancelar" closes it otherwise.
//
// Children: "voidReason", "voidReasonHint", "voidCancel", "voidConfirm", "voidPartialNote" (server sales).
class SaleVoidDialog : public QDialog
{
    Q_OBJECT
public:
    SaleVoidDialog(const QString& ref, bool serverSale, const ui::Theme& theme, QWidget* parent = nullptr);

    QString reason() const;
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

public slots:
    void reject() override;

signals:
    void confirmed(const QString& reason);

private:
    void refresh();

    bool m_busy = false;
    QLineEdit* m_reason;
    QLabel* m_hint;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

} // namespace talmir::fiscal
