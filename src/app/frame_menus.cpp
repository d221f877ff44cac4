/*
 * Builds the header's menus as plain values and then fits them to the window width.
 * buildHeaderMenus turns the till's conditions into an ordered list, with small helpers that
 * return an entry or a changed copy of it; arrangeMenus cuts that list from the end and gathers
 * the cut entries in one overflow menu. Nothing is kept between calls, so the caller builds again
 * when the inputs change and arranges again when the width does. The order of the appends matters,
 * because it decides which menus leave the bar first.
 */
#include "app/frame_menus.h"

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

MenuItem item(MenuAction action, QString label, QString hint, QString icon, MenuColor color = MenuColor::None)
{
    MenuItem entry;
    entry.action = action;
    entry.label = std::move(label);
    entry.hint = std::move(hint);
    entry.icon = std::move(icon);
    entry.color = color;
    return entry;
}

// With a session the entry comes back unchanged and the hint is dropped, so disabledHint is filled
// only on disabled entries.
MenuItem needsSession(MenuItem entry, bool hasSession, const QString& hint)
{
    if (!hasSession) {
        entry.disabled = true;
        entry.disabledHint = hint;
    }
    return entry;
}

MenuItem separated(MenuItem entry)
{
    entry.separateAbove = true;
    return entry;
}

HeaderMenu menu(QString key, QString label, QString icon)
{
    HeaderMenu result;
    result.key = std::move(key);
    result.label = std::move(label);
    result.icon = std::move(icon);
    return result;
}

// The button stands for its one entry, so it copies the entry's disabled state. The entry must be
// complete, needsSession included, before it is passed in.
HeaderMenu directMenu(QString key, QString label, QString icon, const MenuItem& only)
{
    HeaderMenu direct = menu(std::move(key), std::move(label), std::move(icon));
    direct.items = { only };
    direct.direct = true;
    direct.disabled = only.disabled;
    direct.disabledHint = only.disabledHint;
    return direct;
}

} // namespace

QStringList HeaderMenu::itemLabels() const
{
    QStringList labels;
    for (const auto& entry : items)
        labels << entry.label;
    return labels;
}

// The pointer leads into this menu's own list, so it holds only while the menu exists and its
// items are unchanged.
const MenuItem* HeaderMenu::item(MenuAction action) const
{
    for (const auto& entry : items) {
        if (entry.action == action)
            return &entry;
    }
    return nullptr;
}

QStringList MenuBar::shownLabels() const
{
    QStringList labels;
    for (const auto& menu : shown)
        labels << menu.label;
    return labels;
}

QList<HeaderMenu> buildHeaderMenus(const MenuInputs& inputs)
{
    const bool session = inputs.hasSession;
    QList<HeaderMenu> menus;

    HeaderMenu documents = menu(u"documentos"_s, u"Documentos"_s, u"pos:document"_s);
    documents.items << item(
        MenuAction::NewQuote, u"Nueva proforma"_s, u"Precios en divisas para el cliente"_s, u"pos:document"_s);
    documents.items << item(MenuAction::LoadQuote, u"Cargar proforma"_s, u"Pasarla a la venta"_s, u"pos:upload"_s);
    if (inputs.fiscalPrinterEnabled) {
        documents.items << separated(item(MenuAction::PendingDocuments, u"Por facturar"_s,
            u"Ventas que esperan su documento fiscal"_s, u"pos:receipt"_s, MenuColor::Info));
    }
    menus << documents;

    HeaderMenu cash = menu(u"caja"_s, u"Caja"_s, u"pos:cash-register"_s);
    cash.items << needsSession(
        item(MenuAction::ReceivablePayment, u"Recibir abono de un cliente"_s, {}, u"pos:money"_s), session,
        NO_SESSION_HINT);
    cash.items << needsSession(
        item(MenuAction::CashMovement, u"Entrada o salida de efectivo"_s, u"Con clave de encargado"_s, u"pos:money"_s),
        session, NO_SESSION_HINT);
    cash.items << needsSession(separated(item(MenuAction::XReport, u"Reporte X"_s,
                                   u"Arqueo parcial · con clave de encargado"_s, u"pos:receipt"_s)),
        session, NO_SESSION_HINT);
    // Not wrapped in needsSession: the batch close stays enabled with no shift open.
    if (inputs.batchCloseAvailable) {
        cash.items << item(
            MenuAction::BatchClose, u"Cierre de lote del punto de venta"_s, {}, u"pos:card"_s, MenuColor::Warning);
    }
    cash.items << needsSession(separated(item(MenuAction::CashClose, u"Cerrar jornada"_s,
                                   u"Arqueo y cierre de la jornada"_s, u"pos:lock"_s, MenuColor::Warning)),
        session, u"No hay caja abierta."_s);
    menus << cash;

    if (inputs.fiscalPrinterEnabled) {
        HeaderMenu fiscal = menu(u"fiscal"_s, u"Fiscal"_s, u"pos:fiscal"_s);
        // Of the fiscal entries only the debit note waits for the shift; the reprint, the pending
        // notes and the Z stay enabled without one.
        fiscal.items << item(MenuAction::ReprintInvoice, u"Reimprimir factura"_s,
            u"Copia de la memoria fiscal · con clave de encargado"_s, u"pos:printer"_s);
        fiscal.items << item(
            MenuAction::PendingFiscalNotes, u"Notas fiscales pendientes"_s, {}, u"pos:document"_s, MenuColor::Info);
        fiscal.items << needsSession(
            item(MenuAction::DebitNote, u"Nota de débito"_s, u"Cargo sobre una factura · con clave de encargado"_s,
                u"pos:receipt"_s, MenuColor::Warning),
            session, u"Abra la caja: la nota de débito cobra, y ese cobro necesita sesión."_s);
        fiscal.items << separated(item(MenuAction::ZReport, u"Cierre fiscal del día (Z)"_s,
            u"Obligatorio por ley una vez al día"_s, u"pos:fiscal"_s, MenuColor::Error));
        menus << fiscal;
    }

    // These two come last and so are the pair that middle widths leave out. Below 900 the menu
    // before them goes too: Fiscal with a printer, Caja without one.
    menus << directMenu(u"separados"_s, u"Separados"_s, u"pos:bookmark"_s,
        needsSession(item(MenuAction::Reservations, u"Separados para esta tienda"_s,
                         u"Hechos en otras tiendas, se retiran aquí"_s, u"pos:bookmark"_s),
            session, u"Separados para retirar en esta tienda"_s + u" — requiere la caja abierta"_s));
    menus << directMenu(u"atajos"_s, u"Atajos"_s, u"pos:keyboard"_s,
        item(MenuAction::ShortcutHelp, u"Atajos de teclado"_s, u"También con F1"_s, u"pos:keyboard"_s));
    return menus;
}

int menusLeftOut(int windowWidth)
{
    if (windowWidth < 900)
        return 3;
    if (windowWidth <= 1439)
        return 2;
    return 0;
}

MenuBar arrangeMenus(const QList<HeaderMenu>& menus, int windowWidth)
{
    MenuBar bar;
    // Five menus at a width of 1000 give 5 - 2 = 3 kept. The floor of zero sends a list shorter
    // than the cut wholly into the overflow.
    const qsizetype keep = std::max<qsizetype>(0, menus.size() - menusLeftOut(windowWidth));
    bar.shown = menus.mid(0, keep);
    // An empty list also ends here at any width, since both sides are 0.
    if (keep == menus.size())
        return bar;

    HeaderMenu more = menu(u"mas"_s, u"Más"_s, u"pos:more"_s);
    for (qsizetype i = keep; i < menus.size(); ++i) {
        // With Fiscal, Separados and Atajos left out, Fiscal's first entry gets no divider because
        // the overflow is still empty, while the first entries of the other two each get one.
        bool first = true;
        // Taken by copy, because the section and the divider change only for the overflow and the
        // source menus stay as built.
        for (MenuItem entry : menus[i].items) {
            entry.section = menus[i].label;
            // Groups are divided from each other; inside a group the item's own dividers stay.
            entry.separateAbove = first ? !more.items.isEmpty() : entry.separateAbove;
            first = false;
            more.items << entry;
        }
    }
    bar.more = more;
    return bar;
}

} // namespace talmir
