#pragma once

// The cart: one row per line (newest first) with its name and marks, the quantity with its − and +
// (a lock for a line that must be scanned), the unit price and the subtotal in USD and Bs, and the
// manual-discount and remove actions. The screen's keyboard cursor is highlighted. The table only
// reports what the cashier asks for; the screen decides (PINs, stock caps).
//
// The quantity is typed in the row's editor (Enter on the cursor line, or a double click) and taken on
// Enter or on leaving the field, never at each keystroke.
//
// In a return the search box is closed and the lines are the cashier's work: with the focus on the table,
// the arrows pick the line, a digit or Enter opens its units to give back, and + / − add or take one.
//
// Children: "cartView" (a QTableView over CartModel), "cartEmpty".

#include "pos/pos_types.h"
#include "ui/theme.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

class QKeyEvent;
class QStackedLayout;

namespace talmir::pos::gui {

class CartModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        Description,
        Quantity,
        UnitPrice,
        Subtotal,
        Actions,
        ColumnCount,
    };
    enum Role {
        LineRole = Qt::UserRole + 1,
        CursorRole,
    };

    explicit CartModel(QObject* parent = nullptr);

    void setLines(const QList<PosLine>& lines);
    const QList<PosLine>& lines() const { return m_lines; }
    void setReturnMode(bool returnMode);
    bool returnMode() const { return m_returnMode; }
    void setRate(std::optional<double> rate);
    std::optional<double> rate() const { return m_rate; }
    void setCursor(int row);
    int cursor() const { return m_cursor; }
    void setLocations(const QHash<QString, QPair<QStringList, QString>>& locations);
    QPair<QStringList, QString> locationsOf(const QString& productId) const { return m_locations.value(productId); }
    // The laboratory of each product in the cart (product id → name): two lines of one medicine may
    // come from two makers, and the customer asks for one.
    void setLabs(const QHash<QString, QString>& labs);
    QString labOf(const QString& productId) const { return m_labs.value(productId); }
    void setHasCustomer(bool hasCustomer);
    bool hasCustomer() const { return m_hasCustomer; }
    void setCustomerPercent(std::optional<double> percent);
    std::optional<double> customerPercent() const { return m_customerPercent; }
    void setDisabled(bool disabled);
    bool disabled() const { return m_disabled; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void quantityTyped(const QString& productId, double quantity);
    void dailyDoseTyped(const QString& productId, const QString& text);

private:
    void refreshAll();

    QList<PosLine> m_lines;
    QHash<QString, QPair<QStringList, QString>> m_locations;
    QHash<QString, QString> m_labs;
    std::optional<double> m_rate;
    std::optional<double> m_customerPercent;
    int m_cursor = -1;
    bool m_returnMode = false;
    bool m_hasCustomer = false;
    bool m_disabled = false;
};

// Where a click on a row lands.
enum class CartHit {
    None,
    Decrement,
    Increment,
    Override,
    QuantityText,
    Discount,
    Remove,
    DailyDose,
};

// What a painted button of a row is called, as its tooltip says it; empty for none.
QString cartHitText(CartHit hit);

class CartDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    CartDelegate(const ui::Theme& theme, CartModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(
        QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;
    // The painted buttons say what they do, and which of them need a supervisor.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    CartHit hitAt(const QRect& cell, int column, const PosLine& line, const QPoint& at) const;

signals:
    void hit(int row, talmir::pos::gui::CartHit what);

private:
    void paintDescription(QPainter* painter, const QRect& rect, const PosLine& line) const;
    void paintQuantity(QPainter* painter, const QRect& rect, const PosLine& line) const;
    void paintActions(QPainter* painter, const QRect& rect, const PosLine& line) const;

    const ui::Theme& m_theme;
    CartModel& m_model;
};

class CartTable : public QWidget
{
    Q_OBJECT

public:
    explicit CartTable(const ui::Theme& theme, QWidget* parent = nullptr);

    CartModel& model() { return *m_model; }
    QTableView* view() const { return m_view; }

    void setLines(const QList<PosLine>& lines);
    void setCursor(int row);
    // Opens the quantity editor of a row.
    void editQuantity(int row);
    // A return: the keyboard on the lines, the first one picked when none is.
    void focusLines();

signals:
    void incrementRequested(const QString& productId);
    void decrementRequested(const QString& productId);
    void overrideRequested(const QString& productId);
    void quantityRequested(const QString& productId, double quantity);
    void removeRequested(const QString& productId);
    void discountRequested(const QString& productId);
    void dailyDoseRequested(const QString& productId, const QString& text);
    // The line the keyboard picked in a return.
    void cursorMoved(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool returnKey(QKeyEvent* key);
    void onHit(int row, CartHit what);
    void refreshEmpty();

    CartModel* m_model;
    CartDelegate* m_delegate;
    QTableView* m_view;
    QWidget* m_empty;
    QStackedLayout* m_stack;
};

// The quantity as typed: a decimal comma allowed, rounded to the line's decimals; none for text that
// is no number. An empty whole-unit field reads as 0.
std::optional<double> parseTypedQuantity(const QString& text, int decimals);

} // namespace talmir::pos::gui
