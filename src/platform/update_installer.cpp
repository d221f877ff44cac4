/*
 * Puts a downloaded package in place in one of two ways: the Windows class saves it to a temporary
 * file and starts it as a separate process, the other writes it over the program file. Both take
 * the whole package from memory and report failures as UpdateError. Neither looks at the
 * signature, so the caller must have verified it before.
 */
#include "platform/update_installer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryFile>

namespace talmir {

#ifdef Q_OS_WIN
void WindowsPassiveInstaller::install(const QByteArray& package, const ReleaseInfo& release)
{
    // Only the path of the URL counts, so a query does not hide the extension: "/Setup.MSI?x=1" is
    // run through msiexec. Any other ending is treated as an executable.
    const QString name = QFileInfo(release.url.path()).fileName();
    const bool msi = name.endsWith(QStringLiteral(".msi"), Qt::CaseInsensitive);
    QString path;
    {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/talmir-update-XXXXXX")
            + (msi ? QStringLiteral(".msi") : QStringLiteral(".exe")));
        // The installer outlives this process; Windows removes the temporary folder's leftovers.
        file.setAutoRemove(false);
        if (!file.open() || file.write(package) != package.size() || !file.flush())
            throw UpdateError("No se pudo guardar el instalador: " + file.errorString().toStdString());
        path = QDir::toNativeSeparators(file.fileName());
        // Its close() keeps the file open, and Windows starts no program that another handle holds for
        // writing: the file is let go here, before the installer starts.
    }
    const bool started = msi ? QProcess::startDetached(QStringLiteral("msiexec.exe"),
                             { QStringLiteral("/i"), path, QStringLiteral("/passive"), QStringLiteral("/norestart") })
                             : QProcess::startDetached(path, { QStringLiteral("/P") });
    // Success means only that the process started; how the installation ends is not known here.
    if (!started)
        throw UpdateError("No se pudo iniciar el instalador.");
}
#endif

ReplaceProgramInstaller::ReplaceProgramInstaller(QString programPath)
    : m_programPath(std::move(programPath))
{ }

void ReplaceProgramInstaller::install(const QByteArray& package, const ReleaseInfo&)
{
    QSaveFile file(m_programPath);
    if (!file.open(QIODevice::WriteOnly))
        throw UpdateError("No se pudo instalar la actualización: " + file.errorString().toStdString());
    // Set before the commit, so the program is already executable when it appears under its final
    // name.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Until commit() succeeds the old program stays in place, and a short write discards the new
    // file.
    if (file.write(package) != package.size() || !file.commit())
        throw UpdateError("No se pudo instalar la actualización: " + file.errorString().toStdString());
}

} // namespace talmir
