#pragma once

// The search box's product search: each text typed is looked up in the catalogue index of the local
// mirror (catalog_index.h), never on the network. Texts typed in a burst are coalesced: the search runs
// once the key events already queued are handled, for the newest text only, so typing never waits on
// a search and an older answer never replaces a newer one. Promotion previews of what was found are
// worked out after the list is shown.

#include "pos/price_queries.h"

#include <QObject>
#include <QTimer>

namespace talmir::pos {

inline constexpr int kOmnibarSearchLimit = 40;

class OmnibarSearch : public QObject
{
    Q_OBJECT

public:
    OmnibarSearch(PosQueryContext context, QObject* parent = nullptr);

    void setBranch(const QString& branchId) { m_branchId = branchId; }
    // Asks for the products of `text`; an empty text (or a search that is not for products) gives none.
    void request(const QString& text);
    // Runs a pending search now (Enter must pick from the newest list).
    void flush();
    bool pending() const { return m_timer.isActive(); }
    quint64 generation() const { return m_generation; }

signals:
    void found(quint64 generation, const QString& text, const QList<talmir::pos::CatalogItem>& items);

private:
    void run();

    PosQueryContext m_context;
    QString m_branchId;
    QString m_text;
    quint64 m_generation = 0;
    QTimer m_timer;
};

// Each priced item with the promotion the local engine gives one unit of it (its discount and name);
// items without one are left out. Failures leave the item out.
QHash<QString, CatalogItem> promotionPreviews(
    PosQueryContext context, const QString& branchId, const QList<CatalogItem>& items, int limit = 30);

} // namespace talmir::pos
