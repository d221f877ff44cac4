#pragma once

#include "payments/payment_panel_state.h"

#include <QWidget>

class QLabel;

namespace talmir::ui {
struct Theme;
}

namespace talmir::payments {

class PaymentMethodPanel;

// One method's form inside the per-method panel. It keeps its own field values until a line is accepted;
// the panel tells it when the charge changed (and whether the amounts take their defaults again).
class PanelForm : public QWidget
{
    Q_OBJECT

public:
    PanelForm(PaymentMethodPanel& panel, QWidget* parent = nullptr);

    // The charge changed; with `refill` the amount fields take their defaults again.
    virtual void refresh(bool refill) = 0;
    // The field that takes the focus when the method is chosen.
    virtual QWidget* entryField() const = 0;

    PaymentMethodPanel& panel() const { return m_panel; }
    const PaymentPanelState& state() const;
    const PaymentPanelSetup& setup() const;
    const ui::Theme& theme() const;
    // Offers what the form made: false when it was nothing, refused (its text in `error`) or not taken by
    // the caller. The limit guard runs first unless the entry says otherwise.
    bool offer(const EntryResult& entry, QLabel* error);

private:
    PaymentMethodPanel& m_panel;
};

} // namespace talmir::payments
