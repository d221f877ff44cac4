#include "platform/owner_only_file.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

#include <QFile>
#include <QFileInfo>

namespace talmir {

// On Windows the data folder is the user's own %LOCALAPPDATA%: its access list, which a new file inherits,
// already keeps other users out (only the user, SYSTEM and the administrators), so nothing is narrowed here.

bool ensureOwnerOnlyFile(const QString& path)
{
    if (QFileInfo::exists(path))
        return true;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

bool restrictToOwner(const QString& path)
{
    Q_UNUSED(path);
    return true;
}

} // namespace talmir

#endif
