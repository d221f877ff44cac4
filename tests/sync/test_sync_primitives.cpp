/*
 * Checks the small parts that sync loops are built from: delay arithmetic, reading a Retry-After
 * header, sorting errors into kinds, SQLite time texts, timers and the connectivity state. Errors
 * are made by hand with answered, unanswered and wrapped, so no server is involved. Time comes
 * mostly from a ManualClock that a test moves itself, which makes due moments and stamps exact;
 * one short sleep uses real timers. The last cases join two of these parts, feeding the made
 * errors to Connectivity and reading the state they leave.
 */
#include "core_await.h"

#include "core/backend_error.h"
#include "sync/backoff.h"
#include "sync/connectivity.h"
#include "sync/sqlite_time.h"
#include "sync/timers.h"

#include <QTest>

using namespace talmir;
using namespace talmir::sync;
using namespace Qt::StringLiterals;

namespace {

// Builds an error that carries a response, which is what makes it count as an answer from the
// server. The text is the same for any status, so the classifiers have just the status and headers
// to go by.
std::exception_ptr answered(int status, HttpHeaders headers = {})
{
    BackendResponse response;
    response.status = status;
    response.headers = std::move(headers);
    return std::make_exception_ptr(BackendError(u"respuesta"_s, {}, {}, response));
}

// Builds an error without a response. The code is then the one thing that separates a time-out,
// ECONNABORTED, from a lost connection, ERR_NETWORK.
std::exception_ptr unanswered(const QString& code)
{
    return std::make_exception_ptr(BackendError(OFFLINE_MESSAGE, code, {}, std::nullopt));
}

// `levels` wrappers around an answered 503 that carries the header.
std::exception_ptr wrapped(int levels, const QByteArray& retryAfter)
{
    auto error = answered(503, { { "Retry-After", retryAfter } });
    // Zero levels returns the answered error itself, so it sits on level levels + 1: wrapped(2)
    // puts the header on the third level.
    for (int i = 0; i < levels; ++i)
        error = std::make_exception_ptr(ChainedError(u"capa"_s, error));
    return error;
}

// Fixed, because the date rows below contain literal moments such as 14:00:30 and their waits are
// measured from here.
const QDateTime kNow = QDateTime::fromString(u"2026-01-15T14:00:00Z"_s, Qt::ISODate);

} // namespace

// Lets an exception pointer be a column type in the data tables. It has to stand at global scope
// and before the first table that uses it.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestSyncPrimitives : public QObject
{
    Q_OBJECT

private slots:
    void jitterStaysWithinTwentyPercent_data()
    {
        QTest::addColumn<double>("random");
        QTest::addColumn<qint64>("expected");
        // The random value from 0 to 1 is spread over -20% to +20% of 20,000: 0 gives 16,000 and
        // 0.5 leaves the base unchanged. A third gives 18,666.67, which is rounded to 18,667, not
        // cut.
        QTest::newRow("lowest") << 0.0 << qint64(16'000);
        QTest::newRow("middle") << 0.5 << qint64(20'000);
        QTest::newRow("almost one") << 0.999999 << qint64(24'000);
        QTest::newRow("a third") << 1.0 / 3 << qint64(18'667);
    }
    void jitterStaysWithinTwentyPercent()
    {
        QFETCH(double, random);
        QFETCH(qint64, expected);
        QCOMPARE(withJitter(20'000, 0.2, [=] { return random; }), expected);
        // The default ratio and random source cannot be predicted, so repeated draws are held to
        // the same range, both ends included.
        for (int i = 0; i < 200; ++i) {
            const auto value = withJitter(20'000);
            QVERIFY2(value >= 16'000 && value <= 24'000, qPrintable(QString::number(value)));
        }
    }

    void backoffDoublesUpToTheCap()
    {
        // The delay is the base times two to the number of failures: 60,000 x 8 = 480,000 for
        // three. Four would give 960,000 and is held at 600,000. A negative count is read as zero,
        // and a count of 1,000 must reach the cap without overflowing.
        QCOMPARE(backoffDelay(60'000, 0, 600'000), 60'000);
        QCOMPARE(backoffDelay(60'000, -3, 600'000), 60'000);
        QCOMPARE(backoffDelay(60'000, 3, 600'000), 480'000);
        QCOMPARE(backoffDelay(60'000, 4, 600'000), 600'000);
        QCOMPARE(backoffDelay(60'000, 1'000, 600'000), 600'000);
    }

    void retryAfterReadsSecondsAndDates_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<qint64>("expected"); // -1: none
        // Qt's RFC 2822 form ends in a numeric offset such as +0000, so these rows cover a
        // different spelling from the GMT literals below.
        const auto date = [](int seconds) { return kNow.addSecs(seconds).toString(Qt::RFC2822Date).toLatin1(); };
        QTest::newRow("seconds") << wrapped(0, "120") << qint64(120'000);
        QTest::newRow("an HTTP date 30 s ahead") << wrapped(0, date(30)) << qint64(30'000);
        QTest::newRow("a date in the past") << wrapped(0, date(-300)) << qint64(0);
        // As servers write them: in GMT, not with a numeric offset.
        QTest::newRow("an IMF date in GMT") << wrapped(0, "Thu, 15 Jan 2026 14:00:30 GMT") << qint64(30'000);
        // The two-digit year has to be read as 2026; taken as 1926 the date would lie in the past
        // and give 0.
        QTest::newRow("an RFC 850 date in GMT") << wrapped(0, "Thursday, 15-Jan-26 14:02:00 GMT") << qint64(120'000);
        QTest::newRow("on the third level") << wrapped(2, "5") << qint64(5'000);
        // The search through wrapped errors stops after eight levels, counting the outermost as
        // the first. The same header one level deeper is not found.
        QTest::newRow("on the eighth level") << wrapped(7, "5") << qint64(5'000);
        QTest::newRow("on the ninth level") << wrapped(8, "5") << qint64(-1);
        QTest::newRow("neither number nor date") << wrapped(0, "pronto") << qint64(-1);
        // A negative number is not a valid wait and gives none, unlike a past date, which is valid
        // and means no wait at all.
        QTest::newRow("negative") << wrapped(0, "-5") << qint64(-1);
        // Beyond any integer: read as the longest wait (a century), which the loops cap further.
        QTest::newRow("1e300 seconds") << wrapped(0, "1e300") << qint64(100LL * 365 * 24 * 3600 * 1000);
        QTest::newRow("no answer") << unanswered(u"ERR_NETWORK"_s) << qint64(-1);
    }
    void retryAfterReadsSecondsAndDates()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(qint64, expected);
        // -1 can stand for none because the waits expected in the table are zero or more.
        QCOMPARE(retryAfterMs(error, kNow).value_or(-1), expected);
    }

    // Sorts errors into three groups: answers that reject the data, refusals aimed at the caller,
    // and failures that say nothing about either. No row expects both flags at once.
    void rejectionIsAnAnswerAboutTheData_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("rejection");
        QTest::addColumn<bool>("callerRefusal");
        // 500 and 501 count as rejections although they are server errors, while 502, 503 and 504
        // below belong to neither group.
        for (const int status : { 400, 404, 409, 422, 500, 501 })
            QTest::addRow("%d", status) << answered(status) << true << false;
        for (const int status : { 401, 403, 408, 429 })
            QTest::addRow("%d", status) << answered(status) << false << true;
        for (const int status : { 502, 503, 504 })
            QTest::addRow("%d", status) << answered(status) << false << false;
        QTest::newRow("no connection") << unanswered(u"ERR_NETWORK"_s) << false << false;
        QTest::newRow("time-out") << unanswered(u"ECONNABORTED"_s) << false << false;
        QTest::newRow("no status at all") << std::make_exception_ptr(ChainedError(u"local"_s)) << false << false;
        // Both checks look at the outermost error only. A wrapped 422 is therefore no rejection,
        // whereas retryAfterMs does search the causes.
        QTest::newRow("422 under a wrapper")
            << std::make_exception_ptr(ChainedError(u"capa"_s, answered(422))) << false << false;
    }
    void rejectionIsAnAnswerAboutTheData()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, rejection);
        QFETCH(bool, callerRefusal);
        QCOMPARE(isServerRejection(error), rejection);
        QCOMPARE(isCallerRefusal(error), callerRefusal);
    }

    void sqliteTimesAreUtc_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("iso"); // empty: none
        QTest::addColumn<QString>("shown");
        // A text without a zone is taken as UTC. The shown form is Caracas time, four hours
        // behind: 13:45 becomes 09:45 a. m.
        QTest::newRow("SQLite's own form")
            << u"2024-05-01 13:45:00"_s << u"2024-05-01T13:45:00.000Z"_s << u"01/05/2024, 09:45 a. m."_s;
        QTest::newRow("with Z") << u"2024-05-01T13:45:00Z"_s << u"2024-05-01T13:45:00.000Z"_s
                                << u"01/05/2024, 09:45 a. m."_s;
        QTest::newRow("offset with colon")
            << u"2024-05-01T09:45:00-04:00"_s << u"2024-05-01T13:45:00.000Z"_s << u"01/05/2024, 09:45 a. m."_s;
        // The offset is removed first and Caracas time applied after: 22:45 at +03:00 is 19:45
        // UTC, shown as 03:45 p. m.
        QTest::newRow("offset without colon")
            << u"2024-05-01T22:45:00+0300"_s << u"2024-05-01T19:45:00.000Z"_s << u"01/05/2024, 03:45 p. m."_s;
        QTest::newRow("noon in Caracas") << u"2024-05-01 16:00:00"_s << u"2024-05-01T16:00:00.000Z"_s
                                         << u"01/05/2024, 12:00 p. m."_s;
        QTest::newRow("empty") << QString() << QString() << QString();
        QTest::newRow("not a time") << u"ayer"_s << QString() << QString();
    }
    void sqliteTimesAreUtc()
    {
        QFETCH(QString, text);
        QFETCH(QString, iso);
        QFETCH(QString, shown);
        const auto moment = parseSqliteUtc(text);
        QCOMPARE(moment ? isoText(*moment) : QString(), iso);
        QCOMPARE(formatSqliteUtc(text), shown);
        ManualClock clock;
        // Unlike the two calls above, this one gives no empty result: a missing or unreadable text
        // is replaced by the clock's current moment.
        QCOMPARE(sqliteUtcToIso(text, clock), iso.isEmpty() ? isoText(clock.now()) : iso);
    }

    // Timers of a manual clock fire in the order they fall due, each with the clock at its moment,
    // re-armed ones included; cancelled ones never do.
    void manualTimersFollowTheClock()
    {
        ManualClock clock;
        ManualTimers timers(clock);
        const auto start = clock.now();
        QStringList fired;
        auto stamp = [&](const QString& name) {
            // The name is copied because the parameter is gone when the timer fires; the clock is
            // read at that moment, so the stamp shows the time the callback saw.
            return [&, name] { fired << u"%1@%2"_s.arg(name).arg(start.msecsTo(clock.now()) / 1000); };
        };
        // Started first but due last. The two timers at 10 seconds fire in the order they were
        // started, a before c.
        auto b = timers.start(std::chrono::seconds(20), stamp(u"b"_s));
        auto a = timers.start(std::chrono::seconds(10), stamp(u"a"_s));
        auto c = timers.start(std::chrono::seconds(10), stamp(u"c"_s));
        auto gone = timers.start(std::chrono::seconds(5), stamp(u"gone"_s));
        // Declared outside the callback because a timer lives as long as its handle; a local one
        // would be dropped when the callback returns.
        std::unique_ptr<SingleShot> again;
        auto rearm = timers.start(std::chrono::seconds(12), [&] {
            fired << u"rearm@12"_s;
            again = timers.start(std::chrono::seconds(3), stamp(u"again"_s));
        });
        gone->cancel();
        // Four of the five: the cancelled timer no longer counts.
        QCOMPARE(timers.pending(), 4);

        timers.advance(std::chrono::seconds(9));
        QVERIFY(fired.isEmpty());
        // Goes from 9 to 29 seconds in one call. The timer armed at 12 falls due at 15, inside the
        // same step, and must fire before b at 20.
        timers.advance(std::chrono::seconds(20));
        QCOMPARE(fired, (QStringList { u"a@10"_s, u"c@10"_s, u"rearm@12"_s, u"again@15"_s, u"b@20"_s }));
        // The clock ends at the requested moment, 9 + 20 seconds, not at the last timer that
        // fired.
        QCOMPARE(start.msecsTo(clock.now()), 29'000);
        QCOMPARE(timers.pending(), 0);
        QVERIFY(!a->isActive());

        auto dropped = timers.start(std::chrono::seconds(1), stamp(u"dropped"_s));
        // Destroying the handle cancels the timer, so fireNext has nothing to run and returns
        // false.
        dropped.reset();
        QVERIFY(!timers.fireNext());
        QCOMPARE(fired.size(), 5);
    }

    void sleepResumesWhenItsTimeComes()
    {
        ManualClock clock;
        ManualTimers timers(clock);
        bool woke = false;
        auto waiting = [&]() -> QCoro::Task<> {
            co_await timers.sleep(std::chrono::seconds(20));
            woke = true;
        }();
        // One millisecond short of the 20 seconds, so the next step of a single millisecond fixes
        // the exact moment of waking.
        timers.advance(std::chrono::milliseconds(19'999));
        QVERIFY(!woke);
        timers.advance(std::chrono::milliseconds(1));
        QVERIFY(woke);

        QtTimers real;
        const auto started = QDateTime::currentDateTimeUtc();
        test::await(real.sleep(std::chrono::milliseconds(30)));
        // Real timers and the system clock are not exact to the millisecond, so up to 5 ms less
        // than the 30 asked for is accepted.
        QVERIFY(started.msecsTo(QDateTime::currentDateTimeUtc()) >= 25);
    }

    void slowMarkKeepsItsFirstSource()
    {
        ManualClock clock;
        Connectivity connectivity(clock);
        connectivity.setServerSlow(ConnectivitySource::cola);
        // The mark belongs to whoever set it first; a second source neither replaces nor joins it,
        // so latido cannot clear it afterwards.
        connectivity.setServerSlow(ConnectivitySource::latido);
        QCOMPARE(connectivity.state().servidorLentoPor, ConnectivitySource::cola);
        connectivity.setServerResponsive(ConnectivitySource::latido);
        QVERIFY(connectivity.state().servidorLento);
        connectivity.setServerResponsive(ConnectivitySource::cola);
        QVERIFY(!connectivity.state().servidorLento);
        QVERIFY(connectivity.state().servidorLentoPor.isEmpty());

        connectivity.setServerSlow(ConnectivitySource::latido);
        // The rule is not symmetric: cola also clears a mark set by latido, while latido could not
        // clear one set by cola.
        connectivity.setServerResponsive(ConnectivitySource::cola);
        QVERIFY(!connectivity.state().servidorLento);

        // Online keeps the mark; offline drops it.
        connectivity.setServerSlow(ConnectivitySource::venta);
        connectivity.setConnectivityOnline();
        QCOMPARE(connectivity.state().servidorLentoPor, ConnectivitySource::venta);
        connectivity.setConnectivityOffline();
        QVERIFY(!connectivity.state().servidorLento);
    }

    void onlineAndOfflineStampTheirMoments()
    {
        ManualClock clock;
        Connectivity connectivity(clock);
        QVERIFY(connectivity.isCurrentlyOnline());
        // Before any check the state equals a default one and already counts as online.
        QCOMPARE(connectivity.state(), ConnectivityState {});

        connectivity.setConnectivityOffline();
        QCOMPARE(connectivity.state().lastSuccessAt, std::nullopt);
        QCOMPARE(connectivity.state().lastCheckAt, clock.now().toMSecsSinceEpoch());
        QVERIFY(!connectivity.isCurrentlyOnline());

        // Moving the clock between the calls gives each stamp its own value, so the last check and
        // the last success cannot be confused.
        clock.advance(std::chrono::seconds(30));
        connectivity.setConnectivityOnline();
        const auto onlineAt = clock.now().toMSecsSinceEpoch();
        QCOMPARE(connectivity.state().lastSuccessAt, onlineAt);

        clock.advance(std::chrono::seconds(30));
        connectivity.setConnectivityOffline();
        // Going offline updates the check time but keeps the moment of the last success, here 30
        // seconds earlier.
        QCOMPARE(connectivity.state().lastSuccessAt, onlineAt);
        QCOMPARE(connectivity.state().lastCheckAt, clock.now().toMSecsSinceEpoch());
    }

    void connectionBackListenersRunOncePerReturn()
    {
        ManualClock clock;
        Connectivity connectivity(clock);
        int first = 0, second = 0;
        bool onlineSeenByListener = true;
        // Registering returns a function that removes the listener. This one throws after noting
        // what it saw, to test that the failure stays inside the notification.
        const auto stopFirst = connectivity.alVolverLaConexion([&] {
            ++first;
            onlineSeenByListener = connectivity.isCurrentlyOnline();
            throw std::runtime_error("falla el aviso");
        });
        // The returned function is ignored, and the listener stays registered: it is still counted
        // on both later returns.
        connectivity.alVolverLaConexion([&] { ++second; });

        connectivity.setConnectivityOnline(); // no state yet: nothing came back
        connectivity.setConnectivityOnline();
        QCOMPARE(first + second, 0);

        connectivity.setConnectivityOffline();
        connectivity.setConnectivityOnline();
        QCOMPARE(first, 1);
        QCOMPARE(second, 1); // the one that threw did not stop the others
        // Listeners run before the state changes, so one that asks during the call still reads
        // offline. The state is online once the call returns.
        QVERIFY(!onlineSeenByListener);
        QVERIFY(connectivity.isCurrentlyOnline());

        stopFirst();
        connectivity.setConnectivityOffline();
        connectivity.setConnectivityOnline();
        QCOMPARE(first, 1);
        QCOMPARE(second, 2);
    }

    void oneFailedCallMovesTheState_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<bool>("stops");
        // A time-out and a 503 both mark the server slow and stop the round; a lost connection
        // stops it without the mark. Answers such as 422 and 429 prove the server is reachable, so
        // the round goes on.
        QTest::newRow("time-out") << unanswered(u"ECONNABORTED"_s) << false << true << true;
        QTest::newRow("503") << answered(503) << false << true << true;
        QTest::newRow("no connection") << unanswered(u"ERR_NETWORK"_s) << false << false << true;
        QTest::newRow("422") << answered(422) << true << false << false;
        QTest::newRow("429") << answered(429) << true << false << false;
    }
    void oneFailedCallMovesTheState()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, online);
        QFETCH(bool, slow);
        QFETCH(bool, stops);
        ManualClock clock;
        {
            Connectivity connectivity(clock);
            connectivity.setConnectivityOffline();
            connectivity.noteConnectivityFromError(error, ConnectivitySource::latido);
            // A slow server is not a lost one: an offline state stays offline, an answer turns it online.
            QCOMPARE(connectivity.state().online, online);
            QCOMPARE(connectivity.state().servidorLento, slow);
            if (slow)
                QCOMPARE(connectivity.state().servidorLentoPor, ConnectivitySource::latido);
        }
        {
            // A fresh object, so the mark left by the first half cannot affect this one, which
            // tests stopsTheRound alone.
            Connectivity connectivity(clock);
            connectivity.setConnectivityOffline();
            const auto before = connectivity.state();
            QCOMPARE(connectivity.stopsTheRound(error), stops);
            // When the round may go on, the state is left untouched: a 422 does not turn it online
            // here, as noteConnectivityFromError does. When it stops, a slow server is marked with
            // cola as the source.
            if (!stops)
                QCOMPARE(connectivity.state(), before);
            else
                QCOMPARE(connectivity.state().servidorLentoPor, slow ? ConnectivitySource::cola : QString());
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncPrimitives)
#include "test_sync_primitives.moc"
