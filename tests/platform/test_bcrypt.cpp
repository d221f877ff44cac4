#include "platform/bcrypt.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace talmir;
using namespace Qt::StringLiterals;

class TestBcrypt : public QObject
{
    Q_OBJECT

private slots:
    void fixedHashes_data();
    void fixedHashes();
    void freshHashesOfEveryPrefix_data();
    void freshHashesOfEveryPrefix();
    void refusesWhatIsNotBcrypt_data();
    void refusesWhatIsNotBcrypt();
    void asyncRunsOffTheCallingThread();
};

void TestBcrypt::fixedHashes_data()
{
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("wrong");

    // The first is the classic test vector of the Blowfish crypt; the others were made with libcrypt.
    QTest::newRow("2a vector") << u"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"_s << u"U*U"_s
                               << u"U*V"_s;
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
    QVERIFY(isBcryptHash(hash));
    QVERIFY(bcryptMatches(secret, hash));
    QVERIFY(!bcryptMatches(wrong, hash));
    QVERIFY(!bcryptMatches(QString(), hash));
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

void TestBcrypt::refusesWhatIsNotBcrypt_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("hash");

    // libcrypt would happily check a DES hash: "ga3B1/aPyo5qQ" is the DES crypt of "x".
    QTest::newRow("des hash") << u"x"_s << u"ga3B1/aPyo5qQ"_s;
    QTest::newRow("empty hash") << u"x"_s << QString();
    QTest::newRow("failure token") << u"x"_s << u"*0"_s;
    QTest::newRow("2x prefix") << u"U*U"_s << u"$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"_s;
    QTest::newRow("truncated") << u"U*U"_s << u"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe"_s;
    QTest::newRow("cost below 4") << u"U*U"_s << u"$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"_s;
    QTest::newRow("nul in secret") << u"U*U\0tail"_s
                                   << u"$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"_s;
}

void TestBcrypt::refusesWhatIsNotBcrypt()
{
    QFETCH(QString, secret);
    QFETCH(QString, hash);
    QVERIFY(!bcryptMatches(secret, hash));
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
