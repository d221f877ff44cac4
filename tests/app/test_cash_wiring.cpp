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
#include "cash/gui/cash_movement_dialog.h"
#include "cash/gui/cash_open_screen.h"
#include "cash/gui/x_report_dialog.h"
#include "core/gui/caps_lock.h"
#include "payments/gui/supervisor_pin_dialog.h"
#include "sim/backend/till_books.h"
#include "sync/reachability.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

using test::SignedInTill;

} // namespace

// The drawer in the till: the sales route opens the day while the terminal has no shift, and the "Caja"
// menu's movement and X report open behind a supervisor's PIN for the shift the frame knows.
class TestCashWiring : public QObject
{
    Q_OBJECT

private slots:
    void theDayOpensFromTheSalesRouteAndTheCashEntriesFollowIt()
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
        QTRY_VERIFY_WITH_TIMEOUT(screen->dailyZ().has_value() && screen->floatLoaded(), 20'000);
        // No printer answers in this till: the check says so and the day opens anyway.
        QCOMPARE(screen->dailyZ()->estado, cash::DailyZEstado::sinConfirmar);

        auto* field = screen->findChild<QLineEdit*>(u"bolivares"_s);
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, u"800"_s);
        auto* open = screen->findChild<QPushButton*>(u"openButton"_s);
        open->setFocus();
        QTest::keyClick(open, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(sim::tillBooks(server.tenant()).sessions.size(), 1, 20'000);
        // The frame's shift query answers the new shift: the opening gives way.
        QTRY_VERIFY_WITH_TIMEOUT(frame->state().state().hasSession, 20'000);
        QTRY_COMPARE_WITH_TIMEOUT(route->view(), SalesRouteView::SalesScreen, 20'000);
        QTRY_VERIFY(!route->shiftOpening());
        const QString shiftId = sim::tillBooks(server.tenant()).sessions.first().id;

        // "Entrada o salida de efectivo": the supervisor whose PIN opened it registers the deposit.
        frame->runAction(MenuAction::CashMovement);
        QVERIFY(till.authorize(u"5678"_s));
        cash::CashMovementDialog* movement = nullptr;
        QTRY_VERIFY(movement = till.shell->window().findChild<cash::CashMovementDialog*>());
        QTRY_VERIFY_WITH_TIMEOUT(movement->isLoaded(), 20'000);
        QTest::keyClicks(movement->findChild<QLineEdit*>(u"bolivaresAmount"_s), u"100"_s);
        QTest::keyClicks(movement->findChild<QPlainTextEdit*>(u"reasonField"_s), u"Fondo de cambio"_s);
        movement->submit();
        QTRY_COMPARE_WITH_TIMEOUT(sim::tillBooks(server.tenant()).session(shiftId)->movements.size(), 1, 20'000);
        const auto sent = sim::tillBooks(server.tenant()).session(shiftId)->movements.first();
        QCOMPARE(sent.value(u"cashierUserId"_s).toString(), server.tenant().userByName(u"yolanda.suarez"_s)->id);

        // "Reporte X": the shift's report, after the PIN.
        frame->runAction(MenuAction::XReport);
        QVERIFY(till.authorize(u"1234"_s));
        cash::XReportDialog* report = nullptr;
        QTRY_VERIFY(report = till.shell->window().findChild<cash::XReportDialog*>());
        QTRY_VERIFY_WITH_TIMEOUT(report->report().has_value(), 20'000);
        QCOMPARE(report->findChild<QLabel*>(u"expectedBs"_s)->text(), u"Bs. 900,00"_s);
    }
};

QTEST_MAIN(TestCashWiring)
#include "test_cash_wiring.moc"
