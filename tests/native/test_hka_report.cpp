/*
 * Runs hkaReport against a simulated printer and checks both sides of the exchange: the JSON reply
 * and the bytes the host sent. A call asks for the status with S1, then for the report with U0X or
 * U0Z, and builds one reply from the two; the invoice falls back to the status when the report has
 * none. Tests set the printer's state or faults before the call, since these decide what it
 * answers. A report that is missing or cut must give a failure reply, not zeros.
 */
#include "hka_fixtures.h"
#include "native/hka_native.h"
#include "native/hka_protocol.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"

#include <QTest>

using namespace std::chrono_literals;
using namespace talmir::native;
using talmir::sim::FiscalPrinterFaults;
using talmir::sim::FiscalPrinterSimulator;
using talmir::sim::FiscalPrinterState;
using talmir::test::fastHkaTimings;
using talmir::test::jsonObject;
using talmir::test::kWellPastTheDeadline;
using talmir::test::patientHkaTimings;
using talmir::test::printerOfTheDay;

namespace {

// The printer of the day with the day's sales, notes and returns.
FiscalPrinterState printerWithTheDaysFigures()
{
    FiscalPrinterState state = printerOfTheDay();
    auto& day = state.day;
    // Amounts are whole hundredths, so 1234567 must come out as "12345.67". The simulator is given
    // sales and taxes separately, here 16 % of 10000000 as 1600000. The additional-rate fields are
    // left alone and expected as "0.00".
    day.freeSales = 1234567;
    day.generalRate1Sale = 10000000;
    day.generalRate1Tax = 1600000;
    day.reducedRate2Sale = 50000;
    day.reducedRate2Tax = 4000;
    day.freeDebit = 100;
    day.generalRate1Debit = 2000;
    day.generalRate1TaxDebit = 320;
    day.freeDevolution = 5;
    day.generalRateDevolution = 1000;
    day.generalRateTaxDevolution = 160;
    day.igtfBase = 300000;
    day.igtfValue = 9000;
    day.igtfBaseDevolution = 1000;
    day.igtfValueDevolution = 30;
    return state;
}

// The X report of that day; %1 stands for the raw answer.
const QString kXReportOfTheDay = QStringLiteral(
    "{\"additional_rate3_debit\":\"0.00\",\"additional_rate3_sale\":\"0.00\",\"additional_rate3_tax\":\"0.00\","
    "\"additional_rate3_tax_debit\":\"0.00\",\"additional_rate_devolution\":\"0.00\","
    "\"additional_rate_tax_devolution\":\"0.00\",\"daily_closure_counter\":\"87\",\"error\":0,\"free_debit\":\"1.00\","
    "\"free_devolution\":\"0.05\",\"free_sales\":\"12345.67\",\"general_rate1_debit\":\"20.00\","
    "\"general_rate1_sale\":\"100000.00\",\"general_rate1_tax\":\"16000.00\",\"general_rate1_tax_debit\":\"3.20\","
    "\"general_rate_devolution\":\"10.00\",\"general_rate_tax_devolution\":\"1.60\",\"igtf_base\":\"3000.00\","
    "\"igtf_base_debit\":\"0.00\",\"igtf_base_devolution\":\"10.00\",\"igtf_value\":\"90.00\","
    "\"igtf_value_debit\":\"0.00\",\"igtf_value_devolution\":\"0.30\",\"last_credit_note_number\":\"31\","
    "\"last_debit_note_number\":\"7\",\"last_invoice_number\":\"1520\",\"last_non_fiscal_number\":\"402\","
    "\"last_z_number\":\"87\",\"machine_serial\":\"Z1B8000001\",\"message\":\"Reporte leído de la impresora "
    "fiscal.\",\"ok\":true,\"printer_datetime\":\"14/03/2026 15:30:45\",\"raw_frame\":\"%1\","
    "\"reduced_rate2_debit\":\"0.00\",\"reduced_rate2_sale\":\"500.00\",\"reduced_rate2_tax\":\"40.00\","
    "\"reduced_rate2_tax_debit\":\"0.00\",\"reduced_rate_devolution\":\"0.00\","
    "\"reduced_rate_tax_devolution\":\"0.00\",\"report\":\"X\",\"rif\":\"J-31234567-8\","
    "\"z_report_date\":\"140326\"}");

// Both requests are spelled out as bytes, so comparing with them does not depend on the driver's
// own framing.
const QByteArray kStatusFrame = QByteArray::fromHex("0253310361");
const QByteArray kXFrame = QByteArray::fromHex("02553058033E");

// What the printer sent after its status answer, as raw_frame writes it.
QString reportBytesOf(const FiscalPrinterSimulator& printer)
{
    // The status answer is its payload plus 3 bytes: STX, ETX and the check byte. Skipping it
    // leaves the answer to the report. This holds while the state is the one the status was sent
    // from and the status had no faults.
    const qsizetype statusAnswer = printer.state().statusPayload().size() + 3;
    return hka::hexBytes(printer.sent().mid(statusAnswer));
}

// A status that answers and a report the test waits out.
HkaTimings reportWaitedOut()
{
    // The status keeps its patient wait, so that a slow run does not fail on the status before it
    // reaches the report.
    HkaTimings timings = patientHkaTimings();
    timings.reportAnswer = fastHkaTimings().reportAnswer;
    return timings;
}

// The report field echoes the kind as the caller wrote it, so it can be "z" while the message
// names Z.
QString unread(const QString& message, const QString& report)
{
    return QStringLiteral("{\"error\":0,\"message\":\"%1\",\"ok\":false,\"report\":\"%2\"}").arg(message, report);
}

} // namespace

class TestHkaReport : public QObject
{
    Q_OBJECT

private slots:
    void readsTheXReport();
    void answerShapes_data();
    void answerShapes();
    void zReportIsTheLastClosing();
    void kindChoosesTheReport_data();
    void kindChoosesTheReport();
    void anyAnswerThatEndsIsRead();
    void reportNotReceivedIsUnread_data();
    void reportNotReceivedIsUnread();
    void failuresBeforeTheReport();
};

void TestHkaReport::readsTheXReport()
{
    FiscalPrinterSimulator printer(printerWithTheDaysFigures());
    const QString reply = hkaReport(printer.portPath(), std::nullopt, patientHkaTimings());
    QCOMPARE(reply, kXReportOfTheDay.arg(reportBytesOf(printer)));
    QCOMPARE(printer.commands(), (QList<QByteArray> { "S1", "U0X" }));
    // The host sends nothing after the report command: an answer in a single block is not
    // acknowledged.
    QCOMPARE(printer.received(), kStatusFrame + kXFrame);
}

void TestHkaReport::answerShapes_data()
{
    QTest::addColumn<FiscalPrinterFaults>("faults");
    QTest::addColumn<QByteArray>("acks"); // what the host sends after the report command
    const QByteArray ack(1, hka::ACK);
    FiscalPrinterFaults faults;
    // Three blocks end in ETB, ETB and ETX; the first two are acknowledged and the last is not,
    // hence two ACKs.
    faults.reportShape.blocks = 3;
    QTest::newRow("two ETB blocks, then the last") << faults << ack + ack;
    // Starts again from a plain answer, so that the three blocks of the row above are not carried
    // into this one.
    faults = {};
    faults.reportShape.enqAt = 25;
    QTest::newRow("ENQ in the middle of a block") << faults << ack;
    faults = {};
    faults.reportShape.blocks = 2;
    faults.reportShape.enqAt = 300;
    // One ACK answers the ETB block and the other the ENQ.
    QTest::newRow("blocks and an ENQ") << faults << ack + ack;
    faults = {};
    faults.reportShape.blocks = 2;
    // These digits lie outside the blocks and must not slip into a figure.
    faults.reportShape.betweenBlocks = "99";
    QTest::newRow("stray digits between blocks") << faults << ack;
    faults = {};
    faults.report.badLrc = true;
    QTest::newRow("check byte wrong") << faults << QByteArray();
    faults = {};
    // The noise ends in 31 31, the text "11", which would spoil the first line if bytes before the
    // STX were read as payload.
    faults.report.before = QByteArray::fromHex("ff3131");
    faults.report.delay = 200ms;
    QTest::newRow("late, after noise") << faults << QByteArray();
}

// However the printer cuts its answer, the figures are the same; the host acknowledges each block and ENQ.
void TestHkaReport::answerShapes()
{
    QFETCH(FiscalPrinterFaults, faults);
    QFETCH(QByteArray, acks);
    FiscalPrinterSimulator printer(printerWithTheDaysFigures());
    printer.setFaults(faults);
    const QString reply = hkaReport(printer.portPath(), QStringLiteral("X"), patientHkaTimings());
    // The figures expected are the same for each row; raw_frame alone follows what was sent.
    QCOMPARE(reply, kXReportOfTheDay.arg(reportBytesOf(printer)));
    QCOMPARE(printer.received(), kStatusFrame + kXFrame + acks);
}

void TestHkaReport::zReportIsTheLastClosing()
{
    FiscalPrinterSimulator printer(printerWithTheDaysFigures());
    // closeDay must come first: it files the figures so far as Z 88, and what is set afterwards
    // belongs to the next day. In the other order, 777 and 1530 would be part of the closing.
    printer.updateState([](FiscalPrinterState& state) {
        state.closeDay();
        state.day.freeSales = 777;
        state.lastInvoice = 1530;
    });

    const QJsonObject z = jsonObject(hkaReport(printer.portPath(), QStringLiteral("Z"), patientHkaTimings()));
    QCOMPARE(z.value("report").toString(), QStringLiteral("Z"));
    QCOMPARE(z.value("last_z_number").toString(), QStringLiteral("88"));
    QCOMPARE(z.value("daily_closure_counter").toString(), QStringLiteral("88"));
    QCOMPARE(z.value("free_sales").toString(), QStringLiteral("12345.67"));
    // The printer's last invoice is 1530 by now, but the closing carries its own number and that
    // one is reported.
    QCOMPARE(z.value("last_invoice_number").toString(), QStringLiteral("1520"));
    QCOMPARE(z.value("z_report_date").toString(), QStringLiteral("140326"));

    const QJsonObject x = jsonObject(hkaReport(printer.portPath(), QStringLiteral("X"), patientHkaTimings()));
    // The open day is Z 89, so the last closed one is 89 - 1 = 88.
    QCOMPARE(x.value("last_z_number").toString(), QStringLiteral("88"));
    QCOMPARE(x.value("free_sales").toString(), QStringLiteral("7.77"));
    // Closing emptied the day's figures, and just the free sales were set again.
    QCOMPARE(x.value("general_rate1_sale").toString(), QStringLiteral("0.00"));
    QCOMPARE(x.value("last_invoice_number").toString(), QStringLiteral("1530"));
}

void TestHkaReport::kindChoosesTheReport_data()
{
    QTest::addColumn<std::optional<QString>>("kind");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("report");
    QTest::newRow("Z") << std::optional<QString>("Z") << QByteArray("U0Z") << "Z";
    QTest::newRow("z") << std::optional<QString>("z") << QByteArray("U0Z") << "Z";
    QTest::newRow("x") << std::optional<QString>("x") << QByteArray("U0X") << "X";
    QTest::newRow("ZZ") << std::optional<QString>("ZZ") << QByteArray("U0X") << "X";
    QTest::newRow("empty") << std::optional<QString>("") << QByteArray("U0X") << "X";
    QTest::newRow("absent") << std::optional<QString>() << QByteArray("U0X") << "X";
}

// Checks the choice from end to end, by the command that reached the printer as well as by the
// reply.
void TestHkaReport::kindChoosesTheReport()
{
    QFETCH(std::optional<QString>, kind);
    QFETCH(QByteArray, command);
    QFETCH(QString, report);
    FiscalPrinterState state = printerWithTheDaysFigures();
    state.closeDay();
    FiscalPrinterSimulator printer(state);
    const QJsonObject reply = jsonObject(hkaReport(printer.portPath(), kind, patientHkaTimings()));
    QCOMPARE(reply.value("ok").toBool(), true);
    QCOMPARE(reply.value("report").toString(), report);
    // Index 0 is S1, so index 1 is the report command. value() gives an empty array instead of
    // asserting if the second command is not there.
    QCOMPARE(printer.commands().value(1), command);
    // Z 88 was the last closed: the Z report names it, the X report's Z in course is 89.
    QCOMPARE(reply.value("last_z_number").toString(), QStringLiteral("88"));
}

// The check bytes of a report are not verified: an answer that reaches its ETX is read as it came.
void TestHkaReport::anyAnswerThatEndsIsRead()
{
    FiscalPrinterSimulator printer(printerWithTheDaysFigures());
    FiscalPrinterFaults faults;
    // The payload is "1" and a newline. Its check byte would be 31 ^ 0a ^ 03 = 38, but 7e is sent.
    faults.report.rawAnswer = QByteArray::fromHex("02310A037E");
    printer.setFaults(faults);
    const QJsonObject reply = jsonObject(hkaReport(printer.portPath(), std::nullopt, patientHkaTimings()));
    QCOMPARE(reply.value("ok").toBool(), true);
    QCOMPARE(reply.value("raw_frame").toString(), QStringLiteral("02 31 0A 03 7E"));
    QCOMPARE(reply.value("last_z_number").toString(), QStringLiteral("0"));
    QCOMPARE(reply.value("last_invoice_number").toString(), QStringLiteral("1520"));
    QCOMPARE(reply.value("daily_closure_counter").toString(), QStringLiteral("87"));
    QCOMPARE(reply.value("free_sales").toString(), QStringLiteral("0.00"));
}

void TestHkaReport::reportNotReceivedIsUnread_data()
{
    QTest::addColumn<FiscalPrinterFaults>("faults");
    QTest::addColumn<std::optional<QString>>("kind");
    QTest::addColumn<QString>("reply");
    // Two outcomes are told apart: no usable report arrived, or one began and broke off before its
    // end.
    const QString none = QStringLiteral("La impresora no devolvió el reporte %1.");
    const QString cut
        = QStringLiteral("El reporte %1 llegó incompleto: la impresora dejó de enviarlo antes del final.");
    FiscalPrinterFaults faults;
    faults.report.silent = true;
    QTest::newRow("silent") << faults << std::optional<QString>() << unread(none.arg("X"), "X");
    QTest::newRow("silent, z") << faults << std::optional<QString>("z") << unread(none.arg("Z"), "z");
    faults = {};
    faults.report.eot = true;
    QTest::newRow("EOT") << faults << std::optional<QString>("X") << unread(none.arg("X"), "X");
    faults = {};
    // Must build on the same reportAnswer that reportWaitedOut uses, so that the answer comes
    // after the host has stopped waiting.
    faults.report.delay = fastHkaTimings().reportAnswer + kWellPastTheDeadline;
    QTest::newRow("after the deadline") << faults << std::optional<QString>("X") << unread(none.arg("X"), "X");
    faults = {};
    // A well-formed frame with no payload counts as no report, although it reaches its ETX.
    faults.report.rawAnswer = QByteArray::fromHex("020303");
    QTest::newRow("empty frame") << faults << std::optional<QString>("X") << unread(none.arg("X"), "X");
    faults = {};
    faults.report.rawAnswer = QByteArray::fromHex("15");
    QTest::newRow("refused") << faults << std::optional<QString>("Z") << unread(none.arg("Z"), "Z");
    faults = {};
    faults.report.truncated = true;
    QTest::newRow("cut in the middle") << faults << std::optional<QString>("X") << unread(cut.arg("X"), "X");
    faults = {};
    // The first block arrives before the EOT, so this is a cut report, unlike the plain EOT row
    // where nothing came.
    faults.reportShape.blocks = 2;
    faults.report.eot = true;
    QTest::newRow("EOT after the first block") << faults << std::optional<QString>("X") << unread(cut.arg("X"), "X");
}

// A printer that answered the status but not the report must not pass for a day of zeros.
void TestHkaReport::reportNotReceivedIsUnread()
{
    QFETCH(FiscalPrinterFaults, faults);
    QFETCH(std::optional<QString>, kind);
    QFETCH(QString, reply);
    FiscalPrinterSimulator printer(printerWithTheDaysFigures());
    printer.setFaults(faults);
    QCOMPARE(hkaReport(printer.portPath(), kind, reportWaitedOut()), reply);
}

void TestHkaReport::failuresBeforeTheReport()
{
    FiscalPrinterSimulator printer(printerWithTheDaysFigures());
    FiscalPrinterFaults faults;
    faults.status.silent = true;
    printer.setFaults(faults);
    // The status is waited out here, so the fast timings keep the run short.
    QCOMPARE(hkaReport(printer.portPath(), QStringLiteral("z"), fastHkaTimings()),
        unread(QStringLiteral("La impresora no respondió al status S1."), "z"));
    // Without a status the call ends there: the report command is not sent.
    QCOMPARE(printer.commands(), QList<QByteArray> { "S1" });

    // The fault is cleared so that the held port is the sole cause of the second failure. That one
    // comes at opening, and the absent kind is still reported as X.
    printer.setFaults({});
    printer.holdPort();
    QCOMPARE(hkaReport(printer.portPath(), std::nullopt, patientHkaTimings()),
        unread(QStringLiteral("No se pudo abrir el puerto %1: Device or resource busy: el puerto está ocupado por "
                              "otro programa")
                   .arg(printer.portPath()),
            "X"));
}

QTEST_GUILESS_MAIN(TestHkaReport)
#include "test_hka_report.moc"
