/*
 * Looks up products for the text typed and emits them as `found`, tagged with the text's
 * generation. A request only records the text, raises the generation and restarts a timer; when it
 * fires, `ask` either searches on this thread or gives the query to the worker and watches its
 * future. Both ways end in `answer`, which turns rows into items. `m_latest` shares the newest
 * generation with the worker. The promotion previews are a separate pass over items the caller
 * already has.
 */
#include "pos/omnibar_search.h"

#include "data/catalog_index.h"
#include "data/catalog_repository.h"
#include "data/catalog_search.h"
#include "data/promotions_repository.h"
#include "pos/catalog_item.h"

#include <QLoggingCategory>

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcSearch, "talmir.pos.search")

} // namespace

OmnibarSearch::OmnibarSearch(PosQueryContext context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &OmnibarSearch::ask);
}

OmnibarSearch::~OmnibarSearch()
{
    // A search still waiting for the worker gives up; its watcher goes with this object.
    m_latest->store(0);
}

void OmnibarSearch::request(const QString& text)
{
    m_text = text.trimmed();
    // Raised before it is stored, so a request never has generation 0, the value the destructor
    // stores when no search is wanted.
    ++m_generation;
    m_latest->store(m_generation);
    // Starting a running timer restarts it: "a", "am" and "amo" typed in one burst lead to a
    // single `ask`, for "amo".
    m_timer.start();
}

void OmnibarSearch::flush()
{
    // A running timer means the newest text has not been asked yet. `ask` may also answer at once
    // (empty text, or a search on this thread), and then nothing is left to wait for.
    if (m_timer.isActive()) {
        m_timer.stop();
        ask();
    }
    if (!m_waiting)
        return;
    auto* watcher = static_cast<QFutureWatcher<data::CatalogSearcher::Answer>*>(m_watcher.data());
    watcher->waitForFinished();
    // The future shares the result, so it stays readable after the watcher is deleted.
    const QFuture<data::CatalogSearcher::Answer> future = watcher->future();
    const auto [generation, text] = m_asked;
    delete watcher; // its signal is not wanted any more
    m_waiting = false;
    take(generation, text, future);
}

void OmnibarSearch::ask()
{
    const quint64 generation = m_generation;
    const QString text = m_text;
    // Deleting the watcher also drops its connection, so the older answer can no longer reach
    // `take`.
    delete m_watcher.data(); // an older text's answer is not wanted
    m_waiting = false;
    if (text.isEmpty()) {
        emit found(generation, text, {});
        return;
    }
    data::ProductSearch query;
    query.search = text;
    query.branchId = m_branchId;
    query.limit = kOmnibarSearchLimit;
    auto* searcher = m_onWindowThread ? nullptr : data::CatalogSearcher::of(m_context.db);
    if (!searcher) {
        // On this thread: for a database that is not a file, and as the benchmark's baseline.
        std::optional<data::ProductSearchResult> result;
        try {
            result = data::searchLocalProductsWith(
                m_context.db, data::CatalogIndex::of(m_context.db), query, m_context.clock.now());
        } catch (const std::exception& error) {
            qCWarning(lcSearch) << "catalogue search failed:" << error.what();
            // A failed search answers with an empty list, so `found` is still emitted for this
            // text.
            result = data::ProductSearchResult {};
        }
        answer(generation, text, result);
        return;
    }
    auto* watcher = new QFutureWatcher<data::CatalogSearcher::Answer>(this);
    m_watcher = watcher;
    m_asked = { generation, text };
    m_waiting = true;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, text] {
        const QFuture<data::CatalogSearcher::Answer> future = watcher->future();
        // Deleted later because this runs inside the watcher's own signal.
        watcher->deleteLater();
        if (m_watcher.data() == watcher)
            m_waiting = false;
        take(generation, text, future);
    });
    // Set after the connection is made, so that a search finishing at once is not missed.
    watcher->setFuture(searcher->search(query, m_context.clock.now(), m_latest, generation));
}

void OmnibarSearch::take(quint64 generation, const QString& text, QFuture<data::CatalogSearcher::Answer> future)
{
    std::optional<data::ProductSearchResult> result;
    try {
        // An exception thrown by the worker's search comes out here.
        result = future.result();
        if (!result)
            return; // a newer text replaced it; its answer comes
    } catch (const std::exception& error) {
        qCWarning(lcSearch) << "catalogue search failed:" << error.what();
        result = data::ProductSearchResult {};
    }
    answer(generation, text, result);
}

void OmnibarSearch::answer(
    quint64 generation, const QString& text, const std::optional<data::ProductSearchResult>& result)
{
    QList<CatalogItem> items;
    if (result) {
        items.reserve(result->data.size());
        for (const auto& row : result->data)
            items << toCatalogItem(row, m_context.tax);
    }
    emit found(generation, text, items);
}

QHash<QString, CatalogItem> promotionPreviews(
    PosQueryContext context, const QString& branchId, const QList<CatalogItem>& items, int limit)
{
    QHash<QString, CatalogItem> previews;
    std::optional<double> cap;
    try {
        cap = lineDiscountCapPct(context.db);
    } catch (const std::exception& error) {
        qCInfo(lcSearch) << "line discount cap not read:" << error.what();
    }
    int asked = 0;
    for (const CatalogItem& item : items) {
        if (!item.hasPrice || item.price <= 0)
            continue;
        // Only priced items count towards the limit: with 30, the 31st priced item ends the loop.
        if (++asked > limit)
            break;
        // Caught per item, so one failure costs only that item's preview.
        try {
            data::PromotionLineQuery query;
            query.productId = item.id;
            query.branchId = branchId;
            query.quantity = 1;
            query.priceUsd = item.price;
            const auto promotions = data::findApplicablePromotions(context.db, context.clock, query);
            const auto choice = pos::choosePromotionForLine(promotions, item.price, cap, 1);
            if (choice.fraction > 0) {
                CatalogItem preview = item;
                preview.discount = choice.fraction;
                preview.promoName = choice.promoName;
                previews.insert(item.id, preview);
            }
        } catch (const std::exception& error) {
            qCInfo(lcSearch) << "promotion preview skipped:" << error.what();
        }
    }
    return previews;
}

} // namespace talmir::pos
