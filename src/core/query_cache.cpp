/*
 * Caches query results by key and lets all callers of one key share a single running fetch.
 * fetchQuery() answers from a fresh entry or goes through startFlight(), which launches
 * runFlight() and hands back a QueryFlight that awaitFlight() waits on. When the fetch ends,
 * settle() copies the outcome into the entry before the waiters wake. Slots of the changed signal
 * may call back into the cache, so methods finish their work on the map before emitting.
 * QueryObserver counts itself on an entry, which protects it from collection and makes
 * invalidate() and remove() fetch it again.
 */
#include "core/query_cache.h"
#include "core/chained_error.h"

#include "platform/awaiters.h"

#include <QCoro/QCoroSignal>

namespace talmir {

// One running fetch of a key; every caller that asks meanwhile waits for the same result.
class QueryFlight : public QObject
{
    Q_OBJECT
public:
    // Tells late waiters that settled() has already been emitted and will not come again.
    bool done = false;
    // Counts attempts, not fetches: with one retry, a fetch that fails for good ends at 2.
    int failures = 0;
    QVariant value;
    std::exception_ptr error;

signals:
    void settled();
};

bool keyStartsWith(const QueryKey& key, const QueryKey& prefix)
{
    // The three-iterator std::equal doesn't know where the key ends, so a longer prefix must be
    // turned away first. Whole elements are compared: ["local-db"] matches ["local-db",
    // "pending-count"], but ["local"] does not.
    if (prefix.size() > key.size())
        return false;
    return std::equal(prefix.cbegin(), prefix.cend(), key.cbegin());
}

QueryCache::QueryCache(const Clock& clock, QueryDefaults defaults, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_defaults(defaults)
{ }

QueryCache::~QueryCache() = default;

// Finds or creates the entry. The reference stays valid while other keys come and go, as std::map
// doesn't move its nodes, but not once this entry is erased.
QueryCache::Entry& QueryCache::entryFor(const QueryKey& key)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        Entry entry;
        entry.staleTime = m_defaults.staleTime;
        entry.retries = m_defaults.queryRetries;
        // A new entry has no observers yet; starting its idle time now stops the next collection
        // from dropping it at once.
        entry.inactiveSince = m_clock.now();
        it = m_entries.emplace(key, std::move(entry)).first;
    }
    return it->second;
}

// Settings belong to the entry, not to the caller: the last one to pass a value changes it for
// everybody using the key. An empty fetcher or unset option leaves the earlier value.
void QueryCache::adopt(Entry& entry, const QueryFn& fetcher, const QueryOptions& options)
{
    if (fetcher)
        entry.fetcher = fetcher;
    if (options.staleTime)
        entry.staleTime = *options.staleTime;
    if (options.retries)
        entry.retries = *options.retries;
}

bool QueryCache::isStale(const Entry& entry) const
{
    if (!entry.state.hasData || entry.state.invalidated)
        return true;
    // The limit itself is stale: with 30,000 ms, data stored at 12:00:00 is fresh until just
    // before 12:00:30. A stale time of 0 makes every read fetch.
    return m_clock.now() >= entry.state.dataUpdatedAt.addMSecs(entry.staleTime.count());
}

QCoro::Task<QVariant> QueryCache::fetchQuery(QueryKey key, QueryFn fetcher, QueryOptions options)
{
    // Collection must come before the entry is looked up, because it could erase the entry and
    // leave the reference dangling.
    collectGarbage();
    Entry& entry = entryFor(key);
    adopt(entry, fetcher, options);
    // A copy: QCoro's co_return moves from a named value, which would empty the cache.
    if (!isStale(entry))
        co_return QVariant(entry.state.data);
    co_return co_await awaitFlight(startFlight(key));
}

void QueryCache::refetchInBackground(const QueryKey& key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || !it->second.fetcher)
        return;
    startFlight(key);
}

std::shared_ptr<QueryFlight> QueryCache::startFlight(const QueryKey& key)
{
    Entry& entry = entryFor(key);
    if (entry.flight)
        return entry.flight;
    auto flight = std::make_shared<QueryFlight>();
    // Stored before runFlight() starts, because a QCoro task runs at once up to its first
    // suspension. A fetcher that never suspends reaches settle() inside that call, and settle()
    // ignores a flight the entry doesn't hold.
    entry.flight = flight;
    entry.refetchAfterFlight = false;
    entry.state.fetching = true;
    // Copied before the signal, since a slot may reconfigure or remove the entry.
    const QueryFn fetcher = entry.fetcher;
    const int retries = entry.retries;
    emit changed(key);
    // Runs detached: the flight object carries its outcome to whoever waits.
    runFlight(QPointer<QueryCache>(this), key, fetcher, retries, m_defaults.retryDelay, flight);
    return flight;
}

// Static, with parameters by value, so that it can outlive the cache and the caller's arguments
// while suspended. The QPointer turns null if the cache is destroyed; the waiters are still woken
// with the result.
QCoro::Task<> QueryCache::runFlight(QPointer<QueryCache> self, QueryKey key, QueryFn fetcher, int retries,
    std::chrono::milliseconds retryDelay, std::shared_ptr<QueryFlight> flight)
{
    QVariant value;
    std::exception_ptr error;
    for (int attempt = 0;; ++attempt) {
        error = nullptr;
        try {
            // A missing fetcher is thrown inside the try, so it reaches the waiters as an ordinary
            // failure and is retried like one.
            if (!fetcher)
                throw std::logic_error("consulta sin función de lectura");
            value = co_await fetcher();
        } catch (...) {
            // Kept for after the handler, because C++ forbids co_await inside a catch block and
            // the retry has to pause.
            error = std::current_exception();
        }
        if (!error)
            break;
        ++flight->failures;
        // With retries = 1, attempt 0 fails and pauses, then attempt 1 fails and ends the loop:
        // two calls in all.
        if (attempt >= retries)
            break;
        co_await pause(retryDelay);
    }
    flight->done = true;
    flight->value = value;
    flight->error = error;
    // The entry is updated before settled() is emitted, so a resumed waiter already sees the new
    // state in the cache.
    if (self)
        self->settle(key, flight);
    emit flight->settled();
}

QCoro::Task<QVariant> QueryCache::awaitFlight(std::shared_ptr<QueryFlight> flight)
{
    // A flight can be finished before anyone waits on it; awaiting its signal then would never
    // return.
    if (!flight->done)
        co_await qCoro(flight.get(), &QueryFlight::settled);
    if (flight->error)
        std::rethrow_exception(flight->error);
    // A copy for each waiter (co_return would move the shared value out).
    co_return QVariant(flight->value);
}

QCoro::Task<> QueryCache::pause(std::chrono::milliseconds delay)
{
    // With no delay the retry follows without going back to the event loop.
    if (delay.count() > 0)
        co_await sleepFor(delay);
}

void QueryCache::settle(const QueryKey& key, const std::shared_ptr<QueryFlight>& flight)
{
    auto it = m_entries.find(key);
    // Removed (or replaced) while the fetch ran: the waiters still get the result.
    if (it == m_entries.end() || it->second.flight != flight)
        return;
    Entry& entry = it->second;
    entry.flight.reset();
    entry.state.fetching = false;
    entry.state.failureCount = flight->failures;
    const QDateTime now = m_clock.now();
    // A failure leaves data, its timestamp and the invalidated mark untouched, so old data can
    // still be shown and stays as stale as it was.
    if (flight->error) {
        entry.state.error = flight->error;
        entry.state.errorMessage = talmir::errorMessage(flight->error, QStringLiteral("error desconocido"));
    } else {
        entry.state.data = flight->value;
        entry.state.hasData = true;
        entry.state.dataUpdatedAt = now;
        entry.state.error = nullptr;
        entry.state.errorMessage.clear();
        // An invalidate() during the fetch leaves the result marked stale. Without observers no
        // new fetch starts here, but the next fetchQuery() will run one.
        entry.state.invalidated = entry.refetchAfterFlight;
    }
    if (entry.observers == 0)
        entry.inactiveSince = now;
    // Decided before the signal, since its slots may detach observers or erase the entry. From
    // here on only the key is used.
    const bool again = entry.refetchAfterFlight && entry.observers > 0;
    entry.refetchAfterFlight = false;
    emit changed(key);
    if (again)
        refetchInBackground(key);
}

bool QueryCache::contains(const QueryKey& key) const
{
    return m_entries.find(key) != m_entries.end();
}

QueryState QueryCache::state(const QueryKey& key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? QueryState {} : it->second.state;
}

std::optional<QVariant> QueryCache::data(const QueryKey& key) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || !it->second.state.hasData)
        return std::nullopt;
    return it->second.state.data;
}

bool QueryCache::isStale(const QueryKey& key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() || isStale(it->second);
}

void QueryCache::setData(const QueryKey& key, QVariant value)
{
    collectGarbage();
    Entry& entry = entryFor(key);
    entry.state.data = std::move(value);
    entry.state.hasData = true;
    entry.state.dataUpdatedAt = m_clock.now();
    entry.state.invalidated = false;
    entry.state.error = nullptr;
    entry.state.errorMessage.clear();
    if (entry.observers == 0)
        entry.inactiveSince = m_clock.now();
    emit changed(key);
}

void QueryCache::invalidate(const QueryKey& prefix)
{
    // Keys are gathered first and signalled afterwards: a slot that adds or removes entries would
    // otherwise disturb the loop over the map.
    QList<QueryKey> touched;
    QList<QueryKey> refetch;
    for (auto& [key, entry] : m_entries) {
        if (!keyStartsWith(key, prefix))
            continue;
        entry.state.invalidated = true;
        touched.append(key);
        if (entry.flight)
            entry.refetchAfterFlight = true;
        else if (entry.observers > 0 && entry.fetcher)
            refetch.append(key);
    }
    for (const auto& key : std::as_const(touched))
        emit changed(key);
    for (const auto& key : std::as_const(refetch))
        refetchInBackground(key);
}

void QueryCache::remove(const QueryKey& prefix)
{
    QList<QueryKey> dropped;
    QList<QueryKey> refetch;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!keyStartsWith(it->first, prefix)) {
            ++it;
            continue;
        }
        dropped.append(it->first);
        if (it->second.observers == 0) {
            it = m_entries.erase(it);
            continue;
        }
        // Observed: keep the subscription, forget the data and any fetch in progress.
        Entry& entry = it->second;
        entry.state = QueryState {};
        // The running fetch isn't cancelled. Its own waiters still get the value, but settle() no
        // longer finds the flight in the entry and discards the result for the cache.
        entry.flight.reset();
        entry.refetchAfterFlight = false;
        if (entry.fetcher)
            refetch.append(it->first);
        ++it;
    }
    for (const auto& key : std::as_const(dropped))
        emit changed(key);
    for (const auto& key : std::as_const(refetch))
        refetchInBackground(key);
}

void QueryCache::collectGarbage()
{
    const QDateTime now = m_clock.now();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const Entry& entry = it->second;
        // An entry goes when it has no observers, no running fetch and its idle time is up. With
        // gcTime at 300,000 ms, one idle since 12:00 is dropped by a collection at 12:05 or later.
        if (entry.observers == 0 && !entry.flight && entry.inactiveSince.addMSecs(m_defaults.gcTime.count()) <= now)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void QueryCache::configure(const QueryKey& key, const QueryFn& fetcher, const QueryOptions& options)
{
    adopt(entryFor(key), fetcher, options);
}

void QueryCache::attach(const QueryKey& key, const QueryFn& fetcher, const QueryOptions& options)
{
    collectGarbage();
    Entry& entry = entryFor(key);
    adopt(entry, fetcher, options);
    // Each attach() needs one detach(), or the entry is never collected.
    ++entry.observers;
}

void QueryCache::detach(const QueryKey& key)
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.observers == 0)
        return;
    // The idle time starts when the last observer leaves, not when the data was stored.
    if (--it->second.observers == 0)
        it->second.inactiveSince = m_clock.now();
}

QueryObserver::QueryObserver(
    QueryCache& cache, QueryKey key, QueryFn fetcher, QueryObserverOptions options, QObject* parent)
    : QObject(parent)
    , m_cache(&cache)
    , m_key(std::move(key))
    , m_fetcher(std::move(fetcher))
    , m_options(options)
{
    // The cache signals changes of every key, so each observer passes on only its own.
    connect(&cache, &QueryCache::changed, this, [this](const QStringList& key) {
        if (key == m_key)
            emit changed();
    });
    // Attached before the first fetch, so the entry already counts as observed if that fetch
    // settles immediately.
    cache.attach(m_key, m_fetcher, QueryOptions { m_options.staleTime, m_options.retries });
    if (m_options.refetchInterval) {
        m_interval.setInterval(*m_options.refetchInterval);
        connect(&m_interval, &QTimer::timeout, this, [this] {
            // The timer keeps running while the observer is disabled; its ticks just do nothing.
            if (m_options.enabled)
                refetch();
        });
        m_interval.start();
    }
    fetchIfStale();
}

QueryObserver::~QueryObserver()
{
    // The cache may have been destroyed first, in which case the QPointer is null and there is
    // nothing to detach from.
    if (m_cache)
        m_cache->detach(m_key);
}

QueryState QueryObserver::state() const
{
    return m_cache ? m_cache->state(m_key) : QueryState {};
}

void QueryObserver::setEnabled(bool enabled)
{
    if (m_options.enabled == enabled)
        return;
    m_options.enabled = enabled;
    // Does nothing after disabling, as fetchIfStale() checks the flag itself. A fetch already
    // running goes on.
    fetchIfStale();
}

void QueryObserver::refetch()
{
    if (!m_cache || !m_fetcher || !m_options.enabled)
        return;
    // Another observer of the key may have brought its own function meanwhile.
    m_cache->configure(m_key, m_fetcher, QueryOptions { m_options.staleTime, m_options.retries });
    m_cache->refetchInBackground(m_key);
}

void QueryObserver::fetchIfStale()
{
    if (m_cache && m_fetcher && m_options.enabled && m_cache->isStale(m_key))
        refetch();
}

} // namespace talmir

#include "query_cache.moc"
