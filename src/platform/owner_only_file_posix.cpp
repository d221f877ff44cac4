#include "platform/owner_only_file.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talmir {

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

} // namespace

bool ensureOwnerOnlyFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Created with the mode in the same call: there is no moment at which another user could open it.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST)
        return false;
    return restrictToOwner(path);
}

bool restrictToOwner(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0)
        return errno == ENOENT;
    // A link is not followed: its target is not ours to change.
    if (!S_ISREG(info.st_mode))
        return false;
    if ((info.st_mode & 07777) == kOwnerOnly)
        return true;
    return ::chmod(native.constData(), kOwnerOnly) == 0;
}

} // namespace talmir

#endif
