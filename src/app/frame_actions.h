#pragma once

#include "app/frame_menus.h"
#include "payments/supervisor_prompt.h"

#include <QString>

#include <optional>

namespace talmir {

// The program's one supervisor prompt, as the frame names it.
using SupervisorRequest = payments::PinRequest;
using SupervisorPrompt = payments::SupervisorPinPrompt;

// The entries that open behind a supervisor's PIN (F9 asks as the debit note does).
std::optional<SupervisorRequest> supervisorRequestFor(MenuAction action);
// Ctrl+Alt+I: the station's equipment.
SupervisorRequest stationEquipmentRequest();

// The entry's label as the menus show it ("Reporte X").
QString menuActionLabel(MenuAction action);

} // namespace talmir
