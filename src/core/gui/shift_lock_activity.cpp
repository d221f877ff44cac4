/*
 * Watches input events across the application and reports those aimed at its own window to the
 * idle lock as signs of activity, without consuming them.
 */
#include "core/gui/shift_lock_activity.h"

#include "core/shift_lock.h"

#include <QCoreApplication>
#include <QEvent>

namespace talmir {

ShiftLockActivity::ShiftLockActivity(ShiftLock& lock, QWidget* window)
    : QObject(window)
    , m_lock(lock)
    , m_window(window)
{
    QCoreApplication::instance()->installEventFilter(this);
}

ShiftLockActivity::~ShiftLockActivity()
{
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool ShiftLockActivity::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        break;
    default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Receivers that are not widgets fail the cast. An event that a widget ignores is offered to
    // its parents, so one key press may be recorded more than once.
    if (widget && m_window && widget->window() == m_window->window())
        m_lock.recordActivity();
    return false;
}

} // namespace talmir
