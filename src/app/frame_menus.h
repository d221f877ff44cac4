#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace talmir {

// What a menu item opens. The frame maps each to its dialog (or, for dialogs of parts of the till
// that are not in this version, to a notice that says so).
enum class MenuAction {
    NewQuote,
    LoadQuote,
    PendingDocuments,
    ReceivablePayment,
    CashMovement,
    XReport,
    BatchClose,
    CashClose,
    ReprintInvoice,
    PendingFiscalNotes,
    DebitNote,
    ZReport,
    Reservations,
    ShortcutHelp,
};

enum class MenuColor {
    None,
    Info,
    Warning,
    Error,
};

struct MenuItem
{
    MenuAction action = MenuAction::ShortcutHelp;
    QString label;
    QString hint; // the second line
    QString icon;
    MenuColor color = MenuColor::None;
    bool disabled = false;
    QString disabledHint; // the second line and the tooltip while disabled
    bool separateAbove = false;
    QString section; // set only in the overflow menu: the name of the menu it comes from

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct HeaderMenu
{
    QString key;
    QString label;
    QString icon;
    QList<MenuItem> items;
    bool direct = false; // a plain button that runs its only item
    bool disabled = false;
    QString disabledHint;

    QStringList itemLabels() const;
    const MenuItem* item(MenuAction action) const;

    friend bool operator==(const HeaderMenu&, const HeaderMenu&) = default;
};

// What the menus depend on.
struct MenuInputs
{
    bool hasSession = false; // the terminal's cash shift is open
    bool fiscalPrinterEnabled = false;
    // The till has a card-terminal provider with a pinpad, or an active "punto_venta" method without driver.
    bool batchCloseAvailable = false;
};

inline const QString NO_SESSION_HINT = QStringLiteral("Abra la caja primero.");

// The menus in their order: "Documentos", "Caja", "Fiscal" (only with the fiscal printer), "Separados"
// and "Atajos"; items disabled, with their hints, as the shift requires.
QList<HeaderMenu> buildHeaderMenus(const MenuInputs& inputs);

// How many menus, counted from the end, go into "Más" at this window width: 3 below 900, 2 up to
// 1439, none from 1440.
int menusLeftOut(int windowWidth);

struct MenuBar
{
    QList<HeaderMenu> shown;
    // "Más": the left-out menus' items grouped under their menu's name; none when nothing is left out.
    std::optional<HeaderMenu> more;

    QStringList shownLabels() const;

    friend bool operator==(const MenuBar&, const MenuBar&) = default;
};

MenuBar arrangeMenus(const QList<HeaderMenu>& menus, int windowWidth);

} // namespace talmir
