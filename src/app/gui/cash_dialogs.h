#pragma once

// The frame's entries of the cash drawer: movements, the X report and the closing.

#include "payments/supervisor_prompt.h"
#include "ui/theme.h"

#include <QString>

#include <functional>

class QWidget;

namespace talmir {

class AppServices;
struct FrameState;

// Sends the drawer's records that wait (openings, movements, closings) in the background.
void startCashUploads(AppServices* s);

void openCashMovement(
    AppServices& s, const ui::Theme& theme, QWidget* window, const FrameState& state, const QString& supervisorId);
void openXReport(AppServices& s, const ui::Theme& theme, QWidget* window);
void openCashClose(AppServices& s, const ui::Theme& theme, QWidget* window, payments::SupervisorPinPrompt supervisor,
    std::function<void()> openBatchClose, std::function<void()> openEmissionRecovery,
    std::function<void()> openPendingInvoicing);

} // namespace talmir
