/*
 * Checks how pulls bring customers, prescriptions and sale tickets from a simulated server into
 * the local database, and how stored marks decide between a full download and a delta. A test
 * builds a PullFixture, shapes its feed or local rows, awaits a pull, then reads the tables, the
 * marks and the requests in the server's journal. Marks and asOf times come from the fixture's
 * clock, which tests advance by hand, so they can be compared exactly. Where a second pull's query
 * is checked, the journal is cleared first so that first() finds that pull's opening request.
 */
#include "sync_pull_fixture.h"

#include "data/customers_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/prescriptions_repository.h"
#include "data/sync_marks_repository.h"
#include "data/tickets_repository.h"
#include "sync/customer_pull.h"
#include "sync/delta_cursor.h"
#include "sync/prescription_pull.h"
#include "sync/ticket_pull.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Returns an empty object when no id matches, so a caller that goes on to read items gets an empty
// array.
QJsonObject findById(const QJsonArray& list, const QString& id)
{
    for (const auto& value : list) {
        if (value.toObject().value(u"id"_s).toString() == id)
            return value.toObject();
    }
    return {};
}

// Merges the changes into the feed's record and stamps it with the fixture's clock. The stamp lets
// a later delta see the change, so advance the clock first if it must be newer than the last pull.
// An unknown id changes nothing.
void setPrescription(PullFixture& f, const QString& id, const QJsonObject& changes)
{
    auto& list = f.feed().prescriptions;
    for (qsizetype i = 0; i < list.size(); ++i) {
        auto record = list[i].toObject();
        if (record.value(u"id"_s).toString() != id)
            continue;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            record.insert(it.key(), it.value());
        record.insert(u"updatedAt"_s, PullFixture::iso(f.clock.now()));
        // toObject() gave a copy, so the feed changes only once the record is put back.
        list[i] = record;
    }
}

// Takes the first match in feed order, or gives an empty string when no prescription has that
// status.
QString firstWithStatus(PullFixture& f, const QString& status)
{
    for (const auto& value : f.feed().prescriptions) {
        if (value.toObject().value(u"status"_s).toString() == status)
            return value.toObject().value(u"id"_s).toString();
    }
    return {};
}

// Queues a sale whose single line points at a prescription item. It does not call the local
// increment: a test that wants the local row to count the sale does so itself, as for sale-1 below
// but not for sale-2.
void queueSaleDispensing(PullFixture& f, const QString& clientUuid, const QString& itemId, double quantity)
{
    data::NewPendingTicket ticket;
    ticket.clientUuid = clientUuid;
    ticket.cashSessionId = u"s-1"_s;
    ticket.terminalId = f.terminalId;
    ticket.branchId = f.branchId;
    ticket.payload = QJsonObject { { u"items"_s,
        QJsonArray { QJsonObject {
            { u"productId"_s, u"p-x"_s }, { u"quantity"_s, quantity }, { u"prescriptionItemId"_s, itemId } } } } };
    data::enqueuePendingTicket(f.db(), ticket);
}

// Gives -1 for a missing row, which keeps a lost item apart from one with 0 dispensed.
double dispensed(PullFixture& f, const QString& itemId)
{
    const auto rows = f.db().select(u"SELECT quantity_dispensed FROM prescription_items WHERE id = ?"_s, { itemId });
    return rows.isEmpty() ? -1 : rows.first().value(u"quantity_dispensed"_s).toDouble();
}

} // namespace

class TestDeltaPulls : public QObject
{
    Q_OBJECT

private slots:
    // The cursor is set 10 minutes behind asOf: 12:00 gives 11:50. Only a full pull writes the
    // completa mark, with asOf itself, and milliseconds are added if asOf lacks them. A missing or
    // unreadable asOf writes neither mark, even on a full pull.
    void cursorMarks_data()
    {
        QTest::addColumn<QJsonValue>("asOf");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<QString>("completa");
        QTest::newRow("full pull") << QJsonValue(u"2026-01-15T12:00:00Z"_s) << true << u"2026-01-15T11:50:00.000Z"_s
                                   << u"2026-01-15T12:00:00.000Z"_s;
        QTest::newRow("delta leaves the full mark")
            << QJsonValue(u"2026-01-15T12:00:00.000Z"_s) << false << u"2026-01-15T11:50:00.000Z"_s << u"(none)"_s;
        QTest::newRow("no asOf") << QJsonValue() << true << u"(none)"_s << u"(none)"_s;
        QTest::newRow("unreadable asOf") << QJsonValue(u"ayer"_s) << true << u"(none)"_s << u"(none)"_s;
    }
    void cursorMarks()
    {
        QFETCH(QJsonValue, asOf);
        QFETCH(bool, full);
        QFETCH(QString, cursor);
        QFETCH(QString, completa);
        PullFixture f;
        sync::guardarCursorDelta(f.db(), f.clock, u"x"_s, asOf, full);
        QCOMPARE(f.mark(u"delta:x"_s), cursor);
        QCOMPARE(f.mark(u"delta:x:completa"_s), completa);
    }

    // The cursor is trusted only while the full download it builds on is young enough.
    void cursorNeedsARecentFullDownload()
    {
        PullFixture f;
        // The qint64 matters: 30 days are 2,592,000,000 ms, above the 2,147,483,647 that a 32-bit
        // int can hold.
        const auto day = qint64(24 * 3600 * 1000);
        QCOMPARE(sync::leerCursorDelta(f.db(), f.clock, u"x"_s, false, 30 * day), std::nullopt);
        sync::guardarCursorDelta(f.db(), f.clock, u"x"_s, QJsonValue(PullFixture::iso(f.clock.now())), true);
        QVERIFY(sync::leerCursorDelta(f.db(), f.clock, u"x"_s, false, 30 * day).has_value());
        // Asking for a full download sets aside a cursor that was still valid in the check before.
        QCOMPARE(sync::leerCursorDelta(f.db(), f.clock, u"x"_s, true, 30 * day), std::nullopt);
        f.clock.advance(std::chrono::hours(24 * 31));
        QCOMPARE(sync::leerCursorDelta(f.db(), f.clock, u"x"_s, false, 30 * day), std::nullopt);
        // With no age limit the same mark still gives a cursor, so finding it too old did not
        // erase it.
        QVERIFY(sync::leerCursorDelta(f.db(), f.clock, u"x"_s, false, std::nullopt).has_value());
    }

    // A full download by cursor, then a delta that asks from 10 minutes before the first asOf.
    void customersFullThenDelta()
    {
        PullFixture f;
        const auto firstAsOf = PullFixture::iso(f.clock.now());
        QCOMPARE(await(sync::pullCustomers(f.context, f.branchId, false)), 20);
        QCOMPARE(data::countLocalCustomers(f.db()), 20);
        // The missing updatedSince marks this as a full download, and afterId shows that it pages
        // by cursor.
        auto query = f.queries(u"/v1/customers"_s).first();
        QCOMPARE(query.value(u"afterId"_s), sync::kNilUuid);
        QCOMPARE(query.value(u"isActive"_s), u"todos"_s);
        QVERIFY(!query.contains(u"updatedSince"_s));
        QCOMPARE(f.mark(u"delta:customers:"_s + f.branchId + u":completa"_s), firstAsOf);
        QCOMPARE(f.mark(sync::customersResumeKey(f.branchId)), QString());

        const auto customer = f.tenant().data.customers.first().toObject();
        f.clock.advance(std::chrono::minutes(3));
        sim::touchCustomer(f.tenant(), customer.value(u"id"_s).toString(),
            { { u"fullName"_s, u"Nombre Cambiado"_s }, { u"storeCreditUsd"_s, u"7.5"_s } }, f.clock.now());
        f.http().clearJournal();
        // 1 and not 20: the delta brings just the customer that was touched.
        QCOMPARE(await(sync::pullCustomers(f.context, f.branchId, false)), 1);
        query = f.queries(u"/v1/customers"_s).first();
        // The clock began at 14:00 and now reads 14:03, yet the delta asks from 13:50, since the
        // cursor follows the first pull's asOf and not the current time.
        QCOMPARE(query.value(u"updatedSince"_s), u"2026-01-15T13:50:00.000Z"_s);
        const auto local = data::findLocalCustomerById(f.db(), customer.value(u"id"_s).toString());
        QCOMPARE(local->fullName, u"Nombre Cambiado"_s);
        QCOMPARE(local->storeCreditUsd, 7.5);
        // The full mark stays that of the full download.
        QCOMPARE(f.mark(u"delta:customers:"_s + f.branchId + u":completa"_s), firstAsOf);
    }

    // Interrupted after two pages of 1,000: the next pull resumes after the second page's cursor,
    // without updatedSince, and ends with the cursor marks of the first page's asOf.
    void interruptedCustomerDownloadResumes()
    {
        // 2,600 customers make pages of 1,000, 1,000 and 600, so the fault falls on the last page.
        PullFixture f(2'600);
        int seen = 0;
        // The path test comes first so that ++seen counts customer requests alone. The 500 is
        // injected once the second request has been handled, and so hits the third.
        QObject::connect(&f.http(), &sim::HttpServer::requestHandled, &f.http(), [&](const sim::JournalEntry& e) {
            if (e.request.rawPath.endsWith("/v1/customers") && ++seen == 2)
                f.http().injectFault("GET", u"/api/v1/customers"_s, sim::Fault::withStatus(500));
        });
        f.clock.advance(std::chrono::seconds(5)); // pages come later than the first asOf
        QVERIFY_THROWS_EXCEPTION(BackendError, await(sync::pullCustomers(f.context, f.branchId, false)));
        // Pages are saved as they arrive, so the failure loses nothing already downloaded.
        QCOMPARE(data::countLocalCustomers(f.db()), 2'000);
        const auto resume = data::parseJsonObject(f.mark(sync::customersResumeKey(f.branchId)));
        QVERIFY(resume.has_value());
        QCOMPARE(resume->value(u"asOf"_s).toString(), PullFixture::iso(f.clock.now()));
        // The delta cursor has to wait for the last page. Written now, it would let the next pull
        // ask only for changes, and the 600 customers still missing could be left out.
        QCOMPARE(f.mark(u"delta:customers:"_s + f.branchId), u"(none)"_s);

        QObject::disconnect(&f.http(), nullptr, nullptr, nullptr);
        f.http().clearFaults();
        f.http().clearJournal();
        // The gap makes the two pulls' times differ, so the final mark shows which asOf was used.
        f.clock.advance(std::chrono::minutes(1));
        QCOMPARE(await(sync::pullCustomers(f.context, f.branchId, false)), 600);
        const auto query = f.queries(u"/v1/customers"_s).first();
        QCOMPARE(query.value(u"afterId"_s), resume->value(u"cursor"_s).toString());
        QVERIFY(!query.contains(u"updatedSince"_s));
        QCOMPARE(data::countLocalCustomers(f.db()), 2'600);
        // If the first pull ran at 14:00:05 and this one at 14:01:05, the mark must read 14:00:05.
        // The later time could hide changes made to the first two pages during a long
        // interruption.
        QCOMPARE(
            f.mark(u"delta:customers:"_s + f.branchId + u":completa"_s), PullFixture::iso(f.clock.now().addSecs(-60)));
        QCOMPARE(f.mark(sync::customersResumeKey(f.branchId)), QString());
    }

    // Covers the fallback to page numbers: 1,100 customers at 500 a page make pages of 500, 500
    // and 100. Finishing this way still writes the full mark.
    void serverWithoutCursorPagingGetsPagesOf500()
    {
        PullFixture f(1'100);
        f.feed().customersByCursor = false;
        QCOMPARE(await(sync::pullCustomers(f.context, f.branchId, false)), 1'100);
        const auto queries = f.queries(u"/v1/customers"_s);
        QCOMPARE(queries.size(), 1 + 3); // the cursor probe, then pages 1..3
        QCOMPARE(queries.at(1).value(u"limit"_s), u"500"_s);
        QCOMPARE(queries.at(3).value(u"page"_s), u"3"_s);
        QVERIFY(f.mark(u"delta:customers:"_s + f.branchId + u":completa"_s) != u"(none)"_s);
    }

    void oneCustomerComesWithItsPrescriptions()
    {
        PullFixture f;
        const auto prescription = f.feed().prescriptions.first().toObject();
        const auto customerId = prescription.value(u"customerId"_s).toString();
        // Forced to active because the check below counts active prescriptions only.
        setPrescription(f, prescription.value(u"id"_s).toString(), { { u"status"_s, u"active"_s } });
        await(sync::traerClienteALaCaja(f.context, customerId));
        QVERIFY(data::findLocalCustomerById(f.db(), customerId).has_value());
        QCOMPARE(data::findActivePrescriptionsByCustomer(f.db(), f.clock, customerId).size(), 1);
        QCOMPARE(data::countLocalCustomers(f.db()), 1);
    }

    // A delta that brings a prescription now fully dispensed takes it (and its items) out.
    void deltaRemovesClosedPrescriptions()
    {
        PullFixture f;
        // Customers go first: without them the prescriptions would be held back and open would be
        // 0.
        await(sync::pullCustomers(f.context, f.branchId, false));
        const auto open = await(sync::pullPrescriptions(f.context, f.branchId, false));
        QVERIFY(open > 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM prescriptions"_s), open);
        const auto id = firstWithStatus(f, u"active"_s);
        const auto items = findById(f.feed().prescriptions, id).value(u"items"_s).toArray();

        f.clock.advance(std::chrono::minutes(15));
        setPrescription(f, id, { { u"status"_s, u"fully_dispensed"_s } });
        f.http().clearJournal();
        // A removal does not count as a prescription written, hence 0.
        QCOMPARE(await(sync::pullPrescriptions(f.context, f.branchId, false)), 0);
        QVERIFY(f.queries(u"/v1/prescriptions"_s).first().contains(u"updatedSince"_s));
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM prescriptions WHERE id = ?"_s, { id }), 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM prescription_items WHERE prescription_id = ?"_s, { id }), 0);
        // Guards the item check above, which would prove nothing for a prescription that had no
        // items.
        QVERIFY(!items.isEmpty());

        // After 31 days the last full download is too old, so the pull starts over and asks for
        // active prescriptions instead of changes.
        f.clock.advance(std::chrono::hours(24 * 31));
        f.http().clearJournal();
        await(sync::pullPrescriptions(f.context, f.branchId, false));
        const auto query = f.queries(u"/v1/prescriptions"_s).first();
        QVERIFY(!query.contains(u"updatedSince"_s));
        QCOMPARE(query.value(u"status"_s), u"active"_s);
    }

    // A full download keeps the prescriptions captured here and still queued, and puts back what
    // queued sales dispensed only on the rows that came from the server.
    void fullPrescriptionsPullKeepsQueuedOnes()
    {
        PullFixture f;
        await(sync::pullCustomers(f.context, f.branchId, false));
        await(sync::pullPrescriptions(f.context, f.branchId, false));
        const auto serverId = firstWithStatus(f, u"active"_s);
        const auto serverItem
            = findById(f.feed().prescriptions, serverId).value(u"items"_s).toArray().first().toObject();
        const auto serverFigure = serverItem.value(u"quantityDispensed"_s).toDouble();

        data::Prescription offline;
        offline.id = u"rx-local"_s;
        offline.customerId = f.tenant().data.customers.first().toObject().value(u"id"_s).toString();
        offline.doctorName = u"Dra. Local"_s;
        offline.issuedAt = u"2026-01-15"_s;
        offline.status = u"active"_s;
        offline.items.append({ u"rx-local-1"_s, {}, u"p-x"_s, 3, 0, {}, {}, {} });
        data::upsertLocalPrescriptions(f.db(), f.clock, { offline });
        data::enqueuePendingPrescription(f.db(), f.clock, offline.id, { { u"id"_s, offline.id } });
        queueSaleDispensing(f, u"sale-1"_s, u"rx-local-1"_s, 1);
        // The local row now stands at 1 with sale-1 counted. Adding the queued sale again during
        // the pull would give 2.
        data::incrementLocalPrescriptionItemDispensed(f.db(), f.clock, u"rx-local-1"_s, 1);
        // No local increment here: the pull itself has to add this sale to the server's figure.
        queueSaleDispensing(f, u"sale-2"_s, serverItem.value(u"id"_s).toString(), 1);

        await(sync::pullPrescriptions(f.context, f.branchId, true));
        QCOMPARE(dispensed(f, u"rx-local-1"_s), 1.0);
        // The sum is capped at the prescribed quantity: with 10 prescribed, 4 becomes 5 but 10
        // stays 10.
        QCOMPARE(dispensed(f, serverItem.value(u"id"_s).toString()),
            std::min(serverFigure + 1, serverItem.value(u"quantityPrescribed"_s).toDouble()));
    }

    // The mirror never holds a prescription of a customer it does not know: it waits for that customer.
    void prescriptionsOfUnknownCustomersWait()
    {
        PullFixture f;
        // No customers were pulled, so the count is of prescriptions written, not of those the
        // server sent.
        const auto written = await(sync::pullPrescriptions(f.context, f.branchId, false));
        QCOMPARE(written, 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM prescriptions"_s), 0);
    }

    // A number from the server replaces the cached one; a null leaves the cached 00001234 in
    // place.
    void ticketsKeepWhatOnlyTheTillKnows_data()
    {
        QTest::addColumn<QJsonValue>("serverNumber");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server has none") << QJsonValue(QJsonValue::Null) << u"00001234"_s;
        QTest::newRow("server has its own") << QJsonValue(u"00009999"_s) << u"00009999"_s;
    }
    void ticketsKeepWhatOnlyTheTillKnows()
    {
        QFETCH(QJsonValue, serverNumber);
        QFETCH(QString, expected);
        PullFixture f;
        auto ticket = f.feed().tickets.first().toObject();
        const auto id = ticket.value(u"id"_s).toString();
        ticket.insert(u"branchId"_s, f.branchId);
        ticket.insert(u"fiscalDocumentNumber"_s, serverNumber);
        ticket.insert(
            u"fiscalMachineSerial"_s, serverNumber.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(u"Z1B9999"_s));
        // Two days old, so it lies inside the 30-day window that the query is checked for below.
        ticket.insert(u"createdAt"_s, PullFixture::iso(f.clock.now().addDays(-2)));
        f.feed().tickets = QJsonArray { ticket };

        data::LocalSaleTicketRecord cached;
        // Sharing the server ticket's id makes the pull merge into this row instead of adding
        // another.
        cached.id = id;
        cached.terminalId = f.terminalId;
        cached.branchId = f.branchId;
        cached.cashSessionId = u"s"_s;
        cached.status = u"finalized"_s;
        cached.type = u"sale"_s;
        cached.createdAt = ticket.value(u"createdAt"_s).toString();
        cached.payload = { { u"fiscalDocumentNumber"_s, u"00001234"_s }, { u"fiscalMachineSerial"_s, u"Z1B0001"_s },
            { u"changeBs"_s, 12.5 }, { u"changeUsdGiven"_s, QJsonValue::Null } };
        data::upsertLocalSaleTicket(f.db(), f.clock, cached);

        QCOMPARE(await(sync::pullSaleTickets(f.context, f.branchId, false)), 1);
        const auto row = data::findLocalSaleTicketById(f.db(), id);
        const auto payload = data::parseJsonObject(row->payloadJson).value();
        QCOMPARE(payload.value(u"fiscalDocumentNumber"_s).toString(), expected);
        QCOMPARE(payload.value(u"changeBs"_s).toDouble(), 12.5);
        // A null on the cached row may be kept or dropped, but must not turn into a value.
        QVERIFY(!payload.contains(u"changeUsdGiven"_s) || payload.value(u"changeUsdGiven"_s).isNull());
        QCOMPARE(row->syncStatus, u"synced"_s);
        const auto query = f.queries(u"/v1/sales/tickets"_s).first();
        QCOMPARE(query.value(u"from"_s), PullFixture::iso(f.clock.now().addDays(-30)));
        QCOMPARE(query.value(u"withDetails"_s), u"true"_s);
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDeltaPulls)
#include "test_delta_pulls.moc"
