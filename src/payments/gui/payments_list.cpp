/*
 * Shows the payments of a charge as painted rows and turns clicks and keys into removal requests.
 * setPayments converts the payments to rows, the model updates them by id, and the delegate reads
 * them back through roles to paint, hit-test and show tooltips. Nothing is removed here: both the
 * row button and the Delete key end in removeRequested, and the owner answers by calling
 * setPayments again. Paint, clicks and tooltips share actionRect, so the button reacts where it is
 * drawn.
 */
#include "payments/gui/payments_list.h"

#include "ui/plain_text.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// Used by sizeHint and by the list's fixed height in setPayments, which have to agree for whole
// rows to fit.
constexpr int kRowHeight = 58;
constexpr int kPad = 10;
constexpr int kAction = 28;

// Pads the text by 12 px in width and 2 px in height, with its top left corner at the given point:
// a text 30 wide in a font 14 high gives a chip of 42 by 16.
QRect chipRect(const QFontMetrics& metrics, const QString& text, QPoint at)
{
    return QRect(at, QSize(metrics.horizontalAdvance(text) + 12, metrics.height() + 2));
}

void drawChip(QPainter* painter, const QRect& rect, const QString& text, const QColor& fill, const QColor& ink)
{
    // The painter is shared with the rest of the row, so its pen, brush and hints are put back at
    // the end. The font is left alone: the caller sets it before drawing and measures the chip
    // with it.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(rect, rect.height() / 2.0, rect.height() / 2.0);
    painter->setPen(ink);
    painter->drawText(rect, Qt::AlignCenter, text);
    painter->restore();
}

} // namespace

void PaymentsListModel::setRows(const QList<PaymentsListRow>& rows)
{
    // The id is what identifies a payment between two calls, so a row whose texts changed is still
    // the same row.
    syncRows(rows, [](const PaymentsListRow& row) { return row.id; });
}

QVariant PaymentsListModel::data(const QModelIndex& index, int role) const
{
    const PaymentsListRow* found = rowAt(index);
    if (!found)
        return {};
    const PaymentsListRow& row = *found;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // Screen readers get label, details and amount in one sentence, since the painted texts
        // are not widgets they could read.
        return role == Qt::DisplayRole ? row.label : u"%1, %2, %3"_s.arg(row.label, row.details, row.amount);
    case IdRole:
        return row.id;
    case DetailsRole:
        return row.details;
    case AmountRole:
        return row.amount;
    case BadgeRole:
        return row.providerBadge;
    case BadgeTipRole:
        return row.badgeTip;
    case IgtfRole:
        return row.igtfChip;
    case LockedRole:
        return row.locked;
    case LockTipRole:
        return row.lockTip;
    default:
        return {};
    }
}

PaymentsListDelegate::PaymentsListDelegate(const ui::Theme& theme, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_theme(theme)
{ }

QRect PaymentsListDelegate::actionRect(const QRect& row)
{
    // For a row at 0,0 of 400 by 58, right() is 399 and center().y() is 28, so the button starts
    // at 361,14 and leaves 10 px to its right. Callers pass the full option.rect, not the inset
    // card.
    return QRect(row.right() - kPad - kAction, row.center().y() - kAction / 2, kAction, kAction);
}

QSize PaymentsListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The row takes the list's width: only its height is asked for.
    return QSize(1, kRowHeight);
}

// Tooltip area of the provider chip, worked out again from the label's width because paint keeps
// no geometry. Moving the chip or changing its fonts in paint calls for a change here too.
QRect PaymentsListDelegate::badgeRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // A null rectangle contains no point, so a row without the mark never shows the mark's
    // tooltip.
    if (!index.data(PaymentsListModel::BadgeRole).toBool())
        return {};
    QFont bold = m_theme.font(ui::TextStyle::Subtitle2);
    const QFontMetrics labelMetrics(bold);
    const QFontMetrics small(m_theme.font(ui::TextStyle::Caption));
    const int x = option.rect.left() + kPad + labelMetrics.horizontalAdvance(index.data().toString()) + 8;
    return chipRect(small, m_providerName, QPoint(x, option.rect.top() + 8));
}

void PaymentsListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    // Takes 2 px off the top and bottom, which leaves a 4 px gap between the cards of neighbouring
    // rows.
    const QRect row = option.rect.adjusted(0, 2, 0, -2);
    const bool selected = option.state & QStyle::State_Selected;
    const bool focused = option.state & QStyle::State_HasFocus;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(selected ? m_theme.colors.primary.main : m_theme.colors.divider);
    painter->setBrush(selected ? m_theme.colors.actionSelected : m_theme.colors.paper);
    painter->drawRoundedRect(row.adjusted(1, 1, -1, -1), 8, 8);
    // The thicker ring marks keyboard focus; a selected row in an unfocused list keeps only the
    // thin coloured border.
    if (focused && selected) {
        QPen ring(m_theme.colors.primary.main);
        ring.setWidth(2);
        painter->setPen(ring);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(row.adjusted(1, 1, -1, -1), 8, 8);
    }

    const QRect action = actionRect(option.rect);
    const QFont labelFont = m_theme.font(ui::TextStyle::Subtitle2);
    const QFont caption = m_theme.font(ui::TextStyle::Caption);
    const QFont amountFont = m_theme.monoFont(15, QFont::DemiBold);
    const QString amount = index.data(PaymentsListModel::AmountRole).toString();
    const int amountWidth = QFontMetrics(amountFont).horizontalAdvance(amount);
    // Laid out from the right: the button first, then the amount at its full width 12 px before
    // it, and the details get what is left. With the button at 361 and an amount 80 wide, the
    // amount starts at 269.
    const QRect amountRect(action.left() - 12 - amountWidth, row.top(), amountWidth, row.height());

    painter->setFont(labelFont);
    painter->setPen(m_theme.colors.textPrimary);
    const QString label = index.data().toString();
    const QRect labelRect(row.left() + kPad, row.top() + 8, QFontMetrics(labelFont).horizontalAdvance(label),
        QFontMetrics(labelFont).height());
    painter->drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, label);

    painter->setFont(caption);
    // Running position of the next chip. It moves only when the provider's mark is drawn, so
    // without the mark the IGTF chip sits right after the label.
    int chipX = labelRect.right() + 8;
    if (index.data(PaymentsListModel::BadgeRole).toBool()) {
        const QRect badge = chipRect(QFontMetrics(caption), m_providerName, QPoint(chipX, row.top() + 8));
        drawChip(painter, badge, m_providerName, m_theme.colors.success.lighter, m_theme.colors.success.darker);
        chipX = badge.right() + 6;
    }
    if (index.data(PaymentsListModel::IgtfRole).toBool()) {
        const QString igtf = u"IGTF"_s;
        const QRect chip = chipRect(QFontMetrics(caption), igtf, QPoint(chipX, row.top() + 8));
        drawChip(painter, chip, igtf, m_theme.colors.warning.lighter, m_theme.colors.warning.darker);
    }

    painter->setPen(m_theme.colors.textSecondary);
    // Ends before the amount and elides what does not fit. For a row starting at 0 and an amount
    // at 269 the width is 249, from 10 to 258.
    const QRect detailsRect(row.left() + kPad, labelRect.bottom() + 4, amountRect.left() - row.left() - 2 * kPad,
        QFontMetrics(caption).height());
    painter->drawText(detailsRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(caption).elidedText(
            index.data(PaymentsListModel::DetailsRole).toString(), Qt::ElideRight, detailsRect.width()));

    painter->setFont(amountFont);
    painter->setPen(m_theme.colors.textPrimary);
    painter->drawText(amountRect, Qt::AlignRight | Qt::AlignVCenter, amount);

    // The remove button, or the shield of a payment that can no longer be taken back.
    const bool locked = index.data(PaymentsListModel::LockedRole).toBool();
    painter->setPen(Qt::NoPen);
    painter->setBrush(locked ? m_theme.colors.grey(100) : m_theme.colors.error.lighter);
    painter->drawEllipse(action);
    painter->setPen(locked ? m_theme.colors.textSecondary : m_theme.colors.error.dark);
    painter->setFont(m_theme.font(ui::TextStyle::Subtitle2));
    painter->drawText(action, Qt::AlignCenter, locked ? u"🛡"_s : u"✕"_s);
    painter->restore();
}

bool PaymentsListDelegate::editorEvent(
    QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Acts on release only. Returning false leaves the event to the view's normal handling, such
    // as selecting the row.
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !actionRect(option.rect).contains(mouse->position().toPoint()))
        return false;
    // A click on the shield of a locked row is consumed like one on the button, but asks for
    // nothing.
    if (!index.data(PaymentsListModel::LockedRole).toBool())
        emit removeRequested(index.data(PaymentsListModel::IdRole).toLongLong());
    return true;
}

bool PaymentsListDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!event || !view)
        return false;
    QString tip;
    // The button area is tested before the chip. An empty text, whether from neither area or from
    // a payment without a tip, falls back to the base class below.
    if (actionRect(option.rect).contains(event->pos())) {
        tip = index.data(PaymentsListModel::LockedRole).toBool() ? index.data(PaymentsListModel::LockTipRole).toString()
                                                                 : u"quitar pago"_s;
    } else if (badgeRect(option, index).contains(event->pos())) {
        tip = index.data(PaymentsListModel::BadgeTipRole).toString();
    }
    if (tip.isEmpty())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QToolTip::showText(event->globalPos(), ui::plainToolTip(tip), view);
    return true;
}

PaymentsList::PaymentsList(const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_model(new PaymentsListModel(this))
    , m_delegate(new PaymentsListDelegate(theme, this))
    , m_view(new QListView(this))
    , m_empty(ui::plainLabel(PAYMENTS_LIST_EMPTY, this))
{
    setObjectName(u"paymentsList"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_view->setObjectName(u"paymentsView"_s);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets the view measure one row for all, which holds because sizeHint returns the same height
    // whatever the index.
    m_view->setUniformItemSizes(true);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setResizeMode(QListView::Adjust);
    m_view->setMouseTracking(true);
    m_view->setAccessibleName(u"Pagos registrados"_s);
    // Key presses arrive at the view, which has the focus, so they have to be caught there before
    // it uses them for navigation or search.
    m_view->installEventFilter(this);
    column->addWidget(m_view);
    m_empty->setObjectName(u"paymentsEmpty"_s);
    m_empty->setAlignment(Qt::AlignCenter);
    ui::setTone(m_empty, u"secondary"_s);
    m_empty->setMinimumHeight(40);
    column->addWidget(m_empty);
    // Clicks come from the delegate; keys emit the same signal through requestRemoval.
    connect(m_delegate, &PaymentsListDelegate::removeRequested, this, &PaymentsList::removeRequested);
    // Starts in the empty state, with the text shown and the view hidden. It needs the model, view
    // and label set up above.
    setPayments({});
}

void PaymentsList::setPayments(const QList<PaymentLine>& payments, bool lockTerminalLines, bool returnMode)
{
    // Read before setRows changes the rows. It is used only if the view ends up without a current
    // row: -1 becomes row 0, and row 4 of a list cut to 2 payments becomes row 1.
    const int current = m_view->currentIndex().row();
    m_model->setRows(paymentsListRows(payments, lockTerminalLines, returnMode));
    const bool empty = payments.isEmpty();
    m_empty->setVisible(empty);
    m_view->setVisible(!empty);
    // Grows with the payments up to five rows and scrolls beyond: 2 payments give 120 px, 7 give
    // 294. The extra 4 px are added once, not per row.
    m_view->setFixedHeight(std::min<int>(static_cast<int>(payments.size()), 5) * kRowHeight + 4);
    // The current payment stays current; where it went, the one now in its place.
    if (!empty && !m_view->currentIndex().isValid())
        m_view->setCurrentIndex(m_model->index(std::clamp(current, 0, static_cast<int>(payments.size()) - 1)));
}

void PaymentsList::setProviderName(const QString& name)
{
    m_delegate->setProviderName(name);
    // The name lives in the delegate and not in the model, so no data change would repaint the
    // rows.
    m_view->viewport()->update();
}

void PaymentsList::requestRemoval(const QModelIndex& index)
{
    // Keyboard counterpart of the check in editorEvent: an empty list has no valid index, and a
    // locked payment is left in place.
    if (!index.isValid() || index.data(PaymentsListModel::LockedRole).toBool())
        return;
    emit removeRequested(index.data(PaymentsListModel::IdRole).toLongLong());
}

bool PaymentsList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto* press = static_cast<QKeyEvent*>(event);
        const int key = press->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            requestRemoval(m_view->currentIndex());
            // Consumed even when nothing could be removed, so the key does not go on to the
            // widgets around the list.
            return true;
        }
        // Digits choose payment methods in the box around the list, not rows by their first letter.
        if (key >= Qt::Key_0 && key <= Qt::Key_9 && !(press->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // Ignored first so that Qt passes it up the parents when this widget does not take it.
            // It is sent to this widget and not the view, which would run it through this filter
            // again.
            press->ignore();
            QCoreApplication::sendEvent(this, press);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::payments
