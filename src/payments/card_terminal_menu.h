#pragma once

#include "payments/agent_client_requests.h"
#include "payments/card_charges.h"
#include "payments/payment_validation_menu.h"
#include "payments/supervisor_prompt.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class Notices;
}

// The card-terminal provider's own menu: what support staff and cashiers run on the terminal and on the
// payment-validation service outside a sale. The definitions are data; CardTerminalMenu runs them.
namespace talmir::payments {

class PinpadPortService;

struct MenuOption
{
    QString label {};
    QString value {};
    bool porDefecto = false;
};

struct MenuField
{
    QString key {};
    QString kind {}; // "amount", "text", "select" or "date"
    QString label {};
    QString hint {};
    QString formato {}; // "monto", "digitos", "telefono", "documento", "factura" or empty
    std::optional<int> largoMin {};
    std::optional<int> largoMax {};
    std::optional<double> montoMinimo {};
    QString initial {}; // a fixed default
    bool initialToday = false; // a date that starts at today
    QList<MenuOption> options {};
    std::function<QList<MenuOption>()> loadOptions {}; // read when the form opens; throws on failure
    bool optional = false;
    bool noFutura = false;
    QString despuesDe {}; // key of the date this one may not precede
};

struct MenuBatchOp
{
    Acquirer acquirer = Acquirer::Platco;
    bool close = false; // else a report
    bool forced = false;
};

struct MenuAction
{
    QString key {};
    QString label {};
    QString hint {};
    QString kind {}; // "sale", "lastTx", "unbacked" (the list of unbacked charges) or empty
    bool danger = false;
    QString servicio {}; // a service the till must have; empty: none
    QList<MenuField> fields {};
    std::optional<MenuBatchOp> batchOp {};
};

struct MenuSection
{
    QString title {};
    QStringList servicios {}; // empty: always
    QString donde {}; // "mostrador", "instalacion" or "ambos"
    QList<MenuAction> actions {};
};

// The SiTef provider's sections, in order.
QList<MenuSection> sitefMenu();

// The sections shown for a mode and a service list; empty sections are dropped.
QList<MenuSection> visibleMenuSections(const QList<MenuSection>& menu, bool instalacion, const QStringList& servicios);

// What a field keeps of what is typed, on every keystroke.
QString sanitiseFieldInput(const MenuField& field, const QString& typed);

// The field's error for a value, or none. `today` is the local date the date rules compare with.
std::optional<QString> validateMenuField(
    const MenuField& field, const QString& value, const MenuValues& values, const QDate& today);

// The field's starting value.
QString initialFieldValue(const MenuField& field, const QDate& today);

// Reads an amount typed with "," or "." as the decimal point; 0 when it does not read.
double menuAmount(const QString& typed);

// What the menu's actions reach; everything referred to outlives the menu.
struct CardTerminalMenuContext
{
    CardTerminalDeps deps;
    Notices& notices;
    PinpadPortService* pinpad = nullptr; // none: the port actions have nothing to run
    PaymentValidationMenu* validation = nullptr; // none: the payment-validation actions are unavailable
    SupervisorPinPrompt supervisorPin {}; // none: the guarded actions are refused
    std::function<QString()> signedInUserId {};
    std::function<bool()> vueltoPidePin {}; // none: the PIN is asked
    // Opens «Cobros con tarjeta sin respaldo» over the menu; none: the list is not at hand here.
    std::function<void()> openUnbackedCharges {};
};

class CardTerminalMenu
{
public:
    CardTerminalMenu(CardTerminalMenuContext context, QString provider);

    const QString& provider() const { return m_provider; }
    const CardTerminalDeps& deps() const { return m_context.deps; }
    Notices& notices() { return m_context.notices; }

    // Runs one action with the form's values: the result to show, or none (a toast said why). Never throws.
    QCoro::Task<std::optional<AgentResult>> run(MenuAction action, MenuValues values);

    // The invoice number of a menu sale: seconds since local midnight.
    QString saleInvoiceNumber() const;

private:
    QCoro::Task<std::optional<AgentResult>> runSale(MenuValues values);
    std::optional<AgentResult> lastTransactions();
    QCoro::Task<std::optional<AgentResult>> runBatch(MenuBatchOp op);
    QCoro::Task<std::optional<AgentResult>> runVoid(MenuValues values);
    QCoro::Task<std::optional<AgentResult>> runOther(MenuAction action, MenuValues values);
    QCoro::Task<std::optional<AgentResult>> runVuelto(MenuValues values, QString cajeroId);
    QCoro::Task<std::optional<data::SupervisorAuthorization>> authorize(PinRequest request);

    CardTerminalMenuContext m_context;
    QString m_provider;
};

} // namespace talmir::payments
