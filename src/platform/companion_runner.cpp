/*
 * Launches a helper program that sits beside the running one and gathers what it prints.
 * CompanionRunner::start checks the file, launches it and hands the live process to a
 * CompanionRun, which owns it from then on. Bytes move from QProcess into the run's two buffers
 * only inside waitForFirstLine, waitForEnd and kill, so output() and errorOutput() show what the
 * latest of those calls gathered. PrivateTempFile stands apart from both: the object must outlive
 * the child's use of its path.
 */
#include "platform/companion_runner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace talmir {

PrivateTempFile::PrivateTempFile(const QString& prefix, const QString& suffix, const QByteArray& content)
{
    // A temporary folder that is not there reads as "", which would put the file at the root.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw CompanionError(
            CompanionError::Kind::File, QStringLiteral("no se encontró la carpeta temporal del sistema"));
    // QTemporaryFile replaces the X's and keeps what follows them: prefix "a_", process 1234 and
    // suffix ".json" give a name like "a_1234_kQzRtB.json".
    QTemporaryFile file(folder + QLatin1Char('/') + prefix + QString::number(QCoreApplication::applicationPid())
        + QStringLiteral("_XXXXXX") + suffix);
    // The local QTemporaryFile ends with this constructor and would take the file with it; from
    // here on m_path decides when the file goes.
    file.setAutoRemove(false);
    if (!file.open())
        throw CompanionError(CompanionError::Kind::File, file.errorString());
    // Stored before anything is written, because the destructor does not run when a constructor
    // throws: the failure branch below needs the path to remove the file itself.
    m_path = file.fileName();
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(content) != content.size()
        || !file.flush()) {
        // Copied before close() and the removal, which could replace the error text. The file is
        // closed first because Windows may refuse to delete an open one.
        const QString reason = file.errorString();
        file.close();
        remove();
        throw CompanionError(CompanionError::Kind::File, reason);
    }
    file.close();
}

PrivateTempFile::~PrivateTempFile()
{
    remove();
}

void PrivateTempFile::remove()
{
    // The path is kept after a removal, so the destructor tries again; that second try finds no
    // file and its result is ignored.
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

CompanionRun::CompanionRun(std::unique_ptr<QProcess> process)
    : m_process(std::move(process))
{ }

CompanionRun::~CompanionRun()
{
    kill();
}

void CompanionRun::collect()
{
    m_output += m_process->readAllStandardOutput();
    m_errorOutput += m_process->readAllStandardError();
}

CompanionRun::Stop CompanionRun::waitForFirstLine(std::chrono::milliseconds deadline)
{
    const QDeadlineTimer timer(deadline);
    for (;;) {
        // Gathering comes before the state check, so a line that arrived together with the child's
        // end is reported as LineFeed, not Ended.
        collect();
        if (m_output.contains('\n'))
            return Stop::LineFeed;
        if (m_process->state() == QProcess::NotRunning)
            return Stop::Ended;
        if (timer.hasExpired())
            return Stop::Deadline;
        // Short slices: the end of the child and output on standard error are noticed as well.
        m_process->waitForReadyRead(int(std::min<qint64>(timer.remainingTime(), 50)));
    }
}

bool CompanionRun::waitForEnd(std::optional<std::chrono::milliseconds> deadline)
{
    const QDeadlineTimer timer = deadline ? QDeadlineTimer(*deadline) : QDeadlineTimer(QDeadlineTimer::Forever);
    while (m_process->state() != QProcess::NotRunning) {
        if (timer.hasExpired()) {
            collect();
            return false;
        }
        // A timer without end reports -1 as its remaining time, which would make the wait below
        // unlimited, hence the separate case. A deadline of 2500 ms is waited in slices of about
        // 1000, 1000 and 500.
        const qint64 slice = timer.isForever() ? 1000 : std::min<qint64>(timer.remainingTime(), 1000);
        m_process->waitForFinished(int(slice));
        collect();
    }
    collect();
    return true;
}

void CompanionRun::kill()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->kill();
    // The wait lets the last output be gathered, and bounds how long the destructor can block here
    // to five seconds.
    m_process->waitForFinished(5000);
    collect();
}

bool CompanionRun::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

QString CompanionRun::output() const
{
    // The raw bytes are decoded as a whole on each call, so a character split between two reads
    // ("ó" as C3, then B3) still comes out right.
    return QString::fromUtf8(m_output);
}

QString CompanionRun::errorOutput() const
{
    return QString::fromUtf8(m_errorOutput);
}

CompanionRunner::CompanionRunner(std::optional<QString> programFolder)
    : m_folder(programFolder ? *programFolder : QCoreApplication::applicationDirPath())
{ }

QString CompanionRunner::programPath() const
{
    // An empty folder handed to the constructor ends up here too; QDir would take it as the
    // current directory.
    if (m_folder.isEmpty())
        throw CompanionError(CompanionError::Kind::Locate, QStringLiteral("no se conoce la carpeta del programa"));
    QString path = QDir(m_folder).absoluteFilePath(QLatin1String(programName));
#ifdef Q_OS_WIN
    path += QStringLiteral(".exe");
#endif
    return path;
}

std::unique_ptr<CompanionRun> CompanionRunner::start(const QStringList& arguments) const
{
    const QString path = programPath();
    const QFileInfo info(path);
    // exists() follows links, so a link to nothing reads as missing; the second test sends it on
    // to the refusal below. There both folders are compared in canonical form, so a program folder
    // that is itself reached through a link still passes.
    if (!info.exists() && !info.isSymLink())
        throw CompanionError(CompanionError::Kind::Launch, QStringLiteral("no existe %1").arg(path));
    // Only the companion itself: a link (even to a program of the same name) or anything that is not a
    // regular file in the program's folder is refused.
    if (info.isSymLink() || !info.isFile()
        || QFileInfo(info.absolutePath()).canonicalFilePath() != QFileInfo(m_folder).canonicalFilePath())
        throw CompanionError(
            CompanionError::Kind::Launch, QStringLiteral("%1 no es el programa acompañante").arg(path));

    auto process = std::make_unique<QProcess>();
    process->setProgram(info.absoluteFilePath());
    process->setArguments(arguments);
    process->setWorkingDirectory(info.absolutePath());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setInputChannelMode(QProcess::ManagedInputChannel);
#ifdef Q_OS_WIN
    process->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    process->start(QIODevice::ReadOnly);
    // When this throws, the QProcess is destroyed with the unique_ptr, which also kills a child
    // that was still starting.
    if (!process->waitForStarted(10000))
        throw CompanionError(CompanionError::Kind::Launch, process->errorString());
    return std::make_unique<CompanionRun>(std::move(process));
}

} // namespace talmir
