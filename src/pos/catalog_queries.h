#pragma once

// The catalogue browse behind the catalogue panel, the lots each cart line will take ("Lotes a
// entregar") and the shelf locations of the cart's products.

#include "core/query_cache.h"
#include "data/catalog_repository.h"
#include "pos/price_queries.h"

#include <QHash>
#include <QMap>

namespace talmir::pos {

inline constexpr int kCatalogBrowseLimit = 30;
inline constexpr std::chrono::milliseconds kCatalogBrowseFresh { 300'000 };
inline constexpr std::chrono::milliseconds kShelfLocationsFresh { 60'000 };

struct CatalogBrowse
{
    QList<CatalogItem> products {};
    QHash<QString, double> stockByProductId {};
    QHash<QString, double> otherBranchesStockByProductId {};
    qint64 total = 0;
};

// ["catalog-browse", search (trimmed), branch or null, limit].
QueryKey catalogBrowseKey(const QString& search, const QString& branchId, int limit = kCatalogBrowseLimit);

// The local catalogue search: an empty search lists the sellable catalogue.
CatalogBrowse browseCatalog(db::Database& db, const Clock& clock, const sync::TaxSettings& tax, const QString& search,
    const QString& branchId, int limit = kCatalogBrowseLimit);

// The browse as a query fresh for 5 minutes (a CatalogBrowse); the tax settings outlive it.
QueryObserver* useCatalogBrowseQuery(QueryCache& cache, db::Database& db, const Clock& clock,
    const sync::TaxSettings& tax, const QString& search, const QString& branchId, QObject* parent,
    int limit = kCatalogBrowseLimit);

// Each line's quantity allocated over the product's lots (asked with no quantity, so the server
// answers while online); lines whose lots could not be read are left out. Nothing without a branch.
QCoro::Task<QMap<QString, LotAllocation>> lotesAEntregar(PosQueryContext ctx, QList<PosLine> lines, QString branchId);

// The same from the local lots only (the checkout's lot plan).
QMap<QString, LotAllocation> allocateLocalLots(
    PosQueryContext ctx, const QList<PosLine>& lines, const QString& branchId);

// ["ubicaciones-de-la-caja", branch or null, the ids sorted and joined with ","].
QueryKey shelfLocationsKey(const QStringList& productIds, const QString& branchId);
QHash<QString, data::ProductLocation> shelfLocations(
    db::Database& db, const QStringList& productIds, const QString& branchId);

} // namespace talmir::pos

Q_DECLARE_METATYPE(talmir::pos::CatalogBrowse)
