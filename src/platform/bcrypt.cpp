#include "platform/bcrypt.h"

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <crypt.h>

#include <cstring>
#include <memory>

namespace talmir {

namespace {

const QRegularExpression& bcryptPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\$2[aby]\\$([0-9]{2})\\$[./A-Za-z0-9]{53}$"));
    return pattern;
}

// Compares without an early exit, so the time taken says nothing about where two texts differ.
bool equalInConstantTime(const char* a, const char* b, size_t length)
{
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

bool isBcryptHash(const QString& hash)
{
    const auto match = bcryptPattern().match(hash);
    if (!match.hasMatch())
        return false;
    const int cost = match.captured(1).toInt();
    return cost >= 4 && cost <= 31;
}

bool bcryptMatches(const QString& secret, const QString& hash)
{
    if (!isBcryptHash(hash) || secret.contains(QChar(0)))
        return false;
    const QByteArray secretBytes = secret.toUtf8();
    const QByteArray hashBytes = hash.toLatin1();
    // crypt_data is large (tens of KiB): keep it off the stack of pool threads.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = crypt_r(secretBytes.constData(), hashBytes.constData(), data.get());
    bool matches = result != nullptr && std::strlen(result) == size_t(hashBytes.size())
        && equalInConstantTime(result, hashBytes.constData(), size_t(hashBytes.size()));
    // The computed hash is as good as the secret to an attacker; do not leave it in freed memory.
    volatile char* wipe = reinterpret_cast<volatile char*>(data.get());
    for (size_t i = 0; i < sizeof(crypt_data); ++i)
        wipe[i] = 0;
    return matches;
}

namespace {

QCoro::Task<bool> awaitMatch(QFuture<bool> future)
{
    co_return co_await future;
}

} // namespace

// Not a coroutine itself: GCC 12 destroys a by-value coroutine argument made from a temporary twice, so
// the public entry takes references and hands the coroutine a named value.
QCoro::Task<bool> bcryptMatchesAsync(const QString& secret, const QString& hash)
{
    QFuture<bool> future = QtConcurrent::run([secret, hash] { return bcryptMatches(secret, hash); });
    return awaitMatch(future);
}

QString bcryptHash(const QString& secret, int cost, const QString& prefix)
{
    if (secret.contains(QChar(0)) || cost < 4 || cost > 31)
        return {};
    if (prefix != QLatin1String("$2a$") && prefix != QLatin1String("$2b$") && prefix != QLatin1String("$2y$"))
        return {};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    const QByteArray prefixBytes = prefix.toLatin1();
    // No random bytes of ours: libcrypt draws the salt from the system's generator.
    if (!crypt_gensalt_rn(
            prefixBytes.constData(), static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
        return {};
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const QByteArray secretBytes = secret.toUtf8();
    const char* result = crypt_r(secretBytes.constData(), setting, data.get());
    const QString hash = result ? QString::fromLatin1(result) : QString();
    return isBcryptHash(hash) ? hash : QString();
}

} // namespace talmir
