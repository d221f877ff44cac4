/*
 * Puts checks in front of the system's open and reveal calls. Opener tests a link by its scheme,
 * or a file by its presence in m_written, and calls the SystemOpener only when that passes;
 * DesktopOpener is the one that reaches the desktop. Refusals and system failures both end as
 * OpenerError, with different texts.
 */
#include "platform/opener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace talmir {

bool DesktopOpener::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

bool DesktopOpener::revealInFolder(const QString& filePath)
{
#ifdef Q_OS_WIN
    QProcess explorer;
    explorer.setProgram(QStringLiteral("explorer.exe"));
    // Passed as native arguments so that QProcess adds no quoting of its own: only the path is
    // quoted, as in /select,"C:\a b\c.pdf".
    explorer.setNativeArguments(QStringLiteral("/select,\"%1\"").arg(QDir::toNativeSeparators(filePath)));
    return explorer.startDetached();
#else
    // Linux file managers have no common way to select a file: the folder is opened.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(filePath).absolutePath()));
#endif
}

// system is held by reference and must outlive this object; a null written refuses every file.
Opener::Opener(SystemOpener& system, std::shared_ptr<const WrittenFiles> written)
    : m_system(system)
    , m_written(std::move(written))
{ }

bool Opener::isAllowedUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    // These have no host; the address or number is the path, as in tel:123.
    if (scheme == QLatin1String("mailto") || scheme == QLatin1String("tel"))
        return !url.path().isEmpty();
    return false;
}

void Opener::openUrl(const QUrl& url)
{
    if (!isAllowedUrl(url))
        throw OpenerError("No se permite abrir esa dirección.");
    if (!m_system.openUrl(url))
        throw OpenerError("No se pudo abrir la dirección.");
}

void Opener::openPath(const QString& filePath)
{
    if (!m_written || !m_written->contains(filePath))
        throw OpenerError("Sólo se pueden abrir los documentos que guardó el POS.");
    if (!m_system.openUrl(QUrl::fromLocalFile(QFileInfo(filePath).canonicalFilePath())))
        throw OpenerError("No se pudo abrir el documento.");
}

void Opener::revealItemInDir(const QString& filePath)
{
    if (!m_written || !m_written->contains(filePath))
        throw OpenerError("Sólo se pueden mostrar los documentos que guardó el POS.");
    if (!m_system.revealInFolder(QFileInfo(filePath).canonicalFilePath()))
        throw OpenerError("No se pudo mostrar el documento en su carpeta.");
}

} // namespace talmir
