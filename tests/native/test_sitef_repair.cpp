/*
 * Runs the lookup of the card agent and the repair of its ini file on real files in a temporary
 * folder, while a scripted process control stands in for the system's processes. Each test writes
 * the files it needs, calls one of the functions under test and compares the returned text or the
 * error message, then the files on disk, the recorded stop and start calls and the pauses. init()
 * renews the folder, script, pauses and clock before each test and each data row, so nothing
 * carries over. Failing writes come from a size limit on the process, which has to be lifted again
 * before the test goes on.
 */
#include "native/sitef_agent.h"
#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

using namespace std::chrono_literals;
using namespace talmir::native;

namespace {

// Stands for the system's process table: what a lookup finds, and a record of what was asked.
class ScriptedProcesses final : public SitefProcessControl
{
public:
    // The answer to every lookup; while it is empty, no agent runs.
    std::optional<QString> running;
    // Handed back as the result of a start. Empty means the agent started, a text is the reason it
    // did not.
    std::optional<QString> startError;
    // Stops and starts in the order they were asked for. Lookups leave no entry, so an empty list
    // proves only that nothing was stopped or started.
    QStringList calls;

    std::optional<QString> runningAgentPath() override { return running; }
    void stopAgents() override { calls << QStringLiteral("stop"); }
    std::optional<QString> startAgent(const QString& executable, const QString& folder) override
    {
        // Recorded before the scripted error is returned, so a start that fails still counts as a
        // call.
        calls << QStringLiteral("start %1 in %2").arg(executable, folder);
        return startError;
    }
};

// A file that cannot be opened reads as "<missing>", so a comparison cannot mistake it for an
// empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces the whole content, and the file is closed on return, so the next step finds the bytes
// on disk. A failed check marks the test as failed but leaves only this helper; the calling test
// runs on.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Turns the outcome of a step into text that can be compared: the message of a SitefError, or "<no
// error>" when the step came through. Any other exception type passes on to the caller.
QString errorOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const SitefError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// Writes larger than `bytes` fail with EFBIG while it lives: a full disk, for one test.
class FileSizeLimit
{
public:
    // The limit is on the size a file may reach, and it holds for the whole process, not just for
    // the code under test. Keep the object in a narrow block, so that the checks after it run
    // without the limit.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default this signal ends the process. Ignored, it lets the write return an error that
        // the code under test can report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starts from the saved values so that only the soft limit changes. The hard limit stays
        // as it was, and that lets the destructor raise the soft one again without privileges.
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes first and the signal handler second; the other way round, a write in between
    // could still raise the signal with its default action back in force.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved {};
    void (*m_oldHandler)(int) = nullptr;
};

// Has a section ahead of the port's and CRLF line ends, so a repair that disturbs anything but the
// port shows up. The expected result differs from it in one character, COM3 against COM7.
const QByteArray kIni = QByteArrayLiteral("[Geral]\r\nLoja=00000001\r\n[PinPad]\r\nPorta=COM3\r\n");
const QByteArray kFixed = QByteArrayLiteral("[Geral]\r\nLoja=00000001\r\n[PinPad]\r\nPorta=COM7\r\n");

} // namespace

class TestSitefRepair : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void findsTheAgentAndItsPort_data();
    void findsTheAgentAndItsPort();
    void findsNothing();

    void repairKeepsABackupAndReplacesTheFile();
    void backupsNeverOverwriteEachOther();
    void refusedRepairsTouchNothing_data();
    void refusedRepairsTouchNothing();
    void failedBackupLeavesTheFileAlone();
    void failedWriteKeepsTheOldFileAndTheBackup();

    void repairRestartsTheAgentBesideTheFile();
    void agentOutsideTheFolderIsNeverStarted_data();
    void agentOutsideTheFolderIsNeverStarted();
    void agentThatDoesNotStartAgain();
    void restartNeedsAnAgentWithAFolder();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // The pause is recorded instead of waited for, so a restart takes no real time and the test
    // can check how long it would have been.
    SitefRepairContext context()
    {
        return { m_processes, m_clock, [this](auto pause) { m_pauses << pause; } };
    }
    // Names without their folder, sorted. The pattern asks for the ".antes-" part, so the ini file
    // itself is not among them.
    QStringList backups() const
    {
        return QDir(m_dir->path()).entryList({ QStringLiteral("CliSitef.ini.antes-*") }, QDir::Files, QDir::Name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    ScriptedProcesses m_processes;
    // A fixed time, because the seconds become part of the backup's name: this one gives
    // "CliSitef.ini.antes-1767225600".
    talmir::ManualClock m_clock { QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC) };
    QList<std::chrono::milliseconds> m_pauses;
};

// Assigning a new folder deletes the one of the test before, files included. The clock is set
// again because a test may have moved it.
void TestSitefRepair::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_processes = {};
    m_pauses.clear();
    m_clock.set(QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
}

// A null "conocido" means no path is remembered. "DIR" is replaced when the row runs, since the
// folder differs each time.
void TestSitefRepair::findsTheAgentAndItsPort_data()
{
    QTest::addColumn<QString>("running"); // "" when no agent runs
    QTest::addColumn<QString>("conocido");
    QTest::addColumn<QByteArray>("ini"); // "" writes no file; "<dir>" makes a folder of that name
    QTest::addColumn<QString>("expected"); // "DIR" stands for the temporary folder

    QTest::newRow("running, with its port")
        << "DIR/e-sitef.exe" << QString() << kIni
        << R"({"corriendo":true,"ejecutable":"DIR/e-sitef.exe","ini":"DIR/CliSitef.ini","puerto":"COM3"})";
    // No file is written for this running path, so the row also shows that it is reported without
    // one on disk. The section and key in small letters, with blanks around the equals sign, must
    // still give COM4.
    QTest::newRow("running wins over the remembered path")
        << "DIR/e-sitef"
        << "DIR/E-SITEF.EXE" << QByteArray("[pinpad]\nporta = COM4\n")
        << R"({"corriendo":true,"ejecutable":"DIR/e-sitef","ini":"DIR/CliSitef.ini","puerto":"COM4"})";
    QTest::newRow("running, no ini beside it")
        << "DIR/e-sitef.exe" << QString() << QByteArray()
        << R"({"corriendo":true,"ejecutable":"DIR/e-sitef.exe","ini":null,"puerto":null})";
    QTest::newRow("remembered, name in capitals")
        << QString() << "DIR/E-SITEF.EXE" << kIni
        << R"({"corriendo":false,"ejecutable":"DIR/E-SITEF.EXE","ini":"DIR/CliSitef.ini","puerto":"COM3"})";
    QTest::newRow("empty port is not null")
        << QString() << "DIR/e-SiTef.exe" << QByteArray("[Pinpad]\r\nPorta=\r\n")
        << R"({"corriendo":false,"ejecutable":"DIR/e-SiTef.exe","ini":"DIR/CliSitef.ini","puerto":""})";
    // A Porta line ahead of the first section belongs to none, so COM1 must not be reported.
    QTest::newRow("no port in the file")
        << QString() << "DIR/e-sitef.exe" << QByteArray("Porta=COM1\n[Geral]\n")
        << R"({"corriendo":false,"ejecutable":"DIR/e-sitef.exe","ini":"DIR/CliSitef.ini","puerto":null})";
    // A folder with the ini's name exists but cannot be read as a file: its path is reported and
    // the port stays null.
    QTest::newRow("unreadable file")
        << QString() << "DIR/e-sitef.exe" << QByteArray("<dir>")
        << R"({"corriendo":false,"ejecutable":"DIR/e-sitef.exe","ini":"DIR/CliSitef.ini","puerto":null})";
}

void TestSitefRepair::findsTheAgentAndItsPort()
{
    QFETCH(QString, running);
    QFETCH(QString, conocido);
    QFETCH(QByteArray, ini);
    QFETCH(QString, expected);

    const QString dir = m_dir->path();
    // Three spellings of one name, because the remembered path must point to an existing file and
    // the rows differ in letter case.
    write(path("e-sitef.exe"), "program");
    write(path("E-SITEF.EXE"), "program");
    write(path("e-SiTef.exe"), "program");
    if (ini == "<dir>")
        QVERIFY(QDir(dir).mkdir("CliSitef.ini"));
    else if (!ini.isEmpty())
        write(path("CliSitef.ini"), ini);
    if (!running.isEmpty())
        m_processes.running = running.replace("DIR", dir);
    // Tests for null, not for empty, to tell a row without a remembered path from one that has it.
    // The replacement changes only this row's fetched copy.
    const auto remembered = conocido.isNull() ? std::nullopt : std::optional(conocido.replace("DIR", dir));

    QCOMPARE(findSitefAgent(remembered, m_processes), expected.replace("DIR", dir));
}

void TestSitefRepair::findsNothing()
{
    const QString nothing = R"({"corriendo":false,"ejecutable":null,"ini":null,"puerto":null})";
    // A good ini file lies in the folder throughout, so the nulls show that it is not reported
    // unless an agent is found beside it.
    write(path("CliSitef.ini"), kIni);
    write(path("agente.exe"), "program");
    QVERIFY(QDir(m_dir->path()).mkdir("e-sitef"));

    QCOMPARE(findSitefAgent(std::nullopt, m_processes), nothing);
    QCOMPARE(findSitefAgent(path("e-sitef.exe"), m_processes), nothing); // deleted
    QCOMPARE(findSitefAgent(path("agente.exe"), m_processes), nothing); // another program
    QCOMPARE(findSitefAgent(path("e-sitef"), m_processes), nothing); // a folder is no program
}

void TestSitefRepair::repairKeepsABackupAndReplacesTheFile()
{
    const QString ini = path("CliSitef.ini");
    write(ini, kIni);
    // Group read is added so that the check further down can tell whether the replaced file kept
    // its permissions or got default ones.
    QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    // The blanks around the port must be gone in the file, as the expected content has
    // "Porta=COM7".
    const QString backup = fixClisitefPort(ini, QStringLiteral(" COM7 "), m_clock);

    QCOMPARE(backup, path("CliSitef.ini.antes-1767225600"));
    QCOMPARE(readAll(backup), kIni);
    QCOMPARE(readAll(ini), kFixed);
    // On Unix the User flags describe what the user running the test may do, and they were not in
    // the set given above. They are masked out so that only the owner and group bits are compared.
    const auto notUser = ~QFileDevice::Permissions(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    QCOMPARE(QFile::permissions(ini) & notUser, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
}

void TestSitefRepair::backupsNeverOverwriteEachOther()
{
    // The name in capitals is accepted, yet the backups below are expected under the usual
    // spelling.
    const QString ini = path("CLISITEF.INI");
    write(ini, kIni);

    const QString first = fixClisitefPort(ini, QStringLiteral("COM7"), m_clock);
    // The clock has not moved, so the plain name is taken and this backup must get "-2" at its
    // end.
    const QString second = fixClisitefPort(ini, QStringLiteral("COM8"), m_clock);
    // A time before the epoch: -5 seconds must give "antes-0", not a negative number in the name.
    m_clock.set(QDateTime::fromSecsSinceEpoch(-5, Qt::UTC));
    const QString early = fixClisitefPort(ini, QStringLiteral("COM9"), m_clock);

    QCOMPARE(first, path("CliSitef.ini.antes-1767225600"));
    QCOMPARE(second, path("CliSitef.ini.antes-1767225600-2"));
    QCOMPARE(early, path("CliSitef.ini.antes-0"));
    // Each backup holds the file as it was just before its own repair: COM3, then COM7, then COM8,
    // while the file itself ends with COM9.
    QCOMPARE(readAll(first), kIni);
    QCOMPARE(readAll(second), kFixed);
    QVERIFY(readAll(early).contains("Porta=COM8\r\n"));
    QVERIFY(readAll(ini).contains("Porta=COM9\r\n"));
}

void TestSitefRepair::refusedRepairsTouchNothing_data()
{
    QTest::addColumn<QString>("iniName");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error"); // "INI" stands for the ini path

    QTest::newRow("not the agent's ini") << "CliSitef.ini.bak"
                                         << "COM3"
                                         << "Sólo se puede corregir el CliSitef.ini del agente de SiTef.";
    // The message must quote the port with its blanks, although a valid port is written without
    // them.
    QTest::newRow("not a port, quoted as received") << "CliSitef.ini"
                                                    << " COM1234 "
                                                    << "« COM1234 » no es un puerto serie.";
    // Written as it stands, this value would add a section of its own to the ini file.
    QTest::newRow("a line break is no port") << "CliSitef.ini"
                                             << "COM3\r\n[Otra]"
                                             << "«COM3\r\n[Otra]» no es un puerto serie.";
    QTest::newRow("file missing") << "sub/CliSitef.ini"
                                  << "COM3"
                                  << "No se pudo leer INI: No such file or directory";
}

void TestSitefRepair::refusedRepairsTouchNothing()
{
    QFETCH(QString, iniName);
    QFETCH(QString, port);
    QFETCH(QString, error);
    // The "sub" folder is not created, so that row meets a path that cannot be opened.
    if (!iniName.startsWith("sub/"))
        write(path(iniName), kIni);
    const QString ini = path(iniName);

    QCOMPARE(errorOf([&] { fixClisitefPort(ini, port, m_clock); }), error.replace("INI", ini));
    QVERIFY(backups().isEmpty());
    if (QFile::exists(ini))
        QCOMPARE(readAll(ini), kIni);
}

void TestSitefRepair::failedBackupLeavesTheFileAlone()
{
    const QString ini = path("CliSitef.ini");
    write(ini, kIni);
    QString error;
    {
        // Eight bytes are too few for a copy of the 46-byte file, so the repair has to stop at the
        // backup, before it touches the ini file.
        FileSizeLimit full(8);
        error = errorOf([&] { fixClisitefPort(ini, QStringLiteral("COM7"), m_clock); });
    }
    QVERIFY2(error.startsWith("No se pudo guardar la copia del .ini: "), qPrintable(error));
    QCOMPARE(readAll(ini), kIni);
    QVERIFY(backups().isEmpty()); // no half copy left behind
}

void TestSitefRepair::failedWriteKeepsTheOldFileAndTheBackup()
{
    // The old file fits under the limit, the longer new one does not.
    const QString ini = path("CliSitef.ini");
    // 22 bytes, and the limit is set to just that: the backup fits exactly. With "/dev/ttyUSB0" in
    // place of "COM3" the new file needs 30 bytes, so only its write fails.
    const QByteArray old = "[PinPad]\r\nPorta=COM3\r\n";
    write(ini, old);
    QString error;
    {
        FileSizeLimit full(rlim_t(old.size()));
        error = errorOf([&] { fixClisitefPort(ini, QStringLiteral("/dev/ttyUSB0"), m_clock); });
    }
    QVERIFY2(error.startsWith("No se pudo escribir " + ini + ": "), qPrintable(error));
    QCOMPARE(readAll(ini), old);
    QCOMPARE(backups(), QStringList { "CliSitef.ini.antes-1767225600" });
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2); // no temporary file left
}

void TestSitefRepair::repairRestartsTheAgentBesideTheFile()
{
    const QString ini = path("CliSitef.ini");
    const QString agent = path("e-sitef.exe");
    write(ini, kIni);
    write(agent, "program");

    // The agent is stopped first and started with the ini's folder as its own. The one pause of
    // 1500 ms is recorded in a separate list, so its place between the two calls is not checked
    // here.
    const QString backup = fixPortAndRestartAgent(ini, agent, QStringLiteral("COM7"), context());

    QCOMPARE(backup, path("CliSitef.ini.antes-1767225600"));
    QCOMPARE(readAll(ini), kFixed);
    QCOMPARE(m_processes.calls, QStringList({ "stop", QStringLiteral("start %1 in %2").arg(agent, m_dir->path()) }));
    QCOMPARE(m_pauses, QList<std::chrono::milliseconds> { 1500ms });
}

void TestSitefRepair::agentOutsideTheFolderIsNeverStarted_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");

    const QString elsewhere
        = QStringLiteral("Sólo se puede reiniciar el agente de SiTef que está en la carpeta del CliSitef.ini.");
    QTest::newRow("another program") << "DIR/cmd.exe"
                                     << "COM7"
                                     << "Sólo se puede reiniciar el agente de SiTef.";
    QTest::newRow("agent of another folder") << "DIR/otra/e-sitef.exe"
                                             << "COM7" << elsewhere;
    // The file does not exist. The expected message is the one about the folder, so a name that
    // begins like the agent's gets past the name check and fails on the next.
    QTest::newRow("agent missing") << "DIR/e-sitef-viejo.exe"
                                   << "COM7" << elsewhere;
    QTest::newRow("agent without a folder") << "e-sitef.exe"
                                            << "COM7"
                                            << "El agente de SiTef no tiene carpeta.";
    // Both values are wrong here, and the message about the port shows which one is checked first.
    QTest::newRow("the port is judged first") << "DIR/cmd.exe"
                                              << "LPT1"
                                              << "«LPT1» no es un puerto serie.";
}

void TestSitefRepair::agentOutsideTheFolderIsNeverStarted()
{
    QFETCH(QString, executable);
    QFETCH(QString, port);
    QFETCH(QString, error);
    const QString ini = path("CliSitef.ini");
    write(ini, kIni);
    // The refused programs really exist, so they are turned down for their name or folder and not
    // because they are missing.
    write(path("cmd.exe"), "program");
    QVERIFY(QDir(m_dir->path()).mkdir("otra"));
    write(path("otra/e-sitef.exe"), "program");

    QCOMPARE(errorOf([&] { fixPortAndRestartAgent(ini, executable.replace("DIR", m_dir->path()), port, context()); }),
        error);
    // A refusal has to come before the first side effect: no changed file, no backup and no
    // stopped agent.
    QCOMPARE(readAll(ini), kIni);
    QVERIFY(backups().isEmpty());
    QVERIFY(m_processes.calls.isEmpty());
}

void TestSitefRepair::agentThatDoesNotStartAgain()
{
    const QString ini = path("CliSitef.ini");
    write(ini, kIni);
    write(path("e-sitef"), "program");
    m_processes.startError = QStringLiteral("Permission denied");

    QCOMPARE(errorOf([&] { fixPortAndRestartAgent(ini, path("e-sitef"), QStringLiteral("COM7"), context()); }),
        QStringLiteral("No se pudo volver a abrir el agente de SiTef: Permission denied"));
    QCOMPARE(readAll(ini), kFixed); // the file stays repaired and its backup is there
    QCOMPARE(backups().size(), 1);
    // The stop and the start that failed. The repair is not undone when the agent stays down.
    QCOMPARE(m_processes.calls.size(), 2);
}

void TestSitefRepair::restartNeedsAnAgentWithAFolder()
{
    // Called directly, without the repair in front, the restart makes two checks of its own: the
    // path needs a folder and the name must be the agent's. Both have to fail before the agent is
    // stopped.
    QCOMPARE(errorOf([&] { killAndRestartSitefAgent(QStringLiteral("e-sitef.exe"), context()); }),
        QStringLiteral("El agente de SiTef no tiene carpeta."));
    QCOMPARE(errorOf([&] { killAndRestartSitefAgent(path("sitef.exe"), context()); }),
        QStringLiteral("Sólo se puede reiniciar el agente de SiTef."));
    QVERIFY(m_processes.calls.isEmpty());
    // Alone, the restart starts what it is given (the repair checks the folder before it comes here).
    killAndRestartSitefAgent(QStringLiteral("/opt/sitef/E-Sitef"), context());
    // The folder is taken from the path itself, and the mixed letter case of the name is accepted.
    // Neither refused call left an entry, so these two are the only ones.
    QCOMPARE(m_processes.calls, QStringList({ "stop", "start /opt/sitef/E-Sitef in /opt/sitef" }));
}

QTEST_GUILESS_MAIN(TestSitefRepair)
#include "test_sitef_repair.moc"
