#include "cash_fixture.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Every path the drawer posts a shift to; each fails once (twice for faults that cut the connection,
// which Qt's network access may send again by itself) while the cashier works, then works again.
const QStringList kPaths {
    u"/api/v1/cash-sessions/open"_s,
    u"/api/v1/cash-sessions/{session}/movements"_s,
    u"/api/v1/cash-sessions/{session}/close"_s,
};

struct FaultClass
{
    sim::Fault fault;
    int times = 1;
};

// What the cashier does when an operation is refused: tries again (a few times at most).
template <typename Work> auto tryAgain(Work work)
{
    for (int attempt = 1;; ++attempt) {
        try {
            return await(work());
        } catch (const std::exception&) {
            if (attempt == 3)
                throw;
        }
    }
}

// The id of the terminal's current shift, or "<none>".
QString currentIdOf(CashFixture& f)
{
    const auto session = await(f.cash().fetchCurrentCashSession(f.terminalId));
    return session ? session->id : QStringLiteral("<none>");
}

} // namespace

Q_DECLARE_METATYPE(FaultClass)

// A shift worked through the service (opening, a payout, closing) while the server fails in each way
// it can, with the program restarted before the queue goes up: nothing is lost, and in the end the
// server holds exactly one shift, closed, with exactly one movement.
class TestCashShiftFaults : public QObject
{
    Q_OBJECT

private slots:
    void shiftGoesUpOnceThroughEveryFault_data()
    {
        QTest::addColumn<FaultClass>("fault");
        QTest::newRow("connection refused") << FaultClass { sim::Fault::refuse(), 2 };
        QTest::newRow("time-out") << FaultClass { sim::Fault::delayed(kPastTheTimeout) };
        for (const int status : { 500, 502, 503, 504 })
            QTest::addRow("%d", status) << FaultClass { sim::Fault::withStatus(status) };
        QTest::newRow("422") << FaultClass { sim::Fault::withStatus(
            422, QJsonObject { { u"message"_s, u"Datos inválidos de prueba"_s } }) };
        QTest::newRow("401") << FaultClass { sim::Fault::withStatus(401) };
        QTest::newRow("429") << FaultClass { sim::Fault::withStatus(429, {}, 30) };
        QTest::newRow("stored, then the connection dropped") << FaultClass { sim::Fault::storeThenDrop(), 2 };
    }

    void shiftGoesUpOnceThroughEveryFault()
    {
        QFETCH(FaultClass, fault);
        const bool timesOut = fault.fault.kind == sim::Fault::Kind::Delay;
        CashFixture f(timesOut ? syncClientSettings() : quickClientSettings());
        for (const auto& path : kPaths)
            f.http().injectFault("POST", path, fault.fault, fault.times);

        const auto opened = tryAgain([&] { return f.cash().openCashSession(f.openingOf(5000, 100000)); });
        const QString shift = opened.session.id;
        const auto moved
            = tryAgain([&] { return f.cash().recordCashMovement(shift, CashFixture::payoutBs(36500, 36.5)); });
        f.clock.advance(std::chrono::hours(8));
        tryAgain([&] { return f.cash().closeCashSession(f.closingOf(shift, 4000)); });

        f.restart();
        for (int round = 1; round <= 10 && !f.queued().isEmpty(); ++round) {
            f.upload();
            f.clock.advance(std::chrono::minutes(10));
        }
        QVERIFY(f.queued().isEmpty());

        auto& books = f.books();
        QCOMPARE(books.sessions.size(), 1);
        const auto& server = books.sessions.first();
        QVERIFY(!server.open);
        QCOMPARE(server.closing.value(u"closingDeclaredUsd"_s).toDouble(), 40.0);
        QCOMPARE(server.opening.value(u"openingAmountBs"_s).toDouble(), 1000.0);
        QCOMPARE(server.movements.size(), 1);
        QCOMPARE(server.movements.first().value(u"clientUuid"_s).toString(), moved.clientUuid);
        QCOMPARE(data::resolveSessionId(f.db(), shift).value_or(shift), server.id);

        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_ledger"_s), qint64(1));
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM cash_ledger WHERE id = ?"_s, { moved.clientUuid }), qint64(1));
        QVERIFY(!await(f.cash().fetchCurrentCashSession(f.terminalId)));
        // Every refusal the server gave was an injected fault, a 409 the till resolved by itself, or the
        // server's "no open shift".
        for (const auto& entry : f.http().journal()) {
            if (entry.status >= 400 && entry.status != 409 && !entry.request.rawPath.endsWith("/current"))
                QVERIFY2(entry.fault.has_value(), entry.request.rawPath.constData());
        }
    }

    // The server kept an operation but its answer was lost: the till queues it, and the queue's upload
    // meets the same record instead of a second one or a refusal.
    void answerLostAfterTheServerKeptIt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("opening") << u"/api/v1/cash-sessions/open"_s;
        QTest::newRow("movement") << u"/api/v1/cash-sessions/{session}/movements"_s;
        QTest::newRow("closing") << u"/api/v1/cash-sessions/{session}/close"_s;
    }
    void answerLostAfterTheServerKeptIt()
    {
        QFETCH(QString, path);
        CashFixture f;
        f.http().injectFault("POST", path, sim::Fault::storeThenDrop(), 2);
        const auto opened = await(f.cash().openCashSession(f.openingOf(0, 0)));
        const auto moved = await(f.cash().recordCashMovement(opened.session.id, CashFixture::payoutBs(100, 40)));
        const auto closed = await(f.cash().closeCashSession(f.closingOf(opened.session.id, 0)));
        QVERIFY(!opened.online || !moved.online || !closed.online);

        f.upload();
        QVERIFY(f.queued().isEmpty());
        QCOMPARE(f.books().sessions.size(), 1);
        QVERIFY(!f.books().sessions.first().open);
        QCOMPARE(f.books().sessions.first().movements.size(), 1);
    }

    // A shift worked wholly offline survives a restart between each step.
    void offlineShiftSurvivesRestarts()
    {
        CashFixture f;
        f.offline();
        const auto opened = await(f.cash().openCashSession(f.openingOf(2000, 0)));
        f.restart();
        QCOMPARE(currentIdOf(f), opened.clientUuid);
        cash::CashMovementRequest deposit;
        deposit.type = MovementType::deposit;
        deposit.paymentMethod = u"EFECTIVO_USD"_s;
        deposit.amountUsd = 52;
        const auto moved = await(f.cash().recordCashMovement(opened.clientUuid, deposit));
        QVERIFY(!moved.online);
        f.restart();
        const auto closed = await(f.cash().closeCashSession(f.closingOf(opened.clientUuid, 7200)));
        QVERIFY(!closed.online);
        f.restart();
        f.offline(false);

        QCOMPARE(f.upload().failed, 0);
        QVERIFY(f.queued().isEmpty());
        const auto& server = f.books().sessions.first();
        QVERIFY(!server.open);
        QCOMPARE(server.movements.size(), 1);
        QCOMPARE(server.movements.first().value(u"amountUsd"_s).toDouble(), 52.0);
        QCOMPARE(f.keys("POST", u"/v1/cash-sessions/open"_s), QStringList { opened.clientUuid });
        QCOMPARE(f.keys("POST", u"/v1/cash-sessions/{id}/close"_s), QStringList { closed.clientUuid });
        // The mirror, re-keyed to the server's id, still says the shift is closed.
        const auto mirror = data::findLocalCashSessionByTerminal(f.db(), f.terminalId);
        QCOMPARE(mirror->id, server.id);
        QCOMPARE(mirror->status, u"closed"_s);
    }
};

QTEST_GUILESS_MAIN(TestCashShiftFaults)
#include "test_cash_shift_faults.moc"
