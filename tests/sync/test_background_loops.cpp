#include "sync_pull_fixture.h"

#include "sync/heartbeat.h"
#include "sync/pull_loop.h"
#include "sync/reachability.h"
#include "sync/timers.h"
#include "sync/upload_loop.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// With a random draw of 0.5 every jitter is exactly ×1 and every spread is half its range.
const sync::RandomSource kHalf = [] { return 0.5; };

struct LoopsFixture : BootstrapFixture
{
    // The loops' tests wait time-outs out, so the client gives up sooner.
    LoopsFixture()
        : BootstrapFixture(20, syncClientSettings())
        , round(context)
        , timers(clock)
    {
        QObject::connect(&http(), &sim::HttpServer::requestHandled, &http(), [this](const sim::JournalEntry& entry) {
            seen.append({ QString::fromUtf8(entry.request.method + ' ' + entry.request.rawPath).remove(u"/api"_s),
                clock.now() });
        });
    }

    // Moments (seconds from `from`) at which the server saw requests starting with `what` ("POST /v1/...").
    QList<qint64> secondsOf(const QString& what, const QDateTime& from) const
    {
        QList<qint64> list;
        for (const auto& [request, at] : seen) {
            if (request.startsWith(what))
                list.append(from.secsTo(at));
        }
        return list;
    }

    QString openServerShift()
    {
        return sim::tillBooks(tenant()).openSession(terminalId, u"2026-01-15T12:00:00.000Z"_s).id;
    }

    void queueSale(const QString& clientUuid, const QString& sessionId)
    {
        data::NewPendingTicket ticket;
        ticket.clientUuid = clientUuid;
        ticket.cashSessionId = sessionId;
        ticket.terminalId = terminalId;
        ticket.branchId = branchId;
        ticket.payload
            = { { u"clientUuid"_s, clientUuid }, { u"cashSessionId"_s, sessionId }, { u"terminalId"_s, terminalId },
                  { u"branchId"_s, branchId }, { u"totalUsd"_s, 3 }, { u"items"_s, QJsonArray {} } };
        data::enqueuePendingTicket(db(), ticket);
    }

    sync::UploadRound round;
    sync::ManualTimers timers;
    sync::ManualReachability reachability;
    QList<std::pair<QString, QDateTime>> seen;
};

// Moves the clock to the loop's next round and waits for that round to end.
template <typename Loop> bool nextRun(LoopsFixture& f, Loop& loop)
{
    const auto due = loop.scheduledInMs();
    if (!due)
        return false;
    f.timers.advance(std::chrono::milliseconds(*due));
    return QTest::qWaitFor([&] { return !loop.roundRunning() && loop.scheduledInMs().has_value(); }, 10'000);
}

struct PullRuns
{
    sync::PullLoop& loop;
    bool roundRunning() const { return loop.runInProgress(); }
    std::optional<qint64> scheduledInMs() const { return loop.scheduledInMs(); }
};

} // namespace

class TestBackgroundLoops : public QObject
{
    Q_OBJECT

private slots:
    void pushDelayLadder()
    {
        const QList<qint64> expected { 20'000, 40'000, 80'000, 160'000, 300'000, 300'000 };
        for (int failures = 0; failures < expected.size(); ++failures)
            QCOMPARE(sync::nextPushDelay(failures, kHalf), expected[failures]);
        for (int i = 0; i < 50; ++i) {
            const auto delay = sync::nextPushDelay(1);
            QVERIFY(delay >= 32'000 && delay <= 48'000);
        }
    }

    // Three sales the server keeps refusing: rounds at once, then 40, 80, 160, 300 and 300 s apart.
    void uploadLadderWhileTheSameRowsFail()
    {
        LoopsFixture f;
        for (const auto& id : { u"v1"_s, u"v2"_s, u"v3"_s })
            f.queueSale(id, u"turno-desconocido"_s);
        sync::UploadLoop loop({ f.round, f.connectivity, f.timers, kHalf });
        const auto start = f.clock.now();
        loop.start(f.branchId);
        QCOMPARE(loop.scheduledInMs(), 0);
        for (int round = 0; round < 6; ++round)
            QVERIFY(nextRun(f, loop));
        auto times = f.secondsOf(u"POST /v1/sales/tickets"_s, start);
        times.erase(std::unique(times.begin(), times.end()), times.end());
        QCOMPARE(times, (QList<qint64> { 0, 40, 120, 280, 580, 880 }));
        QCOMPARE(loop.failingRounds(), 6);
        QCOMPARE(loop.pendingCount(), 3);
    }

    // A round that uploads something lowers the count: the next one starts at once, not after 20 s.
    void aRoundThatChangesTheCountGoesAgainAtOnce()
    {
        LoopsFixture f;
        const auto shift = f.openServerShift();
        f.queueSale(u"ok"_s, shift);
        f.queueSale(u"malo"_s, u"turno-desconocido"_s);
        sync::UploadLoop loop({ f.round, f.connectivity, f.timers, kHalf });
        const auto start = f.clock.now();
        loop.start(f.branchId);
        QVERIFY(nextRun(f, loop));
        QCOMPARE(loop.pendingCount(), 1);
        QCOMPARE(loop.scheduledInMs(), 0);
        QVERIFY(nextRun(f, loop));
        QCOMPARE(loop.scheduledInMs(), 40'000);
        QCOMPARE(f.secondsOf(u"POST /v1/sales/tickets"_s, start), (QList<qint64> { 0, 0, 0 }));

        // Nothing left: nothing scheduled; a sale queued later is noticed by the recount.
        f.db().execute(u"DELETE FROM pending_tickets"_s);
        f.timers.advance(40s);
        QVERIFY(QTest::qWaitFor([&] { return !loop.roundRunning(); }, 5'000));
        QVERIFY(!loop.scheduledInMs());
        f.queueSale(u"otra"_s, shift);
        f.seen.clear();
        const auto queued = f.clock.now();
        f.timers.advance(30s);
        QVERIFY(QTest::qWaitFor([&] { return loop.pendingCount() == 0 && !loop.roundRunning(); }, 5'000));
        QCOMPARE(f.secondsOf(u"POST /v1/sales/tickets"_s, queued), QList<qint64> { 30 });
    }

    // Network down: the heartbeat turns the till offline. It comes back: the platform's event forces
    // a probe, the till is online again, and the upload loop waits its random 0..20 s before a round.
    void reconnectionProbesThenUploads()
    {
        LoopsFixture f;
        f.queueSale(u"venta"_s, f.openServerShift());
        sync::Heartbeat heartbeat({ f.cashiers, f.connectivity, f.timers, f.reachability });
        sync::UploadLoop loop({ f.round, f.connectivity, f.timers, kHalf });
        heartbeat.start();
        f.http().setRefusingConnections(true);
        f.reachability.setOnline(false);
        f.timers.advance(10s);
        QVERIFY(QTest::qWaitFor([&] { return !f.connectivity.state().online; }, 5'000));

        loop.start(f.branchId);
        QVERIFY(nextRun(f, loop));
        QCOMPARE(loop.scheduledInMs(), 40'000);

        f.seen.clear();
        const auto back = f.clock.now();
        f.http().setRefusingConnections(false);
        f.reachability.setOnline(true);
        QVERIFY(QTest::qWaitFor([&] { return f.connectivity.state().online; }, 5'000));
        QCOMPARE(loop.scheduledInMs(), 10'000);
        f.timers.advance(10s);
        QVERIFY(QTest::qWaitFor([&] { return !loop.roundRunning() && loop.pendingCount() == 0; }, 5'000));
        QCOMPARE(f.secondsOf(u"GET /v1/auth/cashiers"_s, back), QList<qint64> { 0 });
        QCOMPARE(f.secondsOf(u"POST /v1/sales/tickets"_s, back), QList<qint64> { 10 });
        QCOMPARE(loop.pendingCount(), 0);
    }

    // The probe asks for the list at most every 2 minutes while the server answers; a slow server is
    // slow, not gone.
    void heartbeatCadenceAndSlowServer()
    {
        LoopsFixture f;
        sync::Heartbeat heartbeat({ f.cashiers, f.connectivity, f.timers, f.reachability });
        int probes = 0;
        QObject::connect(&heartbeat, &sync::Heartbeat::probed, &heartbeat, [&] { ++probes; });
        const auto start = f.clock.now();
        heartbeat.start();
        for (int tick = 0; tick < 5; ++tick) {
            f.timers.advance(tick == 0 ? 10s : 30s);
            QVERIFY(QTest::qWaitFor([&] { return probes == tick + 1; }, 5'000));
        }
        QCOMPARE(f.secondsOf(u"GET /v1/auth/cashiers"_s, start), (QList<qint64> { 10, 130 }));

        f.http().injectFault("GET", u"/api/v1/auth/cashiers"_s, sim::Fault::delayed(kPastTheTimeout));
        heartbeat.probe(true);
        QVERIFY(QTest::qWaitFor([&] { return probes == 6; }, 5'000));
        const auto state = f.connectivity.state();
        QVERIFY(state.online);
        QVERIFY(state.servidorLento);
        QCOMPARE(state.servidorLentoPor, sync::ConnectivitySource::latido);

        f.http().clearFaults();
        f.http().setRefusingConnections(true);
        heartbeat.probe(true);
        QVERIFY(QTest::qWaitFor([&] { return probes == 7; }, 5'000));
        QVERIFY(!f.connectivity.state().online);
    }

    void pullDelays_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("retryAfter");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("good") << 0 << qint64(-1) << qint64(60'000);
        QTest::newRow("1 failure") << 1 << qint64(-1) << qint64(120'000);
        QTest::newRow("4 failures") << 4 << qint64(-1) << qint64(600'000);
        QTest::newRow("9 failures, capped") << 9 << qint64(-1) << qint64(600'000);
        QTest::newRow("Retry-After 900 s wins") << 1 << qint64(900'000) << qint64(900'000);
        QTest::newRow("shorter Retry-After loses") << 3 << qint64(30'000) << qint64(480'000);
        QTest::newRow("a day's Retry-After is capped") << 1 << qint64(86'400'000) << qint64(3'600'000);
    }
    void pullDelays()
    {
        QFETCH(int, failures);
        QFETCH(qint64, retryAfter);
        QFETCH(qint64, expected);
        const auto asked = retryAfter < 0 ? std::nullopt : std::optional<qint64>(retryAfter);
        QCOMPARE(sync::PullLoop::nextDelay(failures, asked, kHalf), expected);
    }

    // The loop against the server: first run after 5 + 10 s, 60 s after a good pull, the server's
    // Retry-After after a 503, the doubling after failures, and back to 60 s after a good one.
    void pullLoopBacksOffAndHonoursRetryAfter()
    {
        LoopsFixture f;
        sync::PullLoop loop({ f.bootstrap, f.timers, f.reachability, kHalf });
        PullRuns runs { loop };
        loop.start(f.branchId, f.terminalId);
        QCOMPARE(loop.scheduledInMs(), 15'000);
        QVERIFY(nextRun(f, runs));
        QCOMPARE(loop.consecutiveFailures(), 0);
        QCOMPARE(loop.scheduledInMs(), 60'000);
        QVERIFY(f.mark(u"bootstrap:customers"_s) != u"(none)"_s);

        f.http().injectFault("GET", u"/api/v1/products"_s,
            sim::Fault::withStatus(503, QJsonObject { { u"message"_s, u"mantenimiento"_s } }, 900));
        QVERIFY(nextRun(f, runs));
        QCOMPARE(loop.scheduledInMs(), 900'000);
        QVERIFY(f.connectivity.state().servidorLento);

        f.http().clearFaults();
        f.http().injectFault("GET", u"/api/v1/products"_s, sim::Fault::withStatus(500));
        QVERIFY(nextRun(f, runs));
        QCOMPARE(loop.scheduledInMs(), 240'000);
        QVERIFY(nextRun(f, runs));
        QCOMPARE(loop.consecutiveFailures(), 3);
        QCOMPARE(loop.scheduledInMs(), 480'000);

        f.http().clearFaults();
        QVERIFY(nextRun(f, runs));
        QCOMPARE(loop.consecutiveFailures(), 0);
        QCOMPARE(loop.scheduledInMs(), 60'000);
        QVERIFY(!f.connectivity.state().servidorLento);

        // The platform's events: offline turns the till offline; online forgets the failures and
        // brings the next run to within 0..20 s.
        f.http().injectFault("GET", u"/api/v1/products"_s, sim::Fault::withStatus(500));
        QVERIFY(nextRun(f, runs));
        QCOMPARE(loop.consecutiveFailures(), 1);
        f.reachability.setOnline(false);
        QVERIFY(!f.connectivity.state().online);
        f.reachability.setOnline(true);
        QCOMPARE(loop.consecutiveFailures(), 0);
        QCOMPARE(loop.scheduledInMs(), 10'000);
    }

    // A run of another loop in progress does not leave this one without a next run.
    void skippedRunStillSchedules()
    {
        LoopsFixture f;
        sync::PullLoop first({ f.bootstrap, f.timers, f.reachability, kHalf });
        sync::PullLoop second({ f.bootstrap, f.timers, f.reachability, kHalf });
        first.start(f.branchId, f.terminalId);
        second.start(f.branchId, f.terminalId);
        f.timers.advance(15s);
        QVERIFY(first.runInProgress());
        QVERIFY(!second.runInProgress());
        QCOMPARE(second.scheduledInMs(), 60'000);
        QVERIFY(QTest::qWaitFor([&] { return !first.runInProgress(); }, 10'000));
        QCOMPARE(first.scheduledInMs(), 60'000);
        QVERIFY(!sync::PullLoop::anyRunInProgress());
    }
};

QTEST_GUILESS_MAIN(TestBackgroundLoops)
#include "test_background_loops.moc"
