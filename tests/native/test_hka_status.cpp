/*
 * Queries a simulated fiscal printer with hkaStatus and compares the JSON text it returns, for
 * good answers, damaged or late ones, and ports that cannot be opened. Each test builds its own
 * simulator, so faults set in one row do not reach the next. Failures come back in the same reply
 * format, with ok false and a message, rather than as exceptions. Two sets of timings are used:
 * short ones where the driver has to run into its deadline, and patient ones elsewhere.
 */
#include "hka_fixtures.h"
#include "native/hka_native.h"
#include "serial_port_fixtures.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"

#include <QRegularExpression>
#include <QTest>
#include <QtConcurrent>

using namespace std::chrono_literals;
using namespace talmir::native;
using talmir::sim::FiscalPrinterFaults;
using talmir::sim::FiscalPrinterSimulator;
using talmir::sim::FiscalPrinterState;
using talmir::test::fastHkaTimings;
using talmir::test::kWellPastTheDeadline;
using talmir::test::patientHkaTimings;
using talmir::test::printerOfTheDay;

namespace {

// Compared character by character, so the key order, the absence of blanks and the empty message
// on success are all part of what is tested.
const QString kStatusOfTheDay = QStringLiteral(
    "{\"invoices_today\":12,\"last_credit_note\":31,\"last_debit_note\":7,\"last_invoice\":1520,"
    "\"last_non_fiscal\":402,\"message\":\"\",\"ok\":true,\"rif\":\"J-31234567-8\",\"serial\":\"Z1B8000001\","
    "\"z_counter\":87}");

QString failure(const QString& message)
{
    return QStringLiteral("{\"message\":\"%1\",\"ok\":false}").arg(message);
}

} // namespace

class TestHkaStatus : public QObject
{
    Q_OBJECT

private slots:
    void answersTheStatusRecord();
    void countersBeyondDoublesKeepTheirDigits();
    void printerFaults_data();
    void printerFaults();
    void portFailures();
    void runsOnAPoolThread();
};

void TestHkaStatus::answersTheStatusRecord()
{
    FiscalPrinterSimulator printer(printerOfTheDay());
    QCOMPARE(hkaStatus(printer.portPath(), patientHkaTimings()), kStatusOfTheDay);
    // The request is STX, "S1", ETX and a check byte, the XOR of what follows STX: 0x53 ^ 0x31 ^
    // 0x03 = 0x61.
    QCOMPARE(printer.received(), QByteArray::fromHex("0253310361"));
}

void TestHkaStatus::countersBeyondDoublesKeepTheirDigits()
{
    FiscalPrinterState state = printerOfTheDay();
    // The largest unsigned 64-bit value, and below it 2^53 + 1, the first whole number a double
    // cannot hold: it would turn into 9007199254740992. The reply is searched as text so that the
    // test does not round the digits itself.
    state.lastInvoice = 18446744073709551615ULL;
    state.invoicesToday = 9007199254740993ULL;
    FiscalPrinterSimulator printer(state);
    const QString reply = hkaStatus(printer.portPath(), patientHkaTimings());
    QVERIFY2(reply.contains(QLatin1String("\"invoices_today\":9007199254740993,")), qPrintable(reply));
    QVERIFY2(reply.contains(QLatin1String("\"last_invoice\":18446744073709551615,")), qPrintable(reply));
}

void TestHkaStatus::printerFaults_data()
{
    QTest::addColumn<FiscalPrinterFaults>("faults");
    QTest::addColumn<QString>("reply"); // exact, or a pattern when it starts with ^
    QTest::addColumn<bool>("waitsOut"); // the driver waits until its deadline
    const QString silent = failure(QStringLiteral("La impresora no respondió al status S1."));
    // One object is reused for the rows. Streaming it into a row stores a copy, and the reset to
    // {} before the next row keeps faults from adding up.
    FiscalPrinterFaults faults;
    faults.status.silent = true;
    QTest::newRow("silent") << faults << silent << true;
    faults = {};
    faults.status.eot = true;
    QTest::newRow("EOT") << faults << silent << false;
    faults = {};
    // The delay is counted from the fast deadline, so this row needs waitsOut true: with the
    // patient timings the answer might still arrive in time.
    faults.status.delay = fastHkaTimings().status + kWellPastTheDeadline;
    QTest::newRow("after the deadline") << faults << silent << true;
    faults = {};
    faults.status.rawAnswer = QByteArray("no frame here");
    QTest::newRow("no STX") << faults << silent << true;
    faults = {};
    faults.status.truncated = true;
    // Once a frame has begun, the message changes: a cut frame is reported as incomplete, not as a
    // printer that did not answer.
    QTest::newRow("cut frame") << faults << failure(QStringLiteral("Respuesta incompleta de la impresora (timeout)."))
                               << true;
    faults = {};
    faults.status.missingLrc = true;
    QTest::newRow("no check byte") << faults << failure(QStringLiteral("falta LRC")) << true;
    faults = {};
    faults.status.badLrc = true;
    // The two check bytes are matched as any two hex digits, so the row does not depend on the
    // record's contents.
    QTest::newRow("wrong check byte")
        << faults
        << QStringLiteral(
               "^\\{\"message\":\"LRC inválido: calculado 0x[0-9a-f]{2}, recibido 0x[0-9a-f]{2}\",\"ok\":false\\}$")
        << false;
    faults = {};
    faults.status.delay = 150ms;
    QTest::newRow("late but in time") << faults << kStatusOfTheDay << false;
    faults = {};
    // Stray bytes before STX and after the check byte must be skipped without changing the reply.
    faults.status.before = QByteArray::fromHex("0615ff");
    faults.status.after = QByteArray::fromHex("0404");
    QTest::newRow("noise around the frame") << faults << kStatusOfTheDay << false;
}

void TestHkaStatus::printerFaults()
{
    QFETCH(FiscalPrinterFaults, faults);
    QFETCH(QString, reply);
    QFETCH(bool, waitsOut);
    FiscalPrinterSimulator printer(printerOfTheDay());
    printer.setFaults(faults);
    // Fast timings keep the rows that wait for the deadline short. The others get patient ones, so
    // a slow machine does not turn a good answer into a timeout.
    const QString got = hkaStatus(printer.portPath(), waitsOut ? fastHkaTimings() : patientHkaTimings());
    if (reply.startsWith(QLatin1Char('^')))
        QVERIFY2(QRegularExpression(reply).match(got).hasMatch(), qPrintable(got));
    else
        QCOMPARE(got, reply);
}

void TestHkaStatus::portFailures()
{
    FiscalPrinterSimulator printer(printerOfTheDay());
    printer.holdPort();
    QCOMPARE(hkaStatus(printer.portPath(), patientHkaTimings()),
        failure(QStringLiteral("No se pudo abrir el puerto %1: Device or resource busy: el puerto está ocupado "
                               "por otro programa")
                    .arg(printer.portPath())));
    // The same path must work as soon as it is released, so a failed open may not leave anything
    // behind that blocks the next one.
    printer.releasePort();
    QCOMPARE(hkaStatus(printer.portPath(), patientHkaTimings()), kStatusOfTheDay);

    const QString missing = talmir::test::missingSerialPort();
    QCOMPARE(hkaStatus(missing, patientHkaTimings()),
        failure(QStringLiteral("No se pudo abrir el puerto %1: No such file or directory").arg(missing)));
}

void TestHkaStatus::runsOnAPoolThread()
{
    FiscalPrinterSimulator printer(printerOfTheDay());
    const QString port = printer.portPath();
    // The task gets its own copy of the path, and result() blocks until the reply is there, so the
    // simulator outlives the query.
    const QString reply = QtConcurrent::run([port] { return hkaStatus(port, patientHkaTimings()); }).result();
    QCOMPARE(reply, kStatusOfTheDay);
}

QTEST_GUILESS_MAIN(TestHkaStatus)
#include "test_hka_status.moc"
