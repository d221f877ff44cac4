/*
 * Runs the companion program as a separate process against the printer simulator, with a fault set
 * to strike at one command of an invoice. emitInvoice writes the commands to a file, starts the
 * program on the simulator's port and returns the JSON it prints. The tests then compare that
 * reply with the simulator's own state: counters, papers, power and open document. Faults have to
 * be set before emitInvoice is called, and a simulator keeps its state from one invoice to the
 * next.
 */
#include "hka_fixtures.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "test_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace talmir::sim;
using talmir::test::jsonObject;
using Kind = CommandFault::Kind;

namespace {

const QStringList kInvoice = {
    "i01NRO DE CONTROL: 1000042 | CAJA: C01",
    "!000000100000001500ACETAMINOFEN 500 MG",
    " 000000055000002000AGUA",
    "3",
    "201000000001000",
    "104",
};
// Names the command that completes the document instead of a position, so rows using it still hold
// if kInvoice gains or loses a line.
constexpr int kClosing = CommandFault::kCompletingCommand;

} // namespace

// The printer's faults at a chosen command of a document, met by the companion program: whether the paper
// came out is what the printer's counters and its list of papers say, and the companion's reply agrees.
class TestFiscalPrinterFaults : public QObject
{
    Q_OBJECT

private slots:
    void faultAtACommand_data();
    void faultAtACommand();
    void powerComesBack();
    void paperStaysOutUntilPutBack();

private:
    QJsonObject emitInvoice(FiscalPrinterSimulator& printer);

    // Holds invoice.json, which each emitInvoice call overwrites, and is removed with the test
    // object.
    QTemporaryDir m_dir;
};

// Gives an empty object when the file cannot be written or the program does not end within 60
// seconds; a missing key then reads as false or 0.
QJsonObject TestFiscalPrinterFaults::emitInvoice(FiscalPrinterSimulator& printer)
{
    const QString path = m_dir.filePath(QStringLiteral("invoice.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QJsonDocument(QJsonObject { { "commands", QJsonArray::fromStringList(kInvoice) } })
                   .toJson(QJsonDocument::Compact));
    // Closing flushes the commands to disk before the other process opens the file.
    file.close();
    QProcess process;
    process.start(talmir::test::builtProgram(QStringLiteral("hka-sidecar")),
        { "--port", printer.portPath(), "--emit", "--emit-file", path, "--dll", "TfhkaNet.dll", "--ack-timeout",
            "1000" });
    // This blocks the test's thread until the program ends, so the simulator has to answer from
    // outside that thread.
    if (!process.waitForFinished(60000))
        return {};
    return jsonObject(QString::fromUtf8(process.readAllStandardOutput()));
}

void TestFiscalPrinterFaults::faultAtACommand_data()
{
    // The kind travels as an int, so the enum needs no metatype of its own; the test casts it
    // back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("papers");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("powered");

    QTest::newRow("no answer mid-document") << int(Kind::NoAnswer) << 3 << 0 << false << true;
    QTest::newRow("no answer to the closing command") << int(Kind::NoAnswer) << kClosing << 0 << false << true;
    QTest::newRow("paper out mid-document") << int(Kind::PaperOut) << 2 << 0 << false << true;
    QTest::newRow("power cut mid-document") << int(Kind::PowerCut) << 3 << 0 << false << false;
    QTest::newRow("power cut before the closing command") << int(Kind::PowerCut) << kClosing << 0 << false << false;
    // Paper and success part ways here: the invoice is out and counted, but with the power gone
    // the companion cannot report it.
    QTest::newRow("power cut after printing") << int(Kind::PowerCutAfter) << kClosing << 1 << false << false;
    QTest::newRow("reply lost mid-document") << int(Kind::ReplyLost) << 3 << 0 << false << true;
    // Only the answer is lost and the printer still runs, so the companion is expected to report
    // success with the right number.
    QTest::newRow("reply lost after printing") << int(Kind::ReplyLost) << kClosing << 1 << true << true;
}

void TestFiscalPrinterFaults::faultAtACommand()
{
    QFETCH(int, kind);
    QFETCH(int, at);
    QFETCH(int, papers);
    QFETCH(bool, success);
    QFETCH(bool, powered);

    FiscalPrinterState initial;
    initial.lastInvoice = 41;
    FiscalPrinterSimulator printer(initial);
    FiscalPrinterFaults faults;
    faults.document.at = CommandFault { Kind(kind), at, {} };
    printer.setFaults(faults);

    const QJsonObject reply = emitInvoice(printer);
    QCOMPARE(reply.value("success").toBool(), success);
    const FiscalPrinterState state = printer.state();
    // Papers are found by the control number in the i01 line, so a printed invoice is recognised
    // whatever the companion replied.
    QCOMPARE(state.fiscalPapersHolding("NRO DE CONTROL: 1000042").size(), papers);
    // With papers 0 the counter stays at 41, and with 1 it is 42, the number a successful reply
    // must carry.
    QCOMPARE(state.lastInvoice, quint64(41 + papers));
    QCOMPARE(state.powered, powered);
    if (success)
        QCOMPARE(reply.value("invoice_number").toInt(), 42);
    // Whatever was left open is gone (cancelled by the companion, or lost with the power).
    QVERIFY(!state.document);
}

void TestFiscalPrinterFaults::powerComesBack()
{
    FiscalPrinterState initial;
    initial.lastInvoice = 41;
    FiscalPrinterSimulator printer(initial);
    FiscalPrinterFaults faults;
    faults.document.at = CommandFault { Kind::PowerCutAfter, kClosing, {} };
    printer.setFaults(faults);
    QCOMPARE(emitInvoice(printer).value("success").toBool(), false);

    // Without power nothing answers, not even the status.
    const auto timings = talmir::test::fastHkaTimings();
    // Short timings, since this call is expected to wait in vain; the one after the power returns
    // gets patient ones.
    QCOMPARE(jsonObject(talmir::native::hkaStatus(printer.portPath(), timings)).value("ok").toBool(), false);

    printer.restorePower();
    const QJsonObject status
        = jsonObject(talmir::native::hkaStatus(printer.portPath(), talmir::test::patientHkaTimings()));
    QCOMPARE(status.value("ok").toBool(), true);
    // The invoice printed just before the cut was counted, and the counter survived the loss of
    // power.
    QCOMPARE(status.value("last_invoice").toInt(), 42);
    // The fault struck once: the next invoice prints as usual.
    QCOMPARE(emitInvoice(printer).value("invoice_number").toInt(), 43);
    QCOMPARE(printer.state().fiscalPapersHolding("NRO DE CONTROL: 1000042").size(), 2);
}

void TestFiscalPrinterFaults::paperStaysOutUntilPutBack()
{
    FiscalPrinterSimulator printer;
    FiscalPrinterFaults faults;
    faults.document.at = CommandFault { Kind::PaperOut, 2, {} };
    printer.setFaults(faults);
    const QJsonObject refused = emitInvoice(printer);
    QCOMPARE(refused.value("success").toBool(), false);
    // The same number that the printer's ENQ answer adds to 0x40 for PaperOut.
    QCOMPARE(refused.value("error").toInt(), 4);
    // The cancel of the document under way went through; the next document is refused from its start.
    QVERIFY(!printer.state().document);
    // The fault itself strikes once, but the paperOut it leaves in the state lasts, so not one
    // command of the second invoice gets through.
    QCOMPARE(emitInvoice(printer).value("sent").toInt(), 0);

    printer.updateState([](FiscalPrinterState& state) { state.paperOut = false; });
    QCOMPARE(emitInvoice(printer).value("success").toBool(), true);
    // One paper in the list: neither of the refused attempts left anything there.
    QCOMPARE(printer.state().printed.size(), 1);
}

QTEST_GUILESS_MAIN(TestFiscalPrinterFaults)
#include "test_fiscal_printer_faults.moc"
