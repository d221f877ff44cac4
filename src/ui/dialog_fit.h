#pragma once

// Dialogs taller than the screen keep their buttons in sight: the body scrolls, the last row (the
// buttons) stays below it, and the dialog is never made taller than the screen it opens on.
//
//     auto* column = new QVBoxLayout(this);
//     ... the body, then the buttons' row last ...
//     ui::fitToScreen(this);

#include <QObject>

class QDialog;

namespace talmir::ui {

// Room left around a dialog on its screen (title bar, task bar).
inline constexpr int kDialogScreenMargin = 48;

// Moves every item of the dialog's top-level box layout but the last into a scroll area, and caps the
// dialog's height to its screen each time it is shown. A dialog without a box layout is left as it is.
void fitToScreen(QDialog* dialog);

// Watches every dialog of the application as it opens: one that would be taller than its screen is
// fitted (fitToScreen) before it is drawn; the others are left as they are.
class DialogFitter final : public QObject
{
public:
    explicit DialogFitter(QObject* parent = nullptr);
    ~DialogFitter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace talmir::ui
