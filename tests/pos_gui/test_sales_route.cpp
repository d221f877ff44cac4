/*
 * Starts a whole till against a simulated backend and checks which page the sales zone shows,
 * depending on whether the server's books hold an open shift. SignedInTill pairs, signs in and
 * shows the shell; its dashboard() then takes the shell from the splash page to the main frame,
 * and the tests look for their widgets below that frame. The till's timers are advanced by hand,
 * while page changes are awaited in real time. The simulator has to be listening before the till
 * is built, because pairing and login already call it.
 */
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
#include "pos/gui/cart_table.h"
#include "pos/gui/omnibar.h"
#include "pos/gui/pos_screen.h"
#include "sim/backend/till_books.h"
#include "sync/reachability.h"

#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

// Answers with a fixed false, so a run does not depend on the keyboard state of the computer it
// happens on.
class NoCapsLock : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override { return false; }
};

// The whole till, paired and signed in as a cashier, on the dashboard.
struct SignedInTill
{
    // timers takes the clock, which is therefore declared above it, while services and shell stay
    // empty until their settings are ready. Pairing comes before login, and the shell is made on
    // services that are already paired and signed in.
    explicit SignedInTill(sim::BackendSimulator& server)
        : timers(clock)
    {
        AppSetup setup;
        setup.config.dataFolder = dir.path();
        setup.config.serverUrl = server.url();
        setup.config.window.fullscreen = false;
        setup.config.window.maximized = false;
        setup.clock = &clock;
        setup.timers = &timers;
        setup.client = test::quickClientSettings();
        setup.deviceCommands = false;
        setup.reachability = std::make_unique<sync::ManualReachability>();
        services.emplace(std::move(setup));
        test::await(services->terminals().redeemPairingCode(
            server.tenant().terminalByCode(u"CAJA-01"_s)->pairingCode, server.tenant().data.tenantSubdomain));
        test::await(services->session().login(u"maria.gonzalez"_s, u"caja1234"_s));
        AppShellOptions options;
        options.capsLock = std::make_shared<NoCapsLock>();
        options.checkForUpdates = false;
        shell.emplace(*services, std::move(options));
        shell->show();
    }

    // Waits up to 10 s for the bootstrap to end while services and the caller's server still
    // exist. The members then go in reverse order of declaration: shell, services, timers, clock.
    ~SignedInTill()
    {
        [[maybe_unused]] const bool settled
            = QTest::qWaitFor([this] { return !services->bootstrap().isRunning(); }, 10'000);
    }

    // Returns nullptr if either page fails to show in time, so callers check the result first. The
    // splash must be up before the timers are moved on 2.6 s.
    MainFrame* dashboard()
    {
        if (!QTest::qWaitFor([&] { return shell->root().page() == RootPage::Splash; }))
            return nullptr;
        timers.advance(std::chrono::milliseconds(2'600));
        if (!QTest::qWaitFor([&] { return shell->root().page() == RootPage::Dashboard; }))
            return nullptr;
        return shell->view().frame();
    }

    QTemporaryDir dir;
    ManualClock clock;
    sync::ManualTimers timers;
    std::optional<AppServices> services;
    std::optional<AppShell> shell;
};

} // namespace

class SalesRouteTest : public QObject
{
    Q_OBJECT

private slots:
    void openShiftShowsTheSalesScreenBehindTheTillsPin();
    void noShiftKeepsTheShiftOpeningPage();
};

void SalesRouteTest::openShiftShowsTheSalesScreenBehindTheTillsPin()
{
    sim::BackendSimulator server(test::quickSimulatorOptions());
    QVERIFY(server.listen());
    const auto* terminal = server.tenant().terminalByCode(u"CAJA-01"_s);
    // The session is booked on the server before the till starts, so that the till finds its shift
    // open; the other test leaves this step out.
    sim::tillBooks(server.tenant()).openSession(terminal->id, u"2026-01-15T12:00:00Z"_s, {});
    SignedInTill till(server);
    MainFrame* frame = till.dashboard();
    QVERIFY(frame);

    pos::gui::PosScreen* screen = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        screen = frame->screenZone()->findChild<pos::gui::PosScreen*>();
        return screen && screen->isVisible();
    }, 15'000));
    auto* route = frame->screenZone()->findChild<SalesRoutePage*>();
    QCOMPARE(route->view(), SalesRouteView::SalesScreen);
    // The frame's navigation bar came up with the new page and goes 100 ms after it.
    QVERIFY(frame->navigationProgress()->isVisible());
    till.timers.advance(std::chrono::milliseconds(100));
    QVERIFY(!frame->navigationProgress()->isVisible());

    // A line removed from the screen asks the till's own PIN dialog, with the screen's reason.
    pos::CatalogItem item;
    item.id = u"p-1"_s;
    item.name = u"Producto de prueba"_s;
    item.sku = u"P-1"_s;
    item.price = 2;
    item.hasPrice = true;
    item.stock = 5;
    QVERIFY(screen->store().tryAddProduct(item).ok);
    screen->omnibar()->focusField();
    QTest::keyClick(screen->omnibar()->field(), Qt::Key_Down);
    QTest::keyClick(screen->cart()->view(), Qt::Key_Delete);
    payments::SupervisorPinDialog* dialog = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        dialog = till.shell->window().findChild<payments::SupervisorPinDialog*>();
        return dialog && dialog->isVisible();
    }));
    QCOMPARE(dialog->request(), (payments::PinRequest { u"eliminar un ítem del carrito"_s, u"pos.line.remove"_s }));
    // Escape gives up the PIN request, so the removal must not happen and the one line added above
    // stays in the cart.
    QTest::keyClick(dialog->findChild<QLineEdit*>(u"pinField"_s), Qt::Key_Escape);
    QTRY_VERIFY(!dialog || !dialog->isVisible());
    QCOMPARE(screen->store().state().lines.size(), 1);
}

void SalesRouteTest::noShiftKeepsTheShiftOpeningPage()
{
    sim::BackendSimulator server(test::quickSimulatorOptions());
    QVERIFY(server.listen());
    SignedInTill till(server);
    MainFrame* frame = till.dashboard();
    QVERIFY(frame);
    auto* route = frame->screenZone()->findChild<SalesRoutePage*>();
    QVERIFY(route);
    QTRY_COMPARE_WITH_TIMEOUT(route->view(), SalesRouteView::ShiftOpening, 15'000);
    // The route reports no sales screen, and none exists below the zone either, not even a hidden
    // one, which findChild() would also return.
    QVERIFY(!route->salesScreen());
    QVERIFY(!frame->screenZone()->findChild<pos::gui::PosScreen*>());
}

QTEST_MAIN(SalesRouteTest)
#include "test_sales_route.moc"
