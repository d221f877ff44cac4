/*
 * Uploads queued sales, returns and cash operations to a simulated server and checks what the till
 * keeps afterwards. A case usually builds a SyncFixture, queues a row, has the helpers read that
 * row back from the database, and awaits its upload through failureOf, which hands back the
 * exception or null. The checks then compare the queue row, the cached ticket or shift, and what
 * the server booked, logged or received. Order matters for shifts: an opening has to go up before
 * its movement and closing, because it stores the mapping from local to server id that they
 * resolve.
 */
#include "sync_fixture.h"

#include "core/backend_error.h"
#include "data/tickets_repository.h"
#include "raw_ticket_rows.h"
#include "sync/cash_op_upload.h"
#include "sync/ticket_upload.h"

#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Written without the /api prefix: f.bodies and f.posts take it like this, while the faults and
// recorded requests of f.http() are matched on the full path, so those calls put /api in front.
const QString kTickets = u"/v1/sales/tickets"_s;

// The upload's failure, or none when it went up.
std::exception_ptr failureOf(QCoro::Task<> upload)
{
    // current_exception keeps the concrete error type, which isServerSlow and getHttpStatus need
    // to tell a time-out from a status such as 422.
    try {
        // A QCoro task cannot be copied, so it is moved into await, which rethrows here whatever
        // ended the upload.
        await(std::move(upload));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Reads the row afresh for an upload, so a second attempt starts from the status and text the
// first one left. Rows already marked failed are listed too, which the repeated refusals below
// rely on. A missing row throws instead of giving an empty one.
data::PendingTicketRow queuedTicket(db::Database& db, const QString& clientUuid)
{
    for (const auto& row : data::listPendingTickets(db)) {
        if (row.clientUuid == clientUuid)
            return row;
    }
    throw std::runtime_error("no such queued ticket");
}

// The same lookup for cash operations. Tests also use it after a refusal, to read the status and
// text kept in the row.
data::PendingCashOpRow queuedCashOp(db::Database& db, const QString& clientUuid)
{
    for (const auto& row : data::listPendingCashOps(db)) {
        if (row.clientUuid == clientUuid)
            return row;
    }
    throw std::runtime_error("no such queued operation");
}

// A plain function, not a coroutine: the lookup runs while the argument of failureOf is being
// built, outside its try block. A missing row therefore fails the test instead of passing for a
// failed upload.
QCoro::Task<> upTicket(SyncFixture& f, const QString& clientUuid)
{
    return sync::uploadPendingTicket(f.context, queuedTicket(f.db(), clientUuid));
}

// Looks the row up before the task exists, as upTicket does, so a test that expects a failure
// cannot be satisfied by a missing row.
QCoro::Task<> upCashOp(SyncFixture& f, const QString& clientUuid)
{
    return sync::uploadPendingCashOp(f.context, queuedCashOp(f.db(), clientUuid));
}

// Converts to UTC first, so the text ends in Z, and keeps the milliseconds, without which openings
// 999 and 1000 ms apart could not be told apart.
QString isoOf(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills a table first,
// and the slot of the same name then runs once per row, reading its values with QFETCH.
class TestQueueUploads : public QObject
{
    Q_OBJECT

private slots:
    void bodyLeavesTillOnlyFieldsBehind()
    {
        // One stored body, two results: a sale loses localDetail and keeps storeCreditCustomerId,
        // a return does the reverse, and totalUsd passes in both. The fields removed depend on the
        // type.
        const QJsonObject stored { { u"localDetail"_s, 1 }, { u"storeCreditCustomerId"_s, 2 }, { u"totalUsd"_s, 3 } };
        QCOMPARE(sync::cuerpoQueSube(u"sale"_s, stored),
            (QJsonObject { { u"storeCreditCustomerId"_s, 2 }, { u"totalUsd"_s, 3 } }));
        QCOMPARE(
            sync::cuerpoQueSube(u"return"_s, stored), (QJsonObject { { u"localDetail"_s, 1 }, { u"totalUsd"_s, 3 } }));
    }

    // The server stored the sale but its answer came too late: the row waits "pending" without text
    // and goes up again with the same key and body, which the server recognises.
    void timedOutSaleGoesUpAgainUnchanged()
    {
        SyncFixture f(syncClientSettings());
        const auto session = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        f.queueTicket(u"v-1"_s, session, u"2026-01-15 10:00:00"_s, { { u"localDetail"_s, u"solo la caja"_s } });
        // The cached copy starts under the till's own key, v-1, so the checks at the end can see
        // it move to the server's id.
        CachedTicket(u"v-1"_s).syncStatus(u"pending"_s).put(f.db());

        f.http().injectFault("POST", u"/api"_s + kTickets, sim::Fault::delayed(kPastTheTimeout));
        const auto failure = failureOf(upTicket(f, u"v-1"_s));
        QVERIFY(isServerSlow(failure));
        // A time-out leaves the outcome unknown, so the row must neither become failed nor get an
        // error text. The attempt is counted all the same.
        QCOMPARE(f.ticketStatus(u"v-1"_s), u"pending"_s);
        QVERIFY(f.column(u"pending_tickets"_s, u"client_uuid"_s, u"v-1"_s, u"last_error"_s).isNull());
        QCOMPARE(f.column(u"pending_tickets"_s, u"client_uuid"_s, u"v-1"_s, u"sync_attempts"_s).toInt(), 1);

        // An injected fault stays in force until it is cleared; without this the second attempt
        // would time out as well.
        f.http().clearFaults();
        QVERIFY(!failureOf(upTicket(f, u"v-1"_s)));
        QCOMPARE(f.ticketStatus(u"v-1"_s), u"gone"_s);
        // Two posts but one booked sale. That rests on both carrying v-1 as their key and the same
        // bytes as their body, which the next checks confirm.
        QCOMPARE(f.books().sales.size(), 1);
        const auto requests = f.http().requests("POST", u"/api"_s + kTickets);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).request.header("Idempotency-Key"), "v-1");
        QCOMPARE(requests.at(1).request.body, requests.at(0).request.body);
        QCOMPARE(requests.at(1).request.header("Idempotency-Key"), "v-1");
        QVERIFY(!f.bodies(kTickets).first().contains(u"localDetail"_s));
        // The cache must hold the sale once, under the server's id and with its number, 1. A copy
        // still found under v-1 would be a duplicate.
        const auto cached = data::findLocalSaleTicketById(f.db(), f.books().sales.first().id);
        QVERIFY(cached);
        QCOMPARE(cached->ticketNumber, 1);
        QVERIFY(!data::findLocalSaleTicketById(f.db(), u"v-1"_s));
    }

    // A sale made while its opening was offline names the local session; it goes up with the server's.
    void saleGoesUpWithTheServersSession()
    {
        SyncFixture f;
        const auto server = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        // The mapping has to exist before the upload: the queued row names local-ses, and this
        // entry is what leads from it to the server's id.
        data::rememberSessionId(f.db(), f.clock, u"local-ses"_s, server);
        f.queueTicket(u"v-2"_s, u"local-ses"_s, u"2026-01-15 10:00:00"_s);
        QVERIFY(!failureOf(upTicket(f, u"v-2"_s)));
        QCOMPARE(f.books().sales.first().body.value(u"cashSessionId"_s).toString(), server);
    }

    // A refusal marks the row with its text (500 characters at most) and is reported once, however
    // often the row is refused again.
    void refusedSaleIsReportedOnce()
    {
        SyncFixture f;
        const auto session = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        f.queueTicket(u"v-3"_s, session, u"2026-01-15 10:00:00"_s, {}, u"return"_s);
        // Twenty characters repeated 40 times make 800, enough to show that the row keeps the
        // first 500 while the report carries the whole text.
        const auto longText = u"El monto no cuadra. "_s.repeated(40);
        f.http().injectFault("POST", u"/api/v1/sales/returns"_s,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, longText } }));

        // The fault answers both attempts. The first pass turns the row failed and files the
        // report; the second finds it already failed and must leave the number of reports at one.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const auto failure = failureOf(upTicket(f, u"v-3"_s));
            QCOMPARE(getHttpStatus(failure), 422);
            QCOMPARE(f.ticketStatus(u"v-3"_s), u"failed"_s);
            QCOMPARE(f.column(u"pending_tickets"_s, u"client_uuid"_s, u"v-3"_s, u"last_error"_s).toString(),
                longText.left(500));
            QCOMPARE(f.books().errorLogs.size(), 1);
        }
        const auto entry = f.books().errorLogs.first();
        QCOMPARE(entry.value(u"source"_s).toString(), u"sync"_s);
        QCOMPARE(entry.value(u"message"_s).toString(), u"El servidor no aceptó una devolución: "_s + longText);
        // Compares the whole object, so a further key in the context would fail the test just as a
        // missing one would.
        QCOMPARE(entry.value(u"context"_s).toObject(),
            (QJsonObject { { u"clientUuid"_s, u"v-3"_s }, { u"type"_s, u"return"_s } }));
        QCOMPARE(entry.value(u"terminalId"_s).toString(), f.terminalId);

        // Failed is not final: once the server accepts, the same row goes up and is booked among
        // the returns, not the sales.
        f.http().clearFaults();
        QVERIFY(!failureOf(upTicket(f, u"v-3"_s)));
        QCOMPARE(f.books().returns.size(), 1);
    }

    // Accepted without a ticket number: the cached copy still moves to the server's id, so a later
    // pull of the same document does not leave it twice in the cache.
    void acceptedWithoutNumberIsStillRekeyed()
    {
        SyncFixture f;
        f.books().ticketsWithoutNumber = true;
        const auto session = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        f.queueTicket(u"v-4"_s, session, u"2026-01-15 10:00:00"_s);
        // The provisional number is given to the cached copy alone, so finding it later under the
        // server's id shows that the copy was moved, not rebuilt from the answer.
        CachedTicket(u"v-4"_s).syncStatus(u"pending"_s).provisional(u"1000007"_s).put(f.db());
        QVERIFY(!failureOf(upTicket(f, u"v-4"_s)));
        QVERIFY(!data::findLocalSaleTicketById(f.db(), u"v-4"_s));
        const auto cached = data::findLocalSaleTicketById(f.db(), f.books().sales.first().id);
        QVERIFY(cached);
        // The missing number stays empty and is not filled from the provisional one. The copy
        // still counts as synced, because acceptance does not depend on the number.
        QCOMPARE(cached->ticketNumber, std::nullopt);
        QCOMPARE(cached->syncStatus, u"synced"_s);
        QCOMPARE(cached->provisionalNumber, u"1000007"_s);
    }

    // 401, 403, 408 and 429 speak of the caller, not the row: it stays as it was, and nothing is reported.
    void callerRefusalsLeaveTheRowAsItWas_data()
    {
        QTest::addColumn<int>("status");
        for (const int status : { 401, 403, 408, 429 })
            QTest::addRow("%d", status) << status;
    }
    void callerRefusalsLeaveTheRowAsItWas()
    {
        QFETCH(int, status);
        SyncFixture f;
        const auto session = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        f.queueTicket(u"fresh"_s, session, u"2026-01-15 10:00:00"_s);
        // A second row with an earlier refusal is needed: resetting rows to pending would look
        // right for the fresh one but would wipe this one's status and text.
        f.queueTicket(u"refused-before"_s, session, u"2026-01-15 10:00:01"_s);
        data::markFailed(f.db(), u"refused-before"_s, u"Hay datos inválidos en el formulario"_s);
        f.http().injectFault("POST", u"/api"_s + kTickets,
            sim::Fault::withStatus(status, QJsonObject { { u"message"_s, u"Espere un momento"_s } }));

        // The caller still receives the status, although nothing about it is written to either
        // row.
        QCOMPARE(getHttpStatus(failureOf(upTicket(f, u"fresh"_s))), status);
        QCOMPARE(getHttpStatus(failureOf(upTicket(f, u"refused-before"_s))), status);
        QCOMPARE(f.ticketStatus(u"fresh"_s), u"pending"_s);
        QVERIFY(f.column(u"pending_tickets"_s, u"client_uuid"_s, u"fresh"_s, u"last_error"_s).isNull());
        QCOMPARE(f.ticketStatus(u"refused-before"_s), u"failed"_s);
        QCOMPARE(f.column(u"pending_tickets"_s, u"client_uuid"_s, u"refused-before"_s, u"last_error"_s).toString(),
            u"Hay datos inválidos en el formulario"_s);
        QVERIFY(f.books().errorLogs.isEmpty());
    }

    // A body that cannot be parsed fails before any post. The row is marked failed with a reason,
    // but no report goes to the server. The session named here is never opened, which does not
    // matter as no sale is sent.
    void unreadableBodyIsRefusedWithoutReport()
    {
        SyncFixture f;
        f.queueTicket(u"v-5"_s, u"s"_s, u"2026-01-15 10:00:00"_s);
        // Queueing takes a JSON object and so cannot produce broken text; the stored payload is
        // damaged directly in the table.
        f.db().execute(u"UPDATE pending_tickets SET payload_json = '{roto' WHERE client_uuid = 'v-5'"_s);
        QVERIFY(failureOf(upTicket(f, u"v-5"_s)));
        QCOMPARE(f.ticketStatus(u"v-5"_s), u"failed"_s);
        QVERIFY(!f.column(u"pending_tickets"_s, u"client_uuid"_s, u"v-5"_s, u"last_error"_s).toString().isEmpty());
        QCOMPARE(f.posts(kTickets), 0);
        QVERIFY(f.books().errorLogs.isEmpty());
    }

    // An opening made offline, a movement and a closing of that shift: the opening re-keys the local
    // shift and the others go to the server's shift.
    void offlineShiftGoesToTheServersSession()
    {
        SyncFixture f;
        const auto openedAt = isoOf(f.clock.now());
        // The opening is queued under the key open- followed by the local shift id, which is how
        // the upload below finds it.
        f.openOffline(u"turno-local"_s, u"2026-01-15 10:00:00"_s, openedAt);
        // The body repeats the local shift id. That id means nothing to the server, so the upload
        // must drop it and use the path instead.
        f.queueCashOp(u"mov-1"_s, u"movement"_s, u"turno-local"_s,
            { { u"sessionId"_s, u"turno-local"_s }, { u"type"_s, u"deposit"_s }, { u"amountUsd"_s, 20 } },
            u"2026-01-15 10:05:00"_s);
        // The closing body names no shift at all; the local id stored with the row is the source
        // for its path.
        f.queueCashOp(
            u"cierre-1"_s, u"close"_s, u"turno-local"_s, { { u"closingDeclaredUsd"_s, 70 } }, u"2026-01-15 18:00:00"_s);

        // Has to come first: the movement and the closing resolve turno-local through the mapping
        // that this upload stores.
        QVERIFY(!failureOf(upCashOp(f, u"open-turno-local"_s)));
        const auto server = f.books().sessions.first().id;
        QCOMPARE(data::resolveSessionId(f.db(), u"turno-local"_s), server);
        QVERIFY(data::findLocalCashSessionById(f.db(), server));
        // The server keeps the moment the shift was opened at the till, not the moment the queue
        // went up.
        QCOMPARE(f.books().sessions.first().openedAt, openedAt);

        QVERIFY(!failureOf(upCashOp(f, u"mov-1"_s)));
        QVERIFY(!failureOf(upCashOp(f, u"cierre-1"_s)));
        const auto& shift = f.books().sessions.first();
        QCOMPARE(shift.movements.size(), 1);
        QVERIFY(!shift.movements.first().contains(u"sessionId"_s));
        // The movement was queued without a clientUuid in its body; the upload adds the row's key.
        QCOMPARE(shift.movements.first().value(u"clientUuid"_s).toString(), u"mov-1"_s);
        QVERIFY(!shift.open);
        QCOMPARE(shift.closing.value(u"closingDeclaredUsd"_s).toInt(), 70);
        QVERIFY(data::listPendingCashOps(f.db()).isEmpty());
        // The server's id in the path and the row's key in the header show that the closing was
        // translated and can be recognised if repeated.
        const auto closes = f.http().requests("POST", u"/api/v1/cash-sessions/"_s + server + u"/close"_s);
        QCOMPARE(closes.size(), 1);
        QCOMPARE(closes.first().request.header("Idempotency-Key"), "cierre-1");
    }

    // The first post stored the opening but its answer was lost, and the server no longer recognises
    // the key: a 409. The server's open shift is this opening only when opened within a second of it.
    void conflictOnOpeningSettlesBySameMoment_data()
    {
        QTest::addColumn<int>("differenceMs");
        QTest::addColumn<bool>("accepted");
        // The limit is exclusive and applies in both directions: 999 ms before is accepted, 1000
        // ms after is not. The last row is one hour earlier.
        QTest::newRow("400 ms apart") << 400 << true;
        QTest::newRow("999 ms before") << -999 << true;
        QTest::newRow("1000 ms apart") << 1000 << false;
        QTest::newRow("an older shift") << -3'600'000 << false;
    }
    void conflictOnOpeningSettlesBySameMoment()
    {
        QFETCH(int, differenceMs);
        QFETCH(bool, accepted);
        SyncFixture f;
        const auto openedAt = f.clock.now();
        // With a shift already open on this terminal, posting the queued opening meets the
        // conflict. The difference is added to the server's moment, so a negative value means the
        // server's shift is older.
        const auto server = f.books().openSession(f.terminalId, isoOf(openedAt.addMSecs(differenceMs))).id;
        f.openOffline(u"turno-local"_s, u"2026-01-15 10:00:00"_s, isoOf(openedAt));

        const auto failure = failureOf(upCashOp(f, u"open-turno-local"_s));
        // The current shift is asked for exactly once, whether or not it turns out to be the same
        // opening.
        QCOMPARE(f.http().count("GET", u"/api/v1/cash-sessions/current"_s), 1);
        if (accepted) {
            QVERIFY(!failure);
            QCOMPARE(data::resolveSessionId(f.db(), u"turno-local"_s), server);
            QVERIFY(data::listPendingCashOps(f.db()).isEmpty());
        } else {
            QVERIFY(failure);
            const auto row = queuedCashOp(f.db(), u"open-turno-local"_s);
            QCOMPARE(row.syncStatus, u"failed"_s);
            QCOMPARE(row.lastError, sync::OTRO_TURNO_ABIERTO);
            // No mapping may be left behind, or later sales of turno-local would be sent to
            // somebody else's shift.
            QCOMPARE(data::resolveSessionId(f.db(), u"turno-local"_s), std::nullopt);
            QVERIFY(f.books().errorLogs.isEmpty()); // a conflict of shifts carries no status of its own
        }
    }

    // An opening answered 2xx without a readable id is settled through the server's current shift, as
    // after a 409; with no such shift it stays queued with its reason, and its sales keep waiting.
    void openingAcceptedWithoutIdSettlesThroughTheCurrentShift_data()
    {
        QTest::addColumn<bool>("stored"); // the server did open the shift
        QTest::newRow("opened, answered without its id") << true;
        QTest::newRow("answered without an id, nothing opened") << false;
    }
    void openingAcceptedWithoutIdSettlesThroughTheCurrentShift()
    {
        QFETCH(bool, stored);
        SyncFixture f;
        f.openOffline(u"turno-local"_s, u"2026-01-15 10:00:00"_s, isoOf(f.clock.now()));
        if (stored) {
            // Here the server handles the opening and books the shift, and only the id is taken
            // out of its answer. These faults are matched without /api.
            f.backend.server.answerFaults().add(
                "POST", u"/v1/cash-sessions/open"_s, sim::AnswerFault::without(u"id"_s));
        } else {
            // Here the fault supplies the 201 itself and no shift is booked, so the lookup that
            // follows finds none.
            f.http().injectFault("POST", u"/api/v1/cash-sessions/open"_s,
                sim::Fault::withStatus(201, QJsonObject { { u"status"_s, u"open"_s } }));
        }

        const auto failure = failureOf(upCashOp(f, u"open-turno-local"_s));
        QCOMPARE(f.http().count("GET", u"/api/v1/cash-sessions/current"_s), 1);
        if (stored) {
            QVERIFY(!failure);
            QCOMPARE(data::resolveSessionId(f.db(), u"turno-local"_s), f.books().sessions.first().id);
            QVERIFY(data::listPendingCashOps(f.db()).isEmpty());
        } else {
            QVERIFY(failure);
            const auto row = queuedCashOp(f.db(), u"open-turno-local"_s);
            QCOMPARE(row.syncStatus, u"failed"_s);
            QCOMPARE(row.lastError, sync::APERTURA_SIN_TURNO);
            QCOMPARE(data::resolveSessionId(f.db(), u"turno-local"_s), std::nullopt);
            // The opening still counts as not uploaded, which is what keeps the sales of this
            // shift waiting.
            QVERIFY(data::aperturaSinSubir(f.db(), u"turno-local"_s));
        }
    }

    // A payment collected offline may exceed the debt by the time it goes up. The upload then
    // leaves notices for the cashier, whose ids contain the operation's key.
    void paymentOnAccountTellsTheCashier()
    {
        SyncFixture f;
        const auto session = f.books().openSession(f.terminalId, isoOf(f.clock.now())).id;
        const auto customer = f.knownCustomer();
        // The payment below is 10 against a debt of 7.50, so 10 - 7.50 = 2.50 is left as credit,
        // the amount quoted in the first notice.
        f.books().receivableDebtUsd.insert(customer, 7.5);
        f.books().fxNotesPerPayment = 2;
        // The stored clientUuid is null on purpose: the posted body must carry the row's key,
        // abono-1, in its place.
        f.queueCashOp(u"abono-1"_s, u"receivable_payment"_s, session,
            { { u"customerId"_s, customer }, { u"cashSessionId"_s, session }, { u"amountUsd"_s, 10 },
                { u"paymentMethod"_s, u"EFECTIVO_USD"_s }, { u"clientUuid"_s, QJsonValue::Null } },
            u"2026-01-15 11:00:00"_s);
        QVERIFY(!failureOf(upCashOp(f, u"abono-1"_s)));
        QCOMPARE(f.books().receivablePayments.first().body.value(u"clientUuid"_s).toString(), u"abono-1"_s);
        // The surplus and the exchange notes give separate notices, in this order, and the note
        // count of 2 set above appears in the second text.
        QCOMPARE(f.notices.notices.size(), 2);
        const auto surplus = f.notices.notices.at(0);
        QCOMPARE(surplus.id, u"excedente-abono-1"_s);
        QCOMPARE(surplus.kind, sync::SyncNotice::Kind::Info);
        QCOMPARE(surplus.duration, std::chrono::milliseconds(20'000));
        QCOMPARE(surplus.text,
            u"Un abono cobrado sin conexión pagaba más de lo que el cliente debía (otra caja ya había cobrado parte): "
            u"$2.50 quedaron como saldo a favor del cliente."_s);
        const auto notes = f.notices.notices.at(1);
        QCOMPARE(notes.id, u"diferencial-abono-1"_s);
        QCOMPARE(notes.kind, sync::SyncNotice::Kind::Warning);
        QVERIFY(notes.text.startsWith(u"Un abono que se cobró sin conexión acaba de subir y generó 2 nota(s)"_s));
    }

    // Refused here and never posted: an operation of a type the till does not know (it is not taken
    // for a closing), or one without a shift for its path.
    void operationsTheTillCannotSendStayHere_data()
    {
        QTest::addColumn<QString>("opType");
        QTest::addColumn<QString>("localSession");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown type") << u"cierre_z"_s << u"turno-1"_s
                                      << u"La caja no reconoce la operación «cierre_z»: no se envía al servidor."_s;
        QTest::newRow("movement without shift")
            << u"movement"_s << QString()
            << u"La operación de caja no indica su turno: no se puede enviar al servidor."_s;
        QTest::newRow("closing without shift")
            << u"close"_s << QString() << u"La operación de caja no indica su turno: no se puede enviar al servidor."_s;
    }
    void operationsTheTillCannotSendStayHere()
    {
        QFETCH(QString, opType);
        QFETCH(QString, localSession);
        QFETCH(QString, message);
        SyncFixture f;
        // The body is the same for all rows, so the refusal comes from the type or the empty shift
        // and not from the content.
        f.queueCashOp(u"op-1"_s, opType, localSession, { { u"amountUsd"_s, 5 } }, u"2026-01-15 11:00:00"_s);
        QVERIFY(failureOf(upCashOp(f, u"op-1"_s)));
        const auto row = queuedCashOp(f.db(), u"op-1"_s);
        QCOMPARE(row.syncStatus, u"failed"_s);
        QCOMPARE(row.lastError, message);
        QCOMPARE(f.http().journal().size(), 1); // the pairing only
        QVERIFY(f.books().errorLogs.isEmpty());
    }
};

// Runs with a core application and no GUI, which still gives the event loop that awaited uploads
// need.
QTEST_GUILESS_MAIN(TestQueueUploads)
#include "test_queue_uploads.moc"
