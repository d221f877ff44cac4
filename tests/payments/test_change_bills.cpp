/*
 * Checks which physical bills leave the drawer as change. Some tests record bills through
 * drawerOf() and work on what the repository says is left; others write the drawer's list by hand.
 * That list goes, with the denominations to hand over and the ids the cashier marked, to
 * validChosenBills, assignChangeBills and BillChoice, which have to agree on the marks that count.
 * suggestBills stands apart: it works from the number of bills per denomination and knows nothing
 * of single bills.
 */
#include "temp_database.h"

#include "data/banknotes_repository.h"
#include "payments/bill_choice.h"
#include "payments/change_bills.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::payments;
using namespace Qt::StringLiterals;

using Stock = QMap<double, qint64>;

namespace {

const QString kSession = u"ses-1"_s;

// The drawer as pos.db holds it: bills in, in this order (denomination and serial), some already gone.
QList<data::DrawerBill> drawerOf(
    test::TempDatabase& temp, const QList<QPair<double, QString>>& in, const QStringList& goneSerials = {})
{
    // Ids are built as "in-" plus the serial, which lets a test name a bill without reading it
    // back. Serials must therefore differ within one drawer.
    QList<data::NewCashBill> bills;
    for (const auto& [denomination, serial] : in) {
        data::NewCashBill bill;
        bill.id = u"in-"_s + serial;
        bill.cashSessionId = kSession;
        bill.denomination = denomination;
        bill.serial = serial;
        bill.direction = u"in"_s;
        bill.reason = u"sale"_s;
        bills.append(bill);
    }
    // All the incoming bills are stored before any leaves, because each outgoing row points back
    // to one of them through fromBillId.
    data::recordCashBills(temp.db(), bills);
    for (const QString& serial : goneSerials) {
        data::NewCashBill out;
        out.cashSessionId = kSession;
        // Outgoing rows are written as 20s whatever the serial, so goneSerials may name only
        // 20-dollar bills.
        out.denomination = 20;
        out.direction = u"out"_s;
        out.reason = u"change"_s;
        out.fromBillId = u"in-"_s + serial;
        out.chosenBy = ELEGIDO_POR_CAJERO;
        data::recordCashBills(temp.db(), { out });
    }
    return data::billetesEnGaveta(temp.db(), kSession);
}

QStringList idsOf(const QList<BillChoice::Row>& rows)
{
    QStringList ids;
    for (const auto& row : rows)
        ids << row.id;
    return ids;
}

} // namespace

class TestChangeBills : public QObject
{
    Q_OBJECT

private slots:
    void countMapsBecomeBillsLargestFirst()
    {
        // The map's order does not matter: two 20s and one 5 come out largest first. A count of
        // zero or below gives no bill.
        QCOMPARE(billsFromCountMap({ { 5, 1 }, { 20, 2 }, { 1, 0 }, { 10, -1 } }), (QList<double> { 20, 20, 5 }));
        QVERIFY(billsFromCountMap({}).isEmpty());
    }

    void changeTakesTheChosenBillThenTheOldest()
    {
        test::TempDatabase temp;
        const auto drawer
            = drawerOf(temp, { { 20, u"A1"_s }, { 50, u"Z9"_s }, { 20, u"B2"_s }, { 20, u"C3"_s } }, { u"A1"_s });
        // Four bills went in and A1 left again, so the oldest 20 now is B2.
        QCOMPARE(drawer.size(), 3);

        // Two 20s with the last one chosen: the chosen one, then the oldest other 20 still in the drawer.
        const auto two = assignChangeBills({ 20, 20 }, drawer, { u"in-C3"_s });
        // The chosen bill comes first and is marked as the cashier's; the second is filled in by
        // the system. C3 is taken by then, so it cannot be picked again.
        QCOMPARE(two,
            (QList<ChangeBill> {
                { 20, u"cajero"_s, u"in-C3"_s, u"C3"_s }, { 20, u"sistema"_s, u"in-B2"_s, u"B2"_s } }));

        // A bill the drawer does not hold leaves as the system's, with no bill behind it; no bill leaves twice.
        const auto more = assignChangeBills({ 100, 20, 20, 20 }, drawer, {});
        // Three 20s are asked of a drawer with two: B2 and C3 go to the first two, and the third
        // has no bill behind it, just like the 100.
        QCOMPARE(more.at(0), (ChangeBill { 100, u"sistema"_s, QString(), QString() }));
        QCOMPARE(more.at(1).fromBillId, u"in-B2"_s);
        QCOMPARE(more.at(2).fromBillId, u"in-C3"_s);
        QCOMPARE(more.at(3), (ChangeBill { 20, u"sistema"_s, QString(), QString() }));
    }

    void billAlreadyOutOfTheDrawerIsRefused()
    {
        test::TempDatabase temp;
        const auto drawer = drawerOf(temp, { { 20, u"A1"_s }, { 20, u"B2"_s }, { 20, u"C3"_s } }, { u"B2"_s });

        // B2 left with an earlier change: marked again it counts for nothing and never leaves twice.
        const QStringList chosen { u"in-B2"_s, u"in-C3"_s };
        // One 20 leaves and two are marked, but B2 is not in the drawer's list. It is discarded
        // before the places are counted, so it does not take the place of C3.
        QCOMPARE(validChosenBills({ 20 }, drawer, chosen), QStringList { u"in-C3"_s });
        const auto out = assignChangeBills({ 20, 20 }, drawer, chosen);
        QCOMPARE(out.at(0), (ChangeBill { 20, u"cajero"_s, u"in-C3"_s, u"C3"_s }));
        QCOMPARE(out.at(1), (ChangeBill { 20, u"sistema"_s, u"in-A1"_s, u"A1"_s }));
        const BillChoice choice({ 20, 20 }, drawer, chosen);
        // Two bills leave and one valid mark remains; the stale one is not counted.
        QCOMPARE(choice.chipText(), u"1 de 2"_s);
        QVERIFY(!idsOf(choice.groups().first().rows).contains(u"in-B2"_s));
    }

    void chosenBillsFitWhatLeaves()
    {
        const QList<data::DrawerBill> drawer { { u"a"_s, 20, u"A1"_s }, { u"b"_s, 20, u"B2"_s },
            { u"c"_s, 20, u"C3"_s }, { u"d"_s, 10, u"D4"_s } };
        // The marks are taken in order: a fills the first 20, d the 10, b the second 20. There is
        // no 20 left for c, and the second a is a repeat.
        QCOMPARE(validChosenBills({ 20, 20, 10 }, drawer, { u"a"_s, u"d"_s, u"b"_s, u"c"_s, u"a"_s }),
            (QStringList { u"a"_s, u"d"_s, u"b"_s }));

        // A third 20 when two leave gives way: the earliest mark goes.
        const BillChoice choice({ 20, 20, 10 }, drawer, { u"a"_s, u"d"_s, u"b"_s });
        // Making room looks only at the same denomination: a goes because it is the oldest 20
        // marked, while d, the 10, keeps its place.
        QCOMPARE(choice.toggled(u"c"_s), (QStringList { u"d"_s, u"b"_s, u"c"_s }));
        // Toggling a bill that is already marked takes the mark off.
        QCOMPARE(choice.toggled(u"b"_s), (QStringList { u"a"_s, u"d"_s }));
        QVERIFY(choice.allIdentified());
        QCOMPARE(choice.footerText(), BILLS_ALL_IDENTIFIED_FOOTER);
        QCOMPARE(BillChoice({ 20, 20 }, drawer, {}).footerText(), BILLS_PARTLY_IDENTIFIED_FOOTER);
    }

    void chooserGroupsSearchAndBillsWithoutSerial()
    {
        const QList<data::DrawerBill> drawer { { u"a"_s, 20, u"AB1234"_s }, { u"b"_s, 20, QString() },
            { u"c"_s, 20, u"CD5678"_s }, { u"d"_s, 5, u"EF0001"_s } };
        const BillChoice choice({ 50, 20, 20 }, drawer, { u"c"_s });
        QVERIFY(choice.hasCandidates());

        const auto groups = choice.groups();
        // Groups follow the denominations that leave, not those in the drawer: the 50 has a group
        // with no rows, and the 5 has none.
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups.at(0).title, u"$50 · entrega 1 · la gaveta no tiene ninguno anotado"_s);
        QVERIFY(groups.at(0).rows.isEmpty());
        QCOMPARE(groups.at(1).title, u"$20 · entrega 2"_s);
        QCOMPARE(groups.at(1).rows.at(1).label, u"sin serial · 2"_s);
        QVERIFY(groups.at(1).rows.at(2).chosen);

        // The search keeps matching serials, capitals aside, and every chosen bill.
        QCOMPARE(idsOf(choice.groups(u"ab12"_s).at(1).rows), (QStringList { u"a"_s, u"c"_s }));
        // No 100 is in the drawer, so there is nothing to offer the cashier.
        QVERIFY(!BillChoice({ 100 }, drawer, {}).hasCandidates());
    }

    void suggestionsComeFromWhatTheDrawerHolds_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<Stock>("stock");
        QTest::addColumn<Stock>("suggested");
        // 37 is made from the largest down: 20 + 10 + 5 leaves 2, covered by two ones. The second
        // 5 stays because it no longer fits.
        QTest::newRow("37 with ones") << 37.0 << Stock { { 20, 1 }, { 10, 1 }, { 5, 2 }, { 1, 10 } }
                                      << Stock { { 20, 1 }, { 10, 1 }, { 5, 1 }, { 1, 2 } };
        // Without ones the suggestion stops at 35 and the remaining 2 are left uncovered, instead
        // of giving too much.
        QTest::newRow("37 without ones") << 37.0 << Stock { { 20, 1 }, { 10, 1 }, { 5, 2 } }
                                         << Stock { { 20, 1 }, { 10, 1 }, { 5, 1 } };
        QTest::newRow("cents never make a bill") << 2.5 << Stock { { 1, 5 } } << Stock { { 1, 2 } };
        QTest::newRow("negative") << -20.0 << Stock { { 20, 1 } } << Stock {};
        // NaN and infinity give no suggestion at all, unlike a finite amount that is merely too
        // large.
        QTest::newRow("not a number") << std::nan("") << Stock { { 20, 1 } } << Stock {};
        QTest::newRow("endless") << HUGE_VAL << Stock { { 100, 3 } } << Stock {};
        // Finite, so the drawer's three bills are offered. The quotient 1e298 does not fit in a
        // qint64, and converting it before limiting it to the stock would be undefined.
        QTest::newRow("beyond any drawer") << 1e300 << Stock { { 100, 3 } } << Stock { { 100, 3 } };
    }

    void suggestionsComeFromWhatTheDrawerHolds()
    {
        QFETCH(double, amount);
        QFETCH(Stock, stock);
        QFETCH(Stock, suggested);
        QCOMPARE(suggestBills(amount, stock), suggested);
    }
};

QTEST_MAIN(TestChangeBills)
#include "test_change_bills.moc"
