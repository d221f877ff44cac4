#include "sync/lot_pull.h"

#include "core/endpoints.h"
#include "data/lots_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/till_values.h"
#include "sync/background_writes.h"
#include "sync/delta_cursor.h"
#include "sync/pages_ahead.h"
#include "sync/pull_json.h"
#include "sync/pull_timings.h"
#include "sync/search_index_ready.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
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
// The products of the branch's lots, a page at a time, for what a whole list no longer names.
const QString kLotProductsAfter = u"SELECT DISTINCT product_id FROM inventory_lots WHERE branch_id = ? "
                                  u"AND product_id > ? ORDER BY product_id LIMIT ?"_s;
constexpr int kSweepPage = 5'000;

// The lots of one product, ready to bind.
struct ProductLots
{
    QString productId;
    QList<QVariantList> rows;
    bool first = false; // the first time this pull meets the product: its old lots go
};

// A page of a lots answer read into rows by product, off the screen's thread.
struct LotPage
{
    bool complete = false; // a whole list: what it does not name has no lots
    bool readable = false;
    qint64 readMs = 0; // the worker's time reading it
    QStringList lotIds;
    QStringList productIds; // named by a change list
    QList<ProductLots> products; // in the order their first lot came
    int received = 0;
    std::optional<qint64> total; // none: the answer is not paged
    QJsonValue asOf;
};

QVariantList lotRow(const QJsonObject& lot, const QString& id, const QString& productId, const QString& branchId)
{
    const auto branch = textField(lot, u"branchId"_s);
    return { id, productId, branch.isEmpty() ? branchId : branch, boundValue(lot.value(u"lotNumber"_s)),
        boundValue(lot.value(u"expirationDate"_s)), numberOr(lot.value(u"quantityAvailable"_s), 0),
        numberOf(lot.value(u"salePrice"_s)).has_value() ? QVariant(*numberOf(lot.value(u"salePrice"_s))) : QVariant(),
        boundValue(lot.value(u"status"_s)), boundValue(lot.value(u"expirySignal"_s)) };
}

// Reads a page of a lots answer: the whole list of the older endpoint (`bareList`), or {productIds, lots,
// asOf} with, when paged, its total. Not readable when it is not such an answer. Runs on a worker thread,
// which also frees the body; pages are read several at once, so nothing here depends on the pages before.
LotPage readLotPage(const QByteArray& body, bool bareList, const QString& branchId)
{
    QElapsedTimer timer;
    timer.start();
    LotPage page;
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return page;
    QJsonArray lots;
    if (bareList) {
        if (!document.isArray())
            return page;
        page.complete = true;
        lots = document.array();
    } else {
        const auto object = document.object();
        const auto ids = object.value(u"productIds"_s);
        const auto list = object.value(u"lots"_s);
        if (!document.isObject() || !list.isArray() || !(ids.isNull() || ids.isArray()))
            return page;
        page.complete = ids.isNull();
        for (const auto& id : ids.toArray()) {
            if (!id.toString().isEmpty())
                page.productIds.append(id.toString());
        }
        lots = list.toArray();
        page.asOf = ownValue(object.value(u"asOf"_s));
        page.total = totalOf(object);
    }
    page.readable = true;
    // A lot without its id or its product stands for nothing, and a whole list of them empties nothing.
    qsizetype withoutId = 0;
    qsizetype withoutProduct = 0;
    QHash<QString, qsizetype> byProduct;
    page.lotIds.reserve(lots.size());
    for (const auto& value : std::as_const(lots)) {
        const auto lot = value.toObject();
        const auto id = value.isObject() ? textField(lot, u"id"_s) : QString();
        if (id.isEmpty()) {
            ++withoutId;
            continue;
        }
        const auto productId = textField(lot, u"productId"_s);
        if (productId.isEmpty()) {
            ++withoutProduct;
            continue;
        }
        auto it = byProduct.find(productId);
        if (it == byProduct.end()) {
            it = byProduct.insert(productId, page.products.size());
            page.products.append({ productId, {}, false });
        }
        page.products[*it].rows.append(lotRow(lot, id, productId, branchId));
        page.lotIds.append(id);
    }
    noteLeftOut(u"lotes"_s, withoutId);
    noteLeftOut(u"lotes"_s, withoutProduct);
    page.received = static_cast<int>(page.lotIds.size());
    page.readMs = timer.elapsed();
    return page;
}

// The pages in order, on a worker: the products met for the first time in this pull (their old lots go),
// and the page's lots counted by the paging guard.
void countLotPage(const std::shared_ptr<PagesSeen>& seen, LotPage* page)
{
    for (auto& product : page->products) {
        const qsizetype before = seen->ids.size();
        seen->ids.insert(product.productId);
        product.first = seen->ids.size() > before;
    }
    seen->page(page->lotIds);
    page->lotIds = {}; // thousands of texts, freed here rather than on the window's thread
}

QCoro::Task<BackendResponse> requestLots(
    SyncContext* context, QString branchId, std::optional<QString> cursor, int page, int limit, bool bareList)
{
    RequestOptions options;
    options.query = { { u"branchId"_s, branchId }, { u"sellableOnly"_s, u"true"_s } };
    if (bareList) {
        // An older server: the whole list, with no moment to ask from next time.
        QString path = endpoints.inventory.stockFefo;
        options.rawBody = true;
        co_return co_await context->client.get(path, options);
    }
    if (cursor)
        options.query.append({ u"since"_s, *cursor });
    options.query.append({ u"page"_s, QString::number(page) });
    options.query.append({ u"limit"_s, QString::number(limit) });
    options.rawBody = true; // read on a worker thread
    QString path = endpoints.inventory.stockFefoChanges;
    co_return co_await context->client.get(path, options);
}

// A page asked for and read into rows on a worker; the body (a few MiB) is handed over and freed there.
QCoro::Task<LotPage> fetchLotPage(SyncContext* context, QString branchId, std::optional<QString> cursor, int number,
    int limit, bool bareList, PullTimings* timings)
{
    QElapsedTimer waited;
    waited.start();
    auto answer = co_await requestLots(context, branchId, cursor, number, limit, bareList);
    if (timings)
        timings->httpMs += waited.elapsed();
    QByteArray body = std::move(answer.body);
    auto reading = QtConcurrent::run(readLotPage, std::move(body), bareList, branchId);
    LotPage read = co_await reading;
    reading = {}; // the page is ours alone: nothing of it is copied or freed here
    if (timings)
        timings->jsonMs += read.readMs;
    co_return read;
}

// What one batch of products writes: their lots replaced (each product's old lots deleted the first time
// the pull meets it), then the queued sales of those products deducted again. Runs on the writer's
// connection, inside its transaction.
struct LotsUnit
{
    QString branchId;
    QString caller;
    QList<ProductLots> products;
    std::shared_ptr<std::atomic_int> skipped; // lots of products this till does not have yet

    void operator()(db::Database& db, const Clock& clock) const
    {
        QStringList ids;
        QStringList firstMet; // products whose old lots go
        for (const auto& product : products) {
            ids.append(product.productId);
            if (product.first)
                firstMet.append(product.productId);
        }
        for (qsizetype from = 0; from < firstMet.size(); from += kProductIdsPerDelete) {
            const QString slice = data::jsonText(QJsonArray::fromStringList(firstMet.mid(from, kProductIdsPerDelete)));
            db.execute(kDeleteLotsOf, { branchId, slice });
        }
        QSet<QString> known;
        for (qsizetype from = 0; from < ids.size(); from += kProductIdsPerDelete) {
            const QString slice = data::jsonText(QJsonArray::fromStringList(ids.mid(from, kProductIdsPerDelete)));
            for (const auto& row : db.select(kKnownProducts, { slice }))
                known.insert(row.value(u"id"_s).toString());
        }
        QList<QVariantList> rows;
        for (const auto& product : products) {
            // A lot of a product the mirror does not hold yet would break its reference: it comes with a
            // later pull, once the product is there.
            if (!known.contains(product.productId)) {
                skipped->fetch_add(static_cast<int>(product.rows.size()));
                continue;
            }
            rows += product.rows;
        }
        db.insertInBatches(kInsertLots, kLotRow, rows);
        if (!known.isEmpty())
            descontarLoVendidoSinSubir(db, clock, branchId, caller, known);
    }
};

// After a whole list: the branch's lots of products it did not name go. On the writer's connection.
void clearUnnamed(db::Database& db, const QString& branchId, const QSet<QString>& named)
{
    QString after;
    for (;;) {
        const auto rows = db.select(kLotProductsAfter, { branchId, after, kSweepPage });
        QStringList gone;
        for (const auto& row : rows) {
            const auto id = row.value(u"product_id"_s).toString();
            if (!named.contains(id))
                gone.append(id);
        }
        for (qsizetype from = 0; from < gone.size(); from += kProductIdsPerDelete)
            db.execute(kDeleteLotsOf,
                { branchId, data::jsonText(QJsonArray::fromStringList(gone.mid(from, kProductIdsPerDelete))) });
        if (rows.size() < kSweepPage)
            break;
        after = rows.last().value(u"product_id"_s).toString();
    }
}

} // namespace

QCoro::Task<> LotPulls::readyIndex()
{
    co_await readySearchIndex(m_context.db, m_context.timings);
}

LotPulls::LotPulls(const SyncContext& context, int lotsPerPage)
    : m_context(context)
    , m_lotsPerPage(std::max(1, lotsPerPage))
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
    const Clock* clock = &m_context.clock;
    PullTimings* timings = m_context.timings;
    try {
        const QString dataset = lotsDataset(branchId);
        const auto cursor = leerCursorDelta(db, *clock, dataset, force, kLotsFullEveryMs);
        BackgroundWrites writes(db, timings, kLotsPerTransaction, kLotsQueued);
        auto seen = std::make_shared<PagesSeen>(u"lotes"_s); // its ids: the products whose lots are written
        auto skipped = std::make_shared<std::atomic_int>(0);
        bool bareList = false;
        bool complete = false;
        QJsonValue asOf;
        QStringList named; // by a change list
        int received = 0;
        std::optional<ProductLots> carried; // the last product of a page: its lots may go on in the next

        // A batch of products for the background connection, which also frees their rows once written.
        const auto write = [&](QList<ProductLots> products) -> BackgroundWrites::Unit {
            LotsUnit unit { branchId, caller, std::move(products), skipped };
            return [unit = std::move(unit), clock](db::Database& connection) { unit(connection, *clock); };
        };

        // Once the first page has given the list's length, the pages after it are asked for and read while
        // this one is written.
        PagesAhead<LotPage> ahead(
            [this, &branchId, &cursor, &bareList, timings](int number) {
                return fetchLotPage(&m_context, branchId, cursor, number, m_lotsPerPage, bareList, timings);
            },
            kLotPagesAhead);
        int lastListed = 0; // the last page the list's length names
        for (int number = 1;; ++number) {
            QElapsedTimer waited;
            waited.start();
            std::optional<LotPage> read;
            try {
                ahead.askUpTo(std::max(number, lastListed));
                auto asked = ahead.take();
                read = co_await std::move(asked);
            } catch (const BackendError& error) {
                if (number != 1 || bareList || getHttpStatus(error) != 404)
                    throw;
                bareList = true; // an older server: the whole list, with no moment to ask from next time
            }
            if (!read) {
                auto whole = fetchLotPage(&m_context, branchId, cursor, number, m_lotsPerPage, bareList, timings);
                read = co_await std::move(whole);
            }
            if (!read->readable)
                throw ChainedError(LOTES_ILEGIBLES);
            auto counting = QtConcurrent::run(countLotPage, seen, &*read);
            co_await counting;
            if (timings)
                timings->pageWaitMs += waited.elapsed();
            if (seen->stopped)
                std::rethrow_exception(seen->stopped);
            LotPage page = std::move(*read);
            if (number == 1) {
                complete = page.complete;
                asOf = page.asOf;
                named = page.productIds;
                if (page.total && !bareList) {
                    lastListed = static_cast<int>(
                        std::min<qint64>(PagingGuard::kMaxPages, (*page.total + m_lotsPerPage - 1) / m_lotsPerPage));
                    ahead.askUpTo(lastListed);
                }
            }
            const bool ends = !page.total || page.received == 0 || endsList(received + page.received, page.total);
            received += page.received;
            if (!ends && !bareList && ahead.empty())
                ahead.askUpTo(number + 1);

            QList<ProductLots> products = std::move(page.products);
            if (carried) {
                if (!products.isEmpty() && products.first().productId == carried->productId) {
                    carried->rows += products.first().rows;
                    products.removeFirst();
                }
                products.prepend(std::move(*carried));
                carried.reset();
            }
            if (!ends && !products.isEmpty()) {
                carried = std::move(products.last());
                products.removeLast();
            }
            if (!products.isEmpty()) {
                int rows = 0;
                for (const auto& product : std::as_const(products))
                    rows += static_cast<int>(product.rows.size());
                auto unit = write(std::move(products));
                co_await writes.add(std::move(unit), rows);
            }
            if (ends)
                break;
        }

        if (complete && received == 0) {
            // An empty whole list is not trusted to empty the branch's stock.
            qCWarning(lcLotPull).noquote()
                << "[" + caller + "] el servidor no envió lotes: se conservan los que había.";
            run->finish(0);
            co_return;
        }
        // Products a change list names without a lot have none left; a whole list clears those it does not
        // name.
        QList<ProductLots> emptied;
        for (const auto& id : std::as_const(named)) {
            if (!seen->ids.contains(id))
                emptied.append({ id, {}, true });
        }
        if (!emptied.isEmpty()) {
            auto unit = write(std::move(emptied));
            co_await writes.add(std::move(unit), 0);
        }
        if (complete) {
            // The sweep takes the ids read (hundreds of thousands at a large branch) and they are freed on
            // the writer's thread with it.
            const QString branch = branchId;
            BackgroundWrites::Unit sweep = [branch, listed = std::move(seen)](db::Database& connection) {
                clearUnnamed(connection, branch, listed->ids);
            };
            co_await writes.add(std::move(sweep), 0);
        }
        co_await writes.finish();
        if (const int left = skipped->load(); left > 0) {
            qCInfo(lcLotPull).noquote() << "[" + caller + "]" << left
                                        << "lote(s) de productos que esta caja aún no tiene: quedan para después.";
        }
        guardarCursorDelta(db, *clock, dataset, asOf, complete);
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
        co_await pulls->readyIndex();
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
