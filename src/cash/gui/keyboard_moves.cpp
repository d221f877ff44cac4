#include "cash/gui/keyboard_moves.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace talmir::cash {

bool moveFocusOnKey(QWidget* field, QKeyEvent* event)
{
    if (!field)
        return false;
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier)
        return false;
    int key = 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        key = Qt::Key_Tab;
        break;
    case Qt::Key_Up:
        key = Qt::Key_Backtab;
        break;
    default:
        return false;
    }
    // The same move Tab makes, so that the focus chain and its rules decide where it lands.
    QKeyEvent move(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    QCoreApplication::sendEvent(field, &move);
    return true;
}

} // namespace talmir::cash
