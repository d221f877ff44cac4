/*
 * Tests rawPrint() over its three modes, network, serial and printer, together with the printer
 * listing. Successful jobs are read back from a simulated sink, a scripted spooler or a simulated
 * IPP server and compared byte for byte. Failures go through printFailure(), which turns the
 * exception into its message, since the wording is what callers get to see. Real sockets and a
 * pseudo-terminal are used, and short timings are passed in where a test has to run into a
 * timeout.
 */
#include "native/printer_list.h"
#include "native/raw_print.h"
#include "serial_port_fixtures.h"
#include "sim/print_sink/ipp_server.h"
#include "sim/print_sink/print_sink.h"

#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace talmir::native;
using namespace std::chrono_literals;
using talmir::sim::PrintSink;
using talmir::sim::PrintSinkOptions;

namespace {

// Ends in an explicit zero byte. QByteArrayLiteral takes its length from the array, so all 14
// bytes are kept; conversion from a plain char pointer would stop at the zero and a lost last byte
// would go unnoticed.
const QByteArray kReceipt = QByteArrayLiteral("\x1b@Hola\n\x1b\x64\x03\x1d\x56\x42\x00");

// The spooler of a station, as the system would answer; outside the program, so it is stood for here.
class ScriptedSpooler final : public PrinterSpooler
{
public:
    QStringList names;
    std::optional<QString> listingFails;
    std::optional<QString> jobFails;
    QList<std::pair<QString, QByteArray>> jobs;

    QStringList printers() override
    {
        if (listingFails)
            throw SpoolerError(*listingFails);
        return names;
    }
    void printRaw(const QString& printer, QByteArrayView data) override
    {
        if (jobFails)
            throw SpoolerError(*jobFails);
        jobs.append({ printer, data.toByteArray() });
    }
};

// Returns a fixed text when printing succeeds, so an unexpected success shows up as a failed
// comparison. Exceptions other than RawPrintError are not caught and fail the test.
QString printFailure(const RawPrintRequest& request, PrinterSpooler& spooler, const RawPrintTimings& timings = {})
{
    try {
        rawPrint(request, spooler, timings);
    } catch (const RawPrintError& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

// A port on this machine where nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    // Without a port argument the system picks a free one. The server is destroyed on return,
    // which closes the port again, so a connection to it is refused at once.
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestRawPrint : public QObject
{
    Q_OBJECT

private slots:
    void unknownModes_data();
    void unknownModes();
    void networkAddresses();
    void sendsOverTcp();
    void tcpFailures();
    void invalidNetworkTargets_data();
    void invalidNetworkTargets();
    void connectAttemptIsBounded();
    void stalledPrinterTimesOut();
    void sendsOverSerial();
    void serialTargets_data();
    void serialTargets();
    void spoolerRoad();
    void cupsRoad();
    void listingNeverFails();
};

void TestRawPrint::unknownModes_data()
{
    QTest::addColumn<QString>("mode");
    // Modes are matched exactly: a different case is as unknown as a different word, and the
    // message repeats the mode as it was given.
    QTest::newRow("capital") << QStringLiteral("Serial");
    QTest::newRow("upper") << QStringLiteral("NETWORK");
    QTest::newRow("blank") << QString();
    QTest::newRow("other") << QStringLiteral("usb");
}

void TestRawPrint::unknownModes()
{
    QFETCH(QString, mode);
    ScriptedSpooler spooler;
    QCOMPARE(printFailure({ mode, QStringLiteral("COM4"), kReceipt }, spooler),
        QStringLiteral("Modo de salida desconocido: ") + mode);
}

void TestRawPrint::networkAddresses()
{
    // The port 9100 is added when the target names none; a port already present is kept.
    QCOMPARE(networkAddress(QStringLiteral("192.168.1.50")), QStringLiteral("192.168.1.50:9100"));
    QCOMPARE(networkAddress(QStringLiteral("192.168.1.50:9101")), QStringLiteral("192.168.1.50:9101"));
    QCOMPARE(networkAddress(QStringLiteral("ticketera.local")), QStringLiteral("ticketera.local:9100"));
}

void TestRawPrint::sendsOverTcp()
{
    PrintSink sink;
    ScriptedSpooler spooler;
    const QString target = QStringLiteral("127.0.0.1:%1").arg(sink.tcpPort());
    QCOMPARE(rawPrint({ QStringLiteral("network"), target, kReceipt }, spooler), QStringLiteral("ok"));
    // Covers two things at once: a host name that has to be resolved, and an empty job, which must
    // still arrive as a job of its own.
    QCOMPARE(rawPrint({ QStringLiteral("network"), QStringLiteral("localhost:%1").arg(sink.tcpPort()), {} }, spooler),
        QStringLiteral("ok"));
    // rawPrint() can return before the sink has finished recording, so the jobs are waited for
    // before they are compared.
    QVERIFY(sink.waitForJobs(2, 5s));
    QCOMPARE(sink.jobs(), QList<QByteArray>({ kReceipt, QByteArray() }));
}

void TestRawPrint::tcpFailures()
{
    ScriptedSpooler spooler;
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    const QString refused = printFailure({ QStringLiteral("network"), closed, kReceipt }, spooler);
    QVERIFY2(refused.startsWith(QStringLiteral("No se pudo conectar a ") + closed + QStringLiteral(": ")),
        qPrintable(refused));
    // The fixed words around the address, "No se pudo conectar a " and ": ", take 22 and 2
    // characters. Anything beyond 24 plus the address is the system's reason, which must not be
    // missing.
    QVERIFY(refused.size() > closed.size() + 24);

    // A bare host gets the printers' port, and the message names it.
    const QString unknown
        = printFailure({ QStringLiteral("network"), QStringLiteral("ticketera.invalid"), {} }, spooler);
    QVERIFY2(unknown.startsWith(QStringLiteral("No se pudo conectar a ticketera.invalid:9100: ")), qPrintable(unknown));
}

void TestRawPrint::invalidNetworkTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("port not a number") << QStringLiteral("10.0.0.5:abc");
    QTest::newRow("port zero") << QStringLiteral("10.0.0.5:0");
    // TCP ports end at 65535; 70000 must be refused, not wrapped round to some other port.
    QTest::newRow("port too large") << QStringLiteral("10.0.0.5:70000");
    QTest::newRow("no host") << QStringLiteral(":9100");
    QTest::newRow("blank") << QString();
    QTest::newRow("blank inside") << QStringLiteral("10.0.0.5 x:9100");
    // The colons of a bare IPv6 address can't be told from the one before a port, so it is
    // refused.
    QTest::newRow("bare v6") << QStringLiteral("fe80::1");
}

void TestRawPrint::invalidNetworkTargets()
{
    QFETCH(QString, target);
    ScriptedSpooler spooler;
    // The expected text is built with networkAddress(), so the message must show the address as
    // completed by that function, not the raw target. The fixed reason tells this refusal from a
    // failed connection.
    QCOMPARE(printFailure({ QStringLiteral("network"), target, kReceipt }, spooler),
        QStringLiteral("No se pudo conectar a %1: dirección no válida").arg(networkAddress(target)));
}

void TestRawPrint::connectAttemptIsBounded()
{
    // A listener whose queue is full drops new attempts, as an unplugged printer's address does.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, so the system assigns one; getsockname() below writes
    // it back for the fillers and the target.
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Nobody accepts these connections, so they occupy the queue. They are non-blocking because
    // those that find no room would otherwise hang in connect(), and they stay open until the
    // attempt under test is over.
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    // Gives the handshakes time to settle, so that the queue is full before the real attempt.
    QTest::qWait(100);

    RawPrintTimings timings;
    // Overrides the connect limit alone; the other timings keep their defaults.
    timings.connect = 300ms;
    ScriptedSpooler spooler;
    const QString target = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));
    const QString failure = printFailure({ QStringLiteral("network"), target, kReceipt }, spooler, timings);
    QVERIFY2(failure.startsWith(QStringLiteral("No se pudo conectar a ") + target + QStringLiteral(": ")),
        qPrintable(failure));
    for (const int fd : fillers)
        ::close(fd);
    ::close(listener);
}

void TestRawPrint::stalledPrinterTimesOut()
{
    PrintSink sink;
    // The sink still accepts the connection but takes no data, so the failure has to come from
    // sending: the message begins with "Error al enviar a", not with the connection text.
    sink.setReading(false);
    RawPrintTimings timings;
    timings.send = 300ms;
    ScriptedSpooler spooler;
    const QString target = QStringLiteral("127.0.0.1:%1").arg(sink.tcpPort());
    // A small job would fit into the socket buffers and count as sent although nobody reads.
    const QByteArray big(32 * 1024 * 1024, 'x'); // more than the line can hold while nobody reads
    const QString failure = printFailure({ QStringLiteral("network"), target, big }, spooler, timings);
    QVERIFY2(
        failure.startsWith(QStringLiteral("Error al enviar a ") + target + QStringLiteral(": ")), qPrintable(failure));
}

void TestRawPrint::sendsOverSerial()
{
    PrintSinkOptions options;
    // With TCP off and the pseudo-terminal on, the job can arrive by the serial path alone.
    options.tcp = false;
    options.pseudoTerminal = true;
    PrintSink sink(options);
    ScriptedSpooler spooler;
    QCOMPARE(rawPrint({ QStringLiteral("serial"), sink.portPath(), kReceipt }, spooler), QStringLiteral("ok"));
    QVERIFY(sink.waitForJobs(1, 5s));
    // The receipt has line feeds and control bytes, which a terminal in its usual mode could
    // alter, for instance by turning LF into CRLF. Equality shows that the line was set to raw.
    QCOMPARE(sink.jobs().value(0), kReceipt);
}

void TestRawPrint::serialTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("failure");
    // The first three rows must be refused by name, before anything is opened. "/dev/../tmp/x"
    // starts with /dev/ but leads out of it, so a check of the prefix alone would not do.
    const QString invalid = QStringLiteral("nombre de puerto no válido");
    QTest::newRow("a plain file") << QStringLiteral("/etc/hostname") << invalid;
    QTest::newRow("out of /dev") << QStringLiteral("/dev/../tmp/x") << invalid;
    QTest::newRow("blank") << QString() << invalid;
    // The name is acceptable here but the device is absent. The reason comes from the system, so
    // the empty second column tells the test to check just that there is one.
    QTest::newRow("missing device") << talmir::test::missingSerialPort() << QString();
    QTest::newRow("missing name") << talmir::test::missingSerialDevice() << QString();
}

void TestRawPrint::serialTargets()
{
    QFETCH(QString, target);
    QFETCH(QString, failure);
    ScriptedSpooler spooler;
    const QString message = printFailure({ QStringLiteral("serial"), target, kReceipt }, spooler);
    const QString prefix = QStringLiteral("No se pudo abrir el puerto %1: ").arg(target);
    QVERIFY2(message.startsWith(prefix), qPrintable(message));
    if (!failure.isEmpty())
        QCOMPARE(message, prefix + failure);
    else
        QVERIFY(message.size() > prefix.size()); // the serial layer's own reason
}

void TestRawPrint::spoolerRoad()
{
    ScriptedSpooler spooler;
    // One name appears twice to show that a duplicate still yields a single job for each print.
    spooler.names = { QStringLiteral("EPSON TM-T20"), QStringLiteral("Ticketera"), QStringLiteral("Ticketera") };
    QCOMPARE(
        rawPrint({ QStringLiteral("printer"), QStringLiteral("Ticketera"), kReceipt }, spooler), QStringLiteral("ok"));
    QCOMPARE(
        rawPrint({ QStringLiteral("printer"), QStringLiteral("EPSON TM-T20"), {} }, spooler), QStringLiteral("ok"));
    QCOMPARE(spooler.jobs.size(), 2);
    QCOMPARE(spooler.jobs[0], std::make_pair(QStringLiteral("Ticketera"), kReceipt));
    QCOMPARE(spooler.jobs[1], std::make_pair(QStringLiteral("EPSON TM-T20"), QByteArray()));

    // The name must match exactly: neither case nor a trailing blank is forgiven, and the quotes
    // in the message make such a blank visible.
    QCOMPARE(printFailure({ QStringLiteral("printer"), QStringLiteral("ticketera"), kReceipt }, spooler),
        QStringLiteral("No se encontró la impresora 'ticketera'"));
    QCOMPARE(printFailure({ QStringLiteral("printer"), QStringLiteral("Ticketera "), kReceipt }, spooler),
        QStringLiteral("No se encontró la impresora 'Ticketera '"));

    spooler.jobFails = QStringLiteral("la impresora está en pausa");
    QCOMPARE(printFailure({ QStringLiteral("printer"), QStringLiteral("Ticketera"), kReceipt }, spooler),
        QStringLiteral("Error al imprimir en 'Ticketera': la impresora está en pausa"));
    // jobFails is still set, yet the listing's text is the one reported: rawPrint() asks for the
    // printers before it hands over the job.
    spooler.listingFails = QStringLiteral("el servicio de impresión no responde");
    QCOMPARE(printFailure({ QStringLiteral("printer"), QStringLiteral("Ticketera"), kReceipt }, spooler),
        QStringLiteral("Error al imprimir en 'Ticketera': el servicio de impresión no responde"));
    // Still the two jobs from the start; none of the failed attempts left one.
    QCOMPARE(spooler.jobs.size(), 2);
}

void TestRawPrint::cupsRoad()
{
    // Talks to a simulated server over IPP, so the real CUPS spooler code runs without a print
    // service on the machine.
    talmir::sim::IppServer server({ QStringLiteral("EPSON_TM-T20"), QStringLiteral("Ticketera") });
    const auto cups = cupsSpooler(server.address());
    QCOMPARE(listPrinters(*cups), QStringList({ "EPSON_TM-T20", "Ticketera" }));

    QCOMPARE(
        rawPrint({ QStringLiteral("printer"), QStringLiteral("Ticketera"), kReceipt }, *cups), QStringLiteral("ok"));
    QCOMPARE(printFailure({ QStringLiteral("printer"), QStringLiteral("ticketera"), kReceipt }, *cups),
        QStringLiteral("No se encontró la impresora 'ticketera'"));
    // From here on the server turns jobs down, and its own words must reach the message after the
    // printer's name.
    server.refuseJobs(QStringLiteral("la impresora está en pausa"));
    QCOMPARE(printFailure({ QStringLiteral("printer"), QStringLiteral("EPSON_TM-T20"), kReceipt }, *cups),
        QStringLiteral("Error al imprimir en 'EPSON_TM-T20': la impresora está en pausa"));

    // One raw job: the bytes reach the queue unaltered.
    const auto jobs = server.jobs();
    // Two of the three attempts failed, one for an unknown name and one refused by the server, so
    // a single job remains.
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs[0].printer, QStringLiteral("Ticketera"));
    // This format tells CUPS to pass the data on without filtering; with another one, printer
    // control bytes could be converted or rejected.
    QCOMPARE(jobs[0].format, QStringLiteral("application/vnd.cups-raw"));
    QCOMPARE(jobs[0].data, kReceipt);
}

void TestRawPrint::listingNeverFails()
{
    ScriptedSpooler scripted;
    scripted.names = { QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("B") };
    // The names come back as the spooler gave them, neither sorted nor stripped of duplicates.
    QCOMPARE(listPrinters(scripted), scripted.names);
    scripted.listingFails = QStringLiteral("sin servicio");
    // A spooler error becomes an empty list here, while rawPrint() reports the same error to its
    // caller.
    QCOMPARE(listPrinters(scripted), QStringList());

    // CUPS that cannot be reached lists nothing, and printing through it says why.
    const auto cups = cupsSpooler(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
    QCOMPARE(listPrinters(*cups), QStringList());
    const QString failure = printFailure({ QStringLiteral("printer"), QStringLiteral("Ticketera"), kReceipt }, *cups);
    QVERIFY2(failure.startsWith(QStringLiteral("Error al imprimir en 'Ticketera': ")), qPrintable(failure));
}

QTEST_GUILESS_MAIN(TestRawPrint)
#include "test_raw_print.moc"
