#include "native/hka_runs.h"

#include "native/hka_error.h"
#include "native/hka_json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace talmir::native {

namespace {

const QString kLibrary = QStringLiteral("TfhkaNet.dll");

// The commands handed to the companion: a new file with a unique name in the temporary folder, readable
// by this user only, removed when this object goes whatever happened in between. A fixed name there
// could be taken over by another user's file or link, and runs would trip on each other's files.
class CommandsFile
{
public:
    CommandsFile(const QString& prefix, const QByteArray& content, const QString& failureText)
    {
        // A temporary folder that is not there reads as "" and would put the file in the working folder.
        const QString folder = QDir::tempPath();
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            throw HkaError(failureText.arg(QStringLiteral("no se encontró la carpeta temporal del sistema")));
        m_file.setFileTemplate(QDir(folder).filePath(
            prefix + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("_XXXXXX.json")));
        if (!m_file.open() || m_file.write(content) != content.size() || !m_file.flush())
            throw HkaError(failureText.arg(m_file.errorString()));
        m_file.close();
    }

    QString path() const { return m_file.fileName(); }
    void remove() { m_file.remove(); }

private:
    QTemporaryFile m_file;
};

QString replyOf(const CompanionProcess& process)
{
    const QString reply = process.output().trimmed();
    if (reply.isEmpty())
        throw HkaError(QStringLiteral("El sidecar no devolvió respuesta. stderr: %1").arg(process.errorOutput()));
    return reply;
}

} // namespace

struct HkaRuns::FileCommand
{
    QString mode; // "--emit"
    QString fileOption; // "--emit-file"
    QString filePrefix; // "hka_emit_"
    QString writeFailure;
    QString deadlineText;
    std::chrono::milliseconds deadline;
};

HkaRuns::HkaRuns(const CompanionLauncher& launcher, std::optional<QString> resourceFolder, HkaRunTimings timings)
    : m_launcher(launcher)
    , m_resourceFolder(std::move(resourceFolder))
    , m_timings(timings)
{ }

std::optional<QString> HkaRuns::programResourceFolder()
{
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString folder = QCoreApplication::applicationDirPath();
    return folder.isEmpty() ? std::nullopt : std::optional(folder);
}

QString HkaRuns::libraryPath() const
{
    if (!m_resourceFolder)
        return kLibrary; // the companion then relies on the system's library search
    return QDir::toNativeSeparators(QDir(*m_resourceFolder).filePath(kLibrary));
}

QByteArray commandsFileContent(const QStringList& commands)
{
    std::vector<QByteArray> items;
    items.reserve(std::size_t(commands.size()));
    for (const QString& command : commands)
        items.push_back(jsonString(command));
    return QByteArrayLiteral("{\"commands\":") + jsonArray(items) + '}';
}

namespace {

std::unique_ptr<CompanionProcess> startCompanion(const CompanionLauncher& launcher, const QStringList& arguments)
{
    try {
        return launcher.start(arguments);
    } catch (const CompanionLaunchError& e) {
        if (e.kind() == CompanionLaunchError::Kind::Locate)
            throw HkaError(QStringLiteral("No se pudo localizar el sidecar fiscal: %1").arg(e.detail()));
        throw HkaError(QStringLiteral("No se pudo lanzar el sidecar fiscal: %1").arg(e.detail()));
    }
}

} // namespace

QString HkaRuns::runPlain(const QStringList& arguments) const
{
    const auto process = startCompanion(m_launcher, arguments);
    if (!process->waitForEnd(m_timings.plainBound)) {
        process->kill();
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*m_timings.plainBound).count();
        throw HkaError(QStringLiteral("El sidecar fiscal no terminó en %1 minutos y se detuvo. Revise la impresora "
                                      "fiscal y su reporte X antes de repetir la operación.")
                           .arg(std::max<qint64>(1, minutes)));
    }
    return replyOf(*process);
}

QString HkaRuns::runWithFile(const FileCommand& kind, const QString& port, const QStringList& commands) const
{
    CommandsFile file(kind.filePrefix, commandsFileContent(commands), kind.writeFailure);
    const QStringList arguments = { QStringLiteral("--port"), port, kind.mode, kind.fileOption, file.path(),
        QStringLiteral("--dll"), libraryPath() };
    const auto process = startCompanion(m_launcher, arguments);
    const CompanionProcess::Stop stop = process->waitForFirstLine(kind.deadline);
    // Only the first line is wanted: the file goes first, then the child, even if it would go on printing.
    file.remove();
    process->kill();
    if (stop == CompanionProcess::Stop::Deadline)
        throw HkaError(kind.deadlineText);
    return replyOf(*process);
}

QString HkaRuns::hkaRun(const QString& port, const std::optional<QString>& cmd) const
{
    QStringList arguments = { QStringLiteral("--port"), port, QStringLiteral("--dll"), libraryPath() };
    if (cmd)
        arguments << QStringLiteral("--cmd") << *cmd;
    return runPlain(arguments);
}

QString HkaRuns::hkaEmit(const QString& port, const QStringList& commands) const
{
    const FileCommand kind { QStringLiteral("--emit"), QStringLiteral("--emit-file"), QStringLiteral("hka_emit_"),
        QStringLiteral("No se pudo escribir la factura temporal: %1"),
        QStringLiteral("Tiempo de espera agotado con la impresora fiscal. La venta continúa; la factura queda "
                       "pendiente de emisión."),
        m_timings.emitDeadline };
    return runWithFile(kind, port, commands);
}

QString HkaRuns::hkaConfig(const QString& port, const QStringList& commands) const
{
    const FileCommand kind { QStringLiteral("--config"), QStringLiteral("--config-file"), QStringLiteral("hka_config_"),
        QStringLiteral("No se pudo escribir la config temporal: %1"),
        QStringLiteral("La impresora no respondió al comando de programación (15 s). Suele ser que lo rechazó en su "
                       "estado actual: revise que tenga papel, la tapa cerrada y que no haya un documento fiscal "
                       "abierto."),
        m_timings.configDeadline };
    return runWithFile(kind, port, commands);
}

QString HkaRuns::hkaCloseZ(const QString& port) const
{
    return runPlain(
        { QStringLiteral("--port"), port, QStringLiteral("--dll"), libraryPath(), QStringLiteral("--close-z") });
}

QString HkaRuns::hkaPrintX(const QString& port) const
{
    return runPlain(
        { QStringLiteral("--port"), port, QStringLiteral("--dll"), libraryPath(), QStringLiteral("--print-x") });
}

} // namespace talmir::native
