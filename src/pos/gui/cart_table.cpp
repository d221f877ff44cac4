/*
 * Paints the cart rows by hand and turns clicks and keys on them into requests. The rectangle
 * helpers are shared by painting, hit testing and editor placement, so a button answers exactly
 * where it is drawn. A mouse release goes from the delegate through hitAt and the hit signal to
 * CartTable::onHit, which either opens an editor or emits a request carrying the product id. Typed
 * text travels from the editor to the model, whose signals the table passes on. Lines, cursor,
 * return mode and the disabled state live in CartModel and are read afresh at each paint or event;
 * the requests themselves change no line here.
 */
#include "pos/gui/cart_table.h"

#include "core/formatters.h"
#include "pos/cart_line_figures.h"
#include "pos/catalog_item.h"
#include "pos/shelf_location.h"
#include "ui/plain_text.h"

#include <QApplication>
#include <QDoubleValidator>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// The vertical header's fixed section size and sizeHint both use this height, and the pixel
// offsets in the rectangle helpers and paint methods are chosen to fit inside it.
constexpr int kRowHeight = 66;
constexpr int kPad = 8;
constexpr int kButton = 26;
// Below this table width the unit price column is hidden. The fixed columns take 160 + 110 + 120 +
// 84 = 474 pixels, so at 640 the stretched description keeps at most 166; dropping the 110 of the
// unit price gives it room again.
constexpr int kNarrowCart = 640;

// Shows no forced decimals and at most the line's own count; a negative count is treated as 0.
QString qty(double value, int decimals)
{
    return formatDecimal(value, 0, std::max(0, decimals));
}

QRect minusRect(const QRect& cell)
{
    return QRect(cell.left() + kPad, cell.top() + 8, kButton, kButton);
}

QRect plusRect(const QRect& cell)
{
    return QRect(cell.right() - kPad - kButton, cell.top() + 8, kButton, kButton);
}

// Fills the space between the two buttons. In a 160-pixel cell starting at 0, minus ends at 33 and
// plus starts at 125, so the box starts at 37 and is 125 - 33 - 8 = 84 wide. QRect::right() is the
// last pixel inside, not the edge after it.
QRect quantityTextRect(const QRect& cell)
{
    const QRect minus = minusRect(cell);
    const QRect plus = plusRect(cell);
    return QRect(minus.right() + 4, minus.top(), plus.left() - minus.right() - 8, kButton);
}

QRect discountRect(const QRect& cell)
{
    return QRect(cell.left() + kPad, cell.top() + (cell.height() - kButton) / 2, kButton + 4, kButton);
}

// Placed from the discount button, so moving or widening that one moves this too. In a cell
// starting at 0 the discount button covers 8 to 37 and this one 43 to 72, inside the 84-pixel
// column.
QRect removeRect(const QRect& cell)
{
    const QRect discount = discountRect(cell);
    return QRect(discount.right() + 6, discount.top(), kButton + 4, kButton);
}

// Anchored to the bottom right of the description cell. The 150 pixels here and the 160 that
// paintDescription takes off the SKU text belong together: change one and the text may run under
// the field.
QRect doseRect(const QRect& cell)
{
    return QRect(cell.right() - kPad - 150, cell.bottom() - 24, 150, 20);
}

// A disabled button keeps its place and text but gets a lighter fill and mostly transparent ink.
// The painter's pen and brush are left changed, so callers set their own before drawing anything
// else.
void drawButton(QPainter* painter, const QRect& rect, const QString& text, const QColor& fill, const QColor& ink,
    bool enabled = true)
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(enabled ? fill : fill.lighter(120));
    painter->drawRoundedRect(rect, 6, 6);
    painter->setPen(enabled ? ink : QColor(ink.red(), ink.green(), ink.blue(), 90));
    painter->drawText(rect, Qt::AlignCenter, text);
}

} // namespace

// Keeps references only, so both the theme and the model must outlive the delegate.
CartDelegate::CartDelegate(const ui::Theme& theme, CartModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_theme(theme)
    , m_model(model)
{ }

QSize CartDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return { option.rect.width(), kRowHeight };
}

void CartDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The line is read straight from the model's list instead of through data(), so the row has to
    // be checked against that list first.
    if (index.row() >= m_model.lines().size())
        return;
    const PosLine& line = m_model.lines().at(index.row());
    const ui::ThemeColors& colors = m_theme.colors;
    // The view paints its cells with one shared painter, so pen, brush, font and render hint must
    // be put back by the matching restore at the end. An early return between the two would leak
    // them into the next cell.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QColor background = colors.paper;
    // The cursor colour wins over the return tint, so a picked line with units to give back shows
    // as picked. Without the cursor, a return line is tinted once its quantity is above 0.
    if (index.data(CartModel::CursorRole).toBool())
        background = colors.primary.lighter;
    else if (m_model.returnMode() && line.quantity > 0)
        background = colors.warning.lighter;
    painter->fillRect(option.rect, background);
    painter->setPen(colors.divider);
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    if (index.data(CartModel::CursorRole).toBool() && index.column() == CartModel::Description)
        painter->fillRect(QRect(option.rect.left(), option.rect.top(), 3, option.rect.height()), colors.primary.main);

    const CartLineFigures figures = cartLineFigures(line, m_model.rate());
    const QRect inner = option.rect.adjusted(kPad, 6, -kPad, -6);
    const QFont mono = m_theme.monoFont(14, QFont::DemiBold);
    const QFont monoSmall = m_theme.monoFont(11);
    switch (index.column()) {
    case CartModel::Description:
        paintDescription(painter, option.rect, line);
        break;
    case CartModel::Quantity:
        paintQuantity(painter, option.rect, line);
        break;
    case CartModel::UnitPrice: {
        const QRect top(inner.left(), inner.top(), inner.width(), inner.height() / 2);
        const QRect bottom(inner.left(), inner.center().y(), inner.width(), inner.height() / 2);
        // With a discount the list price is struck out above and the net unit price takes the
        // lower half, where the bolívar amount otherwise stands. The subtotal cell shows its
        // bolívar amount in both cases.
        if (line.discount > 0) {
            QFont struck = monoSmall;
            struck.setStrikeOut(true);
            painter->setFont(struck);
            painter->setPen(colors.textDisabled);
            painter->drawText(top, Qt::AlignRight | Qt::AlignVCenter, formatUsd(line.unitPrice));
            painter->setFont(mono);
            painter->setPen(colors.success.dark);
            painter->drawText(bottom, Qt::AlignRight | Qt::AlignVCenter, formatUsd(figures.unitNet));
        } else {
            painter->setFont(mono);
            painter->setPen(colors.textPrimary);
            painter->drawText(top, Qt::AlignRight | Qt::AlignVCenter, formatUsd(line.unitPrice));
            painter->setFont(monoSmall);
            painter->setPen(colors.textSecondary);
            painter->drawText(bottom, Qt::AlignRight | Qt::AlignVCenter, formatBs(figures.unitBs));
        }
        break;
    }
    case CartModel::Subtotal: {
        const QRect top(inner.left(), inner.top(), inner.width(), inner.height() / 2);
        const QRect bottom(inner.left(), inner.center().y(), inner.width(), inner.height() / 2);
        painter->setFont(mono);
        painter->setPen(colors.textPrimary);
        painter->drawText(top, Qt::AlignRight | Qt::AlignVCenter, formatUsd(figures.lineNet));
        painter->setFont(monoSmall);
        painter->setPen(colors.textSecondary);
        painter->drawText(bottom, Qt::AlignRight | Qt::AlignVCenter, formatBs(figures.lineBs));
        break;
    }
    // In a return the cell stays blank, and hitAt reports nothing for it, so the column is inert
    // even while it is visible.
    case CartModel::Actions:
        if (!m_model.returnMode())
            paintActions(painter, option.rect, line);
        break;
    default:
        break;
    }
    painter->restore();
}

// Lays out three bands by fixed offsets from the top and bottom of the cell: name, chips, then
// laboratory, SKU and shelf, with the daily dose field at the right of the last one.
void CartDelegate::paintDescription(QPainter* painter, const QRect& rect, const PosLine& line) const
{
    const ui::ThemeColors& colors = m_theme.colors;
    const QRect inner = rect.adjusted(kPad + 4, 6, -kPad, -6);
    QFont title = m_theme.font(ui::TextStyle::Subtitle2);
    QFont caption = m_theme.font(ui::TextStyle::Caption);
    const QFontMetrics titleMetrics(title);
    const QFontMetrics captionMetrics(caption);

    QString name = line.name;
    // The suffix depends only on whether vatRate is above 0, and a return shows the bare name. It
    // is added before eliding, so it counts towards the width.
    if (!m_model.returnMode())
        name += line.vatRate > 0 ? u" (G)"_s : u" (E)"_s;
    painter->setFont(title);
    painter->setPen(colors.textPrimary);
    painter->drawText(QRect(inner.left(), inner.top(), inner.width(), 20), Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(name, Qt::ElideRight, inner.width()));

    // Marks: the discount chip, then CONTROLADO or Rx.
    int x = inner.left();
    const int chipsTop = inner.top() + 22;
    painter->setFont(caption);
    // Captures x by reference and moves it past each chip, so the order of the calls is the order
    // on screen. A text 40 pixels wide gets a box of 52 and the next chip starts 58 further right.
    const auto chip = [&](const QString& text, const QColor& fill, const QColor& ink) {
        const int width = captionMetrics.horizontalAdvance(text) + 12;
        const QRect box(x, chipsTop, width, 17);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(box, 8, 8);
        painter->setPen(ink);
        painter->drawText(box, Qt::AlignCenter, text);
        x += width + 6;
    };
    if (!m_model.returnMode()) {
        const QString discount = discountChipText(line, m_model.customerPercent());
        if (!discount.isEmpty())
            chip(discount, colors.success.lighter, colors.success.darker);
    }
    // A controlled line shows only that mark even when it also requires a prescription.
    if (line.isControlled)
        chip(u"CONTROLADO"_s, colors.error.lighter, colors.error.darker);
    else if (line.requiresRx)
        chip(u"Rx"_s, colors.info.lighter, colors.info.darker);

    // A product without an entry yields empty values from the hash lookup, so no check is needed
    // before building the shelf tag.
    const auto [codes, habitual] = m_model.locationsOf(line.productId);
    const ShelfTag shelf = shelfTag(codes, habitual);
    const QString lab = m_model.labOf(line.productId);
    QString sku = (lab.isEmpty() ? QString() : lab + u" · "_s) + u"SKU: "_s + line.sku;
    if (!shelf.label.isEmpty())
        sku += u"   "_s + shelf.label;
    painter->setPen(colors.textSecondary);
    // hitAt asks the same question with the same arguments, which keeps the field clickable only
    // while it is drawn.
    const bool dose = showsDailyDose(line, m_model.hasCustomer(), m_model.returnMode());
    // Stops the text 9 pixels short of the dose field, whose left edge is 158 pixels from the
    // cell's right one.
    const int skuWidth = dose ? inner.width() - 160 : inner.width();
    painter->drawText(QRect(inner.left(), inner.bottom() - 16, skuWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
        captionMetrics.elidedText(sku, Qt::ElideRight, skuWidth));
    if (dose) {
        const QRect field = doseRect(rect);
        const QString shown = formatDailyDose(line.dailyDose ? QVariant(*line.dailyDose) : QVariant());
        painter->setPen(colors.divider);
        painter->setBrush(colors.paper);
        painter->drawRoundedRect(field, 4, 4);
        painter->setPen(colors.textSecondary);
        painter->drawText(field.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
            u"¿Cuántas al día? "_s + (shown.isEmpty() ? u"—"_s : shown));
    }
}

void CartDelegate::paintQuantity(QPainter* painter, const QRect& rect, const PosLine& line) const
{
    const ui::ThemeColors& colors = m_theme.colors;
    const bool enabled = !m_model.disabled();
    painter->setFont(m_theme.font(ui::TextStyle::Subtitle2));
    drawButton(painter, minusRect(rect), u"−"_s, colors.grey(200), colors.textPrimary, enabled);
    // The lock takes the plus button's rectangle, and hitAt turns a click there into Override
    // instead of Increment. Both must use the same isScanLocked test, or the picture and the
    // action would disagree.
    if (isScanLocked(line, m_model.returnMode()))
        drawButton(painter, plusRect(rect), u"🔒"_s, colors.warning.lighter, colors.warning.darker, enabled);
    else
        drawButton(painter, plusRect(rect), u"+"_s, colors.grey(200), colors.textPrimary, enabled);
    const QRect text = quantityTextRect(rect);
    painter->setPen(colors.divider);
    painter->setBrush(isScanLocked(line, m_model.returnMode()) ? colors.grey(100) : colors.paper);
    painter->drawRoundedRect(text, 4, 4);
    painter->setFont(m_theme.monoFont(14, QFont::DemiBold));
    painter->setPen(colors.textPrimary);
    painter->drawText(text, Qt::AlignCenter, qty(line.quantity, line.decimales));
    const QString status = quantityStatusText(line, m_model.returnMode());
    if (!status.isEmpty()) {
        painter->setFont(m_theme.font(ui::TextStyle::Caption));
        // The colour is picked from the wording: a status ending in "listo" is green, any other is
        // a warning. Rewording quantityStatusText can therefore change the colour.
        painter->setPen(status.endsWith(u"listo"_s) ? colors.success.dark : colors.warning.darker);
        painter->drawText(QRect(rect.left() + kPad, text.bottom() + 4, rect.width() - 2 * kPad, 16),
            Qt::AlignHCenter | Qt::AlignVCenter, status);
    }
}

void CartDelegate::paintActions(QPainter* painter, const QRect& rect, const PosLine& line) const
{
    const ui::ThemeColors& colors = m_theme.colors;
    const bool enabled = !m_model.disabled();
    painter->setFont(m_theme.font(ui::TextStyle::Subtitle2));
    // An absent manual discount and one of 0 both leave the button grey.
    const bool manual = line.manualDiscount && *line.manualDiscount > 0;
    drawButton(painter, discountRect(rect), u"%"_s, manual ? colors.warning.main : colors.grey(200),
        manual ? colors.warning.contrastText : colors.textPrimary, enabled);
    drawButton(painter, removeRect(rect), u"✕"_s, colors.error.lighter, colors.error.darker, enabled);
}

// Expects the same cell rectangle that paint received and a point in the same viewport
// coordinates. Gaps between buttons give None, which lets the event go on to the default handling.
CartHit CartDelegate::hitAt(const QRect& cell, int column, const PosLine& line, const QPoint& at) const
{
    switch (column) {
    case CartModel::Quantity:
        if (minusRect(cell).contains(at))
            return CartHit::Decrement;
        if (plusRect(cell).contains(at))
            return isScanLocked(line, m_model.returnMode()) ? CartHit::Override : CartHit::Increment;
        if (quantityTextRect(cell).contains(at))
            return CartHit::QuantityText;
        return CartHit::None;
    case CartModel::Actions:
        if (m_model.returnMode())
            return CartHit::None;
        if (discountRect(cell).contains(at))
            return CartHit::Discount;
        if (removeRect(cell).contains(at))
            return CartHit::Remove;
        return CartHit::None;
    case CartModel::Description:
        if (showsDailyDose(line, m_model.hasCustomer(), m_model.returnMode()) && doseRect(cell).contains(at))
            return CartHit::DailyDose;
        return CartHit::None;
    default:
        return CartHit::None;
    }
}

QString cartHitText(CartHit hit)
{
    switch (hit) {
    case CartHit::Decrement:
        return u"Una unidad menos"_s;
    case CartHit::Increment:
        return u"Una unidad más"_s;
    case CartHit::Override:
        return u"Forzar la cantidad (requiere supervisor)"_s;
    case CartHit::Discount:
        return u"Descuento manual (requiere supervisor)"_s;
    case CartHit::Remove:
        return u"quitar"_s;
    // Covers None and the two text fields, which have no button tooltip.
    default:
        return {};
    }
}

bool CartDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event && event->type() == QEvent::ToolTip && index.isValid() && index.row() < m_model.lines().size()) {
        const QString text
            = cartHitText(hitAt(option.rect, index.column(), m_model.lines().at(index.row()), event->pos()));
        if (!text.isEmpty()) {
            QToolTip::showText(event->globalPos(), text, view);
            return true;
        }
        // Moving from a button to a bare spot of the same row must take the old tip away.
        // Returning true keeps the base class from showing a tip of its own.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool CartDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Acts on release only, so presses and double clicks still reach the view and can open an
    // editor. While the model is disabled no hit is reported at all.
    if (event->type() == QEvent::MouseButtonRelease && index.row() < m_model.lines().size() && !m_model.disabled()) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const CartHit what = hitAt(option.rect, index.column(), m_model.lines().at(index.row()), at);
        if (what != CartHit::None) {
            emit hit(index.row(), what);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// Any column other than Quantity gets the daily dose editor; the model's flags decide which cells
// can be edited. The parent passed in by the view owns the editor.
QWidget* CartDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* editor = new QLineEdit(parent);
    editor->setFrame(true);
    if (index.column() == CartModel::Quantity) {
        editor->setObjectName(u"quantityEditor"_s);
        editor->setAlignment(Qt::AlignCenter);
        editor->setFont(m_theme.monoFont(14, QFont::DemiBold));
        const PosLine& line = m_model.lines().at(index.row());
        // Whole-unit lines accept digits up to 999999. Lines with decimals get no validator, so
        // their text reaches the model as typed.
        if (line.decimales <= 0)
            editor->setValidator(new QIntValidator(0, 999'999, editor));
    } else {
        editor->setObjectName(u"dailyDoseEditor"_s);
        editor->setPlaceholderText(u"—"_s);
        editor->setToolTip(u"Para recordarle al cliente cuándo se le acaba. Opcional."_s);
    }
    return editor;
}

void CartDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* field = static_cast<QLineEdit*>(editor);
    // A refresh of the row while the cashier types leaves what was typed.
    if (field->isModified())
        return;
    // setText clears the modified flag, so text loaded here can still be replaced by a later
    // refresh until the cashier types. Selecting it all lets the first key overwrite it.
    field->setText(index.data(Qt::EditRole).toString());
    field->selectAll();
}

// Hands over the raw text. Parsing is left to the model, which reports the outcome through
// quantityTyped or dailyDoseTyped.
void CartDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void CartDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    editor->setGeometry(index.column() == CartModel::Quantity ? quantityTextRect(option.rect) : doseRect(option.rect));
}

CartTable::CartTable(const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"cartTable"_s);
    // The table is the parent of both objects because setModel and setItemDelegate take no
    // ownership. The model must exist before the delegate, which keeps a reference to it.
    m_model = new CartModel(this);
    m_delegate = new CartDelegate(theme, *m_model, this);
    m_view = new QTableView;
    m_view->setObjectName(u"cartView"_s);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    // Qt's selection is off because the highlighted row comes from the model's CursorRole, not
    // from the view.
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    // Only a double click opens an editor by itself. Other openings go through explicit edit()
    // calls, which do not depend on these triggers.
    m_view->setEditTriggers(QAbstractItemView::DoubleClicked);
    m_view->setShowGrid(false);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->installEventFilter(this);
    auto* header = m_view->horizontalHeader();
    // Resize modes and widths are set per column, so the model must already be on the view; before
    // that the header has no such sections.
    header->setSectionResizeMode(CartModel::Description, QHeaderView::Stretch);
    header->setSectionResizeMode(CartModel::Quantity, QHeaderView::Fixed);
    header->setSectionResizeMode(CartModel::UnitPrice, QHeaderView::Fixed);
    header->setSectionResizeMode(CartModel::Subtotal, QHeaderView::Fixed);
    header->setSectionResizeMode(CartModel::Actions, QHeaderView::Fixed);
    header->resizeSection(CartModel::Quantity, 160);
    header->resizeSection(CartModel::UnitPrice, 110);
    header->resizeSection(CartModel::Subtotal, 120);
    header->resizeSection(CartModel::Actions, 84);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);

    m_empty = new QWidget;
    m_empty->setObjectName(u"cartEmpty"_s);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    auto* emptyTitle = ui::plainLabel(u"Todavía no hay nada en esta venta"_s);
    emptyTitle->setObjectName(u"cartEmptyTitle"_s);
    emptyTitle->setFont(theme.font(ui::TextStyle::H6));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    auto* emptyText = ui::plainLabel(
        u"Escanee un producto o búsquelo arriba. También clientes, o # y el número para devolver (#123)."_s);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    ui::setTone(emptyText, u"secondary"_s);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(2);

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Adding the two pages to the layout also gives them this widget as parent; they were created
    // without one.
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_view);

    connect(m_delegate, &CartDelegate::hit, this, &CartTable::onHit);
    connect(m_model, &CartModel::quantityTyped, this, &CartTable::quantityRequested);
    connect(m_model, &CartModel::dailyDoseTyped, this, &CartTable::dailyDoseRequested);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CartTable::refreshEmpty);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &CartTable::refreshEmpty);
    refreshEmpty();
}

void CartTable::setLines(const QList<PosLine>& lines)
{
    m_model->setLines(lines);
    // Called directly because the connected signals cover resets and insertions, while removing
    // the last rows would raise neither.
    refreshEmpty();
}

// Any row is passed to the model, and scrolling happens only when the row exists, so -1 can clear
// the cursor. cursorMoved is not emitted here: callers acting on the keyboard's behalf do that, so
// a cursor set from outside is not echoed back.
void CartTable::setCursor(int row)
{
    m_model->setCursor(row);
    if (row >= 0 && row < m_model->rowCount())
        m_view->scrollTo(m_model->index(row, 0));
}

void CartTable::editQuantity(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row, CartModel::Quantity);
    // Asking edit() to open a cell that is not editable would only log a Qt warning, so it is left
    // out.
    if (!(m_model->flags(index) & Qt::ItemIsEditable))
        return;
    m_view->setCurrentIndex(index);
    m_view->edit(index);
}

void CartTable::focusLines()
{
    if (m_model->rowCount() == 0)
        return;
    // A cursor of -1 or one past the last line both fall back to the first line, and the screen is
    // told.
    if (m_model->cursor() < 0 || m_model->cursor() >= m_model->rowCount()) {
        setCursor(0);
        emit cursorMoved(0);
    }
    m_view->setFocus(Qt::OtherFocusReason);
}

// Only keys sent to the view during a return are taken over. When returnKey gives false the view
// handles the key as usual.
bool CartTable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress && m_model->returnMode())
        return returnKey(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

bool CartTable::returnKey(QKeyEvent* key)
{
    const int count = m_model->rowCount();
    // Shift and the keypad flag are let through because plus and the keypad digits arrive with
    // them. Any other modifier, such as Ctrl, leaves the key to the view.
    if (count == 0 || m_model->disabled() || (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)))
        return false;
    const int cursor = m_model->cursor();
    // Without a usable cursor, Enter, plus, minus and digits act on the first line.
    const int row = cursor >= 0 && cursor < count ? cursor : 0;
    const auto pick = [this](int to) {
        setCursor(to);
        emit cursorMoved(to);
    };
    const QString text = key->text();
    switch (key->key()) {
    case Qt::Key_Down:
        // Stops at the ends instead of wrapping. With 3 lines, Down on row 2 gives min(3, 2) = 2;
        // with no cursor Down picks row 0 and Up picks row 2.
        pick(cursor < 0 ? 0 : std::min(cursor + 1, count - 1));
        return true;
    case Qt::Key_Up:
        pick(cursor < 0 ? count - 1 : std::max(cursor - 1, 0));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        pick(row);
        editQuantity(row);
        return true;
    default:
        break;
    }
    // Copied before pick, since a slot on cursorMoved may replace the lines and a reference into
    // the list would then dangle.
    const QString productId = m_model->lines().at(row).productId;
    // The equals sign and the underscore share their keys with plus and minus on common layouts,
    // so the cashier need not mind Shift.
    if (text == u"+" || text == u"=") {
        pick(row);
        emit incrementRequested(productId);
        return true;
    }
    if (text == u"-" || text == u"_") {
        pick(row);
        emit decrementRequested(productId);
        return true;
    }
    // A digit starts the units: the editor opens with it, as if typed there.
    if (text.size() == 1 && text.front().isDigit()) {
        pick(row);
        editQuantity(row);
        // The open editor is found through indexWidget; it is null when the cell could not be
        // edited, and the digit is then swallowed without effect.
        if (auto* editor = qobject_cast<QLineEdit*>(m_view->indexWidget(m_model->index(row, CartModel::Quantity)))) {
            editor->setText(text);
            // setText has just cleared the flag, and without it the next refresh would put the
            // model's quantity back through setEditorData. On a line with 2 units, pressing 5
            // turns the selected "2" into "5", and a following 0 makes "50".
            editor->setModified(true);
        }
        return true;
    }
    return false;
}

// Buttons become requests by product id, not by row, because rows can shift before the request is
// answered. The two text fields open their editor in place instead.
void CartTable::onHit(int row, CartHit what)
{
    if (row < 0 || row >= m_model->lines().size())
        return;
    const QString productId = m_model->lines().at(row).productId;
    switch (what) {
    case CartHit::Decrement:
        emit decrementRequested(productId);
        break;
    case CartHit::Increment:
        emit incrementRequested(productId);
        break;
    case CartHit::Override:
        emit overrideRequested(productId);
        break;
    case CartHit::QuantityText:
        editQuantity(row);
        break;
    case CartHit::Discount:
        emit discountRequested(productId);
        break;
    case CartHit::Remove:
        emit removeRequested(productId);
        break;
    case CartHit::DailyDose: {
        // The dose has no column of its own: its editor belongs to the description cell, and
        // updateEditorGeometry places it over the painted field.
        const QModelIndex index = m_model->index(row, CartModel::Description);
        m_view->setCurrentIndex(index);
        m_view->edit(index);
        break;
    }
    case CartHit::None:
        break;
    }
}

void CartTable::refreshEmpty()
{
    m_stack->setCurrentWidget(m_model->rowCount() == 0 ? m_empty : static_cast<QWidget*>(m_view));
}

void CartTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Hidden columns hand their width to the stretched description. Both conditions are evaluated
    // on each resize, the second from the return mode at that moment.
    m_view->setColumnHidden(CartModel::UnitPrice, width() < kNarrowCart);
    m_view->setColumnHidden(CartModel::Actions, m_model->returnMode());
}

} // namespace talmir::pos::gui
