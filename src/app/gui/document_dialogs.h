#pragma once

// The frame's entries of the documents subsystem: payments on account, new quotes and loading a quote.

#include "core/query_cache.h"
#include "payments/supervisor_prompt.h"
#include "ui/theme.h"

#include <memory>

class QWidget;

namespace talmir {

class AppServices;
namespace fiscal {
class PendingNotesDesk;
}

// The exchange-difference notes of a payment on account print through the frame's pending-notes desk.
void openReceivablePaymentDialog(AppServices& services, const ui::Theme& theme, QWidget* window,
    std::shared_ptr<fiscal::PendingNotesDesk> notesDesk);
void openQuoteEditorDialog(
    AppServices& services, const ui::Theme& theme, QWidget* window, payments::SupervisorPinPrompt supervisor);
void openLoadQuoteDialog(AppServices& services, const ui::Theme& theme, QWidget* window);
void openReservationsDialog(AppServices& services, const ui::Theme& theme, QWidget* window);

} // namespace talmir
