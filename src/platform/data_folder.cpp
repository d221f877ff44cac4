/*
 * Works out the data folder and creates it on each request, so callers get a path that exists. The
 * environment is read anew every time, and filePath() can throw just as path() does.
 */
#include "platform/data_folder.h"

#include <QDir>
#include <QStandardPaths>

#include <stdexcept>

namespace talmir {

namespace {

QString defaultLocation()
{
#ifdef Q_OS_WIN
    // The roaming application-data folder, as the field installations already use.
    return qEnvironmentVariable("APPDATA") + QLatin1Char('/') + QLatin1String(DataFolder::identifier);
#else
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
        + QLatin1String(DataFolder::identifier);
#endif
}

} // namespace

QString DataFolder::path()
{
    QString folder = qEnvironmentVariable("TALMIR_DATA_DIR");
    if (folder.isEmpty())
        folder = defaultLocation();
    if (!QDir().mkpath(folder))
        throw std::runtime_error("no se pudo crear la carpeta de datos " + folder.toStdString());
    // A relative override is resolved against the current directory at the time of the call.
    return QDir(folder).absolutePath();
}

QString DataFolder::filePath(const QString& name)
{
    return path() + QLatin1Char('/') + name;
}

} // namespace talmir
