/*
 * Registers the device commands on a Dispatcher and calls them by name with JSON arguments, as a
 * caller of the application would. A NativeCommandContext supplies what the commands work with:
 * the folder of the companion program, the print spooler, the list of serial ports and the printer
 * timings. Each test points these at simulators, or at an empty folder and a missing port when
 * failure is wanted. The first test shares one printer between its calls, so their order matters:
 * later replies depend on the invoice issued first.
 */
#include "hka_fixtures.h"
#include "native/native_commands.h"
#include "serial_port_fixtures.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "sim/print_sink/ipp_server.h"
#include "sim/print_sink/print_sink.h"
#include "test_paths.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace talmir::native;
using talmir::test::jsonObject;

namespace {

// Builds a context that does not depend on the machine running the test: the port list is fixed to
// one USB entry with the given name, whether or not such a port exists, and the spooler is reached
// at the given address.
NativeCommandContext contextFor(const QString& companionFolder, const QString& fiscalPort, const QString& cups)
{
    NativeCommandContext context;
    context.companion = std::make_shared<const talmir::CompanionRunner>(companionFolder);
    context.resourceFolder = QStringLiteral("/opt/talmir");
    context.spooler = cupsSpooler(cups);
    context.serialPorts = std::make_shared<const FixedSerialPortLister>(
        QList<SerialPortEntry> { { fiscalPort, SerialPortKind::Usb, 0x067b, 0x2303, QStringLiteral("USB-Serial") } });
    context.hkaTimings = talmir::test::patientHkaTimings();
    return context;
}

// Runs the command's coroutine to its end. waitFor spins an event loop meanwhile, so objects
// living in the test's thread can still handle their events.
CommandReply call(Dispatcher& dispatcher, const QString& name, const QJsonObject& arguments)
{
    return QCoro::waitFor(dispatcher.call(name, arguments));
}

} // namespace

// The device commands as the front end reaches them: through the dispatcher, with JSON arguments, against
// the printer simulator, our companion program, a receipt printer and a print spooler.
class TestNativeCommands : public QObject
{
    Q_OBJECT

private slots:
    void commandsAnswerThroughTheDispatcher();
    void failuresKeepTheirOwnText();
    void argumentsAreCheckedBeforeAnyWork_data();
    void argumentsAreCheckedBeforeAnyWork();
    void aPortLinkCountsByTheDeviceItLeadsTo();
};

void TestNativeCommands::commandsAnswerThroughTheDispatcher()
{
    talmir::sim::FiscalPrinterState initial;
    // The starting point for the invoice number: the one issued below must be 1521, and the status
    // read after it must agree.
    initial.lastInvoice = 1520;
    talmir::sim::FiscalPrinterSimulator printer(initial);
    talmir::sim::PrintSink sink;
    talmir::sim::IppServer cups({ QStringLiteral("Ticketera") });
    Dispatcher dispatcher;
    // The runner is given a folder, not a program, so the path of the built companion is cut down
    // to the folder that holds it.
    const QString companionFolder = QFileInfo(talmir::test::builtProgram(QStringLiteral("hka-sidecar"))).absolutePath();
    registerNativeCommands(dispatcher, contextFor(companionFolder, printer.portPath(), cups.address()));

    for (const char* name : { "hka_run", "hka_emit", "hka_config", "hka_close_z", "hka_print_x", "hka_status",
             "hka_report", "hka_detect_ports", "raw_print", "list_printers" })
        QVERIFY2(dispatcher.hasHandler(QString::fromLatin1(name)), name);
    // This name is not among the commands registered here, so hasHandler must also be able to say
    // no.
    QVERIFY(!dispatcher.hasHandler(QStringLiteral("pinpad_puertos")));
    // Registering the same names twice must throw instead of silently replacing the handlers.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
        registerNativeCommands(dispatcher, contextFor(companionFolder, printer.portPath(), cups.address())));

    const QJsonObject port { { "port", printer.portPath() } };
    QJsonObject invoice = port;
    invoice.insert("commands", QJsonArray { "iR*V-12345678", "!000000100000001500ACETAMINOFEN", "3", "101" });
    const CommandReply emitted = call(dispatcher, QStringLiteral("hka_emit"), invoice);
    QVERIFY2(emitted.ok, qPrintable(emitted.text()));
    QCOMPARE(jsonObject(emitted.text()).value("invoice_number").toInt(), 1521);

    // Read after the invoice, so it proves that hka_emit changed the printer's state and did not
    // just return a number.
    const CommandReply status = call(dispatcher, QStringLiteral("hka_status"), port);
    QCOMPARE(jsonObject(status.text()).value("last_invoice").toInt(), 1521);
    QJsonObject xArguments = port;
    xArguments.insert("kind", "X");
    // The total of 15.00 comes from the single item line sent above; with another item or a second
    // invoice this figure has to change too.
    const CommandReply report = call(dispatcher, QStringLiteral("hka_report"), xArguments);
    QCOMPARE(jsonObject(report.text()).value("general_rate1_sale").toString(), QStringLiteral("15.00"));
    // The port is found through the fixed list in the context, so this does not depend on the
    // serial ports of the machine.
    const CommandReply detected = call(dispatcher, QStringLiteral("hka_detect_ports"), {});
    QVERIFY2(detected.ok && detected.text().contains(printer.portPath()), qPrintable(detected.text()));

    QJsonObject voucher = port;
    voucher.insert("commands", QJsonArray { "800", "80*REF USD 1.00", "810" });
    // The reply counts the commands sent: three lines in the array, so 3.
    QCOMPARE(jsonObject(call(dispatcher, QStringLiteral("hka_config"), voucher).text()).value("sent").toInt(), 3);
    QJsonObject testPrint = port;
    testPrint.insert("cmd", "I0X");
    QCOMPARE(jsonObject(call(dispatcher, QStringLiteral("hka_run"), testPrint).text()).value("send_result").toString(),
        QStringLiteral("ACK"));
    QCOMPARE(jsonObject(call(dispatcher, QStringLiteral("hka_print_x"), port).text()).value("report").toString(),
        QStringLiteral("X"));
    // The simulator starts with its default Z counter, and the first closing reports number 1.
    // Unlike most numbers in these replies, it comes as a string.
    QCOMPARE(jsonObject(call(dispatcher, QStringLiteral("hka_close_z"), port).text()).value("last_z_number").toString(),
        QStringLiteral("1"));

    // Eleven bytes as JSON numbers, with 72, 111, 108, 97 spelling "Hola". The final 0 checks that
    // the data is not cut at a NUL; QByteArrayLiteral takes its length from the literal and so
    // keeps that byte in the expected value.
    const QJsonArray bytes { 27, 64, 72, 111, 108, 97, 10, 29, 86, 66, 0 };
    const CommandReply network = call(dispatcher, QStringLiteral("raw_print"),
        { { "mode", "network" }, { "target", QStringLiteral("127.0.0.1:%1").arg(sink.tcpPort()) }, { "data", bytes } });
    QCOMPARE(network.text(), QStringLiteral("ok"));
    // A successful reply means the bytes were sent, not that the sink has already stored them as a
    // job, so the test waits up to five seconds.
    QVERIFY(sink.waitForJobs(1, std::chrono::seconds(5)));
    QCOMPARE(sink.jobs().value(0), QByteArrayLiteral("\x1b@Hola\n\x1dVB\x00"));
    const CommandReply spooled = call(dispatcher, QStringLiteral("raw_print"),
        { { "mode", "printer" }, { "target", "Ticketera" }, { "data", bytes } });
    QCOMPARE(spooled.text(), QStringLiteral("ok"));
    QCOMPARE(cups.jobs().value(0).data, QByteArrayLiteral("\x1b@Hola\n\x1dVB\x00"));

    const CommandReply printers = call(dispatcher, QStringLiteral("list_printers"), {});
    QVERIFY(printers.ok);
    QCOMPARE(printers.texts(), QStringList { "Ticketera" });
}

void TestNativeCommands::failuresKeepTheirOwnText()
{
    // An empty folder has no companion program to launch, which makes hka_emit fail at that step.
    QTemporaryDir empty;
    talmir::sim::IppServer cups({});
    Dispatcher dispatcher;
    registerNativeCommands(dispatcher, contextFor(empty.path(), talmir::test::missingSerialPort(), cups.address()));

    // COM3 is a valid name on any system, so the call passes the argument checks and the error
    // comes from the launch.
    const CommandReply missing = call(
        dispatcher, QStringLiteral("hka_emit"), { { "port", "COM3" }, { "commands", QJsonArray { "3", "101" } } });
    QVERIFY(!missing.ok);
    QVERIFY2(
        missing.text().startsWith(QStringLiteral("No se pudo lanzar el sidecar fiscal: ")), qPrintable(missing.text()));

    // The target check lets unknown modes pass, so this text comes from the command itself and
    // quotes the mode as it was given.
    const CommandReply mode = call(dispatcher, QStringLiteral("raw_print"),
        { { "mode", "Serial" }, { "target", "COM4" }, { "data", QJsonArray {} } });
    QVERIFY(!mode.ok);
    QCOMPARE(mode.text(), QStringLiteral("Modo de salida desconocido: Serial"));

    // A spooler without printers is not an error: the reply is ok and the list is empty.
    const CommandReply printers = call(dispatcher, QStringLiteral("list_printers"), {});
    QVERIFY(printers.ok);
    QCOMPARE(printers.texts(), QStringList());
}

void TestNativeCommands::argumentsAreCheckedBeforeAnyWork_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QJsonObject>("arguments");
    QTest::addColumn<QString>("error");

    const auto port = [](const QString& name) { return QJsonObject { { "port", name } }; };
    // The message quotes the name unchanged, including a line break at its end, as the row with
    // "COM3\n" expects.
    const auto notAPort = [](const QString& name) { return QStringLiteral("«%1» no es un puerto serie.").arg(name); };
    QTest::newRow("status of a file") << "hka_status" << port("/etc/passwd") << notAPort("/etc/passwd");
    QTest::newRow("report on an option") << "hka_report" << port("--close-z") << notAPort("--close-z");
    QTest::newRow("X on a path that climbs out")
        << "hka_print_x" << port("/dev/pts/../../etc/shadow") << notAPort("/dev/pts/../../etc/shadow");
    QTest::newRow("Z on a port with more after it")
        << "hka_close_z" << port("COM3 --print-x") << notAPort("COM3 --print-x");
    QTest::newRow("run on a port line") << "hka_run" << port("COM3\n") << notAPort("COM3\n");

    QJsonObject option = port("COM3");
    option.insert("cmd", "--close-z");
    QTest::newRow("a command that is an option")
        << "hka_run" << option << "«--close-z» no es un comando de la impresora fiscal.";
    // The first command is valid and the second is not, so the whole list has to be checked before
    // any of it is sent. The message shows the line break as a blank, which keeps it on one line.
    QJsonObject twoLines = port("COM3");
    twoLines.insert("commands", QJsonArray { "3", "101\n--close-z" });
    QTest::newRow("a command of two lines")
        << "hka_emit" << twoLines << "«101 --close-z» no es un comando de la impresora fiscal.";
    // The message quotes just the first 40 of the 600 characters, followed by an ellipsis, so a
    // huge argument does not end up whole in the error text.
    QJsonObject endless = port("COM3");
    endless.insert("commands", QJsonArray { QString(600, QLatin1Char('8')) });
    QTest::newRow("an endless command")
        << "hka_config" << endless
        << QStringLiteral("«%1…» no es un comando de la impresora fiscal.").arg(QString(40, QLatin1Char('8')));

    const QJsonArray bytes { 27, 64 };
    QTest::newRow("receipt into a file") << "raw_print"
                                         << QJsonObject { { "mode", "serial" }, { "target", "/tmp/recibo.bin" },
                                                { "data", bytes } }
                                         << notAPort("/tmp/recibo.bin");
    QTest::newRow("receipt to a user at a host")
        << "raw_print" << QJsonObject { { "mode", "network" }, { "target", "root@10.0.0.5" }, { "data", bytes } }
        << "«root@10.0.0.5» no es una dirección de impresora de red.";
}

// Nothing is opened, run or sent for an argument that fails its check: the caller gets the check's text.
void TestNativeCommands::argumentsAreCheckedBeforeAnyWork()
{
    QFETCH(QString, command);
    QFETCH(QJsonObject, arguments);
    QFETCH(QString, error);
    // The surroundings are made to fail as well: no companion program, no port, no printers. If a
    // check were skipped, the reply would carry one of those failures instead of the expected
    // text.
    QTemporaryDir empty;
    talmir::sim::IppServer cups({});
    Dispatcher dispatcher;
    registerNativeCommands(dispatcher, contextFor(empty.path(), talmir::test::missingSerialPort(), cups.address()));

    const CommandReply reply = call(dispatcher, command, arguments);
    QVERIFY(!reply.ok);
    QCOMPARE(reply.text(), error);
}

void TestNativeCommands::aPortLinkCountsByTheDeviceItLeadsTo()
{
    talmir::sim::FiscalPrinterState initial;
    initial.lastInvoice = 77;
    talmir::sim::FiscalPrinterSimulator printer(initial);
    talmir::sim::IppServer cups({});
    QTemporaryDir dir;
    Dispatcher dispatcher;
    registerNativeCommands(dispatcher, contextFor(dir.path(), printer.portPath(), cups.address()));

    // The link's own path lies in a temporary folder and does not look like a port name. It is
    // accepted for what it leads to, and the invoice number 77 shows that the query reached this
    // printer.
    const QString toPrinter = dir.filePath(QStringLiteral("impresora-fiscal"));
    QVERIFY(QFile::link(printer.portPath(), toPrinter));
    const CommandReply status = call(dispatcher, QStringLiteral("hka_status"), { { "port", toPrinter } });
    QVERIFY2(status.ok, qPrintable(status.text()));
    QCOMPARE(jsonObject(status.text()).value("last_invoice").toInt(), 77);

    const QString toAFile = dir.filePath(QStringLiteral("impresora-falsa"));
    QFile notes(dir.filePath(QStringLiteral("notas.txt")));
    // Opening for writing creates the file, so the second link leads to something that exists and
    // is refused because that is not a serial device.
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    QVERIFY(QFile::link(notes.fileName(), toAFile));
    const CommandReply refused = call(dispatcher, QStringLiteral("hka_status"), { { "port", toAFile } });
    QVERIFY(!refused.ok);
    // The error names the link as the caller wrote it, not the file behind it.
    QCOMPARE(refused.text(), QStringLiteral("«%1» no es un puerto serie.").arg(toAFile));
}

// Creates an application object without a GUI, so the tests run without a display. The .moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestNativeCommands)
#include "test_native_commands.moc"
