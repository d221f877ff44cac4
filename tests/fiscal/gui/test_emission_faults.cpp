#include "fiscal_fixtures.h"
#include "screenshots.h"

#include "core/event_bus.h"
#include "fiscal/fiscal_emission.h"
#include "fiscal/gui/emission_recovery_dialog.h"
#include "fiscal/gui/recovery_items_model.h"

#include <QListView>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace std::chrono_literals;
using sim::CommandFault;
using Kind = CommandFault::Kind;

namespace {

constexpr int kClosing = CommandFault::kCompletingCommand;

SaleEmissionInput theSale()
{
    SaleEmissionInput input;
    input.clientUuid = QStringLiteral("venta-1000042");
    input.documentNumber = QStringLiteral("1000042");
    input.terminalCode = QStringLiteral("C01");
    input.exchangeRateUsdBs = 36.5;
    input.lines = { { QStringLiteral("Acetaminofén 500 mg"), {}, 2.35, 0, {}, 2, 0.16 },
        { QStringLiteral("Agua mineral"), {}, 1.10, 0, {}, 1, 0 } };
    const double total = documentTotalsBs(input.lines, input.exchangeRateUsdBs).subtotalBs;
    FiscalPaymentInput cash;
    cash.method = QStringLiteral("EFECTIVO_BS");
    cash.amountBs = total;
    input.payments = { cash };
    return input;
}

// Waits that a printer on a busy machine meets with room to spare, short enough for a printer without power.
native::HkaTimings tableTimings()
{
    native::HkaTimings timings;
    timings.portTimeout = 20ms;
    timings.enqProbe = 2s;
    timings.detectionStatus = 2s;
    timings.status = 3s;
    timings.reportAnswer = 5s;
    return timings;
}

QString rowStatus(test::FiscalRig& rig)
{
    return rig.database
        .queryRaw(QStringLiteral("SELECT status FROM pending_emissions WHERE client_uuid = 'venta-1000042'"))
        .toString();
}

int papers(test::FiscalRig& rig)
{
    return static_cast<int>(rig.printer.state().fiscalPapersHolding("NRO DE CONTROL: 1000042").size());
}

// Opens the recovery as the frame does and reads what it offers.
QString offered(EmissionRecoveryDialog& dialog)
{
    QSignalSpy reviewed(&dialog, &EmissionRecoveryDialog::reviewed);
    dialog.show();
    dialog.activateWindow();
    // A review that needs no printer is over before the dialog is on screen.
    if (!QTest::qWaitForWindowActive(&dialog) || (reviewed.isEmpty() && !reviewed.wait(60000)))
        return QStringLiteral("no review");
    const auto visible = [&](const char* name) {
        auto* widget = dialog.findChild<QWidget*>(QLatin1String(name));
        return widget && widget->isVisible();
    };
    if (visible("printedNotice"))
        return visible("unknownNotice") ? QStringLiteral("printed and unknown") : QStringLiteral("printed");
    if (visible("unknownNotice"))
        return QStringLiteral("unknown");
    return visible("allResolved") ? QStringLiteral("nothing") : QStringLiteral("?");
}

} // namespace

// Every fault the printer can have at a chosen command of the invoice, met by the whole road: the runner,
// the real companion, the printer simulator, the journal and the recovery dialog. The journal row ends as
// the printer's own counter says, the dialog offers what is true, and the sale never has two papers.
class TestEmissionFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::loadTillFonts(); }

    void faultTable_data()
    {
        QTest::addColumn<int>("kind"); // -1: no fault
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("deadline"); // the companion's run, in seconds (the till's is 30)
        QTest::addColumn<QString>("rowAfterEmission");
        QTest::addColumn<bool>("uncertain"); // the emission's failure says the outcome is not known
        QTest::addColumn<QString>("offeredWhileDown"); // before the printer is put right; empty: not looked at
        QTest::addColumn<QString>("offeredAfter");
        QTest::addColumn<int>("papersAfterEmission");

        // The companion waits 8 s for each command, then asks the printer's counter.
        QTest::newRow("no fault") << -1 << 0 << 30 << "orphan" << false << ""
                                  << "printed" << 1;
        QTest::newRow("no answer mid-document") << int(Kind::NoAnswer) << 3 << 30 << "pending" << false << ""
                                                << "nothing" << 0;
        QTest::newRow("no answer to the closing command")
            << int(Kind::NoAnswer) << kClosing << 30 << "pending" << false << ""
            << "nothing" << 0;
        QTest::newRow("paper out mid-document") << int(Kind::PaperOut) << 4 << 30 << "pending" << false << ""
                                                << "nothing" << 0;
        QTest::newRow("power cut mid-document") << int(Kind::PowerCut) << 4 << 30 << "in_flight" << true << "unknown"
                                                << "nothing" << 0;
        QTest::newRow("power cut after printing")
            << int(Kind::PowerCutAfter) << kClosing << 30 << "in_flight" << true << "unknown"
            << "printed" << 1;
        QTest::newRow("reply lost mid-document") << int(Kind::ReplyLost) << 4 << 30 << "pending" << false << ""
                                                 << "nothing" << 0;
        QTest::newRow("reply lost after printing") << int(Kind::ReplyLost) << kClosing << 30 << "orphan" << false << ""
                                                   << "printed" << 1;
        // The companion's run ends at its deadline, before the printer has answered.
        QTest::newRow("cut off mid-document") << int(Kind::SlowAnswer) << 4 << 3 << "in_flight" << true << ""
                                              << "nothing" << 0;
        QTest::newRow("cut off while a command goes unanswered")
            << int(Kind::NoAnswer) << 4 << 3 << "in_flight" << true << ""
            << "nothing" << 0;
        QTest::newRow("cut off after printing") << int(Kind::SlowAnswer) << kClosing << 3 << "orphan" << false << ""
                                                << "printed" << 1;
    }

    void faultTable()
    {
        QFETCH(int, kind);
        QFETCH(int, at);
        QFETCH(int, deadline);
        QFETCH(QString, rowAfterEmission);
        QFETCH(bool, uncertain);
        QFETCH(QString, offeredWhileDown);
        QFETCH(QString, offeredAfter);
        QFETCH(int, papersAfterEmission);

        test::FiscalRigOptions options;
        options.hkaTimings = tableTimings();
        options.runTimings.emitDeadline = std::chrono::seconds(deadline);
        test::FiscalRig rig(options);
        if (kind >= 0) {
            sim::FiscalPrinterFaults faults;
            faults.document.at = CommandFault { Kind(kind), at, 10s };
            rig.printer.setFaults(faults);
        }
        const SaleEmissionInput sale = theSale();
        FiscalEmission& emission = rig.station->emission();

        const FiscalEmissionOutcome outcome = test::await(emission.emitDocument(QStringLiteral("hka_fiscal"), sale));
        QCOMPARE(rowStatus(rig), rowAfterEmission);
        QCOMPARE(papers(rig), papersAfterEmission);
        QCOMPARE(outcome.failures.size(), rowAfterEmission == QStringLiteral("orphan") ? 0 : 1);
        if (!outcome.failures.isEmpty())
            QCOMPARE(outcome.failures[0].incierto, uncertain);
        if (rowAfterEmission == QStringLiteral("orphan"))
            QCOMPARE(outcome.primaryDocumentNumber, QStringLiteral("1521"));

        EventBus bus;
        QSignalSpy registered(&bus, &EventBus::registerRecoveredSale);
        const ui::Theme theme = ui::createAppTheme(DisplaySettings {});
        if (!offeredWhileDown.isEmpty()) {
            EmissionRecoveryDialog dialog(rig.station->recovery(), bus, theme);
            QCOMPARE(offered(dialog), offeredWhileDown);
        }

        // The printer put right: power back, paper in.
        rig.printer.restorePower();
        rig.printer.updateState([](sim::FiscalPrinterState& state) { state.paperOut = false; });

        EmissionRecoveryDialog dialog(rig.station->recovery(), bus, theme);
        QCOMPARE(offered(dialog), offeredAfter);
        QCOMPARE(papers(rig), papersAfterEmission);
        if (offeredAfter == QStringLiteral("printed")) {
            QCOMPARE(rowStatus(rig), QStringLiteral("orphan"));
            QTRY_VERIFY(dialog.printedList()->hasFocus());
            QTest::keyClick(dialog.printedList(), Qt::Key_Return);
            QCOMPARE(registered.size(), 1);
            QCOMPARE(registered[0][0].value<RecoveredSale>().payload.value("fiscalNumber").toString(),
                QStringLiteral("1521"));
        } else {
            QVERIFY(rowStatus(rig) != QStringLiteral("in_flight"));
        }

        // The cashier tries the sale again: a sale that printed gets its number back, one that did not
        // prints now. Either way the sale ends with exactly one paper.
        rig.printer.setFaults({});
        const FiscalEmissionOutcome again = test::await(emission.emitDocument(QStringLiteral("hka_fiscal"), sale));
        QVERIFY2(again.failures.isEmpty(), qPrintable(again.failures.value(0).message));
        QCOMPARE(again.primaryDocumentNumber, QStringLiteral("1521"));
        QCOMPARE(papers(rig), 1);
        const auto printed = rig.printer.state().fiscalPapersHolding("NRO DE CONTROL: 1000042");
        QCOMPARE(qint64(printed[0].totals->total),
            std::llround(documentTotalsBs(sale.lines, sale.exchangeRateUsdBs).subtotalBs * 100));
    }
};

QTEST_MAIN(TestEmissionFaults)
#include "test_emission_faults.moc"
