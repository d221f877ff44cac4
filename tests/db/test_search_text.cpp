/*
 * Checks how search text is folded: normalizeSearchText turns one string into upper case without
 * diacritics, and buildSearchText joins a list of values into one such string. Each slot takes its
 * rows from the _data method of the same name and runs once per row.
 */
#include "db/database.h"

#include <QTest>

using namespace talmir;

class TestSearchText : public QObject
{
    Q_OBJECT

private slots:
    void normalize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null") << QString() << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("acute accent") << "Clavulánico"
                                      << "CLAVULANICO";
        QTest::newRow("tilde and accent") << "ñandú"
                                          << "NANDU";
        QTest::newRow("name") << "Ramón Pérez"
                              << "RAMON PEREZ";
        QTest::newRow("diaeresis and capitals") << "PINGÜINO Ángel"
                                                << "PINGUINO ANGEL";
        // The input is a plain e followed by the combining acute accent U+0301, two code points
        // where a typed é has one. Both spellings have to fold to the same E.
        QTest::newRow("already decomposed") << QString::fromUtf8("e\xCC\x81xito") << "EXITO";
        QTest::newRow("punctuation and spaces kept") << "  a-b, c.(d)/500mg  "
                                                     << "  A-B, C.(D)/500MG  ";
        QTest::newRow("sharp s") << "Straße"
                                 << "STRASSE";
    }

    void normalize()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto normalized = db::normalizeSearchText(text);
        QCOMPARE(normalized, expected);
        // QCOMPARE takes a null and an empty QString as equal, so the "null" row needs this
        // separate check.
        QVERIFY(!normalized.isNull());
    }

    void build_data()
    {
        QTest::addColumn<QVariantList>("parts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("product") << QVariantList { "Acetaminofén 500 mg", QVariant(), "", "ANALGÉSICO  | ANTIPIRÉTICO" }
                                 << "ACETAMINOFEN 500 MG ANALGESICO | ANTIPIRETICO";
        // A false or a zero of whatever numeric type adds no word, while the next row shows that
        // true stays as TRUE.
        QTest::newRow("false and zero dropped")
            << QVariantList { false, 0, 0.0, "Ibuprofeno", qint64(0) } << "IBUPROFENO";
        QTest::newRow("numbers kept") << QVariantList { "Lote", 12, 2.5, true } << "LOTE 12 2.5 TRUE";
        // The no-break space U+00A0 counts as white space too.
        QTest::newRow("white space collapsed and trimmed")
            << QVariantList { "  Dr.\tJosé\n", "  ", "García\u00a0 Peña " } << "DR. JOSE GARCIA PENA";
        QTest::newRow("nothing left") << QVariantList { QVariant(), "", false } << "";
        QTest::newRow("no parts") << QVariantList {} << "";
    }

    void build()
    {
        QFETCH(QVariantList, parts);
        QFETCH(QString, expected);
        QCOMPARE(db::buildSearchText(parts), expected);
    }
};

QTEST_GUILESS_MAIN(TestSearchText)
#include "test_search_text.moc"
