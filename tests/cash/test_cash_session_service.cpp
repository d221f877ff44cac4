/*
 * Exercises the cash service through a shift's life: opening, movements, reports and closing, each
 * online, offline and with a failing server. The tests compare three places that must agree: the
 * simulated server's books, the local mirror of the terminal's shift, and the queue of operations
 * waiting to go up. An online success leaves the mirror "synced" and queues nothing, while work
 * done offline is queued under a client id that the upload later swaps for the server's. A refusal
 * by the server leaves no trace, but an unreachable or unavailable one sends the operation to the
 * queue. Later tests cover the drawer snapshot and the queries that follow these changes.
 */
#include "cash_fixture.h"

#include "core/chained_error.h"
#include "data/tickets_repository.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Paths without "/api": the fixture's bodies() and keys() take them so, and requests() below adds
// the prefix for the HTTP simulator.
const QString kOpenPath = u"/v1/cash-sessions/open"_s;
const QString kCurrentPath = u"/v1/cash-sessions/current"_s;

// The message a failed call gives, or an empty text when it succeeded.
template <typename T> QString failureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const ChainedError& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// UTC with milliseconds, in the form the server's books take for the time a shift was opened.
QString isoOf(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

// Reads the database anew on each call, so a test sees the row as the last operation left it. A
// shift closed offline is still returned, with status "closed"; after an online close there is
// none.
std::optional<data::LocalCashSession> mirrorOf(CashFixture& f)
{
    return data::findLocalCashSessionByTerminal(f.db(), f.terminalId);
}

// The pattern may hold a placeholder such as {id} or a concrete id, which lets a test count
// requests about one shift only.
int requests(CashFixture& f, const QByteArray& method, const QString& pattern)
{
    return f.http().count(method, u"/api"_s + pattern);
}

// The id of the terminal's current shift, or "<none>".
QString currentIdOf(CashFixture& f)
{
    const auto session = await(f.cash().fetchCurrentCashSession(f.terminalId));
    return session ? session->id : QStringLiteral("<none>");
}

} // namespace

class TestCashSessionService : public QObject
{
    Q_OBJECT

private slots:
    void opensOnlineWithAnIdempotencyKey()
    {
        CashFixture f;
        // Amounts are in cents: 5000 and 40000 must reach the server as 50.0 and 400.0. The
        // denominations agree with the dollars: 2 × 20 + 1 × 10 = 50.
        auto request = f.openingOf(5000, 40000);
        request.openingDenominations = { { 2, USD, 20 }, { 1, USD, 10 } };
        request.notes = u"  Fondo del día  "_s;
        const auto opened = await(f.cash().openCashSession(request));

        QVERIFY(opened.online);
        QCOMPARE(f.books().sessions.size(), 1);
        QCOMPARE(opened.session.id, f.books().sessions.first().id);
        const auto body = f.bodies("POST", kOpenPath).first();
        // Marks a request sent directly while online. The offline test checks that a queued
        // opening does not carry it.
        QCOMPARE(body.value(u"enLinea"_s), QJsonValue(true));
        QCOMPARE(body.value(u"openingAmountUsd"_s).toDouble(), 50.0);
        QCOMPARE(body.value(u"openingAmountBs"_s).toDouble(), 400.0);
        QCOMPARE(body.value(u"notes"_s).toString(), u"Fondo del día"_s);
        QCOMPARE(body.value(u"openingDenominations"_s).toArray().size(), 2);
        QVERIFY(!body.value(u"clientOpenedAt"_s).toString().isEmpty());
        // The key is what lets the server recognise the same opening if it is sent twice.
        QVERIFY(!f.keys("POST", kOpenPath).first().isEmpty());

        const auto mirror = mirrorOf(f);
        QVERIFY(mirror);
        QCOMPARE(mirror->id, opened.session.id);
        QCOMPARE(mirror->syncStatus, u"synced"_s);
        QVERIFY(f.queued().isEmpty());
        QCOMPARE(currentIdOf(f), opened.session.id);
    }

    // Without the server the shift opens under a client id, mirrored "pending" and queued, and stays
    // the till's shift while the server cannot be reached or reports none, until its opening goes up.
    void opensOfflineAndKeepsAnsweringTheShift()
    {
        CashFixture f;
        f.offline();
        const auto opened = await(f.cash().openCashSession(f.openingOf(5000, 0)));
        QVERIFY(!opened.online);
        // The client id stands in for the server's until the upload, and the mirror, the queued
        // operation and the result must all carry the same one.
        QCOMPARE(opened.session.id, opened.clientUuid);
        QCOMPARE(opened.session.branchId, f.branchId);
        QCOMPARE(mirrorOf(f)->syncStatus, u"pending"_s);
        const auto ops = f.queued();
        QCOMPARE(ops.size(), 1);
        QCOMPARE(ops.first().opType, u"open"_s);
        QCOMPARE(ops.first().clientUuid, opened.clientUuid);
        QCOMPARE(ops.first().localSessionId, opened.clientUuid);
        QVERIFY(!data::parseJsonObject(ops.first().payloadJson)->contains(u"enLinea"_s));

        QCOMPARE(currentIdOf(f), opened.clientUuid);
        f.offline(false);
        // The connection is back but the server knows of no shift yet. The pending mirror must win
        // over that empty answer, or the till would lose a shift it is working in.
        QCOMPARE(currentIdOf(f), opened.clientUuid);
        QCOMPARE(mirrorOf(f)->syncStatus, u"pending"_s);

        // The upload replaces the client id in the mirror with the server's, so an id kept from
        // before it no longer names the current shift.
        f.upload();
        const auto server = f.books().sessions.first().id;
        QCOMPARE(mirrorOf(f)->id, server);
        QCOMPARE(mirrorOf(f)->syncStatus, u"synced"_s);
        QCOMPARE(currentIdOf(f), server);

        // Opening offline again while that shift is open would cut the till off it.
        f.offline();
        QVERIFY(!failureOf(f.cash().openCashSession(f.openingOf(0, 0))).isEmpty());
    }

    void refusalsChangeNothing_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("terminal unknown offline") << u"terminal"_s << TERMINAL_NO_CACHEADO;
        QTest::newRow("negative bolívares") << u"negative"_s << u"El monto en bolívares no puede ser negativo"_s;
        QTest::newRow("server refusal") << u"refused"_s << u"Caja bloqueada por la oficina"_s;
        // The server says 201, but with an array where a shift is expected. This must surface as
        // an error and not be taken for a lost connection, which would queue the opening.
        QTest::newRow("answer without a shift")
            << u"shapeless"_s << u"El servidor no devolvió la jornada abierta. Vuelva a tocar «Abrir sesión»."_s;
    }
    void refusalsChangeNothing()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        CashFixture f;
        auto request = f.openingOf(0, 0);
        if (situation == u"terminal"_s) {
            // Offline the opening depends on the locally stored terminal; without that row it
            // cannot go ahead.
            f.db().execute(u"DELETE FROM local_terminals"_s);
            f.offline();
        } else if (situation == u"negative"_s) {
            // One cent below zero is enough to be refused.
            request.openingAmountBs = -1;
        } else if (situation == u"refused"_s) {
            f.http().injectFault(
                "POST", u"/api"_s + kOpenPath, sim::Fault::withStatus(422, QJsonObject { { u"message"_s, message } }));
        } else {
            f.http().injectFault("POST", u"/api"_s + kOpenPath, sim::Fault::withStatus(201, QJsonArray { 1 }));
        }
        // Whatever the cause, a refused opening leaves neither a mirror nor a queued operation, so
        // the cashier can try again from a clean state.
        QCOMPARE(failureOf(f.cash().openCashSession(request)), message);
        QVERIFY(!mirrorOf(f));
        QVERIFY(f.queued().isEmpty());
    }

    // A 409 adopts the server's open shift: by the id its message names, else by asking for the current one.
    void conflictAdoptsTheServersShift_data()
    {
        QTest::addColumn<bool>("uuidInMessage");
        QTest::newRow("the message names it") << true;
        QTest::newRow("asked for") << false;
    }
    void conflictAdoptsTheServersShift()
    {
        QFETCH(bool, uuidInMessage);
        CashFixture f;
        // The server already holds a shift opened an hour ago, so the opening gets a conflict. The
        // reference points into the server's books, which is why the new id is written through it
        // before the opening starts.
        auto& shift = f.books().openSession(f.terminalId, isoOf(f.clock.now().addSecs(-3600)));
        if (uuidInMessage)
            shift.id = u"9F1C2B3A-4D5E-4F60-8A7B-0C1D2E3F4A5B"_s;
        // A copy, so the checks after the opening do not depend on the reference into the books.
        const QString id = shift.id;

        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        QVERIFY(opened.online);
        QCOMPARE(opened.session.id, id);
        QCOMPARE(mirrorOf(f)->id, id);
        QCOMPARE(mirrorOf(f)->syncStatus, u"synced"_s);
        QVERIFY(f.queued().isEmpty());
        // Exactly one lookup per case: by id when the message names the shift, by terminal
        // otherwise. Doing both would add a needless request.
        QCOMPARE(requests(f, "GET", u"/v1/cash-sessions/"_s + id), uuidInMessage ? 1 : 0);
        QCOMPARE(requests(f, "GET", kCurrentPath), uuidInMessage ? 0 : 1);
    }

    // A close made offline and still queued: the server's shift counts as closed, and a new opening
    // waits for that close, starting its upload.
    void queuedCloseHoldsTheNextOpening()
    {
        CashFixture f;
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        f.offline();
        // The shift was opened online, so the server still holds it open while its close waits in
        // the queue.
        const auto closed = await(f.cash().closeCashSession(f.closingOf(opened.session.id, 0)));
        QVERIFY(!closed.online);
        QCOMPARE(mirrorOf(f)->status, u"closed"_s);
        f.offline(false);

        // The server would answer with the open shift. The queued close must hide it, or the till
        // would go back to a shift the cashier has already counted and closed.
        QVERIFY(!await(f.cash().fetchCurrentCashSession(f.terminalId)));
        // Taken before the refused opening, so the check below measures only the upload that this
        // opening starts.
        const int passes = f.uploadPasses;
        QCOMPARE(failureOf(f.cash().openCashSession(f.openingOf(0, 0))), CIERRE_ANTERIOR_SIN_SUBIR);
        // The opening fails at once without waiting for the upload it started, so the test has to
        // let the event loop run until the queue is empty.
        QTRY_VERIFY_WITH_TIMEOUT(f.queued().isEmpty(), 20'000);
        // One pass is enough to send the close; the refused opening must not start several.
        QCOMPARE(f.uploadPasses, passes + 1);
        QVERIFY(!f.books().sessions.first().open);

        // With the close at the server, the same opening now succeeds and makes a second shift.
        const auto again = await(f.cash().openCashSession(f.openingOf(0, 0)));
        QVERIFY(again.online);
        QCOMPARE(f.books().sessions.size(), 2);
    }

    // A close the server refused is no close on its way: the server's open shift is the till's again.
    void refusedCloseDoesNotHoldTheTill()
    {
        CashFixture f;
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        f.offline();
        await(f.cash().closeCashSession(f.closingOf(opened.session.id, 0)));
        f.offline(false);
        f.http().injectFault("POST", u"/api/v1/cash-sessions/{id}/close"_s,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Conteo inválido"_s } }));
        f.upload();
        // The refused operation stays in the queue as "failed". It therefore has to be told apart
        // from one still waiting, since only the latter holds back the till.
        QCOMPARE(f.queued().first().syncStatus, u"failed"_s);

        QCOMPARE(currentIdOf(f), opened.session.id);
        // Opening again does not wait for the failed close, and gets back the shift the server
        // still has open instead of a new one.
        const auto adopted = await(f.cash().openCashSession(f.openingOf(0, 0)));
        QCOMPARE(adopted.session.id, opened.session.id);
    }

    // The server still has an older shift of this till open while the till opened one offline: the
    // till keeps its own shift (whose opening waits in the queue) instead of taking the server's.
    void offlineShiftOutlivesAnOlderServerShift()
    {
        CashFixture f;
        f.offline();
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        f.offline(false);
        // A day older and still open at the server. Taking it over would leave the till's own
        // shift, and whatever was recorded in it, without an owner.
        f.books().openSession(f.terminalId, isoOf(f.clock.now().addDays(-1)));

        QCOMPARE(currentIdOf(f), opened.clientUuid);
        f.upload();
        // The opening fails to go up while the server holds the older shift. Even then the till
        // stays on its own shift, and the mirror keeps its client id and "pending".
        QCOMPARE(f.queued().first().syncStatus, u"failed"_s);
        QCOMPARE(currentIdOf(f), opened.clientUuid);
        QCOMPARE(mirrorOf(f)->id, opened.clientUuid);
        QCOMPARE(mirrorOf(f)->syncStatus, u"pending"_s);
    }

    void movementsLandInTheLedgerOnce_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("posts"); // movement requests the server saw
        QTest::newRow("online") << u"online"_s << true << 1;
        QTest::newRow("opening still queued") << u"queued opening"_s << false << 0;
        QTest::newRow("server unavailable") << u"503"_s << false << 1;
    }
    void movementsLandInTheLedgerOnce()
    {
        QFETCH(QString, situation);
        QFETCH(bool, online);
        QFETCH(int, posts);
        CashFixture f;
        // Only the opening happens offline. The connection is back for the movement, yet it is not
        // posted, because the server does not know the shift's client id.
        if (situation == u"queued opening"_s)
            f.offline();
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 100000)));
        f.offline(false);
        if (situation == u"503"_s)
            f.http().injectFault("POST", u"/api/v1/cash-sessions/{id}/movements"_s, sim::Fault::withStatus(503));

        // 365000 cents are Bs 3650, which at 36.5 make $100. Being a payout, both amounts are
        // stored as negatives.
        const auto moved = await(f.cash().recordCashMovement(opened.session.id, CashFixture::payoutBs(365000, 36.5)));
        QCOMPARE(moved.online, online);
        QCOMPARE(requests(f, "POST", u"/v1/cash-sessions/{id}/movements"_s), posts);
        const auto ledger = f.db().select(u"SELECT * FROM cash_ledger"_s);
        // One ledger row in every case, with the movement's client id as its own id. The drawer's
        // account is thus right before the server has confirmed anything.
        QCOMPARE(ledger.size(), 1);
        QCOMPARE(ledger.first().value(u"id"_s).toString(), moved.clientUuid);
        QCOMPARE(ledger.first().value(u"session_id"_s).toString(), opened.session.id);
        QCOMPARE(ledger.first().value(u"amount_bs"_s).toDouble(), -3650.0);
        QCOMPARE(ledger.first().value(u"amount_usd"_s).toDouble(), -100.0);

        const auto ops = f.queued();
        // Online leaves 0 operations. A queued opening leaves 2, the opening and the movement
        // behind it. The 503 leaves 1, the movement alone.
        QCOMPARE(ops.size(), (online ? 0 : 1) + (situation == u"queued opening"_s ? 1 : 0));
        if (online) {
            const auto body = f.books().sessions.first().movements.first();
            QCOMPARE(body.value(u"clientUuid"_s).toString(), moved.clientUuid);
            QCOMPARE(body.value(u"enLinea"_s), QJsonValue(true));
            QCOMPARE(body.value(u"amountBs"_s).toDouble(), -3650.0);
            QCOMPARE(body.value(u"exchangeRateUsed"_s).toDouble(), 36.5);
            // The same id serves as the movement's identity and as its key, so a repeated post can
            // be matched to the first.
            QCOMPARE(body.value(u"idempotencyKey"_s).toString(), moved.clientUuid);
        } else {
            const auto queued = data::parseJsonObject(ops.last().payloadJson).value();
            QCOMPARE(ops.last().opType, u"movement"_s);
            QCOMPARE(ops.last().clientUuid, moved.clientUuid);
            // The queued movement names the shift by the id it had when recorded, which is the
            // client id when the opening has not gone up.
            QCOMPARE(queued.value(u"sessionId"_s).toString(), opened.session.id);
            QCOMPARE(queued.value(u"clientUuid"_s).toString(), moved.clientUuid);
            // A post the server may have taken goes up again as it was sent.
            QCOMPARE(queued.contains(u"enLinea"_s), posts > 0);
            QCOMPARE(ops.last().terminalId, f.terminalId);
            // Checks every attempt the server saw. With the opening still queued there was none,
            // so the loop has nothing to compare.
            for (const auto& key : f.keys("POST", u"/v1/cash-sessions/{id}/movements"_s))
                QCOMPARE(key, moved.clientUuid);
        }
    }

    // An opening or a movement whose answer is lost after the server kept it goes up again under the
    // same key and as the same request: one shift and one movement at the server, one ledger row here.
    void aLostAnswerKeepsTheOperationsKey()
    {
        auto settings = quickClientSettings();
        // The client gives up after 700 ms while the answer takes 1400 ms. The server therefore
        // records the opening, but the till sees only a failure.
        settings.timeout = std::chrono::milliseconds(700);
        CashFixture f(settings);
        const auto late = sim::Fault::lateAnswer(std::chrono::milliseconds(1'400));
        f.http().injectFault("POST", u"/api"_s + kOpenPath, late);
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 100000)));
        QVERIFY(!opened.online);
        // The server has the shift although the till believes it is offline. The queued operation
        // must keep the key already sent, or the upload would open a second one.
        QCOMPARE(f.books().sessions.size(), 1);
        QCOMPARE(f.keys("POST", kOpenPath), QStringList { opened.clientUuid });
        QCOMPARE(f.queued().first().clientUuid, opened.clientUuid);

        // Without the late answer the repeated request can complete within the timeout.
        f.http().clearFaults();
        f.upload();
        QCOMPARE(f.books().sessions.size(), 1);
        QCOMPARE(mirrorOf(f)->id, f.books().sessions.first().id);
        // Two posts with one key and still a single shift: the second is recognised as a repeat,
        // and its answer gives the mirror the server's id.
        QCOMPARE(f.keys("POST", kOpenPath), (QStringList { opened.clientUuid, opened.clientUuid }));

        const QString movements = u"/v1/cash-sessions/{id}/movements"_s;
        f.http().injectFault("POST", u"/api"_s + movements, late);
        // Takes the id from the mirror, because the upload has just replaced the client id that
        // opened.session still holds.
        const auto moved = await(f.cash().recordCashMovement(mirrorOf(f)->id, CashFixture::payoutBs(365000, 36.5)));
        QVERIFY(!moved.online);
        f.http().clearFaults();
        f.upload();
        QVERIFY(f.queued().isEmpty());
        QCOMPARE(f.books().sessions.first().movements.size(), 1);
        QCOMPARE(f.keys("POST", movements), (QStringList { moved.clientUuid, moved.clientUuid }));
        // The row was written when the movement was recorded. Uploading it must not add another,
        // or the drawer would count the payout twice.
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_ledger"_s), qint64(1));
    }

    void refusedMovementWritesNothing()
    {
        CashFixture f;
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        // A 422 is a decision, unlike the 503 of the earlier test: the movement is neither written
        // to the ledger nor queued, and the server's message reaches the caller.
        f.http().injectFault("POST", u"/api/v1/cash-sessions/{id}/movements"_s,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Monto fuera de límite"_s } }));
        QCOMPARE(failureOf(f.cash().recordCashMovement(opened.session.id, CashFixture::payoutBs(100, 36.5))),
            u"Monto fuera de límite"_s);
        auto wrongType = CashFixture::payoutBs(100, 36.5);
        wrongType.type = u"ajuste"_s;
        // Checks only that a movement of this type fails, not with which text.
        QVERIFY(!failureOf(f.cash().recordCashMovement(opened.session.id, wrongType)).isEmpty());
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_ledger"_s), qint64(0));
        QVERIFY(f.queued().isEmpty());
    }

    // The closing uploads what changes the count first; what does not go up keeps the close behind it.
    void closingGoesOnlineOrBehindTheQueue_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("behind");
        QTest::newRow("nothing queued") << u"clean"_s << true << false;
        QTest::newRow("a sale that goes up first") << u"sale up"_s << true << false;
        QTest::newRow("a sale that stays") << u"sale stays"_s << false << true;
        QTest::newRow("no connection") << u"offline"_s << false << false;
    }
    void closingGoesOnlineOrBehindTheQueue()
    {
        QFETCH(QString, situation);
        QFETCH(bool, online);
        QFETCH(bool, behind);
        CashFixture f;
        const auto opened = await(f.cash().openCashSession(f.openingOf(2000, 0)));
        // Puts an unsent sale of this shift in the queue. It changes what the drawer should hold,
        // so the server has to get it before it judges the count.
        if (situation.startsWith(u"sale"_s)) {
            data::NewPendingTicket sale;
            sale.clientUuid = u"venta-1"_s;
            sale.cashSessionId = opened.session.id;
            sale.terminalId = f.terminalId;
            sale.branchId = f.branchId;
            sale.payload = QJsonObject { { u"clientUuid"_s, u"venta-1"_s }, { u"cashSessionId"_s, opened.session.id },
                { u"totalUsd"_s, 10 } };
            data::enqueuePendingTicket(f.db(), sale);
        }
        // The upload runs, but the sale is turned away with a 503 and stays queued. The close then
        // has to be queued too, although the server is reachable.
        if (situation == u"sale stays"_s)
            f.http().injectFault("POST", u"/api/v1/sales/tickets"_s, sim::Fault::withStatus(503));
        if (situation == u"offline"_s)
            f.offline();

        auto closing = f.closingOf(opened.session.id, 2000);
        closing.payload.notes = u"Sin novedad"_s;
        closing.payload.cashDenominations = { { 1, USD, 20 } };
        const auto closed = await(f.cash().closeCashSession(closing));
        QCOMPARE(closed.online, online);
        // Set only when unsent work holds the close back. Without a connection the close is also
        // queued, but not because of anything ahead of it.
        QCOMPARE(closed.detrasDeLaCola, behind);
        // Cleared once whether the close went up or was queued, since for the cashier the shift is
        // over either way.
        QCOMPARE(f.shiftAuthCleared, 1);
        // An upload pass starts only if there is something to send first; neither the clean close
        // nor the offline one causes any.
        QCOMPARE(f.uploadPasses, situation.startsWith(u"sale"_s) ? 1 : 0);
        if (online) {
            // An online close removes the mirror. A queued one keeps it as "closed" and "pending",
            // which is how the till knows the shift is over before the server does.
            QVERIFY(!mirrorOf(f));
            QVERIFY(!f.books().sessions.first().open);
            QCOMPARE(closed.session->id, opened.session.id);
            if (situation == u"sale up"_s)
                QCOMPARE(f.books().sales.size(), 1);
            return;
        }
        QCOMPARE(mirrorOf(f)->status, u"closed"_s);
        QCOMPARE(mirrorOf(f)->syncStatus, u"pending"_s);
        // The 2000 cents declared are mirrored as 20 dollars, so the count can be shown while the
        // close waits.
        QCOMPARE(mirrorOf(f)->closingDeclaredUsd, std::optional<double>(20));
        QCOMPARE(mirrorOf(f)->payload.value(u"notes"_s).toString(), u"Sin novedad"_s);
        const auto close = f.queued().last();
        QCOMPARE(close.opType, u"close"_s);
        QCOMPARE(close.clientUuid, closed.clientUuid);
        const auto body = data::parseJsonObject(close.payloadJson).value();
        // The queued body names its shift and carries the denominations, so the upload does not
        // depend on the closing form.
        QCOMPARE(body.value(u"sessionId"_s).toString(), opened.session.id);
        QCOMPARE(body.value(u"cashDenominations"_s).toArray().size(), 1);
        QVERIFY(!await(f.cash().fetchCurrentCashSession(f.terminalId)));
    }

    void refusedCloseChangesNothing()
    {
        CashFixture f;
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        f.http().injectFault("POST", u"/api/v1/cash-sessions/{id}/close"_s,
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Sin permiso para cerrar"_s } }));
        QCOMPARE(failureOf(f.cash().closeCashSession(f.closingOf(opened.session.id, 0))), u"Sin permiso para cerrar"_s);
        QCOMPARE(mirrorOf(f)->status, u"open"_s);
        QVERIFY(f.queued().isEmpty());
        // The shift goes on after a refused close, so its authorisation must survive; clearing it
        // belongs to a close that was accepted or queued.
        QCOMPARE(f.shiftAuthCleared, 0);
    }

    // The server's report when it answers; the till's own, marked offline, when it cannot be reached;
    // a shift the till does not know gives the server request's failure.
    void xReportOnlineAndOffline()
    {
        CashFixture f;
        const auto opened = await(f.cash().openCashSession(f.openingOf(5000, 100000)));
        // Bs 365 at 36.5 make $10. From the opening's Bs 1000 that leaves the 635.0 that both
        // reports must give.
        await(f.cash().recordCashMovement(opened.session.id, CashFixture::payoutBs(36500, 36.5)));

        const auto online = await(f.cash().fetchXReport(opened.session.id));
        QVERIFY(!online.offline);
        QCOMPARE(online.totals.expectedBs, 635.0);
        QCOMPARE(online.byMethod.value(u"EFECTIVO_BS"_s).count, qint64(1));

        f.offline();
        const auto local = await(f.cash().fetchXReport(opened.session.id));
        QVERIFY(local.offline);
        QCOMPARE(local.totals.openingUsd, 50.0);
        // The same figure as the server's, worked out from the till's own opening and ledger. A
        // difference between the two would show the cashier another expected amount each time the
        // connection drops.
        QCOMPARE(local.totals.expectedBs, 635.0);
        QCOMPARE(local.totals.payoutsUsd, -10.0);

        // Uses try instead of failureOf because the kind of error matters here: it has to be
        // recognised as a network failure, and failureOf keeps only the text.
        try {
            await(f.cash().fetchXReport(u"turno-desconocido"_s));
            QFAIL("an unknown shift has no report offline");
        } catch (const BackendError& error) {
            QVERIFY(isNetworkError(error));
        }
        f.offline(false);
        // The server does answer, but byMethod is a number. That must be an error: falling back to
        // the till's own report is only for a server that cannot be reached.
        f.http().injectFault("GET", u"/api/v1/cash-sessions/{id}/x-report"_s,
            sim::Fault::withStatus(200, QJsonObject { { u"byMethod"_s, 3 } }));
        QVERIFY(!failureOf(f.cash().fetchXReport(opened.session.id)).isEmpty());
    }

    // One refresh of a shift's snapshot at a time, none while the last is younger than asked, and an
    // answer of the wrong shape keeps the snapshot it had.
    void snapshotRefreshes()
    {
        CashFixture f;
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        await(f.cash().recordCashMovement(opened.session.id, CashFixture::payoutBs(36500, 36.5)));
        const QString byId = u"/v1/cash-sessions/"_s + opened.session.id;
        const auto snapshotRows = [&] {
            return f.count(u"SELECT COUNT(*) FROM server_cash_movements WHERE session_id = ?"_s, { opened.session.id });
        };

        // Both refreshes are started before either is awaited, so the second finds the first under
        // way. A single GET shows that it did not send its own.
        auto first = f.cash().refrescarFotoDeLaGaveta(opened.session.id);
        auto second = f.cash().refrescarFotoDeLaGaveta(opened.session.id);
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(requests(f, "GET", byId), 1);
        QCOMPARE(snapshotRows(), qint64(2)); // the opening and the payout

        // With an age given, the snapshot just taken is still fresh and no request goes out.
        await(f.cash().refrescarFotoDeLaGaveta(opened.session.id, kSnapshotEvery));
        QCOMPARE(requests(f, "GET", byId), 1);
        // Moves the fixture's clock, not real time. An age of exactly kSnapshotEvery already
        // counts as due.
        f.clock.advance(kSnapshotEvery);
        // A well-formed 200 whose movements are an empty object and a number. The request is made,
        // but its content must not replace the two rows already stored.
        f.http().injectFault("GET", u"/api"_s + byId,
            sim::Fault::withStatus(200, QJsonObject { { u"movements"_s, QJsonArray { QJsonObject {}, 7 } } }));
        await(f.cash().refrescarFotoDeLaGaveta(opened.session.id, kSnapshotEvery));
        QCOMPARE(requests(f, "GET", byId), 2);
        QCOMPARE(snapshotRows(), qint64(2));

        // The current-session query refreshes it on its own, without waiting for it.
        f.http().clearFaults();
        f.clock.advance(kSnapshotEvery);
        await(f.cash().fetchCurrentCashSession(f.terminalId));
        // The query returns before the refresh has finished, so the third GET is waited for
        // instead of checked at once.
        QTRY_COMPARE_WITH_TIMEOUT(requests(f, "GET", byId), 3, 10'000);
    }

    // The screens' queries: the current shift as its record, and the invalidations of the mutations.
    void queriesFollowTheDrawer()
    {
        CashFixture f;
        // Handed to every query below. Declared after the fixture, it is destroyed first, while
        // the service is still alive.
        QObject owner;
        auto* current = f.cash().useCurrentCashSessionQuery(f.terminalId, &owner);
        // "No shift" is an answer too: the query has data before any shift exists, and
        // currentSessionOf turns it into an empty optional.
        QTRY_VERIFY_WITH_TIMEOUT(current->state().hasData, 10'000);
        QVERIFY(!currentSessionOf(*current));

        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        // Invalidated by hand after this opening. Further down, the movement and the close reach
        // the open queries without the test's help.
        f.cache.invalidate(cashSessionKeys::all());
        QTRY_VERIFY_WITH_TIMEOUT(currentSessionOf(*current).has_value(), 10'000);
        QCOMPARE(currentSessionOf(*current)->id, opened.session.id);

        auto* report = f.cash().useXReportQuery(opened.session.id, &owner);
        QTRY_VERIFY_WITH_TIMEOUT(report->state().hasData, 10'000);
        await(f.cash().recordCashMovement(opened.session.id, CashFixture::payoutBs(36500, 36.5)));
        // The report was already loaded, so a count of 1 can only come from it being fetched again
        // after the movement.
        QTRY_COMPARE_WITH_TIMEOUT(report->value<XReport>()->totals.movementCount, qint64(1), 10'000);

        auto* drawer = f.cash().useGavetaDeLaCaja(opened.session.id, &owner);
        QTRY_VERIFY_WITH_TIMEOUT(drawer->state().hasData, 10'000);
        QVERIFY(drawer->value<XReport>()->offline); // the till's own account comes first

        await(f.cash().closeCashSession(f.closingOf(opened.session.id, 0)));
        // Closing must empty the current-shift query, or a screen would go on offering a drawer
        // that is closed.
        QTRY_VERIFY_WITH_TIMEOUT(!currentSessionOf(*current).has_value(), 10'000);
    }
};

// Supplies the event loop without a GUI; the QTRY checks and the tasks that nobody awaits depend
// on it.
QTEST_GUILESS_MAIN(TestCashSessionService)
#include "test_cash_session_service.moc"
