#pragma once

#include "app/frame_actions.h"
#include "ui/theme.h"

#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace talmir {

class AppRoot;
class AppServices;
class AutoUpdate;
class CapsLockProbe;
class MainWindow;
class RootView;
class ShiftLockActivity;
class ShiftUnlockDialog;
namespace ui {
class FullScreenKey;
class NoticesOverlay;
class ShortcutKeys;
} // namespace ui

struct AppShellOptions
{
    std::shared_ptr<CapsLockProbe> capsLock; // empty: the system's
    SupervisorPrompt supervisor {}; // empty: the PIN dialog over the window
    // The page inside the frame's screen zone; empty: the sales route.
    std::function<QWidget*(QWidget* parent)> screen {};
    bool checkForUpdates = true; // only when the updater is configured
};

// The front end around the till's services: the theme, the window with its pages, the notices over
// it, the window's keys (F11 full screen remembered, F1, F9, Ctrl+Alt+I), the update check, the
// shift lock, and the root that boots and routes. Failures outside every zone end on the error page.
//
//     AppShell shell(services);
//     shell.show();   // the window as configured, then the boot
class AppShell : public QObject
{
    Q_OBJECT

public:
    explicit AppShell(AppServices& services, AppShellOptions options = {}, QObject* parent = nullptr);
    ~AppShell() override;

    // Shows the window as configured (full screen restored from the preference) and starts the boot.
    void show();

    AppRoot& root() { return *m_root; }
    MainWindow& window() { return *m_window; }
    RootView& view() { return *m_view; }
    const ui::Theme& theme() const { return m_theme; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppServices& m_services;
    AppShellOptions m_options;
    ui::Theme m_theme;
    std::unique_ptr<AppRoot> m_root;
    std::unique_ptr<MainWindow> m_window;
    RootView* m_view = nullptr;
    ui::NoticesOverlay* m_overlay = nullptr;
    ui::ShortcutKeys* m_frameKeys = nullptr;
    ui::FullScreenKey* m_fullScreen = nullptr;
    ShiftUnlockDialog* m_unlock = nullptr;
    ShiftLockActivity* m_activity = nullptr;
    AutoUpdate* m_update = nullptr;
};

} // namespace talmir
