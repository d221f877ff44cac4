#pragma once

#include "platform/clock.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

namespace talmir {

// A query key: ["local-db", "pending-count"], ["cash-session", <terminal id>], ... Invalidation and
// removal work on key prefixes, so a family shares its first elements.
using QueryKey = QStringList;

// Reads one value for a key. The cache keeps the function (and what it captures) alive while it runs.
using QueryFn = std::function<QCoro::Task<QVariant>()>;

// True when `key` begins with every element of `prefix` (an empty prefix matches every key).
bool keyStartsWith(const QueryKey& key, const QueryKey& prefix);

// What every query and write inherits unless it says otherwise. Queries run whether or not the
// platform believes it is online: the till's own connectivity state decides what to do offline.
// Nothing refetches when the window regains focus.
struct QueryDefaults
{
    std::chrono::milliseconds staleTime { 30'000 };
    // How long an entry that nothing observes stays cached.
    std::chrono::milliseconds gcTime { 300'000 };
    int queryRetries = 1;
    int mutationRetries = 0;
    // Wait before a retry (tests set 0).
    std::chrono::milliseconds retryDelay { 1'000 };
};

struct QueryOptions
{
    std::optional<std::chrono::milliseconds> staleTime {};
    std::optional<int> retries {};
};

// What a screen can know about one entry.
struct QueryState
{
    QVariant data;
    bool hasData = false;
    QDateTime dataUpdatedAt;
    // The failure of the last fetch (kept until a fetch succeeds); the data from before stays.
    std::exception_ptr error;
    QString errorMessage;
    // Failed attempts of the last fetch.
    int failureCount = 0;
    bool fetching = false;
    // Marked stale by an invalidation and not fetched since.
    bool invalidated = false;

    template <typename T> std::optional<T> value() const
    {
        if (!hasData)
            return std::nullopt;
        return data.value<T>();
    }
};

class QueryFlight;

// The till's server-state cache: keyed entries with stale times, single flight per key, one retry for
// reads and none for writes, invalidation by key prefix. It lives on the GUI thread; coroutines
// await it and widgets follow entries through QueryObserver (or the changed signal).
//
//     const int count = co_await cache.fetch<int>({"local-db", "pending-count"},
//         [&repo]() -> QCoro::Task<int> { co_return repo.countPendingTickets(); },
//         { .staleTime = 5s });
//     cache.invalidate({"local-db", "pending-count"});   // after a checkout
class QueryCache : public QObject
{
    Q_OBJECT
public:
    explicit QueryCache(const Clock& clock, QueryDefaults defaults = {}, QObject* parent = nullptr);
    ~QueryCache() override;

    const QueryDefaults& defaults() const { return m_defaults; }
    const Clock& clock() const { return m_clock; }

    // The cached value while it is fresh; otherwise runs `fetcher` (joining a fetch of the same key
    // already running), stores and returns its value. A failed read is tried once more (by
    // default); the last failure is thrown to every waiter and kept in the entry's state.
    QCoro::Task<QVariant> fetchQuery(QueryKey key, QueryFn fetcher, QueryOptions options = {});

    template <typename T>
    QCoro::Task<T> fetch(QueryKey key, std::function<QCoro::Task<T>()> fetcher, QueryOptions options = {})
    {
        const QVariant value = co_await fetchQuery(std::move(key), erase(std::move(fetcher)), options);
        co_return value.template value<T>();
    }

    // Runs a write: no retry unless asked (`retries`); its failure is thrown.
    template <typename T>
    QCoro::Task<T> mutate(std::function<QCoro::Task<T>()> write, std::optional<int> retries = std::nullopt);

    // Starts a fetch with the entry's last fetcher whatever its freshness (joins one already
    // running). Failures end up in the entry's state. Nothing happens for a key never fetched.
    void refetchInBackground(const QueryKey& key);

    bool contains(const QueryKey& key) const;
    QueryState state(const QueryKey& key) const;
    std::optional<QVariant> data(const QueryKey& key) const;
    bool isStale(const QueryKey& key) const;

    // Writes a value directly, as if fetched now (for state that is never fetched, such as the
    // connectivity record).
    void setData(const QueryKey& key, QVariant value);

    // Marks every entry under `prefix` stale; the observed ones are fetched again at once. A fetch
    // running meanwhile may bring older data, so its result is kept stale and fetched again.
    void invalidate(const QueryKey& prefix);

    // Drops the data under `prefix` (an empty prefix drops everything). Observed entries keep their
    // observers and are fetched again.
    void remove(const QueryKey& prefix);

    // Drops the entries nothing has observed for the collection time. Also done on every fetch.
    void collectGarbage();

    // Wraps a typed fetcher into the cache's own form.
    template <typename T> static QueryFn erase(std::function<QCoro::Task<T>()> fetcher)
    {
        return [fetcher = std::move(fetcher)]() { return runErased<T>(fetcher); };
    }

signals:
    // The entry under `key` changed: data, failure, fetching flag or staleness.
    void changed(const QStringList& key);

private:
    friend class QueryObserver;

    struct Entry
    {
        QueryState state;
        QueryFn fetcher;
        std::chrono::milliseconds staleTime;
        int retries;
        int observers = 0;
        QDateTime inactiveSince;
        std::shared_ptr<QueryFlight> flight;
        bool refetchAfterFlight = false;
    };

    Entry& entryFor(const QueryKey& key);
    bool isStale(const Entry& entry) const;
    void adopt(Entry& entry, const QueryFn& fetcher, const QueryOptions& options);
    std::shared_ptr<QueryFlight> startFlight(const QueryKey& key);
    void settle(const QueryKey& key, const std::shared_ptr<QueryFlight>& flight);
    void configure(const QueryKey& key, const QueryFn& fetcher, const QueryOptions& options);
    void attach(const QueryKey& key, const QueryFn& fetcher, const QueryOptions& options);
    void detach(const QueryKey& key);

    static QCoro::Task<> runFlight(QPointer<QueryCache> self, QueryKey key, QueryFn fetcher, int retries,
        std::chrono::milliseconds retryDelay, std::shared_ptr<QueryFlight> flight);
    static QCoro::Task<QVariant> awaitFlight(std::shared_ptr<QueryFlight> flight);
    static QCoro::Task<> pause(std::chrono::milliseconds delay);

    template <typename T> static QCoro::Task<QVariant> runErased(std::function<QCoro::Task<T>()> fetcher)
    {
        co_return QVariant::fromValue(co_await fetcher());
    }

    const Clock& m_clock;
    QueryDefaults m_defaults;
    std::map<QueryKey, Entry> m_entries;
};

template <typename T>
QCoro::Task<T> QueryCache::mutate(std::function<QCoro::Task<T>()> write, std::optional<int> retries)
{
    const int allowed = retries.value_or(m_defaults.mutationRetries);
    const auto delay = m_defaults.retryDelay;
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await write();
                co_return;
            } else {
                co_return co_await write();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt >= allowed)
            std::rethrow_exception(failure);
        co_await pause(delay);
    }
}

struct QueryObserverOptions
{
    std::optional<std::chrono::milliseconds> staleTime {};
    std::optional<int> retries {};
    // Fetch again this often while observed, fresh or not.
    std::optional<std::chrono::milliseconds> refetchInterval {};
    // A disabled observer keeps the entry alive but never fetches.
    bool enabled = true;
};

// A screen's subscription to one entry: fetches it when missing or stale, keeps it from being
// collected, refetches on its interval, and says when it changes.
//
//     auto* pending = new QueryObserver(cache, {"local-db", "pending-count"},
//         QueryCache::erase<int>(countPending), { .staleTime = 5s, .refetchInterval = 30s }, chip);
//     connect(pending, &QueryObserver::changed, chip, [=] { chip->setCount(pending->value<int>()); });
class QueryObserver : public QObject
{
    Q_OBJECT
public:
    // Without a fetcher the observer only follows values written with setData.
    QueryObserver(QueryCache& cache, QueryKey key, QueryFn fetcher = {}, QueryObserverOptions options = {},
        QObject* parent = nullptr);
    ~QueryObserver() override;

    const QueryKey& key() const { return m_key; }
    QueryState state() const;

    template <typename T> std::optional<T> value() const { return state().template value<T>(); }

    bool isEnabled() const { return m_options.enabled; }
    // Enabling fetches at once when the entry is missing or stale.
    void setEnabled(bool enabled);
    // Fetches again now, fresh or not.
    void refetch();

signals:
    void changed();

private:
    void fetchIfStale();

    QPointer<QueryCache> m_cache;
    QueryKey m_key;
    QueryFn m_fetcher;
    QueryObserverOptions m_options;
    QTimer m_interval;
};

} // namespace talmir
