#include "app/gui/app_shell.h"

#include "app/app_root.h"
#include "app/app_services.h"
#include "app/auto_update.h"
#include "app/gui/guarded_application.h"
#include "app/gui/main_window.h"
#include "app/gui/root_view.h"
#include "core/display_settings.h"
#include "core/gui/caps_lock.h"
#include "core/gui/shift_lock_activity.h"
#include "core/gui/shift_unlock_dialog.h"
#include "payments/gui/supervisor_pin_prompt.h"
#include "sync/till_journal_upload.h"
#include "ui/dialog_fit.h"
#include "ui/full_screen_key.h"
#include "ui/notices_overlay.h"
#include "ui/shortcut_keys.h"

#include <QApplication>
#include <QEvent>
#include <QStackedWidget>

namespace talmir {

namespace {

ui::Theme themeOf(AppServices& services)
{
    DisplaySettings defaults;
    defaults.version = services.config().version;
    const DisplaySettingsStore store(&services.storage(), defaults);
    return ui::createAppTheme(store.settings(), readThemeMode(&services.storage()));
}

// The PIN dialog over the window, journalling each authorisation and sending the journal up.
SupervisorPrompt supervisorPrompt(AppServices& services, const ui::Theme& theme, QWidget* window)
{
    Session* session = &services.session();
    sync::SyncContext* sync = &services.syncContext();
    payments::SupervisorPinServices pin { services.db(), services.client(), services.clock(), services.notices(),
        [session] { return session->user() ? session->user()->id() : QString(); },
        [sync] { sync::subirLoDeLaCaja(*sync); } };
    return payments::supervisorPinDialogPrompt(pin, theme, window);
}

} // namespace

AppShell::AppShell(AppServices& services, AppShellOptions options, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_options(std::move(options))
    , m_theme(themeOf(services))
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        ui::applyTheme(*app, m_theme);
    if (!m_options.capsLock)
        m_options.capsLock = systemCapsLockProbe();

    m_root = std::make_unique<AppRoot>(services);
    m_window = std::make_unique<MainWindow>(services.config());
    if (!m_options.supervisor)
        m_options.supervisor = supervisorPrompt(services, m_theme, m_window.get());

    // One set of the frame's keys for the life of the window, made before the unlock dialog so that
    // the dialog, while it covers the window, sees a key first. Enabled only while the frame lives.
    m_frameKeys = new ui::ShortcutKeys(
        { WindowShortcut::ShortcutHelp, WindowShortcut::DebitNote, WindowShortcut::StationEquipment }, this);
    m_frameKeys->setEnabled(false);

    m_view = new RootView(RootViewContext { services, *m_root, m_theme, m_options.capsLock, m_frameKeys,
                              m_options.supervisor, m_options.screen },
        m_window->routes());
    m_window->routes()->addWidget(m_view);
    m_window->routes()->setCurrentWidget(m_view);

    m_unlock = new ShiftUnlockDialog(services.session(), services.db(), m_theme, m_options.capsLock, m_window.get());
    m_activity = new ShiftLockActivity(services.session().shiftLock(), m_window.get());
    m_overlay = new ui::NoticesOverlay(services.notices(), m_window.get());
    m_window->installEventFilter(this);
    // No dialog of the till is taller than its screen: its buttons stay in sight.
    new ui::DialogFitter(this);

    // What escapes every zone (the pairing screen, the sign-in page) ends on the error page.
    setFallbackFailureHandler([root = m_root.get()](const ScreenFailure& failure) { root->fail(failure); });

    m_update = new AutoUpdate(services.updater(), services.relauncher(), services.notices(), this);
}

AppShell::~AppShell()
{
    setFallbackFailureHandler({});
    m_window->removeEventFilter(this);
}

void AppShell::show()
{
    m_window->showAsConfigured();
    // After the window's own state, so the remembered preference wins over the configured default.
    m_fullScreen = new ui::FullScreenKey(m_window.get(), &m_services.storage(), this);
    // The check runs on the pairing screen as well as in the frame.
    if (m_options.checkForUpdates && m_services.updatesConfigured())
        m_update->start();
    m_root->start();
}

bool AppShell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window.get() && event->type() == QEvent::WindowActivate)
        m_services.terminalContext().windowFocused();
    return QObject::eventFilter(watched, event);
}

} // namespace talmir
