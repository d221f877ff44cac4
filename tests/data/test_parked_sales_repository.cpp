/*
 * Exercises the storage of parked sales, which are saved, listed, replaced and deleted per till.
 * The parked() helper builds the tickets, and saving times follow the clock that the tests advance
 * by hand. One test takes a sale through a second save, the other swaps a till's whole list, once
 * with a failing insert.
 */
#include "data/parked_sales_repository.h"
#include "repository_case.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;
using talmir::test::idsOf;

namespace {

SuspendedTicket parked(const QString& id, const QString& terminal, const QString& docRef = u"V-12.345.678"_s)
{
    SuspendedTicket t;
    t.id = id;
    t.terminalId = terminal;
    t.branchId = u"suc-1"_s;
    t.docRef = docRef;
    // remove() edits the string it is called on, so a copy is stripped and t.docRef keeps its
    // punctuation: V-12.345.678 gives V12345678.
    t.refCompact = QString(docRef).remove(u'.').remove(u'-');
    t.cashierName = u"Ana"_s;
    t.itemCount = 2.5;
    t.totalUsd = 7.25;
    t.payload = QJsonObject { { u"lines"_s, QJsonArray { QJsonObject { { u"productId"_s, u"p1"_s } } } } };
    return t;
}

} // namespace

class TestParkedSalesRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private slots:
    void init() { startAfresh(); }

    void parkedSalesStayWithTheirTill()
    {
        saveSuspendedTicket(db(), clock, parked(u"p1"_s, u"caja-1"_s));
        clock.advance(std::chrono::minutes(1));
        saveSuspendedTicket(db(), clock, parked(u"p2"_s, u"caja-1"_s, u"Señora del bolso"_s));
        saveSuspendedTicket(db(), clock, parked(u"p3"_s, u"caja-2"_s));

        auto list = listSuspendedTickets(db(), u"caja-1"_s);
        QCOMPARE(idsOf(list), (QStringList { u"p2"_s, u"p1"_s }));
        QCOMPARE(list.last().refCompact, u"V12345678"_s);
        QCOMPARE(list.last().itemCount, 2.5);
        QCOMPARE(list.last().payload.value(u"lines"_s).toArray().size(), 1);

        // Saved again (resumed and parked anew): its till, branch and moment stay.
        auto changed = parked(u"p1"_s, u"caja-9"_s, u"Otro"_s);
        changed.branchId = u"suc-9"_s;
        changed.totalUsd = 9;
        changed.createdAt = u"2030-01-01 00:00:00"_s;
        clock.advance(std::chrono::minutes(1));
        saveSuspendedTicket(db(), clock, changed);
        list = listSuspendedTickets(db(), u"caja-1"_s);
        // p1 now has the latest update, 14:02 against 14:01 for p2, yet it is still last: saving
        // again does not move a sale up the list.
        QCOMPARE(list.last().id, u"p1"_s);
        QCOMPARE(list.last().docRef, u"Otro"_s);
        QCOMPARE(list.last().totalUsd, 9.0);
        QCOMPARE(list.last().branchId, u"suc-1"_s);
        QCOMPARE(list.last().createdAt, u"2026-01-15 14:00:00"_s);
        QCOMPARE(list.last().updatedAt, u"2026-01-15 14:02:00"_s);

        deleteSuspendedTicket(db(), u"p2"_s);
        QCOMPARE(idsOf(listSuspendedTickets(db(), u"caja-1"_s)), QStringList { u"p1"_s });
    }

    void replacementIsExactlyTheList()
    {
        saveSuspendedTicket(db(), clock, parked(u"p1"_s, u"caja-1"_s));
        saveSuspendedTicket(db(), clock, parked(u"p2"_s, u"caja-1"_s));
        saveSuspendedTicket(db(), clock, parked(u"p9"_s, u"caja-2"_s));

        replaceSuspendedTickets(
            db(), clock, u"caja-1"_s, { parked(u"p2"_s, u"caja-1"_s), parked(u"p3"_s, u"caja-1"_s) });
        auto ids = idsOf(listSuspendedTickets(db(), u"caja-1"_s));
        // The clock stands still in this test, so saving times cannot rank the sales; sorting the
        // ids keeps the check independent of list order.
        std::sort(ids.begin(), ids.end());
        QCOMPARE(ids, (QStringList { u"p2"_s, u"p3"_s }));

        // A failure half-way leaves the parked sales as they were.
        test::failInsertsInto(temp(), u"local_suspended_tickets"_s, u"id"_s, u"roto"_s);
        // p4 precedes the failing row, so a half-done replacement would leave one sale, or three
        // if the old ones were still there, instead of two.
        QVERIFY_THROWS_EXCEPTION(db::DbError,
            replaceSuspendedTickets(
                db(), clock, u"caja-1"_s, { parked(u"p4"_s, u"caja-1"_s), parked(u"roto"_s, u"caja-1"_s) }));
        QCOMPARE(listSuspendedTickets(db(), u"caja-1"_s).size(), 2);

        // An empty list is a valid replacement: it clears caja-1 and must not touch p9 of caja-2.
        replaceSuspendedTickets(db(), clock, u"caja-1"_s, {});
        QVERIFY(listSuspendedTickets(db(), u"caja-1"_s).isEmpty());
        QCOMPARE(idsOf(listSuspendedTickets(db(), u"caja-2"_s)), QStringList { u"p9"_s });
    }
};

QTEST_GUILESS_MAIN(TestParkedSalesRepository)
#include "test_parked_sales_repository.moc"
