#pragma once

// The query keys the synchronisation feeds, and the invalidations that tell the screens to read again
// after a pull or an upload round.

#include "core/query_cache.h"
#include "db/database.h"

namespace talmir::sync {

inline const QueryKey pendingCountQueryKey { QStringLiteral("local-db"), QStringLiteral("pending-count") };
inline const QueryKey lastSyncQueryKey { QStringLiteral("local-db"), QStringLiteral("last-sync") };

inline constexpr std::chrono::milliseconds kPendingCountEvery { 30'000 };
inline constexpr std::chrono::milliseconds kPendingCountFresh { 5'000 };
inline constexpr std::chrono::milliseconds kLastSyncEvery { 30'000 };
inline constexpr std::chrono::milliseconds kLastSyncFresh { 10'000 };

// The queries fed by the pulls: the last sync, the catalogue, the rate, the payment methods and
// accounts, the payment services and the shelf locations.
void refrescarLoSincronizado(QueryCache& cache);

// What an upload round may have changed: the pending count and lists, the shift, store credit.
void invalidateAfterRound(QueryCache& cache);

// The pending count (everything still to go up) for the frame's chip: refetched every 30 s, fresh 5 s.
QueryObserver* usePendingTicketsCount(QueryCache& cache, db::Database& db, QObject* parent);

// The time of the last bootstrap (text, or none) for the frame's data status.
QueryObserver* useLastSync(QueryCache& cache, db::Database& db, QObject* parent);

} // namespace talmir::sync
