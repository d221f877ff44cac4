/*
 * Connects stored sync state to the query cache: two functions mark groups of keys as outdated,
 * and two build observers that read the local database. The observers use the same key constants
 * the invalidations name, so a finished pull or round reaches them without waiting for their
 * interval.
 */
#include "sync/synced_queries.h"

#include "data/sync_marks_repository.h"
#include "sync/bootstrap.h"

using namespace Qt::StringLiterals;

namespace talmir::sync {

void refrescarLoSincronizado(QueryCache& cache)
{
    // The keys are spelled out here, so a new query fed by the pulls has to be added to this list
    // to be refreshed after one.
    for (const auto& key : { lastSyncQueryKey, QueryKey { u"catalog-browse"_s }, QueryKey { u"exchange-rate"_s },
             QueryKey { u"payment-methods"_s }, QueryKey { u"bank-accounts"_s }, QueryKey { u"servicios-de-pago"_s },
             QueryKey { u"ubicaciones-de-la-caja"_s } })
        cache.invalidate(key);
}

void invalidateAfterRound(QueryCache& cache)
{
    for (const auto& key :
        { pendingCountQueryKey, QueryKey { u"pending-tickets-list"_s }, QueryKey { u"pending-cash-ops-list"_s },
            QueryKey { u"cash-session"_s }, QueryKey { u"store-credit-balance"_s } })
        cache.invalidate(key);
}

QueryObserver* usePendingTicketsCount(QueryCache& cache, db::Database& db, QObject* parent)
{
    // The query function keeps this address and runs on each refetch, so the database must outlive
    // the observer.
    auto* database = &db;
    const std::function<QCoro::Task<qint64>()> count
        = [database]() -> QCoro::Task<qint64> { co_return data::countPendingTickets(*database); };
    QueryObserverOptions options;
    options.staleTime = kPendingCountFresh;
    options.refetchInterval = kPendingCountEvery;
    return new QueryObserver(cache, pendingCountQueryKey, QueryCache::erase(count), options, parent);
}

QueryObserver* useLastSync(QueryCache& cache, db::Database& db, QObject* parent)
{
    auto* database = &db;
    const std::function<QCoro::Task<QString>()> last = [database]() -> QCoro::Task<QString> {
        // A till that has never completed a bootstrap yields an empty text, not an error.
        co_return Bootstrap::getLastBootstrapAt(*database).value_or(QString());
    };
    QueryObserverOptions options;
    options.staleTime = kLastSyncFresh;
    options.refetchInterval = kLastSyncEvery;
    return new QueryObserver(cache, lastSyncQueryKey, QueryCache::erase(last), options, parent);
}

} // namespace talmir::sync
