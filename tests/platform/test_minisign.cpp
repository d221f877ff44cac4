/*
 * Checks parseMinisignPublicKey and verifyMinisign against signatures made on the spot by
 * MinisignTestKey. A signer gives its public key as a settings text, the parser turns that into a
 * key, and verification with it either returns the signature's trusted comment or throws
 * SignatureError. A second signer supplies signatures that are well formed but made with the wrong
 * key.
 */
#include "platform/minisign.h"

#include "platform_minisign.h"

#include <QtTest>

using namespace talmir;
using talmir::test::MinisignTestKey;

class TestMinisign : public QObject
{
    Q_OBJECT
private slots:
    void publicKeyForms()
    {
        const MinisignTestKey signer;
        const QString setting = signer.publicKeySetting();
        // The setting is the whole two-line key file in Base64, not just the key line, hence its
        // length.
        QCOMPARE(setting.size(), 152);
        const auto key = parseMinisignPublicKey(setting);
        QVERIFY(key);
        QCOMPARE(key->key.size(), 32);
        const QByteArray file = QByteArray::fromBase64(setting.toLatin1());
        QCOMPARE(parseMinisignPublicKey(QString::fromLatin1(file))->key, key->key);
        // The second line alone holds the key; the first is a comment. All three forms must give
        // the same 32 bytes.
        QCOMPARE(parseMinisignPublicKey(QString::fromLatin1(file.split('\n')[1]))->key, key->key);
        QVERIFY(!parseMinisignPublicKey(QString()));
        QVERIFY(!parseMinisignPublicKey(QStringLiteral("not a key")));
        // Has the right length, 2 bytes of algorithm, 8 of key id and 32 of key, but the wrong
        // algorithm mark, so length alone is not enough.
        QVERIFY(!parseMinisignPublicKey(QString::fromLatin1(QByteArray(42, 'x').toBase64())));
    }

    // "original" is what gets signed and "checked" is what gets verified; they differ in the rows
    // to be refused.
    void signatures_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QByteArray>("checked");
        QTest::addColumn<bool>("prehashed");
        QTest::addColumn<bool>("accepted");
        const QByteArray package = QByteArray("MZ installer bytes ") + QByteArray(4096, '\x90');
        QByteArray tampered = package;
        tampered[100] = 'X';
        QTest::newRow("prehashed") << package << package << true << true;
        // The legacy form signs the file itself, the prehashed one its BLAKE2b hash, so each takes
        // its own path through verification.
        QTest::newRow("legacy") << package << package << false << true;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << true << true;
        QTest::newRow("tampered file") << package << tampered << true << false;
        QTest::newRow("tampered file, legacy") << package << tampered << false << false;
        QTest::newRow("truncated file") << package << package.left(package.size() - 1) << true << false;
    }

    void signatures()
    {
        QFETCH(QByteArray, original);
        QFETCH(QByteArray, checked);
        QFETCH(bool, prehashed);
        QFETCH(bool, accepted);
        const MinisignTestKey signer;
        const auto key = *parseMinisignPublicKey(signer.publicKeySetting());
        const QByteArray signature = signer.signatureFile(original, "timestamp:1767225600\tfile:talmir.msi", prehashed);
        if (accepted) {
            QCOMPARE(verifyMinisign(checked, signature, key), QStringLiteral("timestamp:1767225600\tfile:talmir.msi"));
            // The signature file is accepted wrapped once more in Base64 too, and the tab in the
            // comment survives both ways.
            QCOMPARE(verifyMinisign(checked, signature.toBase64(), key),
                QStringLiteral("timestamp:1767225600\tfile:talmir.msi"));
        } else {
            QVERIFY_THROWS_EXCEPTION(SignatureError, verifyMinisign(checked, signature, key));
        }
    }

    void otherKeysAndAlteredSignatures()
    {
        const MinisignTestKey signer;
        const MinisignTestKey stranger;
        const auto key = *parseMinisignPublicKey(signer.publicKeySetting());
        const QByteArray data = "release 1.0.1";

        QVERIFY_THROWS_EXCEPTION(SignatureError, verifyMinisign(data, stranger.signatureFile(data), key));

        // A trusted comment changed after signing.
        QByteArray file = signer.signatureFile(data, "timestamp:1");
        // The file's own signature still holds here, so the refusal must come from the second
        // signature, which covers the comment.
        file.replace("timestamp:1", "timestamp:2");
        QVERIFY_THROWS_EXCEPTION(SignatureError, verifyMinisign(data, file, key));

        // The stranger's signature carried under our key id.
        const QList<QByteArray> ours = signer.signatureFile(data).split('\n');
        QList<QByteArray> theirs = stranger.signatureFile(data).split('\n');
        QByteArray block = QByteArray::fromBase64(theirs[1]);
        // Bytes 2 to 9 of the block are the key id. With ours in place the id matches, and only
        // the check of the signature itself can refuse it.
        block.replace(2, 8, QByteArray::fromBase64(ours[1]).mid(2, 8));
        theirs[1] = block.toBase64();
        QVERIFY_THROWS_EXCEPTION(SignatureError, verifyMinisign(data, theirs.join('\n'), key));

        // Malformed and empty input ends in the same exception as a wrong signature, so callers
        // have one case to handle.
        QVERIFY_THROWS_EXCEPTION(SignatureError, verifyMinisign(data, "garbage", key));
        QVERIFY_THROWS_EXCEPTION(SignatureError, verifyMinisign(data, QByteArray(), key));
    }
};

QTEST_GUILESS_MAIN(TestMinisign)
#include "test_minisign.moc"
