/*
 * Drives the commands that list ports, find the agent and repair its ini through a real
 * Dispatcher, with the ports, the processes and the clock replaced by fakes. Before each test
 * function and data row, init() builds a fresh folder with an agent file and its ini and registers
 * the commands on a new dispatcher. Tests send JSON arguments with call() and compare the reply
 * text exactly. The process fake is shared between the commands and the test, so a test can make
 * the lookup fail or read back which stops and starts were asked for.
 */
#include "native/dispatcher.h"
#include "native/pinpad_commands.h"
#include "platform/clock.h"
#include "wine.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <stdexcept>

using namespace talmir::native;

namespace {

// Stands in for the machine's process table: no agent is ever found running, and stops and starts
// are written to one list, so their order can be checked as well as their presence.
class NoProcesses final : public SitefProcessControl
{
public:
    bool lookupFails = false;
    QStringList calls;

    std::optional<QString> runningAgentPath() override
    {
        if (lookupFails)
            throw std::runtime_error("tabla de procesos ilegible");
        return std::nullopt;
    }
    void stopAgents() override { calls << QStringLiteral("stop"); }
    // The unnamed second argument is ignored, so no test here checks it. Returning nullopt lets
    // the repair reply ok.
    std::optional<QString> startAgent(const QString& executable, const QString&) override
    {
        calls << QStringLiteral("start ") + executable;
        return std::nullopt;
    }
};

QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// The three commands as the front end calls them: through the dispatcher, with its argument checks and
// failure texts.
class TestPinpadCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void listsPorts();
    void findsTheRememberedAgent();
    void repairsThroughTheDispatcher();
    void refusalsReachTheCaller_data();
    void refusalsReachTheCaller();
    void onlyTheAgentItselfIsStarted_data();
    void onlyTheAgentItselfIsStarted();
    void internalFailureNamesTheCommand();

private:
    // Blocks by running the event loop until the dispatcher's coroutine finishes, so tests can
    // read the reply as a plain value.
    CommandReply call(const char* name, const QJsonObject& args)
    {
        return QCoro::waitFor(m_dispatcher->call(QString::fromLatin1(name), args));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<NoProcesses> m_processes;
    std::unique_ptr<Dispatcher> m_dispatcher;
};

void TestPinpadCommands::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_processes = std::make_shared<NoProcesses>();
    // 0x1753 and 0xc902 come back in the listing as decimal 5971 and 51458.
    SerialPortEntry pinpad { QStringLiteral("COM4"), SerialPortKind::Usb, 0x1753, 0xc902, {} };
    m_dispatcher = std::make_unique<Dispatcher>(2);
    // The fixed clock makes the time in the repair's reply predictable. m_processes is passed as a
    // shared pointer so that the test looks at the same object the commands use.
    registerPinpadCommands(*m_dispatcher,
        { std::make_shared<FixedSerialPortLister>(QList<SerialPortEntry> { pinpad }), m_processes,
            std::make_shared<talmir::ManualClock>(QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC)) });
    // Both files get the same text. The agent's content doesn't matter, since the fake records a
    // start and runs nothing. Leaving the loop body closes the file, so the bytes are on disk
    // before a command reads them.
    for (const char* name : { "e-sitef.exe", "CliSitef.ini" }) {
        QFile file(m_dir->filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[PinPad]\r\nPorta=COM3\r\n");
    }
}

void TestPinpadCommands::listsPorts()
{
    const CommandReply reply = call("pinpad_puertos", {});
    QVERIFY(reply.ok);
    // The comparison is on the whole text, which works because QJsonObject keeps its keys sorted.
    QCOMPARE(reply.text(),
        QStringLiteral(
            R"({"puertos":[{"fabricante":"","pid":51458,"pinpad":true,"producto":"","puerto":"COM4","usb":true,"vid":5971}]})"));
}

void TestPinpadCommands::findsTheRememberedAgent()
{
    const QString agent = m_dir->filePath("e-sitef.exe");
    // Nothing is running, so the executable comes from "conocido"; the ini is the one beside it
    // and the port is read from that ini.
    const CommandReply reply = call("sitef_agente", QJsonObject { { "conocido", agent } });
    QVERIFY(reply.ok);
    QCOMPARE(reply.text(),
        QStringLiteral(R"({"corriendo":false,"ejecutable":"%1","ini":"%2","puerto":"COM3"})")
            .arg(agent, m_dir->filePath("CliSitef.ini")));
    // A null "conocido" is a valid argument: with nothing running either, the command still
    // succeeds and answers null for all three values.
    QCOMPARE(call("sitef_agente", object(R"({"conocido":null})")).text(),
        QStringLiteral(R"({"corriendo":false,"ejecutable":null,"ini":null,"puerto":null})"));
}

void TestPinpadCommands::repairsThroughTheDispatcher()
{
    const QString agent = m_dir->filePath("e-sitef.exe");
    const CommandReply reply = call("sitef_corregir_puerto",
        QJsonObject { { "ini", m_dir->filePath("CliSitef.ini") }, { "ejecutable", agent }, { "puerto", "com7" } });
    QVERIFY2(reply.ok, qPrintable(reply.text()));
    // The reply is the ini's path followed by ".antes-" and the clock's time in seconds.
    QCOMPARE(reply.text(), m_dir->filePath("CliSitef.ini.antes-1767225600"));
    // The agent must be stopped before it is started again; a swapped order fails here.
    QCOMPARE(m_processes->calls, QStringList({ "stop", "start " + agent }));
    QFile ini(m_dir->filePath("CliSitef.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // The port is written in the case it was given, "com7", and the CRLF line ends stay.
    QCOMPARE(ini.readAll(), QByteArray("[PinPad]\r\nPorta=com7\r\n"));
}

// The first row is refused by the dispatcher's argument check, the other two by the command
// itself. Those two each have one bad value, so the expected text shows which check refused.
void TestPinpadCommands::refusalsReachTheCaller_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing port") << object(R"({"ini":"/x/CliSitef.ini","ejecutable":"/x/e-sitef.exe"})")
                                  << "command sitef_corregir_puerto missing required key puerto";
    QTest::newRow("not a port") << object(R"({"ini":"/x/CliSitef.ini","ejecutable":"/x/e-sitef.exe","puerto":"LPT1"})")
                                << "«LPT1» no es un puerto serie.";
    QTest::newRow("not the agent's file")
        << object(R"({"ini":"/etc/passwd","ejecutable":"/x/e-sitef.exe","puerto":"COM1"})")
        << "Sólo se puede corregir el CliSitef.ini del agente de SiTef.";
}

void TestPinpadCommands::refusalsReachTheCaller()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, error);
    const CommandReply reply = call("sitef_corregir_puerto", args);
    QVERIFY(!reply.ok);
    QCOMPARE(reply.text(), error);
    // A refusal must come before the agent is touched, or a bad request would leave it stopped.
    QVERIFY(m_processes->calls.isEmpty());
}

void TestPinpadCommands::onlyTheAgentItselfIsStarted_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("link");
    QTest::addColumn<QString>("error");
    QTest::newRow("a link named like the agent")
        << "e-sitef.exe" << true << "El agente de SiTef debe ser el programa mismo, no un enlace a otro archivo.";
    QTest::newRow("another program whose name starts like the agent's")
        << "e-sitef-instalador.exe" << false
        << "Sólo se puede reiniciar el agente de SiTef que está en la carpeta del CliSitef.ini.";
}

// A program in the agent's folder, named like it, is not the agent.
void TestPinpadCommands::onlyTheAgentItselfIsStarted()
{
    QFETCH(QString, name);
    QFETCH(bool, link);
    QFETCH(QString, error);
    const QString program = m_dir->filePath(name);
    // init() has already created e-sitef.exe, and QFile::copy() doesn't overwrite, so the name
    // must be free first. In the other row there is nothing to remove, and the result is ignored.
    QFile::remove(program);
    QFile other(m_dir->filePath("otro-programa"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    if (link) {
        TALMIR_SKIP_UNDER_WINE(wineMakesNoSymbolicLinks);
        if (!talmir::test::makeSymbolicLink(other.fileName(), program))
            QSKIP("this user may not make symbolic links (Windows without Developer Mode)");
    } else
        QVERIFY(QFile::copy(other.fileName(), program));

    const CommandReply reply = call("sitef_corregir_puerto",
        QJsonObject { { "ini", m_dir->filePath("CliSitef.ini") }, { "ejecutable", program }, { "puerto", "COM7" } });
    QVERIFY(!reply.ok);
    QCOMPARE(reply.text(), error);
    QVERIFY(m_processes->calls.isEmpty());
    QFile ini(m_dir->filePath("CliSitef.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // The ini still says COM3 although COM7 was asked for: the program is checked before the file
    // is rewritten.
    QCOMPARE(ini.readAll(), QByteArray("[PinPad]\r\nPorta=COM3\r\n"));
}

void TestPinpadCommands::internalFailureNamesTheCommand()
{
    // The exception's text must end up in the reply after the command's own prefix, not escape
    // through call().
    m_processes->lookupFails = true;
    const CommandReply reply = call("sitef_agente", {});
    QVERIFY(!reply.ok);
    QCOMPARE(reply.text(), QStringLiteral("Fallo interno al buscar el agente de SiTef: tabla de procesos ilegible"));
}

QTEST_GUILESS_MAIN(TestPinpadCommands)
#include "test_pinpad_commands.moc"
