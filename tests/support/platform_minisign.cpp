/*
 * Makes a fresh Ed25519 key pair with libsodium and writes its public key and signatures as
 * minisign text. The constructor fills the key id and both keys, which the const methods then only
 * read. signatureFile() does the signing, and manifestSignature() wraps its text in Base64.
 */
#include "platform_minisign.h"

#include <sodium.h>

namespace talmir::test {

namespace {

QByteArray detachedSignature(const QByteArray& message, const QByteArray& secret)
{
    // Left uninitialized because libsodium fills all 64 bytes; the fixed size is also why no
    // length is asked for below.
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(message.constData()), static_cast<unsigned long long>(message.size()),
        reinterpret_cast<const unsigned char*>(secret.constData()));
    return signature;
}

} // namespace

MinisignTestKey::MinisignTestKey()
{
    // sodium_init() returns 1 when already initialized, so only a negative result is fatal and
    // many keys can be made in one process.
    if (sodium_init() < 0)
        qFatal("libsodium could not start");
    m_public.resize(crypto_sign_PUBLICKEYBYTES);
    m_secret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(
        reinterpret_cast<unsigned char*>(m_public.data()), reinterpret_cast<unsigned char*>(m_secret.data()));
    m_keyId.resize(8);
    randombytes_buf(m_keyId.data(), 8);
}

QString MinisignTestKey::publicKeySetting() const
{
    // The inner Base64 covers 2 + 8 + 32 = 42 bytes, or 56 characters. With the 57-character
    // comment line and the last newline the file has 114, which the outer Base64 turns into 152.
    const QByteArray file = "untrusted comment: minisign public key: " + m_keyId.toHex().toUpper() + "\n"
        + ("Ed" + m_keyId + m_public).toBase64() + "\n";
    return QString::fromLatin1(file.toBase64());
}

QByteArray MinisignTestKey::signatureFile(
    const QByteArray& data, const QByteArray& trustedComment, bool prehashed) const
{
    QByteArray message = data;
    // The 64-byte unkeyed hash replaces the message, while the input is still read from `data`.
    // The "ED" or "Ed" tag below must match this choice, as it tells a verifier what was signed.
    if (prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), crypto_generichash_BYTES_MAX,
            reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long long>(data.size()),
            nullptr, 0);
    }
    const QByteArray signature = detachedSignature(message, m_secret);
    // Covers the raw signature followed by the trusted comment, without its "trusted comment: "
    // label, so changing either one invalidates it.
    const QByteArray global = detachedSignature(signature + trustedComment, m_secret);
    return "untrusted comment: signature from a test key\n"
        + (QByteArray(prehashed ? "ED" : "Ed") + m_keyId + signature).toBase64()
        + "\ntrusted comment: " + trustedComment + "\n" + global.toBase64() + "\n";
}

QByteArray MinisignTestKey::manifestSignature(const QByteArray& data) const
{
    return signatureFile(data).toBase64();
}

} // namespace talmir::test
