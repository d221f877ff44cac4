#include "sync/lot_pull.h"

#include "core/endpoints.h"
#include "data/catalog_index.h"
#include "data/lots_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/till_values.h"
#include "sync/delta_cursor.h"
#include "sync/pull_json.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcLotPull, "talmir.sync.lots")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

const QString kInsertLots = u"INSERT OR REPLACE INTO inventory_lots (id, product_id, branch_id, lot_number, "
                            u"expiration_date, quantity_available, sale_price, status, expiry_signal) VALUES"_s;
const QString kLotRow = u"(?,?,?,?,?,?,?,?,?)"_s;
const QString kDeleteLotsOf = u"DELETE FROM inventory_lots WHERE branch_id = ? AND product_id IN "
                              u"(SELECT value FROM json_each(?))"_s;
const QString kKnownProducts = u"SELECT id FROM products WHERE id IN (SELECT value FROM json_each(?))"_s;
// The branch's lots of the products in an id range (either end open), for a whole list.
const QString kClearAll = u"DELETE FROM inventory_lots WHERE branch_id = ?"_s;
const QString kClearAbove = u"DELETE FROM inventory_lots WHERE branch_id = ? AND product_id > ?"_s;
const QString kClearUpTo = u"DELETE FROM inventory_lots WHERE branch_id = ? AND product_id <= ?"_s;
const QString kClearBetween
    = u"DELETE FROM inventory_lots WHERE branch_id = ? AND product_id > ? AND product_id <= ?"_s;

struct LotAnswer
{
    bool complete = false;
    QStringList productIds; // of a change list
    QJsonArray lots;
    QJsonValue asOf;
};

QVariantList lotRow(const QJsonObject& lot)
{
    return { textField(lot, u"id"_s), textField(lot, u"productId"_s), textField(lot, u"branchId"_s),
        boundValue(lot.value(u"lotNumber"_s)), boundValue(lot.value(u"expirationDate"_s)),
        numberOr(lot.value(u"quantityAvailable"_s), 0),
        numberOf(lot.value(u"salePrice"_s)).has_value() ? QVariant(*numberOf(lot.value(u"salePrice"_s))) : QVariant(),
        boundValue(lot.value(u"status"_s)), boundValue(lot.value(u"expirySignal"_s)) };
}

void clearRange(db::Database& db, const QString& branchId, const QString& above, const QString& upTo)
{
    if (above.isNull() && upTo.isNull())
        db.execute(kClearAll, { branchId });
    else if (upTo.isNull())
        db.execute(kClearAbove, { branchId, above });
    else if (above.isNull())
        db.execute(kClearUpTo, { branchId, upTo });
    else
        db.execute(kClearBetween, { branchId, above, upTo });
}

QCoro::Task<LotAnswer> fetch(SyncContext* context, QString branchId, std::optional<QString> cursor)
{
    LotAnswer result;
    QueryParams query { { u"branchId"_s, branchId }, { u"sellableOnly"_s, u"true"_s } };
    if (cursor)
        query.append({ u"since"_s, *cursor });
    std::optional<BackendResponse> answer;
    bool notThere = false;
    try {
        answer = co_await getWithQuery(context->client, endpoints.inventory.stockFefoChanges, query);
    } catch (const BackendError& error) {
        if (getHttpStatus(error) != 404)
            throw;
        notThere = true;
    }
    if (notThere) {
        // An older server: the whole list, with no moment to ask from next time.
        const QueryParams whole { { u"branchId"_s, branchId }, { u"sellableOnly"_s, u"true"_s } };
        const auto all = co_await getWithQuery(context->client, endpoints.inventory.stockFefo, whole);
        if (!all.data.isArray())
            throw ChainedError(LOTES_ILEGIBLES);
        result.complete = true;
        result.lots = all.data.toArray();
        co_return result;
    }
    const auto body = answer->data.toObject();
    const auto ids = body.value(u"productIds"_s);
    const auto lots = body.value(u"lots"_s);
    if (!lots.isArray() || !(ids.isNull() || ids.isArray()))
        throw ChainedError(LOTES_ILEGIBLES);
    result.complete = ids.isNull();
    for (const auto& id : ids.toArray())
        result.productIds.append(id.toString());
    result.lots = lots.toArray();
    result.asOf = body.value(u"asOf"_s);
    co_return result;
}

} // namespace

LotPulls::LotPulls(const SyncContext& context, int lotsPerChunk)
    : m_context(context)
    , m_lotsPerChunk(std::max(1, lotsPerChunk))
{ }

QCoro::Task<int> LotPulls::pullLots(const QString& branchId, bool force, const QString& caller)
{
    if (isRunning() && !force) {
        auto running = m_running;
        return Run::result(running);
    }
    auto run = std::make_shared<Run>();
    auto previous = isRunning() ? m_running : nullptr;
    m_running = run;
    const QString branch = branchId;
    const QString name = caller;
    launch(run, previous, branch, force, name);
    return Run::result(run);
}

QCoro::Task<> LotPulls::launch(
    std::shared_ptr<Run> run, std::shared_ptr<Run> previous, QString branchId, bool force, QString caller)
{
    if (previous)
        co_await Run::settled(previous);
    auto& db = m_context.db;
    const auto& clock = m_context.clock;
    try {
        const QString dataset = lotsDataset(branchId);
        const auto cursor = leerCursorDelta(db, clock, dataset, force, kLotsFullEveryMs);
        const auto answer = co_await fetch(&m_context, branchId, cursor);
        const int received = static_cast<int>(answer.lots.size());

        if (answer.complete && answer.lots.isEmpty()) {
            // An empty whole list is not trusted to empty the branch's stock.
            qCWarning(lcLotPull).noquote()
                << "[" + caller + "] el servidor no envió lotes: se conservan los que había.";
            run->finish(0);
            co_return;
        }

        // Lots by product. A whole list goes in product id order, so that each chunk also clears the
        // lots of the products between its ids that the list no longer names.
        QHash<QString, QList<QVariantList>> byProduct;
        QStringList products = answer.productIds;
        QSet<QString> named(products.begin(), products.end());
        for (const auto& value : answer.lots) {
            const auto lot = value.toObject();
            const auto productId = textField(lot, u"productId"_s);
            auto row = lotRow(lot);
            if (textField(lot, u"branchId"_s).isEmpty())
                row[2] = branchId;
            if (!named.contains(productId)) {
                named.insert(productId);
                products.append(productId);
            }
            byProduct[productId].append(row);
        }
        if (answer.complete)
            std::sort(products.begin(), products.end());

        // In chunks: each replaces its products' lots and deducts the queued sales of those products in
        // one transaction, so no product is ever seen with half its lots; the event loop gets a turn
        // between chunks.
        int skipped = 0;
        QString lower;
        qsizetype from = 0;
        do {
            QStringList chunk;
            int lotsInChunk = 0;
            while (from < products.size() && (chunk.isEmpty() || lotsInChunk < m_lotsPerChunk)
                && chunk.size() < kProductIdsPerDelete) {
                chunk.append(products[from]);
                lotsInChunk += static_cast<int>(byProduct.value(products[from]).size());
                ++from;
            }
            const bool last = from >= products.size();
            const QString chunkIds = data::jsonText(QJsonArray::fromStringList(chunk));
            db.transaction([&] {
                QSet<QString> known;
                for (const auto& row : db.select(kKnownProducts, { chunkIds }))
                    known.insert(row.value(u"id"_s).toString());
                if (answer.complete)
                    clearRange(db, branchId, lower, last ? QString() : chunk.last());
                else
                    db.execute(kDeleteLotsOf, { branchId, chunkIds });
                QList<QVariantList> rows;
                for (const auto& productId : chunk) {
                    // A lot of a product the mirror does not hold yet would break its reference: it
                    // comes with a later pull, once the product is there.
                    if (known.contains(productId))
                        rows += byProduct.value(productId);
                    else
                        skipped += static_cast<int>(byProduct.value(productId).size());
                }
                db.insertInBatches(kInsertLots, kLotRow, rows);
                descontarLoVendidoSinSubir(db, clock, branchId, caller, known);
            });
            if (!chunk.isEmpty())
                lower = chunk.last();
            if (!last)
                co_await yieldToEventLoop();
        } while (from < products.size());
        if (skipped > 0) {
            qCInfo(lcLotPull).noquote() << "[" + caller + "]" << skipped
                                        << "lote(s) de productos que esta caja aún no tiene: quedan para después.";
        }
        guardarCursorDelta(db, clock, dataset, answer.asOf, answer.complete);
        data::invalidateCatalogIndex(db);
        run->finish(received);
    } catch (...) {
        run->fail(std::current_exception());
    }
}

void descontarLoVendidoSinSubir(db::Database& db, const Clock& clock, const QString& branchId, const QString& caller,
    const std::optional<QSet<QString>>& productIds)
{
    try {
        QList<data::SaleLine> lines;
        for (const auto& item : data::unsyncedSaleItems(db, branchId)) {
            if (!productIds || productIds->contains(item.productId))
                lines.append({ item.productId, item.quantity });
        }
        if (lines.isEmpty())
            return;
        data::PlanOptions options;
        options.allowShortfall = true;
        const auto plan = data::planLocalSaleLots(db, clock, lines, branchId, options);
        data::applyLotPlan(db, plan);
        qCInfo(lcLotPull).noquote() << "[" + caller + "]" << lines.size()
                                    << "línea(s) en cola descontadas de la foto de stock.";
    } catch (const std::exception& error) {
        qCWarning(lcLotPull).noquote() << "[" + caller + "] no se pudo descontar lo vendido sin subir:"
                                       << QString::fromUtf8(error.what());
    }
}

} // namespace talmir::sync
