/*
 * Clicks the dialog's focused push button on Return or the keypad's Enter; false means nothing was
 * pressed and the key is still the caller's to handle.
 */
#include "ui/enter_key.h"

#include <QKeyEvent>
#include <QPushButton>

namespace talmir::ui {

bool pressFocusedButton(QWidget* dialog, QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    auto* button = qobject_cast<QPushButton*>(dialog->focusWidget());
    if (!button || !button->isEnabled() || !button->isVisible())
        return false;
    button->click();
    return true;
}

} // namespace talmir::ui
