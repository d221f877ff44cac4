#include "sync/lot_pull.h"

#include "core/endpoints.h"
#include "data/catalog_index.h"
#include "data/lots_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/till_values.h"
#include "sync/delta_cursor.h"
#include "sync/pull_json.h"
#include "sync/wal_offload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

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

// A lots answer read into rows by product, off the GUI thread.
struct LotAnswer
{
    bool complete = false;
    QStringList productIds; // named by a change list
    QStringList products; // every product to write: the named ones, then those of the lots; sorted for a whole list
    QJsonArray lots;
    QHash<QString, QList<int>> byProduct; // positions in `lots`; rows are made a chunk at a time
    int received = 0;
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

// Reads a lots answer: the whole list of the older endpoint (`bareList`), or {productIds, lots, asOf}.
// None when it is not such an answer. Runs on a worker thread.
std::optional<LotAnswer> readLotAnswer(const QByteArray& body, bool bareList)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    LotAnswer answer;
    QJsonArray lots;
    if (bareList) {
        if (!document.isArray())
            return std::nullopt;
        answer.complete = true;
        lots = document.array();
    } else {
        const auto object = document.object();
        const auto ids = object.value(u"productIds"_s);
        const auto list = object.value(u"lots"_s);
        if (!document.isObject() || !list.isArray() || !(ids.isNull() || ids.isArray()))
            return std::nullopt;
        answer.complete = ids.isNull();
        for (const auto& id : ids.toArray()) {
            if (!id.toString().isEmpty())
                answer.productIds.append(id.toString());
        }
        lots = list.toArray();
        answer.asOf = object.value(u"asOf"_s);
    }
    // A lot without its id or its product stands for nothing, and a whole list of them empties nothing.
    lots = entriesWithId(entriesWithId(lots, u"lotes"_s), u"lotes"_s, u"productId"_s);
    answer.products = answer.productIds;
    QSet<QString> named(answer.products.begin(), answer.products.end());
    for (qsizetype i = 0; i < lots.size(); ++i) {
        const auto productId = textField(lots.at(i).toObject(), u"productId"_s);
        if (!named.contains(productId)) {
            named.insert(productId);
            answer.products.append(productId);
        }
        answer.byProduct[productId].append(static_cast<int>(i));
    }
    answer.received = static_cast<int>(lots.size());
    answer.lots = lots;
    if (answer.complete)
        std::sort(answer.products.begin(), answer.products.end());
    return answer;
}

QCoro::Task<LotAnswer> fetch(SyncContext* context, QString branchId, std::optional<QString> cursor)
{
    QueryParams query { { u"branchId"_s, branchId }, { u"sellableOnly"_s, u"true"_s } };
    if (cursor)
        query.append({ u"since"_s, *cursor });
    RequestOptions options;
    options.query = query;
    options.rawBody = true; // a whole branch's lots can be tens of megabytes: read on a worker thread
    QString path = endpoints.inventory.stockFefoChanges;
    std::optional<BackendResponse> answer;
    bool bareList = false;
    try {
        answer = co_await context->client.get(path, options);
    } catch (const BackendError& error) {
        if (getHttpStatus(error) != 404)
            throw;
        bareList = true;
    }
    if (bareList) {
        // An older server: the whole list, with no moment to ask from next time.
        options.query = QueryParams { { u"branchId"_s, branchId }, { u"sellableOnly"_s, u"true"_s } };
        path = endpoints.inventory.stockFefo;
        answer = co_await context->client.get(path, options);
    }
    const QByteArray body = answer->body;
    auto reading = QtConcurrent::run(readLotAnswer, body, bareList);
    const auto read = co_await reading;
    if (!read)
        throw ChainedError(LOTES_ILEGIBLES);
    co_return *read;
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
        LotAnswer fetched = co_await fetch(&m_context, branchId, cursor);
        auto answer = std::make_shared<LotAnswer>(std::move(fetched));
        // Hundreds of thousands of rows are freed on a worker thread, not between two turns of the screen.
        const auto release = qScopeGuard([&answer] {
            auto freed = QtConcurrent::run([held = std::move(answer)] {});
            Q_UNUSED(freed);
        });
        const int received = answer->received;
        const WalOffload offload(db);

        if (answer->complete && received == 0) {
            // An empty whole list is not trusted to empty the branch's stock.
            qCWarning(lcLotPull).noquote()
                << "[" + caller + "] el servidor no envió lotes: se conservan los que había.";
            run->finish(0);
            co_return;
        }
        const auto& products = answer->products;
        const auto& byProduct = answer->byProduct;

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
                if (answer->complete)
                    clearRange(db, branchId, lower, last ? QString() : chunk.last());
                else
                    db.execute(kDeleteLotsOf, { branchId, chunkIds });
                QList<QVariantList> rows;
                for (const auto& productId : chunk) {
                    const auto positions = byProduct.value(productId);
                    // A lot of a product the mirror does not hold yet would break its reference: it
                    // comes with a later pull, once the product is there.
                    if (!known.contains(productId)) {
                        skipped += static_cast<int>(positions.size());
                        continue;
                    }
                    for (const int position : positions) {
                        const auto lot = answer->lots.at(position).toObject();
                        auto row = lotRow(lot);
                        if (textField(lot, u"branchId"_s).isEmpty())
                            row[2] = branchId;
                        rows.append(row);
                    }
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
        guardarCursorDelta(db, clock, dataset, answer->asOf, answer->complete);
        data::invalidateCatalogIndex(db);
        run->finish(received);
    } catch (...) {
        run->fail(std::current_exception());
    }
}

std::function<QCoro::Task<>(const QString& branchId)> stockRefreshWith(LotPulls& lots)
{
    auto* pulls = &lots;
    return [pulls](const QString& branchId) -> QCoro::Task<> {
        const QString branch = branchId;
        const QString caller = QStringLiteral("stock");
        co_await pulls->pullLots(branch, false, caller);
    };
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
