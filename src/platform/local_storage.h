#pragma once

#include "platform/json_store.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace talmir {

// The till's browser-style key/value storage ("pos-jwt-access-token", "pos.fullscreen", ...): string
// values under the same key names, kept in one JSON file between runs (see JsonStore for how the file is
// written).
//
// Token-like keys ("pos-jwt-access-token", "pos-jwt-refresh-token" and any key passed to
// registerSecretKey) are sealed at rest with the SecretProtector; a value stored in the clear by an
// earlier version is still read, and sealed on load.
class LocalStorage
{
public:
    static constexpr auto defaultFileName = "local-storage.json";

    // Throws StoreError when the file exists but cannot be read.
    explicit LocalStorage(QString filePath, std::shared_ptr<SecretProtector> protector = {});

    // The storage file of the data folder.
    static std::unique_ptr<LocalStorage> inDataFolder();

    // The keys sealed at rest by default.
    static QStringList defaultSecretKeys();

    std::optional<QString> getItem(const QString& key) const;
    // Throws StoreError when the change cannot be saved (the old value stays).
    void setItem(const QString& key, const QString& value);
    void removeItem(const QString& key);
    QStringList keys() const;

    // Seals this key from now on (its current value is sealed at once).
    void registerSecretKey(const QString& key);

    const QString& filePath() const { return m_filePath; }

private:
    void open();

    QString m_filePath;
    JsonStore::Options m_options;
    std::unique_ptr<JsonStore> m_store;
};

} // namespace talmir
