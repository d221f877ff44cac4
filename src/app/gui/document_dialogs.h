#pragma once

// The frame's entries of the documents subsystem: payments on account, new quotes and loading a quote.

#include "core/query_cache.h"
#include "payments/supervisor_prompt.h"
#include "ui/theme.h"

class QWidget;

namespace talmir {

class AppServices;

void openReceivablePaymentDialog(AppServices& services, const ui::Theme& theme, QWidget* window);
void openQuoteEditorDialog(
    AppServices& services, const ui::Theme& theme, QWidget* window, payments::SupervisorPinPrompt supervisor);
void openLoadQuoteDialog(AppServices& services, const ui::Theme& theme, QWidget* window);
void openReservationsDialog(AppServices& services, const ui::Theme& theme, QWidget* window);

} // namespace talmir
