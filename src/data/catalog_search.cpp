#include "data/catalog_search.h"

#include "data/catalog_index.h"

#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

#include <sqlite3.h>

#include <type_traits>

namespace talmir::data {

namespace {

constexpr char kCompanion[] = "catalog-search";

// What the till's connection keeps: the searcher, or none when it could not be made (so that it is not
// tried again on every search).
struct Held
{
    std::unique_ptr<CatalogSearcher> searcher;
};

} // namespace

// The thread, its connection and the index read through it. Shared with what finishes after the
// searcher is gone (a build's end), which then finds nothing to do.
struct CatalogSearcher::Worker
{
    QString filePath;
    std::unique_ptr<CatalogIndex> index;
    QThreadPool pool; // one thread, kept: the connection is used on it alone
    std::unique_ptr<db::Database> connection;

    ~Worker()
    {
        pool.waitForDone();
        index.reset(); // waits for a build under way
        connection.reset();
    }

    db::Database& reader()
    {
        if (!connection)
            connection = std::make_unique<db::Database>(filePath);
        return *connection;
    }

    template <typename Work> auto post(Work work) -> QFuture<std::invoke_result_t<Work&, db::Database&>>
    {
        using Result = std::invoke_result_t<Work&, db::Database&>;
        return QtConcurrent::run(&pool, [this, work = std::move(work)](QPromise<Result>& promise) mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    work(reader());
                else
                    promise.addResult(work(reader()));
            } catch (...) {
                promise.setException(std::current_exception());
            }
        });
    }
};

CatalogSearcher::CatalogSearcher(QString filePath, std::unique_ptr<CatalogIndex> index)
    : m_worker(std::make_shared<Worker>())
{
    m_worker->filePath = std::move(filePath);
    m_worker->index = std::move(index);
    m_worker->pool.setMaxThreadCount(1);
    m_worker->pool.setExpiryTimeout(-1);
}

CatalogSearcher::~CatalogSearcher() = default;

CatalogSearcher* CatalogSearcher::of(db::Database& till)
{
    if (!sqlite3_get_autocommit(till.handle()))
        return nullptr;
    if (const auto held = till.companion(kCompanion))
        return static_cast<Held*>(held.get())->searcher.get();
    auto held = std::make_shared<Held>();
    try {
        // The index hears of the till's writes when they are committed to the log: without one, never.
        const auto mode = till.select(QStringLiteral("PRAGMA journal_mode"));
        const bool logged = !mode.isEmpty()
            && mode.first()
                    .value(QStringLiteral("journal_mode"))
                    .toString()
                    .compare(QLatin1String("wal"), Qt::CaseInsensitive)
                == 0;
        if (logged) {
            if (auto index = CatalogIndex::following(till))
                held->searcher.reset(new CatalogSearcher(till.filePath(), std::move(index)));
        }
    } catch (const db::DbError& error) {
        qWarning().noquote() << "[catalogo] búsqueda fuera de la ventana no disponible:" << error.what();
    }
    till.setCompanion(kCompanion, held);
    return held->searcher.get();
}

QFuture<CatalogSearcher::Answer> CatalogSearcher::search(
    ProductSearch query, QDateTime now, Latest latest, quint64 generation)
{
    Worker* worker = m_worker.get();
    return worker->post([worker, query = std::move(query), now, latest, generation](db::Database& reader) -> Answer {
        const auto replaced = [&] { return latest && latest->load() != generation; };
        if (replaced())
            return std::nullopt;
        return searchLocalProductsWith(reader, worker->index.get(), query, now, replaced);
    });
}

QFuture<void> CatalogSearcher::prepare()
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    Worker* worker = m_worker.get();
    const std::weak_ptr<Worker> weak = m_worker;
    // The build runs on a thread of its own; the catch-up after it comes back to the worker. A promise
    // dropped unfinished ends its future as cancelled, so no waiter is left hanging.
    worker
        ->post([worker, weak, promise](db::Database& reader) {
            QFuture<void> built = worker->index->prepare(reader);
            built.then([weak, promise] {
                const auto alive = weak.lock();
                if (!alive) {
                    promise->finish();
                    return;
                }
                alive->post(
                         [caughtUp = alive.get()](db::Database& connection) { caughtUp->index->catchUp(connection); })
                    .then([promise] { promise->finish(); })
                    .onFailed([promise] { promise->finish(); });
            });
        })
        .onFailed([promise] { promise->finish(); });
    return done;
}

void CatalogSearcher::catchUp()
{
    auto caughtUp = m_worker->post([worker = m_worker.get()](db::Database& reader) { worker->index->catchUp(reader); });
    Q_UNUSED(caughtUp);
}

QFuture<bool> CatalogSearcher::answersFromIndex()
{
    return m_worker->post([worker = m_worker.get()](db::Database& reader) {
        return worker->index->select(reader, {}, {}, {}, 1, QDateTime::currentDateTimeUtc()).has_value();
    });
}

void CatalogSearcher::invalidate()
{
    m_worker->index->invalidate();
}

// --- the functions of catalog_index.h, for the till's database

void invalidateCatalogIndex(db::Database& db)
{
    if (auto* own = CatalogIndex::attached(db))
        own->invalidate();
    if (const auto held = db.isOpen() ? db.companion(kCompanion) : nullptr) {
        if (auto* searcher = static_cast<Held*>(held.get())->searcher.get())
            searcher->invalidate();
    }
}

QFuture<void> prepareCatalogIndex(db::Database& db)
{
    if (auto* searcher = CatalogSearcher::of(db))
        return searcher->prepare();
    if (auto* index = CatalogIndex::of(db))
        return index->prepare(db);
    return QtFuture::makeReadyFuture();
}

void catchUpCatalogIndex(db::Database& db)
{
    if (auto* searcher = CatalogSearcher::of(db)) {
        searcher->catchUp();
        return;
    }
    if (auto* index = CatalogIndex::of(db))
        index->catchUp(db);
}

} // namespace talmir::data
