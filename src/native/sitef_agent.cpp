#include "native/sitef_agent.h"

#include "native/native_args_checks.h"
#include "native/sitef_ini.h"
#include "platform/clock.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <thread>

namespace talmir::native {

namespace {

const QString kIniName = QStringLiteral("CliSitef.ini");

// Where the last component of a path starts; -1 when the path has no folder part.
qsizetype lastSeparator(const QString& path)
{
#ifdef Q_OS_WIN
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    return path.lastIndexOf(QLatin1Char('/'));
#endif
}

QString lastComponent(const QString& path)
{
    return path.mid(lastSeparator(path) + 1);
}

// The folder of a path as written ("/" and "C:\" stay themselves); none without a folder part.
std::optional<QString> folderOf(const QString& path)
{
    const qsizetype separator = lastSeparator(path);
    if (separator < 0)
        return std::nullopt;
    const QString folder = path.left(separator);
    if (folder.isEmpty() || folder.endsWith(QLatin1Char(':')))
        return path.left(separator + 1);
    return folder;
}

// Another file in the same folder, written with the path's own separator.
QString siblingPath(const QString& path, const QString& name)
{
    return path.left(lastSeparator(path) + 1) + name;
}

bool isAgentName(const QString& fileName)
{
    return fileName.toLower().startsWith(QLatin1String(SITEF_PROCESS_NAME));
}

// A remembered path counts only when it is an existing program named like the agent: the same test a
// path passes before it is started.
bool isAgentProgram(const QString& path)
{
    return isAgentName(lastComponent(path)) && QFileInfo(path).isFile();
}

QJsonValue textOrNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue();
}

void checkIniAndPort(const QString& ini, const QString& port)
{
    if (!isCliSitefIniName(lastComponent(ini)))
        throw SitefError(QStringLiteral("Sólo se puede corregir el CliSitef.ini del agente de SiTef."));
    if (!acceptedPortName(port))
        throw SitefError(QStringLiteral("«%1» no es un puerto serie.").arg(port));
}

QString checkedAgentFolder(const QString& executable)
{
    if (!isAgentName(lastComponent(executable)))
        throw SitefError(QStringLiteral("Sólo se puede reiniciar el agente de SiTef."));
    const auto folder = folderOf(executable);
    if (!folder)
        throw SitefError(QStringLiteral("El agente de SiTef no tiene carpeta."));
    return *folder;
}

// A repair starts a program: only the agent itself (the file named e-sitef, not a link to something else)
// that lives beside the file being repaired.
void checkAgentBesideIni(const QString& executable, const QString& ini)
{
    const QString folder = checkedAgentFolder(executable);
    if (QFileInfo(executable).isSymLink())
        throw SitefError(QStringLiteral("El agente de SiTef debe ser el programa mismo, no un enlace a otro archivo."));
    const QString exeFolder = QFileInfo(folder).canonicalFilePath();
    const auto iniFolder = folderOf(ini);
    const QString iniCanonical = QFileInfo(iniFolder.value_or(QStringLiteral("."))).canonicalFilePath();
    if (!isAgentExecutablePath(executable) || exeFolder.isEmpty() || exeFolder != iniCanonical)
        throw SitefError(
            QStringLiteral("Sólo se puede reiniciar el agente de SiTef que está en la carpeta del CliSitef.ini."));
}

// Unbuffered writes until everything is out. A buffered QFileDevice may take a short write (a full disk) for
// success; here the next attempt fails and leaves the system's reason in errorString().
bool writeFully(QFileDevice& file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// A backup never replaces an earlier one: a second repair in the same second gets "-2", and so on.
QString writeBackup(const QString& ini, const QByteArray& bytes, const Clock& clock)
{
    const qint64 seconds = std::max<qint64>(0, clock.now().toSecsSinceEpoch());
    const QString base = siblingPath(ini, kIniName + QLatin1String(".antes-") + QString::number(seconds));
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString candidate = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        const QFileInfo info(candidate);
        if (info.exists() || info.isSymLink())
            continue;
        QFile backup(candidate);
        if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (QFileInfo::exists(candidate))
                continue; // another repair took the name meanwhile
            throw SitefError(QStringLiteral("No se pudo guardar la copia del .ini: %1").arg(backup.errorString()));
        }
        if (!writeFully(backup, bytes)) {
            const QString reason = backup.errorString();
            backup.close();
            backup.remove();
            throw SitefError(QStringLiteral("No se pudo guardar la copia del .ini: %1").arg(reason));
        }
        backup.close();
        return candidate;
    }
    throw SitefError(QStringLiteral("No se pudo guardar la copia del .ini: %1")
                         .arg(QStringLiteral("hay demasiadas copias con la misma hora")));
}

} // namespace

QString findSitefAgent(const std::optional<QString>& conocido, SitefProcessControl& processes)
{
    std::optional<QString> executable = processes.runningAgentPath();
    const bool running = executable.has_value();
    if (!executable && conocido && isAgentProgram(*conocido))
        executable = conocido;

    std::optional<QString> ini;
    std::optional<QString> port;
    if (executable && folderOf(*executable)) {
        const QString candidate = siblingPath(*executable, kIniName);
        if (QFileInfo::exists(candidate)) {
            ini = candidate;
            QFile file(candidate);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray content = file.readAll();
                if (file.error() == QFileDevice::NoError)
                    port = pinpadPortOf(content);
            }
        }
    }

    const QJsonObject info {
        { QLatin1String("corriendo"), running },
        { QLatin1String("ejecutable"), textOrNull(executable) },
        { QLatin1String("ini"), textOrNull(ini) },
        { QLatin1String("puerto"), textOrNull(port) },
    };
    return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
}

QString fixClisitefPort(const QString& ini, const QString& port, const Clock& clock)
{
    checkIniAndPort(ini, port);
    const QString name = *acceptedPortName(port);

    QFile file(ini);
    if (!file.open(QIODevice::ReadOnly))
        throw SitefError(QStringLiteral("No se pudo leer %1: %2").arg(ini, file.errorString()));
    const QByteArray old = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SitefError(QStringLiteral("No se pudo leer %1: %2").arg(ini, file.errorString()));
    file.close();

    const QByteArray updated = withPinpadPort(old, name);
    const QString backup = writeBackup(ini, old, clock);

    // The new content goes to a temporary file that then takes the old one's place: the agent never
    // reads half a file, and a failed write leaves the old one as it was.
    QSaveFile out(ini);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeFully(out, updated) || !out.commit())
        throw SitefError(QStringLiteral("No se pudo escribir %1: %2").arg(ini, out.errorString()));
    return backup;
}

void killAndRestartSitefAgent(const QString& executable, const SitefRepairContext& context)
{
    const QString folder = checkedAgentFolder(executable);
    context.processes.stopAgents();
    if (context.pause)
        context.pause(SITEF_RESTART_PAUSE);
    else
        std::this_thread::sleep_for(SITEF_RESTART_PAUSE);
    if (const auto error = context.processes.startAgent(executable, folder))
        throw SitefError(QStringLiteral("No se pudo volver a abrir el agente de SiTef: %1").arg(*error));
}

QString fixPortAndRestartAgent(
    const QString& ini, const QString& executable, const QString& port, const SitefRepairContext& context)
{
    checkIniAndPort(ini, port);
    checkAgentBesideIni(executable, ini);
    const QString backup = fixClisitefPort(ini, port, context.clock);
    killAndRestartSitefAgent(executable, context);
    return backup;
}

} // namespace talmir::native
