#pragma once

#include <QListView>

#include <functional>

namespace talmir::ui {

// A list whose rows each hold a small widget of their own (a text and the buttons that act on that row), for
// lists that grow with the data and whose rows the cashier acts on. The model says what the rows are; each
// row's widget is made once, when its row comes, updated in place when its row changes and dropped with its
// row, so the focus stays on a row's button across refreshes. A row's widget keeps its own gap to the next
// (its layout's bottom margin), and `update` tells it whether it is the last. The list is as tall as its rows: the form
// around it scrolls, it does not; the keys go to the rows' buttons, in the order of the rows.
class RowWidgetView : public QListView
{
    Q_OBJECT

public:
    using Make = std::function<QWidget*(QWidget* parent)>;
    using Update = std::function<void(QWidget* row, const QModelIndex& index)>;

    RowWidgetView(Make make, Update update, QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    QWidget* rowWidget(int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Brings the rows' widgets to the model; called by the model's signals.
    void syncRows();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int rowHeight(QWidget* row, int width) const;

    Make m_make;
    Update m_update;
    int m_height = 0;
};

} // namespace talmir::ui
