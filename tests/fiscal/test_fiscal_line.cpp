/*
 * Checks the bolívar arithmetic of fiscal lines against fixed amounts, from the VAT class of a
 * rate up to the totals of a cart, and the text that describes a line's discount. One shared cart
 * feeds several line rows and both totals tests, so changing one of its lines shifts expectations
 * in all of them. Many amounts pin the stage at which rounding happens, and moving that stage
 * changes a cent.
 */
#include "fiscal/fiscal_line.h"

#include "core/money.h"

#include <QtTest>

using namespace talmir::fiscal;

namespace {

// Prices are in USD with VAT included; discount and vatRate are fractions, so 0.25 is 25 % off.
FiscalLine item(double unitPrice, double discount, double quantity, double vatRate)
{
    FiscalLine l;
    l.name = QStringLiteral("Producto");
    l.unitPrice = unitPrice;
    l.discount = discount;
    l.quantity = quantity;
    l.vatRate = vatRate;
    return l;
}

// General, reduced and exempt lines, rates interleaved, at 36.5 Bs/USD.
const QList<FiscalLine> kCart {
    item(10.00, 0, 2, 0.16),
    item(3.335, 0.1, 1.5, 0.08),
    item(1.99, 0, 3, 0),
    item(5.55, 0.25, 1, 0.16),
    item(0.50, 0, 10, 0.08),
};

} // namespace

Q_DECLARE_METATYPE(FiscalLine)
Q_DECLARE_METATYPE(CartLineDiscount)

class TestFiscalLine : public QObject
{
    Q_OBJECT

private slots:
    void vatClassByThreshold()
    {
        // Both thresholds are inclusive and the rate is not rounded first, so 0.15999 stays
        // Reduced.
        QCOMPARE(vatClassOf(0.16), VatClass::General);
        QCOMPARE(vatClassOf(0.20), VatClass::General);
        QCOMPARE(vatClassOf(0.15999), VatClass::Reduced);
        QCOMPARE(vatClassOf(0.08), VatClass::Reduced);
        QCOMPARE(vatClassOf(0.0799), VatClass::Exempt);
        QCOMPARE(vatClassOf(0), VatClass::Exempt);
    }

    void lineFigures_data()
    {
        QTest::addColumn<FiscalLine>("line");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("listaUnitBs");
        QTest::addColumn<double>("listaBaseBs");
        QTest::addColumn<double>("descuentoBs");
        QTest::addColumn<double>("lineTotal");

        // 1.5 units at 11.60 Bs with VAT: base 10.00, total 17.40.
        QTest::newRow("general, fractional quantity")
            << item(11.60, 0, 1.5, 0.16) << 1.0 << 11.60 << 10.00 << 0.0 << 17.40;
        // The printer multiplies the rounded base: two units of 365.00 come to 730.01.
        QTest::newRow("base rounding shows in the total") << kCart[0] << 36.5 << 365.0 << 314.66 << 0.0 << 730.01;
        // At 10 % off, 3.0015 rounds to 3.00 USD, or 109.50 Bs, with a base of 101.39. Over 1.5
        // units that is 152.085, and times 1.08 it gives 164.25; rounding the product to 152.09
        // first would give 164.26.
        QTest::newRow("reduced with discount") << kCart[1] << 36.5 << 121.91 << 112.88 << 17.23 << 164.25;
        // The list unit keeps its third decimal, but the base is rounded even at a zero rate: 3 ×
        // 72.64 = 217.92.
        QTest::newRow("exempt") << kCart[2] << 36.5 << 72.635 << 72.64 << 0.0 << 217.92;
        QTest::newRow("general with discount") << kCart[3] << 36.5 << 202.575 << 174.63 << 43.73 << 151.84;
        // 0.1 % off 1.00 USD: the discounted price still rounds to 1.00.
        QTest::newRow("discount under a cent") << item(1.00, 0.001, 1, 0.16) << 36.5 << 36.5 << 31.47 << 0.0 << 36.51;
    }
    void lineFigures()
    {
        QFETCH(FiscalLine, line);
        QFETCH(double, rate);
        const ListPriceAndDiscountBs list = listPriceAndDiscountBs(line, rate);
        QTEST(list.listaUnitBs, "listaUnitBs");
        QTEST(list.listaBaseBs, "listaBaseBs");
        QTEST(list.descuentoBs, "descuentoBs");
        QTEST(lineTotalBs(line, rate), "lineTotal");
        // Printed at the list price and then discounted, the item adds up to the discounted base.
        const double discountedBase = baseWithoutVat(discountedUnitBs(line, rate), line.vatRate);
        // In the reduced row 112.88 × 1.5 = 169.32, less 17.23, is 152.09, the same as 101.39 ×
        // 1.5 rounded.
        QCOMPARE(talmir::roundCents(talmir::roundCents(list.listaBaseBs * line.quantity) - list.descuentoBs),
            talmir::roundCents(discountedBase * line.quantity));
    }

    void documentTotals()
    {
        const DocumentTotalsBs totals = documentTotalsBs(kCart, 36.5);
        // Rates in the order they first occur, not sorted.
        QCOMPARE(totals.baseByRateBs, (QList<RateBaseBs> { { 0.16, 760.22 }, { 0.08, 321.09 } }));
        QCOMPARE(totals.exemptBs, 217.92);
        // VAT is rounded per rate before it is added: 121.64 + 25.69 = 147.33, where a single
        // rounding at the end would give 147.32.
        QCOMPARE(totals.vatBs, 147.33);
        // The subtotal includes VAT: 760.22 + 321.09 + 217.92 + 147.33.
        QCOMPARE(totals.subtotalBs, 1446.56);
        QCOMPARE(documentTotalsBs({}, 36.5).subtotalBs, 0.0);
    }

    // A note's unit is not rounded to USD cents before the rate, so its totals differ.
    void noteTotals()
    {
        const DocumentTotalsBs totals = noteTotalsBs(kCart, 36.5);
        QCOMPARE(totals.baseByRateBs, (QList<RateBaseBs> { { 0.16, 760.30 }, { 0.08, 321.16 } }));
        QCOMPARE(totals.subtotalBs, 1446.72);

        const NoteTaxTotals tax = noteTaxTotals(kCart, 36.5);
        QCOMPARE(tax.exemptBs, 217.92);
        QCOMPARE(tax.vatBs, 147.34);
        QCOMPARE(tax.taxableBaseBs, 1081.46);
        QCOMPARE(tax.taxableBaseByRateBs,
            (QList<QPair<QString, double>> { { QStringLiteral("0.16"), 760.30 }, { QStringLiteral("0.08"), 321.16 } }));
    }

    void foldedDiscount()
    {
        // 10.555 less 10 % is 9.4995, rounded to 9.50 USD. The discount returns to zero so that it
        // is not taken off twice.
        const FiscalLine folded = applyLineDiscount(item(10.555, 0.1, 2, 0.16));
        QCOMPARE(folded.unitPrice, 9.50);
        QCOMPARE(folded.discount, 0.0);
        QCOMPARE(folded.quantity, 2.0);
        // The folded line is worth what the discounted one was.
        QCOMPARE(lineTotalBs(folded, 36.5), lineTotalBs(item(10.555, 0.1, 2, 0.16), 36.5));
    }

    void discountTexts_data()
    {
        QTest::addColumn<CartLineDiscount>("line");
        QTest::addColumn<QString>("expected"); // null: no comment
        const auto promo = [](double discount, QString name, QStringList ids) {
            CartLineDiscount l;
            l.discount = discount;
            l.promoDiscount = discount;
            l.promoName = std::move(name);
            l.promotionIds = std::move(ids);
            return l;
        };
        QTest::newRow("no discount") << CartLineDiscount {} << QString();
        QTest::newRow("manual") << CartLineDiscount { 0.1, 0.1, std::nullopt, {}, {} }
                                << QStringLiteral("DESCUENTO 10%");
        QTest::newRow("manual wins over a promotion")
            << CartLineDiscount { 0.125, 0.125, 0.125, QStringLiteral("2x1"), {} } << QStringLiteral("DESCUENTO 12,5%");
        // The name is trimmed before use. With two promotion ids, as in the next row, the
        // percentage is printed instead.
        QTest::newRow("named promotion") << promo(0.2, QStringLiteral("  Semana del bebé "), { QStringLiteral("p1") })
                                         << QStringLiteral("DESCUENTO Semana del bebé");
        QTest::newRow("two promotions") << promo(
            0.2, QStringLiteral("Combo"), { QStringLiteral("p1"), QStringLiteral("p2") })
                                        << QStringLiteral("DESCUENTO 20%");
        QTest::newRow("promotion without a name")
            << promo(0.2, QStringLiteral("  "), {}) << QStringLiteral("DESCUENTO 20%");
        // The promotion explains 20 % of a 30 % discount, so its name does not stand for the whole
        // and the percentage is printed.
        QTest::newRow("promotion is not the whole discount") << CartLineDiscount { 0.3, std::nullopt, 0.2,
            QStringLiteral("Combo"), {} } << QStringLiteral("DESCUENTO 30%");
        QTest::newRow("two decimals") << CartLineDiscount { 0.3333, std::nullopt, std::nullopt, {}, {} }
                                      << QStringLiteral("DESCUENTO 33,33%");
        // In binary floating point 0.07 × 100 comes out slightly above 7, so the percentage has to
        // be rounded before it is printed.
        QTest::newRow("rounded to two decimals")
            << CartLineDiscount { 0.07, std::nullopt, std::nullopt, {}, {} } << QStringLiteral("DESCUENTO 7%");
    }
    void discountTexts()
    {
        QFETCH(CartLineDiscount, line);
        QFETCH(QString, expected);
        const std::optional<QString> text = discountLineText(line);
        // A null expected text means no value at all, so presence is compared before the text is
        // read.
        QCOMPARE(text.has_value(), !expected.isNull());
        if (text)
            QCOMPARE(*text, expected);
    }
};

QTEST_GUILESS_MAIN(TestFiscalLine)
#include "test_fiscal_line.moc"
