#pragma once

// The catalogue on the left of the sales screen: the sellable products of the branch (filtered by the
// search box's text) as cards or as a list, each with its stock, price (with the promotion that
// applies) and marks. A card picks its product on click, Enter or Space; products with an active
// ingredient, ATC code or tags offer their alternatives.
//
// Children: "catalogueTitle", "catalogueCount", "catalogueView" (the QListView), "catalogueMessage",
// "viewCards", "viewList".

#include "core/query_cache.h"
#include "pos/catalog_queries.h"
#include "ui/theme.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHash>
#include <QStyledItemDelegate>

#include <functional>

class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;

namespace talmir {
class LocalStorage;
}

namespace talmir::pos::gui {

inline const QString kCatalogViewKey = QStringLiteral("pos.catalog.view");

class CatalogueModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void setItems(const QList<CatalogItem>& items, const QHash<QString, double>& otherBranches);
    const QList<CatalogItem>& items() const { return m_items; }
    void setPreviews(const QHash<QString, CatalogItem>& previews);
    CatalogItem shown(int row) const;
    double otherBranches(const QString& productId) const { return m_otherBranches.value(productId); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<CatalogItem> m_items;
    QHash<QString, double> m_otherBranches;
    QHash<QString, CatalogItem> m_previews;
};

// "Servicio", "Stock 12", "Otra sucursal" or "Sin stock", with its tooltip and colour role.
struct StockBadge
{
    QString text;
    QString tooltip;
    ui::ColorRole role = ui::ColorRole::Success;
};
StockBadge stockBadge(double stockHere, double stockOtherBranches);

// An item with something to compare by: an active ingredient, an ATC code or tags.
bool hasAlternatives(const CatalogItem& item);

class CatalogueDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    CatalogueDelegate(const ui::Theme& theme, CatalogueModel& model, QObject* parent = nullptr);

    void setCards(bool cards) { m_cards = cards; }
    void setCardWidth(int width) { m_cardWidth = width; }
    void setRate(std::optional<double> rate) { m_rate = rate; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    QRect alternativesRect(const QRect& rect) const;

signals:
    void alternativesClicked(int row);

private:
    const ui::Theme& m_theme;
    CatalogueModel& m_model;
    std::optional<double> m_rate;
    bool m_cards = true;
    int m_cardWidth = 220;
};

struct CataloguePanelContext
{
    QueryCache& cache;
    db::Database& db;
    const Clock& clock;
    const sync::TaxSettings& tax;
    LocalStorage* storage = nullptr;
    // Promotion previews of the shown items (item with discount and name); none: no previews.
    std::function<QHash<QString, CatalogItem>(const QList<CatalogItem>&)> previews {};
};

class CataloguePanel : public QFrame
{
    Q_OBJECT

public:
    CataloguePanel(CataloguePanelContext context, const ui::Theme& theme, QWidget* parent = nullptr);

    void setSearch(const QString& search);
    void setBranch(const QString& branchId);
    void setRate(std::optional<double> rate);
    bool listView() const { return !m_cards; }
    QListView* view() const { return m_view; }
    CatalogueModel& model() { return *m_model; }

signals:
    void productPicked(const talmir::pos::CatalogItem& product);
    void productsLoaded(const QList<talmir::pos::CatalogItem>& products);
    void alternativesRequested(const talmir::pos::CatalogItem& product);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch();
    void render();
    void setCards(bool cards);
    void fitCards();
    void pickRow(int row);

    CataloguePanelContext m_context;
    const ui::Theme& m_theme;
    QString m_search;
    QString m_branchId;
    QueryObserver* m_observer = nullptr;
    CatalogueModel* m_model;
    CatalogueDelegate* m_delegate;
    QLabel* m_title;
    QLabel* m_count;
    QPushButton* m_cardsButton;
    QPushButton* m_listButton;
    QListView* m_view;
    QLabel* m_message;
    QStackedLayout* m_stack;
    bool m_cards = true;
};

} // namespace talmir::pos::gui
