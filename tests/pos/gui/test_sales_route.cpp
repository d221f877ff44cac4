/*
 * Checks which page the sales route settles on once a till has signed in against a simulated
 * backend: the sales screen when the terminal has an open shift, the shift opening page when it
 * has none, and the problem page when the station no longer resolves. Each test starts its own
 * BackendSimulator, signs in through SignedInTill and finds the SalesRoutePage inside the frame's
 * screen zone. The page changes asynchronously, so the tests wait for it for up to fifteen
 * seconds.
 */
#include "backend_fixture.h"
#include "core_await.h"
#include "screenshots.h"
#include "signed_in_till.h"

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
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

using test::SignedInTill;

} // namespace

class SalesRouteTest : public QObject
{
    Q_OBJECT

private slots:
    void openShiftShowsTheSalesScreenBehindTheTillsPin();
    void noShiftKeepsTheShiftOpeningPage();
    void stationProblemOffersTheWayOut();
};

void SalesRouteTest::openShiftShowsTheSalesScreenBehindTheTillsPin()
{
    sim::BackendSimulator server(test::quickSimulatorOptions());
    QVERIFY(server.listen());
    const auto* terminal = server.tenant().terminalByCode(u"CAJA-01"_s);
    // The shift is opened in the server's books before the till signs in, under the terminal's id
    // and not its code. Without it the route ends at the shift opening page, as the next test
    // shows.
    sim::tillBooks(server.tenant()).openSession(terminal->id, u"2026-01-15T12:00:00Z"_s, {});
    SignedInTill till(server);
    MainFrame* frame = till.dashboard();
    QVERIFY(frame);

    pos::gui::PosScreen* screen = nullptr;
    // The screen may not exist yet, so each pass looks it up again before asking whether it is
    // visible.
    QVERIFY(QTest::qWaitFor(
        [&] {
            screen = frame->screenZone()->findChild<pos::gui::PosScreen*>();
            return screen && screen->isVisible();
        },
        15'000));
    auto* route = frame->screenZone()->findChild<SalesRoutePage*>();
    QCOMPARE(route->view(), SalesRouteView::SalesScreen);
    // The frame's navigation bar came up with the new page and goes 100 ms after it.
    QVERIFY(frame->navigationProgress()->isVisible());
    // The till's timers are advanced by hand, so the 100 ms pass here without a real wait.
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
        // Searched from the till's window, not from the sales screen, and afresh on each pass,
        // because the dialog may appear some time after the key.
        dialog = till.shell->window().findChild<payments::SupervisorPinDialog*>();
        return dialog && dialog->isVisible();
    }));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(dialog->request(), (payments::PinRequest { u"eliminar un ítem del carrito"_s, u"pos.line.remove"_s }));
    QTest::keyClick(dialog->findChild<QLineEdit*>(u"pinField"_s), Qt::Key_Escape);
    QTRY_VERIFY(!dialog || !dialog->isVisible());
    // Leaving the PIN dialog with Escape must leave the line in the cart.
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
    // The sales screen must not exist at all, not even hidden behind the shift opening page.
    QVERIFY(!route->salesScreen());
    QVERIFY(!frame->screenZone()->findChild<pos::gui::PosScreen*>());
}

// A till whose station cannot be resolved says why, with "Reintentar" and "Salir"; "Salir" ends the session.
void SalesRouteTest::stationProblemOffersTheWayOut()
{
    if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS"))
        test::useTillLook();
    sim::BackendSimulator server(test::quickSimulatorOptions());
    QVERIFY(server.listen());
    SignedInTill till(server);
    MainFrame* frame = till.dashboard();
    QVERIFY(frame);
    auto* route = frame->screenZone()->findChild<SalesRoutePage*>();
    QVERIFY(route);
    QTRY_COMPARE_WITH_TIMEOUT(route->view(), SalesRouteView::ShiftOpening, 15'000);
    // The office deactivates this till after its first download, and the next pull of the stations brings
    // it to the till's own copy; the station is read again and no longer resolves.
    QTRY_VERIFY_WITH_TIMEOUT(till.services->lastBootstrapAt().has_value(), 20'000);
    server.tenant().terminalByCode(u"CAJA-01"_s)->isActive = false;
    // Writes by hand what the next pull would bring, so the test need not wait for one. Server and
    // till are changed alike, so a pull in between cannot switch the station back on.
    till.services->db().execute(u"UPDATE local_terminals SET is_active = 0 WHERE code = ?"_s, { u"CAJA-01"_s });
    test::await(till.services->terminalContext().reintentar());
    QTRY_COMPARE_WITH_TIMEOUT(route->view(), SalesRouteView::Problem, 15'000);
    auto* retry = route->findChild<QPushButton*>(u"retryButton"_s);
    auto* logout = route->findChild<QPushButton*>(u"logoutButton"_s);
    QVERIFY(retry->isVisible());
    QVERIFY(logout->isVisible());
    QCOMPARE(logout->text(), u"Salir"_s);
    if (qEnvironmentVariableIsSet("TALMIR_DOCS_SHOTS")) {
        // The height follows the width, 1280 by 800 and 1440 by 900, and an empty result from
        // saveScreenshot() fails the test.
        for (const int width : { 1280, 1440 })
            QVERIFY(
                !test::saveScreenshot(till.shell->window(), u"sales-route-problem"_s, width, width == 1280 ? 800 : 900)
                     .isEmpty());
    }
    QTest::mouseClick(logout, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(till.shell->root().page(), RootPage::SignIn, 15'000);
}

QTEST_MAIN(SalesRouteTest)
#include "test_sales_route.moc"
