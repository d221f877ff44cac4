/*
 * Exercises the queue of tickets waiting for upload: enqueuing, changes of status, discarding, and
 * the sums taken from payloads not yet synced. Tests fill the queue, the cached sales and the cash
 * operations through small builders or plain SQL, call one repository function and compare the
 * result with the rows left. The discard is also run against a second connection that takes the
 * row halfway through, which a SQLite trace callback makes happen at a fixed point. Each test
 * opens its own temporary database.
 */
#include "data/pending_tickets_repository.h"
#include "raw_ticket_rows.h"
#include "temp_database.h"

#include <QJsonArray>
#include <QTest>

#include <sqlite3.h>

#include <cstring>

using namespace talmir;
using namespace talmir::data;

namespace {

// The second item lacks a quantity and a prescription item on purpose; the discard test expects
// them back as 0 and an empty string.
QJsonObject saleWithItems()
{
    return QJsonObject { { "items",
        QJsonArray { QJsonObject { { "productId", "p1" }, { "quantity", 2 }, { "prescriptionItemId", "ri1" } },
            QJsonObject { { "productId", "p2" } } } } };
}

NewPendingTicket newTicket(const QString& uuid, const QJsonObject& payload = {})
{
    NewPendingTicket t;
    t.clientUuid = uuid;
    t.cashSessionId = "s1";
    t.terminalId = "t1";
    t.branchId = "b1";
    t.exchangeRateUsdBs = 40;
    t.payload = payload;
    return t;
}

// Stands for the uploader working on another connection: the moment the discard reads the cached
// sale, the queue row is taken for upload ("syncing").
struct UploaderTakesRow
{
    QByteArray path;
    QByteArray clientUuid;
    bool fired = false;

    // SQLite calls this as a traced statement starts to run, passing back the context pointer
    // given at registration and the prepared statement. It has to be static to fit the C callback
    // type, so the object is reached through that pointer.
    static int onStatement(unsigned type, void* context, void* statement, void*)
    {
        auto* self = static_cast<UploaderTakesRow*>(context);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        // Reacts only to a statement whose text begins with SELECT in upper case and names
        // local_sale_tickets. The fired flag keeps a later matching read from counting a second
        // upload attempt.
        if (type != SQLITE_TRACE_STMT || self->fired || !sql || std::strncmp(sql, "SELECT", 6) != 0
            || !std::strstr(sql, "local_sale_tickets"))
            return 0;
        self->fired = true;
        sqlite3* other = nullptr;
        sqlite3_open_v2(self->path.constData(), &other, SQLITE_OPEN_READWRITE, nullptr);
        // The callback runs inside the discard's own call, so the discard cannot move on during
        // this wait. If it already held a write lock, the update would time out after two seconds
        // and the row would not become syncing.
        sqlite3_busy_timeout(other, 2000);
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(other,
            "UPDATE pending_tickets SET sync_status = 'syncing', sync_attempts = sync_attempts + 1 "
            "WHERE client_uuid = ?",
            -1, &update, nullptr);
        sqlite3_bind_text(update, 1, self->clientUuid.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(update);
        // The statement must be finalized first: sqlite3_close() refuses to close a connection
        // that still has one open.
        sqlite3_finalize(update);
        sqlite3_close(other);
        return 0;
    }
};

} // namespace

class TestPendingTicketsRepository : public QObject
{
    Q_OBJECT

private slots:
    void queueTransitions()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::QueuedTicket("late").createdAt("2026-01-15 10:05:00").put(db);
        QCOMPARE(enqueuePendingTicket(db, newTicket("early", saleWithItems())), EnqueueOutcome::Queued);
        // The creation time is set by hand so that the order is fixed: early at 10:00, mid at
        // 10:02 and late at 10:05, although late was inserted first.
        db.execute("UPDATE pending_tickets SET created_at = '2026-01-15 10:00:00' WHERE client_uuid = 'early'");
        test::QueuedTicket("mid").status("failed").createdAt("2026-01-15 10:02:00").put(db);

        // The list runs from oldest to newest and includes failed rows as well as pending ones.
        auto rows = listPendingTickets(db);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].clientUuid, QStringLiteral("early"));
        QCOMPARE(rows[1].clientUuid, QStringLiteral("mid"));
        QCOMPARE(rows[0].type, QStringLiteral("sale"));
        QCOMPARE(rows[0].syncStatus, QStringLiteral("pending"));
        QCOMPARE(rows[0].customerId, QString());
        QCOMPARE(rows[0].payloadJson, test::jsonText(saleWithItems()));

        markSyncing(db, "early");
        // A message of 600 characters is stored cut to 500.
        markFailed(db, "early", QString(600, QChar('x')));
        rows = listPendingTickets(db);
        QCOMPARE(rows[0].syncStatus, QStringLiteral("failed"));
        QCOMPARE(rows[0].syncAttempts, 1);
        QCOMPARE(rows[0].lastError.size(), 500);

        markSyncing(db, "early");
        // Puts the row back to pending without taking back the attempt: each markSyncing() added
        // one, so the count stays at 2, and no error text is left.
        devolverALaCola(db, "early");
        rows = listPendingTickets(db);
        QCOMPARE(rows[0].syncStatus, QStringLiteral("pending"));
        QCOMPARE(rows[0].syncAttempts, 2);
        QVERIFY(rows[0].lastError.isEmpty());

        // A synced ticket leaves the list, so only mid and late remain.
        markSynced(db, "early");
        QCOMPARE(listPendingTickets(db).size(), 2);
    }

    void enqueuingTwiceIsAlreadyQueued()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        QCOMPARE(enqueuePendingTicket(db, newTicket("u1", QJsonObject { { "v", 1 } })), EnqueueOutcome::Queued);
        auto second = newTicket("u1", QJsonObject { { "v", 2 } });
        second.type = "return";
        // The client UUID identifies the ticket. A second enqueue with the same one changes
        // nothing, so the payload with v 1 and the type sale stay, even though the new ticket
        // differs in both.
        QCOMPARE(enqueuePendingTicket(db, second), EnqueueOutcome::AlreadyQueued);
        const auto rows = listPendingTickets(db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].payloadJson, QStringLiteral("{\"v\":1}"));
        QCOMPARE(rows[0].type, QStringLiteral("sale"));
    }

    void discardDropsOnlyPendingOrFailedRows_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("discarded");
        QTest::newRow("pending") << "pending" << true;
        QTest::newRow("failed") << "failed" << true;
        QTest::newRow("syncing") << "syncing" << false;
        // The empty status is a marker for the test below: no queue row is inserted at all, only
        // the cached sale.
        QTest::newRow("missing") << "" << false;
    }
    void discardDropsOnlyPendingOrFailedRows()
    {
        QFETCH(QString, status);
        QFETCH(bool, discarded);
        test::TempDatabase temp;
        auto& db = temp.db();
        if (!status.isEmpty())
            test::QueuedTicket("u1").status(status).put(db);
        test::CachedTicket("u1").payload(saleWithItems()).syncStatus("pending").put(db);

        const auto items = discardLocalPendingTicket(db, "u1");
        // The optional tells whether the row was discarded; the list inside it holds the items of
        // the cached sale.
        QCOMPARE(items.has_value(), discarded);
        // The cached sale shares the fate of the discard: it goes when the discard succeeds, and
        // stays when the row is syncing or not queued.
        const qint64 cachedLeft = test::scalar(db, "SELECT count(*) FROM local_sale_tickets").toLongLong();
        QCOMPARE(cachedLeft, discarded ? 0 : 1);
        if (!discarded)
            return;
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM pending_tickets").toLongLong(), 0);
        QCOMPARE(items->size(), 2);
        QCOMPARE(items->at(0).productId, QStringLiteral("p1"));
        QCOMPARE(items->at(0).quantity, 2.0);
        QCOMPARE(items->at(0).prescriptionItemId, QStringLiteral("ri1"));
        QCOMPARE(items->at(1).quantity, 0.0);
        QVERIFY(items->at(1).prescriptionItemId.isEmpty());
    }

    void discardWithoutReadableCachedSaleGivesNoItems()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::QueuedTicket("u1").put(db);
        // This payload is not valid JSON, and u2 below has no cached sale at all. Neither stops
        // the discard; an empty list inside a filled optional means discarded, but with no items
        // known.
        test::CachedTicket("u1").payloadText("{broken").put(db);
        test::QueuedTicket("u2").put(db);
        const auto unreadable = discardLocalPendingTicket(db, "u1");
        QVERIFY(unreadable.has_value());
        QVERIFY(unreadable->isEmpty());
        QVERIFY(discardLocalPendingTicket(db, "u2").has_value());
    }

    void discardNeverDeletesARowTheUploaderJustTook()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::QueuedTicket("u1").put(db);
        test::CachedTicket("u1").payload(saleWithItems()).syncStatus("pending").put(db);

        // The path is passed as UTF-8 because sqlite3_open_v2() expects it. The object must
        // outlive the trace, which keeps a bare pointer to it until it is switched off after the
        // discard.
        UploaderTakesRow uploader { temp.path().toUtf8(), "u1" };
        sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &UploaderTakesRow::onStatement, &uploader);
        const auto items = discardLocalPendingTicket(db, "u1");
        sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);

        // Without this check the test could pass or fail for the wrong reason, for instance if the
        // discard read the cached sale with a statement the callback does not recognise.
        QVERIFY(uploader.fired);
        QVERIFY(!items.has_value());
        // The update made on the other connection has to survive, and the cached sale with it,
        // since the upload now owns the ticket.
        QCOMPARE(test::scalar(db, "SELECT sync_status FROM pending_tickets WHERE client_uuid = 'u1'").toString(),
            QStringLiteral("syncing"));
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM local_sale_tickets").toLongLong(), 1);
    }

    void storeCreditAndCreditOfQueuedDocuments()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const QJsonArray payments { QJsonObject { { "paymentMethod", "CREDITO_FAVOR" }, { "amountUsd", 5.0 } },
            QJsonObject { { "paymentMethod", "CREDITO" }, { "amountUsd", 3.25 } },
            QJsonObject { { "paymentMethod", "EFECTIVO_USD" }, { "amountUsd", 10 } } };
        test::QueuedTicket("s1").payload({ { "payments", payments } }).customer("c1").put(db);
        test::QueuedTicket("s2").payload({ { "payments", payments } }).status("failed").customer("c1").put(db);
        // An unreadable payload adds nothing to the sums and must not make them fail.
        test::QueuedTicket("s3").payloadText("not json").customer("c1").put(db);
        test::QueuedTicket("other").payload({ { "payments", payments } }).customer("c2").put(db);
        db.execute("INSERT INTO pending_cash_ops (client_uuid, op_type, terminal_id, branch_id, payload_json, "
                   "local_session_id) VALUES (?, ?, 't1', 'b1', ?, 's')",
            { "op1", "receivable_payment",
                test::jsonText(
                    { { "customerId", "c1" }, { "paymentMethod", "CREDITO_FAVOR" }, { "amountUsd", 2.0 } }) });
        db.execute("INSERT INTO pending_cash_ops (client_uuid, op_type, terminal_id, branch_id, payload_json, "
                   "local_session_id) VALUES (?, ?, 't1', 'b1', ?, 's')",
            { "op2", "receivable_payment",
                test::jsonText(
                    { { "customerId", "c2" }, { "paymentMethod", "CREDITO_FAVOR" }, { "amountUsd", 9.0 } }) });

        // Pending and failed sales both count, 5 + 5, plus 2 from the queued receivable payment,
        // which makes 12. Rows of c2 are left out.
        QCOMPARE(sumUnsyncedStoreCreditUsd(db, "c1"), 12.0);
        // CREDITO is a separate method from CREDITO_FAVOR: 3.25 from each of the two readable
        // sales of c1 gives 6.5.
        QCOMPARE(sumUnsyncedCreditUsd(db, "c1"), 6.5);
        QCOMPARE(sumUnsyncedStoreCreditUsd(db, "nobody"), 0.0);
    }

    void storeCreditIssuedByReturnsAndChange()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const QJsonObject change { { "changeBs", 100 }, { "exchangeRateUsdBs", 40 }, { "changeUsdGiven", 1 },
            { "changeRestMethod", "CREDITO_FAVOR" } };
        test::QueuedTicket("sale").payload(change).customer("c1").put(db);
        // The change of 100 Bs at a rate of 40 is 2.5 USD; 1 USD was handed over, so 1.5 remains
        // as store credit.
        QCOMPARE(sumUnsyncedStoreCreditIssuedUsd(db, "c1"), 1.5);

        QJsonObject allGiven = change;
        allGiven["changeUsdGiven"] = 5; // more than the change: nothing left as credit
        test::QueuedTicket("sale2").payload(allGiven).customer("c1").put(db);
        const QJsonArray refunds { QJsonObject { { "paymentMethod", "CREDITO_FAVOR" }, { "amountUsd", -4.0 } },
            QJsonObject { { "paymentMethod", "EFECTIVO_USD" }, { "amountUsd", -1.0 } } };
        test::QueuedTicket("ret").payload({ { "refunds", refunds } }).type("return").customer("c1").put(db);
        // Refund amounts are negative in the payload but count as credit issued, and the cash
        // refund is ignored: 1.5 + 0 + 4 = 5.5. Were the overpaid change taken as -2.5, the total
        // would be 3.
        QCOMPARE(sumUnsyncedStoreCreditIssuedUsd(db, "c1"), 5.5);
    }

    void itemsAndDispensesOfQueuedSales()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        // Covers the lines to be skipped, one with a quantity of 0 and one without a product, and
        // p1 twice with the same prescription item.
        const QJsonArray items { QJsonObject {
                                     { "productId", "p1" }, { "quantity", 2 }, { "prescriptionItemId", "r1" } },
            QJsonObject { { "productId", "p2" }, { "quantity", 0 } }, QJsonObject { { "quantity", 3 } },
            QJsonObject { { "productId", "p1" }, { "quantity", 1.5 }, { "prescriptionItemId", "r1" } } };
        test::QueuedTicket("a").payload({ { "items", items } }).put(db);
        test::QueuedTicket("b").payload({ { "items", items } }).branch("branch-2").put(db);
        test::QueuedTicket("ret").payload({ { "items", items } }).type("return").put(db);

        const auto sold = unsyncedSaleItems(db, "branch-1");
        // Only ticket a counts, as b belongs to another branch and ret is a return. Its two p1
        // lines stay separate, with 2 and 1.5, and are not added up.
        QCOMPARE(sold.size(), 2);
        QCOMPARE(sold[0].productId, QStringLiteral("p1"));
        QCOMPARE(sold[1].quantity, 1.5);

        const auto dispensed = unsyncedPrescriptionDispenses(db);
        QCOMPARE(dispensed.size(), 1);
        // Dispenses are summed per prescription item over both branches: 2 + 1.5 from a and the
        // same from b give 7. Counting the return too would make it 10.5.
        QCOMPARE(dispensed.value("r1"), 7.0);
    }
};

QTEST_GUILESS_MAIN(TestPendingTicketsRepository)
#include "test_pending_tickets_repository.moc"
