/*
 * Starts the companion program as a child process and lets the caller follow it with blocking
 * waits. start() picks the folder, launches hka-sidecar and hands the running QProcess to a
 * wrapper that owns it. The waits drive QProcess themselves, so no event loop is needed, and move
 * what arrived into two byte buffers that output() and errorOutput() decode. Destroying the
 * wrapper kills a child still running.
 */
#include "native/companion_launcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QThread>

namespace talmir::native {

namespace {

class QtCompanionProcess final : public CompanionProcess
{
public:
    explicit QtCompanionProcess(std::unique_ptr<QProcess> process)
        : m_process(std::move(process))
    { }

    ~QtCompanionProcess() override
    {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }

    Stop waitForFirstLine(std::chrono::milliseconds deadline) override
    {
        const QDeadlineTimer timer(deadline);
        for (;;) {
            // Output is taken in before the state is looked at, so a line printed just before the
            // child ended counts as LineFeed, not Ended. A deadline of 0 still gets this one look.
            collect();
            if (m_output.contains('\n'))
                return Stop::LineFeed;
            if (m_process->state() == QProcess::NotRunning)
                return Stop::Ended;
            if (timer.hasExpired())
                return Stop::Deadline;
            if (!m_process->waitForReadyRead(int(std::max<qint64>(1, timer.remainingTime())))
                && m_process->state() != QProcess::NotRunning && !timer.hasExpired())
                QThread::msleep(5); // output closed while the child goes on: do not spin
        }
    }

    bool waitForEnd(std::optional<std::chrono::milliseconds> deadline) override
    {
        const QDeadlineTimer timer = deadline ? QDeadlineTimer(*deadline) : QDeadlineTimer(QDeadlineTimer::Forever);
        while (m_process->state() != QProcess::NotRunning) {
            if (timer.hasExpired()) {
                collect();
                return false;
            }
            // Waits in slices of at most one second: a 2500 ms deadline gives about 1000, 1000 and
            // 500. An endless timer reports -1 as remaining time, which the clamp would turn into
            // 1 ms slices, hence its own case.
            const qint64 slice = timer.isForever() ? 1000 : std::clamp<qint64>(timer.remainingTime(), 1, 1000);
            m_process->waitForFinished(int(slice));
            collect();
        }
        collect();
        return true;
    }

    void kill() override
    {
        if (m_process->state() == QProcess::NotRunning)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
        collect();
    }

    // Decoded from the whole buffer each time, so a UTF-8 character split between two reads comes
    // out intact.
    QString output() const override { return QString::fromUtf8(m_output); }
    QString errorOutput() const override { return QString::fromUtf8(m_errorOutput); }

private:
    void collect()
    {
        m_output += m_process->readAllStandardOutput();
        m_errorOutput += m_process->readAllStandardError();
    }

    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    QByteArray m_errorOutput;
};

} // namespace

ProcessCompanionLauncher::ProcessCompanionLauncher(std::optional<QString> folder)
    : m_folder(std::move(folder))
{ }

std::unique_ptr<CompanionProcess> ProcessCompanionLauncher::start(const QStringList& arguments) const
{
    QString folder;
    if (m_folder) {
        // A folder given but empty is not replaced by the program's own; it fails below as Locate.
        folder = *m_folder;
    } else if (QCoreApplication::instance()) {
        folder = QCoreApplication::applicationDirPath();
    }
    if (folder.isEmpty())
        throw CompanionLaunchError(
            CompanionLaunchError::Kind::Locate, QStringLiteral("no se conoce la carpeta del programa"));
#ifdef Q_OS_WIN
    const QString program = QDir(folder).filePath(QStringLiteral("hka-sidecar.exe"));
#else
    const QString program = QDir(folder).filePath(QStringLiteral("hka-sidecar"));
#endif
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setInputChannelMode(QProcess::ManagedInputChannel);
    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted(10000))
        throw CompanionLaunchError(CompanionLaunchError::Kind::Launch, process->errorString());
    return std::make_unique<QtCompanionProcess>(std::move(process));
}

} // namespace talmir::native
