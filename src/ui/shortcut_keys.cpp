#include "ui/shortcut_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace talmir::ui {

ShortcutKeys::ShortcutKeys(QList<WindowShortcut> taken, QObject* parent)
    : QObject(parent)
    , m_taken(std::move(taken))
{
    QCoreApplication::instance()->installEventFilter(this);
}

ShortcutKeys::~ShortcutKeys()
{
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool ShortcutKeys::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (!m_enabled || (type != QEvent::KeyPress && type != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const auto shortcut = windowShortcutFor(key->key(), key->modifiers());
    if (!shortcut || !m_taken.contains(*shortcut))
        return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Claimed here so that no widget's own shortcut runs first; the press itself follows.
        event->accept();
        return true;
    }
    // One press travels up through the parents of the focus widget; it is handled once.
    if (!key->isAutoRepeat())
        emit activated(*shortcut);
    event->accept();
    return true;
}

} // namespace talmir::ui
