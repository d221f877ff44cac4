/*
 * Checks how a payment is turned into the numbered payment medium of the fiscal printer, and how
 * the numbers 1 to 24 are named. The mapping works as a chain: a configured medium in range wins,
 * then a known method code, then the kind with its currency, and last the foreign-currency flag.
 * The X report builds on the same numbers but can gather foreign payments under another medium.
 */
#include "fiscal/fiscal_media.h"

#include <QtTest>

using namespace talmir::fiscal;

Q_DECLARE_METATYPE(FiscalPaymentInput)

namespace {

FiscalPaymentInput payment(const QString& method, const QString& kind = {}, const QString& currency = {},
    bool isFx = false, std::optional<double> medium = std::nullopt)
{
    FiscalPaymentInput p;
    p.method = method;
    p.kind = kind;
    p.currency = currency;
    p.isFx = isFx;
    p.fiscalMedium = medium;
    return p;
}

} // namespace

class TestFiscalMedia : public QObject
{
    Q_OBJECT

private slots:
    void mediumOfPayment_data()
    {
        QTest::addColumn<FiscalPaymentInput>("payment");
        QTest::addColumn<int>("medium");
        // Without a usable configured value ZELLE maps to 6, as the row with 25 shows, so the 9
        // here comes from the configuration.
        QTest::newRow("configured") << payment(QStringLiteral("ZELLE"), {}, {}, true, 9.0) << 9;
        QTest::newRow("configured, rounded") << payment(QStringLiteral("ZELLE"), {}, {}, true, 2.6) << 3;
        QTest::newRow("configured 24") << payment(QStringLiteral("ZELLE"), {}, {}, true, 24.0) << 24;
        QTest::newRow("25 falls back to the code") << payment(QStringLiteral("ZELLE"), {}, {}, true, 25.0) << 6;
        QTest::newRow("0 falls back to the code") << payment(QStringLiteral("TDC"), {}, {}, false, 0.0) << 14;
        QTest::newRow("code, any case") << payment(QStringLiteral("pago_movil")) << 4;
        QTest::newRow("credit") << payment(QStringLiteral("CREDITO")) << 19;
        // From here on the method code settles nothing and the kind takes over, in any letter
        // case: Tarjeta matches as a kind and eur as a currency.
        QTest::newRow("card terminal by kind")
            << payment(QStringLiteral("PUNTO_BANCO"), QStringLiteral("punto_venta")) << 13;
        QTest::newRow("card by kind") << payment(QStringLiteral("OTRA"), QStringLiteral("Tarjeta")) << 13;
        QTest::newRow("euro cash by kind")
            << payment(QStringLiteral("CAJA_EUR"), QStringLiteral("efectivo"), QStringLiteral("eur")) << 3;
        QTest::newRow("dollar cash by kind")
            << payment(QStringLiteral("CAJA_USD"), QStringLiteral("efectivo"), QStringLiteral("USD")) << 2;
        // With no kind either, isFx alone picks 2 for foreign money or 1 for bolívares.
        QTest::newRow("foreign without kind") << payment(QStringLiteral("OTRA"), {}, {}, true) << 2;
        QTest::newRow("bolivar cash without kind") << payment(QStringLiteral("OTRA")) << 1;
        QTest::newRow("mobile payment by kind") << payment(QStringLiteral("PM2"), QStringLiteral("pago_movil")) << 4;
        QTest::newRow("transfer by kind") << payment(QStringLiteral("T2"), QStringLiteral("transferencia")) << 5;
        QTest::newRow("wallet by kind") << payment(QStringLiteral("W"), QStringLiteral("billetera")) << 6;
        // An unrecognised kind ends at 1, the same as local cash.
        QTest::newRow("unknown kind") << payment(QStringLiteral("X"), QStringLiteral("cheque")) << 1;
    }
    void mediumOfPayment()
    {
        // QFETCH declares a local named payment, which hides the helper of the same name inside
        // this function.
        QFETCH(FiscalPaymentInput, payment);
        QTEST(fiscalMediumForPayment(payment), "medium");
    }

    void mediumNames()
    {
        const QStringList expected {
            "EFECTIVO 1",
            "EFECTIVO 2",
            "EFECTIVO 3",
            "EFECTIVO 4",
            "EFECTIVO 5",
            "EFECTIVO 6",
            "CHEQUE 1",
            "CHEQUE 2",
            "CHEQUE 3",
            "CHEQUE 4",
            "CHEQUE 5",
            "CHEQUE 6",
            "TARJETA 1",
            "TARJETA 2",
            "TARJETA 3",
            "TARJETA 4",
            "TARJETA 5",
            "TARJETA 6",
            "TICKET 1",
            "DIVISA 1",
            "DIVISA 2",
            "DIVISA 3",
            "DIVISA 4",
            "DIVISA 5",
        };
        // Media count from 1 and the list from 0, so medium 20 is at index 19, DIVISA 1.
        for (int medium = 1; medium <= 24; ++medium)
            QCOMPARE(fiscalMediumName(medium), expected.at(medium - 1));
        QCOMPARE(fiscalMediumName(0), QString());
        QCOMPARE(fiscalMediumName(25), QString());
    }

    void xReportMedia()
    {
        const FiscalPaymentInput zelle = payment(QStringLiteral("ZELLE"), {}, {}, true);
        // The second argument moves a foreign payment from its own medium 6 to 20; the card below
        // stays at 13 even with it set.
        QCOMPARE(xReportMedium(zelle, true).medium, 20);
        QCOMPARE(xReportMedium(zelle, true).label, QStringLiteral("DIVISA 1"));
        QCOMPARE(xReportMedium(zelle, false).medium, 6);
        QCOMPARE(xReportMedium(zelle, false).label, QStringLiteral("EFECTIVO 6"));
        const FiscalPaymentInput card = payment(QStringLiteral("TDD"));
        QCOMPARE(xReportMedium(card, true).medium, 13);
        QCOMPARE(xReportMedium(card, true).label, QStringLiteral("TARJETA 1"));
    }
};

QTEST_GUILESS_MAIN(TestFiscalMedia)
#include "test_fiscal_media.moc"
