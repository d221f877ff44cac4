/*
 * Checks the provisional numbers a till gives out by itself. A number is the series times
 * 1,000,000 plus a counter kept per terminal; the series is the stored one, or else derived from
 * the digits of the terminal code. Saving a series and seeding the counter change that stored
 * state, and drawing the next number moves the counter on, so the tests read the state back by
 * drawing. Values that cannot be used are ignored, while those too large throw and leave both
 * parts as they were.
 */
#include "data/numbering_repository.h"
#include "data/till_values.h"
#include "raw_ticket_rows.h"
#include "temp_database.h"

#include <QJsonValue>
#include <QTest>

#include <limits>

using namespace talmir;
using namespace talmir::data;

class TestNumberingRepository : public QObject
{
    Q_OBJECT

private slots:
    void seriesFromTerminalCode_data()
    {
        // The digits of the code are read as a number and held between 1 and 999.
        QTest::addColumn<QString>("code");
        QTest::addColumn<qint64>("series");
        QTest::newRow("letters and digits") << "A435" << qint64(435);
        // 1204 is over the top, so it becomes 999 and is not cut to some of its digits.
        QTest::newRow("above 999") << "CAJA-1204" << qint64(999);
        QTest::newRow("no digits") << "X" << qint64(1);
        QTest::newRow("zero") << "0" << qint64(1);
        QTest::newRow("leading zeros") << "B007" << qint64(7);
        // 23 digits do not fit in 64 bits; the result must still be the upper limit, not a failed
        // conversion that ends as 1.
        QTest::newRow("very long") << "12345678901234567890123" << qint64(999);
    }
    void seriesFromTerminalCode()
    {
        QFETCH(QString, code);
        QFETCH(qint64, series);
        QCOMPARE(data::seriesFromTerminalCode(code), series);
    }

    void numbersGrowAndTakeTheServersSeriesWhenItArrives()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // Nothing is stored yet, so the series comes from "B435": 435 × 1,000,000 + 1.
        QCOMPARE(nextProvisionalNumber(db, "t1", "B435"), QStringLiteral("435000001"));
        QCOMPARE(nextProvisionalNumber(db, "t1", "B435"), QStringLiteral("435000002"));
        // From here the stored 12 wins over the code, although the code is still passed. The
        // counter does not restart: 12 × 1,000,000 + 3.
        guardarSerieDeLaCaja(db, "t1", 12);
        QCOMPARE(nextProvisionalNumber(db, "t1", "B435"), QStringLiteral("12000003"));
        // Another till has its own counter.
        QCOMPARE(nextProvisionalNumber(db, "t2", "7"), QStringLiteral("7000001"));
    }

    void invalidSeriesIsIgnored_data()
    {
        // The column holds QJsonValue because the type matters: the text "12" is refused even
        // though it reads as a number.
        QTest::addColumn<QJsonValue>("series");
        QTest::newRow("zero") << QJsonValue(0);
        QTest::newRow("fraction") << QJsonValue(2.5);
        QTest::newRow("negative") << QJsonValue(-3);
        QTest::newRow("text") << QJsonValue(QStringLiteral("12"));
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    }
    void invalidSeriesIsIgnored()
    {
        QFETCH(QJsonValue, series);
        test::TempDatabase temp;
        auto& db = temp.db();
        guardarSerieDeLaCaja(db, "t1", 5);
        guardarSerieDeLaCaja(db, "t1", series);
        // A series without a terminal id must not reach t1, which keeps its 5.
        guardarSerieDeLaCaja(db, "", 9);
        QCOMPARE(nextProvisionalNumber(db, "t1", "B435"), QStringLiteral("5000001"));
    }

    void seedingNeverLowersTheCounter()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // The second seed is below the first and changes nothing, so the next number is 95 + 1. A
        // lowered counter would give out numbers already used.
        seedProvisionalCounter(db, "t1", 95);
        seedProvisionalCounter(db, "t1", 80);
        QCOMPARE(nextProvisionalNumber(db, "t1", "1"), QStringLiteral("1000096"));
        // The fraction is dropped, not rounded: 120.7 counts as 120 and the next is 121.
        seedProvisionalCounter(db, "t1", 120.7);
        QCOMPARE(nextProvisionalNumber(db, "t1", "1"), QStringLiteral("1000121"));
    }

    void outOfRangeIsRefusedAndChangesNothing_data()
    {
        QTest::addColumn<bool>("isSeries");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("next"); // the number drawn afterwards
        QTest::newRow("series of 1e13") << true << 1e13 << QStringLiteral("5000081");
        QTest::newRow("series one past nine digits") << true << 1e9 << QStringLiteral("5000081");
        // 999,999,999 × 1,000,000 + 81. The result is below 2^53, so a double can still hold it
        // exactly.
        QTest::newRow("largest series") << true << 999'999'999.0 << QStringLiteral("999999999000081");
        QTest::newRow("seed of 1e300") << false << 1e300 << QStringLiteral("5000081");
        QTest::newRow("seed past twelve digits") << false << 1e12 << QStringLiteral("5000081");
        // The counter is added, not appended, so past six digits it carries into the series:
        // 5,000,000 + 999,999,999,999 = 1,000,004,999,999.
        QTest::newRow("largest seed") << false << 999'999'999'998.0 << QStringLiteral("1000004999999");
    }
    // A number the server sends beyond what the till can number with is refused with a clear error,
    // and the series and counter stay as they were (no negative or rounded provisional number).
    void outOfRangeIsRefusedAndChangesNothing()
    {
        QFETCH(bool, isSeries);
        QFETCH(double, number);
        QFETCH(QString, next);
        test::TempDatabase temp;
        auto& db = temp.db();
        guardarSerieDeLaCaja(db, "t1", 5);
        seedProvisionalCounter(db, "t1", 80);
        // The limits come from the constants and the rows stand on both sides of them, so changing
        // a constant means revisiting the rows.
        const bool inRange = isSeries ? number <= kMaxSeries : number <= kMaxProvisionalCounter;
        try {
            if (isSeries)
                guardarSerieDeLaCaja(db, "t1", number);
            else
                seedProvisionalCounter(db, "t1", number);
            // Reached when nothing was thrown, which is right for a value in range; the catch
            // below checks the opposite case.
            QVERIFY(inRange);
        } catch (const NumberOutOfRange& error) {
            QVERIFY(!inRange);
            QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("fuera de rango")));
        }
        QCOMPARE(nextProvisionalNumber(db, "t1", "B435"), next);
    }

    // A series stored out of range before it was refused counts as none.
    void storedSeriesOutOfRangeCountsAsNone()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // Written straight into the table, because saving the series through its function would
        // throw. The number then falls back to 435 from the code.
        db.execute("INSERT INTO terminal_local_counter (terminal_id, last_number, series) VALUES ('t1', 0, 1e13)");
        QCOMPARE(nextProvisionalNumber(db, "t1", "B435"), QStringLiteral("435000001"));
    }

    void seedingWithoutAPositiveNumberDoesNothing_data()
    {
        QTest::addColumn<QJsonValue>("number");
        QTest::newRow("zero") << QJsonValue(0);
        QTest::newRow("negative") << QJsonValue(-4);
        QTest::newRow("text") << QJsonValue(QStringLiteral("50"));
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined);
        // NaN is neither above nor below zero, so a check for "zero or less" alone would accept
        // it.
        QTest::newRow("not a number") << QJsonValue(std::numeric_limits<double>::quiet_NaN());
    }
    void seedingWithoutAPositiveNumberDoesNothing()
    {
        QFETCH(QJsonValue, number);
        test::TempDatabase temp;
        auto& db = temp.db();
        seedProvisionalCounter(db, "t1", number);
        // Not even a row with a zero counter may be left behind.
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM terminal_local_counter").toLongLong(), 0);
    }
};

QTEST_GUILESS_MAIN(TestNumberingRepository)
#include "test_numbering_repository.moc"
