/*
 * Maps menu entries to the request a supervisor must grant before they open, and finds an entry's
 * label by building the menus and searching them, so that labels are worded in one place.
 */
#include "app/frame_actions.h"

using namespace Qt::StringLiterals;

namespace talmir {

std::optional<SupervisorRequest> supervisorRequestFor(MenuAction action)
{
    switch (action) {
    case MenuAction::CashMovement:
        return SupervisorRequest { u"registrar una carga o retiro de efectivo"_s, u"cash.adjust"_s };
    case MenuAction::XReport:
        return SupervisorRequest { u"ver el Reporte X (corte parcial)"_s, u"cash.adjust"_s };
    case MenuAction::ReprintInvoice:
        return SupervisorRequest { u"reimprimir una factura fiscal (copia)"_s, u"cash.adjust"_s };
    case MenuAction::DebitNote:
        return SupervisorRequest { u"emitir una nota de débito (cargo sobre factura)"_s, u"cash.adjust"_s };
    // No request means no PIN; a new action lands here until it gets its own case.
    default:
        return std::nullopt;
    }
}

SupervisorRequest stationEquipmentRequest()
{
    return { u"ajustar los equipos de esta estación"_s, u"equipos.install"_s };
}

QString menuActionLabel(MenuAction action)
{
    // Every entry is on the menus when everything is enabled.
    for (const HeaderMenu& menu : buildHeaderMenus(MenuInputs { true, true, true })) {
        if (const MenuItem* item = menu.item(action))
            return item->label;
    }
    // Reached only for an action that none of the menus carries.
    return {};
}

} // namespace talmir
