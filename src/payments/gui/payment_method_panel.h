#pragma once

#include "payments/gui/panel_form.h"
#include "payments/payment_panel_entries.h"
#include "payments/payment_panel_state.h"
#include "ui/theme.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace talmir::payments {

// The input of one payment method (PaymentMethodPanel): bills tapped in cash dollars or euros, an amount
// in Bs, store credit, mobile payments and transfers validated with the bank or written by hand, cards
// charged through the pinpad or copied from a wireless terminal's voucher, any other configured method,
// and refunds by mobile payment. What the cashier enters becomes one payment line offered to the caller
// (onSubmit answers whether it went in); lines of methods that are not cash pass the limit guard first.
//
// The sales screen and PaymentEntry place it in their method dialog:
//
//     auto* panel = new PaymentMethodPanel(theme, setup, dialog);
//     panel->setCallbacks({ [this](const PaymentSubmission& s) { return addPayment(s); }, chargeCard, {} });
//     PaymentPanelState state;   // method, amounts due, rates, customer, terminals...
//     panel->setState(state);    // again whenever the charge changes
//
// Keyboard: the amount field (or the first bill) takes the focus when the method changes; Enter in an
// amount field adds the line; Tab walks the form. The panel never takes Escape: the dialog around it closes.
//
// Children: "panelForm" (the current form), each form's fields as they document them.
class PaymentMethodPanel : public QWidget
{
    Q_OBJECT

public:
    PaymentMethodPanel(const ui::Theme& theme, PaymentPanelSetup setup, QWidget* parent = nullptr);
    ~PaymentMethodPanel() override;

    void setCallbacks(PaymentPanelCallbacks callbacks);
    // The charge as it is now. A new method builds its form and focuses it; new amounts refill the fields.
    void setState(const PaymentPanelState& state);

    const PaymentPanelState& state() const { return m_state; }
    const PaymentPanelSetup& setup() const { return m_setup; }
    const PaymentPanelCallbacks& callbacks() const { return m_callbacks; }
    const ui::Theme& theme() const { return m_theme; }
    PanelBranch branch() const { return m_branch; }
    PanelForm* form() const { return m_form; }

    void focusEntry();

    // A line from a form: after the limit guard (unless the money is already charged), to the caller.
    struct Offer
    {
        bool accepted = false;
        QString error; // the form shows it
    };
    Offer offer(const EntryResult& entry);

private:
    void rebuild();

    const ui::Theme& m_theme;
    PaymentPanelSetup m_setup;
    PaymentPanelCallbacks m_callbacks;
    PaymentPanelState m_state;
    PanelBranch m_branch = PanelBranch::Configured;
    QVBoxLayout* m_column;
    QPointer<PanelForm> m_form;
};

} // namespace talmir::payments
