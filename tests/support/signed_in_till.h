#pragma once

// The whole till, paired with the simulated server and signed in as a cashier, with the application's own
// frame and supervisor prompt: what a test of the frame's wiring drives.

#include "backend_fixture.h"

#include "app/app_services.h"
#include "app/gui/app_shell.h"
#include "app/gui/main_frame.h"
#include "app/gui/main_window.h"
#include "app/gui/root_view.h"
#include "app/gui/sales_route_page.h"
#include "app/gui/zone_boundary.h"
#include "core/gui/caps_lock.h"
#include "payments/gui/supervisor_pin_dialog.h"
#include "platform/clock.h"
#include "sync/reachability.h"
#include "sync/timers.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace talmir::test {

class NoCapsLock : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override { return false; }
};

struct SignedInTill
{
    explicit SignedInTill(sim::BackendSimulator& server)
        : timers(clock)
    {
        using namespace Qt::StringLiterals;
        AppSetup setup;
        setup.config.dataFolder = dir.path();
        setup.config.serverUrl = server.url();
        setup.config.window.fullscreen = false;
        setup.config.window.maximized = false;
        setup.clock = &clock;
        setup.timers = &timers;
        setup.client = quickClientSettings();
        setup.deviceCommands = false;
        setup.reachability = std::make_unique<sync::ManualReachability>();
        services.emplace(std::move(setup));
        await(services->terminals().redeemPairingCode(
            server.tenant().terminalByCode(u"CAJA-01"_s)->pairingCode, server.tenant().data.tenantSubdomain));
        await(services->session().login(u"maria.gonzalez"_s, u"caja1234"_s));
        AppShellOptions options;
        options.capsLock = std::make_shared<NoCapsLock>();
        options.checkForUpdates = false;
        shell.emplace(*services, std::move(options));
        shell->show();
    }

    SignedInTill(const SignedInTill&) = delete;
    SignedInTill& operator=(const SignedInTill&) = delete;

    // Work started by the till (the bootstrap, a drawer upload) ends before its services go.
    ~SignedInTill()
    {
        [[maybe_unused]] const bool settled = QTest::qWaitFor(
            [this] { return !services->bootstrap().isRunning() && services->cashSessions().isIdle(); }, 10'000);
    }

    MainFrame* dashboard()
    {
        if (!QTest::qWaitFor([&] { return shell->root().page() == RootPage::Splash; }))
            return nullptr;
        timers.advance(std::chrono::milliseconds(2'600));
        if (!QTest::qWaitFor([&] { return shell->root().page() == RootPage::Dashboard; }))
            return nullptr;
        return shell->view().frame();
    }

    static SalesRoutePage* salesRoute(MainFrame* frame)
    {
        return qobject_cast<SalesRoutePage*>(frame->screenZone()->content());
    }

    // The dialog of that type once it is up on the till's window.
    template <typename T> T* shownDialog()
    {
        T* dialog = nullptr;
        [[maybe_unused]] const bool up = QTest::qWaitFor([&] {
            dialog = shell->window().findChild<T*>();
            return dialog && dialog->isVisible();
        });
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    payments::SupervisorPinDialog* pinDialog() { return shownDialog<payments::SupervisorPinDialog>(); }

    // Types the PIN into the supervisor dialog once it is up.
    bool authorize(const QString& pin)
    {
        using namespace Qt::StringLiterals;
        auto* dialog = pinDialog();
        if (!dialog)
            return false;
        auto* field = dialog->findChild<QLineEdit*>(u"pinField"_s);
        QTest::keyClicks(field, pin);
        QTest::keyClick(field, Qt::Key_Return);
        return true;
    }

    QTemporaryDir dir;
    ManualClock clock;
    sync::ManualTimers timers;
    std::optional<AppServices> services;
    std::optional<AppShell> shell;
};

} // namespace talmir::test
