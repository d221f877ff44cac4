/*
 * Exercises signed 128-bit integers and the functions that turn doubles into scaled integers or
 * decimal text, with expected values written as decimal strings because they can exceed 64 bits.
 * Test operands are built digit by digit with the same multiply and add that the arithmetic cases
 * check, and results are compared through toString. The rounding cases then show which functions
 * round the exact binary value directly and which go through ten decimal places first. The two
 * approaches give different cents for the same input, so their expectations must not be swapped.
 */
#include "core/money.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <stdexcept>

using talmir::Int128;
using talmir::UInt128;

namespace {

// Builds the magnitude first and negates at the end, so it reaches -(2^127 - 1) but not -2^127,
// whose magnitude is already past the maximum. It expects an optional minus sign followed by
// digits only: digitValue() yields -1 for other characters, which would silently change the
// number.
Int128 big(const QString& decimal)
{
    Int128 value;
    const bool negative = decimal.startsWith(u'-');
    for (const QChar c : decimal.mid(negative ? 1 : 0))
        value = value * Int128(10) + Int128(c.digitValue());
    return negative ? -value : value;
}

} // namespace

// The number module's exact half: 128-bit integers and decimal rounding on the binary value.
class TestMoneyExact : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs this slot with int128Arithmetic by the _data suffix and runs that test once per
    // row. Values are streamed in the order of addColumn, while QFETCH looks them up by column
    // name.
    void int128Arithmetic_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("quotient");
        QTest::addColumn<QString>("remainder");

        // 10,000 USD in ten-thousandths times 1,000 Bs/USD in rate units: past signed 64 bits.
        QTest::newRow("usd4 x rate8 past 2^63") << "100000000"
                                                << "100000000000"
                                                << "10000000000000000000"
                                                << "0"
                                                << "100000000";
        QTest::newRow("10^19 squared") << "10000000000000000000"
                                       << "10000000000000000000"
                                       << "100000000000000000000000000000000000000"
                                       << "1"
                                       << "0";
        QTest::newRow("long by small") << "123456789012345678901234567"
                                       << "1000"
                                       << "123456789012345678901234567000"
                                       << "123456789012345678901234"
                                       << "567";
        // Division truncates toward zero and the remainder takes the sign of the dividend: 1003 ×
        // 36390827 = 36499999481, which leaves -519 rather than a positive remainder.
        QTest::newRow("negative times positive") << "-36500000000"
                                                 << "1003"
                                                 << "-36609500000000"
                                                 << "-36390827"
                                                 << "-519";
        QTest::newRow("both negative") << "-4294967296"
                                       << "-4294967296"
                                       << "18446744073709551616"
                                       << "1"
                                       << "0";
        // The divisor is 2^64 + 1, so it needs more than one 64-bit word; three times it plus 2
        // gives the dividend. The product is about 1.02 × 10^39, past 2^127, and is listed only to
        // select the overflow branch.
        QTest::newRow("divisor above 64 bits") << "55340232221128654853"
                                               << "18446744073709551617"
                                               << "1020847100762815390537697774884981047301"
                                               << "3"
                                               << "2";
    }
    void int128Arithmetic()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, quotient);
        QFETCH(QString, remainder);
        QFETCH(QString, product);
        const Int128 x = big(a), y = big(b);
        // The length of the expected text decides the branch: 2^127 - 1 has 39 digits, so a
        // 40-digit product must throw. A minus sign counts as a character too, so a negative
        // product of 39 digits would wrongly land here, and a 39-digit product above the maximum
        // would not.
        if (product.size() > 39) {
            QVERIFY_THROWS_EXCEPTION(std::overflow_error, x * y);
        } else {
            QCOMPARE((x * y).toString(), product);
            QCOMPARE((x * y) / y, x);
        }
        QCOMPARE((x / y).toString(), quotient);
        QCOMPARE((x % y).toString(), remainder);
        // Ties quotient and remainder together, so a wrong sign or rounding in either one shows
        // even if both texts looked plausible.
        QCOMPARE((x / y) * y + (x % y), x);
        QCOMPARE(x + y - y, x);
    }

    void int128LimitsAndOrder()
    {
        const Int128 max = big("170141183460469231731687303715884105727"); // 2^127 - 1
        // Dividing by 10^10 cuts the last ten decimal digits off the maximum, and the remainder
        // below is exactly those ten digits.
        QCOMPARE((max / big("10000000000")).toString(), QStringLiteral("17014118346046923173168730371"));
        QCOMPARE((max % big("10000000000")).toString(), QStringLiteral("5884105727"));
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, max + Int128(1));
        // -max is -2^127 + 1, so it takes 2, not 1, to get below the two's complement minimum of
        // -2^127.
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, -max - Int128(2));
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, max * Int128(2));
        QVERIFY_THROWS_EXCEPTION(std::domain_error, Int128(5) / Int128(0));

        // The low 64 bits of 2^64 are all zero, so these comparisons only come out right if the
        // high half and the sign take part.
        QVERIFY(big("-18446744073709551616") < Int128(-1));
        QVERIFY(Int128(-1) < Int128(0));
        QVERIFY(Int128(0) < big("18446744073709551616"));
        QCOMPARE(-Int128(0), Int128(0));
        // The magnitude of this minimum is 2^63, which has no positive long long, so the round
        // trip must not depend on negating within 64 bits.
        QCOMPARE(Int128(std::numeric_limits<long long>::min()).toInt64(), std::numeric_limits<long long>::min());
        QVERIFY(!big("9223372036854775808").fitsInt64());
        QVERIFY(big("-9223372036854775808").fitsInt64());
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, big("9223372036854775808").toInt64());
        QCOMPARE(big("-123456789012").toDouble(), -123456789012.0);
    }

    void halfAwayFromZero_data()
    {
        QTest::addColumn<qlonglong>("n");
        QTest::addColumn<qlonglong>("d");
        QTest::addColumn<qlonglong>("expected");
        // 15 / 10 is 1.5 and goes to 2, its negative to -2; 149 / 100 is 1.49 and stays at 1. The
        // sign never changes the size of the result.
        QTest::newRow("half up") << 15LL << 10LL << 2LL;
        QTest::newRow("half down, negative") << -15LL << 10LL << -2LL;
        QTest::newRow("below half") << 149LL << 100LL << 1LL;
        QTest::newRow("negative below half") << -149LL << 100LL << -1LL;
        QTest::newRow("zero") << 0LL << 7LL << 0LL;
    }
    void halfAwayFromZero()
    {
        QFETCH(qlonglong, n);
        QFETCH(qlonglong, d);
        QFETCH(qlonglong, expected);
        QCOMPARE(talmir::divideHalfAwayFromZero(n, d), Int128(expected));
    }

    void toScaledDecimal_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("places");
        QTest::addColumn<QString>("expected");

        // The binary 1.005 is 1.00499999999999989...; ten places make it 1.0050000000, then half up.
        QTest::newRow("1.005 to cents") << 1.005 << 2 << "101";
        QTest::newRow("-1.005 to cents") << -1.005 << 2 << "-101";
        // The double nearest 2.675 lies slightly below it, so rounding straight to cents would
        // give 267; the pass through ten places restores 2.6750000000 and gives 268.
        QTest::newRow("2.675 to cents") << 2.675 << 2 << "268";
        QTest::newRow("-0.125 to cents, away from zero") << -0.125 << 2 << "-13";
        QTest::newRow("0.1 in rate units") << 0.1 << 8 << "10000000";
        QTest::newRow("36.5 in rate units") << 36.5 << 8 << "3650000000";
        QTest::newRow("usd4") << 1234.5678 << 4 << "12345678";
        QTest::newRow("rate with 8 decimals") << 36.12345678 << 8 << "3612345678";
        // 1/2048 has 11 decimals ending in 5: an exact tie at the tenth, taken upward.
        QTest::newRow("exact tie at ten places") << 1.0 / 2048 << 10 << "4882813";
        QTest::newRow("below half of the tenth decimal") << 4e-11 << 10 << "0";
        QTest::newRow("half of the tenth decimal") << 5e-11 << 10 << "1";
        QTest::newRow("subnormal") << 5e-324 << 8 << "0";
        QTest::newRow("past 64 bits") << 1e20 << 2 << "10000000000000000000000";
        // Non-finite input yields 0 and no exception, so a caller that must tell it from a real
        // zero has to check beforehand.
        QTest::newRow("NaN counts as 0") << std::nan("") << 2 << "0";
        QTest::newRow("infinity counts as 0") << std::numeric_limits<double>::infinity() << 2 << "0";
        QTest::newRow("negative zero") << -0.0 << 2 << "0";
    }
    void toScaledDecimal()
    {
        QFETCH(double, value);
        QFETCH(int, places);
        QFETCH(QString, expected);
        QCOMPARE(talmir::toScaledDecimal(value, places).toString(), expected);
    }

    void floatingAndExactRoundingDiffer()
    {
        // roundCents leaves 1.005 at 1.00 and takes the tie -12.5 cents upward to -12, while
        // toScaledDecimal gives 101 and -13. Exchanging one for the other can move an amount by a
        // cent.
        QCOMPARE(talmir::roundCents(1.005), 1.00);
        QCOMPARE(talmir::toScaledDecimal(1.005, 2), Int128(101));
        QCOMPARE(talmir::roundCents(-0.125), -0.12);
        QCOMPARE(talmir::toScaledDecimal(-0.125, 2), Int128(-13));
        // The answer, 10^32, would fit in 128 bits, but the ten-place value is 10^40, past the
        // limit of about 1.7 × 10^38. The usable range is therefore set by the ten places, not by
        // the places requested.
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, talmir::toScaledDecimal(1e30, 2));
    }

    void toFixedText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("places");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pads") << 36.5 << 2 << "36.50";
        // Here the binary value is rounded once, directly to the requested places, so 1.005 gives
        // 1.00 where toScaledDecimal gives 101 cents.
        QTest::newRow("exact binary, no double rounding") << 1.005 << 2 << "1.00";
        QTest::newRow("tie upward") << 0.5 << 0 << "1";
        QTest::newRow("negative") << -1.5 << 0 << "-2";
        QTest::newRow("small") << 0.000001 << 2 << "0.00";
        QTest::newRow("rounded zero has no sign") << -0.001 << 2 << "0.00";
        QTest::newRow("integer") << 1234.0 << 2 << "1234.00";
    }
    void toFixedText()
    {
        QFETCH(double, value);
        QFETCH(int, places);
        QFETCH(QString, expected);
        QCOMPARE(talmir::toFixedText(value, places), expected);
    }

    // Expects the fewest digits that still read back as the same double, which is why 0.1 + 0.2
    // needs seventeen of them. The rows also fix the notation: 0.000001 stays plain and 1e-7 takes
    // an exponent, while at the top the exponent starts by 1e21.
    void shortestDecimalText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("rate") << 0.16 << "0.16";
        QTest::newRow("sum that is not 0.3") << 0.1 + 0.2 << "0.30000000000000004";
        QTest::newRow("integer") << 100.0 << "100";
        QTest::newRow("half") << 12.5 << "12.5";
        QTest::newRow("negative") << -3.0 << "-3";
        QTest::newRow("small fixed") << 0.000001 << "0.000001";
        QTest::newRow("small exponent") << 1e-7 << "1e-7";
        QTest::newRow("large fixed") << 123456789012345680000.0 << "123456789012345680000";
        QTest::newRow("large exponent") << 1e21 << "1e+21";
        QTest::newRow("exponent with digits") << 1.5e-10 << "1.5e-10";
    }
    void shortestDecimalText()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(talmir::shortestDecimalText(value), expected);
    }
};

// Runs on QCoreApplication, without a display. The moc output has to be included after the class
// because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestMoneyExact)
#include "test_money_exact.moc"
