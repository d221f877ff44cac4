#pragma once

#include "payments/payment_validation_form.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace talmir {
class Notices;
}

namespace talmir::ui {
class RowWidgetView;
struct Theme;
}

namespace talmir::payments {

class CardTerminalRegistry;
class UnusedPaymentsModel;

// "Validar pago móvil" / "Validar transferencia": the payment the customer made is asked about to the bank
// through the server and, once confirmed, added as a line that cites the validation. It tests the
// connection when it opens and after every use, lists the validated payments nobody used ("Usar"), and,
// without a connection or after a warning, offers the hand-written form ("Registrar a mano, sin
// validar"). Enter in a field validates when the checks pass.
//
// Children (notice boxes by their property "part"): "connectionChip", "offlineNotice", "retryButton",
// "validationFields" (with "vReferenceField", "vPhoneField" or "vDocumentField", "vBankField", "vAmountField"),
// "validateHint", "validateButton", "validationAlert", "manualButton", "unusedList" (a model whose rows hold
// an "unusedRow" each, with "useButton"),
// "manualNotice", "manualAction", and the manual form given.
class MobilePaymentValidationForm : public QWidget
{
    Q_OBJECT

public:
    // `accountBox` and `manual` are taken over; the manual form is shown in place of the validation when
    // the cashier records the payment by hand.
    MobilePaymentValidationForm(ValidationFormContext context, const ui::Theme& theme,
        const CardTerminalRegistry* providers, const QString& providerKey, QWidget* accountBox, QWidget* manual,
        Notices* notices, QWidget* parent = nullptr);

    ValidationFormModel& model() { return *m_model; }
    void setDue(double remainingBs, const PanelMoney& money, const QStringList& usadas);
    QWidget* entryField() const;

private:
    ValidationFields fields() const;
    void render();
    void runValidation();
    void rebuildUnused();
    void useUnused(const QString& id);

    const ui::Theme& m_theme;
    Notices* m_notices;
    ValidationFormModel* m_model;
    bool m_mobile;
    QLabel* m_chip;
    QFrame* m_offline;
    QPushButton* m_retry;
    QWidget* m_fields;
    QLineEdit* m_reference;
    QLineEdit* m_phone = nullptr;
    QLineEdit* m_document = nullptr;
    QComboBox* m_bank;
    QLineEdit* m_amount;
    QLabel* m_hint;
    QPushButton* m_validate;
    QFrame* m_alert;
    QPushButton* m_manualButton;
    QWidget* m_unused;
    QLabel* m_unusedTitle;
    UnusedPaymentsModel* m_unusedModel;
    ui::RowWidgetView* m_unusedView;
    QFrame* m_manualNotice;
    QPushButton* m_manualAction;
    QWidget* m_manual;
};

} // namespace talmir::payments
