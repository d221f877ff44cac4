#include "sync/search_index_ready.h"

#include "data/catalog_index.h"
#include "sync/pull_timings.h"

#include <QElapsedTimer>

#include <QCoroFuture>

namespace talmir::sync {

QCoro::Task<> readySearchIndex(db::Database& db, PullTimings* timings)
{
    QElapsedTimer took;
    took.start();
    auto ready = data::prepareCatalogIndex(db);
    co_await ready;
    data::catchUpCatalogIndex(db);
    if (timings)
        timings->indexMs += took.elapsed();
}

} // namespace talmir::sync
