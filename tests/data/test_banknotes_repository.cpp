/*
 * Checks how banknotes are stored and queried for a cash drawer. A bill is a row that goes in or
 * out, and an exit names the entry it takes through `fromBillId`, so the drawer holds the entries
 * that no exit points to. The tests build rows with `bill` and `exitOf`, write them with
 * `recordCashBills` and then read back the drawer, the float passed between sessions, or the
 * upload marks. Slots reuse ids such as b1 and ses-1, so they depend on `init` starting them from
 * a fresh database.
 */
#include "data/banknotes_repository.h"
#include "repository_case.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;
using talmir::test::idsOf;

namespace {

// The currency is fixed to dollars here; a test that needs another one overwrites the field
// afterwards. Direction and reason are neighbouring strings, so swapping them would still compile.
NewCashBill bill(const QString& id, double denomination, const QString& direction, const QString& reason,
    const QString& session = u"ses-1"_s, const QString& terminal = u"caja-1"_s)
{
    NewCashBill b;
    b.id = id;
    b.cashSessionId = session;
    b.currency = u"USD"_s;
    b.denomination = denomination;
    b.direction = direction;
    b.reason = reason;
    b.terminalId = terminal;
    return b;
}

// `from` is the id of the entry that leaves, not of the exit itself. The destination stays unset;
// the closing test fills it in to tell float from safe.
NewCashBill exitOf(const QString& id, const QString& from, double denomination, const QString& reason = u"change"_s,
    const QString& session = u"ses-1"_s, const QString& terminal = u"caja-1"_s)
{
    NewCashBill b = bill(id, denomination, u"out"_s, reason, session, terminal);
    b.fromBillId = from;
    b.chosenBy = u"cajero"_s;
    return b;
}

} // namespace

class TestBanknotesRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private slots:
    void init() { startAfresh(); }

    // Three twenties in and the second one out as change: the first and the third are in the drawer.
    void drawerInventory()
    {
        // Same session as the dollar bills, so it shows that the currency separates them: the
        // listing without a currency must leave it out.
        auto eur = bill(u"e1"_s, 50, u"in"_s, u"sale"_s);
        eur.currency = u"EUR"_s;
        recordCashBills(db(),
            { bill(u"b1"_s, 20, u"in"_s, u"opening"_s), bill(u"b2"_s, 20, u"in"_s, u"sale"_s),
                bill(u"b3"_s, 20, u"in"_s, u"sale"_s), bill(u"b4"_s, 5, u"in"_s, u"sale"_s),
                bill(u"b5"_s, 100, u"in"_s, u"sale"_s), eur, exitOf(u"s1"_s, u"b2"_s, 20) });

        // The order is by denomination from the highest, here 100, 20, 20, 5, and b2 is absent
        // because s1 took it out.
        QCOMPARE(idsOf(billetesEnGaveta(db(), u"ses-1"_s)), (QStringList { u"b5"_s, u"b1"_s, u"b3"_s, u"b4"_s }));
        QCOMPARE(idsOf(billetesEnGaveta(db(), u"ses-1"_s, u"EUR"_s)), QStringList { u"e1"_s });

        // Stock is grouped by currency and denomination: one euro group, then dollars from 100
        // down. The count of twenties is 2, three entries less one exit.
        const auto stock = getBillStock(db(), u"ses-1"_s);
        QCOMPARE(stock.size(), 4);
        QCOMPARE(stock.at(0).currency, u"EUR"_s);
        QCOMPARE(stock.at(1).denomination, 100.0);
        QCOMPARE(stock.at(2).denomination, 20.0);
        QCOMPARE(stock.at(2).count, 2);
        QCOMPARE(stock.at(3).denomination, 5.0);

        // b2 still counts as an entry of the shift although it has left, which makes five from b1
        // to b5; the euro bill is not among them.
        const ShiftBills shift = billetesDelTurno(db(), u"ses-1"_s);
        QCOMPARE(shift.entradas.size(), 5);
        QCOMPARE(shift.salidas.size(), 1);
        QCOMPARE(shift.salidas.first().fromBillId, u"b2"_s);
        QCOMPARE(shift.salidas.first().chosenBy, u"cajero"_s);
    }

    void billsAreStoredAsTyped()
    {
        // The empty id asks the repository to make one, which is checked by its length further
        // down.
        auto typed = bill({}, 20, u"in"_s, u"sale"_s);
        typed.serial = u"  AB1234  "_s;
        typed.clientUuid = u"venta-1"_s;
        typed.customerName = u"Ana Pérez"_s;
        auto blank = bill({}, 10, u"in"_s, u"sale"_s);
        blank.serial = u"   "_s;
        blank.clientUuid = u"venta-1"_s;
        recordCashBills(db(), { typed, blank });
        // An empty list is accepted and adds nothing, as the count of two shows.
        recordCashBills(db(), {});

        const auto bills = listBillsForSale(db(), u"venta-1"_s);
        QCOMPARE(bills.size(), 2);
        QCOMPARE(bills.at(0).serial, u"AB1234"_s);
        QCOMPARE(bills.at(0).id.size(), 36); // a new UUID
        QVERIFY(bills.at(1).serial.isNull());
        // Counted in the table itself, so a blank serial stored as an empty string instead of NULL
        // would be noticed.
        QCOMPARE(db().select(u"SELECT COUNT(*) AS n FROM cash_bills WHERE serial IS NOT NULL"_s)
                     .first()
                     .value(u"n"_s)
                     .toInt(),
            1);

        // The search trims the text, ignores case and accepts part of a serial: " ab12 " finds
        // AB1234.
        QCOMPARE(idsOf(findBillBySerial(db(), u" ab12 "_s)), QStringList { bills.at(0).id });
        // Blank text must not match every bill, and a percent sign must not act as a wildcard.
        QVERIFY(findBillBySerial(db(), u"  "_s).isEmpty());
        QVERIFY(findBillBySerial(db(), u"%"_s).isEmpty());
    }

    // A list of bills lands whole or not at all.
    void aFailedRecordingLeavesNoBill()
    {
        test::failInsertsInto(temp(), u"cash_bills"_s, u"id"_s, u"roto"_s);
        QList<NewCashBill> bills;
        for (int i = 0; i < 60; ++i) // more than one statement's worth
            bills.append(bill(u"b%1"_s.arg(i), 1, u"in"_s, u"sale"_s));
        // The failing bill goes last, so the sixty before it have already been sent when the error
        // comes and must be undone.
        bills.append(bill(u"roto"_s, 1, u"in"_s, u"sale"_s));
        QVERIFY_THROWS_EXCEPTION(db::DbError, recordCashBills(db(), bills));
        QVERIFY(billetesEnGaveta(db(), u"ses-1"_s).isEmpty());
        // Reusing the same ids proves that the failed attempt left no row behind to clash with.
        bills.removeLast();
        recordCashBills(db(), bills);
        QCOMPARE(billetesEnGaveta(db(), u"ses-1"_s).size(), 60);
    }

    // The closing leaves two bills as float and one to the safe; the next opening of this till takes the float.
    void floatPassesToTheNextOpening()
    {
        recordCashBills(db(),
            { bill(u"a1"_s, 20, u"in"_s, u"sale"_s, u"ses-0"_s), bill(u"a2"_s, 50, u"in"_s, u"sale"_s, u"ses-0"_s),
                bill(u"a3"_s, 10, u"in"_s, u"sale"_s, u"ses-0"_s) });
        auto f1 = exitOf(u"f1"_s, u"a1"_s, 20, u"close"_s, u"ses-0"_s);
        f1.destination = u"fondo"_s;
        auto f2 = exitOf(u"f2"_s, u"a2"_s, 50, u"close"_s, u"ses-0"_s);
        f2.destination = u"fondo"_s;
        auto safe = exitOf(u"f3"_s, u"a3"_s, 10, u"close"_s, u"ses-0"_s);
        safe.destination = u"caja_fuerte"_s;
        // Entries alone do not count as a recorded closing; the exits with reason "close" do.
        QVERIFY(!cierreDeBilletesAnotado(db(), u"ses-0"_s));
        recordCashBills(db(), { f1, f2, safe });
        QVERIFY(cierreDeBilletesAnotado(db(), u"ses-0"_s));

        // What is offered are the closing exits, not the original entries, highest denomination
        // first. f3 is left out because it went to the safe.
        QCOMPARE(idsOf(fondoPendienteLocal(db(), u"caja-1"_s)), (QStringList { u"f2"_s, u"f1"_s }));
        // Another till (or this computer paired with another one) is not offered this float.
        QVERIFY(fondoPendienteLocal(db(), u"caja-2"_s).isEmpty());
        QVERIFY(fondoYaRecibido(db(), {}).isEmpty());
        QVERIFY(fondoYaRecibido(db(), { u"f1"_s, u"f2"_s }).isEmpty());

        // The opening entry points at the closing exit f2, and that link is what marks the float
        // as received: f2 stops being pending and f1 remains.
        auto taken = bill(u"o1"_s, 50, u"in"_s, u"opening"_s, u"ses-1"_s);
        taken.fromBillId = u"f2"_s;
        recordCashBills(db(), { taken });
        QCOMPARE(fondoYaRecibido(db(), { u"f1"_s, u"f2"_s }), QSet<QString> { u"f2"_s });
        QCOMPARE(idsOf(fondoPendienteLocal(db(), u"caja-1"_s)), QStringList { u"f1"_s });

        // Only the latest closing's float is pending.
        auto later = exitOf(u"g1"_s, u"o1"_s, 50, u"close"_s, u"ses-1"_s);
        // With g1 sent to the safe, the latest closing leaves no float, so f1 is no longer offered
        // although no opening took it.
        later.destination = u"caja_fuerte"_s;
        recordCashBills(db(), { later });
        QVERIFY(fondoPendienteLocal(db(), u"caja-1"_s).isEmpty());
    }

    void closingChoiceIsUploadedAgain()
    {
        recordCashBills(db(),
            { bill(u"a1"_s, 20, u"in"_s, u"sale"_s), bill(u"a2"_s, 20, u"in"_s, u"sale"_s),
                exitOf(u"s1"_s, u"a1"_s, 20, u"close"_s) });
        // Everything is marked as uploaded first, so a row that shows up as unsent later was put
        // back by the closing choice.
        marcarBilletesSubidos(db(), clock, { u"a1"_s, u"a2"_s, u"s1"_s });
        QVERIFY(billetesSinSubir(db(), clock).isEmpty());

        // Exit s1 moves from a1 to a2 and its serial is trimmed. That puts a1 back in the drawer
        // and takes a2 out; the second item names an entry and is ignored.
        asentarEleccionDelCierre(db(), { { u"s1"_s, u"a2"_s, u" CD99 "_s }, { u"a1"_s, u"a2"_s, u"no"_s } });
        const auto unsent = billetesSinSubir(db(), clock);
        QCOMPARE(idsOf(unsent), QStringList { u"s1"_s }); // an entry is never re-pointed
        QCOMPARE(unsent.first().fromBillId, u"a2"_s);
        QCOMPARE(unsent.first().serial, u"CD99"_s);
        QCOMPARE(unsent.first().chosenBy, u"cierre"_s);
        QCOMPARE(idsOf(billetesEnGaveta(db(), u"ses-1"_s)), QStringList { u"a1"_s });
    }

    void uploadMarksClearRejections()
    {
        QList<NewCashBill> bills;
        for (int i = 0; i < 5; ++i)
            bills.append(bill(u"b%1"_s.arg(i), 1, u"in"_s, u"sale"_s));
        recordCashBills(db(), bills);
        // Simulates a rejected bill. The normal list skips b0, so a limit of 2 gives b1 and b2,
        // while passing true as the last argument returns b0.
        db().execute(u"UPDATE cash_bills SET sync_error = 'no', sync_error_at = NULL WHERE id = 'b0'"_s);
        QCOMPARE(idsOf(billetesSinSubir(db(), clock, 2)), (QStringList { u"b1"_s, u"b2"_s }));
        QCOMPARE(idsOf(billetesSinSubir(db(), clock, 200, true)), QStringList { u"b0"_s });

        marcarBilletesSubidos(db(), clock, {});
        // Marking b0 stamps the clock's time and clears its error. Of five bills two are now
        // uploaded, which leaves three.
        marcarBilletesSubidos(db(), clock, { u"b0"_s, u"b1"_s });
        const auto row = db().select(u"SELECT synced_at, sync_error FROM cash_bills WHERE id = 'b0'"_s).first();
        QCOMPARE(row.value(u"synced_at"_s).toString(), u"2026-01-15 14:00:00"_s);
        QVERIFY(row.value(u"sync_error"_s).isNull());
        QCOMPARE(billetesSinSubir(db(), clock).size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestBanknotesRepository)
#include "test_banknotes_repository.moc"
