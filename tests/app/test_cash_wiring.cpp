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
#include "documents/gui/receivable_payment_dialog.h"
#include "fiscal/ticket_printer.h"
#include "native/raw_print.h"
#include "payments/gui/supervisor_pin_dialog.h"
#include "sim/backend/till_books.h"
#include "sim/print_sink/print_sink.h"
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

class NoSpooler final : public native::PrinterSpooler
{
public:
    QStringList printers() override { return {}; }
    void printRaw(const QString&, QByteArrayView) override { throw std::runtime_error("sin cola de impresión"); }
};

// The till's receipt printer on a sink: raw printing answers as the device command does, and
// ".thermal.dat" names the sink.
void receiptPrinterOn(SignedInTill& till, sim::PrintSink& sink)
{
    const auto spooler = std::make_shared<NoSpooler>();
    till.services->dispatcher().registerCommand(u"raw_print"_s, [spooler](const native::CommandArgs& args) {
        try {
            const native::RawPrintRequest request { args.text(u"mode"_s), args.text(u"target"_s),
                args.bytes(u"data"_s) };
            return native::CommandValue(native::rawPrint(request, *spooler));
        } catch (const native::RawPrintError& error) {
            throw native::CommandError(error.message());
        }
    });
    till.services->ticketPrinter().store().saveTicketPrinterConfig(
        true, u"network"_s, u"127.0.0.1:%1"_s.arg(sink.tcpPort()), fiscal::defaultBusinessHeader());
}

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

        // "Entrada o salida de efectivo": the supervisor whose PIN opened it registers the deposit, and its
        // voucher comes out of the till's one receipt printer under the branch's header.
        sim::PrintSink sink;
        receiptPrinterOn(till, sink);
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
        QVERIFY(sink.waitForJobs(1, std::chrono::seconds(20)));
        const QByteArray paper = sink.jobs().first();
        QVERIFY2(paper.contains("CARGA DE EFECTIVO"), paper.constData());
        for (const char* header : { "J-41234567-8", "Farmacia Santa Elena, C.A.", "Gracias por elegirnos." })
            QVERIFY2(paper.contains(header), header);

        // "Reporte X": the shift's report, after the PIN.
        frame->runAction(MenuAction::XReport);
        QVERIFY(till.authorize(u"1234"_s));
        cash::XReportDialog* report = nullptr;
        QTRY_VERIFY(report = till.shell->window().findChild<cash::XReportDialog*>());
        QTRY_VERIFY_WITH_TIMEOUT(report->report().has_value(), 20'000);
        QCOMPARE(report->findChild<QLabel*>(u"expectedBs"_s)->text(), u"Bs. 900,00"_s);
        report->reject();

        // "Recibir abono de un cliente": its payments in euros go at the euro's rate the sales screen uses.
        frame->runAction(MenuAction::ReceivablePayment);
        documents::gui::ReceivablePaymentDialog* abono = nullptr;
        QTRY_VERIFY(abono = till.shell->window().findChild<documents::gui::ReceivablePaymentDialog*>());
        QTRY_VERIFY(frame->state().state().eurRate && frame->state().state().eurRate->tasa);
        QCOMPARE(abono->model().props().tasaEur, std::optional(frame->state().state().eurRate->tasa->rate));
    }
};

QTEST_MAIN(TestCashWiring)
#include "test_cash_wiring.moc"
