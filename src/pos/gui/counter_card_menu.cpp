/*
 * Opens the card terminal's menu and the list of unbacked charges for the counter, keeping at most
 * one of each open. openMenu() reads the payment settings afresh, builds the services its dialog
 * needs and ties their lifetime to it. The menu can in turn open the list of charges through a
 * callback. Guarded pointers become null when a dialog deletes itself, so the next call builds a
 * new one.
 */
#include "pos/gui/counter_card_menu.h"

#include "payments/card_terminal_menu.h"
#include "payments/gui/card_charges_dialog.h"
#include "payments/gui/punto_de_venta_settings_dialog.h"
#include "payments/parked_card_charges.h"
#include "payments/payment_services.h"
#include "payments/payment_validation.h"
#include "payments/payment_validation_menu.h"

#include <QLoggingCategory>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

Q_LOGGING_CATEGORY(lcCounterMenu, "talmir.pos.cardmenu")

// What one menu dialog works with; it goes with its dialog.
class MenuServices : public QObject
{
public:
    MenuServices(const payments::CardTerminalMenuContext& context, payments::PaymentValidationService& validation,
        const QString& provider)
        : validationMenu(validation, [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); })
        , menu(withValidation(context, &validationMenu), provider)
    { }

    static payments::CardTerminalMenuContext withValidation(
        payments::CardTerminalMenuContext context, payments::PaymentValidationMenu* validation)
    {
        context.validation = validation;
        return context;
    }

    // Declared before the menu, which receives its address, so it is built first and destroyed
    // last.
    payments::PaymentValidationMenu validationMenu;
    payments::CardTerminalMenu menu;
};

} // namespace

CounterCardMenu::CounterCardMenu(CounterCardMenuContext context, const ui::Theme& theme, QWidget* host)
    : QObject(host)
    , m_context(std::move(context))
    , m_theme(theme)
    , m_host(host)
{
    // From here on the validation pointer is set, which openMenu() relies on when it dereferences
    // it.
    if (!m_context.validation) {
        m_ownValidation = std::make_unique<payments::PaymentValidationService>(m_context.client);
        m_context.validation = m_ownValidation.get();
    }
}

// Defaulted here because the header only forward-declares the validation service, and the
// unique_ptr needs the complete type to delete it.
CounterCardMenu::~CounterCardMenu() = default;

const payments::CardTerminalRegistry* CounterCardMenu::providers() const
{
    return m_context.cards ? &m_context.cards->providers : nullptr;
}

// Empty when no provider is active, when this station has no card terminal, or when its registry
// lacks the active provider.
QString CounterCardMenu::providerKey() const
{
    const auto key = payments::activeProviderKey(payments::readPaymentServices(m_context.db));
    if (!key || !m_context.cards || !m_context.cards->providers.find(*key))
        return {};
    return *key;
}

payments::PuntoDeVentaSettingsDialog* CounterCardMenu::openMenu()
{
    if (m_menu) {
        m_menu->raise();
        m_menu->activateWindow();
        return m_menu;
    }
    const QString provider = providerKey();
    // A non-empty key also proves that m_context.cards is set, so it can be dereferenced below.
    if (provider.isEmpty())
        return nullptr;
    const payments::PaymentServices services = payments::readPaymentServices(m_context.db);
    payments::CardTerminalMenuContext context { *m_context.cards, m_context.notices };
    context.supervisorPin = m_context.supervisor;
    context.signedInUserId = [user = m_context.userId] { return user; };
    // A copy of the setting as read now; a later change applies from the next time the menu is
    // opened.
    context.vueltoPidePin = [pidePin = services.vueltoPidePin] { return pidePin; };
    QPointer<CounterCardMenu> self(this);
    context.openUnbackedCharges = [self] {
        if (self)
            self->openUnbackedCharges();
    };
    auto* owned = new MenuServices(context, *m_context.validation, provider);
    auto* dialog = new payments::PuntoDeVentaSettingsDialog(owned->menu, m_theme, false, services.servicios, m_host);
    // The dialog needs the menu in its constructor, so the services are made first and adopted
    // afterwards. Qt deletes children after the dialog's own destructor has run, so the menu
    // outlives its user.
    owned->setParent(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_menu = dialog;
    dialog->open();
    return dialog;
}

payments::CardChargesDialog* CounterCardMenu::openUnbackedCharges()
{
    if (!m_context.cards)
        return nullptr;
    if (m_charges) {
        m_charges->raise();
        m_charges->activateWindow();
        // An open list may be out of date, so it is read again as well as raised.
        m_charges->list().reload();
        return m_charges;
    }
    // The callback captures the database's address and a copy of the terminal id, not this object;
    // the database must outlive the dialog.
    db::Database* db = &m_context.db;
    const QString terminalId = m_context.terminalId;
    payments::CardChargesContext context { *m_context.cards, m_context.notices, m_context.supervisor,
        [db, terminalId]() -> QSet<QString> {
            try {
                return payments::readParkedCardCharges(*db, terminalId).chargeIds;
            } catch (const std::exception& error) {
                qCInfo(lcCounterMenu) << "parked charges not read:" << error.what();
                // A failed read is logged and counts as no parked charges, so the list can still
                // open.
                return {};
            }
        } };
    auto* dialog = new payments::CardChargesDialog(std::move(context), m_theme, m_host);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_charges = dialog;
    dialog->open();
    return dialog;
}

} // namespace talmir::pos::gui
