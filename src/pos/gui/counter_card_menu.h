#pragma once

// The card terminal as the counter reaches it: the provider's menu behind the shortcut bar's «Menú del punto
// de venta» and the list of unbacked charges («Cobros con tarjeta sin respaldo»), opened from that menu or
// from a charge held back by an unanswered one. Each dialog is made when asked for and deletes itself on close.
//
//     CounterCardMenu menu(context, theme, screen);
//     if (!menu.providerKey().isEmpty()) menu.openMenu();

#include "payments/card_charges.h"
#include "payments/gui/card_charges_dialog.h"
#include "payments/gui/punto_de_venta_settings_dialog.h"
#include "payments/supervisor_prompt.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace talmir {
class BackendClient;
class Clock;
class Notices;
namespace db {
class Database;
}
namespace ui {
struct Theme;
}
} // namespace talmir

namespace talmir::payments {
class PaymentValidationService;
}

namespace talmir::pos::gui {

struct CounterCardMenuContext
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    Notices& notices;
    payments::SupervisorPinPrompt supervisor {};
    QString userId {};
    QString terminalId {};
    std::shared_ptr<const payments::CardTerminalDeps> cards {}; // none: no card terminal at this station
    payments::PaymentValidationService* validation = nullptr; // none: one of its own over the client
};

class CounterCardMenu : public QObject
{
    Q_OBJECT

public:
    CounterCardMenu(CounterCardMenuContext context, const ui::Theme& theme, QWidget* host);
    ~CounterCardMenu() override;

    // The till's provider when it offers at least one service and this station carries it; empty: no menu.
    QString providerKey() const;
    const payments::CardTerminalRegistry* providers() const;

    // The menu in counter mode; none without a provider.
    payments::PuntoDeVentaSettingsDialog* openMenu();
    // The list of unbacked charges (raised when it is open already); none without a card terminal.
    payments::CardChargesDialog* openUnbackedCharges();

    payments::PuntoDeVentaSettingsDialog* menuDialog() const { return m_menu; }
    payments::CardChargesDialog* chargesDialog() const { return m_charges; }

private:
    CounterCardMenuContext m_context;
    const ui::Theme& m_theme;
    QWidget* m_host;
    std::unique_ptr<payments::PaymentValidationService> m_ownValidation;
    QPointer<payments::PuntoDeVentaSettingsDialog> m_menu;
    QPointer<payments::CardChargesDialog> m_charges;
};

} // namespace talmir::pos::gui
