#include "platform/bcrypt.h"

#include <QRandomGenerator>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <crypt.h>

#include <memory>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

// libcrypt is the reference our own bcrypt is held to.
bool libcryptMatches(const QByteArray& secret, const QByteArray& hash)
{
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(secret.constData(), hash.constData(), data.get());
    return result && result[0] != '*' && hash == result;
}

QByteArray libcryptHash(const QByteArray& secret, const QByteArray& prefix, int cost, const QByteArray& salt)
{
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(prefix.constData(), static_cast<unsigned long>(cost), salt.constData(), int(salt.size()),
            setting, sizeof setting))
        return {};
    auto data = std::make_unique<crypt_data>();
    const char* result = crypt_r(secret.constData(), setting, data.get());
    return result && result[0] != '*' ? QByteArray(result) : QByteArray();
}

QByteArray randomBytes(QRandomGenerator& random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Mostly ASCII, with accented letters, other scripts and emoji, and long enough now and then to pass the
// 72-byte limit, sometimes in the middle of a character.
QString randomSecret(QRandomGenerator& random)
{
    QString secret;
    const int length = random.bounded(100) < 15 ? random.bounded(60, 90) : random.bounded(0, 20);
    for (int i = 0; i < length; ++i) {
        const int kind = random.bounded(10);
        char32_t code;
        if (kind < 6)
            code = char32_t(random.bounded(1, 128));
        else if (kind < 8)
            code = char32_t(random.bounded(0xa0, 0x180));
        else if (kind < 9)
            code = char32_t(random.bounded(0x400, 0xd7ff));
        else
            code = char32_t(random.bounded(0x1f300, 0x1f650));
        secret += QString::fromUcs4(&code, 1);
    }
    return secret;
}

} // namespace

class TestBcrypt : public QObject
{
    Q_OBJECT

private slots:
    void fixedHashes_data();
    void fixedHashes();
    void agreesWithLibcryptOnRandomSecrets();
    void onlyTheFirst72BytesCount_data();
    void onlyTheFirst72BytesCount();
    void freshHashesOfEveryPrefix_data();
    void freshHashesOfEveryPrefix();
    void malformedHashesRefusedLikeLibcrypt_data();
    void malformedHashesRefusedLikeLibcrypt();
    void refusesWhatIsNotBcrypt_data();
    void refusesWhatIsNotBcrypt();
    void shapeOfAHash();
    void asyncRunsOffTheCallingThread();
};

void TestBcrypt::fixedHashes_data()
{
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("wrong");

    // The published vectors of the format.
    QTest::newRow("U*U") << u"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"_s << u"U*U"_s << u"U*V"_s;
    QTest::newRow("U*U*") << u"$2a$05$CCCCCCCCCCCCCCCCCCCCC.VGOzA784oUp/Z0DY336zx7pLYAy0lwK"_s << u"U*U*"_s << u"U*U"_s;
    QTest::newRow("U*U*U") << u"$2a$05$XXXXXXXXXXXXXXXXXXXXXOAcXxm9kjPGEMsLznoKqmqw7tc8WCx4a"_s << u"U*U*U"_s
                           << u"U*U*"_s;
    QTest::newRow("past 72")
        << u"$2a$05$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui"_s
        << u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789chars after 72 are ignored"_s
        << u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ012345678"_s;
    QTest::newRow("empty 5") << u"$2a$05$CCCCCCCCCCCCCCCCCCCCC.7uG0VCzI2bS7j6ymqJi9CdcdxiRTWNy"_s << QString()
                             << u" "_s;
    QTest::newRow("empty 6") << u"$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."_s << QString()
                             << u"a"_s;
    QTest::newRow("a") << u"$2a$06$m0CrhHm10qJ3lXRY.5zDGO3rS2KdeeWLuGmsfGlMfOxih58VYVfxe"_s << u"a"_s << u"A"_s;
    QTest::newRow("abc") << u"$2a$06$If6bvum7DFjUnE9p2uDeDu0YHzrHM6tf.iqN8.yx.jNN1ILEf7h0i"_s << u"abc"_s << u"abd"_s;
    QTest::newRow("alphabet") << u"$2a$06$.rCVZVOThsIa97pEDOxvGuRRgzG64bvtJ0938xuqzv18d3ZpQhstC"_s
                              << u"abcdefghijklmnopqrstuvwxyz"_s << u"abcdefghijklmnopqrstuvwxy"_s;
    QTest::newRow("symbols") << u"$2a$06$fPIsBO8qRqkjj273rfaOI.HtSV9jLDpTbZn782DC6/t7qT67P6FfO"_s
                             << u"~!@#$%^&*()      ~!@#$%^&*()PNBFRD"_s << u"~!@#$%^&*()     ~!@#$%^&*()PNBFRD"_s;
    QTest::newRow("abc 8") << u"$2a$08$Ro0CUfOqk6cXEKf3dyaM7OhSCvnwM9s4wIX9JeLapehKK5YdLxKcm"_s << u"abc"_s << u"ab"_s;
    QTest::newRow("empty 10") << u"$2a$10$k1wbIrmNyFAPwPVPSVa/zecw2BCEnBwVS2GbrmgzxFUOqW9dk4TCW"_s << QString()
                              << u"\n"_s;
    // Made with libcrypt: the other prefixes and secrets beyond ASCII.
    QTest::newRow("2a pin") << u"$2a$04$21wIvCVGaRf905ftXQL1puZDTICh9C/CZox4IUntUdD3Lo4ZVIUmq"_s << u"135790"_s
                            << u"135791"_s;
    QTest::newRow("2b pin") << u"$2b$04$O7bgpI/4i9njq8DgC1Z4KuFo3wzLhO9hSxTNxXNNk.NPZUc9saXAK"_s << u"4821"_s
                            << u"4812"_s;
    QTest::newRow("2b cost 10") << u"$2b$10$O.NTmQbFtWApeSbK6tkABOwrEARzv5s3yuy1zTAWovsWk0kiTiqI."_s << u"4821"_s
                                << u"482"_s;
    QTest::newRow("2y accented password") << u"$2y$04$MzXNqAgFJF/soNg.4qSpw.zKS4bhiOZpilggEThNk7Rk6GWLeM.qe"_s
                                          << u"Contraseña*2026"_s << u"Contrasena*2026"_s;
}

void TestBcrypt::fixedHashes()
{
    QFETCH(QString, hash);
    QFETCH(QString, secret);
    QFETCH(QString, wrong);
    QVERIFY(libcryptMatches(secret.toUtf8(), hash.toLatin1()));
    QVERIFY(isBcryptHash(hash));
    QVERIFY(bcryptMatches(secret, hash));
    QVERIFY(!bcryptMatches(wrong, hash));
}

void TestBcrypt::agreesWithLibcryptOnRandomSecrets()
{
    // A fixed seed, so that a failure can be replayed.
    QRandomGenerator random(0x7a1b);
    const QByteArray prefixes[] = { "$2a$", "$2b$", "$2y$" };
    for (int n = 0; n < 300; ++n) {
        const QString secret = randomSecret(random);
        const QString other = randomSecret(random);
        const QByteArray& prefix = prefixes[n % 3];
        const int cost = 4 + (n / 3) % 3;
        const QByteArray reference = libcryptHash(secret.toUtf8(), prefix, cost, randomBytes(random, 16));
        const QByteArray context = "case " + QByteArray::number(n) + ": " + reference;
        QVERIFY2(reference.size() == 60, context);
        QVERIFY2(bcryptMatches(secret, QString::fromLatin1(reference)), context);
        QVERIFY2(bcryptMatches(other, QString::fromLatin1(reference)) == libcryptMatches(other.toUtf8(), reference),
            context);
        // And libcrypt takes our own hashes.
        const QString ours = bcryptHash(secret, cost, QString::fromLatin1(prefix));
        QVERIFY2(ours.startsWith(QString::fromLatin1(prefix)), context);
        QVERIFY2(libcryptMatches(secret.toUtf8(), ours.toLatin1()), qPrintable(ours));
    }
}

void TestBcrypt::onlyTheFirst72BytesCount_data()
{
    QTest::addColumn<QString>("hashed");
    QTest::addColumn<QString>("tried");
    QTest::addColumn<bool>("matches");

    const QString a72(72, u'a');
    const QString a71(71, u'a');
    QTest::newRow("tail ignored") << a72 << a72 + u"más"_s << true;
    QTest::newRow("72nd byte counts") << a72 << a71 << false;
    QTest::newRow("71 then 72") << a71 << a72 << false;
    // "ñ" and "ó" share their first UTF-8 byte, which is the last that counts.
    QTest::newRow("cut inside a character") << a71 + u"ñ"_s << a71 + u"ó"_s << true;
    QTest::newRow("character before the cut") << QString(70, u'a') + u"ñ"_s << QString(70, u'a') + u"ó"_s << false;
}

void TestBcrypt::onlyTheFirst72BytesCount()
{
    QFETCH(QString, hashed);
    QFETCH(QString, tried);
    QFETCH(bool, matches);
    const QString hash = bcryptHash(hashed, 4);
    QCOMPARE(bcryptMatches(tried, hash), matches);
    QCOMPARE(libcryptMatches(tried.toUtf8(), hash.toLatin1()), matches);
}

void TestBcrypt::freshHashesOfEveryPrefix_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::newRow("2a") << u"$2a$"_s;
    QTest::newRow("2b") << u"$2b$"_s;
    QTest::newRow("2y") << u"$2y$"_s;
}

void TestBcrypt::freshHashesOfEveryPrefix()
{
    QFETCH(QString, prefix);
    const QString hash = bcryptHash(u"9876"_s, 4, prefix);
    QVERIFY(hash.startsWith(prefix + u"04$"_s));
    QCOMPARE(hash.size(), 60);
    QVERIFY(bcryptMatches(u"9876"_s, hash));
    QVERIFY(!bcryptMatches(u"9877"_s, hash));
    // A fresh salt every time.
    QVERIFY(bcryptHash(u"9876"_s, 4, prefix) != hash);
}

void TestBcrypt::malformedHashesRefusedLikeLibcrypt_data()
{
    QTest::addColumn<QString>("hash");

    // "clave" at cost 4, made with libcrypt; each row spoils it in one way.
    const QString good = u"$2b$04$MzXNqAgFJF/soNg.4qSpw.iW/.MfC66wduaNjgpVleAQUqyO8DD3O"_s;
    QTest::newRow("as made") << good;
    QTest::newRow("trailing line break") << good + u"\n"_s;
    QTest::newRow("trailing carriage return") << good + u"\r\n"_s;
    QTest::newRow("trailing space") << good + u" "_s;
    QTest::newRow("leading space") << u" "_s + good;
    QTest::newRow("one character short") << good.chopped(1);
    QTest::newRow("one character long") << good + u"."_s;
    QTest::newRow("cost 03") << QString(good).replace(4, 2, u"03"_s);
    QTest::newRow("cost 32") << QString(good).replace(4, 2, u"32"_s);
    QTest::newRow("cost 99") << QString(good).replace(4, 2, u"99"_s);
    QTest::newRow("cost of one digit") << QString(good).replace(4, 2, u"4"_s);
    QTest::newRow("2c prefix") << QString(good).replace(2, 1, u"c"_s);
    QTest::newRow("2 without letter") << QString(good).remove(2, 1);
    QTest::newRow("character outside the alphabet") << QString(good).replace(10, 1, u"!"_s);
    QTest::newRow("character of standard base64") << QString(good).replace(10, 1, u"+"_s);
    // The last salt character carries 2 bits of the salt and 4 spare ones, the last hash character 4 bits
    // and 2 spare: set a spare bit and the hash no longer matches.
    QTest::newRow("salt spare bits set") << QString(good).replace(28, 1, u"/"_s);
    QTest::newRow("hash spare bits set") << QString(good).replace(59, 1, u"P"_s);
}

void TestBcrypt::malformedHashesRefusedLikeLibcrypt()
{
    QFETCH(QString, hash);
    const bool wellFormed = QByteArray(QTest::currentDataTag()) == "as made";
    QCOMPARE(libcryptMatches("clave", hash.toLatin1()), wellFormed);
    QCOMPARE(bcryptMatches(u"clave"_s, hash), wellFormed);
}

void TestBcrypt::refusesWhatIsNotBcrypt_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("hash");

    // libcrypt would happily check these: the DES crypt of "x", and the "$2x$" form kept for a bug of old.
    QTest::newRow("des hash") << u"x"_s << u"ga3B1/aPyo5qQ"_s;
    QTest::newRow("2x prefix") << u"U*U"_s << u"$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"_s;
    QTest::newRow("empty hash") << u"x"_s << QString();
    QTest::newRow("failure token") << u"x"_s << u"*0"_s;
    QTest::newRow("nul in secret") << u"U*U\0tail"_s
                                   << u"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"_s;
}

void TestBcrypt::refusesWhatIsNotBcrypt()
{
    QFETCH(QString, secret);
    QFETCH(QString, hash);
    QVERIFY(!bcryptMatches(secret, hash));
}

void TestBcrypt::shapeOfAHash()
{
    const QString tail = u"$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"_s;
    QVERIFY(!isBcryptHash(u"$2b$05"_s + tail + u"\n"_s));
    QVERIFY(!isBcryptHash(u"$2b$03"_s + tail));
    QVERIFY(isBcryptHash(u"$2b$04"_s + tail));
    QVERIFY(isBcryptHash(u"$2b$31"_s + tail));
    QVERIFY(!isBcryptHash(u"$2b$32"_s + tail));
    QVERIFY(bcryptHash(u"x"_s, 3).isEmpty());
    QVERIFY(bcryptHash(u"x"_s, 32).isEmpty());
    QVERIFY(bcryptHash(u"x"_s, 4, u"$2x$"_s).isEmpty());
}

void TestBcrypt::asyncRunsOffTheCallingThread()
{
    const QString hash = u"$2b$10$O.NTmQbFtWApeSbK6tkABOwrEARzv5s3yuy1zTAWovsWk0kiTiqI."_s;
    auto task = bcryptMatchesAsync(u"4821"_s, hash);
    // The comparison was handed to the pool: the coroutine is suspended, not finished inline.
    QVERIFY(!task.isReady());
    QVERIFY(QCoro::waitFor(task));
    QVERIFY(!QCoro::waitFor(bcryptMatchesAsync(u"0000"_s, hash)));
}

QTEST_GUILESS_MAIN(TestBcrypt)
#include "test_bcrypt.moc"
