/*
 * Writes documents under cleaned names into one folder and remembers which ones it wrote.
 * writeNewFile cleans the name, puts numbered candidates to allowedTarget until one can be
 * created, and records the finished file in the shared WrittenFiles. contains() later answers from
 * that record, after looking at the file on disk again.
 */
#include "platform/downloads_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace talmir {

void WrittenFiles::add(const QString& canonicalPath)
{
    QMutexLocker lock(&m_mutex);
    m_paths.insert(canonicalPath);
}

bool WrittenFiles::contains(const QString& path) const
{
    // The disk is examined before the lock is taken, so a slow drive does not hold up other
    // threads.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    QMutexLocker lock(&m_mutex);
    return m_paths.contains(info.canonicalFilePath());
}

DownloadsWriter::DownloadsWriter(QString downloadsFolder, std::shared_ptr<WrittenFiles> written)
    : m_folder(std::move(downloadsFolder))
    , m_written(std::move(written))
{ }

QString DownloadsWriter::defaultDownloadsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString DownloadsWriter::cleanFileName(const QString& name)
{
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        const bool refused
            = c.unicode() < 0x20 || c.category() == QChar::Other_Control || QStringView(u"<>:\"/\\|?*").contains(c);
        clean.append(refused ? QLatin1Char('_') : c);
    }
    // For example " ..a?b.pdf. " has become " ..a_b.pdf. " by now and leaves the two loops as
    // "a_b.pdf"; "..." ends up empty and takes the fallback name.
    while (!clean.isEmpty() && (clean.endsWith(QLatin1Char(' ')) || clean.endsWith(QLatin1Char('.'))))
        clean.chop(1);
    // No hidden files either.
    while (clean.startsWith(QLatin1Char(' ')) || clean.startsWith(QLatin1Char('.')))
        clean.remove(0, 1);
    if (clean.isEmpty())
        clean = QStringLiteral("documento");

    // Tested after the trimming, since ".con" turns into a reserved name only then. An extension
    // does not help: "nul.txt" becomes "_nul.txt", while "contrato.pdf" passes.
    static const QRegularExpression reserved(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"), QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(clean).hasMatch())
        clean.prepend(QLatin1Char('_'));

    constexpr qsizetype limit = 200;
    if (clean.size() > limit) {
        // An ending longer than 16 characters, dot included, is not treated as an extension. A
        // 250-character name ending in ".pdf" keeps its first 196 characters plus ".pdf".
        const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot > 0 && clean.size() - dot <= 16 ? clean.mid(dot) : QString();
        clean = clean.left(limit - extension.size()) + extension;
    }
    return clean;
}

std::optional<QString> DownloadsWriter::allowedTarget(const QString& relativePath) const
{
    // The canonical path of a missing folder is empty, so nothing is allowed until the folder
    // exists; writeNewFile creates it first for that reason.
    const QString downloads = QFileInfo(m_folder).canonicalFilePath();
    if (downloads.isEmpty())
        return std::nullopt;
    const QFileInfo target(QDir(m_folder).filePath(relativePath));
    if (target.fileName() != cleanFileName(target.fileName()))
        return std::nullopt;
    if (QFileInfo(target.absolutePath()).canonicalFilePath() != downloads)
        return std::nullopt;
    // exists() is false for a link whose target is gone, so links are tested separately.
    if (target.exists() || target.isSymLink())
        return std::nullopt;
    return downloads + QLatin1Char('/') + target.fileName();
}

QString DownloadsWriter::writeNewFile(const QString& fileName, const QByteArray& bytes)
{
    if (!QDir().mkpath(m_folder))
        throw DownloadsError("No se pudo crear la carpeta de Descargas.");
    const QString clean = cleanFileName(fileName);
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? clean.left(dot) : clean;
    const QString extension = dot > 0 ? clean.mid(dot) : QString();

    // "nota.pdf" is tried first, then "nota (1).pdf" up to "nota (999).pdf". Every refusal moves
    // on to the next number, so a folder that accepts no new file ends in the exception after the
    // loop.
    for (int n = 0; n < 1000; ++n) {
        const QString candidate = n == 0 ? clean : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        const auto target = allowedTarget(candidate);
        if (!target)
            continue;
        QFile file(*target);
        // NewOnly refuses a file or link that appeared since the check.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        // Flushing here brings out write errors while the file can still be removed, before it is
        // recorded as written.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            const QString reason = file.errorString();
            file.close();
            file.remove();
            throw DownloadsError(
                "No se pudo escribir " + clean.toStdString() + " en Descargas: " + reason.toStdString());
        }
        file.close();
        m_written->add(QFileInfo(*target).canonicalFilePath());
        return *target;
    }
    throw DownloadsError("No se pudo escribir " + clean.toStdString() + " en Descargas.");
}

} // namespace talmir
