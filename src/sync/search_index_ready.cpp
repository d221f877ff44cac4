#include "sync/search_index_ready.h"

#include "data/catalog_index.h"
#include "platform/free_memory.h"
#include "sync/pull_timings.h"

#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace talmir::sync {

QCoro::Task<> readySearchIndex(db::Database& db, PullTimings* timings)
{
    QElapsedTimer took;
    took.start();
    // The pages the pull read are freed by now: their memory goes back before the index takes its own.
    auto trimmed = QtConcurrent::run(returnFreeMemory);
    co_await trimmed;
    auto ready = data::prepareCatalogIndex(db);
    co_await ready;
    data::catchUpCatalogIndex(db);
    if (timings)
        timings->indexMs += took.elapsed();
}

} // namespace talmir::sync
