/*
 * Checks what JsonStore and LocalStorage leave on disk: the exact text, the sealing of secret
 * values, and what survives a damaged file or a failed seal. Tests write through a store or plant
 * a file with writeAll, then look at the raw bytes through readAll and often open a second store
 * on the same path, since the first could answer from memory. init() gives each test its own
 * folder and a protector whose key file lies in a subfolder of it, apart from the data files.
 */
#include "platform/json_store.h"
#include "platform/json_text.h"
#include "platform/local_storage.h"
#include "platform/sodium_secret_protector.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;

namespace {

// An unreadable file gives an empty array, which contains nothing, so a check that some text is
// absent does not show that the file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// QVERIFY returns only from this helper: a failed open is recorded as a failure, but the calling
// test goes on. The file is closed on return, so a store opened next sees all the bytes.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestJsonStore : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The folder comes first because the key path below is built from it.
        m_dir.emplace();
        m_protector = std::make_shared<SodiumSecretProtector>(m_dir->filePath(QStringLiteral("keys/secret.key")));
    }

    void prettyFormIsTwoSpacesAndKeysInByteOrder()
    {
        // Keys are given out of order on purpose, and the values cover a quote, a line break, a
        // non-ASCII letter, a fraction, null, and both an empty object and an empty array.
        const QJsonObject value {
            { QStringLiteral("port"), QStringLiteral("COM3") },
            { QStringLiteral("enabled"), true },
            { QStringLiteral("igtfFiscalMedium"), 20 },
            { QStringLiteral("business"),
                QJsonObject { { QStringLiteral("name"), QStringLiteral("Farmacia \"Ñ\"\n") } } },
            { QStringLiteral("list"), QJsonArray { 1.5, QJsonValue(), QJsonObject() } },
            { QStringLiteral("empty"), QJsonArray() },
        };
        // The bytes c3 91 are Ñ in UTF-8: letters beyond ASCII are written as they are, while the
        // quote and the line break are escaped. Empty containers stay on one line, and no line
        // break follows the last brace.
        const QByteArray expected = "{\n"
                                    "  \"business\": {\n"
                                    "    \"name\": \"Farmacia \\\"\xc3\x91\\\"\\n\"\n"
                                    "  },\n"
                                    "  \"empty\": [],\n"
                                    "  \"enabled\": true,\n"
                                    "  \"igtfFiscalMedium\": 20,\n"
                                    "  \"list\": [\n"
                                    "    1.5,\n"
                                    "    null,\n"
                                    "    {}\n"
                                    "  ],\n"
                                    "  \"port\": \"COM3\"\n"
                                    "}";
        QCOMPARE(prettyJson(value), expected);
        // The compact form sorts keys as well and leaves out all spacing; a control character
        // without a short escape takes the four-digit form.
        QCOMPARE(
            compactJson(QJsonObject { { QStringLiteral("b"), 1 }, { QStringLiteral("a"), QStringLiteral("\x01") } }),
            QByteArray("{\"a\":\"\\u0001\",\"b\":1}"));
    }

    void roundTripIsByteExact()
    {
        const QString path = m_dir->filePath(QStringLiteral(".thermal.dat"));
        {
            // The store goes out of scope before the bytes are read, so the check does not depend
            // on anything it still holds.
            JsonStore store(path);
            store.set(QJsonObject {
                { QStringLiteral("enabled"), false },
                { QStringLiteral("mode"), QStringLiteral("printer") },
                { QStringLiteral("target"), QStringLiteral("EPSON TM-T20 \\ caja 1") },
                { QStringLiteral("business"),
                    QJsonObject { { QStringLiteral("name"), QStringLiteral("Farmacia Ávila") },
                        { QStringLiteral("rif"), QStringLiteral("J-12345678-9") },
                        { QStringLiteral("lines"), QJsonArray { QStringLiteral("a"), 0.1, -3, 1e21 } } } },
            });
        }
        const QByteArray first = readAll(path);
        // Sorting holds at each level: "business" comes before "enabled", and inside it "lines"
        // before "name". The array keeps its own order.
        QVERIFY(first.startsWith("{\n  \"business\": {\n    \"lines\": [\n      \"a\",\n      0.1,\n"));
        QVERIFY(!first.endsWith('\n'));

        JsonStore again(path);
        QCOMPARE(again.get(QStringLiteral("target"))->toString(), QStringLiteral("EPSON TM-T20 \\ caja 1"));
        // The value is changed and put back, because setting the old value straight away could
        // pass without a write. The rewritten file must match to the byte, including numbers such
        // as 0.1 and 1e21 that this store only read.
        again.set(QStringLiteral("mode"), QStringLiteral("network"));
        again.set(QStringLiteral("mode"), QStringLiteral("printer"));
        QCOMPARE(readAll(path), first);
#ifndef Q_OS_WIN
        // Windows keeps others out through the data folder's access list, which Qt's permissions do not show.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
            QFileDevice::Permissions());
#endif
    }

    void secretNeverInTheClearAndClearValuesStillRead()
    {
        const QString path = m_dir->filePath(QStringLiteral(".pairing.dat"));
        const QString apiKey = QStringLiteral("tk_live_0123456789abcdef");
        // An earlier version wrote the key in the clear.
        writeAll(path,
            prettyJson(QJsonObject {
                { QStringLiteral("apiKey"), apiKey }, { QStringLiteral("terminalCode"), QStringLiteral("CAJA-01") } }));

        // The first member lists the keys whose values are sealed, the second is the protector
        // that seals them.
        JsonStore::Options options { { QStringLiteral("apiKey") }, m_protector };
        {
            // Nothing is set in this block: opening the store and reading from it must be enough
            // to replace the clear value on disk.
            JsonStore store(path, options);
            QCOMPARE(store.get(QStringLiteral("apiKey"))->toString(), apiKey);
        }
        QVERIFY(!readAll(path).contains(apiKey.toUtf8()));
        // Only the listed key is sealed. Finding the other value also shows that the file was not
        // simply emptied.
        QVERIFY(readAll(path).contains("CAJA-01"));

        // A store opened after sealing has to get the key back through the protector, as the clear
        // text is no longer on disk.
        JsonStore store(path, options);
        QCOMPARE(store.get(QStringLiteral("apiKey"))->toString(), apiKey);
        store.set(QStringLiteral("apiKey"), QStringLiteral("another-secret-key"));
        QVERIFY(!readAll(path).contains("another-secret-key"));

        // With another key the sealed value reads as absent but is not thrown away.
        const auto stranger = std::make_shared<SodiumSecretProtector>(m_dir->filePath(QStringLiteral("other.key")));
        const QByteArray before = readAll(path);
        JsonStore foreign(path, { { QStringLiteral("apiKey") }, stranger });
        QVERIFY(!foreign.get(QStringLiteral("apiKey")));
        // Sets the value the key already has, so nothing but the sealed entry could change the
        // file. Had the store dropped it or sealed it again, the bytes would differ.
        foreign.set(QStringLiteral("terminalCode"), QStringLiteral("CAJA-01"));
        QCOMPARE(readAll(path), before);
    }

    void dataFolderStoresKnowTheirSecrets()
    {
        // Sends the standard locations to Qt's test folders, so that nothing the stores look up
        // there touches the user's real files.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TALMIR_DATA_DIR", m_dir->filePath(QStringLiteral("data")).toUtf8());
        // No list of secret keys is passed, so the store must know from the file name that apiKey
        // is to be sealed.
        JsonStore::inDataFolder(QLatin1String(JsonStore::pairingFile))
            ->set(QStringLiteral("apiKey"), QStringLiteral("tk_live_secret"));
        JsonStore::inDataFolder(QLatin1String(JsonStore::fiscalFile))
            ->set(QStringLiteral("port"), QStringLiteral("COM3"));
        LocalStorage::inDataFolder()->setItem(QStringLiteral("pos-jwt-access-token"), QStringLiteral("jwt-secret"));
        // Cleared before the checks: a failing QVERIFY returns at once and would leave the
        // variable set for later tests.
        qunsetenv("TALMIR_DATA_DIR");

        const QDir data(m_dir->filePath(QStringLiteral("data")));
        QVERIFY(!readAll(data.filePath(QStringLiteral(".pairing.dat"))).contains("tk_live_secret"));
        // The port is no secret and stays readable, in the two-space form with one space after the
        // colon.
        QVERIFY(readAll(data.filePath(QStringLiteral(".fiscal.dat"))).contains("\"port\": \"COM3\""));
        QVERIFY(!readAll(data.filePath(QLatin1String(LocalStorage::defaultFileName))).contains("jwt-secret"));
    }

    void localStorageSealsTokensOnly()
    {
        const QString path = m_dir->filePath(QStringLiteral("local-storage.json"));
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.payload.signature");
        // Plants a token in the clear, which the storage must still read and then seal.
        writeAll(path, QJsonDocument(QJsonObject { { QStringLiteral("pos-jwt-refresh-token"), token } }).toJson());

        LocalStorage storage(path, m_protector);
        QCOMPARE(storage.getItem(QStringLiteral("pos-jwt-refresh-token")), token);
        // The two pos-jwt keys are never registered here; the storage treats them as secret by
        // itself.
        storage.setItem(QStringLiteral("pos-jwt-access-token"), QStringLiteral("access-AAAA"));
        storage.setItem(QStringLiteral("pos.fullscreen"), QStringLiteral("0"));
        storage.setItem(QStringLiteral("pos-terminal-selection"), QStringLiteral("{\"branchId\":\"b1\"}"));
        // Registered after its value was stored, so registering must also seal what is already in
        // the file. The check below looks for the bare word branchId because the quotes around it
        // would be escaped in the file.
        storage.registerSecretKey(QStringLiteral("pos-terminal-selection"));

        const QByteArray file = readAll(path);
        QVERIFY(!file.contains(token.toUtf8()));
        QVERIFY(!file.contains("access-AAAA"));
        QVERIFY(!file.contains("branchId"));
        QVERIFY(file.contains("\"pos.fullscreen\": \"0\""));
        // A copy of the data folder's own files must not carry the key that opens them.
        QVERIFY(QFileInfo(m_protector->keyPath()).dir() != QFileInfo(path).dir());

        LocalStorage reopened(path, m_protector);
        QCOMPARE(reopened.getItem(QStringLiteral("pos-jwt-access-token")), QStringLiteral("access-AAAA"));
        QCOMPARE(reopened.getItem(QStringLiteral("pos-jwt-refresh-token")), token);
        reopened.removeItem(QStringLiteral("pos-jwt-access-token"));
        // A further storage reads the file anew, which shows that the removal reached the disk.
        // Keys come in byte order: '-' (0x2D) sorts before '.' (0x2E), so pos.fullscreen is last.
        QCOMPARE(LocalStorage(path, m_protector).keys(),
            QStringList({ QStringLiteral("pos-jwt-refresh-token"), QStringLiteral("pos-terminal-selection"),
                QStringLiteral("pos.fullscreen") }));
    }

    void keyFileIsOwnerOnly()
    {
        // Sealing something first makes sure there is a key file whose permissions can be looked
        // at.
        QVERIFY(!m_protector->protect("x").isEmpty());
#ifndef Q_OS_WIN
        // The owner's read and write bits are masked out and nothing may remain, so an execute bit
        // fails this as surely as access for group or others.
        QCOMPARE(QFile::permissions(m_protector->keyPath())
                & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::Permissions());
#endif
        // Altered bytes do not open.
        QByteArray sealed = m_protector->protect("secreto");
        QCOMPARE(m_protector->unprotect(sealed), QByteArray("secreto"));
        // Flips the lowest bit of the last byte. One changed bit must give no value at all rather
        // than altered text.
        sealed[sealed.size() - 1] = char(sealed.back() ^ 1);
        QVERIFY(!m_protector->unprotect(sealed));
    }

    void corruptFileIsMovedAsideNotLost()
    {
        const QString path = m_dir->filePath(QStringLiteral(".fiscal.dat"));
        // The object is never closed, as in a file cut off halfway through a write.
        writeAll(path, "{ \"port\": \"COM3\", ");
        JsonStore store(path);
        QCOMPARE(store.length(), 0);
        // The name begins with a dot, which makes it hidden on Unix, and entryList leaves hidden
        // files out unless asked. The wildcard stands for the varying end of the name.
        const auto aside
            = QDir(m_dir->path()).entryList({ QStringLiteral(".fiscal.dat.corrupt-*") }, QDir::Hidden | QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The damaged bytes are kept exactly, so the settings can still be recovered by hand.
        QCOMPARE(readAll(m_dir->filePath(aside.first())), QByteArray("{ \"port\": \"COM3\", "));
    }

    void failedSealKeepsOldFileAndNeverWritesClearText()
    {
        // A protector that can neither seal nor open. Its SecretError must reach the caller as the
        // store's own StoreError.
        struct BrokenProtector final : SecretProtector
        {
            QByteArray protect(const QByteArray&) const override { throw SecretError("sin clave"); }
            std::optional<QByteArray> unprotect(const QByteArray&) const override { return std::nullopt; }
        };
        const QString path = m_dir->filePath(QStringLiteral(".pairing.dat"));
        // Already in the store's own layout and without a secret, so opening it gives no reason to
        // rewrite the file.
        writeAll(path, prettyJson(QJsonObject { { QStringLiteral("terminalId"), QStringLiteral("t-1") } }));
        const QByteArray before = readAll(path);

        JsonStore store(path, { { QStringLiteral("apiKey") }, std::make_shared<BrokenProtector>() });
        QVERIFY_THROWS_EXCEPTION(StoreError, store.set(QStringLiteral("apiKey"), QStringLiteral("clave-en-claro")));
        // The failed value must not linger in memory either, or the store would answer with
        // something that was never saved.
        QVERIFY(!store.get(QStringLiteral("apiKey")));
        QCOMPARE(readAll(path), before);
    }

private:
    std::optional<QTemporaryDir> m_dir;
    // Declared after the folder, so it is destroyed before the folder and the key file in it are
    // removed.
    std::shared_ptr<SodiumSecretProtector> m_protector;
};

QTEST_GUILESS_MAIN(TestJsonStore)
#include "test_json_store.moc"
