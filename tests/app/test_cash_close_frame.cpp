/*
 * Runs one till through opening, closing and the next opening against a simulated back-end. The
 * server's books tell whether a request arrived, while the frame's state and the sales route's
 * view tell whether the till noticed. The steps build on each other: the closing needs the shift
 * that the first opening created, and the second opening needs the float that the closing left.
 */
#include "backend_fixture.h"
#include "signed_in_till.h"

#include "app/app_services.h"
#include "app/frame_actions.h"
#include "app/frame_state_source.h"
#include "app/gui/app_shell.h"
#include "app/gui/main_frame.h"
#include "app/gui/main_window.h"
#include "app/gui/root_view.h"
#include "app/gui/sales_route_page.h"
#include "app/gui/zone_boundary.h"
#include "cash/gui/cash_close_dialog.h"
#include "cash/gui/cash_open_screen.h"
#include "cash/gui/denomination_counter.h"
#include "cash/gui/pending_float_panel.h"
#include "core/gui/caps_lock.h"
#include "payments/gui/supervisor_pin_dialog.h"
#include "sim/backend/till_books.h"
#include "sync/reachability.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

using test::SignedInTill;

// Goes through focus and the Return key, so the button's keyboard handling is tested too; a button
// deaf to Return would make a later check fail.
void press(QWidget* button)
{
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
}

void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    // Selecting first makes the typing replace what the field holds; otherwise a prefilled 0 and a
    // typed 2 could end up as 02 or 20.
    field->selectAll();
    QTest::keyClicks(field, text);
}

} // namespace

// «Cerrar jornada» from the real frame: the day opened with two $20 closes against the back-end, both
// bills stay as float, and the next opening offers them.
class TestCashCloseFrame : public QObject
{
    Q_OBJECT

private slots:
    void theDayClosesAndTheNextOpeningReceivesTheFloat()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        SignedInTill till(server);
        MainFrame* frame = till.dashboard();
        QVERIFY(frame);
        QTRY_VERIFY_WITH_TIMEOUT(till.services->lastBootstrapAt().has_value(), 20'000);

        SalesRoutePage* route = till.salesRoute(frame);
        QVERIFY(route);
        QTRY_COMPARE_WITH_TIMEOUT(route->view(), SalesRouteView::ShiftOpening, 20'000);
        auto* screen = qobject_cast<cash::CashOpenScreen*>(route->shiftOpening());
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(screen->floatLoaded(), 20'000);
        // The field takes the number of bills, not the amount: 2 in the field for 20 means 40
        // dollars.
        typeInto(screen->findChild<cash::DenominationCounter*>(u"dollars"_s)->field(20), u"2"_s);
        typeInto(screen->findChild<QLineEdit*>(u"bolivares"_s), u"800"_s);
        press(screen->findChild<QPushButton*>(u"openButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(sim::tillBooks(server.tenant()).sessions.size(), 1, 20'000);
        QTRY_VERIFY_WITH_TIMEOUT(frame->state().state().hasSession, 20'000);
        QTRY_COMPARE_WITH_TIMEOUT(route->view(), SalesRouteView::SalesScreen, 20'000);

        frame->runAction(MenuAction::CashClose);
        cash::CashCloseDialog* dialog = nullptr;
        // Each retry runs the assignment again, so the pointer holds the latest lookup and null
        // means try once more.
        QTRY_VERIFY(dialog = till.shell->window().findChild<cash::CashCloseDialog*>());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isLoading(), 20'000);
        QVERIFY(dialog->gate().clear());
        // The same two bills and 800 bolívares as at the opening, with no sale or movement
        // between, so the reconciliation text must not report a mismatch.
        typeInto(dialog->findChild<cash::DenominationCounter*>(u"dollars"_s)->field(20), u"2"_s);
        press(dialog->findChild<QPushButton*>(u"allFondo"_s));
        typeInto(dialog->findChild<QLineEdit*>(u"declaredBs"_s), u"800"_s);
        press(dialog->findChild<QPushButton*>(u"confirmButton"_s));
        QVERIFY(dialog->isConfirmed());
        const auto arqueo = dialog->findChild<QLabel*>(u"arqueo"_s)->text();
        QVERIFY2(!arqueo.contains(u"Hay descuadre"_s), qPrintable(arqueo));
        press(dialog->findChild<QPushButton*>(u"authoriseButton"_s));
        QVERIFY(till.authorize(u"1234"_s));

        QTRY_VERIFY_WITH_TIMEOUT(!sim::tillBooks(server.tenant()).sessions.first().open, 20'000);
        QTRY_VERIFY_WITH_TIMEOUT(!till.shell->window().findChild<cash::CashCloseDialog*>(), 20'000);
        QCOMPARE(sim::tillBooks(server.tenant()).sessions.size(), 1);

        // No shift: the sales route opens the next day with the two bills left as float.
        QTRY_VERIFY_WITH_TIMEOUT(!frame->state().state().hasSession, 20'000);
        QTRY_COMPARE_WITH_TIMEOUT(route->view(), SalesRouteView::ShiftOpening, 20'000);
        // The route is asked again because the first opening screen gave way to the sales screen;
        // the old pointer must not be used here.
        auto* next = qobject_cast<cash::CashOpenScreen*>(route->shiftOpening());
        QVERIFY(next);
        QTRY_VERIFY_WITH_TIMEOUT(next->floatLoaded(), 20'000);
        auto* panel = next->findChild<cash::PendingFloatPanel*>(u"floatPanel"_s);
        QVERIFY(panel);
        // One entry per bill, not per denomination: two $20 bills give two entries of 20.
        QCOMPARE(panel->fondo().size(), 2);
        for (const auto& bill : panel->fondo())
            QCOMPARE(bill.denomination, 20);
    }
};

QTEST_MAIN(TestCashCloseFrame)
#include "test_cash_close_frame.moc"
