/*
 * Turns secrets into text that can sit in a JSON file, and back. Sealing takes the UTF-8 bytes
 * through the protector to Base64 behind a prefix; opening undoes those steps in reverse. The
 * prefix alone decides whether a stored text is treated as sealed or clear.
 */
#include "platform/secret_protector.h"

#include "platform/sodium_secret_protector.h"
#ifdef Q_OS_WIN
#include "platform/dpapi_secret_protector.h"
#endif

namespace talmir {

// One instance per process, built on the first call; the language makes that initialisation
// thread-safe.
std::shared_ptr<SecretProtector> defaultSecretProtector()
{
#ifdef Q_OS_WIN
    static const auto protector = std::make_shared<DpapiSecretProtector>();
#else
    static const auto protector = std::make_shared<SodiumSecretProtector>(SodiumSecretProtector::defaultKeyPath());
#endif
    return protector;
}

bool isSealedSecret(const QString& stored)
{
    return stored.startsWith(QLatin1String(sealedSecretPrefix));
}

QString sealSecret(const SecretProtector& protector, const QString& plain)
{
    const QByteArray sealed = protector.protect(plain.toUtf8());
    return QLatin1String(sealedSecretPrefix) + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> openSecret(const SecretProtector& protector, const QString& stored)
{
    if (!isSealedSecret(stored))
        return stored;
    // Strict decoding: a stray character ends in nullopt here instead of being skipped, which
    // would hand the protector different bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.mid(qsizetype(std::char_traits<char>::length(sealedSecretPrefix))).toLatin1(),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const auto plain = protector.unprotect(*decoded);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

} // namespace talmir
