/*
 * Checks the key and value store behind the till's settings: text in, text or number out, and
 * downloads from the server merged over it. Two writers share the table: setLocalSetting() writes
 * the till's own keys as well, while replaceLocalSettings() passes over them. init() runs before
 * each test and before each row of numbers(), whose shared database is kept across those rows.
 */
#include "data/settings_repository.h"
#include "repository_case.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;

class TestSettingsRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private:
    // Made on first use by numbers() and kept for its later rows, so that init() doesn't have to
    // supply a database for each of them.
    std::unique_ptr<test::TempDatabase> shared;

private slots:
    void init() { startAfresh(); }

    void numbers_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<double>>("number");
        QTest::newRow("blanks around") << u" 16 "_s << std::optional<double>(16);
        QTest::newRow("decimal") << u"0.08"_s << std::optional<double>(0.08);
        QTest::newRow("negative") << u"-3"_s << std::optional<double>(-3);
        QTest::newRow("letters") << u"abc"_s << std::optional<double>();
        QTest::newRow("empty") << u""_s << std::optional<double>();
        QTest::newRow("blank") << u"   "_s << std::optional<double>();
        QTest::newRow("infinite") << u"inf"_s << std::optional<double>();
        // A null string tells numbers() to store nothing, which is a different case from storing
        // an empty text.
        QTest::newRow("missing") << QString() << std::optional<double>();
    }

    void numbers()
    {
        QFETCH(QString, stored);
        QFETCH(std::optional<double>, number);
        // One database for every case, each under a key of its own.
        if (!shared)
            shared = std::make_unique<test::TempDatabase>();
        // The row's tag makes the key unique, so a value stored by one row can't answer for the
        // missing one.
        const QString key = u"iva_general_pct:"_s + QString::fromUtf8(QTest::currentDataTag());
        if (!stored.isNull())
            setLocalSetting(shared->db(), clock, key, stored);
        QCOMPARE(getLocalSettingNumber(shared->db(), key), number);
    }

    void settingsAreKeptAsText()
    {
        QCOMPARE(getLocalSetting(db(), u"igtf_pct"_s), std::nullopt);
        setLocalSetting(db(), clock, u"igtf_pct"_s, u"3"_s);
        clock.advance(std::chrono::hours(1));
        replaceLocalSettings(db(), clock, { { u"igtf_pct"_s, u"4"_s }, { u"change_rounding_policy"_s, u"nearest"_s } });
        QCOMPARE(getLocalSetting(db(), u"igtf_pct"_s), u"4"_s);
        QCOMPARE(getLocalSetting(db(), u"change_rounding_policy"_s), u"nearest"_s);
        // The overwrite renews the time as well: first saved at 14:00, downloaded at 15:00.
        const auto row = db().select(u"SELECT updated_at FROM app_settings WHERE key = 'igtf_pct'"_s).first();
        QCOMPARE(row.value(u"updated_at"_s).toString(), u"2026-01-15 15:00:00"_s);
        // Keys the download does not carry stay.
        replaceLocalSettings(db(), clock, { { u"pos_sell_by_weight"_s, u"true"_s } });
        QCOMPARE(getLocalSetting(db(), u"igtf_pct"_s), u"4"_s);
    }

    // The server's configuration cannot choose which program the till starts, nor whose data it holds.
    void downloadNeverTouchesTheTillsOwnKeys()
    {
        setLocalSetting(db(), clock, u"pos_sitef_agente"_s, u"C:\\SiTef\\agente.exe"_s);
        setLocalSetting(db(), clock, u"talmir_tenant_de_la_base"_s, u"farmacia-centro"_s);
        setLocalSetting(db(), clock, u"pos_caja_emparejada"_s, u"caja-1"_s);
        // The till's own keys are skipped one by one; iva_general_pct in the same download is
        // still stored.
        replaceLocalSettings(db(), clock,
            { { u"pos_sitef_agente"_s, u"C:\\Windows\\System32\\cmd.exe"_s },
                { u"talmir_tenant_de_la_base"_s, u"otra"_s }, { u"pos_caja_emparejada"_s, u"caja-9"_s },
                { u"iva_general_pct"_s, u"16"_s } });
        QCOMPARE(getLocalSetting(db(), u"pos_sitef_agente"_s), u"C:\\SiTef\\agente.exe"_s);
        QCOMPARE(getLocalSetting(db(), u"talmir_tenant_de_la_base"_s), u"farmacia-centro"_s);
        QCOMPARE(getLocalSetting(db(), u"pos_caja_emparejada"_s), u"caja-1"_s);
        QCOMPARE(getLocalSetting(db(), u"iva_general_pct"_s), u"16"_s);

        // Not even when the till has none yet.
        db().execute(u"DELETE FROM app_settings"_s);
        replaceLocalSettings(db(), clock, { { u"pos_sitef_agente"_s, u"/tmp/otro"_s } });
        // The key itself decides, not whether a local value exists to be kept.
        QCOMPARE(getLocalSetting(db(), u"pos_sitef_agente"_s), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestSettingsRepository)
#include "test_settings_repository.moc"
