#pragma once

// The product catalogue pulled page by page (a full download, or the products changed since the
// bootstrap's cursor), with barcodes and scheduled prices; a forced pull also drops the products the
// server no longer lists.

#include "sync/sync_context.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariantList>

#include <QCoroTask>

namespace talmir::sync {

// The columns of `products` the pull writes, in order (`updated_at` is added by the statement).
extern const QStringList PRODUCT_COLUMNS;

inline constexpr int kProductsPage = 200;
// The largest number of 28-value rows within 900 bound values.
inline constexpr int kProductsPerUpsert = 32;
inline constexpr int kBarcodesPerInsert = 200;
inline constexpr int kIdsPerDelete = 400;
// Pages read while a write runs are written together, in transactions of about this many products.
inline constexpr int kProductsPerTransaction = 2'000;
// Pages read and not yet written, at most; the next page waits for the writer beyond it.
inline constexpr int kProductsQueued = 4'000;
// Pages asked for and read while the pull waits for the writer.
inline constexpr int kProductPagesAhead = 6;

// Names of `sync_metadata` rows the pull reads.
inline const QString kMetaChronicUse = QStringLiteral("products_con_uso_cronico");
inline const QString kMetaProductsDelta = QStringLiteral("products_delta");
inline const QString kMetaProducts = QStringLiteral("products");

// The distinct names, in order, joined with " | "; null when none.
QString summariseActiveIngredients(const QJsonArray& activeIngredients);
QString summariseTherapeuticUses(const QJsonArray& activeIngredients);

// The 28 values of a product, in PRODUCT_COLUMNS order.
QVariantList productRow(const QJsonObject& product);

// The multi-row upsert of `rows` products: never a replace, which would delete the product's lots and
// barcodes through their cascading keys.
QString productUpsertStatement(int rows);

struct ProductPull
{
    int received = 0;
    QJsonValue asOf; // of the first page; the bootstrap stores the cursor from it
};

// Pages of 200 from the server, written on the database's background connection in transactions of a few
// pages (sync/background_writes.h). Throws on a failed request; the pages written stay.
QCoro::Task<ProductPull> pullProducts(SyncContext& context, const QString& branchId, bool force);

} // namespace talmir::sync
