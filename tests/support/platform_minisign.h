#pragma once

#include <QByteArray>
#include <QString>

namespace talmir::test {

// A minisign key pair made for a test (libsodium Ed25519), and signatures in minisign's formats.
class MinisignTestKey
{
public:
    MinisignTestKey();

    // The public key as the updater's setting holds it: Base64 of the key file (152 characters).
    QString publicKeySetting() const;
    // The signature file's text. `prehashed`: "ED" (BLAKE2b-512 of the data) or the older "Ed".
    QByteArray signatureFile(
        const QByteArray& data, const QByteArray& trustedComment = "timestamp:1767225600", bool prehashed = true) const;
    // The signature as a release manifest carries it: Base64 of the file's text.
    QByteArray manifestSignature(const QByteArray& data) const;

private:
    QByteArray m_keyId;
    QByteArray m_public;
    QByteArray m_secret;
};

} // namespace talmir::test
