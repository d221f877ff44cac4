/*
 * Checks how QueryCache shares, ages, retries and drops the values it reads, and how QueryObserver
 * keeps a value current for a screen. Reads are small coroutines that count their calls, so a test
 * can tell a served value from a new read; where timing matters they wait at a Gate until the test
 * emits opened. The tests share one ManualClock, which is moved by hand and carries its time from
 * one test to the next. Each test of the cache builds its own, so what counts is the time passed
 * since an entry was filled.
 */
#include "core/query_cache.h"

#include <QCoro/QCoroSignal>
#include <QtTest>

#include <stdexcept>

using namespace talmir;
using namespace std::chrono_literals;

namespace {

// Holds fetches until the test opens it.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

// The failure message of a task (QCoro 0.8's waitFor never returns from a task that throws).
template <typename T> QCoro::Task<QString> failureOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
    // An empty text stands for a task that ended without throwing, so comparing it with an
    // expected message fails.
    co_return QString();
}

const QueryKey pendingCount { QStringLiteral("local-db"), QStringLiteral("pending-count") };
const QueryKey lastSync { QStringLiteral("local-db"), QStringLiteral("last-sync") };
const QueryKey catalog { QStringLiteral("catalog-browse") };

} // namespace

class TestQueryCache : public QObject
{
    Q_OBJECT

    ManualClock clock;
    // No pause before the retry, so a failing read is tried again without the test waiting in real
    // time.
    const QueryDefaults quick { .retryDelay = 0ms };

    // A read that counts its calls and answers the count.
    static std::function<QCoro::Task<int>()> counter(int& calls)
    {
        // Captures the counter by reference, so calls must outlive the reads. The answer is the
        // count itself: a value of 2 came from the second read.
        return [&calls]() -> QCoro::Task<int> { co_return ++calls; };
    }

private slots:
    void freshValuesAreServedUntilTheirStaleTime_data()
    {
        QTest::addColumn<std::optional<std::chrono::milliseconds>>("staleTime");
        QTest::addColumn<qint64>("fresh");
        // Without a stale time of its own the fetch takes the cache's default: served at 29,999
        // ms, read again at 30,000 ms.
        QTest::newRow("default 30 s") << std::optional<std::chrono::milliseconds>() << qint64(30'000);
        QTest::newRow("pending count 5 s") << std::optional<std::chrono::milliseconds>(5s) << qint64(5'000);
        QTest::newRow("always stale") << std::optional<std::chrono::milliseconds>(0ms) << qint64(0);
    }

    void freshValuesAreServedUntilTheirStaleTime()
    {
        QFETCH(std::optional<std::chrono::milliseconds>, staleTime);
        QFETCH(qint64, fresh);
        QueryCache cache(clock, quick);
        int calls = 0;
        const QueryOptions options { .staleTime = staleTime };

        QCOMPARE(QCoro::waitFor(cache.fetch<int>(pendingCount, counter(calls), options)), 1);
        // With a stale time of 0 there is no fresh moment to test; the entry is stale as soon as
        // it is filled.
        if (fresh > 0) {
            clock.advance(std::chrono::milliseconds(fresh - 1));
            QCOMPARE(QCoro::waitFor(cache.fetch<int>(pendingCount, counter(calls), options)), 1);
            QCOMPARE(cache.state(pendingCount).value<int>(), 1); // served without emptying the entry
            QVERIFY(!cache.isStale(pendingCount));
            clock.advance(1ms);
        }
        QVERIFY(cache.isStale(pendingCount));
        QCOMPARE(QCoro::waitFor(cache.fetch<int>(pendingCount, counter(calls), options)), 2);
        QCOMPARE(cache.state(pendingCount).value<int>(), 2);
    }

    void concurrentFetchesOfOneKeyShareOneRead()
    {
        QueryCache cache(clock, quick);
        Gate gate;
        int calls = 0;
        std::function<QCoro::Task<int>()> slow = [&]() -> QCoro::Task<int> {
            ++calls;
            co_await qCoro(&gate, &Gate::opened);
            co_return 7;
        };
        auto first = cache.fetch<int>(pendingCount, slow);
        // Starts while the first read of the same key still waits at the gate, so it joins that
        // read. lastSync is another key and gets its own, although both run the same function.
        auto second = cache.fetch<int>(pendingCount, slow);
        auto other = cache.fetch<int>(lastSync, slow);
        QVERIFY(cache.state(pendingCount).fetching);
        QCOMPARE(calls, 2); // one per key
        emit gate.opened();
        QCOMPARE(QCoro::waitFor(first), 7);
        QCOMPARE(QCoro::waitFor(second), 7);
        QCOMPARE(QCoro::waitFor(other), 7);
        QCOMPARE(calls, 2);
        QVERIFY(!cache.state(pendingCount).fetching);
    }

    void aSharedFailureReachesEveryWaiter()
    {
        QueryCache cache(clock, quick);
        Gate gate;
        int calls = 0;
        std::function<QCoro::Task<int>()> failing = [&]() -> QCoro::Task<int> {
            ++calls;
            co_await qCoro(&gate, &Gate::opened);
            throw std::runtime_error("sin conexión");
            co_return 0;
        };
        auto first = cache.fetch<int>(pendingCount, failing);
        auto second = cache.fetch<int>(pendingCount, failing);
        emit gate.opened();
        // Runs the event loop until the second attempt has begun. A signal is not kept for late
        // listeners, so opening the gate earlier would leave the retry waiting for good.
        QTRY_COMPARE(calls, 2); // the retry waits at the gate too
        emit gate.opened();
        QCOMPARE(QCoro::waitFor(failureOf(std::move(first))), QStringLiteral("sin conexión"));
        QCOMPARE(QCoro::waitFor(failureOf(std::move(second))), QStringLiteral("sin conexión"));
        QCOMPARE(calls, 2);
    }

    void readsAreTriedOnceMoreWritesNever()
    {
        QueryCache cache(clock, quick);
        int calls = 0;
        bool failNext = true;
        std::function<QCoro::Task<int>()> flaky = [&]() -> QCoro::Task<int> {
            ++calls;
            if (std::exchange(failNext, false))
                throw std::runtime_error("tiempo agotado");
            co_return 42;
        };
        QCOMPARE(QCoro::waitFor(cache.fetch<int>(catalog, flaky)), 42);
        QCOMPARE(calls, 2);

        // Both attempts fail: the failure is thrown and kept, the earlier value stays.
        calls = 0;
        // The 42 just read is still fresh; without this the next fetch would be served from the
        // entry and broken would not run.
        cache.invalidate(catalog);
        std::function<QCoro::Task<int>()> broken = [&]() -> QCoro::Task<int> {
            ++calls;
            throw std::runtime_error("servidor caído");
            // Not reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of travelling in the task.
            co_return 0;
        };
        QCOMPARE(QCoro::waitFor(failureOf(cache.fetch<int>(catalog, broken))), QStringLiteral("servidor caído"));
        QCOMPARE(calls, 2);
        const auto state = cache.state(catalog);
        QCOMPARE(state.failureCount, 2);
        QCOMPARE(state.errorMessage, QStringLiteral("servidor caído"));
        QCOMPARE(state.value<int>(), 42);

        calls = 0;
        std::function<QCoro::Task<void>()> write = [&]() -> QCoro::Task<void> {
            ++calls;
            throw std::runtime_error("rechazado");
            co_return;
        };
        QCOMPARE(QCoro::waitFor(failureOf(cache.mutate(write))), QStringLiteral("rechazado"));
        QCOMPARE(calls, 1);
        calls = 0;
        QCOMPARE(QCoro::waitFor(failureOf(cache.mutate(write, 1))), QStringLiteral("rechazado"));
        QCOMPARE(calls, 2);
    }

    // Prefixes are matched by whole elements from the front: "local" is not the element
    // "local-db", and an empty prefix fits because there is nothing in it to differ.
    void keyPrefixes_data()
    {
        QTest::addColumn<QueryKey>("prefix");
        QTest::addColumn<bool>("matches");
        QTest::newRow("family") << QueryKey { QStringLiteral("local-db") } << true;
        QTest::newRow("whole key") << pendingCount << true;
        QTest::newRow("everything") << QueryKey {} << true;
        QTest::newRow("part of an element") << QueryKey { QStringLiteral("local") } << false;
        QTest::newRow("longer than the key") << (pendingCount + QueryKey { QStringLiteral("x") }) << false;
        QTest::newRow("other family") << catalog << false;
    }

    void keyPrefixes()
    {
        QFETCH(QueryKey, prefix);
        QFETCH(bool, matches);
        QCOMPARE(keyStartsWith(pendingCount, prefix), matches);
    }

    void invalidationMarksAFamilyStale()
    {
        QueryCache cache(clock, quick);
        int calls = 0;
        for (const auto& key : { pendingCount, lastSync, catalog })
            QCoro::waitFor(cache.fetch<int>(key, counter(calls)));
        // The three reads share one counter, so pendingCount holds 1, lastSync 2 and catalog 3.
        // Below, 4 shows a new read and 3 the kept value.
        QCOMPARE(calls, 3);

        cache.invalidate({ QStringLiteral("local-db") });
        QVERIFY(cache.isStale(pendingCount));
        QVERIFY(cache.isStale(lastSync));
        QVERIFY(!cache.isStale(catalog));
        QCOMPARE(calls, 3); // nothing observes them: fetched on the next read only
        QCOMPARE(QCoro::waitFor(cache.fetch<int>(pendingCount, counter(calls))), 4);
        QCOMPARE(QCoro::waitFor(cache.fetch<int>(catalog, counter(calls))), 3);
    }

    void observedEntriesFollowTheirData()
    {
        QueryCache cache(clock, quick);
        int calls = 0;
        QueryObserver observer(cache, pendingCount, QueryCache::erase(counter(calls)), { .staleTime = 5s });
        QSignalSpy changed(&observer, &QueryObserver::changed);
        QCOMPARE(calls, 1); // fetched when the screen appears
        QCOMPARE(observer.value<int>(), 1);

        // An invalidation brings the new value at once.
        cache.invalidate(pendingCount);
        // The counting read never suspends, so it has finished by the time invalidate returns and
        // no event loop is needed.
        QCOMPARE(calls, 2);
        QCOMPARE(observer.value<int>(), 2);
        QVERIFY(!changed.isEmpty());

        // A second screen on a fresh entry does not read again.
        QueryObserver second(cache, pendingCount, QueryCache::erase(counter(calls)), { .staleTime = 5s });
        QCOMPARE(calls, 2);
        // Exactly the stale time, which already counts as stale, so the third observer reads on
        // appearing.
        clock.advance(5s);
        QueryObserver third(cache, pendingCount, QueryCache::erase(counter(calls)), { .staleTime = 5s });
        QCOMPARE(calls, 3);

        // State that is only written, never fetched.
        const QueryKey connectivity { QStringLiteral("connectivity") };
        // Has no read function, so the one change it reports comes from setData.
        QueryObserver follower(cache, connectivity);
        QSignalSpy followed(&follower, &QueryObserver::changed);
        QVERIFY(!follower.value<bool>());
        cache.setData(connectivity, false);
        QCOMPARE(followed.size(), 1);
        QCOMPARE(follower.value<bool>(), false);
    }

    void anInvalidationDuringAReadReadsAgain()
    {
        QueryCache cache(clock, quick);
        Gate gate;
        int value = 1;
        int calls = 0;
        std::function<QCoro::Task<int>()> slow = [&]() -> QCoro::Task<int> {
            ++calls;
            const int seen = value; // what the database held when the read began
            co_await qCoro(&gate, &Gate::opened);
            co_return seen;
        };
        QueryObserver observer(cache, pendingCount, QueryCache::erase(slow));
        QCOMPARE(calls, 1);
        value = 2; // a sale was queued meanwhile
        // The running read took its value before this change and will answer 1. It is allowed to
        // finish and its answer is shown, but the entry stays stale until the second read has
        // passed the gate and brought 2.
        cache.invalidate(pendingCount);
        QCOMPARE(calls, 1); // joins the running read, then reads again
        emit gate.opened();
        QTRY_COMPARE(calls, 2);
        QCOMPARE(observer.value<int>(), 1);
        QVERIFY(cache.isStale(pendingCount));
        emit gate.opened();
        QTRY_COMPARE(observer.value<int>(), 2);
        QVERIFY(!cache.isStale(pendingCount));
    }

    void entriesNobodyObservesAreCollectedAfterFiveMinutes()
    {
        QueryCache cache(clock, quick);
        int calls = 0;
        QCoro::waitFor(cache.fetch<int>(catalog, counter(calls)));
        clock.advance(300'000ms - 1ms);
        cache.collectGarbage();
        QVERIFY(cache.contains(catalog));
        clock.advance(1ms);
        cache.collectGarbage();
        QVERIFY(!cache.contains(catalog));

        auto observer = std::make_unique<QueryObserver>(cache, catalog, QueryCache::erase(counter(calls)));
        clock.advance(1h);
        cache.collectGarbage();
        QVERIFY(cache.contains(catalog));
        // The five minutes count from here, when the last observer leaves, and not from the read
        // an hour earlier.
        observer.reset();
        clock.advance(300'000ms - 1ms);
        cache.collectGarbage();
        QVERIFY(cache.contains(catalog));
        clock.advance(1ms);
        cache.collectGarbage();
        QVERIFY(!cache.contains(catalog));
    }

    void removingKeepsObservedEntriesAlive()
    {
        QueryCache cache(clock, quick);
        int calls = 0;
        QueryObserver observer(cache, pendingCount, QueryCache::erase(counter(calls)));
        QCoro::waitFor(cache.fetch<int>(catalog, counter(calls)));
        QCOMPARE(calls, 2);
        // An empty prefix matches each key. The unobserved catalog goes; the observed entry is
        // read a third time, after the observer's own read and the catalog's.
        cache.remove({});
        QVERIFY(!cache.contains(catalog));
        QCOMPARE(observer.value<int>(), 3); // read again for the screen that shows it
    }

    void observersRefetchOnTheirInterval()
    {
        QueryCache cache(clock, quick);
        int calls = 0;
        // The stale time is an hour and the manual clock stands still here, so the repeated reads
        // come from the interval, which runs in real time.
        QueryObserver observer(
            cache, pendingCount, QueryCache::erase(counter(calls)), { .staleTime = 1h, .refetchInterval = 10ms });
        QTRY_VERIFY(calls >= 3);
        observer.setEnabled(false);
        // Taken after disabling, since more than three reads may have run by then. A disabled
        // observer also ignores an explicit refetch.
        const int stopped = calls;
        observer.refetch();
        QCOMPARE(calls, stopped);
    }
};

QTEST_GUILESS_MAIN(TestQueryCache)
#include "test_query_cache.moc"
