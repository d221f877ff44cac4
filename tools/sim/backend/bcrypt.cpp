/*
 * Makes bcrypt hashes and checks secrets against them, through the platform header on Windows and
 * libcrypt elsewhere. Hashing reports failure by throwing, while checking just answers false. The
 * two share no state.
 */
#include "sim/backend/bcrypt.h"

#include <QRandomGenerator>

#ifdef Q_OS_WIN
#include "platform/bcrypt.h"
#else
#include <crypt.h>
#endif

#include <memory>
#include <stdexcept>

namespace talmir::sim {

QString bcryptHash(const QString& secret, int cost, const QByteArray& salt)
{
    QByteArray random = salt;
    // A short salt is dropped whole, not padded: generate() overwrites the buffer from its first
    // byte. Of a longer one only the first 16 bytes count.
    if (random.size() < 16) {
        random.resize(16);
        QRandomGenerator::system()->generate(random.begin(), random.end());
    }
#ifdef Q_OS_WIN
    // Windows has no libcrypt: the till's own implementation stands in.
    const QString hash
        = talmir::bcryptHashWithSalt(secret, cost, QStringLiteral("$2b$"), QByteArrayView(random).first(16));
    if (hash.isEmpty())
        throw std::runtime_error("bcrypt: no se pudo calcular el hash");
    return hash;
#else
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), random.constData(), 16, setting, sizeof setting))
        throw std::runtime_error("bcrypt: no se pudo preparar la sal");
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(secret.toUtf8().constData(), setting, data.get());
    // libcrypt signals failure with null or with a string that starts with '*', which no real hash
    // does.
    if (!hash || hash[0] == '*')
        throw std::runtime_error("bcrypt: no se pudo calcular el hash");
    return QString::fromLatin1(hash);
#endif
}

bool bcryptCheck(const QString& secret, const QString& hash)
{
    if (!hash.startsWith(QLatin1String("$2")))
        return false;
#ifdef Q_OS_WIN
    return talmir::bcryptMatches(secret, hash);
#else
    auto data = std::make_unique<crypt_data>();
    const auto expected = hash.toLatin1();
    const char* computed = crypt_r(secret.toUtf8().constData(), expected.constData(), data.get());
    if (!computed || computed[0] == '*')
        return false;
    // Compare every byte, so the time taken says nothing about where a guess went wrong.
    const QByteArray actual(computed);
    // The loop below indexes both arrays by the length of one, so the sizes must agree first.
    if (actual.size() != expected.size())
        return false;
    // XOR leaves bits set where two bytes differ and OR keeps them, so zero at the end means
    // equal.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < actual.size(); ++i)
        difference |= static_cast<unsigned char>(actual[i] ^ expected[i]);
    return difference == 0;
#endif
}

} // namespace talmir::sim
