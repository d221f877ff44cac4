#pragma once

// The payment components of the payments subsystem in the sales screen's column: each method's entry is
// the subsystem's own panel (dollar and euro bills with their serials, Bs cash, store credit, mobile
// payments and transfers validated with the bank, cards charged through the pinpad under the sale's
// provisional number or copied from a wireless terminal's voucher, any configured method). What the panel
// makes still passes the column's checks before it joins the sale; a card charge goes through the
// checkout (the form context's `chargeCard`), so the terminal's journal and the sale share one identity.
//
//     PosScreenContext context { ... };
//     context.payments = paymentEntryWidgets(theme, { panelSetup, terminalAsksAccount });
//
// Children of each entry form: "paymentForm" holding the panel ("panelForm" and the method's fields).

#include "payments/payment_panel_state.h"
#include "pos/gui/payment_components.h"

namespace talmir::pos::gui {

struct PaymentEntrySetup
{
    payments::PaymentPanelSetup panel {};
    bool terminalAsksAccount = true; // the card terminal asks the account type on its own screen
    std::function<QString()> cashSessionId {};
    // The till's payment services as the back office last said, read at each entry; empty: the setup's.
    std::function<payments::PaymentServices()> services {};
    // The accounts where the methods receive, read at each entry; empty: the setup's.
    std::function<QList<data::BankAccountRow>()> bankAccounts {};
};

PaymentWidgets paymentEntryWidgets(const ui::Theme& theme, PaymentEntrySetup setup);

// The payments subsystem's view of one of the till's methods.
payments::ActivePaymentMethod activeMethodOf(const PaymentMethodConfig& method);

} // namespace talmir::pos::gui
