/*
 * Runs whole upload rounds through syncPendingTickets against a simulated server: customers,
 * prescriptions, shift operations, sales, quotes, notes and Z reports queued while the till was
 * offline. The tests queue records, await the round and compare the order of the posted paths, the
 * idempotency keys, the server's books and the local rows. Order matters because records name each
 * other by local ids, which the round replaces with the server's ids as they become known. A
 * refusal is held against its own record, while a server that cannot be reached or turns the
 * caller away ends the round.
 */
#include "sync_fixture.h"

#include "data/customers_repository.h"
#include "data/fiscal_journals_repository.h"
#include "data/prescriptions_repository.h"
#include "data/quotes_repository.h"
#include "sync/cash_op_upload.h"

#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Gives UTC with milliseconds and a final Z, for example 2026-01-15T10:00:00.000Z, whatever time
// zone the moment was in.
QString isoOf(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

// Stores the customer locally and queues its creation, with the request body built from the same
// values. An empty document makes the server refuse it, which one test below relies on.
void createCustomer(SyncFixture& f, const QString& localId, const QString& document)
{
    data::NewLocalCustomer customer;
    customer.id = localId;
    customer.fullName = u"Ana Pérez"_s;
    customer.documentNumber = document;
    customer.documentType = u"V"_s;
    data::createCustomerOffline(f.db(), f.clock, customer,
        { { u"fullName"_s, customer.fullName }, { u"documentType"_s, u"V"_s }, { u"documentNumber"_s, document } });
}

// The paths posted to, in order, without the error log.
QStringList postedPaths(SyncFixture& f)
{
    QStringList paths;
    for (const auto& entry : f.http().journal()) {
        // Cuts the four characters of "/api", so the results compare with the paths as the tests
        // write them. Reads and the terminal's pairing are left out as well, since they upload no
        // queued record.
        const auto path = QString::fromUtf8(entry.request.rawPath).mid(4);
        if (entry.request.method != "GET" && path != u"/v1/error-logs"_s && path != u"/v1/terminals/pair"_s)
            paths.append(path);
    }
    return paths;
}

// Takes the first request to the path, whatever its method. If there was none, "(none)" makes the
// comparison fail with a readable value.
QByteArray keyOn(SyncFixture& f, const QString& path)
{
    const auto requests = f.http().requests({}, u"/api"_s + path);
    return requests.isEmpty() ? QByteArray("(none)") : requests.first().request.header("Idempotency-Key");
}

} // namespace

class TestUploadRound : public QObject
{
    Q_OBJECT

private slots:
    // A customer created offline, a prescription for that customer and a sale to them: the customer
    // goes first and is re-keyed, so the others name the server's id.
    void recordsPointedToGoFirst()
    {
        SyncFixture f;
        const auto session = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        createCustomer(f, u"cli-local"_s, u"12345678"_s);
        data::enqueuePendingPrescription(
            f.db(), f.clock, u"rx-1"_s, { { u"customerId"_s, u"cli-local"_s }, { u"doctorName"_s, u"Dra. Gómez"_s } });
        f.queueTicket(u"venta-1"_s, session, u"2026-01-15 10:00:00"_s, { { u"customerId"_s, u"cli-local"_s } });

        const auto result = await(f.round.syncPendingTickets(f.branchId));
        QCOMPARE(result.failed, 0);
        // At least the customer, the prescription and the sale; the round may count other uploads
        // on top.
        QVERIFY(result.synced >= 3);
        const auto serverId = f.books().customers.first().id;
        QCOMPARE(f.books().prescriptions.first().body.value(u"customerId"_s).toString(), serverId);
        QCOMPARE(f.books().sales.first().body.value(u"customerId"_s).toString(), serverId);
        QCOMPARE(postedPaths(f).mid(0, 3),
            (QStringList { u"/v1/customers"_s, u"/v1/prescriptions"_s, u"/v1/sales/tickets"_s }));
        // The key is still the local id, although the customer's row now goes by the server's id:
        // the key belongs to the queued request, not to the re-keyed record.
        QCOMPARE(keyOn(f, u"/v1/customers"_s), "cli-local");
        QCOMPARE(keyOn(f, u"/v1/prescriptions"_s), "rx-1");
        QVERIFY(data::findLocalCustomerById(f.db(), serverId));
        QVERIFY(!data::findLocalCustomerById(f.db(), u"cli-local"_s));
        QCOMPARE(countPending(f), 0);
    }

    // Everything of one second: the opening first, the closing after the sale.
    void oneSecondKeepsTheShiftAroundItsSales()
    {
        SyncFixture f;
        const QString second = u"2026-01-15 10:00:00"_s;
        // Queued in the wrong order on purpose, the closing first and the opening last, all in one
        // second. Neither queue order nor time can give the right sequence, so the kind of record
        // has to.
        f.queueCashOp(u"cierre"_s, u"close"_s, u"turno-local"_s, { { u"sessionId"_s, u"turno-local"_s } }, second);
        f.queueTicket(u"venta"_s, u"turno-local"_s, second);
        f.queueCashOp(u"retiro"_s, u"movement"_s, u"turno-local"_s, { { u"sessionId"_s, u"turno-local"_s } }, second);
        f.openOffline(u"turno-local"_s, second, isoOf(f.clock.now()));

        const auto result = await(f.round.syncPendingTickets());
        QCOMPARE(result.failed, 0);
        const auto server = f.books().sessions.first().id;
        // The movement and the closing carry the server's shift id in their paths, which is known
        // only once the opening has been answered.
        QCOMPARE(postedPaths(f).mid(0, 4),
            (QStringList { u"/v1/cash-sessions/open"_s, u"/v1/cash-sessions/%1/movements"_s.arg(server),
                u"/v1/sales/tickets"_s, u"/v1/cash-sessions/%1/close"_s.arg(server) }));
        QCOMPARE(f.books().sales.first().body.value(u"cashSessionId"_s).toString(), server);
    }

    // The third of five sales is refused; the others go up in the same round.
    void oneRefusalDoesNotHoldTheOthers()
    {
        SyncFixture f;
        const auto session = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        for (int i = 1; i <= 5; ++i) {
            QJsonObject extra;
            if (i == 3)
                extra.insert(u"customerId"_s, u"nadie"_s); // a customer the server does not know: 422
            f.queueTicket(u"venta-%1"_s.arg(i), session, u"2026-01-15 10:00:0%1"_s.arg(i), extra);
        }
        const auto result = await(f.round.syncPendingTickets());
        QCOMPARE(result.failed, 1);
        QCOMPARE(f.books().sales.size(), 4);
        // The refused sale stays in the queue as failed, while the accepted ones have left it.
        QCOMPARE(f.ticketStatus(u"venta-3"_s), u"failed"_s);
        for (const auto* gone : { u"venta-1", u"venta-2", u"venta-4", u"venta-5" })
            QCOMPARE(f.ticketStatus(QString::fromUtf16(gone)), u"gone"_s);
        // A refusal is still an answer, so the till counts as online.
        QVERIFY(f.connectivity.state().online);
    }

    // The first record cannot go (no connection, a slow server, or the caller turned away): nothing
    // later is tried, and the record stays as it was.
    void roundEndsAtTheFirstRecordThatCannotGo_data()
    {
        QTest::addColumn<int>("fault"); // 0: connection cut, -1: answer too late, else a status
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("slow");
        // The last two columns are the connectivity expected afterwards. Only a cut connection
        // means offline; a late answer and a 503 mean online but slow; 401 and 429 leave the
        // server neither offline nor slow.
        QTest::newRow("connection cut") << 0 << false << false;
        QTest::newRow("time-out") << -1 << true << true;
        QTest::newRow("503") << 503 << true << true;
        QTest::newRow("401") << 401 << true << false;
        QTest::newRow("429") << 429 << true << false;
    }
    void roundEndsAtTheFirstRecordThatCannotGo()
    {
        QFETCH(int, fault);
        QFETCH(bool, online);
        QFETCH(bool, slow);
        // The late-answer row needs a delay longer than the client's time-out, so it takes
        // different client settings from the other rows.
        SyncFixture f(fault < 0 ? syncClientSettings() : quickClientSettings());
        const auto session = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        createCustomer(f, u"cli-local"_s, u"12345678"_s);
        f.queueTicket(u"venta-1"_s, session, u"2026-01-15 10:00:00"_s);
        // The sale and this bill are the later records that must not be tried once the customer
        // cannot go.
        data::recordCashBills(f.db(), { data::NewCashBill { u"b-1"_s, session } });
        const auto path = u"/api/v1/customers"_s;
        if (fault == 0)
            f.http().injectFault("POST", path, sim::Fault::refuse());
        else if (fault < 0)
            f.http().injectFault("POST", path, sim::Fault::delayed(kPastTheTimeout));
        else
            f.http().injectFault("POST", path, sim::Fault::withStatus(fault));

        const auto result = await(f.round.syncPendingTickets(f.branchId));
        QCOMPARE(result.synced, 0);
        QCOMPARE(result.failed, 1);
        QVERIFY(postedPaths(f).count() >= 1);
        // The client may repeat the customer's request, so the number of posts is left open; what
        // counts is that every post was for the customer.
        QCOMPARE(postedPaths(f).filter(u"/v1/customers"_s).size(), postedPaths(f).size());
        const auto row = data::listPendingCustomers(f.db()).first();
        // The result counts one failure, yet the row records no attempt and no error: the trouble
        // lies with the connection or the caller, not with the record.
        QCOMPARE(row.attempts, 0);
        QVERIFY(row.lastError.isEmpty());
        QCOMPARE(f.ticketStatus(u"venta-1"_s), u"pending"_s);
        QCOMPARE(f.connectivity.state().online, online);
        QCOMPARE(f.connectivity.state().servidorLento, slow);
        QVERIFY(f.books().errorLogs.isEmpty());
    }

    // A refused Z is reported to the fiscal log at its first refusal only; it keeps being retried.
    void refusedZIsReportedOnce()
    {
        SyncFixture f;
        data::enqueueFiscalZ(f.db(), f.clock,
            { { u"machineSerial"_s, u"Z1A000001"_s }, { u"zNumber"_s, 12 }, { u"totalSalesGross"_s, 100 } });
        // Injected without a count, the fault lasts through both rounds, until clearFaults.
        f.http().injectFault("POST", u"/api/v1/fiscal-z-reports"_s,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Z fuera de secuencia"_s } }));
        await(f.round.syncPendingTickets());
        await(f.round.syncPendingTickets());
        const auto z = data::listPendingFiscalZ(f.db());
        QCOMPARE(z.size(), 1);
        // Two attempts against one log entry below: the retries go on, the report is not repeated.
        QCOMPARE(z.first().attempts, 2);
        QCOMPARE(z.first().lastError, u"Z fuera de secuencia"_s);
        QCOMPARE(f.books().errorLogs.size(), 1);
        const auto entry = f.books().errorLogs.first();
        QCOMPARE(entry.value(u"source"_s).toString(), u"fiscal"_s);
        QCOMPARE(entry.value(u"message"_s).toString(), u"Falló sync de reporte Z fiscal: Z fuera de secuencia"_s);
        QCOMPARE(entry.value(u"context"_s).toObject(), (QJsonObject { { u"localId"_s, u"Z1A000001:12"_s } }));

        f.http().clearFaults();
        await(f.round.syncPendingTickets());
        QVERIFY(data::listPendingFiscalZ(f.db()).isEmpty());
        QCOMPARE(f.books().zReports.size(), 1);
        // The key is made of the machine's serial and the Z number, so a retry carries the same
        // one. It also serves as localId in the log entry above.
        QCOMPARE(keyOn(f, u"/v1/fiscal-z-reports"_s), "Z1A000001:12");
    }

    // Quotes, sale documents and printed notes go up with the key fixed when they were queued;
    // a note's body loses its till-only type and names the server's shift.
    void documentsCarryTheirKeys()
    {
        SyncFixture f;
        const auto server = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        data::rememberSessionId(f.db(), f.clock, u"turno-local"_s, server);
        f.queueTicket(u"venta-1"_s, server, u"2026-01-15 10:00:00"_s);
        // A first round uploads the sale, because the sale document queued below needs the
        // server's ticket id for its path.
        await(f.round.syncPendingTickets());
        const auto ticketId = f.books().sales.first().id;

        data::LocalQuote quote;
        quote.id = u"cot-local"_s;
        quote.provisionalNumber = u"COT-1000003"_s;
        quote.branchId = f.branchId;
        quote.recipientName = u"Seguros La Previsora"_s;
        quote.validUntil = u"2026-02-01"_s;
        quote.payload = { { u"cashierUserId"_s, u"u-1"_s }, { u"exchangeRateUsdBs"_s, 40.5 }, { u"notes"_s, QString() },
            { u"items"_s,
                QJsonArray { QJsonObject { { u"description"_s, u"Ibuprofeno"_s }, { u"quantity"_s, 2 },
                    { u"unitPriceUsd"_s, u"3.5"_s } } } } };
        data::upsertLocalQuote(f.db(), f.clock, quote);
        // The second value chooses the endpoint and the third is the id placed in its path. The
        // debit note has no id there, since its endpoint, /v1/fiscal-notes/debit-pos, takes none.
        data::enqueueNoteRegistration(f.db(), f.clock,
            { u"doc-1"_s, u"sale_document"_s, ticketId, u"00000042"_s, { { u"documentNumber"_s, u"00000042"_s } } });
        data::enqueueNoteRegistration(f.db(), f.clock,
            { u"nd-1"_s, u"debit_pos"_s, QString(), u"00000043"_s,
                { { u"tipoDeNota"_s, u"debito"_s }, { u"cashSessionId"_s, u"turno-local"_s }, { u"montoBs"_s, 10 } } });
        data::enqueueNoteRegistration(f.db(), f.clock,
            { u"ne-1"_s, u"mark_emitted"_s, u"nota/7"_s, u"00000044"_s, { { u"documentNumber"_s, u"00000044"_s } } });

        const auto result = await(f.round.syncPendingTickets());
        QCOMPARE(result.failed, 0);
        QCOMPARE(keyOn(f, u"/v1/quotes"_s), "cot-local");
        QCOMPARE(keyOn(f, u"/v1/sales/tickets/%1/documents"_s.arg(ticketId)), "doc-1");
        QCOMPARE(keyOn(f, u"/v1/fiscal-notes/debit-pos"_s), "nd-1");
        // The pattern also matches the debit note's path, so the last request is the one that
        // marks the note as emitted.
        const auto emitted = f.http().requests("POST", u"/api/v1/fiscal-notes/*"_s).last().request;
        QCOMPARE(emitted.rawPath, "/api/v1/fiscal-notes/nota%2F7/emit"); // the id is one encoded segment
        QCOMPARE(emitted.header("Idempotency-Key"), "ne-1");
        QCOMPARE(f.books().emittedNotes.first().body.value(u"noteId"_s).toString(), u"nota/7"_s);
        const auto debit = f.books().debitNotes.first().body;
        QVERIFY(!debit.contains(u"tipoDeNota"_s));
        QCOMPARE(debit.value(u"cashSessionId"_s).toString(), server);
        const auto sentQuote = f.books().quotes.first().body;
        QCOMPARE(sentQuote.value(u"provisionalNumber"_s).toString(), u"COT-1000003"_s);
        // The quote's notes were empty, and empty text is left out of the body.
        QVERIFY(!sentQuote.contains(u"notes"_s));
        // The queued "items" go up as "lines": the price text "3.5" becomes a number, and the
        // missing discount and VAT rate are sent as 0.
        QCOMPARE(sentQuote.value(u"lines"_s).toArray().first().toObject(),
            (QJsonObject { { u"description"_s, u"Ibuprofeno"_s }, { u"discountPercent"_s, 0 }, { u"quantity"_s, 2 },
                { u"unitPriceUsd"_s, 3.5 }, { u"vatRate"_s, 0 } }));
        // The local quote is found under the server's id and shows the server's number, so it was
        // re-keyed like a customer.
        const auto saved = data::findLocalQuoteById(f.db(), f.books().quotes.first().id);
        QVERIFY(saved);
        QCOMPARE(saved->quoteNumber, f.books().quotes.first().body.value(u"quoteNumber"_s).toString());
        QVERIFY(data::listPendingNoteRegistrations(f.db()).isEmpty());
    }

    // Records that point to something still waiting wait with it: the sales and movements of a shift
    // whose opening the server turned down, the prescription of a customer it refused. A note without
    // the server's id for its path is refused here.
    void recordsWaitForWhatTheyPointTo()
    {
        SyncFixture f;
        f.books().openSession(f.terminalId, u"2026-01-14T08:00:00.000Z"_s); // yesterday's, still open
        f.openOffline(u"turno-local"_s, u"2026-01-15 10:00:00"_s, isoOf(f.clock.now()));
        f.queueTicket(u"venta-1"_s, u"turno-local"_s, u"2026-01-15 10:01:00"_s);
        f.queueCashOp(u"retiro"_s, u"movement"_s, u"turno-local"_s, { { u"sessionId"_s, u"turno-local"_s } },
            u"2026-01-15 10:02:00"_s);
        createCustomer(f, u"cli-local"_s, QString()); // no document: the server refuses it
        data::enqueuePendingPrescription(f.db(), f.clock, u"rx-1"_s, { { u"customerId"_s, u"cli-local"_s } });
        data::enqueueNoteRegistration(f.db(), f.clock,
            { u"doc-1"_s, u"sale_document"_s, QString(), u"00000042"_s, { { u"documentNumber"_s, u"00000042"_s } } });

        const auto result = await(f.round.syncPendingTickets());
        QCOMPARE(result.failed, 3); // the customer, the note and the opening
        QCOMPARE(postedPaths(f).filter(u"/v1/customers"_s).size(), 1);
        QCOMPARE(postedPaths(f).filter(u"/v1/prescriptions"_s).size(), 0);
        // This covers both the sale, which waits for its shift, and the sale document, whose path
        // would start the same way.
        QCOMPARE(postedPaths(f).filter(u"/v1/sales/"_s).size(), 0);
        QCOMPARE(postedPaths(f).filter(u"/movements"_s).size(), 0);
        QCOMPARE(f.ticketStatus(u"venta-1"_s), u"pending"_s);
        // Waiting is not an attempt, so the sale's counter stays at 0 and its status stays
        // pending.
        QCOMPARE(f.column(u"pending_tickets"_s, u"client_uuid"_s, u"venta-1"_s, u"sync_attempts"_s).toInt(), 0);
        QCOMPARE(f.column(u"pending_cash_ops"_s, u"client_uuid"_s, u"open-turno-local"_s, u"last_error"_s).toString(),
            sync::OTRO_TURNO_ABIERTO);
        // The note had an empty ticket id, so it is marked failed on the till without any request.
        QCOMPARE(f.column(u"pending_note_registrations"_s, u"client_uuid"_s, u"doc-1"_s, u"sync_status"_s).toString(),
            u"failed"_s);
        QCOMPARE(data::listPendingPrescriptions(f.db()).first().attempts, 0);
    }

    // A reactivation the server cannot find counts as done, under the customer's own id.
    void reactivationOfAnUnknownCustomerIsDone()
    {
        SyncFixture f;
        createCustomer(f, u"cli-viejo"_s, u"555"_s);
        // Drops the queued creation, so the customer exists on the till only and the server has
        // never heard of it when the reactivation arrives.
        f.db().execute(u"DELETE FROM pending_customers"_s);
        data::reactivateCustomerOffline(f.db(), f.clock, u"cli-viejo"_s);
        const auto result = await(f.round.syncPendingTickets());
        QCOMPARE(result.failed, 0);
        QVERIFY(data::listPendingCustomers(f.db()).isEmpty());
        QVERIFY(data::findLocalCustomerById(f.db(), u"cli-viejo"_s));
        QCOMPARE(f.http().count("PATCH", u"/api/v1/customers/cli-viejo/restore"_s), 1);
    }

    // A call made while a round is running joins it: both callers get the same counts, and the
    // sale is posted once.
    void concurrentCallersShareOneRound()
    {
        SyncFixture f;
        const auto session = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        f.queueTicket(u"venta-1"_s, session, u"2026-01-15 10:00:00"_s);
        auto first = f.round.syncPendingTickets();
        auto second = f.round.syncPendingTickets();
        // Nothing has been awaited yet, so the round starts with the call itself and not with the
        // first await.
        QVERIFY(f.round.isRunning());
        const auto a = await(std::move(first));
        const auto b = await(std::move(second));
        QCOMPARE(a.synced, b.synced);
        QCOMPARE(a.failed, b.failed);
        QCOMPARE(f.posts(u"/v1/sales/tickets"_s), 1);
        QVERIFY(!f.round.isRunning());
    }

    void stockIsRefreshedWithABranchEveryFiveMinutes()
    {
        SyncFixture f;
        QStringList refreshed;
        // The callback is a coroutine that uses its captures, so the function object must outlive
        // the task; storing it in f.context sees to that. The round below is built after the
        // callback is in place.
        f.context.refreshStock = [&](const QString& branch) -> QCoro::Task<> {
            refreshed.append(branch);
            co_return;
        };
        sync::UploadRound round(f.context);
        await(round.syncPendingTickets());
        QVERIFY(refreshed.isEmpty());
        await(round.syncPendingTickets(f.branchId));
        // A second round at the same moment refreshes nothing, so the list still has one entry.
        await(round.syncPendingTickets(f.branchId));
        QCOMPARE(refreshed, QStringList { f.branchId });
        // Exactly five minutes are enough for the next refresh.
        f.clock.advance(std::chrono::minutes(5));
        await(round.syncPendingTickets(f.branchId));
        QCOMPARE(refreshed.size(), 2);
    }

private:
    // Adds up the three queues in a single row, so 0 means that customers, prescriptions and
    // tickets have all been emptied.
    static qint64 countPending(SyncFixture& f)
    {
        return f.db()
            .select(u"SELECT (SELECT COUNT(*) FROM pending_customers) + (SELECT COUNT(*) FROM pending_prescriptions)"
                    u" + (SELECT COUNT(*) FROM pending_tickets) AS n"_s)
            .first()
            .value(u"n"_s)
            .toLongLong();
    }
};

QTEST_GUILESS_MAIN(TestUploadRound)
#include "test_upload_round.moc"
