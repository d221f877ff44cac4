#pragma once

#include "db/database.h"

#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace talmir::data {

// The catalogue held in memory for the search box: each product's folded search text, raw columns and
// barcodes laid out in description order, its flags, and its usable lots. A search then costs one pass
// over memory instead of a scan of `products` with a stock subquery per row, and only the rows shown are
// read from the database.
//
// An index reads through one connection, and is used on that connection's thread only. It is built on a
// thread of its own, from a connection of its own, and then kept current: temporary triggers (never part
// of the schema) on the till's connection and on its background connection note which products, barcodes
// and lots change, and the next search reads just those, beside the built index. What the connection it
// reads through writes is noted at once; what the others write, once committed. When too much changed to
// read that way, or another program wrote to the file, the index is built again off this thread. It never
// answers inside an open transaction (what it would read may still be rolled back); the caller then runs
// the plain statement.
//
// A connection may have an index of its own (of()); the till's searches use the index of the search
// connection (catalog_search.h), which follows the till's connections.
class CatalogIndex
{
public:
    struct Selection
    {
        QStringList ids; // in display order, at most the limit
        qint64 total = 0;
    };

    // The index of this connection, attaching it on first use; null when it cannot be attached (inside a
    // transaction, for one).
    static CatalogIndex* of(db::Database& db);

    // The connection's own index when it has one; never makes one.
    static CatalogIndex* attached(db::Database& db);

    // An index of no connection of the till's: it reads through another one (of the same file, used on
    // one thread) and follows what `till` and its background connection commit. Made on `till`'s thread,
    // outside a transaction; null for a database without a background connection.
    static std::unique_ptr<CatalogIndex> following(db::Database& till);

    // Everything is read again, by a build off this thread. From any thread.
    void invalidate();

    // The ids the catalogue search would list, in its order, and how many match. `text` is the trimmed
    // text typed (empty lists the sellable catalogue), `normalized` its normalised form. Nothing when
    // the index cannot serve this call. Waits for a build only when the index has none it can use.
    std::optional<Selection> select(db::Database& db, const QString& text, const QString& normalized,
        const QString& branchId, int limit, const QDateTime& now);

    // Products whose internal code equals `code` ignoring ASCII letter case, as SQLite's UPPER() compares.
    std::optional<QStringList> productsWithInternalCode(db::Database& db, const QString& code);

    // Starts a build off this thread when the index has none it can use, or when what changed since its
    // last build is better folded into a new one. The future ends when that build has (at once when none
    // is needed). Never waits.
    QFuture<void> prepare(db::Database& db);

    // Takes a finished build and reads what changed since, on this thread. Quick once prepare()'s future
    // has ended; otherwise it waits for the build.
    void catchUp(db::Database& db);

    // Called by the triggers, from whichever thread writes: kind 0 for a product or its barcodes, 1 for its
    // lots.
    void touched(int kind, const char* productId);

    CatalogIndex(const CatalogIndex&) = delete;
    CatalogIndex& operator=(const CatalogIndex&) = delete;
    ~CatalogIndex();

private:
    friend struct CatalogWatch;
    explicit CatalogIndex(QByteArray path);
    bool refreshed(db::Database& db); // false: the index cannot answer now

    struct State;
    State* m_state;
};

// Drops what the indexes of this till's connection hold: its own, and its searcher's (catalog_search.h).
void invalidateCatalogIndex(db::Database& db);

// The index that searches of `db` use made ready for the next search without holding this thread: built
// off it when needed (CatalogIndex::prepare). The future ends once a catch-up is quick; on the searcher's
// worker, once it is done.
QFuture<void> prepareCatalogIndex(db::Database& db);

// CatalogIndex::catchUp of that index: the connection's own on this thread, the searcher's on its worker
// (without waiting for it).
void catchUpCatalogIndex(db::Database& db);

} // namespace talmir::data
