#pragma once

// The catalogue search off the window's thread. A till's database has one searcher: a worker thread with a
// connection of its own that only reads, and the catalogue index of that connection (catalog_index.h),
// which follows what the till's connections commit. The window asks and goes on; the answer comes back as
// a future. A search that a newer one of the same caller has replaced before it ran gives up, so that
// typing never queues searches behind each other.

#include "data/catalog_repository.h"

#include <QFuture>

#include <atomic>
#include <memory>
#include <optional>

namespace talmir::data {

class CatalogSearcher
{
public:
    // A search's answer; none when a newer search of the same caller replaced it before it ran.
    using Answer = std::optional<ProductSearchResult>;
    // The newest search of one caller, by number.
    using Latest = std::shared_ptr<std::atomic<quint64>>;

    // The searcher of the till's connection, made on first use. None for a database that is not a file
    // written ahead of a log, and none while `till` is inside a transaction: what the search connection
    // reads may be older than what that transaction wrote.
    static CatalogSearcher* of(db::Database& till);

    ~CatalogSearcher();
    CatalogSearcher(const CatalogSearcher&) = delete;
    CatalogSearcher& operator=(const CatalogSearcher&) = delete;

    // The rows and order of searchLocalProducts, at `now`. With `latest`, the search gives up when, as it
    // starts or between its steps, `latest` is no longer `generation`. What the search throws reaches
    // whoever waits on the future.
    QFuture<Answer> search(ProductSearch query, QDateTime now, Latest latest = {}, quint64 generation = 0);

    // The index made ready without holding the caller: a build when it needs one, then what changed since.
    QFuture<void> prepare();

    // What changed since the index was built is read, on the worker; this does not wait for it.
    void catchUp();

    // Everything is read again, by a build.
    void invalidate();

    // Whether the index answers searches now (after a build, when it needs one), rather than the plain
    // statement: what the tests and the benchmark make sure of.
    QFuture<bool> answersFromIndex();

private:
    CatalogSearcher(QString filePath, std::unique_ptr<CatalogIndex> index);
    struct Worker;
    std::shared_ptr<Worker> m_worker;
};

} // namespace talmir::data
