#include "platform/bcrypt.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace talmir {

namespace blowfish {
extern const std::uint32_t kPiWords[18 + 4 * 256];
} // namespace blowfish

namespace {

// Our own bcrypt (Blowfish with the expensive key schedule), the same on every platform: Windows has no
// libcrypt, and one implementation is what every test here runs. The tests hold it to libcrypt's results.

constexpr int kRounds = 16;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 23; // of the 24 bytes encrypted, the format keeps 23
constexpr int kMaxKeyBytes = 72;
constexpr int kSaltChars = 22;
constexpr int kHashChars = 31;
constexpr int kHashLength = 7 + kSaltChars + kHashChars;

const char kAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

const QRegularExpression& bcryptPattern()
{
    // \z rather than $: $ would let a trailing line break through.
    static const QRegularExpression pattern(QStringLiteral("\\A\\$2[aby]\\$([0-9]{2})\\$[./A-Za-z0-9]{53}\\z"));
    return pattern;
}

// Overwrites memory that held a secret or something derived from it, in a way the compiler keeps.
void wipe(void* data, size_t size)
{
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

// Compares without an early exit, so the time taken says nothing about where two texts differ.
bool equalInConstantTime(const char* a, const char* b, size_t length)
{
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// bcrypt's base64: its own alphabet, no padding.
void encode64(const unsigned char* data, int size, char* out)
{
    int i = 0;
    while (i < size) {
        unsigned c1 = data[i++];
        *out++ = kAlphabet[c1 >> 2];
        c1 = (c1 & 0x03) << 4;
        if (i >= size) {
            *out++ = kAlphabet[c1];
            break;
        }
        unsigned c2 = data[i++];
        *out++ = kAlphabet[c1 | (c2 >> 4)];
        c1 = (c2 & 0x0f) << 2;
        if (i >= size) {
            *out++ = kAlphabet[c1];
            break;
        }
        c2 = data[i++];
        *out++ = kAlphabet[c1 | (c2 >> 6)];
        *out++ = kAlphabet[c2 & 0x3f];
    }
}

int decode64Char(char c)
{
    const char* found = std::strchr(kAlphabet, c);
    return c && found ? int(found - kAlphabet) : -1;
}

// Decodes `size` bytes; the bits of the last character beyond them are dropped, as every bcrypt does.
bool decode64(const char* text, unsigned char* out, int size)
{
    int produced = 0;
    unsigned accumulator = 0;
    int bits = 0;
    while (produced < size) {
        const int value = decode64Char(*text++);
        if (value < 0)
            return false;
        accumulator = (accumulator << 6) | unsigned(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[produced++] = static_cast<unsigned char>(accumulator >> bits);
            accumulator &= (1u << bits) - 1;
        }
    }
    return true;
}

struct BlowfishState
{
    std::uint32_t p[18];
    std::uint32_t s[4][256];

    void reset() { std::memcpy(this, blowfish::kPiWords, sizeof *this); }

    std::uint32_t f(std::uint32_t x) const
    {
        return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
    }

    void encrypt(std::uint32_t& left, std::uint32_t& right) const
    {
        std::uint32_t l = left;
        std::uint32_t r = right;
        l ^= p[0];
        for (int i = 1; i <= kRounds; i += 2) {
            r ^= f(l) ^ p[i];
            l ^= f(r) ^ p[i + 1];
        }
        left = r ^ p[kRounds + 1];
        right = l;
    }

    // The key schedule: `key` is folded into the P-array, then the whole state is re-encrypted, with the
    // salt (when given) mixed into every block.
    void expand(const unsigned char* key, int keySize, const unsigned char* salt)
    {
        int k = 0;
        for (auto& word : p)
            word ^= streamWord(key, keySize, k);
        std::uint32_t l = 0;
        std::uint32_t r = 0;
        int j = 0;
        auto next = [&](std::uint32_t& first, std::uint32_t& second) {
            if (salt) {
                l ^= streamWord(salt, kSaltBytes, j);
                r ^= streamWord(salt, kSaltBytes, j);
            }
            encrypt(l, r);
            first = l;
            second = r;
        };
        for (int i = 0; i < 18; i += 2)
            next(p[i], p[i + 1]);
        for (auto& box : s)
            for (int i = 0; i < 256; i += 2)
                next(box[i], box[i + 1]);
    }

    static std::uint32_t streamWord(const unsigned char* data, int size, int& position)
    {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word = (word << 8) | data[position];
            position = (position + 1) % size;
        }
        return word;
    }
};
static_assert(sizeof(BlowfishState) == sizeof blowfish::kPiWords);

// The full 60-character hash of `key` for the setting's variant letter, cost and salt; the salt is written
// back in its canonical form, so a hash whose salt's spare bits are set never compares equal.
std::array<char, kHashLength> computeHash(
    char variant, int cost, const unsigned char (&salt)[kSaltBytes], const unsigned char* key, int keySize)
{
    // The key is the secret's bytes and its terminating NUL, at most 72 bytes in all. "$2a$", "$2b$" and
    // "$2y$" differ only for bytes 0xff and for secrets past 254 bytes in some implementations; a UTF-8
    // secret holds no 0xff, and libcrypt, which we follow, keeps 72 bytes whatever the length.
    unsigned char keyBytes[kMaxKeyBytes + 1] = {};
    const int used = std::min(keySize, kMaxKeyBytes);
    std::memcpy(keyBytes, key, size_t(used));
    const int keyLength = used + 1;

    auto state = std::make_unique<BlowfishState>();
    state->reset();
    state->expand(keyBytes, keyLength, salt);
    const std::uint64_t rounds = std::uint64_t(1) << cost;
    for (std::uint64_t i = 0; i < rounds; ++i) {
        state->expand(keyBytes, keyLength, nullptr);
        state->expand(salt, kSaltBytes, nullptr);
    }

    static const char kMagic[] = "OrpheanBeholderScryDoubt";
    std::uint32_t text[6];
    int position = 0;
    for (auto& word : text)
        word = BlowfishState::streamWord(reinterpret_cast<const unsigned char*>(kMagic), 24, position);
    for (int n = 0; n < 64; ++n)
        for (int i = 0; i < 6; i += 2)
            state->encrypt(text[i], text[i + 1]);

    unsigned char digest[24];
    for (int i = 0; i < 6; ++i)
        for (int b = 0; b < 4; ++b)
            digest[i * 4 + b] = static_cast<unsigned char>(text[i] >> (24 - 8 * b));

    std::array<char, kHashLength> hash {};
    hash[0] = '$';
    hash[1] = '2';
    hash[2] = variant;
    hash[3] = '$';
    hash[4] = char('0' + cost / 10);
    hash[5] = char('0' + cost % 10);
    hash[6] = '$';
    encode64(salt, kSaltBytes, hash.data() + 7);
    encode64(digest, kHashBytes, hash.data() + 7 + kSaltChars);

    wipe(state.get(), sizeof(BlowfishState));
    wipe(keyBytes, sizeof keyBytes);
    wipe(text, sizeof text);
    wipe(digest, sizeof digest);
    return hash;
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
    const QByteArray hashBytes = hash.toLatin1();
    unsigned char salt[kSaltBytes];
    if (!decode64(hashBytes.constData() + 7, salt, kSaltBytes))
        return false;
    QByteArray secretBytes = secret.toUtf8();
    auto computed = computeHash(hashBytes[2], hashBytes.mid(4, 2).toInt(), salt,
        reinterpret_cast<const unsigned char*>(secretBytes.constData()), int(secretBytes.size()));
    const bool matches = equalInConstantTime(computed.data(), hashBytes.constData(), kHashLength);
    // The computed hash is as good as the secret to an attacker; do not leave either in freed memory.
    wipe(computed.data(), computed.size());
    wipe(secretBytes.data(), size_t(secretBytes.size()));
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
    unsigned char salt[kSaltBytes];
    QRandomGenerator::system()->generate(std::begin(salt), std::end(salt));
    return bcryptHashWithSalt(secret, cost, prefix, QByteArrayView(salt, kSaltBytes));
}

QString bcryptHashWithSalt(const QString& secret, int cost, const QString& prefix, QByteArrayView saltBytes)
{
    if (secret.contains(QChar(0)) || cost < 4 || cost > 31 || saltBytes.size() != kSaltBytes)
        return {};
    if (prefix != QLatin1String("$2a$") && prefix != QLatin1String("$2b$") && prefix != QLatin1String("$2y$"))
        return {};
    unsigned char salt[kSaltBytes];
    std::copy(saltBytes.begin(), saltBytes.end(), salt);
    QByteArray secretBytes = secret.toUtf8();
    const auto hash = computeHash(prefix.at(2).toLatin1(), cost, salt,
        reinterpret_cast<const unsigned char*>(secretBytes.constData()), int(secretBytes.size()));
    wipe(secretBytes.data(), size_t(secretBytes.size()));
    return QString::fromLatin1(hash.data(), kHashLength);
}

} // namespace talmir
