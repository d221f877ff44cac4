/*
 * Gives string-only access to a JsonStore and decides which of its keys are sealed. The
 * constructor fills m_options before open() builds the store from them; because a store takes its
 * secret keys at construction, adding one later means building a new store on the same file.
 */
#include "platform/local_storage.h"

#include "platform/data_folder.h"

namespace talmir {

LocalStorage::LocalStorage(QString filePath, std::shared_ptr<SecretProtector> protector)
    : m_filePath(std::move(filePath))
{
    const auto secretKeys = defaultSecretKeys();
    m_options.secretKeys = QSet<QString>(secretKeys.begin(), secretKeys.end());
    m_options.protector = protector ? std::move(protector) : defaultSecretProtector();
    open();
}

std::unique_ptr<LocalStorage> LocalStorage::inDataFolder()
{
    return std::make_unique<LocalStorage>(DataFolder::filePath(QLatin1String(defaultFileName)));
}

QStringList LocalStorage::defaultSecretKeys()
{
    return { QStringLiteral("pos-jwt-access-token"), QStringLiteral("pos-jwt-refresh-token") };
}

void LocalStorage::open()
{
    // The new store is complete before the old one is released, so if its constructor throws,
    // m_store still holds the old one.
    m_store = std::make_unique<JsonStore>(m_filePath, m_options);
}

std::optional<QString> LocalStorage::getItem(const QString& key) const
{
    const auto value = m_store->get(key);
    if (!value || !value->isString())
        return std::nullopt;
    return value->toString();
}

void LocalStorage::setItem(const QString& key, const QString& value)
{
    // An unchanged value costs no file write; an absent key never matches.
    if (m_store->get(key) == QJsonValue(value))
        return;
    m_store->set(key, value);
}

void LocalStorage::removeItem(const QString& key)
{
    m_store->remove(key);
}

QStringList LocalStorage::keys() const
{
    return m_store->keys();
}

void LocalStorage::registerSecretKey(const QString& key)
{
    if (m_options.secretKeys.contains(key))
        return;
    m_options.secretKeys.insert(key);
    // Reopening seals a clear value of the key at once.
    open();
}

} // namespace talmir
