#pragma once

// Money already taken outside the till that the sales screen asks the cashier about: a card charge of the
// sale approved before a stop that no payment holds, and a payment the bank validated that the cashier
// wants off the sale.

#include "payments/payment_line.h"
#include "pos/checkout.h"

#include <QDialog>

namespace talmir::ui {
struct Theme;
}

namespace talmir::pos::gui {

// "Cobro aprobado sin pago": the charge back to the sale (Enter), voided on the terminal, or left for now (Esc).
//
// Children: "chargeText", "backToSaleButton", "voidChargeButton", "leaveButton".
class ChargeWithoutPaymentDialog : public QDialog
{
    Q_OBJECT

public:
    ChargeWithoutPaymentDialog(const ChargeWithoutPayment& charge, const ui::Theme& theme, QWidget* parent = nullptr);

    ChargeWithoutPaymentChoice choice() const { return m_choice; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ChargeWithoutPaymentChoice m_choice = ChargeWithoutPaymentChoice::Leave;
};

// The application's prompt: the dialog over `parent`, answered when it closes (closing leaves it).
ChargeWithoutPaymentPrompt chargeWithoutPaymentDialogPrompt(const ui::Theme& theme, QWidget* parent);

// "Quitar un pago validado": the money is in the shop's account; off the sale it stays validated and unused.
// Accepted: take it off. The focus rests on "Dejarlo", so Enter keeps it and only a deliberate choice removes.
//
// Children: "validatedText", "paymentText", "keepButton", "removeButton".
class ValidatedPaymentDialog : public QDialog
{
    Q_OBJECT

public:
    ValidatedPaymentDialog(const payments::PaymentLine& payment, const ui::Theme& theme, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace talmir::pos::gui
