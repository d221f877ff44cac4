#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace talmir {

class SignatureError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An Ed25519 public key in minisign's form: its 8-byte key id and the 32-byte key.
struct MinisignPublicKey
{
    QByteArray keyId;
    QByteArray key;
};

// Reads the configured public key: the Base64 text of a minisign public-key file (152 characters: its
// comment line and key line), the file's text itself, or the key line alone. nullopt when it is none.
std::optional<MinisignPublicKey> parseMinisignPublicKey(const QString& text);

// Checks `data` against a minisign signature, given as the signature file's text or as its Base64 (the
// form a release manifest carries). Both signature kinds are accepted: "ED" (BLAKE2b-512 of the data,
// what minisign writes by default) and the older "Ed" (the data itself). The key id must be the key's,
// and the global signature must cover the trusted comment. Returns the trusted comment; throws
// SignatureError (Spanish text) when anything does not hold.
QString verifyMinisign(const QByteArray& data, const QByteArray& signature, const MinisignPublicKey& key);

} // namespace talmir
