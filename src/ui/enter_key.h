#pragma once

class QKeyEvent;
class QWidget;

namespace talmir::ui {

// Enter on a focused button presses it, as Space does. The dialogs' buttons are not "auto default", so Enter
// in a field never presses a button the cashier did not choose.
bool pressFocusedButton(QWidget* dialog, QKeyEvent* event);

} // namespace talmir::ui
