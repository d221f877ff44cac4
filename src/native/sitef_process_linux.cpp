#include "native/sitef_process.h"

#ifdef Q_OS_LINUX

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace talmir::native {

namespace {

using namespace std::chrono_literals;

// After SIGKILL a process ends at once unless it is stuck in the kernel; do not wait long for that.
constexpr auto kKillGrace = 2000ms;

// Through syscall(): the C library's own wrappers are declared without C linkage in some versions.
int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int signalPidfd(int pidfd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct AgentProcess
{
    pid_t pid = 0;
    QString executable;
};

std::optional<QString> executableOf(pid_t pid)
{
    char link[48];
    std::snprintf(link, sizeof link, "/proc/%d/exe", int(pid));
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(link, target.data(), size_t(target.size()));
    if (length <= 0 || length >= target.size())
        return std::nullopt; // gone, a zombie, another user's, or a kernel thread
    target.truncate(length);
    return QFile::decodeName(target);
}

bool isAgentExecutable(const QString& path, const QString& onlyUnder)
{
    const QString name = QFileInfo(path).fileName().toLower();
    const QString agent = QString::fromLatin1(SITEF_PROCESS_NAME);
    if (name != agent && name != agent + QLatin1String(".exe"))
        return false;
    return onlyUnder.isEmpty() || path.startsWith(onlyUnder + QLatin1Char('/'));
}

std::vector<pid_t> processIds()
{
    std::vector<pid_t> ids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return ids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && id > 0)
            ids.push_back(pid_t(id));
    }
    ::closedir(proc);
    std::sort(ids.begin(), ids.end());
    return ids;
}

QList<AgentProcess> runningAgents(const QString& onlyUnder, const QDeadlineTimer& deadline)
{
    QList<AgentProcess> agents;
    for (const pid_t id : processIds()) {
        if (deadline.hasExpired())
            break;
        if (const auto executable = executableOf(id); executable && isAgentExecutable(*executable, onlyUnder))
            agents.append({ id, *executable });
    }
    return agents;
}

// A process being stopped, held by a pidfd so that a signal never reaches a process that took its pid.
struct Target
{
    pid_t pid = 0;
    int pidfd = -1;
};

bool hasEnded(const Target& target)
{
    if (target.pidfd >= 0) {
        pollfd probe { target.pidfd, POLLIN, 0 };
        return ::poll(&probe, 1, 0) != 0;
    }
    return !executableOf(target.pid).has_value();
}

void signalTarget(const Target& target, int signal)
{
    if (target.pidfd >= 0)
        signalPidfd(target.pidfd, signal);
    else
        ::kill(target.pid, signal);
}

// Waits until every target has ended or the deadline passes; answers the ones still running.
std::vector<Target> waitForEnd(std::vector<Target> targets, const QDeadlineTimer& deadline)
{
    for (;;) {
        std::erase_if(targets, hasEnded);
        if (targets.empty() || deadline.hasExpired())
            return targets;
        std::vector<pollfd> fds;
        for (const Target& target : targets) {
            if (target.pidfd >= 0)
                fds.push_back({ target.pidfd, POLLIN, 0 });
        }
        // Targets without a pidfd are looked at again every 50 ms.
        const int wait = int(std::min<qint64>(deadline.remainingTime(), 50));
        if (fds.empty() || fds.size() < targets.size())
            ::usleep(useconds_t(wait) * 1000);
        else
            ::poll(fds.data(), nfds_t(fds.size()), wait);
    }
}

} // namespace

ProcSitefProcessControl::ProcSitefProcessControl()
    : ProcSitefProcessControl(Options {})
{ }

ProcSitefProcessControl::ProcSitefProcessControl(Options options)
    : m_options(std::move(options))
{
    if (!m_options.onlyUnder.isEmpty())
        m_options.onlyUnder = QFileInfo(m_options.onlyUnder).canonicalFilePath();
}

std::optional<QString> ProcSitefProcessControl::runningAgentPath()
{
    const auto agents = runningAgents(m_options.onlyUnder, QDeadlineTimer(m_options.lookupTimeout));
    if (agents.isEmpty())
        return std::nullopt;
    return agents.first().executable;
}

void ProcSitefProcessControl::stopAgents()
{
    std::vector<Target> targets;
    for (const AgentProcess& agent : runningAgents(m_options.onlyUnder, QDeadlineTimer(m_options.lookupTimeout))) {
        Target target { agent.pid, openPidfd(agent.pid) };
        if (target.pidfd < 0 && errno == ESRCH)
            continue;
        // The pid is held now; make sure it still belongs to the agent that was found.
        if (executableOf(agent.pid) != agent.executable) {
            if (target.pidfd >= 0)
                ::close(target.pidfd);
            continue;
        }
        signalTarget(target, SIGTERM);
        targets.push_back(target);
    }
    const std::vector<Target> all = targets;
    auto stubborn = waitForEnd(std::move(targets), QDeadlineTimer(m_options.stopTimeout));
    for (const Target& target : stubborn)
        signalTarget(target, SIGKILL);
    waitForEnd(std::move(stubborn), QDeadlineTimer(kKillGrace));
    for (const Target& target : all) {
        if (target.pidfd >= 0)
            ::close(target.pidfd);
    }
}

std::optional<QString> ProcSitefProcessControl::startAgent(const QString& executable, const QString& folder)
{
    // startDetached gives the agent its own session: it outlives the till and is not its child.
    QProcess process;
    process.setProgram(executable);
    process.setArguments({});
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        return process.errorString();
    return std::nullopt;
}

std::unique_ptr<SitefProcessControl> systemSitefProcessControl()
{
    return std::make_unique<ProcSitefProcessControl>();
}

} // namespace talmir::native

#endif
