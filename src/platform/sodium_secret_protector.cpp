/*
 * Seals values under one local key, which is read from a file, or generated and stored there, the
 * first time it is needed. protect and unprotect both get it through key(), which caches it under
 * a mutex and leaves the checking of the file to readKey(). A sealed value is laid out as nonce,
 * authentication tag and ciphertext, in that order. A key failure leaves protect as a SecretError,
 * while unprotect logs it and answers nullopt.
 */
#include "platform/sodium_secret_protector.h"

#include "platform/data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <sodium.h>

namespace talmir {

namespace {

Q_LOGGING_CATEGORY(lcSecrets, "talmir.secrets")

constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

void initSodium()
{
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The static keeps the outcome: after a failed start, later calls throw without
    // trying again.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw SecretError("no se pudo iniciar la biblioteca de cifrado");
}

} // namespace

SodiumSecretProtector::SodiumSecretProtector(QString keyPath)
    : m_keyPath(std::move(keyPath))
{ }

QString SodiumSecretProtector::defaultKeyPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
        + QLatin1String(DataFolder::identifier) + QStringLiteral("/secret.key");
}

// A file that cannot be opened counts as no key, and key() then tries to create one. A file of the
// wrong length throws instead, so a damaged key is reported and not taken for a missing one.
std::optional<QByteArray> SodiumSecretProtector::readKey() const
{
    QFile file(m_keyPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.size() != crypto_secretbox_KEYBYTES)
        throw SecretError("la clave de cifrado local está dañada");
    // Tighten a key file that someone loosened; the key itself is still good.
    constexpr auto othersMayTouch = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (file.permissions() & othersMayTouch)
        file.setPermissions(ownerOnlyFile);
    return bytes;
}

QByteArray SodiumSecretProtector::key() const
{
    // Held during the file work too, so threads sharing this object cannot generate two keys. An
    // empty m_key means not loaded yet; a failure leaves it empty and the next call starts over.
    QMutexLocker lock(&m_mutex);
    if (!m_key.isEmpty())
        return m_key;
    initSodium();
    if (auto existing = readKey()) {
        m_key = *existing;
        return m_key;
    }

    const QFileInfo info(m_keyPath);
    if (!QDir().mkpath(info.absolutePath()))
        throw SecretError("no se pudo crear la carpeta de la clave de cifrado local");
    QFile::setPermissions(info.absolutePath(), ownerOnlyFolder);

    QByteArray fresh(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fresh.data()));
    // Written aside and renamed into place, so two tills starting together agree on one key.
    QTemporaryFile temp(info.absolutePath() + QStringLiteral("/secret.key.XXXXXX"));
    if (!temp.open() || !temp.setPermissions(ownerOnlyFile) || temp.write(fresh) != fresh.size() || !temp.flush())
        throw SecretError("no se pudo guardar la clave de cifrado local");
    // Renamed through the temporary file itself: it still holds the file open, and Windows renames no file
    // that another handle holds. Like QFile::rename, it never replaces a key already there.
    if (!temp.rename(m_keyPath)) {
        // Another process may have stored its key first. That key wins and the fresh one is
        // dropped with the temporary file.
        if (auto other = readKey()) {
            m_key = *other;
            return m_key;
        }
        throw SecretError("no se pudo guardar la clave de cifrado local");
    }
    // The file now bears the key's final name; with auto-remove on, it would be deleted when temp
    // goes out of scope.
    temp.setAutoRemove(false);
    qCInfo(lcSecrets) << "created the local secret key" << m_keyPath;
    m_key = fresh;
    return m_key;
}

QByteArray SodiumSecretProtector::protect(const QByteArray& plain) const
{
    const QByteArray k = key();
    // With a 24-byte nonce and a 16-byte tag, a 10-byte value takes 50 bytes.
    QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // Each value needs its own nonce, since reusing one under the same key reveals relations
    // between the values. It is not secret and travels in front because unprotect needs it.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
        reinterpret_cast<const unsigned char*>(plain.constData()), static_cast<unsigned long long>(plain.size()), nonce,
        reinterpret_cast<const unsigned char*>(k.constData()));
    return out;
}

std::optional<QByteArray> SodiumSecretProtector::unprotect(const QByteArray& protectedBytes) const
{
    // Anything shorter cannot hold a nonce and a tag, and the sizes computed below would turn out
    // negative.
    if (protectedBytes.size() < qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES))
        return std::nullopt;
    QByteArray k;
    try {
        k = key();
    } catch (const SecretError& e) {
        qCWarning(lcSecrets) << "cannot open a sealed value:" << e.what();
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(protectedBytes.constData());
    const auto cipherSize = protectedBytes.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    QByteArray plain(cipherSize - crypto_secretbox_MACBYTES, Qt::Uninitialized);
    // The tag is verified first, so altered bytes or a different key end in nullopt, not in
    // garbage.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
            static_cast<unsigned long long>(cipherSize), nonce, reinterpret_cast<const unsigned char*>(k.constData()))
        != 0)
        return std::nullopt;
    return plain;
}

} // namespace talmir
