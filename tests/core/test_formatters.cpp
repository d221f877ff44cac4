/*
 * Pins the exact text shown for amounts, rates, dates and RIF numbers, and the timing of
 * DebouncedValue. Large sets of cases sit in data tables, while rates and short moments are
 * compared in place. Input that has no meaning never raises an error here: a rate becomes a dash,
 * a date an empty text, and a RIF comes back as it was typed. Amounts and conversions round by
 * different rules, so one must not be rewritten in terms of the other.
 */
#include "core/debounced_value.h"
#include "core/formatters.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace talmir;
using namespace Qt::StringLiterals;

class TestFormatters : public QObject
{
    Q_OBJECT

private slots:
    void amounts_data()
    {
        // One value feeds three formatters, so each row also shows that they agree on rounding,
        // grouping and sign.
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("usd");
        QTest::addColumn<QString>("bs");
        QTest::addColumn<QString>("number");

        QTest::newRow("thousands") << 1234.5 << u"$1.234,50"_s << u"Bs. 1.234,50"_s << u"1.234,50"_s;
        QTest::newRow("millions") << 1234567.891 << u"$1.234.567,89"_s << u"Bs. 1.234.567,89"_s << u"1.234.567,89"_s;
        QTest::newRow("zero") << 0.0 << u"$0,00"_s << u"Bs. 0,00"_s << u"0,00"_s;
        QTest::newRow("negative") << -5.0 << u"$-5,00"_s << u"Bs. -5,00"_s << u"-5,00"_s;
        // Half up on the decimal form people see, not on the binary value (1.005 is 1.00499... in binary).
        QTest::newRow("half a cent") << 0.005 << u"$0,01"_s << u"Bs. 0,01"_s << u"0,01"_s;
        QTest::newRow("1.005") << 1.005 << u"$1,01"_s << u"Bs. 1,01"_s << u"1,01"_s;
        // The sign is set aside for rounding: 1.005 goes up to 1.01, then the minus returns.
        // Rounding toward plus infinity would give -1,00.
        QTest::newRow("negative half, away from zero") << -1.005 << u"$-1,01"_s << u"Bs. -1,01"_s << u"-1,01"_s;
        // Rounding comes before grouping: 999.995 becomes 1000.00, and only then is there a fourth
        // digit to separate.
        QTest::newRow("carry into thousands") << 999.995 << u"$1.000,00"_s << u"Bs. 1.000,00"_s << u"1.000,00"_s;
        // Rounding has to happen once, on all digits. Going through three decimals first would
        // turn 2.3449999 into 2.345 and then 2.35.
        QTest::newRow("just under a half") << 2.3449999 << u"$2,34"_s << u"Bs. 2,34"_s << u"2,34"_s;
        // The sign is decided after rounding, otherwise this would show "-0,00".
        QTest::newRow("rounds to zero, no sign") << -0.004 << u"$0,00"_s << u"Bs. 0,00"_s << u"0,00"_s;
        QTest::newRow("large") << 1e15 << u"$1.000.000.000.000.000,00"_s << u"Bs. 1.000.000.000.000.000,00"_s
                               << u"1.000.000.000.000.000,00"_s;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << u"$NaN"_s << u"Bs. NaN"_s
                                      << u"NaN"_s;
    }

    void amounts()
    {
        QFETCH(double, value);
        QFETCH(QString, usd);
        QFETCH(QString, bs);
        QFETCH(QString, number);
        QCOMPARE(formatUsd(value), usd);
        QCOMPARE(formatBs(value), bs);
        QCOMPARE(formatNumber2(value), number);
    }

    void rates()
    {
        QCOMPARE(formatRate(36.5), u"36,50 Bs/USD"_s);
        QCOMPARE(formatRate(1234.5678), u"1.234,57 Bs/USD"_s);
        QCOMPARE(formatRate(std::nullopt), u"\u2014 Bs/USD"_s);
        // Zero and negative rates count as no rate at all.
        QCOMPARE(formatRate(0.0), u"\u2014 Bs/USD"_s);
        QCOMPARE(formatRate(-3.0), u"\u2014 Bs/USD"_s);

        QCOMPARE(formatUsdAsBs(1.25, 40.0), u"Bs. 50,00"_s);
        // Cents first: 0.125 is 0.13 (0.125 is exact in binary), and 0.13 × 36.5 = 4.745 shows as 4,75.
        QCOMPARE(formatUsdAsBs(0.125, 36.5), u"Bs. 4,75"_s);
        // 1.005 rounds to 1.00 on its binary value before the conversion.
        QCOMPARE(formatUsdAsBs(1.005, 100.0), u"Bs. 100,00"_s);
        // Without a usable rate the currency prefix stays and a dash takes the place of the
        // amount.
        QCOMPARE(formatUsdAsBs(10.0, std::nullopt), u"Bs. \u2014"_s);
        QCOMPARE(formatUsdAsBs(10.0, 0.0), u"Bs. \u2014"_s);
        QCOMPARE(formatUsdAsBs(10.0, -1.0), u"Bs. \u2014"_s);
    }

    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("date only") << u"2026-01-05"_s << u"05/01/2026"_s;
        // A date without a time is not checked against the calendar; its three parts are just put
        // in the other order.
        QTest::newRow("impossible date is only rearranged") << u"2026-13-45"_s << u"45/13/2026"_s;
        // Caracas is four hours behind UTC, so 02:00Z on the 5th is 22:00 on the 4th.
        QTest::newRow("moment in Caracas") << u"2026-01-05T02:00:00Z"_s << u"04/01/2026"_s;
        // This moment is already 03:30 on the 6th in UTC; the day shown is still the one in
        // Caracas.
        QTest::newRow("moment with offset") << u"2026-01-05T23:30:00-04:00"_s << u"05/01/2026"_s;
        QTest::newRow("with milliseconds") << u"2026-01-05T12:00:00.250Z"_s << u"05/01/2026"_s;
        QTest::newRow("unreadable") << u"mañana"_s << QString();
        // The whole text is the date: "$" alone would also take one followed by a line break.
        QTest::newRow("date then a line break") << u"2026-01-05\n"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(formatFecha(text), expected);
    }

    void shortMoments()
    {
        const QTimeZone caracas("America/Caracas");
        const auto monday = QDateTime(QDate(2026, 1, 5), QTime(14, 7), caracas);
        QCOMPARE(formatFechaHoraCorta(monday, caracas), u"lun, 05 ene., 02:07 p. m."_s);
        // Five minutes past midnight reads 12:05 a. m., not 00:05, and September is shortened to
        // four letters.
        QCOMPARE(formatFechaHoraCorta(QDateTime(QDate(2026, 9, 6), QTime(0, 5), caracas), caracas),
            u"dom, 06 sept., 12:05 a. m."_s);
        // The zone decides the day: 02:00 UTC is still Sunday evening in Caracas.
        QCOMPARE(formatFechaHoraCorta(QDateTime(QDate(2026, 1, 5), QTime(2, 0), QTimeZone::utc()), caracas),
            u"dom, 04 ene., 10:00 p. m."_s);
        // A plain QDate carries no zone, so its day cannot shift.
        QCOMPARE(formatFecha(QDate(2026, 3, 9)), u"09/03/2026"_s);
    }

    void rif_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The letter is raised and the nine digits are split after the eighth.
        QTest::newRow("lower case") << u"j123456789"_s << u"J-12345678-9"_s;
        QTest::newRow("with dash") << u"V-123456789"_s << u"V-12345678-9"_s;
        QTest::newRow("blanks around") << u" g123456789 "_s << u"G-12345678-9"_s;
        QTest::newRow("E") << u"E987654321"_s << u"E-98765432-1"_s;
        QTest::newRow("passport letter untouched") << u"P-123456789"_s << u"P-123456789"_s;
        QTest::newRow("eight digits untouched") << u"V12345678"_s << u"V12345678"_s;
        // Blanks are ignored while matching, but a text that does not match is returned with them.
        QTest::newRow("untouched means untrimmed") << u" x1 "_s << u" x1 "_s;
        // A Unicode-aware digit test would accept these nine characters, so the match has to be
        // limited to 0-9.
        QTest::newRow("non-ASCII digits untouched") << u"V١٢٣٤٥٦٧٨٩"_s << u"V١٢٣٤٥٦٧٨٩"_s;
        QTest::newRow("none") << QString() << QString();
    }

    void rif()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(formatRif(text), expected);
    }

    void debounce()
    {
        DebouncedValue value(u""_s, std::chrono::milliseconds(30));
        QSignalSpy changes(&value, &DebouncedValue::valueChanged);
        // The three inputs arrive within one delay, so they lead to a single signal that carries
        // the last of them.
        value.setInput(u"a"_s);
        value.setInput(u"as"_s);
        value.setInput(u"asp"_s);
        QCOMPARE(value.value().toString(), QString()); // keeps its old value while the input moves
        QTRY_COMPARE(changes.size(), 1);
        QCOMPARE(value.value().toString(), u"asp"_s);

        // Back to the settled value before the delay ends: nothing to announce.
        value.setInput(u"aspi"_s);
        value.setInput(u"asp"_s);
        // Well past the 30 ms delay, so a signal that was still pending would have been counted by
        // now.
        QTest::qWait(80);
        QCOMPARE(changes.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFormatters)
#include "test_formatters.moc"
