/*
 * Exercises the registration of a sale from the till: posted directly, queued when the server
 * gives no usable answer, or refused. SaleRig sets up a server shift, its local copy and a stock
 * of 5, then hands built bodies to a CreateSaleMutation and awaits the result. The tests compare
 * four places that have to agree: the requests received, the pending_tickets row, the local mirror
 * of the sale and the local stock. Faults are armed before registerSale, and uploadQueue clears
 * them before it runs the later upload round. The last two tests call the payload helpers
 * directly, with no database or server.
 */
#include "catalog_fixtures.h"
#include "sync_fixture.h"

#include "core/backend_error.h"
#include "data/lots_repository.h"
#include "data/tickets_repository.h"
#include "payments/sale_registration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// The path without its /api prefix, as posts() and answerFaults() take it; http().requests() and
// http().injectFault() match the full path, so those calls put the prefix in front.
const QString kTickets = u"/v1/sales/tickets"_s;
const QString kProduct = u"prod-0001-aspirina"_s;

// A type other than hka_fiscal gets the methodKey contingencia, while documentType keeps the type
// as passed. The status is emitted, so the number counts when the mirror looks for one.
QJsonObject fiscalDocument(const QString& number, const QString& type = u"hka_fiscal"_s)
{
    return QJsonObject { { u"methodKey"_s, type == u"hka_fiscal"_s ? type : u"contingencia"_s },
        { u"documentType"_s, type }, { u"documentNumber"_s, number }, { u"status"_s, u"emitted"_s },
        { u"emittedAt"_s, u"2026-01-15T14:00:00.000Z"_s } };
}

// The uploads' fixture with the shift open on the server and a product in stock.
struct SaleRig : SyncFixture
{
    // The time-out is a parameter so that tests which have to wait it out can pass a short one.
    // The base fixture is built first, so db(), the clock and the client exist by the time the
    // mutation takes them.
    explicit SaleRig(std::chrono::milliseconds postTimeout = payments::SUBIDA_TIMEOUT_MS)
        : mutation({ db(), clock, backend.client, connectivity, nullptr, postTimeout })
    {
        // The server opens the shift first and the till's row takes the same id, so the
        // cashSessionId in each body names a shift that both sides know.
        sessionId = books().openSession(terminalId, clock.now().toString(Qt::ISODateWithMs)).id;
        localShift(u"synced"_s);
        insertProduct(db(), ProductSeed { .id = kProduct, .description = u"Aspirina 500 mg"_s });
        insertLot(
            db(), LotSeed { .id = u"lot-aspirina-1"_s, .productId = kProduct, .branchId = branchId, .quantity = 5 });
    }

    // Writes the shift under the same session id each time, so a test can call it again to move
    // the till's view between synced and pending without opening another shift. The server's shift
    // is not touched.
    void localShift(const QString& syncStatus)
    {
        data::LocalCashSession session;
        session.id = sessionId;
        session.terminalId = terminalId;
        session.branchId = branchId;
        session.status = u"open"_s;
        session.openedAt = clock.now().toString(Qt::ISODateWithMs);
        session.syncStatus = syncStatus;
        data::upsertLocalCashSession(db(), clock, session);
    }

    // A sale of `quantity` units at $ 2.50 paid in cash, with its documents.
    QJsonObject sale(const QString& uuid, double quantity = 2, QJsonArray documents = {})
    {
        // At a rate of 40, a unit of $ 2.50 is Bs 100, so the default two units pay $ 5 and Bs
        // 200. The exempt subtotal is a constant 200 that goes with those two units; tests that
        // pass another quantity check stock and documents, not the total in Bs.
        QJsonObject body {
            { u"clientUuid"_s, uuid },
            { u"cashierUserId"_s, u""_s },
            { u"cashSessionId"_s, sessionId },
            { u"terminalId"_s, terminalId },
            { u"branchId"_s, branchId },
            { u"customerId"_s, knownCustomer() },
            { u"exchangeRateUsdBs"_s, 40 },
            { u"subtotalExemptBs"_s, 200 },
            { u"igtfRate"_s, 0.03 },
            { u"provisionalNumber"_s, u"1000042"_s },
            { u"clientCreatedAt"_s, u"2026-01-15T14:00:00.000Z"_s },
            { u"items"_s,
                QJsonArray { QJsonObject {
                    { u"productId"_s, kProduct }, { u"quantity"_s, quantity }, { u"unitPriceUsd"_s, 2.5 } } } },
            { u"payments"_s,
                QJsonArray { QJsonObject { { u"paymentMethod"_s, u"EFECTIVO_BS"_s }, { u"amountUsd"_s, 2.5 * quantity },
                    { u"amountBs"_s, 100 * quantity } } } },
            { u"changeBs"_s, 0 },
            { u"localDetail"_s,
                QJsonObject { { u"items"_s,
                                  QJsonArray { QJsonObject { { u"productId"_s, kProduct },
                                      { u"productName"_s, u"Aspirina 500 mg"_s }, { u"quantity"_s, quantity } } } },
                    { u"payments"_s, QJsonArray { QJsonObject { { u"paymentMethod"_s, u"EFECTIVO_BS"_s } } } },
                    { u"customer"_s, QJsonValue::Null }, { u"igtfAmountUsd"_s, 0 },
                    { u"totalUsd"_s, 2.5 * quantity } } },
        };
        // With no documents the key is left out rather than sent as an empty list. Its presence is
        // what later separates a sale that may be dropped on refusal from one that has to be kept.
        if (!documents.isEmpty())
            body.insert(u"emittedDocuments"_s, documents);
        return body;
    }

    // Waits for the whole registration. An exception thrown inside the task comes out of this
    // call, which refusalOf and the stock shortfall test depend on.
    payments::SaleRegistrationResult registerSale(const QJsonObject& body) { return await(mutation.mutateAsync(body)); }

    // Returns null when the sale was accepted or queued. Holding the exception_ptr keeps the
    // exception alive after the catch block, so a test can still read its status and text.
    std::exception_ptr refusalOf(const QJsonObject& body)
    {
        try {
            registerSale(body);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // The till's own count, not the server's: it drops when the sale is recorded locally, before
    // any upload has succeeded.
    double stock() { return data::getLocalStockTotal(db(), clock, kProduct, branchId); }
    int salePosts() { return posts(kTickets); }
    // The id is the server's once a sale is confirmed and the clientUuid while it waits. A row
    // that is not there reads as an empty object, so a check that a key is absent passes for it
    // too.
    QJsonObject mirrorPayload(const QString& id)
    {
        const auto row = data::findLocalSaleTicketById(db(), id);
        return row ? QJsonDocument::fromJson(row->payloadJson.toUtf8()).object() : QJsonObject();
    }
    // Reads the body waiting for upload, which is stored apart from the mirror and can differ from
    // it in its marks.
    QJsonObject queuedPayload(const QString& uuid)
    {
        return QJsonDocument::fromJson(
            column(u"pending_tickets"_s, u"client_uuid"_s, uuid, u"payload_json"_s).toString().toUtf8())
            .object();
    }
    // One upload round once the server is back: the queue must end empty with the sale up exactly once.
    void uploadQueue()
    {
        // Faults live in three places: the HTTP layer, the refusal of connections and the
        // rewriting of answers. One left armed would also hit this round. Nothing is asserted
        // here; the callers check the queue, the books and the stock.
        http().clearFaults();
        http().setRefusingConnections(false);
        backend.server.answerFaults().clear();
        await(round.syncPendingTickets(branchId));
    }

    QString sessionId;
    payments::CreateSaleMutation mutation;
};

} // namespace

class TestSaleRegistration : public QObject
{
    Q_OBJECT

private slots:
    void postedOnceWithItsClientUuid()
    {
        SaleRig f;
        // The printed document supplies the fiscal number that the mirror has to show further
        // down.
        auto body = f.sale(u"venta-1"_s, 2, { fiscalDocument(u"00000077"_s) });
        body.insert(u"changeRestMethod"_s, u"PAGO_MOVIL"_s);
        const auto result = f.registerSale(body);

        QVERIFY(result.online);
        QCOMPARE(f.salePosts(), 1);
        const auto request = f.http().requests("POST", u"/api"_s + kTickets).first().request;
        QCOMPARE(request.header("Idempotency-Key"), "venta-1");
        const auto sent = QJsonDocument::fromJson(request.body).object();
        // localDetail is for the till's own mirror and is stripped before the post. enLinea is not
        // in the rig's body, so finding it here shows that the registration adds it to a direct
        // post.
        QVERIFY(!sent.contains(u"localDetail"_s));
        QCOMPARE(sent.value(u"enLinea"_s), QJsonValue(true));

        // Mirrored under the server's id with its number, plus the change fields and the fiscal number.
        const auto ticketId = result.ticket.value(u"id"_s).toString();
        const auto row = data::findLocalSaleTicketById(f.db(), ticketId);
        QVERIFY(row);
        // The server's books start empty, so the first sale gets number 1. The provisional number
        // stays beside it and is not replaced.
        QCOMPARE(row->ticketNumber, std::optional<qint64>(1));
        QCOMPARE(row->syncStatus, u"synced"_s);
        QCOMPARE(row->provisionalNumber, u"1000042"_s);
        const auto mirror = f.mirrorPayload(ticketId);
        QCOMPARE(mirror.value(u"fiscalDocumentNumber"_s).toString(), u"00000077"_s);
        QCOMPARE(mirror.value(u"changeRestMethod"_s).toString(), u"PAGO_MOVIL"_s);
        QCOMPARE(mirror.value(u"changeBs"_s).toDouble(), 0.0);
        // A confirmed sale has one row, under the server's id. A second one under the clientUuid
        // would show the same sale twice.
        QVERIFY(!data::findLocalSaleTicketById(f.db(), u"venta-1"_s));
        QCOMPARE(f.ticketStatus(u"venta-1"_s), u"gone"_s);
        // Five in stock less the two sold.
        QCOMPARE(f.stock(), 3.0);
        QVERIFY(!f.mutation.isPending());
    }

    // The checkout closes while its sale is posted: the answer that comes later is still recorded, once,
    // and the caller learns it.
    void ownerGoneWhileThePostIsInFlight()
    {
        SaleRig f;
        // The delay holds the answer back long enough for the mutation to be destroyed while its
        // post is still open.
        f.http().injectFault("POST", u"/api"_s + kTickets, sim::Fault::delayed(std::chrono::milliseconds(200)));
        // A separate mutation on the heap, because the rig's own member lives as long as the rig
        // and could not be destroyed halfway.
        auto mutation = std::make_unique<payments::CreateSaleMutation>(
            payments::SaleRegistrationContext { f.db(), f.clock, f.backend.client, f.connectivity });
        auto task = mutation->mutateAsync(f.sale(u"venta-1"_s, 2, { fiscalDocument(u"00000077"_s) }));
        // Already pending before the event loop has run: mutateAsync does its first steps during
        // the call itself.
        QVERIFY(mutation->isPending());
        // From here the task has to finish without touching the mutation. If it reached back into
        // the destroyed object, the answer would be lost or the test would crash.
        mutation.reset();
        const auto result = await(std::move(task));

        QVERIFY(result.online);
        QCOMPARE(f.salePosts(), 1);
        QVERIFY(data::findLocalSaleTicketById(f.db(), result.ticket.value(u"id"_s).toString()));
        QCOMPARE(f.ticketStatus(u"venta-1"_s), u"gone"_s);
        QCOMPARE(f.stock(), 3.0);
    }

    // No answer, a server error, a slow or unreadable answer: the sale waits in the queue, mirrored, and
    // the next upload round sends it exactly once, with the same key.
    void queuedWhenTheServerCannotTakeIt_data()
    {
        QTest::addColumn<QString>("fault");
        // uncertain means that the post may have reached the server, so the sale could already be
        // in its books. slowMark means that the till also flags the server as slow.
        QTest::addColumn<bool>("uncertain");
        QTest::addColumn<bool>("slowMark");
        // The one row that is certain: a refused connection carried nothing, so the server cannot
        // hold the sale.
        QTest::newRow("no connection") << u"refuse"_s << false << false;
        QTest::newRow("server error 500") << u"500"_s << true << false;
        // Both statuses leave the outcome uncertain, but 503 also marks the server as slow and 500
        // does not.
        QTest::newRow("unavailable 503") << u"503"_s << true << true;
        QTest::newRow("slow server, nothing done") << u"slow"_s << true << true;
        QTest::newRow("answer after the time-out, sale kept") << u"late"_s << true << true;
        QTest::newRow("answer cut short") << u"truncated"_s << true << false;
        QTest::newRow("kept, then the connection cut") << u"dropped"_s << true << false;
    }

    void queuedWhenTheServerCannotTakeIt()
    {
        QFETCH(QString, fault);
        QFETCH(bool, uncertain);
        QFETCH(bool, slowMark);
        // These two rows only end when the post times out, so they run with 700 ms in place of the
        // normal limit. kPastTheTimeout has to stay longer than that, or the answer would arrive
        // in time and the sale would count as online.
        const bool waitsOut = fault == u"slow"_s || fault == u"late"_s;
        SaleRig f(waitsOut ? std::chrono::milliseconds(700) : payments::SUBIDA_TIMEOUT_MS);
        if (fault == u"refuse"_s)
            f.http().setRefusingConnections(true);
        else if (fault == u"slow"_s)
            f.http().injectFault("POST", u"/api"_s + kTickets, sim::Fault::delayed(kPastTheTimeout));
        else if (fault == u"late"_s)
            f.http().injectFault("POST", u"/api"_s + kTickets, sim::Fault::lateAnswer(kPastTheTimeout));
        else if (fault == u"truncated"_s)
            f.backend.server.answerFaults().add("POST", kTickets, sim::AnswerFault::truncated());
        else if (fault == u"dropped"_s)
            f.http().injectFault("POST", u"/api"_s + kTickets, sim::Fault::storeThenDrop(), 2);
        else
            f.http().injectFault("POST", u"/api"_s + kTickets, sim::Fault::withStatus(fault.toInt()));

        const auto result = f.registerSale(f.sale(u"venta-2"_s));
        QVERIFY(!result.online);
        QCOMPARE(result.clientUuid, u"venta-2"_s);
        QCOMPARE(result.enSegundoPlano, uncertain);
        QVERIFY(!result.rechazadaPor);
        // The slow mark is shared connectivity state, and its reason names the sale as the
        // operation that met the slowness.
        QCOMPARE(f.connectivity.state().servidorLento, slowMark);
        if (slowMark)
            QCOMPARE(f.connectivity.state().servidorLentoPor, u"venta"_s);

        QCOMPARE(f.ticketStatus(u"venta-2"_s), u"pending"_s);
        // With no server id yet, the mirror is kept under the clientUuid. The uncertain mark is
        // written as an explicit true or false because a post was attempted.
        const auto mirror = f.mirrorPayload(u"venta-2"_s);
        QCOMPARE(mirror.value(u"subidaIncierta"_s), QJsonValue(uncertain));
        QCOMPARE(mirror.value(u"totalBs"_s).toDouble(), 200.0);
        QCOMPARE(data::findLocalSaleTicketById(f.db(), u"venta-2"_s)->syncStatus, u"pending"_s);
        // The stock is taken when the sale is queued, 5 - 2 = 3, and the same figure after the
        // upload shows that confirming it takes nothing more.
        QCOMPARE(f.stock(), 3.0);

        f.uploadQueue();
        QCOMPARE(f.ticketStatus(u"venta-2"_s), u"gone"_s);
        // One sale even in the rows where the first post was already stored: the repeated
        // Idempotency-Key lets the server recognise it. The loop below covers the first post as
        // well as the queue's.
        QCOMPARE(f.books().sales.size(), 1);
        for (const auto& entry : f.http().requests("POST", u"/api"_s + kTickets))
            QCOMPARE(entry.request.header("Idempotency-Key"), "venta-2");
        QCOMPARE(f.stock(), 3.0);
    }

    // A 2xx naming the id of a sale this till already holds confirms nothing: that sale's copy stays as
    // it was, the new sale is kept in the queue with its own stock taken, and the queue does not re-key
    // it onto the other sale either.
    void answerNamingAnotherSalesIdChangesNothing()
    {
        SaleRig f;
        const auto first = f.registerSale(f.sale(u"venta-a"_s, 2, { fiscalDocument(u"00000077"_s) }));
        QVERIFY(first.online);
        const QString firstId = first.ticket.value(u"id"_s).toString();
        const auto firstMirror = f.mirrorPayload(firstId);
        QCOMPARE(f.stock(), 3.0);

        // Starts from the first sale's real answer and changes only the clientUuid, so the answer
        // looks right for venta-b in everything but the id. Trusting the clientUuid alone would
        // overwrite the first sale's mirror.
        QJsonObject wrong = first.ticket;
        wrong.insert(u"clientUuid"_s, u"venta-b"_s);
        f.backend.server.answerFaults().add("POST", kTickets, sim::AnswerFault::replacedBy(wrong));
        auto second = f.sale(u"venta-b"_s, 1);
        // Different from the first sale's 1000042, so an overwrite of that row would show in the
        // provisional number.
        second.insert(u"provisionalNumber"_s, u"1000043"_s);
        const auto result = f.registerSale(second);

        QVERIFY(!result.online);
        QVERIFY(result.enSegundoPlano);
        QCOMPARE(f.mirrorPayload(firstId), firstMirror);
        QCOMPARE(data::findLocalSaleTicketById(f.db(), firstId)->provisionalNumber, u"1000042"_s);
        QCOMPARE(f.ticketStatus(u"venta-b"_s), u"pending"_s);
        QCOMPARE(data::findLocalSaleTicketById(f.db(), u"venta-b"_s)->syncStatus, u"pending"_s);
        // Two units from the first sale and one from the second: 5 - 2 - 1 = 2.
        QCOMPARE(f.stock(), 2.0);

        // The queue meets the same answer: the sale stays queued, refused with the reason.
        await(f.round.syncPendingTickets(f.branchId));
        // A direct post that meets this answer leaves the row pending, while a queue round that
        // meets it marks the row failed. The next round still picks it up.
        QCOMPARE(f.ticketStatus(u"venta-b"_s), u"failed"_s);
        QCOMPARE(f.mirrorPayload(firstId), firstMirror);
        QVERIFY(data::findLocalSaleTicketById(f.db(), u"venta-b"_s));

        // Answered with its own id, it goes up once and takes no stock again.
        f.uploadQueue();
        QCOMPARE(f.ticketStatus(u"venta-b"_s), u"gone"_s);
        // venta-b was posted directly and again by the queue rounds, yet the books hold one sale
        // for each clientUuid.
        QCOMPARE(f.books().sales.size(), 2);
        QCOMPARE(f.mirrorPayload(firstId), firstMirror);
        // Once confirmed, the row under the clientUuid gives way to the server's id, as it does
        // for a sale posted directly.
        QVERIFY(!data::findLocalSaleTicketById(f.db(), u"venta-b"_s));
        QCOMPARE(f.stock(), 2.0);
    }

    void shiftOpeningUnsentQueuesWithoutAsking()
    {
        SaleRig f;
        // The till has not yet uploaded the opening of this shift, so a sale that names it has to
        // wait behind it. The till's own record decides this, with no request made.
        f.localShift(u"pending"_s);
        const auto result = f.registerSale(f.sale(u"venta-3"_s));
        QVERIFY(!result.online);
        QVERIFY(!result.enSegundoPlano);
        QCOMPARE(f.salePosts(), 0);
        QCOMPARE(f.ticketStatus(u"venta-3"_s), u"pending"_s);
        // No post was tried, so the mark is absent, not false. The queued body lacks enLinea for
        // the same reason: the sale was not sent online.
        QVERIFY(!f.mirrorPayload(u"venta-3"_s).contains(u"subidaIncierta"_s));
        QVERIFY(!f.queuedPayload(u"venta-3"_s).contains(u"enLinea"_s));
        QCOMPARE(f.stock(), 3.0);
    }

    void refusedWithoutADocumentLeavesNothing()
    {
        SaleRig f;
        f.http().injectFault("POST", u"/api"_s + kTickets,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Producto inactivo"_s } }));
        // No document was printed, so the sale can be given up entirely: the refusal is thrown to
        // the caller and neither the queue, the mirror nor the stock keeps a trace.
        const auto failure = f.refusalOf(f.sale(u"venta-4"_s));
        QVERIFY(failure);
        QCOMPARE(getHttpStatus(failure), std::optional(422));
        QCOMPARE(payments::saleRegistrationFailureText(failure), u"No se pudo registrar la venta. Producto inactivo"_s);
        QCOMPARE(f.ticketStatus(u"venta-4"_s), u"gone"_s);
        QVERIFY(!data::findLocalSaleTicketById(f.db(), u"venta-4"_s));
        QCOMPARE(f.stock(), 5.0);
        // The pending flag has to drop on the throwing path too, or the checkout would look busy
        // after a refusal.
        QVERIFY(!f.mutation.isPending());
    }

    // Once a fiscal or contingency document printed, a refusal keeps the sale, flagged.
    void refusedAfterAPrintedDocumentIsKeptAndFlagged_data()
    {
        QTest::addColumn<QJsonObject>("document");
        // Each number belongs in one mirror field and the other has to read as empty: a
        // contingency number shown as fiscal would name a document that the fiscal printer never
        // issued.
        QTest::addColumn<QString>("fiscal");
        QTest::addColumn<QString>("contingency");
        QTest::newRow("fiscal invoice") << fiscalDocument(u"00000078"_s) << u"00000078"_s << QString();
        QTest::newRow("contingency invoice")
            << fiscalDocument(u"B-00000150"_s, u"factura_contingencia"_s) << QString() << u"B-00000150"_s;
    }

    void refusedAfterAPrintedDocumentIsKeptAndFlagged()
    {
        QFETCH(QJsonObject, document);
        QFETCH(QString, fiscal);
        QFETCH(QString, contingency);
        SaleRig f;
        f.http().injectFault("POST", u"/api"_s + kTickets,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Cliente bloqueado"_s } }));
        // Beyond the stock: a documented sale never fails for it.
        const auto result = f.registerSale(f.sale(u"venta-5"_s, 7, { document }));
        QVERIFY(!result.online);
        QVERIFY(!result.enSegundoPlano);
        // The refusal is returned with the server's message instead of thrown, since the paper is
        // already in the customer's hands and the sale cannot be undone.
        QCOMPARE(result.rechazadaPor, std::optional(u"Cliente bloqueado"_s));
        QCOMPARE(f.ticketStatus(u"venta-5"_s), u"pending"_s);
        const auto mirror = f.mirrorPayload(u"venta-5"_s);
        QCOMPARE(mirror.value(u"fiscalDocumentNumber"_s).toString(), fiscal);
        QCOMPARE(mirror.value(u"facturaDeContingencia"_s).toString(), contingency);
        QCOMPARE(mirror.value(u"fiscalDocumentDate"_s).toString(), u"2026-01-15T14:00:00.000Z"_s);
        // Explicitly false: the server answered with a definite refusal, so there is no doubt
        // whether it holds the sale.
        QCOMPARE(mirror.value(u"subidaIncierta"_s), QJsonValue(false));
        // Seven units against five in stock end at 0, not at -2.
        QCOMPARE(f.stock(), 0.0);

        f.uploadQueue();
        QCOMPARE(f.ticketStatus(u"venta-5"_s), u"gone"_s);
        QCOMPARE(f.books().sales.size(), 1);
    }

    void undocumentedSaleShortOfStockIsNotQueued()
    {
        SaleRig f;
        // Without a connection the sale would go to the queue, and that is where the shortfall is
        // found. Only SaleStockShortfall is caught, so another exception type fails the test.
        f.http().setRefusingConnections(true);
        try {
            f.registerSale(f.sale(u"venta-6"_s, 7));
            QFAIL("a sale short of stock was queued");
        } catch (const data::SaleStockShortfall&) {
            QVERIFY(payments::saleRegistrationFailureText(std::current_exception())
                        .startsWith(u"No se pudo registrar la venta. Sin stock suficiente"_s));
        }
        // Queue row, mirror and stock are written together or not at all: five units stay although
        // seven were asked for.
        QCOMPARE(f.ticketStatus(u"venta-6"_s), u"gone"_s);
        QVERIFY(!data::findLocalSaleTicketById(f.db(), u"venta-6"_s));
        QCOMPARE(f.stock(), 5.0);
    }

    // A retry of a sale already in the queue (the till stopped before its cart was cleared) counts as
    // queued: no second post, no second take from the stock.
    void saleAlreadyQueuedCountsAsQueued()
    {
        SaleRig f;
        // Queued first with the shift unsent, so no post happens. The shift is then marked synced,
        // so the second call would be free to post; zero posts therefore shows that the queue is
        // consulted first.
        f.localShift(u"pending"_s);
        f.registerSale(f.sale(u"venta-7"_s));
        f.localShift(u"synced"_s);
        const auto again = f.registerSale(f.sale(u"venta-7"_s));
        QVERIFY(!again.online);
        QCOMPARE(again.clientUuid, u"venta-7"_s);
        QCOMPARE(f.salePosts(), 0);
        QCOMPARE(f.stock(), 3.0);
    }

    void badBodiesChangeNothing()
    {
        SaleRig f;
        // A clientUuid of spaces counts as missing. It keys the queue, the mirror and the request,
        // so the body is rejected before any of them is touched.
        auto body = f.sale(u"  "_s);
        QVERIFY(f.refusalOf(body));
        QCOMPARE(f.salePosts(), 0);
        QVERIFY(data::listPendingTickets(f.db()).isEmpty());
    }

    void mirrorRecordOfAQueuedSale()
    {
        QJsonObject body {
            { u"clientUuid"_s, u"u-1"_s },
            { u"exchangeRateUsdBs"_s, 40 },
            { u"subtotalTaxableBs"_s, 344.83 },
            { u"vatAmountBs"_s, 55.17 },
            { u"payments"_s,
                QJsonArray { QJsonObject { { u"paymentMethod"_s, u"ZELLE"_s }, { u"amountUsd"_s, 10.3 } },
                    QJsonObject { { u"paymentMethod"_s, u"TDD"_s }, { u"amountUsd"_s, 0.0001 },
                        { u"cardType"_s, u"debito"_s } } } },
            { u"localDetail"_s,
                QJsonObject { { u"igtfAmountUsd"_s, 0.3 },
                    { u"items"_s, QJsonArray { QJsonObject { { u"productId"_s, u"p"_s } } } },
                    { u"payments"_s,
                        QJsonArray { QJsonObject { { u"paymentMethod"_s, u"ZELLE"_s } },
                            QJsonObject { { u"paymentMethod"_s, u"TDD"_s }, { u"cardType"_s, u"debito"_s } } } },
                    { u"customer"_s,
                        QJsonObject { { u"documentType"_s, u"V"_s }, { u"documentNumber"_s, u"123"_s },
                            { u"fullName"_s, u"Ana"_s } } } } },
        };
        // 344.83 + 55.17 = 400, plus the IGTF of 0.3 USD at 40 = 12, which gives 412.
        QCOMPARE(payments::localTotalBs(body), 412.0);
        // The second argument is the uncertain mark: nullopt leaves subidaIncierta out. The third
        // becomes createdAt here, where the body has no clientCreatedAt.
        const auto sale = payments::localSaleFromPayload(body, std::nullopt, u"2026-01-16T10:00:00.000Z"_s);
        // localDetail has no totalUsd in this body, so the payments are added up: 10.3 + 0.0001.
        // The tiny amount shows that four decimals survive without rounding to cents.
        QCOMPARE(sale.value(u"totalUsd"_s).toDouble(), 10.3001);
        QCOMPARE(sale.value(u"totalPaidUsd"_s).toDouble(), 10.3001);
        QCOMPARE(sale.value(u"createdAt"_s).toString(), u"2026-01-16T10:00:00.000Z"_s);
        // isNull is true only for a JSON null, not for a missing key, so these fields have to be
        // present in the record even when the body lacks them.
        QVERIFY(sale.value(u"fiscalDocumentDate"_s).isNull());
        QVERIFY(sale.value(u"subtotalExemptBs"_s).isNull());
        QVERIFY(!sale.contains(u"subidaIncierta"_s));
        // Rows without an id of their own get one from the clientUuid and their position, so
        // building the record again gives the same ids.
        QCOMPARE(sale.value(u"items"_s).toArray().at(0).toObject().value(u"id"_s).toString(), u"u-1::0"_s);
        const auto payments = sale.value(u"payments"_s).toArray();
        QCOMPARE(payments.at(0).toObject().value(u"id"_s).toString(), u"u-1::pay::0"_s);
        QVERIFY(payments.at(0).toObject().value(u"cardType"_s).isNull());
        QCOMPARE(payments.at(1).toObject().value(u"cardType"_s).toString(), u"debito"_s);
        QCOMPARE(sale.value(u"customer"_s).toObject().value(u"id"_s).toString(), QString());

        // Amounts that are missing count as zero, so a rate on its own gives no total.
        QCOMPARE(payments::localTotalBs(QJsonObject { { u"exchangeRateUsdBs"_s, 40 } }), 0.0);
    }

    void documentNumbersOfASale()
    {
        // Covers each reason to pass over an entry. The first is of the right type but failed, the
        // third has no number, and the last has a numeric number that has to come out as text. A
        // missing status does not rule an entry out.
        const QJsonArray documents {
            QJsonObject {
                { u"documentType"_s, u"hka_fiscal"_s }, { u"status"_s, u"failed"_s }, { u"documentNumber"_s, u"9"_s } },
            QJsonObject { { u"documentType"_s, u"factura_contingencia"_s }, { u"documentNumber"_s, u"A-00000001"_s } },
            QJsonObject { { u"documentType"_s, u"hka_fiscal"_s } },
            QJsonObject { { u"documentType"_s, u"hka_fiscal"_s }, { u"documentNumber"_s, 123 } },
        };
        // 9 is skipped as failed, A-00000001 as another type and the third for lack of a number,
        // which leaves 123.
        QCOMPARE(payments::fiscalNumberOf(documents), std::optional(u"123"_s));
        QCOMPARE(payments::contingencyNumberOf(documents), std::optional(u"A-00000001"_s));
        QVERIFY(!payments::fiscalNumberOf({}));
    }
};

QTEST_GUILESS_MAIN(TestSaleRegistration)
#include "test_sale_registration.moc"
