/*
 * Runs a till's return registration and sale look-up against a simulated backend and a temporary
 * local database. Apart from the small helper checks, each test builds a ReturnsRig, which seeds
 * one cached sale and an open cash session, then breaks the connection, the answer or the local
 * state before calling the code under test. Results are read in three places: the upload queue
 * (pending_tickets), the till's mirror of documents (local_sale_tickets) and the simulated
 * server's books. The client UUID ties them together, because repeated attempts under one UUID
 * must count as a single return.
 */
#include "backend_fixture.h"
#include "core_await.h"
#include "returns_fixtures.h"
#include "sync_fixture.h"
#include "temp_database.h"

#include "core/backend_error.h"
#include "data/cash_repository.h"
#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/prescriptions_repository.h"
#include "documents/returns.h"
#include "fiscal/sale_lookup.h"
#include "sim/backend/till_books.h"
#include "sync/ticket_upload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace talmir;
using namespace talmir::documents;
using namespace Qt::StringLiterals;
using test::await;

namespace {

// Full path as the simulated HTTP layer sees it, used to count posts and to inject HTTP faults.
// Answer faults are registered without the "/api" prefix, so this constant does not fit there.
const QString kReturnsPath = u"/api/v1/sales/returns"_s;

struct ReturnsRig
{
    // Pairing comes first because the cached sale, the session and the payload all carry the
    // terminal and branch ids it yields.
    ReturnsRig()
    {
        const auto& terminal = backend.pair();
        terminalId = terminal.id;
        branchId = terminal.branchId;
        test::CachedSale sale;
        sale.terminalId = terminalId;
        sale.branchId = branchId;
        test::cacheSale(temp.db(), clock, sale);
        // The shift is known to the server: returns are posted.
        data::LocalCashSession session;
        // The session is first stored under the local id. It is stored again below once the
        // simulated server has assigned its own.
        session.id = sessionId;
        session.terminalId = terminalId;
        session.branchId = branchId;
        session.status = u"open"_s;
        session.openedAt = u"2026-01-15T12:00:00.000Z"_s;
        session.syncStatus = u"synced"_s;
        data::upsertLocalCashSession(temp.db(), clock, session);
        // The books get the same terminal and opening time as the local session. The id is read
        // from the last entry right after the call, so no other session may be opened in between.
        sim::tillBooks(backend.server.tenant()).openSession(terminalId, session.openedAt);
        const QString serverSession = sim::tillBooks(backend.server.tenant()).sessions.last().id;
        // payload() reads this field, so from here on returns name the session id that the
        // server's books hold.
        sessionId = serverSession;
        session.id = serverSession;
        data::upsertLocalCashSession(temp.db(), clock, session);
    }

    // Returns one unit of line l2 of the cached sale, refunded as store credit: 5 USD at a rate of
    // 40 gives the 200 Bs. The default UUID makes two plain calls describe the same return; pass
    // another UUID to get a separate one.
    ReturnPayload payload(const QString& uuid = u"dev-uuid-1"_s) const
    {
        return ReturnPayload { { u"clientUuid"_s, uuid }, { u"cashierUserId"_s, u"user-1"_s },
            { u"referenceTicketId"_s, u"venta-srv-1"_s }, { u"cashSessionId"_s, sessionId },
            { u"terminalId"_s, terminalId }, { u"branchId"_s, branchId }, { u"exchangeRateUsdBs"_s, 40 },
            { u"clientCreatedAt"_s, u"2026-01-15T14:00:00.000Z"_s },
            { u"items"_s,
                QJsonArray { QJsonObject {
                    { u"saleTicketItemId"_s, u"l2"_s }, { u"productId"_s, u"prod-2"_s }, { u"quantity"_s, 1 } } } },
            { u"refunds"_s,
                QJsonArray { QJsonObject {
                    { u"paymentMethod"_s, u"CREDITO_FAVOR"_s }, { u"amountUsd"_s, 5 }, { u"amountBs"_s, 200 } } } },
            { u"reason"_s, u"Devolución de mercancía en buen estado."_s }, { u"restock"_s, true },
            { u"storeCreditCustomerId"_s, u"cli-1"_s } };
    }

    // Adds the data of a credit note that has already been issued. Its amounts agree with the
    // refund in payload(): 200 exempt + 0 taxable + 0 VAT = 200 Bs. The payload is taken by value,
    // so the caller's object stays as it was.
    static QJsonObject withNote(QJsonObject payload)
    {
        payload.insert(u"emittedNote"_s,
            QJsonObject { { u"documentNumber"_s, u"88"_s }, { u"emittedAt"_s, u"2026-01-15T14:00:00.000Z"_s },
                { u"exemptBs"_s, 200 }, { u"taxableBaseBs"_s, 0 }, { u"vatBs"_s, 0 } });
        return payload;
    }

    int posts() { return backend.server.http().count("POST", kReturnsPath); }
    // The queue's upload of every queued return, as the upload round sends them.
    void uploadQueue()
    {
        // The list is fetched once, before the first upload, so rows that leave the queue during
        // the loop do not disturb the iteration.
        for (const auto& row : data::listPendingTickets(temp.db())) {
            try {
                // A failed upload does not stop the remaining ones. Nothing is reported here, so
                // callers must check the queue and the books afterwards.
                await(sync::uploadPendingTicket(syncContext, row));
            } catch (const std::exception&) { }
        }
    }
    // Hands out the live books by reference: tests read posted returns from them and also add
    // sales that only the server knows.
    sim::TillBooks& books() { return sim::tillBooks(backend.server.tenant()); }
    QVariant raw(const QString& sql) { return temp.queryRaw(sql); }

    // Declaration order matters: members are initialised from top to bottom, and the mutation, the
    // sync context and the look-up are built from the clock, database, backend, connectivity and
    // notices. Moving one of those below its users would pass on an object that is not yet
    // constructed.
    ManualClock clock;
    test::TempDatabase temp;
    test::BackendFixture backend;
    QString terminalId;
    QString branchId;
    // Holds the local id only until the constructor body replaces it with the server's.
    QString sessionId = u"ses-local"_s;
    CreateReturnMutation returns { ReturnsContext { temp.db(), clock, backend.client } };
    sync::Connectivity connectivity { clock };
    test::RecordingNotices notices;
    sync::SyncContext syncContext { temp.db(), backend.client, clock, connectivity, notices };
    fiscal::TillSaleLookup lookup { temp.db(), backend.client };
};

// Runs a look-up that is expected to fail and turns the failure into text for QCOMPARE: the
// message of a SaleLookupError, or "status N" for a backend error. An empty string means that the
// look-up succeeded; other exceptions pass through to the test.
QString lookupError(QCoro::Task<fiscal::SaleTicket> task)
{
    try {
        await(std::move(task));
    } catch (const fiscal::SaleLookupError& error) {
        return error.message();
    } catch (const BackendError& error) {
        // A backend error may carry no response at all, which gives "status 0"; an HTTP 500 gives
        // "status 500".
        return u"status %1"_s.arg(error.response() ? error.response()->status : 0);
    }
    return {};
}

} // namespace

// Qt Test runs a slot once per row of its namesake ending in _data. The rig is a local variable in
// the slots, so no row sees the database or books left by another.
class TestReturns : public QObject
{
    Q_OBJECT

private slots:
    void helpers()
    {
        QCOMPARE(creditNotePrintedKey(u"venta-1"_s), u"nota-de-credito-impresa:venta-1"_s);
        // Surrounding spaces are tolerated, but at least one digit must remain, and a sign or a
        // letter anywhere rules the text out.
        QVERIFY(isDigitsOnly(u" 00123 "_s));
        QVERIFY(!isDigitsOnly(u"12a"_s));
        QVERIFY(!isDigitsOnly(u"   "_s));
        QVERIFY(!isDigitsOnly(u"-1"_s));
        const QString uuid = newUuid();
        // 36 characters means the hyphenated form without braces. Index 14 follows 8 digits, a
        // hyphen, 4 digits and a hyphen, so it is the version digit, 4 for a random UUID.
        QCOMPARE(uuid.size(), 36);
        QCOMPARE(uuid.at(14), u'4');
        QVERIFY(uuid != newUuid());
    }

    // Offline, every number printed on the paper finds the cached sale; a number followed by letters is
    // not the ticket of its leading digits.
    void lookupOfflineByEveryNumber_data()
    {
        QTest::addColumn<QString>("typed");
        // An empty "found" marks a row whose look-up must fail.
        QTest::addColumn<QString>("found");
        QTest::newRow("ticket") << u"123"_s << u"venta-srv-1"_s;
        QTest::newRow("fiscal as printed") << u"00000456"_s << u"venta-srv-1"_s;
        QTest::newRow("provisional") << u"TA1-77"_s << u"venta-srv-1"_s;
        QTest::newRow("digits then letters") << u"123abc"_s << QString();
    }
    void lookupOfflineByEveryNumber()
    {
        QFETCH(QString, typed);
        QFETCH(QString, found);
        ReturnsRig rig;
        // With connections refused, a hit can only come from the till's own cache, which the
        // source "local" confirms below.
        rig.backend.server.http().setRefusingConnections(true);
        if (found.isEmpty()) {
            QCOMPARE(lookupError(rig.lookup.findSaleByNumber(rig.terminalId, rig.branchId, typed)),
                u"Sin conexión con el servidor y el ticket \"%1\" no está entre los datos guardados en esta caja. "
                "Reintente cuando vuelva la conexión, o busque por el número provisional impreso en el ticket."_s.arg(
                    typed));
            return;
        }
        const auto ticket = await(rig.lookup.findSaleByNumber(rig.terminalId, rig.branchId, typed));
        QCOMPARE(ticket.id(), found);
        QCOMPARE(ticket.source, u"local"_s);
        // The offline ticket must bring its lines along, since a return refers to the sale line by
        // line.
        QCOMPARE(ticket.record.value(u"items"_s).toArray().size(), 2);
    }

    // The steps build on each other: ticket 999 must be looked up as unknown before the server's
    // books receive it, and the faults come last because they spoil later answers.
    void lookupSearchAndServer()
    {
        ReturnsRig rig;
        // A sale still queued, without its lines in the cache, is found with source "pending".
        test::CachedSale queued;
        queued.id = u"uuid-en-cola"_s;
        // Without a ticket number, the sale has to be found by its provisional number or by its
        // id.
        queued.ticketNumber = std::nullopt;
        queued.provisionalNumber = u"TA1-78"_s;
        queued.fiscalNumber = u"457"_s;
        queued.terminalId = rig.terminalId;
        queued.branchId = rig.branchId;
        queued.syncStatus = u"pending"_s;
        queued.complete = false;
        test::cacheSale(rig.temp.db(), rig.clock, queued);
        QCOMPARE(await(rig.lookup.findSaleByNumber(rig.terminalId, rig.branchId, u"TA1-78"_s)).source, u"pending"_s);
        QCOMPARE(await(rig.lookup.findSaleById(u"uuid-en-cola"_s)).source, u"pending"_s);

        // The server knows nothing else: 404 everywhere.
        QCOMPARE(lookupError(rig.lookup.findSaleByNumber(rig.terminalId, rig.branchId, u"999"_s)),
            u"No se encontró el ticket \"999\" en esta sucursal. Verifique el número impreso."_s);
        // A sale the server holds is found by the till's ticket number, by its fiscal number and by its id.
        rig.books().sales.append({ u"tk-999"_s,
            QJsonObject { { u"terminalId"_s, rig.terminalId }, { u"branchId"_s, rig.branchId },
                { u"provisionalNumber"_s, u"TA1-80"_s },
                { u"items"_s, QJsonArray { QJsonObject { { u"productId"_s, u"prod-2"_s }, { u"quantity"_s, 1 } } } },
                { u"payments"_s, QJsonArray {} },
                { u"emittedDocuments"_s, QJsonArray { QJsonObject { { u"documentNumber"_s, u"00000777"_s } } } } },
            {} });
        // The books keep ticket numbers apart from the sales, keyed by sale id. This entry is what
        // makes the number 999, not found a moment ago, lead to tk-999.
        rig.books().ticketNumbers.insert(u"tk-999"_s, 999);
        // Typing 777 must match the fiscal number stored as 00000777, so leading zeros do not
        // count. The ticket still reports the number with its zeros.
        for (const QString& typed : { u"999"_s, u"777"_s, u"TA1-80"_s }) {
            const auto found = await(rig.lookup.findSaleByNumber(rig.terminalId, rig.branchId, typed));
            QCOMPARE(found.id(), u"tk-999"_s);
            QCOMPARE(found.fiscalDocumentNumber(), u"00000777"_s);
            // The item was added to the books without an id, yet comes back as tk-999-l1. A return
            // needs such a line id for its saleTicketItemId.
            QCOMPARE(
                found.record.value(u"items"_s).toArray().first().toObject().value(u"id"_s).toString(), u"tk-999-l1"_s);
        }
        QCOMPARE(await(rig.lookup.findSaleById(u"tk-999"_s)).source, u"backend"_s);
        // Asked again after the earlier look-ups, the sale is still reported as coming from the
        // backend.
        const auto remote = await(rig.lookup.findSaleByNumber(rig.terminalId, rig.branchId, u"999"_s));
        QCOMPARE(remote.id(), u"tk-999"_s);
        QCOMPARE(remote.source, u"backend"_s);
        // A 500 ends the look-up with that error; only a missing answer counts as no connection.
        rig.backend.server.http().injectFault("GET", u"/api/v1/sales/tickets/*"_s, sim::Fault::withStatus(500));
        QCOMPARE(lookupError(rig.lookup.findSaleByNumber(rig.terminalId, rig.branchId, u"555"_s)), u"status 500"_s);
        // The search falls back to the local matches; "#000123" finds ticket 123 and fiscal 00000456 does not.
        rig.backend.server.http().injectFault("GET", u"/api/v1/sales/tickets/buscar"_s, sim::Fault::withStatus(503));
        const auto matches = await(rig.lookup.searchSalesByNumber(rig.terminalId, rig.branchId, u"#000123"_s));
        QCOMPARE(matches.size(), 1);
        QCOMPARE(matches.first().id, u"venta-srv-1"_s);
        // coincidePor tells which kind of number matched; here it is the ticket number alone.
        QCOMPARE(matches.first().coincidePor, QStringList { u"ticket"_s });
    }

    // Posted once under its UUID; the mirror keeps the references that count it against the sale.
    void onlineReturnIsMirrored()
    {
        ReturnsRig rig;
        const auto outcome = await(rig.returns.mutateAsync(rig.payload()));
        QVERIFY(outcome.online);
        QCOMPARE(rig.books().returns.size(), 1);
        const auto& posted = rig.books().returns.first();
        // The payload's clientUuid travels as the idempotency key, which lets a later attempt be
        // recognised as the same return.
        QCOMPARE(posted.idempotencyKey, u"dev-uuid-1"_s);
        // The customer of the store credit stays on the till and is not part of the posted body.
        // For a queued return it is kept in the customer_id column instead.
        QVERIFY(!posted.body.contains(u"storeCreditCustomerId"_s));
        // A return confirmed online is mirrored under the id in the server's ticket, whereas a
        // queued one uses its client UUID.
        const QString id = outcome.ticket.value(u"id"_s).toString();
        QCOMPARE(
            rig.raw(u"SELECT sync_status FROM local_sale_tickets WHERE id = '%1'"_s.arg(id)).toString(), u"synced"_s);
        QCOMPARE(data::getReturnedQuantitiesByItem(rig.temp.db(), u"venta-srv-1"_s).value(u"l2"_s), 1.0);
        QVERIFY(!rig.returns.isPending());
    }

    void queuedWithoutAsking_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("opening unsent") << u"opening"_s;
        QTest::newRow("invoice registration queued") << u"invoice"_s;
        QTest::newRow("offline") << u"offline"_s;
    }
    void queuedWithoutAsking()
    {
        QFETCH(QString, why);
        ReturnsRig rig;
        if (why == u"opening"_s) {
            // The rig has stored a session for this terminal, so the result can be dereferenced.
            // Marking it pending makes its opening look unsent, and a return must not reach the
            // server ahead of its session.
            auto session = *data::findLocalCashSessionByTerminal(rig.temp.db(), rig.terminalId);
            session.syncStatus = u"pending"_s;
            data::upsertLocalCashSession(rig.temp.db(), rig.clock, session);
        } else if (why == u"invoice"_s) {
            // The queued registration concerns venta-srv-1, the same sale that the payload refers
            // to, so the return has to wait behind it.
            data::enqueueNoteRegistration(rig.temp.db(), rig.clock,
                { u"factura-diferida:venta-srv-1"_s, u"sale_document"_s, u"venta-srv-1"_s, u"456"_s, {} });
        } else {
            rig.backend.server.http().setRefusingConnections(true);
        }
        const auto outcome = await(rig.returns.mutateAsync(rig.payload()));
        QVERIFY(!outcome.online);
        QCOMPARE(outcome.clientUuid, u"dev-uuid-1"_s);
        // An empty rechazadaPor separates a return that is merely waiting from one that the server
        // refused.
        QVERIFY(!outcome.rechazadaPor);
        // In these rows the connection works, so zero posts shows that the till chose to queue
        // before contacting the server.
        if (why != u"offline"_s)
            QCOMPARE(rig.posts(), 0);
        QCOMPARE(rig.raw(u"SELECT customer_id FROM pending_tickets WHERE client_uuid = 'dev-uuid-1'"_s).toString(),
            u"cli-1"_s);
        QCOMPARE(
            rig.raw(u"SELECT sync_status || ':' || type FROM local_sale_tickets WHERE id = 'dev-uuid-1'"_s).toString(),
            u"pending:return"_s);
        // The queued return counts against the sale, once, also when it is registered again under its key.
        const auto again = await(rig.returns.mutateAsync(rig.payload()));
        QCOMPARE(again.clientUuid, u"dev-uuid-1"_s);
        // The second call under dev-uuid-1 must reuse the queued row. A duplicate would show here
        // as 2 rows, or below as 2.0 units returned of line l2.
        QCOMPARE(rig.raw(u"SELECT count(*) FROM pending_tickets"_s).toInt(), 1);
        QCOMPARE(data::getReturnedQuantitiesByItem(rig.temp.db(), u"venta-srv-1"_s).value(u"l2"_s), 1.0);
    }

    // A refusal leaves no trace, unless the credit note is already on paper.
    void refusal()
    {
        ReturnsRig rig;
        rig.backend.server.http().injectFault(
            "POST", kReturnsPath, sim::Fault::withStatus(409, QJsonObject { { u"message"_s, u"Ya devuelto"_s } }));
        bool refused = false;
        try {
            await(rig.returns.mutateAsync(rig.payload()));
        } catch (const BackendError& error) {
            // The response is checked before its status is read, because a backend error can come
            // without one.
            refused = error.response() && error.response()->status == 409;
        }
        QVERIFY(refused);
        QCOMPARE(rig.raw(u"SELECT count(*) FROM pending_tickets"_s).toInt(), 0);
        QCOMPARE(rig.raw(u"SELECT count(*) FROM local_sale_tickets WHERE type = 'return'"_s).toInt(), 0);

        // The 409 set up above is expected to answer this post too. A printed note cannot be
        // undone, so this time the call returns normally, keeps the return queued and reports the
        // server's message in rechazadaPor.
        const auto outcome = await(rig.returns.mutateAsync(ReturnsRig::withNote(rig.payload(u"dev-uuid-2"_s))));
        QVERIFY(!outcome.online);
        QCOMPARE(outcome.rechazadaPor.value_or(QString()), u"Ya devuelto"_s);
        QCOMPARE(rig.raw(u"SELECT count(*) FROM pending_tickets WHERE client_uuid = 'dev-uuid-2'"_s).toInt(), 1);
        const auto mirror = QJsonDocument::fromJson(
            rig.raw(u"SELECT payload_json FROM local_sale_tickets WHERE id = 'dev-uuid-2'"_s).toString().toUtf8())
                                .object();
        QCOMPARE(mirror.value(u"fiscalDocumentNumber"_s).toString(), u"88"_s);
        QCOMPARE(mirror.value(u"totalBs"_s).toDouble(), 200.0);
        // Refunds are mirrored as negative payments: the 5 USD handed back are stored as -5, while
        // totalBs stays positive at 200.
        QCOMPARE(mirror.value(u"payments"_s).toArray().first().toObject().value(u"amountUsd"_s).toDouble(), -5.0);
    }

    // The server took the return but its answer cannot be read, or names a document this till holds for
    // another: the return is kept under its own key, and the queue's upload is answered as the same return.
    void unconfirmedSuccessIsKeptUnderItsKey_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("answer cut short") << u"truncated"_s;
        QTest::newRow("text instead of a ticket") << u"text"_s;
        QTest::newRow("another document's id") << u"sale id"_s;
    }
    void unconfirmedSuccessIsKeptUnderItsKey()
    {
        QFETCH(QString, fault);
        ReturnsRig rig;
        // Answer faults act after the server has handled the request, so the return is in the
        // books even though the till gets an unusable reply. An HTTP fault such as the 409 in
        // refusal() leaves no such entry.
        const QString path = u"/v1/sales/returns"_s;
        auto& faults = rig.backend.server.answerFaults();
        if (fault == u"truncated"_s)
            faults.add("POST", path, sim::AnswerFault::truncated());
        else if (fault == u"text"_s)
            faults.add("POST", path, sim::AnswerFault::replacedByText("OK"));
        else
            faults.add("POST", path, sim::AnswerFault::replacedBy(QJsonObject { { u"id"_s, u"venta-srv-1"_s } }));
        // In the "sale id" row the reply names venta-srv-1, which the till already holds as a
        // sale. Accepting that id would replace the sale's copy with the return.
        const auto outcome = await(rig.returns.mutateAsync(rig.payload()));
        QVERIFY(!outcome.online);
        QCOMPARE(outcome.clientUuid, u"dev-uuid-1"_s);
        QCOMPARE(rig.books().returns.size(), 1);
        QCOMPARE(rig.raw(u"SELECT count(*) FROM pending_tickets WHERE client_uuid = 'dev-uuid-1'"_s).toInt(), 1);
        // The sale's own copy is untouched.
        QCOMPARE(rig.raw(u"SELECT type FROM local_sale_tickets WHERE id = 'venta-srv-1'"_s).toString(), u"sale"_s);
        QCOMPARE(data::getReturnedQuantitiesByItem(rig.temp.db(), u"venta-srv-1"_s).value(u"l2"_s), 1.0);

        // The faults must go before the upload, or its answer would be spoiled as well and the row
        // would stay queued.
        faults.clear();
        rig.uploadQueue();
        QCOMPARE(rig.raw(u"SELECT count(*) FROM pending_tickets"_s).toInt(), 0);
        // The upload repeats the post under the same key, so the books still hold one return and
        // the queue can be emptied.
        QCOMPARE(rig.books().returns.size(), 1);
        QCOMPARE(rig.books().returns.first().idempotencyKey, u"dev-uuid-1"_s);
        QCOMPARE(data::getReturnedQuantitiesByItem(rig.temp.db(), u"venta-srv-1"_s).value(u"l2"_s), 1.0);
    }

    // The returned line had consumed a prescription: it is lowered and the prescription reopens. A repeated
    // attempt under the same key (queued or answered before) lowers it once.
    void prescriptionLowered_data()
    {
        QTest::addColumn<double>("dispensed");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("attempts");
        // One unit is returned however many attempts are made: 2 dispensed leaves 1, while
        // lowering twice would leave 0.
        QTest::addColumn<double>("left");
        // False only means that the status is not checked for that row.
        QTest::addColumn<bool>("reopens");
        QTest::newRow("once") << 1.0 << false << 1 << 0.0 << true;
        QTest::newRow("queued twice") << 2.0 << true << 2 << 1.0 << false;
        QTest::newRow("answered twice") << 2.0 << false << 2 << 1.0 << false;
    }
    void prescriptionLowered()
    {
        QFETCH(double, dispensed);
        QFETCH(bool, offline);
        QFETCH(int, attempts);
        QFETCH(double, left);
        QFETCH(bool, reopens);
        ReturnsRig rig;
        data::Prescription rx;
        rx.id = u"rx-1"_s;
        rx.doctorName = u"Dra. Pérez"_s;
        rx.prescriptionNumber = u"R-1"_s;
        rx.issuedAt = u"2026-01-10"_s;
        rx.status = u"fully_dispensed"_s;
        data::PrescriptionItem item;
        item.id = u"rx-item-1"_s;
        // Same product as the returned line l2. Prescribed and dispensed start out equal, which
        // fits the fully_dispensed status.
        item.productId = u"prod-2"_s;
        item.quantityPrescribed = dispensed;
        item.quantityDispensed = dispensed;
        rx.items = { item };
        data::upsertLocalPrescriptions(rig.temp.db(), rig.clock, { rx });
        rig.backend.server.http().setRefusingConnections(offline);
        // Each attempt sends the default UUID, so the second is a repeat and not a new return.
        for (int attempt = 0; attempt < attempts; ++attempt)
            await(rig.returns.mutateAsync(rig.payload()));
        QCOMPARE(
            rig.raw(u"SELECT quantity_dispensed FROM prescription_items WHERE id = 'rx-item-1'"_s).toDouble(), left);
        if (reopens)
            QVERIFY(
                rig.raw(u"SELECT status FROM prescriptions WHERE id = 'rx-1'"_s).toString() != u"fully_dispensed"_s);
    }
};

QTEST_GUILESS_MAIN(TestReturns)
#include "test_returns.moc"
