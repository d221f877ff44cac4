#pragma once

#include "payments/supervisor_pin.h"
#include "ui/theme.h"

class QWidget;

namespace talmir::payments {

// The application's supervisor prompt: the PIN dialog over `parent`, answered when it closes (the
// authorisation, journalled once by the check, or none when cancelled or when the window went away).
SupervisorPinPrompt supervisorPinDialogPrompt(SupervisorPinServices services, ui::Theme theme, QWidget* parent);

} // namespace talmir::payments
