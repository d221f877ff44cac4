#pragma once

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace talmir {

class DownloadsError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The files this process wrote into the Downloads folder (canonical paths): the only files the opener
// may open. Shared between the writer and the opener; safe from any thread.
class WrittenFiles
{
public:
    void add(const QString& canonicalPath);
    // Whether the path, resolved now, is one of ours and still a regular file (not a link put in its place).
    bool contains(const QString& path) const;

private:
    mutable QMutex m_mutex;
    QSet<QString> m_paths;
};

// Writes documents (quote PDFs, store-credit vouchers) into the user's Downloads folder, and nowhere else.
//
// A file is always new: it lands directly in the Downloads folder (its canonical parent must be that
// folder, so "..", subfolders and links leading out are refused), under a cleaned name, and never over an
// existing file or link: when the name is taken, " (1)", " (2)", ... is put before the extension, as a
// browser does with downloads.
class DownloadsWriter
{
public:
    // Tests hand in a folder of their own.
    explicit DownloadsWriter(QString downloadsFolder = defaultDownloadsFolder(),
        std::shared_ptr<WrittenFiles> written = std::make_shared<WrittenFiles>());

    // The user's Downloads folder, as the system reports it.
    static QString defaultDownloadsFolder();

    // A single file name: path separators, characters Windows refuses (<>:"|?*) and control characters
    // become "_", blanks and dots at either end are dropped, reserved device names (CON, NUL, COM1, ...) get a
    // leading "_", and an empty result becomes "documento". At most 200 characters, extension kept.
    static QString cleanFileName(const QString& name);

    // The full path at which `relativePath` (taken from the Downloads folder) would be written, or nullopt
    // when it is not allowed: not directly in the Downloads folder once links and ".." are resolved, not a
    // clean name, or already there (a file, a folder or a link).
    std::optional<QString> allowedTarget(const QString& relativePath) const;

    // Writes `bytes` as a new file under the cleaned `fileName` and returns its full path. Throws
    // DownloadsError (Spanish text) when nothing could be written; a partly written file is removed.
    QString writeNewFile(const QString& fileName, const QByteArray& bytes);

    const QString& downloadsFolder() const { return m_folder; }
    std::shared_ptr<const WrittenFiles> writtenFiles() const { return m_written; }

private:
    QString m_folder;
    std::shared_ptr<WrittenFiles> m_written;
};

} // namespace talmir
