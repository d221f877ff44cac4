/*
 * Checks the three functions that turn catalogue text and document ids into what a fiscal printer
 * accepts: upper-case printable ASCII of bounded length. Qt Test pairs each test slot with the
 * slot of the same name ending in _data and runs it once per row, so a new case is a new row. The
 * slots share their names with the functions under test, so the calls are fully qualified;
 * unqualified, they would find the slot itself.
 */
#include "fiscal/printer_text.h"

#include <QtTest>

using namespace talmir::fiscal;

class TestPrinterText : public QObject
{
    Q_OBJECT

private slots:
    void cleanPrinterText_data()
    {
        QTest::addColumn<QString>("text");
        // A row with 0 calls the function without its second argument, so the default limit is
        // covered too.
        QTest::addColumn<int>("max"); // 0: no maximum
        QTest::addColumn<QString>("expected");
        QTest::newRow("accent") << QStringLiteral("Acetaminofén") << 0 << QStringLiteral("ACETAMINOFEN");
        // The × goes but the blanks on both sides of it stay, hence two spaces; inner blanks are
        // not collapsed.
        QTest::newRow("tilde and signs vanish") << QStringLiteral("Año × 2°") << 0 << QStringLiteral("ANO  2");
        QTest::newRow("control characters") << QStringLiteral("Ñandú\tfresco\n") << 0 << QStringLiteral("NANDUFRESCO");
        // Six characters are "  hola", which trims to HOLA. Trimming before the cut would give
        // "HOLA M".
        QTest::newRow("cut, then trimmed") << QStringLiteral("  hola mundo") << 6 << QStringLiteral("HOLA");
        QTest::newRow("empty") << QString() << 0 << QStringLiteral("ITEM");
        QTest::newRow("nothing printable") << QStringLiteral("日本語") << 0 << QStringLiteral("ITEM");
        // The fallback is chosen after trimming, so blanks alone count as no text.
        QTest::newRow("blank") << QStringLiteral("   ") << 40 << QStringLiteral("ITEM");
    }
    void cleanPrinterText()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        const QString cleaned
            = max > 0 ? talmir::fiscal::cleanPrinterText(text, max) : talmir::fiscal::cleanPrinterText(text);
        QCOMPARE(cleaned, expected);
        for (const QChar c : cleaned)
            QVERIFY(c.unicode() >= 0x20 && c.unicode() <= 0x7e);
    }

    void cleanDocumentId_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower case") << QStringLiteral("v-12.345.678") << QStringLiteral("V-12.345.678");
        QTest::newRow("spaces and accents") << QStringLiteral("J 30123456-7 ñ") << QStringLiteral("J30123456-7N");
        QTest::newRow("serial with words")
            << QStringLiteral("Z1B-001234 (serial)") << QStringLiteral("Z1B-001234SERIAL");
        QTest::newRow("at most 20") << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                    << QStringLiteral("ABCDEFGHIJKLMNOPQRST");
        // Unlike a description, an empty id stays empty and gets no placeholder.
        QTest::newRow("empty") << QString() << QString();
    }
    void cleanDocumentId()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(talmir::fiscal::cleanDocumentId(text), expected);
    }

    void itemDescription_data()
    {
        QTest::addColumn<QString>("shortName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // 35 + 1 + 9 = 45 characters, five over the limit of 40. The space is near enough to the
        // limit to cut there and keep the last word whole.
        const QString spaceAt35 = QString(35, u'A') + u' ' + QString(9, u'B');
        // Also 45 characters, but cutting at the space would leave just 10, so the word is split:
        // 10 + 1 + 29 = 40.
        const QString spaceAt10 = QString(10, u'A') + u' ' + QString(34, u'B');
        QTest::newRow("short name first")
            << QStringLiteral("  Acetaminofén 500mg ") << QStringLiteral("Acetaminofén 500 mg tabletas")
            << QStringLiteral("ACETAMINOFEN 500MG");
        QTest::newRow("blank short name")
            << QStringLiteral("  ") << QStringLiteral("Gasa estéril") << QStringLiteral("GASA ESTERIL");
        QTest::newRow("45 chars, space at 35: cut at the word") << QString() << spaceAt35 << QString(35, u'A');
        QTest::newRow("45 chars, space at 10: cut at 40")
            << QString() << spaceAt10 << QString(10, u'A') + u' ' + QString(29, u'B');
        QTest::newRow("40 chars kept") << QString() << QString(40, u'c') << QString(40, u'C');
        QTest::newRow("dangling x") << QString() << QStringLiteral("Jeringa 5ml x") << QStringLiteral("JERINGA 5ML");
        QTest::newRow("dangling times sign") << QString() << QStringLiteral("Gasa 10 ×") << QStringLiteral("GASA 10");
        QTest::newRow("dangling slash") << QString() << QStringLiteral("Caja 1 /") << QStringLiteral("CAJA 1");
        // The text has 45 characters. The cut at a word leaves 38, ending in "100 -", and the dash
        // is then stripped, so dangling signs must be removed after the cut.
        QTest::newRow("dangling after the cut")
            << QString() << QStringLiteral("Guantes de latex talla M caja de 100 - unidad")
            << QStringLiteral("GUANTES DE LATEX TALLA M CAJA DE 100");
        QTest::newRow("sign inside stays") << QString() << QStringLiteral("Kit 2x1") << QStringLiteral("KIT 2X1");
        QTest::newRow("empty") << QString() << QString() << QStringLiteral("ITEM");
        QTest::newRow("nothing printable") << QString() << QStringLiteral("★★★") << QStringLiteral("ITEM");
    }
    void itemDescription()
    {
        QFETCH(QString, shortName);
        QFETCH(QString, name);
        FiscalLine line;
        line.shortName = shortName;
        line.name = name;
        QTEST(talmir::fiscal::itemDescription(line), "expected");
    }
};

QTEST_GUILESS_MAIN(TestPrinterText)
#include "test_printer_text.moc"
