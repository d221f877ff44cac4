/*
 * Starts the built hka-sidecar program as a separate process and lets it talk to a simulated
 * fiscal printer through a serial port path. Each test looks at both ends of the run: the exit
 * code and JSON reply of the program, and the state and command log of the printer. init() gives
 * the printer known counters, so expected numbers follow from them; tests then set faults or
 * change the state before calling runSidecar(). The exit codes checked are 0 for success, 1 for a
 * task that failed and 2 for a command line that was not accepted.
 */
#include "endless_device.h"
#include "hka_fixtures.h"
#include "serial_port_fixtures.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "test_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace talmir::sim;
using talmir::test::jsonObject;

namespace {

// What one run left behind. The raw output is kept next to the parsed reply because some tests
// check line ends or print it on failure. An exitCode of -1 means that the program did not start
// or did not end in time.
struct SidecarRun
{
    QJsonObject reply;
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
};

SidecarRun runSidecar(const QStringList& arguments)
{
    QProcess process;
    process.start(talmir::test::builtProgram(QStringLiteral("hka-sidecar")), arguments);
    SidecarRun run;
    // The wait blocks this thread, so the simulator has to answer without help from its event
    // loop. After 60 s the run comes back with its initial values, and destroying the QProcess
    // kills a child that is still running.
    if (!process.waitForFinished(60000))
        return run;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.exitCode = process.exitCode();
    run.reply = jsonObject(QString::fromUtf8(run.out));
    return run;
}

// The tests rely on the positions here: entry 0 marks the start of the document in the log, the
// first six entries stop before the payments, and entry 6 is the first payment. A line added or
// moved changes the counts in the expected messages, such as "7 de 8".
const QStringList kInvoice = {
    "iR*V-12345678",
    "iS*JOSE PENA",
    "i01NRO DE CONTROL: 1000042 | CAJA: C01",
    "!000000100000001500ACETAMINOFEN 500 MG",
    " 000000055000002000AGUA",
    "3",
    "201000000001000",
    "104",
};

// The first command names invoice 1520, the same number that init() gives the printer as its last
// invoice.
const QStringList kCreditNote = { "iF*000000001520", "iD*14/03/2026", "iI*Z1B8000001", "iR*V-00000000",
    "iS*CONSUMIDOR FINAL", "d1000000100000001000ACETAMINOFEN", "3", "101" };

} // namespace

// The companion program against the printer simulator: the command line, the printer's answers and the
// reply line the till reads.
class TestHkaSidecar : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emitsAnInvoice();
    void emitsANote();
    void refusedDocumentIsCancelled();
    void lostReplyIsConfirmedByTheCounter();
    void unclosedDocumentIsCancelled();
    void documentLeftOpenIsCancelledFirst();
    void badCommandsFileSendsNothing_data();
    void badCommandsFileSendsNothing();
    void configures();
    void refusedProgramming();
    void checksTheConnection();
    void sendsOneCommand_data();
    void sendsOneCommand();
    void endlessAnswerEndsTheRun();
    void printsXAndClosesZ();
    void refusedZ();
    void badCommandLines_data();
    void badCommandLines();

private:
    QString commandsFile(const QStringList& commands);
    QStringList emitArgs(const QStringList& commands);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FiscalPrinterSimulator> m_printer;
};

// Runs before each test function and each data row. From these counters the next invoice is 1521,
// the next credit note 31 and the next Z report 10, the numbers the tests expect. The state is
// filled in first because the simulator receives it when it is built.
void TestHkaSidecar::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    FiscalPrinterState state;
    state.lastInvoice = 1520;
    state.lastCreditNote = 30;
    state.zCounter = 9;
    m_printer = std::make_unique<FiscalPrinterSimulator>(state);
}

// Called after a failed test too, so a printer with faults set does not stay in place until the
// next one.
void TestHkaSidecar::cleanup()
{
    m_printer.reset();
    m_dir.reset();
}

QString TestHkaSidecar::commandsFile(const QStringList& commands)
{
    // The counter lives as long as the process, so two files made within one test get different
    // names and the second does not replace the first.
    static int count = 0;
    const QString path = m_dir->filePath(QStringLiteral("commands_%1.json").arg(++count));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject { { "commands", QJsonArray::fromStringList(commands) } })
                       .toJson(QJsonDocument::Compact));
    return path;
}

QStringList TestHkaSidecar::emitArgs(const QStringList& commands)
{
    // The library path has blanks and backslashes and has to pass as a single argument. Its value
    // does not decide the outcome: other tests pass a plain x and their runs succeed.
    return { "--port", m_printer->portPath(), "--emit", "--emit-file", commandsFile(commands), "--dll",
        "C:\\Program Files\\TALMIR POS\\TfhkaNet.dll" };
}

void TestHkaSidecar::emitsAnInvoice()
{
    const SidecarRun run = runSidecar(emitArgs(kInvoice));
    QCOMPARE(run.exitCode, 0);
    // Exactly one line, with its line feed. HkaRuns takes the first line of an emit run as the
    // whole reply and then ends the child, so text printed before it would be taken for the
    // answer.
    QCOMPARE(run.out.count('\n'), 1);
    QVERIFY(run.out.endsWith('\n'));
    QCOMPARE(run.reply.value("success").toBool(), true);
    QCOMPARE(run.reply.value("invoice_number").toInt(), 1521);
    QCOMPARE(run.reply.value("document").toString(), QStringLiteral("factura"));
    QCOMPARE(run.reply.value("message").toString(), QStringLiteral("Factura N° 1521 emitida."));
    QCOMPARE(run.reply.value("sent").toInt(), kInvoice.size());

    const FiscalPrinterState state = m_printer->state();
    QCOMPARE(state.lastInvoice, 1521u);
    // Ten digits of price and eight of quantity follow the first character of an item. 0000001000
    // and 00001500 are 10.00 times 1.500, or 1500 cents; for the second item, 5.50 times 2.000
    // gives the 1100 cents without tax.
    QCOMPARE(state.day.generalRate1Sale, 1500u);
    QCOMPARE(state.day.freeSales, 1100u);
    // The status before and after, and the commands exactly as the file had them.
    const QList<QByteArray> sent = m_printer->commands();
    QCOMPARE(sent.first(), QByteArrayLiteral("S1"));
    QCOMPARE(sent.last(), QByteArrayLiteral("S1"));
    QByteArrayList expected;
    for (const QString& command : kInvoice)
        expected << command.toLatin1();
    // The log opens with S1, so the eight commands of the invoice are entries 1 to 8. They are
    // compared as Latin-1 bytes, one for each character.
    QCOMPARE(sent.mid(1, kInvoice.size()), expected);
}

void TestHkaSidecar::emitsANote()
{
    const SidecarRun run = runSidecar(emitArgs(kCreditNote));
    QCOMPARE(run.reply.value("success").toBool(), true);
    // Credit notes have their own counter: 30 becomes 31, while the invoice counter stays at 1520.
    QCOMPARE(run.reply.value("invoice_number").toInt(), 31);
    QCOMPARE(run.reply.value("document").toString(), QStringLiteral("nota_credito"));
    QCOMPARE(m_printer->state().lastCreditNote, 31u);
    QCOMPARE(m_printer->state().lastInvoice, 1520u);
}

void TestHkaSidecar::refusedDocumentIsCancelled()
{
    // The invoice is refused at its first payment: the printer's codes come back and the document is
    // cancelled so the next one can start.
    QStringList invoice = kInvoice;
    // Entry 6 is the seventh command, hence "comando 7 de 8" in the message, while sent counts the
    // 6 commands taken before it.
    invoice[6] = QStringLiteral("299000000001000");
    const SidecarRun run = runSidecar(emitArgs(invoice));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.reply.value("success").toBool(), false);
    // A key that is missing would not count as null here, so the reply has to carry invoice_number
    // with an explicit null.
    QVERIFY(run.reply.value("invoice_number").isNull());
    QCOMPARE(run.reply.value("error").toInt(), 2);
    QCOMPARE(run.reply.value("sent").toInt(), 6);
    QCOMPARE(run.reply.value("message").toString(),
        QStringLiteral("La impresora rechazó el comando 7 de 8: comando desconocido o con datos inválidos."));
    QVERIFY(run.err.contains("comando 7 de 8"));
    // Command 7 cancels the open document. It is the last entry in the log, so no further command
    // of the refused invoice follows it.
    QCOMPARE(m_printer->commands().last(), QByteArrayLiteral("7"));
    QVERIFY(!m_printer->state().document);
    QCOMPARE(m_printer->state().lastInvoice, 1520u);

    FiscalPrinterFaults faults;
    // This time the printer refuses from the start of the document, so sent is 0. The same
    // simulator serves both runs, which works because the first one left no document open.
    faults.document.refuse = PrinterError::PaperOut;
    m_printer->setFaults(faults);
    const SidecarRun paperOut = runSidecar(emitArgs(kInvoice));
    QCOMPARE(paperOut.reply.value("success").toBool(), false);
    QCOMPARE(paperOut.reply.value("error").toInt(), 4);
    QCOMPARE(paperOut.reply.value("sent").toInt(), 0);
}

// The printer closes the invoice but its answer to the last command is lost. The program reads the
// counter again, finds 1521 where it was 1520, and reports success with a note about command 8.
void TestHkaSidecar::lostReplyIsConfirmedByTheCounter()
{
    FiscalPrinterFaults faults;
    faults.document.replyLost = true;
    m_printer->setFaults(faults);
    // The lost answer costs one wait, yet every command of the document has that long to be taken: short,
    // but not so short that a busy machine makes a command look lost.
    const SidecarRun run = runSidecar(emitArgs(kInvoice) << "--ack-timeout"
                                                         << "1000");
    QCOMPARE(run.reply.value("success").toBool(), true);
    QCOMPARE(run.reply.value("invoice_number").toInt(), 1521);
    QVERIFY2(run.reply.value("message").toString().contains(QStringLiteral("no confirmó el comando 8")),
        run.out.constData());
    // The invoice is already issued and counted at this point, so no cancel may go out.
    QVERIFY(!m_printer->commands().contains("7"));
}

void TestHkaSidecar::unclosedDocumentIsCancelled()
{
    // The first six commands end before the payments. The printer takes each of them, yet the
    // document stays open, so accepted commands alone are not enough for success.
    const SidecarRun run = runSidecar(emitArgs(kInvoice.mid(0, 6)));
    QCOMPARE(run.reply.value("success").toBool(), false);
    QCOMPARE(run.reply.value("message").toString(),
        QStringLiteral("La impresora tomó los comandos pero el documento no se cerró."));
    QCOMPARE(m_printer->commands().last(), QByteArrayLiteral("7"));
    QVERIFY(!m_printer->state().document);
}

void TestHkaSidecar::documentLeftOpenIsCancelledFirst()
{
    // A run cut short left an invoice open with an item of another sale: the next invoice must not take it.
    m_printer->updateState([](FiscalPrinterState& state) {
        // The commands are carried out directly on the state, so they do not pass through the
        // port.
        carryOutCommand("i01NRO DE CONTROL: 1000041", state);
        carryOutCommand("!000000500000001000ITEM DE OTRA VENTA", state);
    });
    const SidecarRun run = runSidecar(emitArgs(kInvoice));
    QCOMPARE(run.reply.value("success").toBool(), true);
    QCOMPARE(run.reply.value("invoice_number").toInt(), 1521);
    const FiscalPrinterState state = m_printer->state();
    // The cancelled document is not among the printed ones. The total below shows the same from
    // the other side: the foreign item, 50.00 times 1.000, would have raised 1500 to 6500.
    QCOMPARE(state.printed.size(), 1);
    QVERIFY(!state.printed[0].holds("ITEM DE OTRA VENTA"));
    QCOMPARE(state.day.generalRate1Sale, 1500u);
    const QList<QByteArray> sent = m_printer->commands();
    // The first S1 reveals the open document, the cancel follows, and only then does the new
    // invoice begin.
    QCOMPARE(sent.mid(0, 3), QList<QByteArray>({ "S1", "7", kInvoice[0].toLatin1() }));

    // A cancel the printer refuses sends nothing of the new document.
    m_printer->updateState(
        [](FiscalPrinterState& state) { carryOutCommand("!000000500000001000ITEM DE OTRA VENTA", state); });
    FiscalPrinterFaults faults;
    faults.document.refuse = PrinterError::PaperOut;
    m_printer->setFaults(faults);
    // The log still holds the first invoice, which starts with the same command. Without clearing
    // it, the check below that this command was not sent would fail.
    m_printer->clearLog();
    const SidecarRun refused = runSidecar(emitArgs(kInvoice));
    QCOMPARE(refused.reply.value("success").toBool(), false);
    QVERIFY2(refused.reply.value("message").toString().startsWith(
                 QStringLiteral("La impresora tiene un documento abierto que no se pudo anular; no se envió nada")),
        refused.out.constData());
    QVERIFY(!m_printer->commands().contains(kInvoice[0].toLatin1()));
    // Still the number from the first half of the test, since the second invoice never began.
    QCOMPARE(m_printer->state().lastInvoice, 1521u);
}

void TestHkaSidecar::badCommandsFileSendsNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    QTest::newRow("not JSON") << QByteArray("commands") << QStringLiteral("El archivo de comandos no es JSON válido");
    QTest::newRow("no list") << QByteArray("{\"commandos\":[]}")
                             << QStringLiteral("El archivo de comandos no trae la lista de comandos.");
    QTest::newRow("empty list") << QByteArray("{\"commands\":[]}") << QStringLiteral("No hay comandos que enviar.");
    // Commands are counted from 1 in the messages, so the number 101 in second place is reported
    // as command 2.
    QTest::newRow("not text") << QByteArray("{\"commands\":[\"3\",101]}")
                              << QStringLiteral("El comando 2 lleva caracteres que la impresora no acepta.");
    QTest::newRow("accent") << QByteArray("{\"commands\":[\"!000000100000001000CANCI\xc3\x93N\"]}")
                            << QStringLiteral("El comando 1 lleva caracteres que la impresora no acepta.");
    // Empty content is a signal to the test not to create the file at all.
    QTest::newRow("missing file") << QByteArray() << QStringLiteral("No se pudo leer el archivo de comandos");
}

void TestHkaSidecar::badCommandsFileSendsNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString path = m_dir->filePath(QStringLiteral("bad.json"));
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    for (const char* mode : { "--emit", "--config" }) {
        // Comparing with a QByteArray compares the text. Two plain char pointers would be compared
        // by address.
        const QString fileOption = mode == QByteArray("--emit") ? "--emit-file" : "--config-file";
        const SidecarRun run = runSidecar({ "--port", m_printer->portPath(), mode, fileOption, path, "--dll", "x" });
        QCOMPARE(run.exitCode, 1);
        // A missing key also reads as false, so its presence is checked first. Emit runs answer
        // with success and config runs with ok.
        QVERIFY(run.reply.contains(mode == QByteArray("--emit") ? "success" : "ok"));
        QCOMPARE(run.reply.value(mode == QByteArray("--emit") ? "success" : "ok").toBool(), false);
        QVERIFY2(run.reply.value("message").toString().startsWith(message), run.out.constData());
    }
    // These are the raw bytes on the port, not just the logged commands, so not even a status
    // query went out before the file was checked.
    QCOMPARE(m_printer->received(), QByteArray());
}

void TestHkaSidecar::configures()
{
    // Works because the printer has issued no document today. refusedProgramming() sends the same
    // four commands in another order after an invoice, and there PJ5001 is refused.
    const QStringList igtf = { "PJ5001", "PJ6316", "PT11600108001310010300", "Pt" };
    const SidecarRun run = runSidecar(
        { "--port", m_printer->portPath(), "--config", "--config-file", commandsFile(igtf), "--dll", "x" });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.reply.value("ok").toBool(), true);
    QCOMPARE(run.reply.value("sent").toInt(), 4);
    QVERIFY(m_printer->state().igtfClosing());

    // A voucher that is not a fiscal document travels through --config as well. It raises a
    // counter of its own, lastNonFiscal.
    const QStringList voucher = { "800", "80!COPIA - SIN DERECHO A", "80@CLIENTE: JOSE", "80*REF USD 12.34", "810" };
    const SidecarRun printed = runSidecar(
        { "--port", m_printer->portPath(), "--config", "--config-file", commandsFile(voucher), "--dll", "x" });
    QCOMPARE(printed.reply.value("ok").toBool(), true);
    QCOMPARE(printed.reply.value("sent").toInt(), 5);
    QCOMPARE(m_printer->state().lastNonFiscal, 1u);
}

void TestHkaSidecar::refusedProgramming()
{
    // This invoice is the setup: it makes the day one with a document in it, which is what the
    // printer later objects to.
    QCOMPARE(runSidecar(emitArgs(kInvoice)).reply.value("success").toBool(), true);
    // Rates change only before the first document of the day.
    const QStringList igtf = { "PJ6316", "PT11600108001310010300", "PJ5001", "Pt" };
    const SidecarRun run = runSidecar(
        { "--port", m_printer->portPath(), "--config", "--config-file", commandsFile(igtf), "--dll", "x" });
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.reply.value("ok").toBool(), false);
    QCOMPARE(run.reply.value("sent").toInt(), 2); // the same rates are taken; the IGTF flag is not
    QCOMPARE(run.reply.value("error").toInt(), 3);
    QCOMPARE(run.reply.value("message").toString(),
        QStringLiteral("La impresora rechazó el comando 3 de 4: ese cambio exige un reporte Z antes del primer "
                       "documento del día."));
    QVERIFY(!m_printer->state().igtfClosing());
}

void TestHkaSidecar::checksTheConnection()
{
    const SidecarRun run = runSidecar({ "--port", m_printer->portPath(), "--dll", "TfhkaNet.dll" });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.reply.value("ok").toBool(), true);
    QCOMPARE(run.reply.value("port_opened").toBool(), true);
    QCOMPARE(run.reply.value("printer_connected").toBool(), true);
    QVERIFY(run.reply.contains("send_result"));
    // No --cmd was given, so nothing was sent and there is no result to report. The key is still
    // present, with null as its value.
    QVERIFY(run.reply.value("send_result").isNull());
    QCOMPARE(run.reply.value("status").toInt(), 0);
    QCOMPARE(run.reply.value("error").toInt(), 0);

    // The two failures differ in how far the run got. A port that does not exist leaves both
    // port_opened and printer_connected false; with the silent printer below the port does open,
    // and only printer_connected is false.
    const QString missingPort = talmir::test::missingSerialPort();
    const SidecarRun missing = runSidecar({ "--port", missingPort, "--dll", "TfhkaNet.dll" });
    QCOMPARE(missing.reply.value("ok").toBool(), false);
    QCOMPARE(missing.reply.value("port_opened").toBool(), false);
    QCOMPARE(missing.reply.value("printer_connected").toBool(), false);
    QVERIFY(missing.reply.value("message").toString().startsWith(
        QStringLiteral("No se pudo abrir el puerto %1: ").arg(missingPort)));

    FiscalPrinterFaults faults;
    faults.enq.silent = true;
    m_printer->setFaults(faults);
    const SidecarRun silent = runSidecar({ "--port", m_printer->portPath(), "--dll", "TfhkaNet.dll" });
    QCOMPARE(silent.reply.value("ok").toBool(), false);
    QCOMPARE(silent.reply.value("port_opened").toBool(), true);
    QCOMPARE(silent.reply.value("printer_connected").toBool(), false);
}

void TestHkaSidecar::sendsOneCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("sendResult");
    QTest::newRow("test print") << QStringLiteral("I0X") << true << QStringLiteral("ACK");
    QTest::newRow("copy") << QStringLiteral("RS00015200001520") << true << QStringLiteral("ACK");
    // The last invoice is 1520, so a copy of 1520 in the row above is accepted and one of 1521 is
    // refused.
    QTest::newRow("copy of an invoice to come") << QStringLiteral("RS00015210001521") << false << QStringLiteral("NAK");
    QTest::newRow("empty") << QString() << false << QStringLiteral("NAK");
    // An empty expected result marks a read: the reply then carries the printer's data instead of
    // ACK, and the test looks for the registered number inside it.
    QTest::newRow("a read") << QStringLiteral("S1") << true << QString();
}

void TestHkaSidecar::sendsOneCommand()
{
    QFETCH(QString, command);
    QFETCH(bool, ok);
    QFETCH(QString, sendResult);
    const SidecarRun run = runSidecar({ "--port", m_printer->portPath(), "--dll", "TfhkaNet.dll", "--cmd", command });
    QCOMPARE(run.reply.value("ok").toBool(), ok);
    QCOMPARE(run.reply.value("printer_connected").toBool(), true);
    if (sendResult.isEmpty())
        QVERIFY(run.reply.value("send_result").toString().contains(QStringLiteral("J-31234567-8")));
    else
        QCOMPARE(run.reply.value("send_result").toString(), sendResult);
    // The requested command is the first one in the log, so a single command has no S1 read before
    // it, unlike an emit run.
    QCOMPARE(m_printer->commands().value(0), command.toLatin1());
    QCOMPARE(m_printer->state().lastInvoice, 1520u);
}

// A printer that answers with bytes that never end: the run ends all the same, and takes little of them.
void TestHkaSidecar::endlessAnswerEndsTheRun()
{
    namespace hka = talmir::native::hka;
    // The status query gets a proper answer, which is why printer_connected is true below. The S9
    // frame is answered with the start byte of a frame and then the letter A without end.
    talmir::test::EndlessDevice device(
        { { QByteArray(1, hka::ENQ), hka::buildFrame("@@") } }, hka::buildFrame("S9"), QByteArray(1, hka::STX), "A");
    const SidecarRun run = runSidecar({ "--port", device.portPath(), "--dll", "TfhkaNet.dll", "--cmd", "S9" });
    // runSidecar() leaves -1 when its 60 s run out, so this tells an endless run apart from one
    // that ended with an error.
    QVERIFY2(run.exitCode >= 0, "the run did not end");
    QCOMPARE(run.reply.value("ok").toBool(), false);
    QCOMPARE(run.reply.value("printer_connected").toBool(), true);
    QCOMPARE(run.reply.value("message").toString(),
        QStringLiteral("La impresora envió más de 64 KB sin terminar su respuesta; se descartó."));
    // The program gives up after 64 KB. The device may have written more by then, because bytes
    // wait in the port's buffers, so the limit here is sixteen times as high.
    QVERIFY2(device.written() < 1024 * 1024, qPrintable(QString::number(device.written())));
}

void TestHkaSidecar::printsXAndClosesZ()
{
    // The reports need sales to show: this invoice puts 15.00 into the day's figures and makes
    // 1521 the last number.
    QCOMPARE(runSidecar(emitArgs(kInvoice)).reply.value("success").toBool(), true);

    const SidecarRun x = runSidecar({ "--port", m_printer->portPath(), "--dll", "x", "--print-x" });
    QCOMPARE(x.exitCode, 0);
    QCOMPARE(x.reply.value("ok").toBool(), true);
    QCOMPARE(x.reply.value("report").toString(), QStringLiteral("X"));
    QCOMPARE(x.reply.value("general_rate1_sale").toString(), QStringLiteral("15.00"));
    QCOMPARE(x.reply.value("last_invoice_number").toString(), QStringLiteral("1521"));
    QCOMPARE(x.reply.value("last_z_number").toString(), QStringLiteral("9"));
    // An X report only reads the day, so the Z counter stays at 9 and the figures are still there
    // for the Z report that follows.
    QCOMPARE(m_printer->state().zCounter, 9u);

    const SidecarRun z = runSidecar({ "--port", m_printer->portPath(), "--dll", "x", "--close-z" });
    QCOMPARE(z.reply.value("ok").toBool(), true);
    QCOMPARE(z.reply.value("report").toString(), QStringLiteral("Z"));
    QCOMPARE(z.reply.value("last_z_number").toString(), QStringLiteral("10"));
    // The reply shows the day that was just closed. The printer's own figures are already back to
    // empty, as the check on state.day below confirms, so they can no longer be the source of this
    // amount.
    QCOMPARE(z.reply.value("general_rate1_sale").toString(), QStringLiteral("15.00"));
    QCOMPARE(z.reply.value("daily_closure_counter").toString(), QStringLiteral("10"));
    const FiscalPrinterState state = m_printer->state();
    QCOMPARE(state.zCounter, 10u);
    QCOMPARE(state.day, FiscalFigures {});
    QCOMPARE(state.printed.last().what, QStringLiteral("reporte Z"));
}

void TestHkaSidecar::refusedZ()
{
    // One item is enough to open a document, and the printer refuses a Z report while it is open.
    m_printer->updateState([](FiscalPrinterState& state) { carryOutCommand("!000000100000001000X", state); });
    const SidecarRun run = runSidecar({ "--port", m_printer->portPath(), "--dll", "x", "--close-z" });
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.reply.value("ok").toBool(), false);
    // The report type is named in a failed reply too. Nothing was closed, so the Z counter remains
    // at 9.
    QCOMPARE(run.reply.value("report").toString(), QStringLiteral("Z"));
    QCOMPARE(run.reply.value("error").toInt(), 1);
    QCOMPARE(run.reply.value("status").toInt(), 1);
    QVERIFY(
        run.reply.value("message").toString().startsWith(QStringLiteral("La impresora rechazó imprimir el reporte Z")));
    QCOMPARE(m_printer->state().zCounter, 9u);
}

void TestHkaSidecar::badCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no port") << QStringList { "--dll", "x" }
                             << QStringLiteral("Falta el puerto de la impresora fiscal (--port).");
    // The option stands last, so there is nothing after it to take as its value. This gives a
    // different message from leaving the option out.
    QTest::newRow("port without value") << QStringList { "--dll", "x", "--port" }
                                        << QStringLiteral("Falta el valor de --port.");
    QTest::newRow("unknown") << QStringList { "--port", "COM3", "--dll", "x", "--verbose" }
                             << QStringLiteral("Argumento desconocido: --verbose");
    QTest::newRow("emit without file") << QStringList { "--port", "COM3", "--emit", "--dll", "x" }
                                       << QStringLiteral("--emit necesita --emit-file.");
    QTest::newRow("two tasks") << QStringList { "--port", "COM3", "--dll", "x", "--print-x", "--close-z" }
                               << QStringLiteral("Se pidió más de una tarea a la vez.");
    QTest::newRow("cmd with a task") << QStringList { "--port", "COM3", "--dll", "x", "--close-z", "--cmd", "I0X" }
                                     << QStringLiteral("--cmd no se combina con otra tarea.");
}

void TestHkaSidecar::badCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const SidecarRun run = runSidecar(arguments);
    // Failures of a task end with 1 in the tests above; 2 is kept for arguments that cannot be
    // carried out as given.
    QCOMPARE(run.exitCode, 2);
    // Emit callers read success and the others read ok. Both read false here, so either one sees a
    // failure.
    QCOMPARE(run.reply.value("ok").toBool(), false);
    QCOMPARE(run.reply.value("success").toBool(), false);
    QCOMPARE(run.reply.value("message").toString(), message);
    QCOMPARE(m_printer->received(), QByteArray());
}

QTEST_GUILESS_MAIN(TestHkaSidecar)
#include "test_hka_sidecar.moc"
