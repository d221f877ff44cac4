/*
 * Runs the companion program once per call and turns what it prints into a reply or an HkaError.
 * The public commands only build arguments and, for the file commands, texts and a deadline; the
 * work takes one of two paths. runPlain lets the program end by itself, within an optional bound,
 * while runWithFile passes the commands in a temporary file, waits for the first line and then
 * ends the child. Both finish in replyOf, and companion errors from writing the file or starting
 * the program become HkaError on the way. Calls change no member, but the runner is held by
 * reference and must outlive the object.
 */
#include "native/hka_runs.h"

#include "native/hka_error.h"
#include "native/hka_json.h"

#include <QCoreApplication>
#include <QDir>

namespace talmir::native {

using talmir::CompanionError;
using talmir::CompanionRun;
using talmir::PrivateTempFile;

namespace {

const QString kLibrary = QStringLiteral("TfhkaNet.dll");

// The commands handed to the companion, in a private temporary file removed when the run ends.
std::unique_ptr<PrivateTempFile> writeCommandsFile(
    const QString& prefix, const QStringList& commands, const QString& failureText)
{
    try {
        return std::make_unique<PrivateTempFile>(prefix, QStringLiteral(".json"), commandsFileContent(commands));
    } catch (const CompanionError& e) {
        // `failureText` must hold one %1, which receives the detail of the companion's error.
        throw HkaError(failureText.arg(e.detail()));
    }
}

// What was printed decides, not how the program ended: output that is blank after trimming counts
// as no reply, and stderr then goes into the error to show the cause.
QString replyOf(const CompanionRun& process)
{
    const QString reply = process.output().trimmed();
    if (reply.isEmpty())
        throw HkaError(QStringLiteral("El sidecar no devolvió respuesta. stderr: %1").arg(process.errorOutput()));
    return reply;
}

} // namespace

// What sets one file command apart from another; runWithFile treats them all alike.
struct HkaRuns::FileCommand
{
    QString mode; // "--emit"
    QString fileOption; // "--emit-file"
    QString filePrefix; // "hka_emit_"
    // Holds a %1 for the error detail, unlike `deadlineText`, which is thrown as it stands.
    QString writeFailure;
    QString deadlineText;
    std::chrono::milliseconds deadline;
};

HkaRuns::HkaRuns(const CompanionRunner& runner, std::optional<QString> resourceFolder, HkaRunTimings timings)
    : m_runner(runner)
    , m_resourceFolder(std::move(resourceFolder))
    , m_timings(timings)
{ }

std::optional<QString> HkaRuns::programResourceFolder()
{
    // Qt can tell the program's folder only once an application object exists.
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString folder = QCoreApplication::applicationDirPath();
    return folder.isEmpty() ? std::nullopt : std::optional(folder);
}

QString HkaRuns::libraryPath() const
{
    if (!m_resourceFolder)
        return kLibrary; // the companion then relies on the system's library search
    // On Windows the folder "C:/Till" gives "C:\Till\TfhkaNet.dll".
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

std::unique_ptr<CompanionRun> startCompanion(const CompanionRunner& runner, const QStringList& arguments)
{
    try {
        return runner.start(arguments);
    } catch (const CompanionError& e) {
        // A program that was not found and one that would not start get different texts, so the
        // user knows which it was.
        if (e.kind() == CompanionError::Kind::Locate)
            throw HkaError(QStringLiteral("No se pudo localizar el sidecar fiscal: %1").arg(e.detail()));
        throw HkaError(QStringLiteral("No se pudo lanzar el sidecar fiscal: %1").arg(e.detail()));
    }
}

} // namespace

QString HkaRuns::runPlain(const QStringList& arguments) const
{
    const auto process = startCompanion(m_runner, arguments);
    // The block dereferences `plainBound`, so it relies on waitForEnd answering false only when a
    // bound was set.
    if (!process->waitForEnd(m_timings.plainBound)) {
        process->kill();
        // The cast drops the fraction: 10 minutes give 10 and 90 seconds give 1, while 30 seconds
        // give 0, which the message raises to 1.
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*m_timings.plainBound).count();
        throw HkaError(QStringLiteral("El sidecar fiscal no terminó en %1 minutos y se detuvo. Revise la impresora "
                                      "fiscal y su reporte X antes de repetir la operación.")
                           .arg(std::max<qint64>(1, minutes)));
    }
    return replyOf(*process);
}

QString HkaRuns::runWithFile(const FileCommand& kind, const QString& port, const QStringList& commands) const
{
    // The file must exist before the start because its path is one of the arguments; when it
    // cannot be written, no program is started.
    const auto file = writeCommandsFile(kind.filePrefix, commands, kind.writeFailure);
    const QStringList arguments = { QStringLiteral("--port"), port, kind.mode, kind.fileOption, file->path(),
        QStringLiteral("--dll"), libraryPath() };
    const auto process = startCompanion(m_runner, arguments);
    const CompanionRun::Stop stop = process->waitForFirstLine(kind.deadline);
    // Only the first line is wanted: the file goes first, then the child, even if it would go on printing.
    file->remove();
    process->kill();
    // Tested after the clean-up, so a timeout leaves neither file nor child behind. Any other stop
    // goes on to replyOf, which throws if nothing was printed.
    if (stop == CompanionRun::Stop::Deadline)
        throw HkaError(kind.deadlineText);
    return replyOf(*process);
}

QString HkaRuns::hkaRun(const QString& port, const std::optional<QString>& cmd) const
{
    QStringList arguments = { QStringLiteral("--port"), port, QStringLiteral("--dll"), libraryPath() };
    // An absent `cmd` leaves the option out; an empty one still adds "--cmd" followed by an empty
    // argument.
    if (cmd)
        arguments << QStringLiteral("--cmd") << *cmd;
    return runPlain(arguments);
}

QString HkaRuns::hkaEmit(const QString& port, const QStringList& commands) const
{
    // The values follow the field order of FileCommand. The first five are all strings, so two
    // swapped ones would still compile.
    const FileCommand kind { QStringLiteral("--emit"), QStringLiteral("--emit-file"), QStringLiteral("hka_emit_"),
        QStringLiteral("No se pudo escribir la factura temporal: %1"),
        QStringLiteral("Tiempo de espera agotado con la impresora fiscal. La venta continúa; la factura queda "
                       "pendiente de emisión."),
        m_timings.emitDeadline };
    return runWithFile(kind, port, commands);
}

QString HkaRuns::hkaConfig(const QString& port, const QStringList& commands) const
{
    // The deadline text spells out 15 s, the default `configDeadline`; the two have to be changed
    // together.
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
