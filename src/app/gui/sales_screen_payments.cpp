#include "app/gui/sales_screen_payments.h"

#include "app/app_services.h"
#include "core/notices.h"
#include "data/payment_methods_repository.h"
#include "fiscal/ticket_printer.h"
#include "payments/change_attempts.h"
#include "payments/change_out.h"
#include "payments/payment_services.h"
#include "payments/payment_validation.h"
#include "pos/gui/payment_entry_forms.h"

#include <QLoggingCategory>

namespace talmir {

namespace {

Q_LOGGING_CATEGORY(lcSalesPayments, "talmir.frame.payments")

// The mobile-payment services of one sales screen: the provider's client and the record of the changes
// sent, which outlive every send the checkout awaits.
class SalesScreenPayments final : public QObject
{
public:
    SalesScreenPayments(AppServices& s, payments::SupervisorPinPrompt supervisor, std::function<QString()> cajeroId)
        : validation(s.client())
        , journal(&s.storage())
        , services { validation, journal, s.clock(), s.notices(), std::move(supervisor), std::move(cajeroId), {} }
        , changeOut(services, this)
    { }

    payments::PaymentValidationService validation;
    payments::ChangeAttemptJournal journal;
    payments::MobileChangeServices services;
    payments::ChangeOut changeOut;
};

} // namespace

QObject* wireSalesScreenPayments(AppServices& s, payments::SupervisorPinPrompt supervisor,
    std::shared_ptr<const payments::CardTerminalDeps> cards, pos::gui::PosScreenContext& context,
    const ui::Theme& theme)
{
    const QString userId = context.userId;
    auto cajeroId = [userId] { return userId; };
    auto* owned = new SalesScreenPayments(s, supervisor, cajeroId);

    pos::gui::PaymentEntrySetup setup;
    db::Database* database = &s.db();
    setup.services = [database] { return payments::readPaymentServices(*database); };
    // Where Pago Móvil and transfers are paid to: the form shows the method's account to the customer.
    setup.bankAccounts = [database] {
        try {
            return data::findActiveLocalBankAccounts(*database);
        } catch (const std::exception& error) {
            qCWarning(lcSalesPayments) << "bank accounts not read:" << error.what();
            return QList<data::BankAccountRow> {};
        }
    };
    setup.panel.providers = cards ? &cards->providers : nullptr;
    setup.panel.validation = &owned->validation;
    setup.panel.refunds = &owned->services;
    setup.panel.storage = &s.storage();
    setup.panel.cajeroId = cajeroId;
    setup.panel.notices = &s.notices();
    setup.cashSessionId = context.cashSessionId;
    context.payments = pos::gui::paymentEntryWidgets(theme, std::move(setup));

    context.checkout.cards = std::move(cards);
    context.checkout.changeOut = &owned->changeOut;
    context.checkout.validation = &owned->validation;
    // The debt voucher of a credit sale, and the screen's other papers, under the branch's header.
    context.checkout.printTicket = fiscal::documentPrinter(s.ticketPrinter());
    return owned;
}

} // namespace talmir
