/*
 * Builds the device settings dialogs over the till's services and hands them back for the caller
 * to open. The two printer dialogs get callbacks that reach the station and tax services through
 * pointers, so those services must outlive the dialogs. The card-terminal dialog needs more
 * objects than the till keeps ready; they are made for each opening in one QObject that becomes
 * the dialog's child and goes with it.
 */
#include "app/gui/station_equipment_openers.h"

#include "app/app_services.h"
#include "fiscal/gui/fiscal_printer_setup_dialog.h"
#include "fiscal/gui/ticket_printer_dialog.h"
#include "fiscal/ticket_printer.h"
#include "payments/card_terminal_menu.h"
#include "payments/gui/punto_de_venta_settings_dialog.h"
#include "payments/payment_services.h"
#include "payments/pinpad_diagnosis.h"
#include "station/pairing.h"
#include "sync/tax_settings.h"

#include <QUuid>

#include <memory>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

// What one card-terminal menu works with, owned by its dialog.
class CardTerminalMenuServices : public QObject
{
public:
    // Members are built in the order they are declared, not the order written here. `menu` is
    // declared last because it takes the registry, the pinpad service and the validation menu, and
    // for the same reason it is the first to be destroyed.
    CardTerminalMenuServices(AppServices& s, SupervisorPrompt supervisor, std::function<QString()> signedInUserId,
        bool vueltoPidePin, const QString& provider)
        : registry(providers(s))
        , validation(s.client())
        , validationMenu(validation, [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); })
        , pinpad(s.dispatcher(), s.db(), s.clock())
        , menu(payments::CardTerminalMenuContext { { s.db(), s.clock(), *registry,
                                                       fiscal::voucherPrinter(s.ticketPrinter()) },
                   s.notices(), &pinpad, &validationMenu, std::move(supervisor), std::move(signedInUserId),
                   [vueltoPidePin] { return vueltoPidePin; } },
              provider)
    { }

    static std::unique_ptr<payments::CardTerminalRegistry> providers(AppServices& s)
    {
        auto made = std::make_unique<payments::CardTerminalRegistry>();
        made->add(std::make_unique<payments::SitefAgentClient>(s.agent(), s.clock()));
        return made;
    }

    std::unique_ptr<payments::CardTerminalRegistry> registry;
    payments::PaymentValidationService validation;
    payments::PaymentValidationMenu validationMenu;
    payments::PinpadPortService pinpad;
    payments::CardTerminalMenu menu;
};

} // namespace

QDialog* openFiscalPrinterSetup(AppServices& s, const ui::Theme& theme, QWidget* parent)
{
    // The callbacks outlive this call, so they capture the pointers by value rather than refer to
    // locals.
    PairingService* terminals = &s.terminals();
    sync::TaxSettings* taxes = &s.taxes();
    fiscal::FiscalSetupServer server;
    server.fetchMyTerminal = [terminals] { return terminals->fetchMyTerminal(); };
    server.reportarEquipo = [terminals](QJsonObject report) { return terminals->reportarEquipo(report); };
    server.setFiscalIgtf = [terminals](bool enabled) { return terminals->setFiscalIgtf(enabled); };
    auto* dialog = new fiscal::FiscalPrinterSetupDialog(
        { s.fiscal(), s.notices(), std::move(server), [taxes] { return taxes->getTaxRates(); } }, theme, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

QDialog* openTicketPrinterSetup(AppServices& s, const ui::Theme& theme, QWidget* parent)
{
    PairingService* terminals = &s.terminals();
    auto* dialog = new fiscal::TicketPrinterDialog(
        { s.ticketPrinter(), s.notices(),
            [terminals](QJsonObject report) { return terminals->reportarEquipo(report); } },
        theme, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

QDialog* openCardTerminalMenu(AppServices& s, const ui::Theme& theme, QWidget* parent, bool instalacion,
    SupervisorPrompt supervisor, std::function<QString()> signedInUserId, QString provider, QStringList servicios)
{
    // Read even when the caller names the provider, because `vueltoPidePin` comes from here in
    // both cases. The menu keeps the value read at this opening; a later change shows the next
    // time it is opened.
    const payments::PaymentServices stored = payments::readPaymentServices(s.db());
    // An empty `provider` decides for both values: the stored services then replace whatever came
    // in `servicios`. With a provider given, `servicios` is used as passed, even if empty.
    if (provider.isEmpty()) {
        if (!stored.proveedor)
            return nullptr;
        provider = stored.proveedor->clave;
        servicios = stored.servicios;
    }
    auto* owned = new CardTerminalMenuServices(
        s, std::move(supervisor), std::move(signedInUserId), stored.vueltoPidePin, provider);
    auto* dialog = new payments::PuntoDeVentaSettingsDialog(owned->menu, theme, instalacion, servicios, parent);
    // The dialog's constructor needs the finished menu, so ownership can only be handed over
    // afterwards. As a child, the object is deleted by the dialog's QObject base, after the
    // dialog's own destructor has run.
    owned->setParent(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

} // namespace talmir
