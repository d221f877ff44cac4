#pragma once

#include "payments/gui/panel_form.h"

#include <QHash>

class QLabel;
class QLineEdit;
class QPushButton;

namespace talmir::payments {

// "Efectivo (Bs)": "Monto en Bs" and "Agregar".
// Children: "amountField", "addButton", "formError".
class BsCashForm : public PanelForm
{
    Q_OBJECT

public:
    BsCashForm(PaymentMethodPanel& panel, QWidget* parent = nullptr);
    void refresh(bool refill) override;
    QWidget* entryField() const override;

private:
    void submit();

    QLineEdit* m_amount;
    QPushButton* m_add;
    QLabel* m_error;
};

// "Crédito a favor": the balance to use, "Monto $" and "Aplicar".
// Children: "creditCaption", "amountField", "addButton", "formError".
class StoreCreditForm : public PanelForm
{
    Q_OBJECT

public:
    StoreCreditForm(PaymentMethodPanel& panel, QWidget* parent = nullptr);
    void refresh(bool refill) override;
    QWidget* entryField() const override;

private:
    void submit();

    QLabel* m_caption;
    QLineEdit* m_amount;
    QPushButton* m_add;
    QLabel* m_error;
};

// Any other configured method: the amount in its currency, the reference, the card's last four digits
// and its own fields when it asks for them, and "Agregar".
// Children: "amountField", "referenceField", "cardLast4Field", "customField" (one per field, with the
// property "fieldLabel"), "eurWarning", "addButton", "formError".
class ConfiguredMethodForm : public PanelForm
{
    Q_OBJECT

public:
    ConfiguredMethodForm(PaymentMethodPanel& panel, QWidget* parent = nullptr);
    void refresh(bool refill) override;
    QWidget* entryField() const override;

private:
    void submit();
    ActivePaymentMethod method() const;

    QLineEdit* m_amount;
    QLineEdit* m_reference = nullptr;
    QLineEdit* m_last4 = nullptr;
    QHash<QString, QLineEdit*> m_custom;
    QLabel* m_eurWarning;
    QPushButton* m_add;
    QLabel* m_error;
};

} // namespace talmir::payments
