/*
 * Follows one working day of a simulated printer through the companion program: an invoice, a
 * voucher, a connection check, X reports and the Z that closes the day. Calls on HkaRuns go
 * through the companion program, while hkaStatus and hkaReport read the port from the test itself,
 * so what one path printed is confirmed by the other. It is a single sequence on one printer, and
 * the later numbers depend on the earlier steps.
 */
#include "hka_fixtures.h"
#include "native/hka_native.h"
#include "native/hka_runs.h"
#include "platform/companion_runner.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "test_paths.h"

#include <QFileInfo>
#include <QTest>

using namespace talmir::native;
using talmir::sim::FiscalPrinterSimulator;
using talmir::sim::FiscalPrinterState;
using talmir::test::jsonObject;
using talmir::test::patientHkaTimings;

// The five companion commands through our own companion program to the printer simulator: what was
// printed shows in the status and in the reports read afterwards.
class TestHkaCompanion : public QObject
{
    Q_OBJECT

private slots:
    void documentsReportsAndCommands();
};

void TestHkaCompanion::documentsReportsAndCommands()
{
    FiscalPrinterState initial;
    initial.lastInvoice = 1520;
    initial.zCounter = 9;
    FiscalPrinterSimulator printer(initial);
    // The companion and the direct reads share this port, and a port already held cannot be opened
    // again, so the calls must follow one another and never overlap.
    const QString port = printer.portPath();
    // The runner is given the folder that holds the built program, not the path of the program.
    const talmir::CompanionRunner runner(
        QFileInfo(talmir::test::builtProgram(QStringLiteral("hka-sidecar"))).absolutePath());
    const HkaRuns runs(runner, HkaRuns::programResourceFolder());

    // 15.00 + 2.40 + 20.00 + 1.60 = 39.00; 201 pays 20.00 and 104 closes with the remaining 19.00.
    // The counter started at 1520, so the number is 1521.
    const QJsonObject emitted = jsonObject(runs.hkaEmit(port,
        { "iR*V-12345678", "iS*JOSE PENA", "i01NRO DE CONTROL: 1000042 | CAJA: C01",
            "!000000100000001500ACETAMINOFEN 500 MG", "\"000000200000001000PANALES", "3", "201000000002000", "104" }));
    QCOMPARE(emitted.value("success").toBool(), true);
    QCOMPARE(emitted.value("invoice_number").toInt(), 1521);

    const QJsonObject status = jsonObject(hkaStatus(port, patientHkaTimings()));
    QCOMPARE(status.value("last_invoice").toInt(), 1521);
    QCOMPARE(status.value("invoices_today").toInt(), 1);
    const QJsonObject x = jsonObject(hkaReport(port, QStringLiteral("X"), patientHkaTimings()));
    QCOMPARE(x.value("last_invoice_number").toString(), QStringLiteral("1521"));
    QCOMPARE(x.value("general_rate1_sale").toString(), QStringLiteral("15.00"));
    QCOMPARE(x.value("general_rate1_tax").toString(), QStringLiteral("2.40"));
    QCOMPARE(x.value("reduced_rate2_sale").toString(), QStringLiteral("20.00"));
    QCOMPARE(x.value("reduced_rate2_tax").toString(), QStringLiteral("1.60"));

    const QJsonObject voucher = jsonObject(runs.hkaConfig(port, { "800", "80!COPIA", "80*REF USD 12.34", "810" }));
    QCOMPARE(voucher.value("ok").toBool(), true);
    QCOMPARE(voucher.value("sent").toInt(), 4);
    // The voucher counter started at 0 and moves apart from the invoice counter.
    QCOMPARE(jsonObject(hkaStatus(port, patientHkaTimings())).value("last_non_fiscal").toInt(), 1);

    // Without a command the run only tells whether the printer is connected.
    const QJsonObject connection = jsonObject(runs.hkaRun(port, std::nullopt));
    QCOMPARE(connection.value("printer_connected").toBool(), true);
    QCOMPARE(
        jsonObject(runs.hkaRun(port, QStringLiteral("I0X"))).value("send_result").toString(), QStringLiteral("ACK"));

    const QJsonObject printedX = jsonObject(runs.hkaPrintX(port));
    QCOMPARE(printedX.value("ok").toBool(), true);
    QCOMPARE(printedX.value("report").toString(), QStringLiteral("X"));
    // Still 15.00 after an I0X and a printed X: neither clears the day, so the Z below closes on
    // the same figures.
    QCOMPARE(printedX.value("general_rate1_sale").toString(), QStringLiteral("15.00"));

    const QJsonObject closed = jsonObject(runs.hkaCloseZ(port));
    QCOMPARE(closed.value("ok").toBool(), true);
    QCOMPARE(closed.value("report").toString(), QStringLiteral("Z"));
    // The Z counter goes from the initial 9 to 10. The report gives it as text and the status as a
    // number.
    QCOMPARE(closed.value("last_z_number").toString(), QStringLiteral("10"));
    QCOMPARE(closed.value("general_rate1_sale").toString(), QStringLiteral("15.00"));
    QCOMPARE(jsonObject(hkaStatus(port, patientHkaTimings())).value("z_counter").toInt(), 10);
    // Read after the Z, the X report starts the new day from zero.
    QCOMPARE(
        jsonObject(hkaReport(port, QStringLiteral("X"), patientHkaTimings())).value("general_rate1_sale").toString(),
        QStringLiteral("0.00"));
}

QTEST_GUILESS_MAIN(TestHkaCompanion)
#include "test_hka_companion.moc"
