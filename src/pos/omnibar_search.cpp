#include "pos/omnibar_search.h"

#include "data/catalog_repository.h"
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
    connect(&m_timer, &QTimer::timeout, this, &OmnibarSearch::run);
}

void OmnibarSearch::request(const QString& text)
{
    m_text = text.trimmed();
    ++m_generation;
    m_timer.start();
}

void OmnibarSearch::flush()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    run();
}

void OmnibarSearch::run()
{
    const quint64 generation = m_generation;
    const QString text = m_text;
    QList<CatalogItem> items;
    if (!text.isEmpty()) {
        try {
            data::ProductSearch query;
            query.search = text;
            query.branchId = m_branchId;
            query.limit = kOmnibarSearchLimit;
            const auto result = data::searchLocalProducts(m_context.db, m_context.clock, query);
            items.reserve(result.data.size());
            for (const auto& row : result.data)
                items << toCatalogItem(row, m_context.tax);
        } catch (const std::exception& error) {
            qCWarning(lcSearch) << "catalogue search failed:" << error.what();
        }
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
        if (++asked > limit)
            break;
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
