#pragma once

#include "db/database.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::data {

// The catalogue held in memory for the search box: each product's folded search text, raw columns and
// barcodes laid out in description order, its flags, and its usable lots. A search then costs one pass
// over memory instead of a scan of `products` with a stock subquery per row, and only the rows shown are
// read from the database.
//
// One index per open connection, created on first use. It keeps itself current: temporary triggers on
// that connection (never part of the schema) note which products, barcodes and lots change, and the next
// search reloads just those; commits by other connections or a schema change reload everything. It never
// answers inside an open transaction (what it would read may still be rolled back); the caller then runs
// the plain statement.
class CatalogIndex
{
public:
    struct Selection
    {
        QStringList ids; // in display order, at most the limit
        qint64 total = 0;
    };

    // The index of this connection, attaching it on first use; null when it cannot be attached.
    static CatalogIndex* of(db::Database& db);

    // Everything is read again on next use. The catalogue pulls call it after writing.
    void invalidate();

    // The ids the catalogue search would list, in its order, and how many match. `text` is the trimmed
    // text typed (empty lists the sellable catalogue), `normalized` its normalised form. Nothing when
    // the index cannot serve this call.
    std::optional<Selection> select(db::Database& db, const QString& text, const QString& normalized,
        const QString& branchId, int limit, const QDateTime& now);

    // Products whose internal code equals `code` ignoring ASCII letter case, as SQLite's UPPER() compares.
    std::optional<QStringList> productsWithInternalCode(db::Database& db, const QString& code);

    // Called by the triggers: kind 0 for a product or its barcodes, 1 for its lots.
    void touched(int kind, const char* productId);

    CatalogIndex(const CatalogIndex&) = delete;
    CatalogIndex& operator=(const CatalogIndex&) = delete;
    ~CatalogIndex();

private:
    CatalogIndex();
    bool refreshed(db::Database& db); // false: the index cannot answer now

    struct State;
    State* m_state;
};

// Drops what the index of this connection holds, if it has one.
void invalidateCatalogIndex(db::Database& db);

} // namespace talmir::data
