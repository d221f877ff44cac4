/*
 * Checks the arithmetic behind a sale at the till: net and VAT, IGTF, missing amount, change and
 * excess, in dollars and in bolívares. The sale() helper builds an input, computeSaleTotals()
 * turns it into figures, and isPayable(), unscannedLines() and shownTotalsUsd() are asked about
 * those figures or the same lines. Two tests read their sales from tables: Qt Test runs the slot
 * ending in _data first, then the slot of the same name once per row. The tests share no state,
 * and the worked sales hold literal cents, so a change of rounding shows up as a failed row.
 */
#include "pos_fixtures.h"

#include "core/money.h"
#include "pos/sale_totals.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

// Test columns travel as QVariant, which needs a metatype for these two types. The macro
// specialises a Qt template, so it stays at global scope with the type name fully qualified.
Q_DECLARE_METATYPE(talmir::pos::SaleTotalsInput)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Keeps the typed bolívares beside the dollar amount. Callers must pass two figures that agree at
// the sale's rate: 5 USD at 40 is 200 Bs, 11 USD at 36.5 is 401.5 Bs.
payments::PaymentLine bsPayment(qint64 id, const QString& method, double usd, double enteredBs)
{
    auto p = payment(id, method, usd);
    p.enteredBs = enteredBs;
    return p;
}

// A nullopt rate stands for a sale without bolívares. The methods list stays empty here, so a test
// that depends on method records has to fill it afterwards.
SaleTotalsInput sale(QList<PosLine> lines, QList<payments::PaymentLine> paid, std::optional<double> rate,
    bool percibeIgtf = false, bool returnMode = false)
{
    SaleTotalsInput input;
    input.lines = std::move(lines);
    input.payments = std::move(paid);
    input.rate = rate;
    input.percibeIgtf = percibeIgtf;
    input.returnMode = returnMode;
    return input;
}

} // namespace

class TestSaleTotals : public QObject
{
    Q_OBJECT

private slots:
    void vatSplitsTheNetPrice()
    {
        const SaleTotals totals = computeSaleTotals(sale({ posLine(u"A"_s, 1, 10, 0.16) }, {}, std::nullopt));
        // The price already contains the VAT, so 10 splits into 8.6207 of base and 1.3793 of tax.
        // Without a rate neither part is rounded to cents, hence the tiny tolerance instead of a
        // comparison to the cent.
        QVERIFY(qAbs(totals.taxableBaseUSD - 10 / 1.16) < 1e-12); // unrounded
        QVERIFY(qAbs(totals.vatUSD - (10 - 10 / 1.16)) < 1e-12);
        QCOMPARE(totals.subtotalUSD, 10.0);
        QCOMPARE(totals.totalUSD, 10.0);
        QVERIFY(!totals.totalBs && !totals.changeBs && !totals.faltaBs);
        QCOMPARE(totals.remainingUSD, 10.0);
    }

    void savingsAndItemCount()
    {
        PosLine line = posLine(u"A"_s, 3, 2.5);
        // The discount is a fraction of the price: 3 × 2.5 × 0.1 saves 0.75 and leaves 6.75 for
        // this line.
        line.discount = 0.1;
        const SaleTotals totals = computeSaleTotals(sale({ line, posLine(u"B"_s, 0.5, 4) }, {}, std::nullopt));
        QCOMPARE(totals.savingsUSD, 0.75);
        // Quantities are added up, not lines, so 3 units and half a unit count as 3.5.
        QCOMPARE(totals.itemCount, 3.5);
        QCOMPARE(totals.exemptUSD, 6.75 + 2.0);
    }

    // Worked sales, to the cent: rate, IGTF, change, rounding in favour of the shop, excess.
    void workedExamples_data()
    {
        QTest::addColumn<SaleTotalsInput>("input");
        QTest::addColumn<double>("totalUSD");
        QTest::addColumn<double>("igtfUSD");
        // QCOMPARE is fuzzy for plain doubles but uses operator== for std::optional<double>. The
        // bolívar columns must therefore match the computed double exactly, and an empty value
        // differs from zero.
        QTest::addColumn<std::optional<double>>("totalBs");
        QTest::addColumn<std::optional<double>>("igtfBs");
        QTest::addColumn<std::optional<double>>("faltaBs");
        QTest::addColumn<std::optional<double>>("changeBs");
        QTest::addColumn<double>("redondeoBs");
        QTest::addColumn<double>("sePasaBs");
        QTest::addColumn<double>("remainingUSD");
        QTest::addColumn<double>("changeUSD");
        QTest::addColumn<bool>("payable");

        // An empty value means the figure does not exist, as without a rate, while bs(0) means it
        // exists and nothing is due.
        const auto none = std::optional<double>();
        const auto bs = [](double v) { return std::optional<double>(v); };

        // The tax is 3% of the 5 dollars handed over, 0.15, and not of the whole sale. The total
        // becomes 10.15 and 5.15 is still missing.
        QTest::newRow("no rate: IGTF on the dollars paid")
            << sale({ posLine(u"A"_s, 1, 10) }, { payment(1, u"EFECTIVO_USD"_s, 5, true) }, none, true) << 10.15 << 0.15
            << none << none << none << none << 0.0 << 0.0 << 5.15 << 0.0 << false;
        QTest::newRow("no rate, till without IGTF")
            << sale({ posLine(u"A"_s, 1, 10) }, { payment(1, u"EFECTIVO_USD"_s, 12, true) }, none, false) << 10.0 << 0.0
            << none << none << none << none << 0.0 << 0.0 << 0.0 << 2.0 << true;
        // The tax is 3% of the 365 Bs document, 10.95, although 10.30 dollars were paid. The part
        // of the payment that covers the tax is not taxed again.
        QTest::newRow("dollars cover the document and its IGTF")
            << sale({ posLine(u"A"_s, 1, 10) }, { payment(1, u"EFECTIVO_USD"_s, 10.30, true) }, 36.5, true) << 10.30
            << 0.30 << bs(375.95) << bs(10.95) << bs(0) << bs(0) << 0.0 << 0.0 << 0.0 << 0.0 << true;
        QTest::newRow("cash dollars over the total: change in Bs")
            << sale({ posLine(u"A"_s, 1, 10) }, { payment(1, u"EFECTIVO_USD"_s, 20, true) }, 36.5, false) << 10.0 << 0.0
            << bs(365) << bs(0) << bs(0) << bs(365) << 0.0 << 0.0 << 0.0 << 10.0 << true;
        // The Zelle is worth 206 Bs, and 3% of that is 6.18. The total is 406.18 against 406 paid,
        // so 0.18 is missing. In dollars 406.18 / 40 is 10.1545, raised to 10.16, which leaves one
        // cent.
        QTest::newRow("mobile payment in Bs and Zelle with IGTF: a little missing")
            << sale({ posLine(u"A"_s, 1, 10) },
                   { bsPayment(1, u"PAGO_MOVIL"_s, 5, 200), payment(2, u"ZELLE"_s, 5.15, true) }, 40, true)
            << 10.16 << 0.16 << bs(406.18) << bs(6.18) << bs(0.18) << bs(0) << 0.0 << 0.0 << 0.01 << 0.0 << false;
        // At 36.5 the base rounds to 31.47 Bs and its VAT to 5.04, so the document is 36.51 and
        // needs 1.01 dollars. That cent too many brings 36.87 Bs, and the 0.36 left over is booked
        // as rounding, not change.
        QTest::newRow("a Zelle cent that covers the VAT rounding goes to the shop")
            << sale({ posLine(u"A"_s, 1, 1, 0.16) }, { payment(1, u"ZELLE"_s, 1.01, true) }, 36.5, false) << 1.01 << 0.0
            << bs(36.51) << bs(0) << bs(0) << bs(0) << 0.36 << 0.0 << 0.0 << 0.0 << true;
        // Nothing is missing here, yet the sale cannot be charged: 401.5 − 365 leaves 36.5 Bs that
        // a transfer cannot hand back as change.
        QTest::newRow("a transfer over the total is an excess, not change")
            << sale({ posLine(u"A"_s, 1, 10) }, { bsPayment(1, u"TRANSFERENCIA"_s, 11, 401.5) }, 36.5, false) << 10.0
            << 0.0 << bs(365) << bs(0) << bs(0) << bs(0) << 0.0 << 36.5 << 0.0 << 0.0 << false;
        // IGTF is switched on in the input and still comes out as zero because of the return mode.
        // The 2 dollars above the total are 73 Bs, and the missing amount is empty instead of
        // zero.
        QTest::newRow("return: no IGTF, the refund above the total is change")
            << sale({ posLine(u"A"_s, 1, 10) }, { payment(1, u"EFECTIVO_USD"_s, 12, true) }, 36.5, true, true) << 10.0
            << 0.0 << bs(365) << bs(0) << none << bs(73) << 0.0 << 0.0 << 0.0 << 2.0 << true;
    }

    void workedExamples()
    {
        QFETCH(SaleTotalsInput, input);
        const SaleTotals totals = computeSaleTotals(input);
        QTEST(totals.totalUSD, "totalUSD");
        QTEST(totals.igtfUSD, "igtfUSD");
        QTEST(totals.totalBs, "totalBs");
        QTEST(totals.igtfBs, "igtfBs");
        QTEST(totals.faltaBs, "faltaBs");
        QTEST(totals.changeBs, "changeBs");
        QTEST(totals.redondeoBs, "redondeoBs");
        QTEST(totals.sePasaBs, "sePasaBs");
        QTEST(totals.remainingUSD, "remainingUSD");
        QTEST(totals.changeUSD, "changeUSD");
        QTEST(isPayable(totals, input.lines, input.returnMode), "payable");
    }

    // Every figure of one sale comes from the Bs document: the USD total is the fewest cents that cover
    // it, so before any payment «Saldo Restante» is the total, and the USD rows add up to it.
    void everyFigureFromOneComputation_data()
    {
        QTest::addColumn<SaleTotalsInput>("input");
        PosLine discounted = posLine(u"A"_s, 3, 1.25);
        discounted.discount = 0.1;
        PosLine taxed = posLine(u"B"_s, 1, 1, 0.16);
        QTest::newRow("a discounted line whose cents part ways") << sale({ discounted }, {}, 36.5);
        QTest::newRow("VAT rounded by the printer") << sale({ taxed, posLine(u"C"_s, 2, 1.5, 0.08) }, {}, 36.5);
        QTest::newRow("with a Zelle and its IGTF")
            << sale({ discounted, taxed }, { payment(1, u"ZELLE"_s, 2, true) }, 36.5, true);
    }
    void everyFigureFromOneComputation()
    {
        QFETCH(SaleTotalsInput, input);
        const SaleTotals totals = computeSaleTotals(input);
        // The optional figures are dereferenced without a check, so a row added to this table must
        // carry a rate.
        QCOMPARE(totals.totalUSD, talmir::bsToUsdExact(*totals.totalBs, *input.rate));
        if (input.payments.isEmpty()) {
            QCOMPARE(totals.remainingUSD, totals.totalUSD);
            QCOMPARE(totals.faltaBs, totals.totalBs);
        }
        const ShownTotalsUsd shown = shownTotalsUsd(totals, input.rate);
        // Comparing whole cents keeps binary fractions in the sum from failing rows that add up on
        // paper.
        QCOMPARE(
            std::llround((shown.exempt + shown.base + shown.vat + shown.igtf) * 100), std::llround(shown.total * 100));
        QCOMPARE(shown.total, totals.totalUSD);
        // Each share stays within the roundings of its own Bs at the rate.
        QVERIFY(shown.vat >= 0 && qAbs(shown.vat - *totals.vatBs / *input.rate) < 0.021);
        // The exempt share may be off by about half a cent, its own rounding. The VAT check above
        // allows two cents.
        QVERIFY(qAbs(shown.exempt - *totals.exemptBs / *input.rate) < 0.006);
        QCOMPARE(shown.igtf, totals.igtfUSD);
    }

    void bolivarBreakdownFollowsThePrinter()
    {
        const SaleTotals totals = computeSaleTotals(
            sale({ posLine(u"A"_s, 1, 1, 0.16), posLine(u"B"_s, 2, 1.5, 0.08), posLine(u"C"_s, 1, 3) }, {}, 36.5));
        QCOMPARE(totals.exemptBs, std::optional(109.5));
        QCOMPARE(totals.taxableBaseByRateBs.value(u"0.16"_s), 31.47);
        // The unit base is rounded before it is multiplied: 1.5 / 1.08 × 36.5 gives 50.69, and
        // twice that is 101.38. Rounding the whole line at once would give 101.39.
        QCOMPARE(totals.taxableBaseByRateBs.value(u"0.08"_s), 101.38);
        QCOMPARE(totals.taxableBaseBs, std::optional(132.85));
        QCOMPARE(totals.subtotalBs, totals.totalBs);
    }

    void methodRecordDecidesCashAndCurrency()
    {
        // A method the list marks as cash makes the surplus change, whatever its code says.
        SaleTotalsInput input = sale({ posLine(u"A"_s, 1, 10) }, { payment(1, u"DOLARES_CAJA"_s, 20, true) }, 36.5);
        // With no record for the code, the 730 − 365 Bs left over count as excess.
        QCOMPARE(computeSaleTotals(input).sePasaBs, 365.0);
        input.methods = { payments::IgtfMethodInfo { u"DOLARES_CAJA"_s, u"efectivo"_s, u"USD"_s } };
        QCOMPARE(computeSaleTotals(input).changeBs, std::optional(365.0));
    }

    void unscannedLinesBlockTheCharge()
    {
        // The line waits for a scan with quantity 0, so it adds nothing to the total and the 10
        // dollars cover the sale in full. The charge has to be stopped by the lines, not by the
        // money.
        PosLine waiting = posLine(u"B"_s, 0);
        waiting.scanRequired = true;
        const QList<PosLine> lines { posLine(u"A"_s, 1, 10), waiting };
        const SaleTotals totals
            = computeSaleTotals(sale(lines, { payment(1, u"EFECTIVO_USD"_s, 10, true) }, std::nullopt, false));
        QCOMPARE(totals.remainingUSD, 0.0);
        QCOMPARE(unscannedLines(lines, false).size(), 1);
        QVERIFY(!isPayable(totals, lines, false));
        // In return mode the same waiting line no longer counts as unscanned.
        QVERIFY(unscannedLines(lines, true).isEmpty());
        QVERIFY(!isPayable(computeSaleTotals(sale({}, {}, 36.5)), {}, false)); // nothing to charge
    }
};

// The calculations need no widgets, so a plain QCoreApplication is enough. The moc file is
// included below because the Q_OBJECT class lives in a .cpp.
QTEST_GUILESS_MAIN(TestSaleTotals)
#include "test_sale_totals.moc"
