/*
 * Tests how the exchange rate for a day is chosen from rates and bank holidays, first on lists
 * built in memory and then on rows of a temporary database. The choice has two steps: the day
 * moves forward to the next business day, then the rate dated that day is taken or, failing that,
 * the latest earlier one, marked provisional. Further tests cover the Caracas calendar date,
 * refused dates and the replacement of the holiday calendar.
 */
#include "data/rates_repository.h"
#include "temp_database.h"

#include <QTest>

using namespace talmir;
using data::ExchangeRate;

namespace {

// "id source effective_date rate"
QList<ExchangeRate> ratesOf(const QStringList& lines)
{
    // Each line needs four parts split by single spaces, since parts[0] to parts[3] are read
    // without a check. The pair is fixed at USD to VES.
    QList<ExchangeRate> rates;
    for (const auto& line : lines) {
        const auto parts = line.split(' ');
        ExchangeRate rate;
        rate.id = parts[0];
        rate.currencyFrom = "USD";
        rate.currencyTo = "VES";
        rate.source = parts[1];
        rate.effectiveDate = parts[2];
        rate.rate = parts[3].toDouble();
        rates << rate;
    }
    return rates;
}

QSet<QString> setOf(const QStringList& days)
{
    return QSet<QString>(days.begin(), days.end());
}

void insertRate(
    db::Database& db, const QString& id, const QString& from, const QString& source, const QString& day, double rate)
{
    // The values follow the column list, so rate goes before day, the reverse of the parameter
    // order.
    db.execute("INSERT INTO exchange_rates (id, currency_from, currency_to, source, rate, effective_date)"
               " VALUES (?, ?, 'VES', ?, ?, ?)",
        { id, from, source, rate, day });
}

} // namespace

// 2026-01-13 is a Tuesday; 16 Friday, 17 Saturday, 19 Monday.
class TestRates : public QObject
{
    Q_OBJECT

private slots:
    void rateInForce_data()
    {
        // QtTest runs this function first and then calls rateInForce() once per row; each row
        // streams its values in the order of these columns.
        QTest::addColumn<QString>("day");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("holidays");
        QTest::addColumn<QString>("required");
        QTest::addColumn<bool>("businessDay");
        QTest::addColumn<QString>("chosen"); // rate id, empty for none
        QTest::addColumn<QString>("applied");
        QTest::addColumn<bool>("provisional");

        QTest::newRow("BCV beats manual on the day")
            << "2026-01-13" << QStringList { "m manual 2026-01-13 50", "b BCV 2026-01-13 51" } << QStringList()
            << "2026-01-13" << true << "b"
            << "2026-01-13" << false;
        QTest::newRow("tomorrow's published rate waits")
            << "2026-01-13" << QStringList { "tue BCV 2026-01-13 50", "wed BCV 2026-01-14 52" } << QStringList()
            << "2026-01-13" << true << "tue"
            << "2026-01-13" << false;
        QTest::newRow("Saturday is charged at Monday's rate")
            << "2026-01-17" << QStringList { "fri BCV 2026-01-16 50", "mon BCV 2026-01-19 53" } << QStringList()
            << "2026-01-19" << false << "mon"
            << "2026-01-19" << false;
        QTest::newRow("Saturday before Monday's rate is out: Friday's, provisional")
            << "2026-01-17" << QStringList { "fri BCV 2026-01-16 50" } << QStringList() << "2026-01-19" << false
            << "fri"
            << "2026-01-16" << true;
        // The 16th is a holiday and the 17th and 18th are a weekend, so the 19th is required; the
        // newest rate before it is Thursday's.
        QTest::newRow("a Friday holiday before the weekend needs Monday")
            << "2026-01-16" << QStringList { "thu BCV 2026-01-15 49" } << QStringList { "2026-01-16" } << "2026-01-19"
            << false << "thu"
            << "2026-01-15" << true;
        QTest::newRow("the exact day wins over the source")
            << "2026-01-19" << QStringList { "fri BCV 2026-01-16 50", "mon manual 2026-01-19 54" } << QStringList()
            << "2026-01-19" << true << "mon"
            << "2026-01-19" << false;
        // The 12th beats the 9th first; BCV then beats manual within the 12th.
        QTest::newRow("the latest earlier day, BCV first")
            << "2026-01-13" << QStringList { "a manual 2026-01-09 40", "b manual 2026-01-12 41", "c BCV 2026-01-12 42" }
            << QStringList() << "2026-01-13" << true << "c"
            << "2026-01-12" << true;
        // x is from BCV too, but its date isn't in year-month-day form. t carries a time, and its
        // day is reported as plain 2026-01-13.
        QTest::newRow("other sources and malformed days are not charged")
            << "2026-01-13"
            << QStringList { "p paralelo 2026-01-13 90", "x BCV 13/01/2026 91", "t BCV 2026-01-13T00:00:00Z 51" }
            << QStringList() << "2026-01-13" << true << "t"
            << "2026-01-13" << false;
        QTest::newRow("no rows") << "2026-01-13" << QStringList() << QStringList() << "2026-01-13" << true << QString()
                                 << QString() << false;
        QStringList everyDay;
        for (QDate d(2026, 1, 13); d <= QDate(2026, 3, 31); d = d.addDays(1))
            everyDay << d.toString(Qt::ISODate);
        // The search stops 31 days on: 2026-01-13 plus 31 is 2026-02-13, which is itself a holiday
        // here. It gives up at that day, and the rate of 2026-01-12 is applied provisionally.
        QTest::newRow("no business day within 31 days")
            << "2026-01-13" << QStringList { "a BCV 2026-01-12 40" } << everyDay << "2026-02-13" << false << "a"
            << "2026-01-12" << true;
    }

    void rateInForce()
    {
        QFETCH(QString, day);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, holidays);
        QFETCH(QString, required);
        QFETCH(bool, businessDay);
        QFETCH(QString, chosen);
        QFETCH(QString, applied);
        QFETCH(bool, provisional);

        const auto result = data::tasaQueRigeDe(ratesOf(rows), day, setOf(holidays));
        QCOMPARE(result.dia, day);
        QCOMPARE(result.fechaRequerida, required);
        QCOMPARE(result.diaHabil, businessDay);
        QCOMPARE(result.tasa.has_value(), !chosen.isEmpty());
        if (result.tasa)
            QCOMPARE(result.tasa->id, chosen);
        QCOMPARE(result.fechaAplicada, applied);
        // QString comparison treats null and empty as equal, so the null that stands for no
        // applied rate needs a check of its own.
        QCOMPARE(result.fechaAplicada.isNull(), applied.isNull());
        QCOMPARE(result.provisional, provisional);
        QCOMPARE(data::pickOperationalRate(ratesOf(rows), day, setOf(holidays)), result.tasa);
    }

    void badDateIsRefused()
    {
        // The list of rates is empty, so it is the date that gets refused. The last case ends in a
        // newline, which a pattern closed with $ would let through.
        for (const char* bad : { "", "13/01/2026", "2026-02-30", "2026-1-13", "2026-01-13\n" })
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, data::tasaQueRigeDe({}, QString(bad), {}));
    }

    void caracasDate()
    {
        // Caracas is four hours behind UTC, so its midnight falls at 04:00Z; one second earlier is
        // still the 15th.
        QCOMPARE(
            data::fechaDeCaracas(QDateTime::fromString("2026-01-16T03:59:59Z", Qt::ISODate)), QString("2026-01-15"));
        QCOMPARE(
            data::fechaDeCaracas(QDateTime::fromString("2026-01-16T04:00:00Z", Qt::ISODate)), QString("2026-01-16"));
    }

    void fromTheMirror()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        insertRate(db, "u-fri", "USD", "BCV", "2026-01-16", 50);
        insertRate(db, "u-mon", "USD", "BCV", "2026-01-19", 53);
        insertRate(db, "e-fri", "EUR", "BCV", "2026-01-16", 58);
        // The holiday arrives as a timestamp and is read back as a plain date, the form in which
        // days are compared.
        data::replaceLocalBankHolidays(db, { { "2026-01-19T00:00:00.000Z", "Feriado" } });
        QCOMPARE(data::findLocalBankHolidays(db), QSet<QString> { "2026-01-19" });

        // Friday 22:00 in Caracas is already Saturday in UTC; the business date is Friday.
        ManualClock clock(QDateTime::fromString("2026-01-17T02:00:00Z", Qt::ISODate));
        const auto friday = data::findTasaQueRige(db, clock);
        QCOMPARE(friday.dia, QString("2026-01-16"));
        QCOMPARE(friday.tasa->id, QString("u-fri"));
        QCOMPARE(data::findOperationalRate(db, clock, "EUR")->id, QString("e-fri"));

        // Saturday: Monday is a bank holiday, so Tuesday's rate is required and not there yet.
        const auto saturday = data::findTasaQueRige(db, clock, "USD", "VES", "2026-01-17");
        QCOMPARE(saturday.fechaRequerida, QString("2026-01-20"));
        // The fallback looks back from the required 20th, not from the 17th asked for, so Monday's
        // rate qualifies although it is dated after that Saturday and on a holiday.
        QCOMPARE(saturday.tasa->id, QString("u-mon"));
        QVERIFY(saturday.provisional);

        // The filter goes by source and not by date: c stays in spite of its date x, and paralelo
        // is dropped.
        QCOMPARE(
            data::soloTasasDeCobro(ratesOf({ "a BCV 2026-01-13 1", "b paralelo 2026-01-13 2", "c manual x 3" })).size(),
            2);
    }

    void holidaysAreReplacedWhole()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        data::replaceLocalBankHolidays(db, { { "2026-01-01", "Año nuevo" }, { "2026-01-06", "Reyes" } });
        data::replaceLocalBankHolidays(db, { { "2026-04-19", "Declaración" } });
        QCOMPARE(data::findLocalBankHolidays(db), QSet<QString> { "2026-04-19" });

        // A write that fails half-way leaves the calendar as it was, never half-written or empty.
        db.execute("CREATE TEMP TRIGGER refuse AFTER INSERT ON main.bank_holidays WHEN NEW.date = '2026-06-24'"
                   " BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
        // The refusal comes at the second new holiday, after part of the replacement may already
        // be done. ABORT undoes just the failing statement, so the earlier steps come back only by
        // rolling back a transaction around them.
        QVERIFY_THROWS_EXCEPTION(db::DbError,
            data::replaceLocalBankHolidays(db, { { "2026-05-01", "Trabajador" }, { "2026-06-24", "Batalla" } }));
        QCOMPARE(data::findLocalBankHolidays(db), QSet<QString> { "2026-04-19" });
    }
};

QTEST_GUILESS_MAIN(TestRates)
#include "test_rates.moc"
