/*
 * Checks signed data against an Ed25519 key with libsodium. parseMinisignPublicKey cuts the
 * configured text into key id and key; verifyMinisign unwraps the signature text, splits it into
 * lines, and then makes two checks with that key: the file signature over the data or its hash,
 * and the global signature over the file signature and the trusted comment. The comment is
 * returned only after both hold; a failed check throws SignatureError.
 */
#include "platform/minisign.h"

#include <QList>

#include <sodium.h>

namespace talmir {

namespace {

constexpr QByteArrayView untrustedPrefix = "untrusted comment:";
constexpr QByteArrayView trustedPrefix = "trusted comment: ";

// Strict decoding: a character outside the Base64 alphabet gives nullopt instead of being skipped,
// while outer white space is allowed.
std::optional<QByteArray> base64(const QByteArray& text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

QList<QByteArray> linesOf(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (const QByteArray& line : text.split('\n')) {
        QByteArray trimmed = line;
        if (trimmed.endsWith('\r'))
            trimmed.chop(1);
        lines.append(trimmed);
    }
    // Trailing empty lines go, but empty lines in between stay, because the callers address lines
    // by position.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void requireSodium()
{
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The static runs it once and keeps the outcome.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw SignatureError("No se pudo iniciar la verificación de firmas.");
}

// libsodium reads exactly 64 signature bytes and 32 key bytes through bare pointers, so the
// lengths must be right before this is called.
bool ed25519Verify(const QByteArray& signature, const QByteArray& message, const QByteArray& key)
{
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
               reinterpret_cast<const unsigned char*>(message.constData()),
               static_cast<unsigned long long>(message.size()), reinterpret_cast<const unsigned char*>(key.constData()))
        == 0;
}

} // namespace

std::optional<MinisignPublicKey> parseMinisignPublicKey(const QString& text)
{
    QByteArray content = text.trimmed().toUtf8();
    if (!content.startsWith(untrustedPrefix)) {
        // The Base64 form of the whole file, as the configuration holds it.
        if (const auto decoded = base64(content); decoded && decoded->startsWith(untrustedPrefix))
            content = *decoded;
    }
    QByteArray keyLine = content;
    if (content.startsWith(untrustedPrefix)) {
        const auto lines = linesOf(content);
        if (lines.size() < 2)
            return std::nullopt;
        keyLine = lines[1];
    }
    const auto raw = base64(keyLine);
    // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key.
    if (!raw || raw->size() != 42 || !raw->startsWith("Ed"))
        return std::nullopt;
    return MinisignPublicKey { raw->mid(2, 8), raw->mid(10, 32) };
}

QString verifyMinisign(const QByteArray& data, const QByteArray& signature, const MinisignPublicKey& key)
{
    requireSodium();
    QByteArray text = signature.trimmed();
    if (!text.startsWith(untrustedPrefix)) {
        const auto decoded = base64(text);
        if (!decoded || !decoded->startsWith(untrustedPrefix))
            throw SignatureError("La firma de la actualización no tiene un formato válido.");
        text = *decoded;
    }
    const auto lines = linesOf(text);
    if (lines.size() < 4 || !lines[2].startsWith(trustedPrefix))
        throw SignatureError("La firma de la actualización no tiene un formato válido.");
    const auto signatureBlock = base64(lines[1]);
    const auto globalSignature = base64(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!signatureBlock || signatureBlock->size() != 74 || !globalSignature || globalSignature->size() != 64)
        throw SignatureError("La firma de la actualización no tiene un formato válido.");

    const QByteArray algorithm = signatureBlock->left(2);
    const QByteArray keyId = signatureBlock->mid(2, 8);
    const QByteArray fileSignature = signatureBlock->mid(10, 64);
    if (keyId != key.keyId)
        throw SignatureError("La actualización está firmada con otra clave.");

    QByteArray signedBytes;
    if (algorithm == "ED") {
        // ED signs the 64-byte BLAKE2b hash, so the hash takes the place of the data in the check
        // below.
        signedBytes.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(signedBytes.data()), crypto_generichash_BYTES_MAX,
            reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long long>(data.size()),
            nullptr, 0);
    } else if (algorithm == "Ed") {
        signedBytes = data;
    } else {
        throw SignatureError("La firma de la actualización usa un algoritmo desconocido.");
    }
    if (!ed25519Verify(fileSignature, signedBytes, key.key))
        throw SignatureError("La firma de la actualización no corresponde al archivo descargado.");

    const QByteArray trustedComment = lines[2].mid(trustedPrefix.size());
    // Joining the two ties the comment to this file signature: a comment taken from another
    // signature fails here.
    if (!ed25519Verify(*globalSignature, fileSignature + trustedComment, key.key))
        throw SignatureError("El comentario firmado de la actualización fue alterado.");
    return QString::fromUtf8(trustedComment);
}

} // namespace talmir
