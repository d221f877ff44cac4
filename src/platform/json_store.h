#pragma once

#include "platform/secret_protector.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace talmir {

class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A named key/value store kept in one JSON file: the store files ".pairing.dat", ".fiscal.dat" and
// ".thermal.dat" of the data folder.
//
// The file holds one JSON object, pretty-printed with two spaces (prettyJson), keys in byte order. Every
// change is written at once and atomically (a new file renamed over the old one), readable and writable
// by the owner only; a file written by this class reads back and writes out byte for byte the same.
//
// Secret keys (for ".pairing.dat", "apiKey") hold their text sealed by the SecretProtector; a value of
// such a key stored in the clear by an earlier version is read as it is and sealed on load. A sealed
// value that cannot be opened on this machine reads as absent but is kept in the file untouched until it
// is set or removed.
//
// A file that is not a JSON object is moved aside as "<name>.corrupt-<seconds>" and the store starts
// empty, so the till keeps working and nothing is thrown away.
//
// Used from one thread at a time (the GUI thread).
class JsonStore
{
public:
    struct Options
    {
        QSet<QString> secretKeys;
        std::shared_ptr<SecretProtector> protector; // defaultSecretProtector() when empty and needed
    };

    static constexpr auto pairingFile = ".pairing.dat";
    static constexpr auto fiscalFile = ".fiscal.dat";
    static constexpr auto thermalFile = ".thermal.dat";

    // Reads the file (a missing file is an empty store). Throws StoreError when the file exists but
    // cannot be read.
    explicit JsonStore(QString filePath, Options options = {});

    // The store file of that name in the data folder, with its secret keys (".pairing.dat": "apiKey").
    static std::unique_ptr<JsonStore> inDataFolder(const QString& name);

    std::optional<QJsonValue> get(const QString& key) const;
    bool has(const QString& key) const { return m_values.contains(key); }
    QStringList keys() const { return m_values.keys(); }
    // Every readable entry, secrets opened.
    QJsonObject entries() const { return m_values; }
    qsizetype length() const { return m_values.size(); }

    // Each change is saved before it returns; throws StoreError (and keeps the old file) when it cannot.
    void set(const QString& key, const QJsonValue& value);
    // Several keys in one write.
    void set(const QJsonObject& values);
    void remove(const QString& key);
    void clear();

    // Reads the file again, dropping nothing that is on disk.
    void reload();

    const QString& filePath() const { return m_filePath; }

private:
    void load();
    void save();
    // Applies `change` to the values and saves them; when the save fails, the values are as they were.
    void saveChange(const std::function<void()>& change);
    QJsonObject fileObject() const;
    SecretProtector& protector() const;

    QString m_filePath;
    Options m_options;
    QJsonObject m_values; // what callers see, secrets in the clear
    QHash<QString, QJsonValue> m_unopenable; // sealed secrets that cannot be opened here, kept as stored
};

// Writes bytes to a file atomically, readable and writable by the owner only. Throws StoreError.
void writeOwnerOnlyFile(const QString& filePath, const QByteArray& bytes);

} // namespace talmir
