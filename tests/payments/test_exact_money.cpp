/*
 * Checks the Bs and USD arithmetic on exact decimal values: conversion both ways, rounding a
 * product to the cent, and dividing a sale in Bs among its payment lines. Qt Test runs a slot once
 * per row of the table that its matching _data slot fills, and slots without a table hold their
 * cases inline. Small builders make the payment lines, so a row shows little beyond the amounts
 * that matter. Several rows sit on half-cent ties or at sizes where plain double or 64-bit
 * arithmetic gives another answer, and others pin down what a missing rate, total or figure
 * yields.
 */
#include "payments/bs_shares.h"

#include <QtTest>

#include <cmath>
#include <optional>

using namespace talmir;
using namespace talmir::payments;
using talmir::Int128;

// Needed so that an optional can be a column type in addColumn and be read back by QFETCH.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// A typed empty optional: a row value must have exactly the type of its column, and std::nullopt
// has a type of its own.
const std::optional<double> kNone;

// Leaves both Bs figures empty unless given, since an absent figure and a figure of 0 are
// different cases for the functions under test.
PaymentLine line(const QString& method, double amountUSD, bool isFx, std::optional<double> enteredBs = std::nullopt,
    std::optional<double> terminalChargeBs = std::nullopt)
{
    PaymentLine l;
    l.method = method;
    l.amountUSD = amountUSD;
    l.isFx = isFx;
    l.enteredBs = enteredBs;
    l.terminalChargeBs = terminalChargeBs;
    return l;
}

PaymentLine usdCash(double usd)
{
    return line(QStringLiteral("EFECTIVO_USD"), usd, true);
}

// Keeps the typed Bs as they are and derives the USD, rounded half up to 4 decimals: 100 Bs at
// 36.5 is 2.739726..., stored as 2.7397. Going back from those USD would not give exactly 100 Bs,
// so the typed figure has to be the one that counts.
PaymentLine bsLine(const QString& method, double bs, double rate = 36.5)
{
    return line(method, std::floor(bs / rate * 10000 + 0.5) / 10000, false, bs);
}

} // namespace

// Qt Test finds the cases through the meta-object, so both a test and its _data slot must stay
// under private slots, and the two names must match apart from the suffix.
class TestExactMoney : public QObject
{
    Q_OBJECT

private slots:
    void usdToBs_data()
    {
        // Columns must be added before the first row, and each row streams its values in this
        // order with the exact column type: 10.0, not 10.
        QTest::addColumn<double>("usd");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("bs");
        QTest::newRow("ten dollars") << 10.0 << 36.5 << 365.00;
        // 0.01 × 36.5 is 0.365, a tie that goes up to 0.37.
        QTest::newRow("one cent") << 0.01 << 36.5 << 0.37;
        // The nearest double to 1.005 lies slightly below it, so multiplying by 100 and rounding
        // would give 1.00. The amount has to be read as the decimal 1.005 first.
        QTest::newRow("1.005 exact, not floating") << 1.005 << 1.0 << 1.01;
        // Uses the full precision of both inputs, an amount in ten-thousandths and a rate with 8
        // decimals: the product is 44596.8566..., rounded once at the end.
        QTest::newRow("4 and 8 decimals") << 1234.5678 << 36.12345678 << 44596.86;
        // 10^8 ten-thousandths times 10^11 rate units: 10^19, past signed 64 bits.
        QTest::newRow("10,000 USD at 1,000") << 10000.0 << 1000.0 << 10000000.0;
        // 10^10 × 10^13 = 10^23, past unsigned 64 bits too.
        QTest::newRow("1,000,000 USD at 100,000") << 1000000.0 << 100000.0 << 100000000000.0;
        QTest::newRow("thousands at rates in the hundreds") << 8765.4321 << 412.87654321 << 3619041.31;
        QTest::newRow("negative rounds away from zero") << -1.005 << 1.0 << -1.01;
        QTest::newRow("negative cent") << -0.01 << 36.5 << -0.37;
        // A NaN or zero rate and a NaN amount give a plain 0, so NaN does not spread into later
        // sums.
        QTest::newRow("no rate") << 10.0 << std::nan("") << 0.0;
        QTest::newRow("zero rate") << 10.0 << 0.0 << 0.0;
        QTest::newRow("no amount") << std::nan("") << 36.5 << 0.0;
    }
    void usdToBs()
    {
        QFETCH(double, usd);
        QFETCH(double, rate);
        QFETCH(double, bs);
        // QCOMPARE on doubles allows a relative difference of about 1e-12, except that an expected
        // 0.0 must be met exactly.
        QCOMPARE(talmir::usdToBs(usd, rate), bs);
    }

    void bsToUsdExact_data()
    {
        QTest::addColumn<double>("bs");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("usd");
        // 2.73 USD makes 99.645 Bs, rounded to 99.65, which is short of 100. 2.74 makes 100.01, so
        // 2.74 is the answer.
        QTest::newRow("100 Bs") << 100.0 << 36.5 << 2.74;
        QTest::newRow("exact") << 365.0 << 36.5 << 10.00;
        QTest::newRow("one Bs") << 1.0 << 36.5 << 0.03;
        QTest::newRow("large") << 10000000.0 << 1000.0 << 10000.00;
        QTest::newRow("zero Bs") << 0.0 << 36.5 << 0.0;
        // There is nothing to reach with zero or negative Bs, so the result is 0 and not a
        // negative amount.
        QTest::newRow("negative Bs") << -5.0 << 36.5 << 0.0;
        QTest::newRow("zero rate") << 100.0 << 0.0 << 0.0;
        QTest::newRow("no rate") << 100.0 << std::nan("") << 0.0;
    }
    void bsToUsdExact()
    {
        QFETCH(double, bs);
        QFETCH(double, rate);
        QFETCH(double, usd);
        QCOMPARE(talmir::bsToUsdExact(bs, rate), usd);
    }

    // The result is the fewest cents that reach the Bs: one cent less falls short.
    void bsToUsdExactIsTheFewestCents()
    {
        // The rates cover both sides of 1. Below 1 a cent of USD is worth less than a cent of Bs,
        // so rounding decides more often whether the target is reached.
        for (const double rate : { 36.5, 0.9876, 412.87654321, 1000.0 }) {
            for (int cents = 1; cents <= 3000; cents += 7) {
                const double bs = cents / 100.0;
                const double usd = talmir::bsToUsdExact(bs, rate);
                QVERIFY2(talmir::usdToBs(usd, rate) >= bs, qPrintable(QString::number(bs)));
                QVERIFY2(talmir::usdToBs(usd - 0.01, rate) < bs, qPrintable(QString::number(bs)));
            }
        }
        // At 0.0001 Bs/USD, 999,950 USD make 99.995 Bs, which rounds to 100.
        QCOMPARE(minUsdCentsFor(Int128(1), scaleRate8(1000)), Int128(1));
        // Both amounts are whole cents: 10000 is 100.00 Bs and 99995000 is 999,950.00 USD. One
        // cent less makes 99.994999 Bs, which rounds down to 99.99.
        QCOMPARE(minUsdCentsFor(Int128(10000), scaleRate8(0.0001)), Int128(99995000));
    }

    void productToCent_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("expected");
        // 0.5 × 0.03 is 0.015, a tie that goes up. The next two rows stand on either side of a
        // half cent, at 0.0048 and 0.0051.
        QTest::newRow("half a cent up") << 0.5 << 0.03 << 0.02;
        QTest::newRow("under half") << 0.16 << 0.03 << 0.0;
        QTest::newRow("just over half") << 0.17 << 0.03 << 0.01;
        // The exact product is 0.165. In doubles it comes out just under the tie and would be
        // rounded down.
        QTest::newRow("exact where floating gives 0.16") << 5.5 << 0.03 << 0.17;
        QTest::newRow("negative, symmetric") << -0.5 << 0.03 << -0.02;
        QTest::newRow("IGTF of a sale") << 365.0 << 0.03 << 10.95;
    }
    void productToCent()
    {
        QFETCH(double, amount);
        QFETCH(double, rate);
        QFETCH(double, expected);
        QCOMPARE(talmir::productToCent(amount, rate), expected);
    }

    void bsFigureOf_data()
    {
        QTest::addColumn<std::optional<double>>("entered");
        QTest::addColumn<std::optional<double>>("charged");
        QTest::addColumn<std::optional<double>>("expected");
        QTest::newRow("typed") << std::optional(120.0) << kNone << std::optional(120.0);
        // The figure charged by the terminal outranks the typed one when it is above zero.
        QTest::newRow("charged wins") << std::optional(100.0) << std::optional(150.0) << std::optional(150.0);
        QTest::newRow("charged 0 falls back to typed")
            << std::optional(50.0) << std::optional(0.0) << std::optional(50.0);
        // 0.004 is above zero, so it displaces the typed 100, and then comes to no cents at all.
        // The result is none, with no return to the typed figure, unlike a charge of exactly 0.
        QTest::newRow("charged 0.004 has no figure") << std::optional(100.0) << std::optional(0.004) << kNone;
        QTest::newRow("rounded to cents") << std::optional(99.999) << kNone << std::optional(100.0);
        QTest::newRow("nothing") << kNone << kNone << kNone;
        // Rounding half up would turn 0.005 into 0.01, yet the row expects none: half a cent does
        // not count as a figure.
        QTest::newRow("half a cent is nothing") << std::optional(0.005) << kNone << kNone;
        QTest::newRow("not a number") << std::optional(std::nan("")) << kNone << kNone;
    }
    void bsFigureOf()
    {
        QFETCH(std::optional<double>, entered);
        QFETCH(std::optional<double>, charged);
        QFETCH(std::optional<double>, expected);
        // The method and the 1 USD are fixed because no expected figure derives from them.
        QCOMPARE(talmir::payments::bsFigureOf(line(QStringLiteral("TDD"), 1, false, entered, charged)), expected);
    }

    void remainingBs()
    {
        const QList<PaymentLine> mixed { usdCash(5), bsLine(QStringLiteral("PAGO_MOVIL"), 100) };
        // 5 USD is 182.50 Bs, plus 100 typed makes 282.50, leaving 17.50 of 300.
        QCOMPARE(talmir::payments::remainingBs(mixed, 300.0, 36.5), std::optional(17.5));
        // The payments exceed this total by 82.50, and the remainder stops at 0 instead of going
        // negative.
        QCOMPARE(talmir::payments::remainingBs(mixed, 200.0, 36.5), std::optional(0.0));
        QCOMPARE(talmir::payments::remainingBs({}, 300.0, 36.5), std::optional(300.0));
        // A card line whose charge is 0.004 Bs is valued at its USD amount.
        const PaymentLine card = line(QStringLiteral("TDD"), 1, false, 100.0, 0.004);
        QCOMPARE(talmir::payments::remainingBs({ card }, 100.0, 36.5), std::optional(63.5));
        // None means that the remainder cannot be known, as with a missing total, a missing or
        // zero rate, or a negative total. It must stay distinct from 0, which means fully paid.
        QCOMPARE(talmir::payments::remainingBs(mixed, kNone, 36.5), kNone);
        QCOMPARE(talmir::payments::remainingBs(mixed, 300.0, kNone), kNone);
        QCOMPARE(talmir::payments::remainingBs(mixed, 300.0, 0.0), kNone);
        QCOMPARE(talmir::payments::remainingBs(mixed, -1.0, 36.5), kNone);
    }

    void splitBsPayments_data()
    {
        QTest::addColumn<QList<PaymentLine>>("lines");
        QTest::addColumn<std::optional<double>>("total");
        QTest::addColumn<std::optional<double>>("rate");
        QTest::addColumn<double>("foreignRounding");
        QTest::addColumn<QList<double>>("expected");

        // 300 Bs due; 5 USD cash is 182.50 Bs, so the Bs part is 117.50 whatever was handed over.
        QTest::newRow("cash in Bs takes the remainder")
            << QList { usdCash(5), bsLine(QStringLiteral("EFECTIVO_BS"), 120) } << std::optional(300.0)
            << std::optional(36.5) << 0.0 << QList { 0.0, 117.5 };
        QTest::newRow("the only Bs line takes it")
            << QList { usdCash(5), bsLine(QStringLiteral("PAGO_MOVIL"), 120) } << std::optional(300.0)
            << std::optional(36.5) << 0.0 << QList { 0.0, 117.5 };
        // The line that takes the remainder gets what the others leave: 230 − 50 is 180, although
        // 200 was handed over in cash.
        QTest::newRow("cash in Bs wins over later lines")
            << QList { bsLine(QStringLiteral("EFECTIVO_BS"), 200), bsLine(QStringLiteral("PAGO_MOVIL"), 50) }
            << std::optional(230.0) << std::optional(36.5) << 0.0 << QList { 180.0, 50.0 };
        // With no cash in Bs, the TDD line takes 300 − 50 − 20 = 230. Its own 1 USD, worth 36.50
        // Bs, plays no part.
        QTest::newRow("a line without a Bs figure is next")
            << QList { bsLine(QStringLiteral("PAGO_MOVIL"), 50), line(QStringLiteral("TDD"), 1, false),
                   bsLine(QStringLiteral("TRANSFERENCIA"), 20) }
            << std::optional(300.0) << std::optional(36.5) << 0.0 << QList { 50.0, 230.0, 20.0 };
        // 100 − 80 − 50 is −30. The share is not cut off at 0, because then the shares would no
        // longer add up to the total.
        QTest::newRow("share goes negative when Bs lines exceed")
            << QList { bsLine(QStringLiteral("PAGO_MOVIL"), 80), bsLine(QStringLiteral("TRANSFERENCIA"), 50),
                   bsLine(QStringLiteral("EFECTIVO_BS"), 10) }
            << std::optional(100.0) << std::optional(36.5) << 0.0 << QList { 80.0, 50.0, -30.0 };
        // The foreign part falls from 182.50 to 182.00, so the cash in Bs takes 118.00 of the 300.
        QTest::newRow("foreign rounding lowers the foreign part")
            << QList { usdCash(5), bsLine(QStringLiteral("EFECTIVO_BS"), 120) } << std::optional(300.0)
            << std::optional(36.5) << 0.5 << QList { 0.0, 118.0 };
        QTest::newRow("negative foreign rounding is ignored")
            << QList { usdCash(5), bsLine(QStringLiteral("EFECTIVO_BS"), 120) } << std::optional(300.0)
            << std::optional(36.5) << -3.0 << QList { 0.0, 117.5 };
        QTest::newRow("only foreign lines") << QList { usdCash(5), usdCash(4) } << std::optional(300.0)
                                            << std::optional(36.5) << 0.0 << QList { 0.0, 0.0 };
        // Without a total there is no remainder to assign, so each Bs line keeps its own value:
        // 120 as typed, and 2 × 36.5 = 73.
        QTest::newRow("no total: plain product")
            << QList { usdCash(5), bsLine(QStringLiteral("PAGO_MOVIL"), 120), line(QStringLiteral("TDD"), 2, false) }
            << kNone << std::optional(36.5) << 0.0 << QList { 0.0, 120.0, 73.0 };
        // Without a rate a line that has no Bs figure is worth 0 here, not NaN.
        QTest::newRow("no rate: defined")
            << QList { usdCash(5), bsLine(QStringLiteral("PAGO_MOVIL"), 120), line(QStringLiteral("TDD"), 2, false) }
            << std::optional(300.0) << kNone << 0.0 << QList { 0.0, 120.0, 0.0 };
        QTest::newRow("NaN rate: defined") << QList { line(QStringLiteral("TDD"), 2, false) } << std::optional(300.0)
                                           << std::optional(std::nan("")) << 0.0 << QList { 0.0 };
    }
    void splitBsPayments()
    {
        QFETCH(QList<PaymentLine>, lines);
        QFETCH(std::optional<double>, total);
        QFETCH(std::optional<double>, rate);
        QFETCH(double, foreignRounding);
        QFETCH(QList<double>, expected);
        const QList<double> shares = talmir::payments::splitBsPayments(lines, total, rate, foreignRounding);
        QCOMPARE(shares, expected);
        // States the rule apart from the expected list: a share must be finite whatever the row
        // lacks.
        for (const double share : shares)
            QVERIFY(std::isfinite(share));
    }

    void usdForBsEntry()
    {
        // Paying exactly what is due records the USD due, not a quotient that misses by a cent.
        QCOMPARE(talmir::payments::usdForBsEntry(365, 36.5, 10.0001, 365.004), 10.0001);
        // The entry is not the amount due, so it is divided by the rate and kept to 4 decimals:
        // 100 / 36.5 is 2.7397.
        QCOMPARE(talmir::payments::usdForBsEntry(100, 36.5, 10, 365), 2.7397);
        // The 100 Bs match the Bs due, but with 0 USD due there is no figure to take over, so the
        // quotient is used.
        QCOMPARE(talmir::payments::usdForBsEntry(100, 36.5, 0, 100), 2.7397);
        QCOMPARE(talmir::payments::usdForBsEntry(100, kNone, 10, 365), 0.0);
        QCOMPARE(talmir::payments::usdForBsEntry(100, 0.0, 10, 365), 0.0);
    }

    void applyRoundingToChange()
    {
        QCOMPARE(talmir::payments::applyRoundingToChange(kNone, 10, 10, 36.5, kNone), kNone);
        // A rounding that is given is added as it stands, 365 + 1.5, and the 0.01 USD difference
        // is left out of the sum.
        QCOMPARE(talmir::payments::applyRoundingToChange(365.0, 10.01, 10, 36.5, 1.5), std::optional(366.5));
        // With neither a rate nor a given rounding the difference cannot be valued in Bs, so the
        // change stays as it was.
        QCOMPARE(talmir::payments::applyRoundingToChange(365.0, 10.01, 10, kNone, kNone), std::optional(365.0));
        // (10.01 − 10) × 36.5 is 0.36499999... in floating point: 0.36, not 0.37.
        QCOMPARE(talmir::payments::applyRoundingToChange(365.0, 10.01, 10, 36.5, kNone), std::optional(365.36));
    }
};

// Makes a main with a QCoreApplication and no GUI. The .moc below must be included here because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestExactMoney)
#include "test_exact_money.moc"
