#pragma once

#include "db/database.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace talmir::data {

// Every product row of this module carries, besides its columns:
//   total_stock           units in usable lots (of the branch when one is given, else of every branch)
//   stock_other_branches  the same over the other branches (text search with a branch only; else 0)
//   ubicaciones           "<habitual>;<codes>" of the branch's location row, or null
//   barcodes_csv          the barcodes joined with ",", primary first, then as stored
// Usable lots are those of kUsableLotCondition (lots_repository.h): the stock shown is the stock a sale
// can take.

struct ProductSearch
{
    QString search {}; // trimmed; empty lists the sellable catalogue
    QString branchId {}; // empty: every branch
    int limit = 30;
};

struct ProductSearchResult
{
    db::Rows data {};
    qint64 total = 0; // matching products without the limit
};

// Free text: accent- and case-blind over the stored search text, the raw columns of rows without one,
// and partial barcodes; typed "%" and "_" match themselves. With text, in-stock products first, then
// those whose search text starts with it, then by description. Served from the in-memory catalogue index
// (catalog_index.h) when it can be, with exactly the rows and order of the statement below; for a till's
// database by its searcher (catalog_search.h), whose worker this waits for.
ProductSearchResult searchLocalProducts(db::Database& db, const Clock& clock, const ProductSearch& query);

// The same search as one statement over the tables: the reference the index is held to, and the
// fallback when the index cannot serve.
ProductSearchResult searchLocalProductsByStatement(db::Database& db, const Clock& clock, const ProductSearch& query);

class CatalogIndex;

// The search read through `db` at `now`, from `index` (read through `db` as well) when it can serve, else by
// the statement. None when `giveUp` says so between the index's answer and the reading of its rows.
std::optional<ProductSearchResult> searchLocalProductsWith(db::Database& db, CatalogIndex* index,
    const ProductSearch& query, const QDateTime& now, const std::function<bool()>& giveUp = {});

struct AlternativesQuery
{
    QString productId {};
    QString branchId {};
    int limit = 20;
};

// Substitutes in stock: same ATC code or active ingredients ("ingredient"), or, unless the product needs a
// prescription, the same first therapeutic use ("therapeutic"); cheapest first.
db::Rows findLocalAlternatives(db::Database& db, const Clock& clock, const AlternativesQuery& query);

// Active products among the ids, every column plus the derived values.
db::Rows findLocalProductsByIds(
    db::Database& db, const Clock& clock, const QStringList& ids, const QString& branchId = {});

// The active product with exactly this barcode, or else whose internal code equals it in any letter case.
std::optional<db::Row> findLocalProductByBarcode(
    db::Database& db, const Clock& clock, const QString& code, const QString& branchId = {});

// The same lookup as one statement (scans the catalogue for the internal code); the index's reference.
std::optional<db::Row> findLocalProductByBarcodeByStatement(
    db::Database& db, const Clock& clock, const QString& code, const QString& branchId = {});

// id -> description, inactive products included.
QHash<QString, QString> findLocalProductNamesByIds(db::Database& db, const QStringList& ids);

// id -> pmvp for products whose pmvp is above 0.
QHash<QString, double> pmvpLocalDe(db::Database& db, const QStringList& ids);

struct ProductLocation
{
    QStringList codigos {};
    QString habitual {}; // null when none

    bool operator==(const ProductLocation&) const = default;
};

std::optional<ProductLocation> parseProductLocation(const QString& text);

struct ScheduledPrice
{
    QString productId {};
    QString desde {}; // ISO-8601 as the server sends it
    double priceUsd = 0;
};

// The product table's text indexes serve only the plain search. An empty catalogue is filled without them
// (each row would go into three more trees) and they are built once at the end. Drops them when the
// catalogue is empty and says so; otherwise makes sure they are there (a pull stopped midway leaves them
// out).
bool dropTextIndexesWhenEmpty(db::Database& db);
void ensureTextIndexes(db::Database& db);

// Replaces the scheduled prices of these products with `items`; nothing at all without product ids.
void guardarPreciosProgramados(db::Database& db, const QStringList& productIds, const QList<ScheduledPrice>& items);

// Sets each product to its latest scheduled price due at `moment` and drops the due rows. Returns the
// number of products changed.
int aplicarPreciosQueEntraronEnVigencia(db::Database& db, const QDateTime& moment);
int aplicarPreciosQueEntraronEnVigencia(db::Database& db, const Clock& clock);

} // namespace talmir::data
