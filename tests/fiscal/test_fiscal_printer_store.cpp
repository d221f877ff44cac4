/*
 * Checks the store that keeps the fiscal printer's settings in a JSON file: the defaults when
 * nothing is saved, the rule for a usable IGTF medium, and which writes keep, replace or delete a
 * key. Tests write through the store, or through a separate JsonStore on the same path to play a
 * second writer, and then check the store's getters or the raw file. That works only if the store
 * picks up outside changes instead of relying on an earlier read.
 */
#include "fiscal/fiscal_printer_store.h"
#include "platform/json_store.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace talmir;
using namespace talmir::fiscal;

// The station's ".fiscal.dat" as the fiscal services read and write it.
class TestFiscalPrinterStore : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function, so each starts with an empty folder; replacing the pointer
    // deletes the previous folder with its files.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // The number is rounded first and then checked against 1 to 19: 19.4 becomes 19 and passes,
    // 19.5 becomes 20 and is refused.
    void igtfMediumRule_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("medium"); // 0: none
        QTest::newRow("8") << QJsonValue(8) << 8;
        QTest::newRow("\"8\"") << QJsonValue(QStringLiteral("8")) << 8;
        QTest::newRow("0") << QJsonValue(0) << 0;
        QTest::newRow("20") << QJsonValue(20) << 0;
        QTest::newRow("-3") << QJsonValue(-3) << 0;
        QTest::newRow("abc") << QJsonValue(QStringLiteral("abc")) << 0;
        QTest::newRow("2.5 rounds up") << QJsonValue(2.5) << 3;
        QTest::newRow("19.4") << QJsonValue(19.4) << 19;
        QTest::newRow("19.5 becomes 20") << QJsonValue(19.5) << 0;
        QTest::newRow("null") << QJsonValue() << 0;
    }

    void igtfMediumRule()
    {
        QFETCH(QJsonValue, value);
        QFETCH(int, medium);
        QCOMPARE(normalizeIgtfMedium(value), medium ? std::optional(medium) : std::nullopt);
    }

    void readsWithTheirDefaults()
    {
        FiscalPrinterStore store(path());
        QCOMPARE(store.getFiscalPrinterConfig(), FiscalPrinterConfig {});
        QCOMPARE(store.getFiscalPrinterConfig().port, QStringLiteral("COM3"));
        // The config falls back to COM3, while getFiscalPort reports that no port was saved.
        QCOMPARE(store.getFiscalPort(), std::nullopt);
        QCOMPARE(store.getPairedFiscalSerial(), std::nullopt);

        // Another store writes after this one has already read, and the next read must show it.
        // The medium given as text goes through the same rule and comes back as the number 8.
        JsonStore(path()).set(QJsonObject {
            { "port", "COM7" }, { "igtfEnabled", true }, { "igtfFiscalMedium", "8" }, { "enabled", false } });
        const FiscalPrinterConfig config = store.getFiscalPrinterConfig();
        QCOMPARE(config.port, QStringLiteral("COM7"));
        QVERIFY(config.igtfEnabled);
        QCOMPARE(config.igtfFiscalMedium, 8);
        QVERIFY(config.enabled); // written by the setup dialog, never read back
        QCOMPARE(store.getFiscalPort(), QStringLiteral("COM7"));
    }

    void savesTheSettings()
    {
        FiscalPrinterStore store(path());
        JsonStore(path()).set(QStringLiteral("igtfFiscalMedium"), 5);

        // A port of blanks is COM3; without the medium key the stored medium stays.
        store.saveFiscalPrinterConfig({ true, QStringLiteral("   "), true, std::nullopt });
        // The whole object is compared, so an extra or missing key fails too.
        QCOMPARE(stored(),
            QJsonObject(
                { { "enabled", true }, { "igtfEnabled", true }, { "igtfFiscalMedium", 5 }, { "port", "COM3" } }));

        store.saveFiscalPrinterConfig({ true, QStringLiteral(" COM4 "), false, QJsonValue(12.4) });
        QCOMPARE(stored().value("igtfFiscalMedium").toInt(), 12);
        QCOMPARE(stored().value("port").toString(), QStringLiteral("COM4"));

        // The key present with none deletes the medium.
        store.saveFiscalPrinterConfig({ true, QStringLiteral("COM4"), false, QJsonValue() });
        QVERIFY(!stored().contains("igtfFiscalMedium"));
    }

    void mediumFromTheServer()
    {
        FiscalPrinterStore store(path());
        store.setIgtfFiscalMedium(7);
        QCOMPARE(stored().value("igtfFiscalMedium").toInt(), 7);
        // None under the rule keeps the stored medium.
        store.setIgtfFiscalMedium(QJsonValue());
        // 25 is outside the range. Neither it nor the null above deletes the medium, unlike a null
        // passed to saveFiscalPrinterConfig.
        store.setIgtfFiscalMedium(25);
        QCOMPARE(stored().value("igtfFiscalMedium").toInt(), 7);
        store.setIgtfFiscalMedium(QStringLiteral("9"));
        QCOMPARE(stored().value("igtfFiscalMedium").toInt(), 9);
    }

    void pairedSerial()
    {
        FiscalPrinterStore store(path());
        store.setPairedFiscalSerial(QStringLiteral("Z1B8000001"));
        QCOMPARE(store.getPairedFiscalSerial(), QStringLiteral("Z1B8000001"));
        // An empty serial and nullopt both unpair; after nullopt the key itself must be gone, not
        // left blank.
        store.setPairedFiscalSerial(QString());
        QCOMPARE(store.getPairedFiscalSerial(), std::nullopt);
        store.setPairedFiscalSerial(QStringLiteral("Z1B8000002"));
        store.setPairedFiscalSerial(std::nullopt);
        QVERIFY(!stored().contains("pairedFiscalSerial"));
    }

    // What shows the serial hears of a change once, and is forgotten with its owner (a frame per sign-in).
    void serialChangesAreHeardWhileTheirOwnerLives()
    {
        FiscalPrinterStore store(path());
        int heard = 0;
        auto owner = std::make_unique<QObject>();
        store.onPairedSerialChanged(owner.get(), [&heard] { ++heard; });
        store.setPairedFiscalSerial(QStringLiteral("Z1B8000001"));
        // Setting the same serial again is no change, so the count stays at 1.
        store.setPairedFiscalSerial(QStringLiteral("Z1B8000001"));
        QCOMPARE(heard, 1);
        owner.reset();
        store.setPairedFiscalSerial(QStringLiteral("Z1B8000002"));
        QCOMPARE(heard, 1);
        // The count is read after a further change, so it does not tell whether the entry goes
        // when the owner dies or at the next notification.
        QCOMPARE(store.serialListenerCount(), 0);
    }

    void anotherWriterIsNeitherMissedNorUndone()
    {
        // The setup dialog writes the same file through a store of its own.
        FiscalPrinterStore store(path());
        store.setPairedFiscalSerial(QStringLiteral("Z1B8000001"));
        JsonStore(path()).set(QStringLiteral("port"), QStringLiteral("COM9"));
        QCOMPARE(store.getFiscalPort(), QStringLiteral("COM9"));
        // Saving one key has to start from the file as it is now; writing back an earlier copy
        // would lose COM9.
        store.setIgtfFiscalMedium(4);
        QCOMPARE(stored().value("port").toString(), QStringLiteral("COM9"));
        QCOMPARE(stored().value("pairedFiscalSerial").toString(), QStringLiteral("Z1B8000001"));
    }

    void unreadableFileFails()
    {
        // A missing file gives the defaults, but a path that cannot be read has to throw, so that
        // a read failure is not mistaken for an unconfigured printer.
        QVERIFY(QDir().mkpath(path())); // a folder where the file should be
        FiscalPrinterStore store(path());
        QVERIFY_THROWS_EXCEPTION(StoreError, store.getFiscalPrinterConfig());
    }

private:
    QString path() const { return m_dir->filePath(QStringLiteral(".fiscal.dat")); }
    // Reads the file without either store, so the checks see what was really written; gives an
    // empty object if it cannot be opened.
    QJsonObject stored() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestFiscalPrinterStore)
#include "test_fiscal_printer_store.moc"
