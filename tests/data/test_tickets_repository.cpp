/*
 * Checks the till's local cache of sale tickets: storing and purging, moving a ticket from its
 * client UUID to the server's id, looking it up by its various numbers, and reading its state
 * together with the upload queue. Each test opens its own temporary database and writes raw rows
 * through builders, so cached and queued rows can be set up in states the functions under test
 * would not produce, such as unreadable payloads. Much of it turns on identity: the same sale may
 * be known by a client UUID, a provisional number, a server id, a ticket number or a fiscal
 * document number.
 */
#include "data/tickets_repository.h"
#include "raw_ticket_rows.h"
#include "temp_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace talmir;
using namespace talmir::data;

namespace {

// Reads the payload back as an object, so comparisons do not depend on key order or spacing. Text
// that is not JSON gives an empty object.
QJsonObject payloadOf(const LocalSaleTicketRow& row)
{
    return QJsonDocument::fromJson(row.payloadJson.toUtf8()).object();
}

// Keeps the order of the rows, so comparing against a list checks the sorting as well as the
// contents.
QStringList idsOf(const QList<LocalSaleTicketRow>& rows)
{
    QStringList ids;
    for (const auto& r : rows)
        ids.append(r.id);
    return ids;
}

} // namespace

class TestTicketsRepository : public QObject
{
    Q_OBJECT

private slots:
    void upsertAndPurge()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // A fixed time, because both the caching time and the age limit of the purge are taken
        // from the clock.
        ManualClock clock(QDateTime::fromString("2026-03-01T12:00:00Z", Qt::ISODate));
        LocalSaleTicketRecord record;
        record.id = "t-new";
        record.provisionalNumber = "435000001";
        record.terminalId = "term-1";
        record.branchId = "branch-1";
        record.cashSessionId = "s1";
        record.status = "finalized";
        record.type = "sale";
        record.totalUsd = 12.5;
        record.exchangeRateUsdBs = 40;
        record.createdAt = "2026-02-28T10:00:00.000Z";
        record.payload = { { "clientUuid", "t-new" } };
        upsertLocalSaleTicket(db, clock, record);
        const auto row = findLocalSaleTicketById(db, "t-new");
        // A failed QVERIFY returns from the test, so the row can be dereferenced from here on.
        QVERIFY(row);
        QVERIFY(!row->ticketNumber);
        QVERIFY(row->customerId.isEmpty());
        // The record sets no sync status, and such a ticket is stored as already synced. Purging
        // relies on that status.
        QCOMPARE(row->syncStatus, QStringLiteral("synced"));
        // The caching time is written in a different format from createdAt, which keeps the text
        // it was given.
        QCOMPARE(row->cachedAt, QStringLiteral("2026-03-01 12:00:00"));
        QCOMPARE(payloadOf(*row), record.payload);

        // At the clock's 1 March, the tickets of 20 January are 40 days old and the one of 10
        // February is 19. Only an old ticket that is already synced may go; a pending one stays
        // whatever its age, since the server does not have it yet.
        test::CachedTicket("old-synced").createdAt("2026-01-20T10:00:00.000Z").put(db);
        test::CachedTicket("old-pending").createdAt("2026-01-20T10:00:00.000Z").syncStatus("pending").put(db);
        test::CachedTicket("recent").createdAt("2026-02-10T10:00:00.000Z").put(db);
        purgeOldLocalSaleTickets(db, clock);
        QVERIFY(!findLocalSaleTicketById(db, "old-synced"));
        QVERIFY(findLocalSaleTicketById(db, "old-pending"));
        QVERIFY(findLocalSaleTicketById(db, "recent"));

        markLocalSaleTicketVoided(db, "recent");
        QCOMPARE(findLocalSaleTicketById(db, "recent")->status, QStringLiteral("voided"));
    }

    void rekeyToTheServersId()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::CachedTicket("uuid-1").provisional("435000001").syncStatus("pending").put(db);
        // The values are the client UUID, the server's id and the ticket number. The row changes
        // its id instead of being copied, so the old id finds nothing afterwards, while the
        // provisional number survives.
        markLocalSaleTicketSynced(db, { "uuid-1", "srv-1", 88 });
        QVERIFY(!findLocalSaleTicketById(db, "uuid-1"));
        const auto row = findLocalSaleTicketById(db, "srv-1");
        QVERIFY(row);
        QCOMPARE(row->ticketNumber, std::optional<qint64>(88));
        QCOMPARE(row->syncStatus, QStringLiteral("synced"));
        QCOMPARE(row->provisionalNumber, QStringLiteral("435000001"));

        // Nothing cached under the client UUID: nothing to do.
        markLocalSaleTicketSynced(db, { "uuid-x", "srv-1", 99 });
        // The server's row exists, but the call named an unknown client UUID, so its number stays
        // 88 and does not become 99.
        QCOMPARE(findLocalSaleTicketById(db, "srv-1")->ticketNumber, std::optional<qint64>(88));
    }

    void rekeyMergesIntoAServerCopyPulledMeanwhile()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // Each copy knows something the other lacks: the till has the change given and the fiscal
        // data, the server has its own id, the ticket number and the ids of the items.
        const QJsonObject local { { "clientUuid", "uuid-1" }, { "changeBs", 20 },
            { "fiscalDocumentNumber", "00000124" }, { "fiscalMachineSerial", "Z1" },
            { "items", QJsonArray { QJsonObject { { "productId", "p1" } } } } };
        const QJsonObject server { { "id", "srv-1" }, { "clientUuid", "uuid-1" }, { "ticketNumber", 88 },
            { "fiscalDocumentNumber", QJsonValue::Null },
            { "items", QJsonArray { QJsonObject { { "productId", "p1" }, { "saleTicketItemId", "it-1" } } } } };
        test::CachedTicket("uuid-1")
            .payload(local)
            .provisional("435000001")
            .customer("c1")
            .syncStatus("pending")
            .put(db);
        test::CachedTicket("srv-1").payload(server).ticketNumber(88).put(db);

        // Changing the id of uuid-1 would collide with the row already stored as srv-1, so the two
        // have to become one.
        markLocalSaleTicketSynced(db, { "uuid-1", "srv-1", 88 });

        QCOMPARE(test::scalar(db, "SELECT count(*) FROM local_sale_tickets").toLongLong(), 1);
        const auto row = findLocalSaleTicketById(db, "srv-1");
        QVERIFY(row);
        QCOMPARE(row->ticketNumber, std::optional<qint64>(88));
        QCOMPARE(row->provisionalNumber, QStringLiteral("435000001"));
        // The customer and the provisional number were set only on the till's row and must be
        // carried over to the one that remains.
        QCOMPARE(row->customerId, QStringLiteral("c1"));
        QCOMPARE(row->syncStatus, QStringLiteral("synced"));
        const QJsonObject merged = payloadOf(*row);
        // The server sends this field as null, and a null must not wipe out the number the till
        // printed.
        QCOMPARE(merged.value("fiscalDocumentNumber").toString(), QStringLiteral("00000124"));
        QCOMPARE(merged.value("changeBs").toInt(), 20);
        QCOMPARE(merged.value("id").toString(), QStringLiteral("srv-1"));
        // The items come from the server's copy, because later returns refer to its item ids.
        QCOMPARE(merged.value("items").toArray().at(0).toObject().value("saleTicketItemId").toString(),
            QStringLiteral("it-1"));
    }

    void lookupsByNumber()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // Tickets a, c and d all answer to 123 in some way: by ticket number, by fiscal number
        // with zeros in front, and by ticket number in another branch. The lookups must tell them
        // apart.
        test::CachedTicket("a").ticketNumber(123).terminal("term-1").createdAt("2026-01-10T10:00:00Z").put(db);
        test::CachedTicket("b").provisional("435000007").terminal("term-2").createdAt("2026-01-11T10:00:00Z").put(db);
        test::CachedTicket("c")
            .payload({ { "fiscalDocumentNumber", "00000123" } })
            .terminal("term-2")
            .createdAt("2026-01-12T10:00:00Z")
            .put(db);
        test::CachedTicket("d").ticketNumber(123).branch("branch-2").put(db);
        // Two rows that must not get in the way: an empty fiscal number, which an empty search
        // must not match, and a payload that is not JSON, which must not make the other lookups
        // fail.
        test::CachedTicket("e").payload({ { "fiscalDocumentNumber", "" } }).put(db);
        test::CachedTicket("f").payloadText("{unreadable").put(db);

        QCOMPARE(findLocalSaleTicketByNumber(db, "term-1", "123")->id, QStringLiteral("a"));
        QCOMPARE(findLocalSaleTicketByNumber(db, "term-2", "435000007")->id, QStringLiteral("b"));
        QCOMPARE(findLocalSaleTicketByNumber(db, "term-2", "00000123")->id, QStringLiteral("c"));
        QVERIFY(!findLocalSaleTicketByNumber(db, "term-1", ""));
        // Blanks around the number are ignored. The answer is a, whose ticket number is 123, and
        // not c, whose fiscal number has the same value.
        QCOMPARE(findLocalSaleTicketByNumberInBranch(db, "branch-1", " 123 ")->id, QStringLiteral("a"));
        // A number means the whole text: "123abc" is not ticket 123.
        QVERIFY(!findLocalSaleTicketByNumberInBranch(db, "branch-1", "123abc"));
        QVERIFY(!findLocalSaleTicketByNumber(db, "term-1", "123abc"));
        QCOMPARE(findLocalSaleTicketByProvisionalGlobal(db, "435000007")->id, QStringLiteral("b"));
        QCOMPARE(findLocalSaleTicketByFiscalDocument(db, "00000123")->id, QStringLiteral("c"));
        QVERIFY(!findLocalSaleTicketByFiscalDocument(db, ""));
        QCOMPARE(findLocalSaleByAnyId(db, "b")->id, QStringLiteral("b"));
    }

    // Qt Test pairs this table with the function of the same name without _data, which runs once
    // for each row. The names and types of the columns must match the QFETCH calls there.
    void searchWhatTheCashierTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("found");
        // The hash and the zeros are dropped, leaving 123. The cashier's own terminal goes first:
        // other-123 is the newest but belongs to term-2, so it comes last.
        QTest::newRow("hash and zeros") << "#00123" << QStringList { "own-123", "fiscal-123", "other-123" };
        // Ten digits do not fit in 32 bits (4350000001 is more than 4294967295), so the number
        // must not be cut on its way to the search.
        QTest::newRow("ten digits") << "4350000001" << QStringList { "prov" };
        QTest::newRow("provisional ignoring case") << "cot-9" << QStringList { "quote-like" };
        // Dropping the zeros of "0" must not leave an empty text, which would match the ticket
        // whose fiscal number is empty.
        QTest::newRow("zero is no empty number") << "0" << QStringList {};
        // Once the blanks and the hash are gone nothing is left to search for, so nothing is
        // found.
        QTest::newRow("blank") << "  # " << QStringList {};
    }
    void searchWhatTheCashierTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, found);
        test::TempDatabase temp;
        auto& db = temp.db();
        test::CachedTicket("other-123").ticketNumber(123).terminal("term-2").createdAt("2026-01-14T10:00:00Z").put(db);
        test::CachedTicket("own-123").ticketNumber(123).terminal("term-1").createdAt("2026-01-10T10:00:00Z").put(db);
        // The stored number has a blank in front and its own zeros; both sides have to be reduced
        // to 123 before they are compared.
        test::CachedTicket("fiscal-123")
            .payload({ { "fiscalDocumentNumber", " 00000123" } })
            .createdAt("2026-01-09T10:00:00Z")
            .put(db);
        test::CachedTicket("prov").provisional("4350000001").put(db);
        test::CachedTicket("quote-like").provisional("COT-9").put(db);
        test::CachedTicket("empty-fiscal").payload({ { "fiscalDocumentNumber", "" } }).put(db);
        // Same ticket number in another branch: none of the searches may return it.
        test::CachedTicket("elsewhere").ticketNumber(123).branch("branch-2").put(db);
        QCOMPARE(idsOf(findLocalSaleTicketsByNumberInBranch(db, "branch-1", "term-1", typed)), found);
    }

    void returnedQuantitiesCountEachReturnOnce()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // The sale was uploaded: cached under the server id, its payload naming both ids.
        test::CachedTicket("srv-1").payload({ { "id", "srv-1" }, { "clientUuid", "uuid-1" } }).ticketNumber(5).put(db);
        // The first line names the item of the sale, the second only the product. Quantities are
        // added up under the item id when there is one and under the product id otherwise.
        const QJsonObject firstReturn { { "clientUuid", "ret-1" }, { "referenceClientUuid", "uuid-1" },
            { "items",
                QJsonArray { QJsonObject { { "saleTicketItemId", "it-1" }, { "quantity", 1 } },
                    QJsonObject { { "productId", "p2" }, { "quantity", 2 } } } } };
        // Made against the client UUID before the sale went up; both cached and still queued.
        test::CachedTicket("ret-1").type("return").payload(firstReturn).put(db);
        test::QueuedTicket("ret-1").type("return").payload(firstReturn).put(db);
        // This return names the sale by its server id and the item through referenceItemId. Its
        // upload failed, but the goods came back all the same, so it counts.
        const QJsonObject secondReturn { { "referenceTicketId", "srv-1" },
            { "items", QJsonArray { QJsonObject { { "referenceItemId", "it-1" }, { "quantity", 0.5 } } } } };
        test::QueuedTicket("ret-2").type("return").status("failed").payload(secondReturn).put(db);
        // It returns the same item id, but of another sale. If it were counted, it-1 would reach
        // 10.5.
        test::QueuedTicket("ret-3")
            .type("return")
            .payload({ { "referenceTicketId", "another-sale" },
                { "items", QJsonArray { QJsonObject { { "saleTicketItemId", "it-1" }, { "quantity", 9 } } } } })
            .put(db);
        // A queued payload that cannot be read is passed over and does not stop the sum.
        test::QueuedTicket("ret-4").type("return").payloadText("[").put(db);

        const auto returned = getReturnedQuantitiesByItem(db, "srv-1");
        QCOMPARE(returned.size(), 2);
        // 1 from ret-1, counted once although it is both cached and queued, plus 0.5 from ret-2.
        QCOMPARE(returned.value("it-1"), 1.5);
        QCOMPARE(returned.value("p2"), 2.0);
        // Asking by the client UUID gives the same answer, as the payload of the sale links both
        // ids.
        QCOMPARE(getReturnedQuantitiesByItem(db, "uuid-1"), returned);
    }

    void deferredInvoiceKeepsTheCachedIdentity()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        test::CachedTicket("uuid-1")
            .payload({ { "clientUuid", "uuid-1" }, { "changeBs", 10 } })
            .provisional("435000001")
            .syncStatus("pending")
            .createdAt("2026-01-15T09:00:00.000Z")
            .put(db);
        // The sale as it comes with the invoice. Its terminal must not replace the one in the
        // cached row, while its total must.
        const QJsonObject sale { { "id", "uuid-1" }, { "totalUsd", 20.5 }, { "exchangeRateUsdBs", 41 },
            { "terminalId", "ignored" } };
        // After the sale come the fiscal number, the time it was issued and the serial of the
        // machine.
        anotarFacturaDiferida(db, clock, { sale, "00000777", "2026-01-15T14:00:00.000Z", "Z1" });
        const auto row = findLocalSaleTicketById(db, "uuid-1");
        QCOMPARE(row->terminalId, QStringLiteral("term-1"));
        QCOMPARE(row->provisionalNumber, QStringLiteral("435000001"));
        // Still pending: noting the invoice does not mean that the sale was uploaded.
        QCOMPARE(row->syncStatus, QStringLiteral("pending"));
        QCOMPARE(row->createdAt, QStringLiteral("2026-01-15T09:00:00.000Z"));
        QCOMPARE(row->totalUsd, 20.5);
        const auto payload = payloadOf(*row);
        // The payload is merged, not replaced: the change given was only in the cached copy.
        QCOMPARE(payload.value("changeBs").toInt(), 10);
        QCOMPARE(payload.value("fiscalDocumentNumber").toString(), QStringLiteral("00000777"));
        QCOMPARE(payload.value("fiscalMachineSerial").toString(), QStringLiteral("Z1"));

        // Nothing is cached for this sale, so the row is built from the sale itself. A missing
        // branch ends up empty and a total that is not a number becomes 0.
        anotarFacturaDiferida(db, clock,
            { { { "id", "srv-9" }, { "ticketNumber", 9 }, { "terminalId", "term-3" }, { "createdAt", "2026-01-14" },
                  { "totalUsd", "x" } },
                "00000778", "2026-01-15T14:00:00.000Z", "Z1" });
        const auto fresh = findLocalSaleTicketById(db, "srv-9");
        QCOMPARE(fresh->ticketNumber, std::optional<qint64>(9));
        QCOMPARE(fresh->terminalId, QStringLiteral("term-3"));
        QCOMPARE(fresh->branchId, QString());
        QCOMPARE(fresh->totalUsd, 0.0);
        QCOMPARE(fresh->syncStatus, QStringLiteral("synced"));

        // A sale without an id cannot be stored under any key, so the call throws.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, anotarFacturaDiferida(db, clock, { {}, "1", "", "" }));
    }

    void ticketsSince()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::CachedTicket("b").createdAt("2026-01-12T10:00:00Z").put(db);
        test::CachedTicket("a").createdAt("2026-01-10T10:00:00Z").type("return").put(db);
        test::CachedTicket("v").createdAt("2026-01-13T10:00:00Z").status("voided").put(db);
        // The voided ticket is left out, and the return comes first although it was stored second.
        QCOMPARE(findLocalTicketsSince(db).size(), 2);
        QCOMPARE(findLocalTicketsSince(db).first().type, QStringLiteral("return"));
        // A date without a time serves as the limit: the ticket of the 10th drops out and the one
        // of the 12th stays.
        const auto since = findLocalTicketsSince(db, "2026-01-11");
        QCOMPARE(since.size(), 1);
        QCOMPARE(since.first().createdAt, QStringLiteral("2026-01-12T10:00:00Z"));
    }

    void whereASaleStands()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // Uploaded: queue row gone, cached row re-keyed to the server's id.
        test::CachedTicket("srv-1").provisional("435000001").ticketNumber(88).put(db);
        // The cached row no longer carries the client UUID, so only the provisional number leads
        // to it. Without it, as in the next call, the sale cannot be found.
        auto state = leerVentaDeLaCola(db, "uuid-1", "435000001");
        QVERIFY(!state.enCola);
        QCOMPARE(state.ticketNumber, std::optional<qint64>(88));
        QCOMPARE(state.idEnElServidor, std::optional<QString>("srv-1"));
        state = leerVentaDeLaCola(db, "uuid-1");
        QVERIFY(!state.ticketNumber);
        QVERIFY(!state.idEnElServidor);

        // Still queued: the first emitted document with a number decides.
        const QJsonArray emitted { QJsonObject { { "documentNumber", "00000050" }, { "status", "failed" } },
            QJsonObject { { "documentNumber", "" } }, QJsonObject { { "documentNumber", "00000051" } } };
        test::QueuedTicket("uuid-2").status("failed").payload({ { "emittedDocuments", emitted } }).put(db);
        // The queue row gives the status and the fiscal document, while the doubt about the upload
        // is read from the cached payload. Both rows are needed for the full state.
        test::CachedTicket("uuid-2").payload({ { "subidaIncierta", true } }).syncStatus("pending").put(db);
        state = leerVentaDeLaCola(db, "uuid-2");
        QCOMPARE(state.enCola, std::optional<QString>("failed"));
        QCOMPARE(state.documentoFiscal, std::optional<QString>("00000051"));
        QVERIFY(state.subidaIncierta);
        // The cached row is still under the client's own id and pending, so that id must not be
        // given out as the server's.
        QVERIFY(!state.idEnElServidor);
    }
};

QTEST_GUILESS_MAIN(TestTicketsRepository)
#include "test_tickets_repository.moc"
