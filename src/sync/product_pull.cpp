/*
 * Copies the server's sellable products into the local mirror, as a delta since a stored time or
 * as a whole list. Pages are fetched and parsed ahead on workers, checked in page order by the
 * paging guard, then written off the calling thread in that same order. Only a forced read that
 * arrived complete goes on to delete local products the server did not list. The coroutine owns
 * the sequence: text indexes dropped if empty, pages written, writes finished, indexes ensured,
 * removal, and last the mark that allows later deltas. The answer's asOf goes back to the caller
 * rather than being stored here.
 */
#include "sync/product_pull.h"

#include "core/endpoints.h"
#include "data/catalog_repository.h"
#include "data/till_values.h"
#include "sync/background_writes.h"
#include "sync/pages_ahead.h"
#include "sync/pull_json.h"
#include "sync/pull_timings.h"
#include "sync/shared_run.h"
#include "sync/sqlite_time.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QSet>

Q_LOGGING_CATEGORY(lcProductPull, "talmir.sync.products")

using namespace Qt::StringLiterals;

namespace talmir::sync {

// Position matters twice: productRow returns its values in exactly this order, and
// productUpsertStatement takes the first entry to be the conflict key it must not update. A new
// column needs its value at the same place in productRow, or the values after it shift into the
// wrong columns. updated_at is not listed because the SQL fills it itself.
const QStringList PRODUCT_COLUMNS { u"id"_s, u"ean"_s, u"internal_code"_s, u"description"_s, u"short_name"_s,
    u"category_id"_s, u"category_name"_s, u"brand_id"_s, u"brand_name"_s, u"presentation"_s, u"tax_type"_s, u"pmvp"_s,
    u"requires_recipe"_s, u"is_controlled"_s, u"is_antibiotic"_s, u"unit_of_measure"_s, u"is_active"_s,
    u"current_price_usd"_s, u"active_ingredients"_s, u"therapeutic_uses"_s, u"atc_code"_s, u"total_stock"_s,
    u"sells_fractioned"_s, u"units_per_package"_s, u"product_type"_s, u"search_text"_s, u"is_chronic_use"_s,
    u"daily_dose"_s };

namespace {

const QString kMetaTime = u"SELECT last_pulled_at FROM sync_metadata WHERE table_name = ?"_s;
const QString kWriteMeta = u"INSERT INTO sync_metadata (table_name, last_pulled_at, row_count) VALUES (?, ?, ?) "
                           u"ON CONFLICT(table_name) DO UPDATE SET last_pulled_at = excluded.last_pulled_at, "
                           u"row_count = excluded.row_count"_s;
const QString kDeleteBarcodesOf
    = u"DELETE FROM product_barcodes WHERE product_id IN (SELECT value FROM json_each(?))"_s;
// OR REPLACE lets an incoming row that collides with another one on a unique key take its place,
// instead of failing the page's transaction.
const QString kInsertBarcodes
    = u"INSERT OR REPLACE INTO product_barcodes (id, product_id, barcode, is_primary) VALUES"_s;
const QString kBarcodeRow = u"(?,?,?,?)"_s;
// Paging by rowid rather than by OFFSET keeps the walk correct while rows are being deleted:
// removing rows already read does not shift the ones still ahead.
const QString kLocalProductPage = u"SELECT rowid AS rid, id FROM products WHERE rowid > ? ORDER BY rowid LIMIT ?"_s;
constexpr int kRemovalPage = 5'000;
const QString kDeleteProducts = u"DELETE FROM products WHERE id IN (SELECT value FROM json_each(?))"_s;

// Blank and repeated names collapse before joining, so "Ibuprofeno", "" and "Ibuprofeno" give just
// "Ibuprofeno" with no separator. With nothing left the result is a null string.
QString joinedDistinct(const QStringList& names)
{
    const auto distinct = data::distinctNonEmpty(names);
    return distinct.isEmpty() ? QString() : distinct.join(u" | "_s);
}

// An invalid QVariant binds as SQL NULL, which keeps an unknown price distinct from a price of 0.
QVariant numberOrNull(const QJsonValue& value)
{
    const auto number = numberOf(value);
    return number ? QVariant(*number) : QVariant();
}

QVariant flag(const QJsonValue& value)
{
    return truthy(value) ? 1 : 0;
}

// An absent or null record turns into an empty object, so its name is undefined and the column
// gets NULL; a product without brand or category needs no case of its own.
QVariant nameOf(const QJsonValue& record)
{
    const auto name = record.toObject().value(u"name"_s);
    return name.isUndefined() ? QVariant() : boundValue(name);
}

// nullopt means the table has no row for that name, which pull reads as "never done".
std::optional<QString> metaTime(db::Database& db, const QString& table)
{
    const auto rows = db.select(kMetaTime, { table });
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first().value(u"last_pulled_at"_s).toString();
}

// A product the mirror cannot hold (no id, no description) is left out rather than failing its page.
bool writable(const QJsonObject& product)
{
    return !textField(product, u"id"_s).isEmpty() && !textField(product, u"description"_s).isEmpty();
}

// One upsert's worth of products, with their barcodes and scheduled prices, ready to bind.
struct PreparedChunk
{
    // Counts the row groups of the statement, so `values` must hold this many times the number of
    // PRODUCT_COLUMNS.
    int size = 0;
    // One flat list, product after product, as the multi-row INSERT binds it.
    QVariantList values;
    // Includes products with neither barcodes nor prices, so that writePage also clears the
    // barcodes of a product that lost its last one.
    QStringList ids;
    QList<QVariantList> barcodes;
    QList<data::ScheduledPrice> prices;
};

// A page of the product list read into rows. Built on a worker thread: a page is hundreds of
// kilobytes, and every product's search text is folded.
struct PreparedPage
{
    bool readable = false;
    qint64 readMs = 0; // the worker's time reading it
    int rows = 0; // products in the page, written or not
    std::optional<qint64> total; // unknown: the list ends with an empty page
    QJsonValue asOf;
    // Ids of the whole page, including products left out as unwritable. A product listed without
    // description thus still counts as listed, and its local row survives the removal.
    QStringList ids;
    int unwritable = 0;
    QList<PreparedChunk> chunks;
};

// Pages are read several at once: nothing here depends on the pages before.
PreparedPage preparePage(const QByteArray& body)
{
    QElapsedTimer timer;
    timer.start();
    PreparedPage prepared;
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return prepared;
    const auto answer = document.object();
    // An object without its list is not an empty page.
    if (!answer.value(u"data"_s).isArray())
        return prepared;
    prepared.readable = true;
    prepared.asOf = ownValue(answer.value(u"asOf"_s));
    prepared.total = totalOf(answer);
    const auto rows = answer.value(u"data"_s).toArray();
    prepared.rows = static_cast<int>(rows.size());
    PreparedChunk chunk;
    for (const auto& value : rows) {
        const auto product = value.toObject();
        const QString id = textField(product, u"id"_s);
        // Comes before the writable test on purpose: the paging guard and the removal need what
        // the server listed, not what could be stored.
        prepared.ids.append(id);
        if (!writable(product)) {
            ++prepared.unwritable;
            continue;
        }
        chunk.values += productRow(product);
        chunk.ids.append(id);
        ++chunk.size;
        for (const auto& entry : product.value(u"proximosPrecios"_s).toArray()) {
            const auto price = entry.toObject();
            chunk.prices.append({ id, textField(price, u"desde"_s), numberOr(price.value(u"priceUsd"_s), 0) });
        }
        for (const auto& entry : product.value(u"barcodes"_s).toArray()) {
            const auto barcode = entry.toObject();
            const auto code = textField(barcode, u"barcode"_s);
            if (!code.isEmpty())
                chunk.barcodes.append(
                    { boundValue(barcode.value(u"id"_s)), id, code, flag(barcode.value(u"isPrimary"_s)) });
        }
        // Full chunks are closed here and the remainder after the loop. If the limit were 100, 250
        // writable products would give chunks of 100, 100 and 50; a page with none gives no chunk,
        // so no statement is built for zero rows.
        if (chunk.size == kProductsPerUpsert) {
            prepared.chunks.append(chunk);
            chunk = PreparedChunk();
        }
    }
    if (chunk.size > 0)
        prepared.chunks.append(chunk);
    prepared.readMs = timer.elapsed();
    return prepared;
}

// The pages in order, on a worker: `seen` counts each page's ids for the paging guard and, in a whole read,
// keeps them.
void countPage(const std::shared_ptr<PagesSeen>& seen, const QStringList& ids, bool keepIds)
{
    seen->page(ids);
    if (keepIds && !seen->stopped) {
        for (const auto& id : ids)
            seen->ids.insert(id);
    }
}

// The page, inside the writer's transaction: chunk after chunk, its upsert, its scheduled prices, its
// barcodes.
void writePage(db::Database& db, const PreparedPage& page)
{
    for (const auto& chunk : page.chunks) {
        db.execute(productUpsertStatement(chunk.size), chunk.values);
        data::guardarPreciosProgramados(db, chunk.ids, chunk.prices);
        // Barcodes are replaced as a set: deleting those of all the chunk's products first makes a
        // code dropped by the server disappear here too. The delete and the inserts share one
        // transaction, so a failure between them does not leave products without codes.
        db.execute(kDeleteBarcodesOf, { data::jsonText(QJsonArray::fromStringList(chunk.ids)) });
        for (qsizetype b = 0; b < chunk.barcodes.size(); b += kBarcodesPerInsert)
            db.insertInBatches(kInsertBarcodes, kBarcodeRow, chunk.barcodes.mid(b, kBarcodesPerInsert));
    }
}

// The same filters apply to deltas and whole lists. In a forced read, a local product that falls
// outside them is missing from the ids received and is therefore removed from the mirror.
QCoro::Task<BackendResponse> requestPage(
    BackendClient& client, int page, const QString& branchId, const std::optional<QString>& cursor)
{
    RequestOptions options;
    options.query = { { u"page"_s, QString::number(page) }, { u"limit"_s, QString::number(kProductsPage) },
        { u"branchId"_s, branchId }, { u"isActive"_s, u"true"_s }, { u"sellableOnly"_s, u"true"_s },
        { u"sellableProductOnly"_s, u"true"_s } };
    if (cursor)
        options.query.append({ u"updatedSince"_s, *cursor });
    // The body stays as bytes so that preparePage can parse it on a worker.
    options.rawBody = true;
    QString path = endpoints.products.root;
    return client.get(path, options);
}

// A page asked for and read into rows on a worker; the body is handed over and freed there.
QCoro::Task<PreparedPage> fetchPage(
    BackendClient* client, int page, QString branchId, std::optional<QString> cursor, PullTimings* timings)
{
    QElapsedTimer waited;
    waited.start();
    auto answer = co_await requestPage(*client, page, branchId, cursor);
    // Summed per page, and pages overlap: two requests of 300 ms running together add 600 ms, so
    // the total can exceed the time that really passed.
    if (timings)
        timings->httpMs += waited.elapsed();
    QByteArray body = std::move(answer.body);
    auto reading = QtConcurrent::run(preparePage, std::move(body));
    PreparedPage read = co_await reading;
    reading = {}; // the page is ours alone: none of it is freed here
    // The worker reports its time inside the page and it is added here, after the await, so the
    // worker never writes to the shared timings.
    if (timings)
        timings->jsonMs += read.readMs;
    co_return read;
}

// The local products the server no longer lists, read and deleted a page at a time, on the background
// connection when there is one: reading a large catalogue here would hold the window.
void removeProductsNotOnServer(db::Database& db, const QSet<QString>& received)
{
    // Rowids start at 1 by default, so -1 lets the first query begin at the start of the table.
    qint64 after = -1;
    int removed = 0;
    for (;;) {
        const auto rows = db.select(kLocalProductPage, { after, kRemovalPage });
        if (rows.isEmpty())
            break;
        QStringList gone;
        for (const auto& row : rows) {
            const auto id = row.value(u"id"_s).toString();
            if (!received.contains(id))
                gone.append(id);
        }
        // Taken from the last row read, whether it is deleted or not, so each query moves forward
        // and the loop ends.
        after = rows.last().value(u"rid"_s).toLongLong();
        if (!gone.isEmpty()) {
            // One transaction per local page, split into deletes of kIdsPerDelete ids; a failure
            // later on keeps the pages already removed.
            db.transaction([&] {
                for (qsizetype from = 0; from < gone.size(); from += kIdsPerDelete) {
                    db.execute(
                        kDeleteProducts, { data::jsonText(QJsonArray::fromStringList(gone.mid(from, kIdsPerDelete))) });
                }
            });
            removed += static_cast<int>(gone.size());
        }
        // A short page is the last one. With 12,000 local products the reads return 5,000, 5,000
        // and 2,000 and no fourth query runs; with exactly 10,000, the third comes back empty and
        // ends the loop above.
        if (rows.size() < kRemovalPage)
            break;
    }
    if (removed > 0)
        qCInfo(lcProductPull).noquote() << "[productos]" << removed << "producto(s) que el servidor ya no lista.";
}

// The context comes as a pointer and must live until the task ends; the branch is the coroutine's
// own copy.
QCoro::Task<ProductPull> pull(SyncContext* context, QString branchId, bool force)
{
    auto& db = context->db;
    std::optional<QString> cursor;
    // Without this mark no delta is asked for, even if a product cursor exists: the whole list is
    // read once, and the mark is written at the end.
    const bool knowsChronicUse = metaTime(db, kMetaChronicUse).has_value();
    if (!force && knowsChronicUse) {
        // The delta's own time is preferred; the time under kMetaProducts serves only when there
        // is none. With neither, the read is whole.
        cursor = metaTime(db, kMetaProductsDelta);
        if (!cursor)
            cursor = metaTime(db, kMetaProducts);
    }
    const bool full = !cursor;

    ProductPull result;
    auto seen = std::make_shared<PagesSeen>(u"productos"_s); // its ids: those received, in a whole read
    bool complete = false;
    PullTimings* timings = context->timings;
    // Must come before the first page is written; its counterpart, ensureTextIndexes, runs once
    // the writes have finished.
    co_await runOffThread(db, [](db::Database& connection) { data::dropTextIndexesWhenEmpty(connection); });
    BackgroundWrites writes(db, timings, kProductsPerTransaction, kProductsQueued);
    // Once the first page has given the list's length, the pages after it are asked for and read while
    // this one is written; every page is written off this thread.
    PagesAhead<PreparedPage> ahead([client = &context->client, branchId, cursor, timings](
                                       int number) { return fetchPage(client, number, branchId, cursor, timings); },
        kProductPagesAhead);
    int lastListed = 0; // the last page the list's length names
    for (int page = 1;; ++page) {
        // On page 1 nothing is known of the length, so only that page is asked for. Later turns
        // top up the requests towards the last listed page.
        ahead.askUpTo(std::max(page, lastListed));
        QElapsedTimer waited;
        waited.start();
        auto asked = ahead.take();
        PreparedPage read = co_await std::move(asked);
        auto prepared = std::make_shared<PreparedPage>(std::move(read));
        if (!prepared->readable)
            throw ChainedError(u"La lista de productos llegó ilegible: se conserva la que había."_s);
        if (page == 1) {
            result.asOf = prepared->asOf;
            if (prepared->total) {
                // Rounds up: if a page held 500 products, a total of 1,001 would give (1,001 +
                // 499) / 500 = 3 pages. The cap keeps an absurd total from asking for pages beyond
                // the guard's limit.
                lastListed = static_cast<int>(
                    std::min<qint64>(PagingGuard::kMaxPages, (*prepared->total + kProductsPage - 1) / kProductsPage));
                ahead.askUpTo(lastListed);
            }
        }
        if (prepared->rows == 0) {
            // Without a total an empty page is the end; with one, a list cut short is not whole.
            complete = !prepared->total || result.received >= *prepared->total;
            break;
        }
        // Awaited before the page is queued for writing, so a page that trips the guard is never
        // handed to the writer.
        auto counting = QtConcurrent::run(countPage, seen, prepared->ids, force);
        co_await counting;
        if (timings)
            timings->pageWaitMs += waited.elapsed();
        if (seen->stopped)
            std::rethrow_exception(seen->stopped);
        const bool last = endsList(result.received + prepared->rows, prepared->total);
        if (prepared->unwritable > 0) {
            qCWarning(lcProductPull).noquote()
                << "[productos]" << prepared->unwritable << "producto(s) sin id o sin descripción: no se guardan.";
        }
        // Without a total nothing has been asked beyond this page; asking now lets the next one
        // download while this one is written.
        if (!last && ahead.empty())
            ahead.askUpTo(page + 1);
        result.received += prepared->rows;
        // Copied out because the next statement moves `prepared` into the unit, after which it can
        // no longer be read.
        const int rows = prepared->rows;
        BackgroundWrites::Unit unit = [page = std::shared_ptr<const PreparedPage>(std::move(prepared))](
                                          db::Database& connection) { writePage(connection, *page); };
        co_await writes.add(std::move(unit), rows);
        if (last) {
            complete = true;
            break;
        }
    }
    // Has to precede the indexes and the removal, which both work on the table as the pages leave
    // it.
    co_await writes.finish();
    co_await runOffThread(db, [](db::Database& connection) { data::ensureTextIndexes(connection); });

    // Tests `force` and not `full`: an unforced first read is also whole, but countPage kept no
    // ids for it, so there is nothing to compare the local products with.
    if (force) {
        // Only a whole list says what the server no longer has: an empty or cut-short answer keeps the
        // catalogue as it is.
        if (seen->ids.isEmpty()) {
            qCWarning(lcProductPull).noquote()
                << "[productos] el servidor no envió productos: se conserva el catálogo.";
        } else if (!complete) {
            qCWarning(lcProductPull).noquote()
                << "[productos] la lista llegó incompleta: no se retira ningún producto.";
        } else {
            // The ids received (200,000 at a large catalogue) go with the removal and are freed on its thread.
            BackgroundWrites::Unit removal = [received = std::move(seen)](db::Database& connection) {
                removeProductsNotOnServer(connection, received->ids);
            };
            co_await runOffThread(db, std::move(removal));
        }
    }
    // Reached only if nothing above threw, so a first read that fails leaves no mark and the next
    // pull reads the whole list again. The count stored is of products received, including those
    // not written.
    if (full)
        db.execute(kWriteMeta, { kMetaChronicUse, isoText(context->clock.now()), result.received });
    co_return result;
}

} // namespace

QString summariseActiveIngredients(const QJsonArray& activeIngredients)
{
    QStringList names;
    for (const auto& entry : activeIngredients)
        names.append(textField(entry.toObject().value(u"activeIngredient"_s).toObject(), u"name"_s));
    return joinedDistinct(names);
}

// Uses are gathered across all ingredients before duplicates go, so one shared by two ingredients
// appears once.
QString summariseTherapeuticUses(const QJsonArray& activeIngredients)
{
    QStringList names;
    for (const auto& entry : activeIngredients) {
        const auto ingredient = entry.toObject().value(u"activeIngredient"_s).toObject();
        for (const auto& use : ingredient.value(u"therapeuticUses"_s).toArray())
            names.append(textField(use.toObject(), u"name"_s));
    }
    return joinedDistinct(names);
}

QVariantList productRow(const QJsonObject& p)
{
    const auto ingredients = p.value(u"activeIngredients"_s).toArray();
    const QString ingredientsText = summariseActiveIngredients(ingredients);
    const QString usesText = summariseTherapeuticUses(ingredients);
    QString atc;
    // The first ingredient that has a code decides: codes "" and "N02BE01" give "N02BE01", and any
    // after it are ignored.
    for (const auto& entry : ingredients) {
        atc = textField(entry.toObject().value(u"activeIngredient"_s).toObject(), u"atcCode"_s);
        if (!atc.isEmpty())
            break;
    }
    const auto brandName = nameOf(p.value(u"brand"_s));
    const auto taxType = textField(p, u"taxType"_s);
    const auto unit = textField(p, u"unitOfMeasure"_s);
    const auto dailyDose = numberOf(p.value(u"dailyDose"_s));
    // Holds the ingredient and use summaries as well as names and codes, so a product can be found
    // by what it contains or treats.
    const auto searchText = db::buildSearchText({ boundValue(p.value(u"description"_s)),
        boundValue(p.value(u"shortName"_s)), brandName, boundValue(p.value(u"internalCode"_s)),
        boundValue(p.value(u"ean"_s)), data::textOrNull(ingredientsText), data::textOrNull(usesText) });

    // Values are matched to PRODUCT_COLUMNS by position alone. An absent or null isActive counts
    // as active, while an explicit false gives 0; missing stock becomes 0; a daily dose of 0 or
    // less becomes NULL.
    return {
        textField(p, u"id"_s),
        boundValue(p.value(u"ean"_s)),
        boundValue(p.value(u"internalCode"_s)),
        textField(p, u"description"_s),
        boundValue(p.value(u"shortName"_s)),
        boundValue(p.value(u"categoryId"_s)),
        nameOf(p.value(u"category"_s)),
        boundValue(p.value(u"brandId"_s)),
        brandName,
        boundValue(p.value(u"presentation"_s)),
        // The columns cannot be null: their defaults stand in for an absent value.
        taxType.isEmpty() ? u"general"_s : taxType,
        numberOrNull(p.value(u"pmvpUsd"_s)),
        flag(p.value(u"requiresRecipe"_s)),
        flag(p.value(u"isControlled"_s)),
        flag(p.value(u"isAntibiotic"_s)),
        unit.isEmpty() ? u"UND"_s : unit,
        p.contains(u"isActive"_s) && !p.value(u"isActive"_s).isNull() ? flag(p.value(u"isActive"_s)) : QVariant(1),
        numberOrNull(p.value(u"currentPriceUsd"_s)),
        data::textOrNull(ingredientsText),
        data::textOrNull(usesText),
        data::textOrNull(atc),
        numberOr(p.value(u"totalStock"_s), 0),
        flag(p.value(u"sellsFractioned"_s)),
        numberOrNull(p.value(u"unitsPerPackage"_s)),
        boundValue(p.value(u"productType"_s)),
        searchText.isEmpty() ? QVariant() : QVariant(searchText),
        flag(p.value(u"isChronicUse"_s)),
        dailyDose && *dailyDose > 0 ? QVariant(*dailyDose) : QVariant(),
    };
}

// For 2 rows the text is the head, two groups of 28 placeholders separated by a comma, and the
// tail, binding 56 values. `rows` must be at least 1, and raising kProductsPerUpsert must keep 28
// times its value within SQLite's limit of bound variables.
QString productUpsertStatement(int rows)
{
    static const QString head
        = [] { return u"INSERT INTO products ("_s + PRODUCT_COLUMNS.join(u", "_s) + u", updated_at) VALUES "_s; }();
    static const QString group = [] {
        QString text = u"("_s;
        for (qsizetype i = 0; i < PRODUCT_COLUMNS.size(); ++i)
            text += u"?,"_s;
        return text + u"datetime('now'))"_s;
    }();
    static const QString tail = [] {
        QStringList sets;
        // Starts at 1 to skip id, the conflict key. The other columns take the incoming value even
        // when it is NULL, so a field the server cleared is cleared here. Updating in place also
        // keeps the row's rowid, which a REPLACE would not.
        for (qsizetype i = 1; i < PRODUCT_COLUMNS.size(); ++i)
            sets.append(PRODUCT_COLUMNS[i] + u" = excluded."_s + PRODUCT_COLUMNS[i]);
        sets.append(u"updated_at = excluded.updated_at"_s);
        return u" ON CONFLICT(id) DO UPDATE SET "_s + sets.join(u", "_s);
    }();
    QString sql = head;
    for (int i = 0; i < rows; ++i) {
        if (i > 0)
            sql += u',';
        sql += group;
    }
    return sql + tail;
}

QCoro::Task<ProductPull> pullProducts(SyncContext& context, const QString& branchId, bool force)
{
    // The copy is handed on by value, so the caller's string may go away while the task is
    // suspended; the context may not.
    const QString branch = branchId;
    return pull(&context, branch, force);
}

} // namespace talmir::sync
