#pragma once

// The change of a sale sent by mobile payment, as the sales screen holds it: the form in the change panel
// (the customer's phone, document and bank, or the reference of a change sent by hand), the probe of the
// provider's connection while the rest goes that way, and the provider record the change panel and the
// checkout read. Only when the till's provider offers the change by mobile payment.
//
//     auto* link = new MobileChangeLink({ changeOut, validation, db, providers }, theme, screen);
//     changePanel->setProviderForm(link->form());
//     composer.vueltoProveedor = link->providerChange(composer.plan, customerDoc);  // at every refresh
//     connect(link, &MobileChangeLink::changed, screen, &Screen::refresh, Qt::QueuedConnection);

#include "payments/change_out.h"
#include "payments/payment_services.h"
#include "payments/vuelto_connection.h"
#include "pos/change_breakdown.h"

#include <QObject>
#include <QPointer>

namespace talmir {
namespace db {
class Database;
}
namespace ui {
struct Theme;
}
} // namespace talmir

namespace talmir::payments {
class CardTerminalRegistry;
class PaymentValidationService;
class VueltoPagoMovilForm;
} // namespace talmir::payments

namespace talmir::pos::gui {

struct MobileChangeLinkContext
{
    payments::ChangeOut& changeOut;
    payments::PaymentValidationService& validation;
    db::Database& db;
    const payments::CardTerminalRegistry* providers = nullptr;
};

class MobileChangeLink : public QObject
{
    Q_OBJECT

public:
    MobileChangeLink(MobileChangeLinkContext context, const ui::Theme& theme, QObject* parent = nullptr);
    ~MobileChangeLink() override;

    payments::VueltoPagoMovilForm* form() const;

    // The record for the change panel and the checkout; none when the provider does not send change.
    // Also keeps the form and the connection's probe in step with the plan.
    std::optional<ProviderChange> providerChange(const ChangeBreakdown& plan, const QString& customerDoc);
    bool pidePin() const { return m_services.vueltoPidePin; }

signals:
    // The data, the connection or the change flow moved: the screen makes the plan again.
    void changed();

private:
    MobileChangeLinkContext m_context;
    payments::VueltoConnection m_connection;
    QPointer<payments::VueltoPagoMovilForm> m_form;
    payments::PaymentServices m_services;
    payments::VueltoData m_datos;
    QString m_customerDoc; // the document the data followed last
};

} // namespace talmir::pos::gui
