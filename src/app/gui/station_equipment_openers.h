#pragma once

#include "app/frame_actions.h"

#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace talmir {

class AppServices;

namespace ui {
struct Theme;
}

// The devices' settings dialogs, made over the till's services: for the station's equipment in the frame and
// for the set-up checklist after pairing. Each dialog is new, not yet shown, and deletes itself on close.
QDialog* openFiscalPrinterSetup(AppServices& services, const ui::Theme& theme, QWidget* parent);
QDialog* openTicketPrinterSetup(AppServices& services, const ui::Theme& theme, QWidget* parent);

// The card-terminal menu of the till's provider. `servicios` and `provider` empty: the till's own, as the last
// pull stored them. None when the till has no provider. `supervisor` guards its voids and changes;
// `signedInUserId` may be empty (nobody signed in: the set-up checklist).
QDialog* openCardTerminalMenu(AppServices& services, const ui::Theme& theme, QWidget* parent, bool instalacion,
    SupervisorPrompt supervisor, std::function<QString()> signedInUserId = {}, QString provider = {},
    QStringList servicios = {});

} // namespace talmir
