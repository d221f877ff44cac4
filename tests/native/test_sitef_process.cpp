#include "native/sitef_agent.h"
#include "platform/clock.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace talmir::native;

namespace {

// A copy of the agent simulator, installed in a folder of its own like the real agent.
QString installAgent(const QString& folder, const QString& name = QStringLiteral("e-sitef"))
{
    const QString path = QDir(folder).filePath(name);
    if (!QFile::copy(talmir::test::builtProgram(QStringLiteral("e-sitef")), path))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QFileInfo(path).canonicalFilePath();
}

// Starts an agent as a child of the test and waits until it listens.
std::unique_ptr<QProcess> runAgent(const QString& program)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments({ QStringLiteral("--port"), QStringLiteral("0") });
    process->start();
    if (!process->waitForStarted(5000) || !process->waitForReadyRead(5000))
        return nullptr;
    return process;
}

// Agents started detached end up as children of this test (a subreaper): collect the ones that ended,
// or they stay behind as zombies where nobody reaps.
void reapEndedAgents()
{
    const QStringList ids = QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[0-9]*") }, QDir::Dirs);
    for (const QString& id : ids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks, so read after its closing parenthesis.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[0] == "Z" && rest[1].toInt() == int(::getpid()) && line.contains("(e-sitef"))
            ::waitpid(id.toInt(), nullptr, WNOHANG);
    }
}

const QByteArray kIni = QByteArrayLiteral("[Geral]\r\nLoja=00000001\r\n[PinPad]\r\nPorta=COM3\r\n");

} // namespace

// The agent's process, found, stopped and started again for real: copies of the simulator named e-sitef.
class TestSitefProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void findsTheRunningAgentAndItsPort();
    void repairStopsAndRestartsTheAgent();
    void repairStartsAnAgentThatWasNotRunning();
    void stopsOnlyTheAgentsItFound();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ProcSitefProcessControl> m_processes;
    QString m_agent;
    QString m_ini;
    talmir::ManualClock m_clock;
    std::vector<std::unique_ptr<QProcess>> m_children;
};

void TestSitefProcess::initTestCase()
{
    QVERIFY(QFile::exists(talmir::test::builtProgram(QStringLiteral("e-sitef"))));
    // An agent started again gets no arguments: this keeps it off the real agent's port.
    qputenv("TALMIR_CARD_AGENT_PORT", "0");
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void TestSitefProcess::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_agent = installAgent(m_dir->path());
    QVERIFY(!m_agent.isEmpty());
    m_ini = QDir(QFileInfo(m_agent).path()).filePath(QStringLiteral("CliSitef.ini"));
    QFile ini(m_ini);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(kIni);
    // Agents elsewhere on this machine (another test run, a real one) are none of this test's business.
    m_processes = std::make_unique<ProcSitefProcessControl>(ProcSitefProcessControl::Options { m_dir->path(), 5s, 5s });
}

void TestSitefProcess::cleanup()
{
    m_processes->stopAgents();
    for (auto& child : m_children) {
        child->kill();
        child->waitForFinished(2000);
    }
    m_children.clear();
    reapEndedAgents();
}

void TestSitefProcess::findsTheRunningAgentAndItsPort()
{
    QCOMPARE(m_processes->runningAgentPath(), std::nullopt);
    m_children.push_back(runAgent(m_agent));
    QVERIFY(m_children.back());

    QCOMPARE(m_processes->runningAgentPath(), m_agent);
    QCOMPARE(findSitefAgent(std::nullopt, *m_processes),
        QStringLiteral(R"({"corriendo":true,"ejecutable":"%1","ini":"%2","puerto":"COM3"})").arg(m_agent, m_ini));
}

void TestSitefProcess::repairStopsAndRestartsTheAgent()
{
    m_children.push_back(runAgent(m_agent));
    QVERIFY(m_children.back());
    QProcess& before = *m_children.back();
    const qint64 oldPid = before.processId();

    const QString backup = fixPortAndRestartAgent(
        m_ini, m_agent, QStringLiteral("COM9"), { *m_processes, m_clock, [](std::chrono::milliseconds) {} });

    QVERIFY(QFile::exists(backup));
    QVERIFY(before.waitForFinished(5000)); // stopped by the repair
    QTRY_COMPARE_WITH_TIMEOUT(m_processes->runningAgentPath(), std::optional(m_agent), 5000);
    QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(oldPid)) == false
        || QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(oldPid)) != m_agent);
    QCOMPARE(findSitefAgent(std::nullopt, *m_processes),
        QStringLiteral(R"({"corriendo":true,"ejecutable":"%1","ini":"%2","puerto":"COM9"})").arg(m_agent, m_ini));
}

void TestSitefProcess::repairStartsAnAgentThatWasNotRunning()
{
    QList<std::chrono::milliseconds> pauses;
    fixPortAndRestartAgent(m_ini, m_agent, QStringLiteral("/dev/ttyACM0"),
        { *m_processes, m_clock, [&](auto pause) { pauses << pause; } });
    QCOMPARE(pauses, QList<std::chrono::milliseconds> { 1500ms });
    QTRY_COMPARE_WITH_TIMEOUT(m_processes->runningAgentPath(), std::optional(m_agent), 5000);
}

void TestSitefProcess::stopsOnlyTheAgentsItFound()
{
    // Same program, other names: a name that only begins like the agent's is not the agent.
    const QString lookalike = installAgent(m_dir->path(), QStringLiteral("e-sitef-viejo"));
    QTemporaryDir elsewhere;
    const QString other = installAgent(elsewhere.path());
    m_children.push_back(runAgent(m_agent));
    m_children.push_back(runAgent(lookalike));
    m_children.push_back(runAgent(other));
    for (const auto& child : m_children)
        QVERIFY(child);

    m_processes->stopAgents();

    QVERIFY(m_children[0]->waitForFinished(5000));
    QCOMPARE(m_children[1]->state(), QProcess::Running);
    QCOMPARE(m_children[2]->state(), QProcess::Running);
    QCOMPARE(m_processes->runningAgentPath(), std::nullopt);
    // Without the folder limit the agent of the other folder is found.
    QCOMPARE(ProcSitefProcessControl(ProcSitefProcessControl::Options { elsewhere.path(), 5s, 5s }).runningAgentPath(),
        std::optional(other));
}

QTEST_GUILESS_MAIN(TestSitefProcess)
#include "test_sitef_process.moc"
