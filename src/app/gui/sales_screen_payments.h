#pragma once

// What the sales screen's payment column and checkout take from the till: the payment entry forms (bills
// with serials, cards on the station's terminal, mobile payments validated with the bank, store credit),
// the change by mobile payment and its record, and the receipt printer for the debt voucher of a credit
// sale. The services live in an object the screen owns, so they go with it.
//
//     auto* payments = wireSalesScreenPayments(services, supervisor, cardDeps, context);
//     auto* screen = new PosScreen(std::move(context), theme, parent);
//     payments->setParent(screen);

#include "payments/card_charges.h"
#include "payments/supervisor_prompt.h"
#include "pos/gui/pos_screen.h"

#include <QObject>

namespace talmir {

class AppServices;

QObject* wireSalesScreenPayments(AppServices& services, payments::SupervisorPinPrompt supervisor,
    std::shared_ptr<const payments::CardTerminalDeps> cards, pos::gui::PosScreenContext& context,
    const ui::Theme& theme);

} // namespace talmir
