/*
 * Ties a window's full-screen state to the stored preference. The preference functions get the
 * window as the two callbacks of windowService(); the constructor restores the state first, and
 * the shortcut's signal then runs toggle().
 */
#include "ui/full_screen_key.h"

#include "ui/shortcut_keys.h"

#include <stdexcept>

namespace talmir::ui {

FullScreenWindow FullScreenKey::windowService(QWidget* window)
{
    // Both callbacks share this QPointer, which turns null when the window is destroyed; from then
    // on they throw instead of reaching a dead widget.
    QPointer<QWidget> guarded(window);
    return FullScreenWindow {
        [guarded] {
            if (!guarded)
                throw std::runtime_error("la ventana ya no existe");
            return guarded->windowState().testFlag(Qt::WindowFullScreen);
        },
        [guarded](bool on) {
            if (!guarded)
                throw std::runtime_error("la ventana ya no existe");
            const auto state = guarded->windowState();
            guarded->setWindowState(on ? (state | Qt::WindowFullScreen) : (state & ~Qt::WindowFullScreen));
        },
    };
}

FullScreenKey::FullScreenKey(QWidget* window, LocalStorage* storage, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_storage(storage)
    , m_keys(new ShortcutKeys({ WindowShortcut::FullScreen }, this))
{
    restoreFullscreen(windowService(window), m_storage);
    connect(m_keys, &ShortcutKeys::activated, this, &FullScreenKey::toggle);
}

void FullScreenKey::toggle()
{
    toggleFullscreen(windowService(m_window), m_storage);
}

} // namespace talmir::ui
