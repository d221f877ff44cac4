/*
 * Reads the local catalogue for browsing, assigns lots to cart lines and looks up shelf locations.
 * Browsing has a direct form and a cached one that prefers a background searcher; both build their
 * query and convert their rows with the same helpers, so their results have the same shape. Lot
 * allocation likewise has an awaiting form and an immediate one over local lots, and both finish
 * in allocateLots. An empty branch yields no lots and no locations, and the cache keys write it as
 * "null".
 */
#include "pos/catalog_queries.h"

#include "data/catalog_search.h"
#include "sync/location_pull.h"
#include "sync/tax_settings.h"

#include <QLoggingCategory>
#include <QSet>

#include <QCoroFuture>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {
Q_LOGGING_CATEGORY(lcCatalog, "talmir.pos.catalog")
}

// The search is trimmed here as in the query itself, so "aspirina" and " aspirina " share one
// cache entry.
QueryKey catalogBrowseKey(const QString& search, const QString& branchId, int limit)
{
    return { u"catalog-browse"_s, search.trimmed(), branchId.isEmpty() ? u"null"_s : branchId, QString::number(limit) };
}

namespace {

CatalogBrowse browseOf(const data::ProductSearchResult& result, const sync::TaxSettings& tax)
{
    CatalogBrowse browse;
    browse.total = result.total;
    browse.products.reserve(result.data.size());
    for (const db::Row& row : result.data) {
        const CatalogItem item = toCatalogItem(row, tax);
        browse.products << item;
        browse.stockByProductId.insert(
            item.id, item.esServicio ? kServiceStock : row.value(u"total_stock"_s).toDouble());
        browse.otherBranchesStockByProductId.insert(item.id, row.value(u"stock_other_branches"_s).toDouble());
    }
    return browse;
}

data::ProductSearch browseQuery(const QString& search, const QString& branchId, int limit)
{
    data::ProductSearch query;
    query.search = search.trimmed();
    query.branchId = branchId;
    // A limit of zero or less falls back to the default.
    query.limit = limit > 0 ? limit : kCatalogBrowseLimit;
    return query;
}

} // namespace

CatalogBrowse browseCatalog(db::Database& db, const Clock& clock, const sync::TaxSettings& tax, const QString& search,
    const QString& branchId, int limit)
{
    return browseOf(data::searchLocalProducts(db, clock, browseQuery(search, branchId, limit)), tax);
}

QueryObserver* useCatalogBrowseQuery(QueryCache& cache, db::Database& db, const Clock& clock,
    const sync::TaxSettings& tax, const QString& search, const QString& branchId, QObject* parent, int limit)
{
    // The read runs after this function has returned, so it captures addresses: the database, the
    // clock and the tax settings must outlive every run of it. The text and the branch are
    // captured as copies.
    auto* database = &db;
    const Clock* time = &clock;
    const sync::TaxSettings* rates = &tax;
    const QString text = search.trimmed();
    // Asked while the cashier types: the search runs on the searcher's worker, not on the window's thread.
    const std::function<QCoro::Task<CatalogBrowse>()> read
        = [database, time, rates, text, branchId, limit]() -> QCoro::Task<CatalogBrowse> {
        const auto query = browseQuery(text, branchId, limit);
        if (auto* searcher = data::CatalogSearcher::of(*database)) {
            auto answer = searcher->search(query, time->now());
            // The coroutine resumes after this wait and then uses the captured tax settings, so
            // the function object holding the captures must stay alive until the answer arrives.
            const data::CatalogSearcher::Answer found = co_await answer;
            // A search that ends without an answer shows as an empty result rather than an error.
            co_return browseOf(found.value_or(data::ProductSearchResult {}), *rates);
        }
        co_return browseOf(data::searchLocalProducts(*database, *time, query), *rates);
    };
    QueryObserverOptions options;
    options.staleTime = kCatalogBrowseFresh;
    return new QueryObserver(cache, catalogBrowseKey(text, branchId, limit), QueryCache::erase(read), options, parent);
}

// Lines and branch are taken by value because the coroutine suspends between lookups, when the
// caller's own list may be gone or changed. Lookups run one after another, each awaited before the
// next starts.
QCoro::Task<QMap<QString, LotAllocation>> lotesAEntregar(PosQueryContext ctx, QList<PosLine> lines, QString branchId)
{
    QMap<QString, LotAllocation> allocations;
    if (branchId.isEmpty())
        co_return allocations;
    for (const PosLine& line : std::as_const(lines)) {
        const QList<LotRecord> lots = co_await findFefoLots(ctx, line.productId, branchId);
        allocations.insert(line.productId, allocateLots(lots, std::isfinite(line.quantity) ? line.quantity : 0));
    }
    co_return allocations;
}

// Never suspends, so the result is ready on return; it sees only what the local lots hold.
QMap<QString, LotAllocation> allocateLocalLots(
    PosQueryContext ctx, const QList<PosLine>& lines, const QString& branchId)
{
    QMap<QString, LotAllocation> allocations;
    if (branchId.isEmpty())
        return allocations;
    for (const PosLine& line : lines)
        allocations.insert(line.productId, allocateLots(localLots(ctx, line.productId, branchId), line.quantity));
    return allocations;
}

QueryKey shelfLocationsKey(const QStringList& productIds, const QString& branchId)
{
    // The set drops duplicates and the sort fixes the order, so ids b, a, b and a, b both end as
    // "a,b" and share one entry however the cart is arranged.
    QStringList ids(QSet<QString>(productIds.cbegin(), productIds.cend()).values());
    ids.removeAll(QString());
    ids.sort();
    return { u"ubicaciones-de-la-caja"_s, branchId.isEmpty() ? u"null"_s : branchId, ids.join(u',') };
}

QHash<QString, data::ProductLocation> shelfLocations(
    db::Database& db, const QStringList& productIds, const QString& branchId)
{
    if (branchId.isEmpty() || productIds.isEmpty())
        return {};
    // A failed read is logged and returned as no locations, so callers need no error handling but
    // cannot tell it from a product without a shelf.
    try {
        return sync::findProductLocations(db, productIds, branchId);
    } catch (const std::exception& error) {
        qCWarning(lcCatalog) << "no se pudieron leer las ubicaciones:" << error.what();
        return {};
    }
}

} // namespace talmir::pos
