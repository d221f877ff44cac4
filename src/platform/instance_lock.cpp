/*
 * Takes a lock file in the data folder and ties it to an object's lifetime. acquire() is the only
 * way to get an InstanceLock, so m_file is a held lock, and the caller must keep the object for as
 * long as it uses the folder.
 */
#include "platform/instance_lock.h"

#include <QDir>
#include <QLockFile>

namespace talmir {

InstanceLock::InstanceLock(std::unique_ptr<QLockFile> file)
    : m_file(std::move(file))
{ }

InstanceLock::~InstanceLock()
{
    m_file->unlock();
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& dataFolder, QString* refusal)
{
    auto file = std::make_unique<QLockFile>(QDir(dataFolder).filePath(QLatin1String(fileName)));
    // A till stays open for days: only a lock whose program is gone counts as stale, never an old one.
    file->setStaleLockTime(0);
    // A timeout of zero answers at once instead of waiting for the holder.
    if (file->tryLock(0))
        return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(file)));

    if (refusal) {
        // This error means another holder has the lock; the remaining ones, such as missing
        // permission, concern the folder itself.
        if (file->error() == QLockFile::LockFailedError) {
            *refusal = QStringLiteral("TALMIR POS ya está abierto en este equipo con los datos de %1. Use esa "
                                      "ventana: dos cajas sobre los mismos datos se pisarían las ventas.")
                           .arg(QDir::toNativeSeparators(dataFolder));
        } else {
            *refusal = QStringLiteral("No se pudo reservar la carpeta de datos %1 para esta caja. Revise que exista "
                                      "y que este usuario pueda escribir en ella.")
                           .arg(QDir::toNativeSeparators(dataFolder));
        }
    }
    return nullptr;
}

} // namespace talmir
