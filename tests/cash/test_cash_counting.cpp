/*
 * Checks the pure arithmetic behind counting cash: typed texts become bill counts, counts become
 * totals in cents, denomination lists and differences against a stock, and amounts are composed
 * from the bills at hand. A CountMap keeps the typed text by face, so these functions have to cope
 * with odd texts themselves. Nothing here needs a database or a server.
 */
#include "cash/cash_counting.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace Qt::StringLiterals;

// This is the type of the `expected` column below, where an empty optional means that no
// combination exists. The macro belongs outside any namespace, hence the full names.
Q_DECLARE_METATYPE(std::optional<talmir::cash::CountMap>)

class TestCashCounting : public QObject
{
    Q_OBJECT

private slots:
    // A typed count is its leading digits; nothing else counts.
    void typedCounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("count");
        QTest::newRow("digits") << u"3"_s << qint64(3);
        QTest::newRow("blanks around") << u" 12 "_s << qint64(12);
        QTest::newRow("leading zeros") << u"007"_s << qint64(7);
        QTest::newRow("digits then letters") << u"4x"_s << qint64(4);
        QTest::newRow("empty") << QString() << qint64(0);
        QTest::newRow("letters") << u"abc"_s << qint64(0);
        QTest::newRow("negative") << u"-2"_s << qint64(0);
        // 999999 is the largest count accepted. One more gives 0 and is not clamped to the limit,
        // so a mistyped number cannot turn into a huge total.
        QTest::newRow("largest") << u"999999"_s << qint64(999'999);
        QTest::newRow("beyond any drawer") << u"1000000"_s << qint64(0);
        // This character is a digit by Unicode, but only 0 to 9 count as digits here.
        QTest::newRow("digits of another script") << u"٣"_s << qint64(0);
    }
    void typedCounts()
    {
        QFETCH(QString, text);
        QFETCH(qint64, count);
        QCOMPARE(billCount(text), count);
    }

    // The worked examples: dollars with odd texts, euros, and a bolívar amount typed by total.
    void countsGiveTheirTotals()
    {
        // 3 x $20 = 6000 cents. The empty text and the "x" count as zero: they add nothing to the
        // sum and get no entry in the list.
        const CountMap dollars { { 20, u"3"_s }, { 5, u""_s }, { 2, u"x"_s } };
        QCOMPARE(sumDenomsCents(usdDenoms(), dollars), Cents(6000));
        QCOMPARE(sumDenoms(usdDenoms(), dollars), 60.0);
        QCOMPARE(toDenominationList(USD, dollars), (DenominationList { { 3, USD, 20 } }));

        // 500 + 50 + 2 x 20 + 3 x 5 = €605, or 60500 cents. The list runs from the largest face
        // down, although the map is ordered the other way.
        const CountMap euros { { 500, u"1"_s }, { 50, u"1"_s }, { 20, u"2"_s }, { 5, u"3"_s } };
        QCOMPARE(sumDenomsCents(eurDenoms(), euros), Cents(60500));
        QCOMPARE(toDenominationList(EUR, euros),
            (DenominationList { { 1, EUR, 500 }, { 1, EUR, 50 }, { 2, EUR, 20 }, { 3, EUR, 5 } }));
        // A dollar-only face in a euro count is not a euro bill.
        QCOMPARE(sumDenomsCents(eurDenoms(), CountMap { { 1, u"9"_s } }), Cents(0));

        // Comma and point both work as the decimal separator. 0.005 rounds up to one cent, and a
        // negative amount is parsed, so refusing it is left to the caller.
        QCOMPARE(parseAmountText(u"3650"_s), std::optional<Cents>(365000));
        QCOMPARE(parseAmountText(u"999,99"_s), std::optional<Cents>(99999));
        QCOMPARE(parseAmountText(u"1250.5"_s), std::optional<Cents>(125050));
        QCOMPARE(parseAmountText(u"0.005"_s), std::optional<Cents>(1));
        QCOMPARE(parseAmountText(u"-3"_s), std::optional<Cents>(-300));
        // Text with two kinds of separator is refused rather than guessed at, and so are trailing
        // letters, a lone point and a number of thirteen digits.
        for (const auto& bad : { u""_s, u"abc"_s, u"1.234,5"_s, u"12a"_s, u"."_s, u"1234567890123"_s })
            QVERIFY2(!parseAmountText(bad), qPrintable(bad));

        QCOMPARE(formatForeign(USD, 123450), u"$1.234,50"_s);
        QCOMPARE(formatForeign(EUR, 2000), u"€20,00"_s);
        // The summary shows whole units and drops a currency that is zero. With both at zero it
        // gives "0" and not an empty text.
        QCOMPARE(formatForeignSummary(4000, 2000), u"$40 + €20"_s);
        QCOMPARE(formatForeignSummary(0, 50000), u"€500"_s);
        QCOMPARE(formatForeignSummary(0, 0), u"0"_s);
    }

    void listsAndStockRoundTrip()
    {
        // The zero count is dropped, and so is the $3, a face that is not in the dollar table.
        // Each currency picks out just its own entries.
        const DenominationList mixed { { 2, USD, 20 }, { 1, EUR, 50 }, { 0, USD, 10 }, { 4, USD, 3 } };
        QCOMPARE(fromDenominationList(USD, mixed), (CountMap { { 20, u"2"_s } }));
        QCOMPARE(fromDenominationList(EUR, mixed), (CountMap { { 50, u"1"_s } }));

        // A face of 20.5 cannot be a key of the map and is skipped instead of being rounded into
        // the $20 pile. A stock of zero leaves no entry either.
        const QList<data::BillStock> stock { { USD, 20, 2 }, { USD, 20.5, 1 }, { EUR, 50, 1 }, { USD, 1, 0 } };
        QCOMPARE(stockToCounts(stock, USD), (CountMap { { 20, u"2"_s } }));
        QCOMPARE(stockToCounts(stock, EUR), (CountMap { { 50, u"1"_s } }));

        // Counts are added as numbers: 1 + 2 = 3 for the $20. The "x" is worth zero, so the $5
        // disappears from the result.
        QCOMPARE(addCounts(CountMap { { 20, u"1"_s }, { 5, u"x"_s } }, CountMap { { 20, u"2"_s }, { 1, u"3"_s } }),
            (CountMap { { 20, u"3"_s }, { 1, u"3"_s } }));

        // Each entry holds face, counted, in stock and the difference, largest face first. Faces
        // from either side appear: the $10 is missing from the count (0 - 1 = -1) and the $5 from
        // the stock (1 - 0 = 1).
        QCOMPARE(
            countVsStock(USD, CountMap { { 20, u"3"_s }, { 5, u"1"_s } }, CountMap { { 20, u"2"_s }, { 10, u"1"_s } }),
            (QList<CountDifference> { { 20, 3, 2, 1 }, { 10, 0, 1, -1 }, { 5, 1, 0, 1 } }));
        // "2" and "02" are the same count, since the values are compared and not the texts.
        QVERIFY(countVsStock(USD, CountMap { { 20, u"2"_s } }, CountMap { { 20, u"02"_s } }).isEmpty());
    }

    // Largest bills first; where taking the largest that fits leaves a rest nothing pays, a combination
    // that exists is still found.
    void composingAnAmount_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<CountMap>("counts");
        QTest::addColumn<QList<int>>("table");
        QTest::addColumn<std::optional<CountMap>>("expected");

        const auto none = std::optional<CountMap>();
        QTest::newRow("a $20 cannot give $3") << 3.0 << CountMap { { 20, u"1"_s } } << usdDenoms() << none;
        // 20 + 5 + 1 = 26. The $2 bills stay unused because larger bills already lead to an exact
        // result.
        QTest::newRow("largest first when it works")
            << 26.0 << CountMap { { 20, u"1"_s }, { 5, u"2"_s }, { 2, u"3"_s }, { 1, u"1"_s } } << usdDenoms()
            << std::optional(CountMap { { 20, u"1"_s }, { 5, u"1"_s }, { 1, u"1"_s } });
        // Taking the $5 leaves $1, and there is no $1 bill. The search has to give the $5 back and
        // pay 3 x $2.
        QTest::newRow("$6 from a $5 and three $2") << 6.0 << CountMap { { 5, u"1"_s }, { 2, u"3"_s } } << usdDenoms()
                                                   << std::optional(CountMap { { 2, u"3"_s } });
        QTest::newRow("$60 from a $50 and three $20") << 60.0 << CountMap { { 50, u"1"_s }, { 20, u"3"_s } }
                                                      << usdDenoms() << std::optional(CountMap { { 20, u"3"_s } });
        // After the $10 the rest is 6. A $5 would leave 1 unpaid, so the $5 is given up but the
        // $10 stays: 10 + 3 x 2 = 16.
        QTest::newRow("keeps the largest that still leaves a payable rest")
            << 16.0 << CountMap { { 10, u"1"_s }, { 5, u"1"_s }, { 2, u"3"_s } } << usdDenoms()
            << std::optional(CountMap { { 10, u"1"_s }, { 2, u"3"_s } });
        QTest::newRow("€60 from a €50 and three €20") << 60.0 << CountMap { { 50, u"1"_s }, { 20, u"3"_s } }
                                                      << eurDenoms() << std::optional(CountMap { { 20, u"3"_s } });
        // Zero is payable with no bills, so the result is an empty map. An empty optional would
        // mean that it cannot be paid.
        QTest::newRow("nothing to give") << 0.0 << CountMap {} << usdDenoms() << std::optional(CountMap {});
        QTest::newRow("negative") << -5.0 << CountMap { { 5, u"1"_s } } << usdDenoms() << none;
        QTest::newRow("cents no bill pays") << 2.5 << CountMap { { 1, u"5"_s } } << usdDenoms() << none;
        QTest::newRow("more than the drawer") << 30.0 << CountMap { { 20, u"1"_s } } << usdDenoms() << none;
    }
    void composingAnAmount()
    {
        QFETCH(double, amount);
        QFETCH(CountMap, counts);
        QFETCH(QList<int>, table);
        QFETCH(std::optional<CountMap>, expected);
        QCOMPARE(composeAmount(amount, counts, table), expected);
    }

    void largestGivable_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<CountMap>("counts");
        QTest::addColumn<double>("givable");
        // The $20 is too large for $3, and the two $1 make 2, the closest amount from below.
        QTest::newRow("a $20 and two $1 for $3") << 3.0 << CountMap { { 20, u"1"_s }, { 1, u"2"_s } } << 2.0;
        QTest::newRow("the walk would stop at $5") << 6.0 << CountMap { { 5, u"1"_s }, { 2, u"3"_s } } << 6.0;
        QTest::newRow("the whole drawer") << 1000.0 << CountMap { { 20, u"2"_s } } << 40.0;
        // 3.75 is cut to whole units first, and three $1 bills cover the 3.
        QTest::newRow("whole units of a partial amount") << 3.75 << CountMap { { 1, u"5"_s } } << 3.0;
        QTest::newRow("negative") << -1.0 << CountMap { { 1, u"5"_s } } << 0.0;
    }
    void largestGivable()
    {
        QFETCH(double, amount);
        QFETCH(CountMap, counts);
        QFETCH(double, givable);
        QCOMPARE(maxGivable(amount, counts, usdDenoms()), givable);
    }

    // An amount beyond any drawer neither overflows nor pays.
    void hugeAmountsStayBounded()
    {
        // 999999 x $100 = 99,999,900 is all this drawer holds. 1e300 does not fit in any integer
        // type, so it must be bounded before it is converted.
        const CountMap counts { { 100, u"999999"_s } };
        QVERIFY(!composeAmount(1e300, counts, usdDenoms()));
        QCOMPARE(maxGivable(1e300, counts, usdDenoms()), 99'999'900.0);
        // A large amount that the drawer can pay still works: 150,000 / 100 = 1500 bills.
        QCOMPARE(composeAmount(150'000, counts, usdDenoms()), std::optional(CountMap { { 100, u"1500"_s } }));
    }
};

QTEST_GUILESS_MAIN(TestCashCounting)
#include "test_cash_counting.moc"
