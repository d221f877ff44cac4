/*
 * Keeps each branch's product locations in the local product_locations table in step with the
 * server and looks them up by product. A pull sends the stored huella, has the answer parsed and
 * sorted on a worker thread, then swaps the branch's rows range by range and stores the new huella
 * last. The direct replacement builds its rows the same way but swaps them all in one transaction.
 * A failed pull is not thrown to the caller: it gives 0.
 */
#include "sync/location_pull.h"

#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/sync_marks_repository.h"
#include "data/till_values.h"
#include "sync/pull_json.h"
#include "sync/shared_run.h"
#include "sync/upload_failure.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>

Q_LOGGING_CATEGORY(lcLocationPull, "talmir.sync.locations")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

const QString kDeleteBranch = u"DELETE FROM product_locations WHERE branch_id = ?"_s;
const QString kInsert = u"INSERT OR REPLACE INTO product_locations (product_id, branch_id, codes, habitual) VALUES"_s;
const QString kRow = u"(?,?,?,?)"_s;
const QString kOfProducts = u"SELECT product_id, codes, habitual FROM product_locations WHERE branch_id = ? "
                            u"AND product_id IN (SELECT value FROM json_each(?))"_s;
// The ids of a read travel as one JSON array in a single bound value, so the statement text is the
// same for 1 id or 500.
constexpr int kIdsPerRead = 500;
constexpr int kLocationsPerChunk = 2'000;
const QString kDeleteAbove = u"DELETE FROM product_locations WHERE branch_id = ? AND product_id > ?"_s;
const QString kDeleteUpTo = u"DELETE FROM product_locations WHERE branch_id = ? AND product_id <= ?"_s;
const QString kDeleteBetween
    = u"DELETE FROM product_locations WHERE branch_id = ? AND product_id > ? AND product_id <= ?"_s;

struct LocationAnswer
{
    bool readable = false;
    bool sinCambios = false;
    QString huella;
    // Counts the products the server listed, including those that locationRows drops, so it can
    // exceed the number of rows.
    int entries = 0;
    QList<QVariantList> rows; // by product id
};

// Values follow the column order of kInsert. The product id must stay first, because the sort and
// the chunk bounds read it with first(). Codes "A1" and "B2" are stored as "A1,B2".
QList<QVariantList> locationRows(const QString& branchId, const QJsonArray& productos)
{
    QList<QVariantList> rows;
    for (const auto& value : productos) {
        const auto entry = value.toObject();
        const auto productId = textField(entry, u"productId"_s);
        QStringList codes;
        for (const auto& code : entry.value(u"codigos"_s).toArray()) {
            // textField reads a field by name, so a code that is not a string is wrapped in a
            // one-key object to go through it.
            const auto text = code.isString() ? code.toString() : textField(QJsonObject { { u"c"_s, code } }, u"c"_s);
            if (!text.isEmpty())
                codes.append(text);
        }
        // A product listed without codes gets no row, so its old one disappears when its range is
        // cleared.
        if (productId.isEmpty() || codes.isEmpty())
            continue;
        rows.append({ productId, branchId, codes.join(u","_s), boundValue(entry.value(u"habitual"_s)) });
    }
    return rows;
}

// Runs on a worker thread: a branch's list can be large.
LocationAnswer readLocations(const QByteArray& body, const QString& branchId)
{
    LocationAnswer answer;
    const auto object = QJsonDocument::fromJson(body).object();
    if (object.value(u"sinCambios"_s).toBool()) {
        answer.readable = answer.sinCambios = true;
        return answer;
    }
    const auto productos = object.value(u"productos"_s);
    const auto huella = object.value(u"huella"_s);
    // Malformed JSON ends here too: it parses to an empty object, and the answer stays unreadable.
    if (!productos.isArray() || !huella.isString())
        return answer;
    answer.readable = true;
    answer.huella = huella.toString();
    answer.entries = static_cast<int>(productos.toArray().size());
    answer.rows = locationRows(branchId, productos.toArray());
    // Ranges depend on this order: unsorted, a later chunk's delete could remove rows that an
    // earlier chunk had just written.
    std::sort(answer.rows.begin(), answer.rows.end(),
        [](const QVariantList& a, const QVariantList& b) { return a.first().toString() < b.first().toString(); });
    return answer;
}

// Deletes the branch's rows with above < product_id <= upTo. A null bound is open, so two null
// bounds clear the whole branch.
void clearRange(db::Database& db, const QString& branchId, const QString& above, const QString& upTo)
{
    if (above.isNull() && upTo.isNull())
        db.execute(kDeleteBranch, { branchId });
    else if (upTo.isNull())
        db.execute(kDeleteAbove, { branchId, above });
    else if (above.isNull())
        db.execute(kDeleteUpTo, { branchId, upTo });
    else
        db.execute(kDeleteBetween, { branchId, above, upTo });
}

QCoro::Task<int> pull(SyncContext* context, QString branchId, bool force)
{
    auto& db = context->db;
    const QString key = locationsMarkKey(branchId);
    std::exception_ptr failure;
    try {
        RequestOptions options;
        options.rawBody = true;
        if (!force) {
            std::optional<QString> stored;
            try {
                // An unreadable mark only means that no huella is sent, as in a forced pull.
                stored = data::leerMarca(db, key);
            } catch (const std::exception&) { }
            if (stored && !stored->isEmpty())
                options.query.append({ u"huella"_s, *stored });
        }
        QString path = endpoints.inventory.ubicacionesDeLaCaja;
        const auto response = co_await context->client.get(path, options);
        const QByteArray body = response.body;
        auto reading = QtConcurrent::run(readLocations, body, branchId);
        const LocationAnswer answer = co_await reading;
        if (!answer.readable)
            throw ChainedError(UBICACIONES_ILEGIBLES);
        if (answer.sinCambios)
            co_return 0;
        // Product by product, in chunks of id ranges: each product shows its old or its new codes,
        // never none, and the event loop gets a turn between chunks.
        QString lower;
        qsizetype from = 0;
        // The body runs once even without rows, so an empty list clears the branch. With 4,500
        // rows of distinct ids, the chunks hold 2,000, 2,000 and 500: the first clears up to its
        // last id, the second between the two last ids, and the third everything above, including
        // products no longer listed.
        do {
            const auto chunk = answer.rows.mid(from, kLocationsPerChunk);
            from += chunk.size();
            const bool last = from >= answer.rows.size();
            db.transaction([&] {
                clearRange(db, branchId, lower, last ? QString() : chunk.last().first().toString());
                db.insertInBatches(kInsert, kRow, chunk);
            });
            if (!chunk.isEmpty())
                lower = chunk.last().first().toString();
            // The wait falls between transactions, so none is open while other work runs.
            if (!last)
                co_await yieldToEventLoop();
        } while (from < answer.rows.size());
        // Stored only after the last chunk. If one fails midway, the old huella remains and the
        // next unforced pull does not claim the new list.
        data::guardarMarca(db, context->clock, key, answer.huella);
        co_return answer.entries;
    } catch (...) {
        failure = std::current_exception();
    }
    // A 404 or a network error passes without a warning. Chunks already written stay.
    if (getHttpStatus(failure) != 404 && !isNetworkError(failure)) {
        qCWarning(lcLocationPull).noquote() << "[ubicaciones] no se pudieron poner al día; se quedan las que había:"
                                            << errorMessage(failure, u"sin detalle"_s);
    }
    co_return 0;
}

} // namespace

QString locationsMarkKey(const QString& branchId)
{
    return u"ubicaciones:"_s + branchId;
}

int replaceProductLocations(db::Database& db, const QString& branchId, const QJsonArray& productos)
{
    const auto rows = locationRows(branchId, productos);
    db.transaction([&] {
        db.execute(kDeleteBranch, { branchId });
        db.insertInBatches(kInsert, kRow, rows);
    });
    // Counts the rows built, not the products received as the pull does.
    return static_cast<int>(rows.size());
}

QHash<QString, data::ProductLocation> findProductLocations(
    db::Database& db, const QStringList& productIds, const QString& branchId)
{
    QHash<QString, data::ProductLocation> found;
    const auto ids = data::distinctNonEmpty(productIds);
    for (qsizetype from = 0; from < ids.size(); from += kIdsPerRead) {
        const auto slice = data::jsonText(QJsonArray::fromStringList(ids.mid(from, kIdsPerRead)));
        for (const auto& row : db.select(kOfProducts, { branchId, slice })) {
            // Rebuilds the "habitual;codes" text that parseProductLocation takes, for example
            // "A1;A1,B2". Products without a row or with text it cannot parse are missing from the
            // result.
            const auto text = data::textOf(row.value(u"habitual"_s)) + u';' + row.value(u"codes"_s).toString();
            if (const auto location = data::parseProductLocation(text))
                found.insert(row.value(u"product_id"_s).toString(), *location);
        }
    }
    return found;
}

QCoro::Task<int> pullProductLocations(SyncContext& context, const QString& branchId, bool force)
{
    // The coroutine takes the id by value, so the caller's string may go away during the request.
    // The context is held by pointer and must outlive the task.
    const QString branch = branchId;
    return pull(&context, branch, force);
}

} // namespace talmir::sync
