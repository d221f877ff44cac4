#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace talmir {

class SecretError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Protects secrets at rest (session tokens, the till's API key) with what the operating system offers
// per user. Implementations never log the values they handle.
class SecretProtector
{
public:
    virtual ~SecretProtector() = default;

    // Opaque protected bytes for the value. Throws SecretError when the value cannot be protected.
    virtual QByteArray protect(const QByteArray& plain) const = 0;

    // The value again, or nullopt when these bytes cannot be opened here (another user or machine,
    // a lost key, altered bytes).
    virtual std::optional<QByteArray> unprotect(const QByteArray& protectedBytes) const = 0;
};

// The platform's protector: DPAPI (CurrentUser scope) on Windows; elsewhere a libsodium secretbox whose
// key lives in an owner-only file of the user's configuration folder (see SodiumSecretProtector).
std::shared_ptr<SecretProtector> defaultSecretProtector();

// The text form of a protected value inside the JSON files: a fixed prefix and the protected bytes in
// Base64. A text without the prefix is a value written in the clear by an earlier version.
inline constexpr auto sealedSecretPrefix = "talmir-secret:v1:";

bool isSealedSecret(const QString& stored);

// Throws SecretError when the protector fails.
QString sealSecret(const SecretProtector& protector, const QString& plain);

// The clear value of a stored text: opened when sealed, the text itself when it was stored in the
// clear; nullopt when it is sealed but cannot be opened here.
std::optional<QString> openSecret(const SecretProtector& protector, const QString& stored);

} // namespace talmir
