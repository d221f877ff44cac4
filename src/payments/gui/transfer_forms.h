#pragma once

#include "payments/gui/panel_form.h"
#include "payments/payment_validation_form.h"

#include <QPointer>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace talmir::payments {

class MobilePaymentValidationForm;

// A mobile payment or a transfer written by hand: the account that receives (or its warning), the
// reference (digits, at most 12), for a mobile payment the phone, bank and payer's document, the amount in
// Bs (with the limit under it) and "Agregar". Enter in a field adds the line.
//
// Children: "accountBox" (card or warning, named by its property "part"), "referenceField", "phoneField", "bankField",
// "documentField", "amountField", "addButton", "formError".
class ManualTransferForm : public QWidget
{
    Q_OBJECT

public:
    // Without `withAccount` the box of the receiving account is left to the form around it.
    ManualTransferForm(PanelForm& owner, bool mobile, bool withAccount = true, QWidget* parent = nullptr);

    void refresh(bool refill);
    QLineEdit* amount() const { return m_amount; }
    QLineEdit* reference() const { return m_reference; }

private:
    void submit();

    PanelForm& m_owner;
    bool m_mobile;
    QLineEdit* m_reference;
    QLineEdit* m_phone = nullptr;
    QComboBox* m_bank = nullptr;
    QLineEdit* m_document = nullptr;
    QLineEdit* m_amount;
    QLabel* m_limit;
    QPushButton* m_add;
    QLabel* m_error;
};

// "Pago Móvil" and "Transferencia" at the checkout: validated with the bank when the till's provider
// offers it (MobilePaymentValidationForm, with the hand-written form as its fallback), else written by hand.
class TransferEntryForm : public PanelForm
{
    Q_OBJECT

public:
    TransferEntryForm(PaymentMethodPanel& panel, QWidget* parent = nullptr);
    void refresh(bool refill) override;
    QWidget* entryField() const override;

    MobilePaymentValidationForm* validationForm() const { return m_validation; }
    ManualTransferForm* manualForm() const { return m_manual; }

private:
    bool mobile() const;
    bool validates() const;

    ManualTransferForm* m_manual;
    MobilePaymentValidationForm* m_validation = nullptr;
};

} // namespace talmir::payments
