/*
 * Keeps a JSON object in memory and mirrors it to one file, with the values of secret keys sealed
 * on disk and clear in memory. load() sorts the file's entries into m_values and m_unopenable, and
 * fileObject() joins the two again for writing. Changes go through saveChange(), which rewrites
 * the whole file and puts both maps back when that fails.
 */
#include "platform/json_store.h"

#include "platform/data_folder.h"
#include "platform/json_text.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>

namespace talmir {

namespace {

Q_LOGGING_CATEGORY(lcStore, "talmir.store")

} // namespace

void writeOwnerOnlyFile(const QString& filePath, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces the real one in commit(), so a failed
    // write leaves the previous content in place.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw StoreError("No se pudo guardar " + filePath.toStdString() + ": " + file.errorString().toStdString());
    // Set before the content is written, so the secrets are not first put into a file with wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw StoreError("No se pudo guardar " + filePath.toStdString() + ": " + file.errorString().toStdString());
}

JsonStore::JsonStore(QString filePath, Options options)
    : m_filePath(std::move(filePath))
    , m_options(std::move(options))
{
    // The default protector is fetched only for stores with secret keys; protector() does not
    // check the pointer, so it may be used only for those.
    if (!m_options.secretKeys.isEmpty() && !m_options.protector)
        m_options.protector = defaultSecretProtector();
    load();
}

std::unique_ptr<JsonStore> JsonStore::inDataFolder(const QString& name)
{
    Options options;
    if (name == QLatin1String(pairingFile))
        options.secretKeys = { QStringLiteral("apiKey") };
    return std::make_unique<JsonStore>(DataFolder::filePath(name), std::move(options));
}

SecretProtector& JsonStore::protector() const
{
    return *m_options.protector;
}

void JsonStore::load()
{
    // Emptied first, so a reload after the file was deleted gives an empty store rather than the
    // old values.
    m_values = {};
    m_unopenable.clear();
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError("No se pudo leer " + m_filePath.toStdString() + ": " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(bytes, &error);
    // Covers text that does not parse, an empty file and valid JSON of another shape, such as an
    // array. The file is kept under a name ending in the current time in seconds, and the store
    // starts empty.
    if (!doc.isObject()) {
        const QString aside
            = m_filePath + QStringLiteral(".corrupt-") + QString::number(QDateTime::currentSecsSinceEpoch());
        qCWarning(lcStore) << "store file is not a JSON object, moved aside:" << m_filePath << "->" << aside;
        if (!QFile::rename(m_filePath, aside))
            throw StoreError("El archivo " + m_filePath.toStdString() + " está dañado y no se pudo apartar");
        return;
    }

    bool sealNow = false;
    const QJsonObject stored = doc.object();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // Only strings are sealed, so a number or null under a secret key is handled like an
        // ordinary value, here and in fileObject().
        if (!m_options.secretKeys.contains(it.key()) || !it.value().isString()) {
            m_values.insert(it.key(), it.value());
            continue;
        }
        const QString text = it.value().toString();
        if (!isSealedSecret(text))
            sealNow = true; // written in the clear by an earlier version
        if (auto clear = openSecret(protector(), text)) {
            m_values.insert(it.key(), *clear);
        } else {
            qCWarning(lcStore) << "a sealed value cannot be opened on this machine:" << it.key() << "in" << m_filePath;
            // Kept in its sealed form so that the next save writes it back unchanged instead of
            // dropping it. get() does not find such a key.
            m_unopenable.insert(it.key(), it.value());
        }
    }
    // Waits until the loop is done, because save() writes what the two maps hold and would lose
    // entries not yet read. A failure is only logged: the values are loaded and usable.
    if (sealNow) {
        try {
            save();
        } catch (const std::exception& e) {
            qCWarning(lcStore) << "could not seal the clear values of" << m_filePath << ":" << e.what();
        }
    }
}

QJsonObject JsonStore::fileObject() const
{
    QJsonObject out;
    // Goes in first, so that a usable value under the same key would replace it.
    for (auto it = m_unopenable.begin(); it != m_unopenable.end(); ++it)
        out.insert(it.key(), it.value());
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (m_options.secretKeys.contains(it.key()) && it.value().isString()) {
            try {
                out.insert(it.key(), sealSecret(protector(), it.value().toString()));
            } catch (const SecretError& e) {
                // Never fall back to the clear text.
                throw StoreError("No se pudo proteger un valor de " + m_filePath.toStdString() + ": " + e.what());
            }
        } else {
            out.insert(it.key(), it.value());
        }
    }
    return out;
}

void JsonStore::save()
{
    // The object is built, and its secrets sealed, before the file is opened, so a sealing failure
    // leaves the disk untouched.
    writeOwnerOnlyFile(m_filePath, prettyJson(fileObject()));
}

std::optional<QJsonValue> JsonStore::get(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void JsonStore::set(const QString& key, const QJsonValue& value)
{
    set(QJsonObject { { key, value } });
}

void JsonStore::saveChange(const std::function<void()>& change)
{
    // Both maps are copied because a change may touch both; after a failed save, memory again
    // matches what was there before the call.
    const QJsonObject before = m_values;
    const auto unopenableBefore = m_unopenable;
    change();
    try {
        save();
    } catch (...) {
        m_values = before;
        m_unopenable = unopenableBefore;
        throw;
    }
}

void JsonStore::set(const QJsonObject& values)
{
    // One save covers the whole batch, so either all the given keys are stored or none.
    saveChange([&] {
        for (auto it = values.begin(); it != values.end(); ++it) {
            m_values.insert(it.key(), it.value());
            // The new value takes the place of a sealed one that could not be opened.
            m_unopenable.remove(it.key());
        }
    });
}

void JsonStore::remove(const QString& key)
{
    // An absent key causes no write, but one that could not be opened counts as present and can be
    // removed.
    if (!m_values.contains(key) && !m_unopenable.contains(key))
        return;
    saveChange([&] {
        m_values.remove(key);
        m_unopenable.remove(key);
    });
}

void JsonStore::clear()
{
    // The file is rewritten without entries, not deleted.
    saveChange([&] {
        m_values = {};
        m_unopenable.clear();
    });
}

void JsonStore::reload()
{
    load();
}

} // namespace talmir
