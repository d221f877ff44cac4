#pragma once

#include "core/display_settings.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace talmir::ui {

class ShortcutKeys;

// The window's full screen, remembered under "pos.fullscreen": created once by the root, it applies
// the stored preference at once and toggles full screen on F11 from anywhere in the application.
// Leaving full screen keeps the window's other states (maximised).
class FullScreenKey : public QObject
{
    Q_OBJECT
public:
    // `storage` may be null (nothing remembered).
    FullScreenKey(QWidget* window, LocalStorage* storage, QObject* parent = nullptr);

    // The window as the preference logic sees it.
    static FullScreenWindow windowService(QWidget* window);

    void toggle();

private:
    QPointer<QWidget> m_window;
    LocalStorage* m_storage;
    ShortcutKeys* m_keys;
};

} // namespace talmir::ui
