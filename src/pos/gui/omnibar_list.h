#pragma once

// The search box's result list: a model over the results with a heading before each group, and the
// delegate that draws each kind of row (parked sale, invoice, customer, product, out-of-stock product
// with its chips, nothing found).

#include "pos/omnibar_results.h"
#include "pos/price_queries.h"
#include "ui/theme.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>

namespace talmir::pos::gui {

class OmnibarModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        HeadingRole = Qt::UserRole + 1, // the heading text, empty for a result row
        ResultRole, // the result's index in results()
        SelectedRole,
    };

    explicit OmnibarModel(QObject* parent = nullptr);

    void setResults(const QList<OmnibarResult>& results, bool searching);
    const QList<OmnibarResult>& results() const { return m_results; }
    // Promotion previews by product id: the item with its discount and promotion name.
    void setPreviews(const QHash<QString, CatalogItem>& previews);
    void setSelected(int resultIndex);
    int selected() const { return m_selected; }
    void setMultiplier(int multiplier);
    int multiplier() const { return m_multiplier; }
    void setRate(std::optional<double> rate);
    std::optional<double> rate() const { return m_rate; }
    void setOnline(bool online);
    bool online() const { return m_online; }
    void setBranchStock(const QString& productId, const QList<BranchStock>& stock);
    QList<BranchStock> branchStock(const QString& productId) const { return m_branchStock.value(productId); }
    void markLostSale(const QString& productId);
    bool lostSaleRecorded(const QString& productId) const { return m_lostSales.contains(productId); }

    // The item as shown: the preview when there is one.
    CatalogItem shown(const CatalogItem& item) const;
    // The row of a result, -1 when it has none.
    int rowOfResult(int resultIndex) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row
    {
        QString heading;
        int result = -1;
    };
    void rebuild();

    QList<OmnibarResult> m_results;
    QList<Row> m_rows;
    QHash<QString, CatalogItem> m_previews;
    QHash<QString, QList<BranchStock>> m_branchStock;
    QSet<QString> m_lostSales;
    std::optional<double> m_rate;
    int m_selected = -1;
    int m_multiplier = 1;
    bool m_searching = false;
    bool m_online = true;
};

// What a click on a chip of an out-of-stock row asks for.
struct CrossSellChip
{
    enum class Action {
        Reserve,
        Alternative,
        SellAnyway,
        LostSale,
    };
    QRect rect;
    QString text;
    Action action = Action::Alternative;
    int index = 0; // the branch or the alternative
};

class OmnibarDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    OmnibarDelegate(const ui::Theme& theme, OmnibarModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    QList<CrossSellChip> chips(const QRect& rowRect, const OmnibarResult& result) const;

signals:
    void chipClicked(int resultIndex, const talmir::pos::gui::CrossSellChip& chip);

private:
    // What a row shows, as text: two rows that give the same key look the same.
    QString rowKey(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintProduct(QPainter* painter, const QRect& rect, const OmnibarResult& result) const;
    void paintCrossSell(QPainter* painter, const QRect& rect, const OmnibarResult& result) const;

    const ui::Theme& m_theme;
    OmnibarModel& m_model;
    // Made once: a list is painted at every keystroke.
    QFont m_title;
    QFont m_caption;
    QFont m_body;
    QFont m_heading;
    QFont m_mono;
    QFont m_monoSmall;
    QFont m_struck;
    QFont m_struckTitle;
    // Rows drawn once and kept by what they show: the list is painted at every keystroke and on every
    // answer, mostly with rows it has shown already, and laying out their texts was most of a frame.
    mutable QCache<QString, QPixmap> m_rows;
};

// Texts of a product row, for the delegate and the tests.
QString productTags(const CatalogItem& item, int multiplier);
QString productStockText(const CatalogItem& item);

} // namespace talmir::pos::gui
