/*
 * Checks how counts, sales and payouts become bill rows, and that a repeated serial keeps a whole
 * count from being stored. The builders return rows without touching the database, and the caller
 * stores them with recordCashBills. recordCountedBills both checks and stores, so it is tried
 * against a drawer with known contents and the stock is compared before and after.
 */
#include "repository_case.h"

#include "cash/counted_bills.h"
#include "core/chained_error.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace Qt::StringLiterals;

namespace {

// In Qt a null string compares equal to an empty one, so a null serial is written out as a mark;
// otherwise a blank serial stored as empty text would pass unnoticed.
QStringList serialsOf(const QList<data::NewCashBill>& bills)
{
    QStringList serials;
    for (const auto& bill : bills)
        serials.append(bill.serial.isNull() ? u"<null>"_s : bill.serial);
    return serials;
}

} // namespace

class TestCashBills : public QObject, public test::RepositoryCase
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function and before each row of a data table, so bills
    // stored by one case do not reach the next.
    void init() { startAfresh(); }

    void rowsFromCounts()
    {
        // The empty count for $1 is taken as zero, so 2 + 1 + 0 gives three rows.
        const CountMap counts { { 20, u"2"_s }, { 5, u"1"_s }, { 1, u""_s } };
        // Serials are matched to bills by position: the first is trimmed, the blank one becomes
        // null, and the third is dropped because two $20 were counted.
        const SerialMap serials { { 20, { u" AB1 "_s, u"  "_s, u"beyond the count"_s } } };

        const auto opening = billsFromCounts(USD, counts, u"turno-1"_s, {}, serials);
        QCOMPARE(opening.size(), 3);
        QCOMPARE(serialsOf(opening), (QStringList { u"AB1"_s, u"<null>"_s, u"<null>"_s }));
        for (const auto& bill : opening) {
            QCOMPARE(bill.cashSessionId, u"turno-1"_s);
            QCOMPARE(bill.direction, u"in"_s);
            QCOMPARE(bill.reason, u"opening"_s);
            QVERIFY(bill.notes.isNull());
        }
        QCOMPARE(opening.at(2).denomination, 5.0);

        // The overrides replace the opening defaults used above: here the reason becomes movement
        // and the note is carried into the row.
        const auto deposit = billsFromCounts(EUR, CountMap { { 50, u"1"_s } }, u"turno-1"_s,
            { BillDirection::in, BillReason::movement, u"Fondo de cambio"_s, std::nullopt });
        QCOMPARE(deposit.size(), 1);
        QCOMPARE(deposit.first().currency, EUR);
        QCOMPARE(deposit.first().reason, u"movement"_s);
        QCOMPARE(deposit.first().notes, u"Fondo de cambio"_s);
    }

    void rowsOfASaleAndOfBillsHandedOut()
    {
        SaleBills sale;
        // The entry with a face of 0 is dropped even though it has a serial, and the blank serial
        // of the $10 is stored as null.
        sale.bills = { { 20, u" X9 "_s }, { 0, u"nada"_s }, { 10, u"   "_s } };
        sale.cashSessionId = u"turno-1"_s;
        sale.clientUuid = u"venta-1"_s;
        sale.currency = EUR;
        sale.provisionalNumber = u"1000001"_s;
        const auto in = billsFromSale(sale);
        QCOMPARE(in.size(), 2);
        QCOMPARE(serialsOf(in), (QStringList { u"X9"_s, u"<null>"_s }));
        QCOMPARE(in.first().reason, u"sale"_s);
        QCOMPARE(in.first().currency, EUR);
        QVERIFY(in.first().customerDoc.isNull());

        PayoutBills change;
        // An empty chooser turns into sistema, while a given one is kept. The last entry has a
        // face of 0 and yields no row.
        change.salen = { { 5, QString(), u"billete-1"_s, u"S1"_s }, { 1, u"cajero"_s, QString(), QString() },
            { 0, QString(), QString(), QString() } };
        change.reason = BillReason::change;
        const auto out = billsFromPayout(change);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out.at(0).chosenBy, u"sistema"_s);
        QCOMPARE(out.at(0).fromBillId, u"billete-1"_s);
        QCOMPARE(out.at(1).chosenBy, u"cajero"_s);
        QCOMPARE(out.at(1).direction, u"out"_s);
        QCOMPARE(out.at(1).reason, u"change"_s);
    }

    // A serial already in the drawer, or written twice, stops the count from being recorded at all.
    void repeatedSerialsAreRefused_data()
    {
        QTest::addColumn<CountMap>("counts");
        QTest::addColumn<SerialMap>("serials");
        QTest::addColumn<QString>("problem"); // empty: recorded

        // The stored serial is AB123, so the match ignores case and spaces, while the message
        // quotes it as the cashier typed it.
        QTest::newRow("in the drawer")
            << CountMap { { 20, u"1"_s } } << SerialMap { { 20, { u"ab 123"_s } } }
            << u"El billete de $20 con serial ab 123 ya está en la gaveta: revise el serial."_s;
        QTest::newRow("twice in the count") << CountMap { { 10, u"2"_s } } << SerialMap { { 10, { u"X1"_s, u"x1"_s } } }
                                            << u"El serial x1 está anotado dos veces en los billetes de $10."_s;
        // The same serial on a $10 is accepted: a repeat counts within one face.
        QTest::newRow("same serial, another face")
            << CountMap { { 10, u"1"_s } } << SerialMap { { 10, { u"AB123"_s } } } << QString();
        QTest::newRow("a bill that already left")
            << CountMap { { 20, u"1"_s } } << SerialMap { { 20, { u"GONE1"_s } } } << QString();
        // One bill is counted, so the second serial is ignored and its clash with AB123 does not
        // matter.
        QTest::newRow("beyond the count")
            << CountMap { { 20, u"1"_s } } << SerialMap { { 20, { u"NEW1"_s, u"AB123"_s } } } << QString();
    }
    void repeatedSerialsAreRefused()
    {
        QFETCH(CountMap, counts);
        QFETCH(SerialMap, serials);
        QFETCH(QString, problem);

        SaleBills sale;
        sale.bills = { { 20, u"AB123"_s }, { 20, u"GONE1"_s } };
        sale.cashSessionId = u"turno-1"_s;
        sale.clientUuid = u"venta-1"_s;
        auto received = billsFromSale(sale);
        // A fixed id lets the payout below name this very bill. Once it has left, AB123 is the one
        // bill in the drawer.
        received[1].id = u"billete-ido"_s;
        data::recordCashBills(db(), received);
        PayoutBills change;
        change.cashSessionId = u"turno-1"_s;
        change.reason = BillReason::change;
        change.salen = { { 20, u"cajero"_s, u"billete-ido"_s, u"GONE1"_s } };
        data::recordCashBills(db(), billsFromPayout(change));
        const auto before = data::getBillStock(db(), u"turno-1"_s);

        const BillOverrides deposit { BillDirection::in, BillReason::movement, u"Carga"_s, std::nullopt };
        // Stays empty when nothing is thrown, so the comparison below covers both outcomes: the
        // exact message, or no refusal for rows with an empty problem.
        QString refused;
        try {
            recordCountedBills(db(), u"turno-1"_s, USD, counts, serials, deposit);
        } catch (const ChainedError& error) {
            refused = error.message();
        }
        QCOMPARE(refused, problem);
        if (!problem.isEmpty()) {
            // A refusal must leave the stock as it was, with no bill of the count stored.
            QCOMPARE(data::getBillStock(db(), u"turno-1"_s).size(), before.size());
            QCOMPARE(data::getBillStock(db(), u"turno-1"_s).first().count, before.first().count);
        } else {
            // The 1 is AB123, still in the drawer. The accepted cases count one bill each, so two
            // are expected.
            QCOMPARE(countBills(usdDenoms(), counts) + 1, qint64(data::billetesEnGaveta(db(), u"turno-1"_s).size()));
        }
    }
};

QTEST_GUILESS_MAIN(TestCashBills)
#include "test_cash_bills.moc"
