#include "ui/row_widget_view.h"

#include <QLayout>
#include <QResizeEvent>
#include <QStyledItemDelegate>

namespace talmir::ui {

namespace {

// The rows take the height of their widgets; the widgets draw themselves.
class RowWidgetDelegate final : public QStyledItemDelegate
{
public:
    RowWidgetDelegate(RowWidgetView& view, std::function<int(QWidget*)> height)
        : QStyledItemDelegate(&view)
        , m_view(view)
        , m_height(std::move(height))
    { }

    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override { }

    // The row's widget takes the whole row, not the part an item's text would.
    void updateEditorGeometry(QWidget* row, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        row->setGeometry(option.rect);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        QWidget* row = m_view.indexWidget(index);
        // The row takes the list's width: only its height is asked for.
        return { 1, row ? m_height(row) : 0 };
    }

private:
    RowWidgetView& m_view;
    std::function<int(QWidget*)> m_height;
};

} // namespace

RowWidgetView::RowWidgetView(Make make, Update update, QWidget* parent)
    : QListView(parent)
    , m_make(std::move(make))
    , m_update(std::move(update))
{
    setItemDelegate(new RowWidgetDelegate(*this, [this](QWidget* row) { return rowHeight(row, viewport()->width()); }));
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Drawn over the form's own background: the theme leaves such a list clear.
    setProperty("rowWidgets", true);
}

void RowWidgetView::setModel(QAbstractItemModel* model)
{
    if (QAbstractItemModel* before = this->model())
        disconnect(before, nullptr, this, nullptr);
    QListView::setModel(model);
    if (!model)
        return;
    // After the view's own handling, so that removed rows have let their widgets go.
    const auto sync = [this] { syncRows(); };
    connect(model, &QAbstractItemModel::rowsInserted, this, sync);
    connect(model, &QAbstractItemModel::rowsRemoved, this, sync);
    connect(model, &QAbstractItemModel::rowsMoved, this, sync);
    connect(model, &QAbstractItemModel::modelReset, this, sync);
    connect(model, &QAbstractItemModel::dataChanged, this, sync);
    syncRows();
}

QWidget* RowWidgetView::rowWidget(int row) const
{
    return model() ? indexWidget(model()->index(row, 0)) : nullptr;
}

int RowWidgetView::rowHeight(QWidget* row, int width) const
{
    if (row->layout())
        row->layout()->activate();
    const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : -1;
    return height > 0 ? height : row->sizeHint().height();
}

void RowWidgetView::syncRows()
{
    const int count = model() ? model()->rowCount() : 0;
    const int width = contentsRect().width();
    QWidget* previous = nullptr;
    int height = 0;
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model()->index(row, 0);
        QWidget* widget = indexWidget(index);
        if (!widget) {
            widget = m_make(viewport());
            setIndexWidget(index, widget);
        }
        m_update(widget, index);
        // The keys follow the rows, whatever order their widgets were made in.
        for (QWidget* stop : widget->findChildren<QWidget*>()) {
            if (!(stop->focusPolicy() & Qt::TabFocus) || stop->isHidden())
                continue;
            if (previous)
                QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
        height += rowHeight(widget, width);
        emit itemDelegate()->sizeHintChanged(index);
    }
    if (height != m_height) {
        m_height = height;
        setFixedHeight(height);
        updateGeometry();
    }
    // The rows' widgets at their places now, not at the view's next pass: a picture or a key may come first.
    scheduleDelayedItemsLayout();
    executeDelayedItemsLayout();
}

QSize RowWidgetView::sizeHint() const
{
    return { QListView::sizeHint().width(), m_height };
}

void RowWidgetView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        syncRows();
}

} // namespace talmir::ui
