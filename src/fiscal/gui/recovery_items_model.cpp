/*
 * A list model offers the recovery items through roles, and a delegate draws each row from those
 * roles: number chip on the left, two lines of text, and a button on the right when the row can be
 * registered. The button is only painted, so nothing here reacts to a click. buttonRect gives its
 * place both to paint and to callers that need to test a position against it.
 */
#include "fiscal/gui/recovery_items_model.h"

#include "sync/sqlite_time.h"
#include "ui/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

constexpr int kRowHeight = 60;
constexpr int kPadding = 12;
// Measured in buttonRect and drawn in paint, so the button's width follows the text.
const QString kRegisterText = u"Registrar esta venta"_s;

} // namespace

QString recoveryTimeText(const QString& sqliteUtc)
{
    const QString shown = sync::formatSqliteUtc(sqliteUtc);
    return shown.isEmpty() ? sqliteUtc : shown;
}

// The two lists are matched by position. Both are replaced inside one reset, so a view never reads
// new items with old flags; the reset also invalidates the indexes a view held.
void RecoveryItemsModel::setItems(const QList<RecoveryItem>& items, const QList<bool>& registrable)
{
    beginResetModel();
    m_items = items;
    m_registrable = registrable;
    endResetModel();
}

int RecoveryItemsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant RecoveryItemsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const RecoveryItem& item = m_items.at(index.row());
    const bool printed = item.verdict == EmissionVerdict::State::Printed;
    switch (role) {
    // Empty for a row that is not printed or has no number, and paint then leaves out the chip.
    case NumberRole:
        // The masculine ordinal sign, as the printer's own papers write it.
        return printed && !item.documentNumber.isEmpty() ? u"Nº "_s + item.documentNumber : QString();
    case LabelRole:
        return item.methodLabel;
    case DetailRole:
        return printed ? recoveryTimeText(item.createdAt) : recoveryTimeText(item.createdAt) + u" — "_s + item.reason;
    case RegistrableRole:
        // A missing flag counts as false, so a list of flags shorter than the items costs a row
        // its button instead of reading past the end.
        return m_registrable.value(index.row(), false);
    case Qt::DisplayRole:
    // One line of text for the whole row, in the form "Nº 1521 · method · time". The detail comes
    // from this same function, so it matches what is drawn, and joining a list leaves no stray
    // separator when the number is missing.
    case Qt::AccessibleTextRole: {
        QStringList parts;
        if (printed && !item.documentNumber.isEmpty())
            parts << u"Nº "_s + item.documentNumber;
        parts << item.methodLabel << data(index, DetailRole).toString();
        return parts.join(u" · "_s);
    }
    default:
        return {};
    }
}

// The theme is kept by reference and must outlive the delegate.
RecoveryItemDelegate::RecoveryItemDelegate(const ui::Theme& theme, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_theme(theme)
{ }

QSize RecoveryItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return { option.rect.width(), m_theme.px(kRowHeight) };
}

QRect RecoveryItemDelegate::buttonRect(const QRect& row, const QModelIndex& index) const
{
    // An empty rectangle stands for "no button"; paint tests for it before drawing and when it
    // limits the text.
    if (!index.data(RecoveryItemsModel::RegistrableRole).toBool())
        return {};
    QFont font = m_theme.font(ui::TextStyle::Button);
    const int width = QFontMetrics(font).horizontalAdvance(kRegisterText) + m_theme.px(28);
    const int height = m_theme.px(32);
    // At scale 1, in a 600 by 60 row at the origin with a text 130 px wide, the button is 130 + 28
    // = 158 wide and starts at 599 - 12 - 158 = 429. It is 32 high from 29 - 16 = 13.
    return { row.right() - kPadding - width, row.center().y() - height / 2, width, height };
}

void RecoveryItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ui::ThemeColors& c = m_theme.colors;
    // The view uses the same painter for the next rows, so pen, font and render hint are put back
    // by the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool current = option.state & QStyle::State_HasFocus || option.state & QStyle::State_Selected;
    if (current)
        painter->fillRect(row, c.actionSelected);
    // The last row gets no divider.
    if (index.row() + 1 < index.model()->rowCount()) {
        painter->setPen(c.divider);
        painter->drawLine(row.bottomLeft(), row.bottomRight());
    }

    // The left edge of whatever is drawn next; the chip moves it to the right, and without a chip
    // the text starts at the padding.
    int x = row.left() + kPadding;
    const QString number = index.data(RecoveryItemsModel::NumberRole).toString();
    if (!number.isEmpty()) {
        QFont chipFont = m_theme.monoFont(14, QFont::DemiBold);
        const QFontMetrics metrics(chipFont);
        const QRect chip(
            x, row.center().y() - m_theme.px(13), metrics.horizontalAdvance(number) + m_theme.px(20), m_theme.px(26));
        QPainterPath path;
        path.addRoundedRect(chip, 8, 8);
        // A copy, so that the transparency does not touch the theme's own colour.
        QColor soft = c.warning.main;
        soft.setAlphaF(0.16);
        painter->fillPath(path, soft);
        painter->setPen(c.warning.dark);
        painter->setFont(chipFont);
        painter->drawText(chip, Qt::AlignCenter, number);
        x = chip.right() + kPadding;
    }

    const QRect button = buttonRect(row, index);
    const int textRight = (button.isEmpty() ? row.right() - kPadding : button.left() - kPadding);
    // The text ends before the button, or at the padding when there is none. The lower limit of 0
    // keeps a narrow row from giving a negative width.
    const QRect textArea(x, row.top() + m_theme.px(8), std::max(0, textRight - x), row.height() - m_theme.px(16));
    QFont labelFont = m_theme.font(ui::TextStyle::Subtitle2);
    painter->setFont(labelFont);
    painter->setPen(c.textPrimary);
    const QFontMetrics labelMetrics(labelFont);
    // The label takes the upper half of the area and the detail the lower. At scale 1 a 60 px row
    // leaves 60 - 16 = 44, so each line has 22. Both texts are elided to the area's width to stay
    // clear of the button.
    painter->drawText(textArea.adjusted(0, 0, 0, -textArea.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
        labelMetrics.elidedText(
            index.data(RecoveryItemsModel::LabelRole).toString(), Qt::ElideRight, textArea.width()));
    QFont detailFont = m_theme.font(ui::TextStyle::Body2);
    painter->setFont(detailFont);
    painter->setPen(c.textSecondary);
    const QFontMetrics detailMetrics(detailFont);
    painter->drawText(textArea.adjusted(0, textArea.height() / 2, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
        detailMetrics.elidedText(
            index.data(RecoveryItemsModel::DetailRole).toString(), Qt::ElideRight, textArea.width()));

    if (!button.isEmpty()) {
        QPainterPath path;
        path.addRoundedRect(button, 8, 8);
        painter->fillPath(path, current ? c.primary.dark : c.primary.main);
        painter->setPen(c.primary.contrastText);
        painter->setFont(m_theme.font(ui::TextStyle::Button));
        painter->drawText(button, Qt::AlignCenter, kRegisterText);
    }
    painter->restore();
}

} // namespace talmir::fiscal
