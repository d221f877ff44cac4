#pragma once

// The pinpad's world as the port diagnosis meets it: a copy of the agent simulator installed as e-sitef in a
// folder of its own with its CliSitef.ini, the real pinpad commands on a dispatcher, the process table of this
// machine limited to that folder, and a port list the test sets (pseudo-terminals stand for the serial
// ports). Header-only; Linux, like every test that runs the agent's process.

#include "test_paths.h"

#include "native/dispatcher.h"
#include "native/pinpad_commands.h"
#include "native/sitef_process.h"
#include "platform/clock.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talmir::test {

// A port list the test changes between calls; read on the dispatcher's pool.
class SettablePortLister final : public native::SerialPortLister
{
public:
    void set(QList<native::SerialPortEntry> ports)
    {
        QMutexLocker lock(&m_mutex);
        m_ports = std::move(ports);
    }
    QList<native::SerialPortEntry> availablePorts() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_ports;
    }

private:
    mutable QMutex m_mutex;
    QList<native::SerialPortEntry> m_ports;
};

// A port that looks like a pinpad by its USB identity, or a plain one.
inline native::SerialPortEntry pinpadEntry(const QString& name)
{
    return { name, native::SerialPortKind::Usb, 0x1753, 0xc902, QStringLiteral("PPC930"), QStringLiteral("Gertec") };
}
inline native::SerialPortEntry plainEntry(const QString& name)
{
    return { name, native::SerialPortKind::Pci, 0, 0, {}, {} };
}

class SitefAgentFixture
{
public:
    SitefAgentFixture()
        : lister(std::make_shared<SettablePortLister>())
    {
        // An agent started again gets no arguments: this keeps it off the real agent's port.
        qputenv("TALMIR_CARD_AGENT_PORT", "0");
        // Agents the repair starts detached end up as children of this test, which reaps them.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        if (!dir.isValid())
            throw std::runtime_error("no temporary folder");
        const QString path = dir.filePath(QStringLiteral("e-sitef"));
        if (!QFile::copy(builtProgram(QStringLiteral("e-sitef")), path))
            throw std::runtime_error("the agent simulator is not built");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        agent = QFileInfo(path).canonicalFilePath();
        ini = QDir(QFileInfo(agent).path()).filePath(QStringLiteral("CliSitef.ini"));
        auto processes = std::make_shared<native::ProcSitefProcessControl>(
            native::ProcSitefProcessControl::Options { dir.path(), std::chrono::seconds(5), std::chrono::seconds(5) });
        control = processes;
        dispatcher = std::make_unique<native::Dispatcher>(2);
        native::registerPinpadCommands(*dispatcher,
            { lister, processes, std::make_shared<ManualClock>(QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC)) });
    }

    ~SitefAgentFixture()
    {
        control->stopAgents();
        for (auto& child : children) {
            child->kill();
            child->waitForFinished(2000);
        }
        reapEndedAgents();
    }

    void writeIni(const QByteArray& bytes)
    {
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            throw std::runtime_error("CliSitef.ini not written");
    }

    QByteArray readFile(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Starts the agent as a child of the test and waits until it listens.
    bool startAgent()
    {
        auto process = std::make_unique<QProcess>();
        process->setProgram(agent);
        process->setArguments({ QStringLiteral("--port"), QStringLiteral("0") });
        process->start();
        if (!process->waitForStarted(5000) || !process->waitForReadyRead(5000))
            return false;
        children.push_back(std::move(process));
        return true;
    }

    std::optional<QString> runningAgent() { return control->runningAgentPath(); }

    // Ended agents that were started detached: collected here, or they stay behind as zombies.
    static void reapEndedAgents()
    {
        const QStringList ids = QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[0-9]*") }, QDir::Dirs);
        for (const QString& id : ids) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (rest.size() > 1 && rest[0] == "Z" && rest[1].toInt() == int(::getpid()) && line.contains("(e-sitef"))
                ::waitpid(id.toInt(), nullptr, WNOHANG);
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<SettablePortLister> lister;
    std::shared_ptr<native::SitefProcessControl> control;
    std::unique_ptr<native::Dispatcher> dispatcher;
    std::vector<std::unique_ptr<QProcess>> children;
    QString agent;
    QString ini;
};

} // namespace talmir::test
