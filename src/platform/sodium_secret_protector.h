#pragma once

#include "platform/secret_protector.h"

#include <QMutex>

namespace talmir {

// Secrets sealed with libsodium's secretbox (XSalsa20-Poly1305) under a random 32-byte key kept in an
// owner-only file (0600, in an 0700 folder).
//
// The key file lives in the user's configuration folder, not in the data folder, so a copy of the data
// folder (a backup, a folder sent to support) carries no readable token or API key. Its limit: anyone
// who can read files as this user, or as root, reads the key too; Linux tills have no per-user secret
// service that works without a desktop session, so this is the protection available here. Losing the
// key file loses the sealed values (the till then asks to sign in or pair again), never other data.
class SodiumSecretProtector final : public SecretProtector
{
public:
    explicit SodiumSecretProtector(QString keyPath);

    // "<configuration folder>/com.orvane.talmir/secret.key".
    static QString defaultKeyPath();

    QByteArray protect(const QByteArray& plain) const override;
    std::optional<QByteArray> unprotect(const QByteArray& protectedBytes) const override;

    const QString& keyPath() const { return m_keyPath; }

private:
    // The key, read or created on first use. Throws SecretError.
    QByteArray key() const;
    std::optional<QByteArray> readKey() const;

    QString m_keyPath;
    mutable QMutex m_mutex;
    mutable QByteArray m_key;
};

} // namespace talmir
