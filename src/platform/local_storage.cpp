#include "platform/local_storage.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <stdexcept>

namespace talmir {

LocalStorage::LocalStorage(QString filePath)
    : m_filePath(std::move(filePath))
{
    QFile file(m_filePath);
    if (file.open(QIODevice::ReadOnly)) {
        // An unreadable file is treated as empty storage: the keys only hold session state.
        const auto doc = QJsonDocument::fromJson(file.readAll());
        if (doc.isObject())
            m_values = doc.object();
    }
}

std::optional<QString> LocalStorage::getItem(const QString& key) const
{
    const auto value = m_values.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

void LocalStorage::setItem(const QString& key, const QString& value)
{
    if (m_values.value(key) == QJsonValue(value))
        return;
    m_values.insert(key, value);
    save();
}

void LocalStorage::removeItem(const QString& key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    save();
}

QStringList LocalStorage::keys() const
{
    return m_values.keys();
}

void LocalStorage::save() const
{
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("no se pudo escribir " + m_filePath.toStdString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (!file.commit())
        throw std::runtime_error("no se pudo guardar " + m_filePath.toStdString());
}

} // namespace talmir
