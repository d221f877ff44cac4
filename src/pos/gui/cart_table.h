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

#include "pos/gui/cart_model.h"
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

} // namespace talmir::pos::gui
