#include "fiscal/non_fiscal_voucher.h"

#include <QTest>

using namespace talmir::fiscal;
using namespace Qt::StringLiterals;

class NonFiscalVoucherTest : public QObject
{
    Q_OBJECT

private slots:
    void cleaning_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clean");
        QTest::newRow("accents and ñ") << u"Señor ñandú"_s << u"SENOR NANDU"_s;
        QTest::newRow("signs outside ASCII go") << u"«Crema» — 200 ml"_s << u"CREMA  200 ML"_s;
        QTest::newRow("cut at 40, then trimmed") << (u"  "_s + QString(50, u'a')) << QString(38, u'A');
        QTest::newRow("control characters go") << u"A\tB\nC"_s << u"ABC"_s;
    }

    void cleaning()
    {
        QFETCH(QString, text);
        QTEST(cleanVoucherText(text), "clean");
    }

    void itemLines()
    {
        QCOMPARE(voucherItemLine({ u"Jarabe Infantil"_s, 2, 8.2 }),
            u"2x "_s + u"JARABE INFANTIL"_s.leftJustified(31, u' ') + u" $8.20"_s);
        QCOMPARE(voucherItemLine({ u"Jarabe Infantil"_s, 2, 8.2 }).size(), VOUCHER_WIDTH);
        // A long name is cut so the line keeps its width.
        const QString line = voucherItemLine({ QString(60, u'x'), 1.5, 1234.5 });
        QCOMPARE(line.size(), VOUCHER_WIDTH);
        QVERIFY(line.startsWith(u"1.5x XXX"_s));
        QVERIFY(line.endsWith(u" $1234.50"_s));
    }

    // The paper opens and closes the non-fiscal document; absent fields leave no line.
    void commands()
    {
        NonFiscalVoucher voucher;
        voucher.customerName = u"María González"_s;
        voucher.invoiceNumber = u"1521"_s;
        voucher.provisional = u"7000042"_s;
        voucher.debtUsd = 4.1;
        const QStringList commands = buildNonFiscalVoucherCommands(voucher);
        QCOMPARE(commands.first(), u"800"_s);
        QCOMPARE(commands.last(), u"810"_s);
        QCOMPARE(commands.mid(1, 3),
            (QStringList { u"80!COPIA - SIN DERECHO A"_s, u"80!CREDITO FISCAL"_s, u"80!VENTA A CREDITO"_s }));
        QVERIFY(commands.contains(u"80@CLIENTE: MARIA GONZALEZ"_s));
        QVERIFY(commands.contains(u"80@FACTURA: 1521"_s));
        QVERIFY(commands.contains(u"80@NRO DE CONTROL: 7000042"_s));
        QVERIFY(commands.contains(u"80*REF USD 4.10"_s));
        QVERIFY(!commands.join(u"|"_s).contains(u"CI/RIF"_s));
        // Without items there is one rule less.
        QCOMPARE(commands.count(u"80@"_s + QString(VOUCHER_WIDTH, u'-')), 3);
    }
};

QTEST_MAIN(NonFiscalVoucherTest)
#include "test_non_fiscal_voucher.moc"
