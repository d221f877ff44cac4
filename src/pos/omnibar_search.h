#pragma once

// The search box's product search: each text typed is looked up in the catalogue index of the local
// mirror (catalog_index.h), never on the network, on the searcher's worker (catalog_search.h), so typing
// never waits for a search. Texts typed in a burst are coalesced: a search is asked once the key events
// already queued are handled, for the newest text only; a search that a newer text replaced before it ran
// gives up, and an older answer never replaces a newer one. Promotion previews of what was found are
// worked out after the list is shown.

#include "data/catalog_repository.h"
#include "pos/price_queries.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace talmir::pos {

inline constexpr int kOmnibarSearchLimit = 40;

class OmnibarSearch : public QObject
{
    Q_OBJECT

public:
    OmnibarSearch(PosQueryContext context, QObject* parent = nullptr);
    ~OmnibarSearch() override;

    void setBranch(const QString& branchId) { m_branchId = branchId; }
    // Asks for the products of `text`; an empty text (or a search that is not for products) gives none.
    void request(const QString& text);
    // Waits for the newest text's answer and gives it now (the benchmark's end of a keystroke).
    void flush();
    // The newest text's answer has not come yet.
    bool pending() const { return m_timer.isActive() || m_waiting; }
    quint64 generation() const { return m_generation; }

    // The search run on the window's thread, as it was before it had a worker: the benchmark's baseline.
    void setOnWindowThread(bool onWindowThread) { m_onWindowThread = onWindowThread; }

signals:
    void found(quint64 generation, const QString& text, const QList<talmir::pos::CatalogItem>& items);

private:
    using Answer = std::optional<data::ProductSearchResult>;
    void ask();
    void take(quint64 generation, const QString& text, QFuture<Answer> future);
    void answer(quint64 generation, const QString& text, const Answer& result);

    PosQueryContext m_context;
    QString m_branchId;
    QString m_text;
    quint64 m_generation = 0;
    // The newest generation, read by the worker to give up on replaced searches.
    std::shared_ptr<std::atomic<quint64>> m_latest = std::make_shared<std::atomic<quint64>>(0);
    QTimer m_timer;
    bool m_waiting = false;
    bool m_onWindowThread = false;
    QPointer<QObject> m_watcher; // of the search under way for the newest text
    std::pair<quint64, QString> m_asked; // its generation and text
};

// Each priced item with the promotion the local engine gives one unit of it (its discount and name);
// items without one are left out. Failures leave the item out.
QHash<QString, CatalogItem> promotionPreviews(
    PosQueryContext context, const QString& branchId, const QList<CatalogItem>& items, int limit = 30);

} // namespace talmir::pos
