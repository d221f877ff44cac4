/*
 * Flattens the search results into one list of rows, with a heading row put in where the group
 * changes, and draws each row through a cache of finished pixmaps. The model holds the results and
 * what alters their look: previews, multiplier, rate, connection, other branches' stock and
 * recorded lost sales. Its setters announce changed rows, and the delegate then builds a text key
 * for a row and draws it afresh only when no pixmap is kept under that key. The delegate also
 * reads the model directly, beyond the item roles. New results drop the selection and the
 * previews, so both must be set after the results.
 */
#include "pos/gui/omnibar_list.h"

#include "core/formatters.h"
#include "core/money.h"
#include "pos/shelf_location.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// The headings do two jobs besides being shown: rebuild() compares them to find where a group
// starts, and paintRow() picks the colour from the leading symbol. Changing that symbol changes
// the tone as well.
const QString kTicketsHeading = u"⚠️ Tickets Suspendidos Detectados"_s;
const QString kProductsHeading = u"🏷️ Productos"_s;
const QString kClinicalHeading = u"🏥 Sugerencias Clínicas"_s;

// Heights are fixed by kind of row, so sizeHint() measures no text.
constexpr int kHeadingHeight = 26;
constexpr int kRowHeight = 52;
constexpr int kCrossSellHeight = 96;
constexpr int kPad = 12;
// Some forty rows of a list as wide as the field: a few MiB.
constexpr int kRowCacheKiB = 6 * 1024;

// The discount is a fraction of the price: 10 with 0.15 gives 8.5. Without a discount the result
// is the list price, rounded the same way.
double discounted(const CatalogItem& item)
{
    return roundCents(item.price * (1 - item.discount.value_or(0)));
}

QString percentText(double fraction)
{
    return formatDecimal(fraction * 100, 0, 2) + u'%';
}

// Callers subtract fixed widths, so the width can go negative: a product row 150 pixels wide
// leaves 150 - 24 - 130 - 12 = -16 for its name. It is clamped to 0 here.
QString elided(const QFontMetrics& metrics, const QString& text, int width)
{
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
}

} // namespace

// The order of the tags is the order on screen. A taxed item with multiplier 3, a discount of 0.1,
// no promotion name and nothing else to tell gives "(G)  x3  -10%". The text is also part of the
// row's cache key, so a new tag causes a redraw by itself.
QString productTags(const CatalogItem& item, int multiplier)
{
    QStringList tags;
    tags << (item.vatRate > 0 ? u"(G)"_s : u"(E)"_s);
    if (multiplier > 1)
        tags << u"x%1"_s.arg(multiplier);
    // A discount of zero counts as none. rowKey() and paintProduct() make the same test and must
    // stay in step with it.
    if (item.discount && *item.discount > 0)
        tags << (item.promoName.isEmpty() ? u"-"_s + percentText(*item.discount)
                                          : item.promoName + u" · -"_s + percentText(*item.discount));
    // Only the first match is shown: an item that is both controlled and an antibiotic reads
    // "Controlado".
    if (item.isControlled)
        tags << u"Controlado"_s;
    else if (item.isAntibiotic)
        tags << u"Antibiótico"_s;
    else if (item.requiresRx)
        tags << u"Rx"_s;
    const ShelfTag shelf = shelfTag(item.ubicaciones, item.ubicacionHabitual);
    if (!shelf.label.isEmpty())
        tags << shelf.label;
    return tags.join(u"  "_s);
}

// A stock of a million or more is read as a service, like the explicit flag, and no number is
// shown; 999,999 still appears as stock.
QString productStockText(const CatalogItem& item)
{
    const QString stock
        = item.esServicio || item.stock >= 1'000'000 ? u"Servicio"_s : u"Stock "_s + formatDecimal(item.stock, 0, 3);
    return u"SKU "_s + item.sku + u" · "_s + stock;
}

OmnibarModel::OmnibarModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

// Everything changes between the begin and end of the reset, so the view never reads rows that
// point into the old results. Multiplier, rate, connection, branch stock and lost sales are kept,
// as they don't depend on positions in the list.
void OmnibarModel::setResults(const QList<OmnibarResult>& results, bool searching)
{
    beginResetModel();
    m_results = results;
    m_searching = searching;
    // The selection is an index into the results; kept, it could name another result or lie past
    // the end.
    m_selected = -1;
    m_previews.clear();
    rebuild();
    endResetModel();
}

// Results keep the order they came in; nothing is sorted here. A ticket, two direct products and
// an out-of-stock row give seven rows: heading, 0, heading, 1, 2, heading, 3. Row numbers and
// result indexes therefore differ, and rowOfResult() translates.
void OmnibarModel::rebuild()
{
    m_rows.clear();
    QString current;
    for (int i = 0; i < m_results.size(); ++i) {
        const OmnibarResult& result = m_results.at(i);
        QString heading;
        switch (result.kind) {
        case OmnibarResult::Kind::Ticket:
            heading = kTicketsHeading;
            break;
        case OmnibarResult::Kind::Product:
            // Products outside the direct section share the heading of the cross-sell rows, so a
            // mixed run of the two gets a single heading.
            heading = result.section == OmnibarResult::Section::Direct ? kProductsHeading : kClinicalHeading;
            break;
        case OmnibarResult::Kind::CrossSell:
            heading = kClinicalHeading;
            break;
        default:
            break;
        }
        // A heading is added only where the group changes. If a group is interrupted by another
        // kind of row, its heading appears again after it.
        if (!heading.isEmpty() && heading != current) {
            // The searching note goes on a copy, so the comparison above still works on the plain
            // heading.
            QString text = heading;
            if (heading == kProductsHeading && m_searching)
                text += u" · buscando…"_s;
            m_rows.append({ text, -1 });
        }
        // Kinds without a heading store an empty text, which ends the current group.
        current = heading;
        m_rows.append({ {}, i });
    }
}

// Replaces the whole set; products missing from the new one go back to their own data.
void OmnibarModel::setPreviews(const QHash<QString, CatalogItem>& previews)
{
    m_previews = previews;
    // With no rows the last index would be row -1, which is no valid index to announce.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// Takes a result index, not a row; -1 selects nothing. Only the row losing the selection and the
// row gaining it are announced.
void OmnibarModel::setSelected(int resultIndex)
{
    if (resultIndex == m_selected)
        return;
    // Must be looked up before the member is overwritten, or the old row would stay highlighted.
    const int before = rowOfResult(m_selected);
    m_selected = resultIndex;
    if (before >= 0)
        emit dataChanged(index(before), index(before));
    if (const int now = rowOfResult(m_selected); now >= 0)
        emit dataChanged(index(now), index(now));
}

void OmnibarModel::setMultiplier(int multiplier)
{
    if (multiplier == m_multiplier)
        return;
    m_multiplier = multiplier;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

void OmnibarModel::setRate(std::optional<double> rate)
{
    m_rate = rate;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// Offline, the out-of-stock rows gain the chip to sell anyway; see chips().
void OmnibarModel::setOnline(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// Replaces what was known for the product. An empty list reads back the same as no entry.
void OmnibarModel::setBranchStock(const QString& productId, const QList<BranchStock>& stock)
{
    m_branchStock.insert(productId, stock);
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// The id stays through later searches, so the chip to record the request does not come back for
// that product.
void OmnibarModel::markLostSale(const QString& productId)
{
    m_lostSales.insert(productId);
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// A preview replaces the whole item, so its name, price and stock are shown too, not just the
// discount.
CatalogItem OmnibarModel::shown(const CatalogItem& item) const
{
    return m_previews.value(item.id, item);
}

int OmnibarModel::rowOfResult(int resultIndex) const
{
    // Heading rows carry -1 as their result, so without this test "no selection" would find the
    // first heading.
    if (resultIndex < 0)
        return -1;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).result == resultIndex)
            return row;
    }
    return -1;
}

// A flat list: rows have no children of their own.
int OmnibarModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant OmnibarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case HeadingRole:
        return row.heading;
    case ResultRole:
        return row.result;
    case SelectedRole:
        // With nothing selected both sides are -1 on a heading row, so the first test keeps
        // headings from looking selected.
        return row.result >= 0 && row.result == m_selected;
    case Qt::DisplayRole: {
        if (row.result < 0)
            return row.heading;
        const OmnibarResult& result = m_results.at(row.result);
        switch (result.kind) {
        case OmnibarResult::Kind::Ticket:
            return u"Recuperar Venta: "_s + result.ticket.docRef;
        case OmnibarResult::Kind::Invoice:
            return u"Iniciar Devolución para Factura #"_s + result.invoiceId;
        case OmnibarResult::Kind::Customer:
            return result.doc + u" — "_s + result.customerName;
        case OmnibarResult::Kind::CustomerNew:
            return u"Cliente no encontrado. Registrar: "_s + result.doc;
        case OmnibarResult::Kind::CustomerInvalid:
            return u"Documento inválido: "_s + result.doc;
        case OmnibarResult::Kind::Product:
        case OmnibarResult::Kind::CrossSell:
            return result.product.name;
        case OmnibarResult::Kind::Empty:
            return u"Sin resultados para “%1”."_s.arg(result.query);
        }
        return {};
    }
    default:
        return {};
    }
}

// Headings and results that can't be picked stay enabled but not selectable.
Qt::ItemFlags OmnibarModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    const int result = m_rows.at(index.row()).result;
    if (result < 0 || !m_results.at(result).selectable())
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Theme and model are kept by reference and must outlive the delegate.
OmnibarDelegate::OmnibarDelegate(const ui::Theme& theme, OmnibarModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_theme(theme)
    , m_model(model)
    , m_title(theme.font(ui::TextStyle::Subtitle2))
    , m_caption(theme.font(ui::TextStyle::Caption))
    , m_body(theme.font(ui::TextStyle::Body2))
    , m_heading(theme.font(ui::TextStyle::Caption))
    , m_mono(theme.monoFont(14, QFont::DemiBold))
    , m_monoSmall(theme.monoFont(11))
    , m_struck(theme.monoFont(11))
    , m_struckTitle(theme.font(ui::TextStyle::Subtitle2))
{
    m_heading.setBold(true);
    m_struck.setStrikeOut(true);
    m_struckTitle.setStrikeOut(true);
    // The limit is in KiB because paint() gives each entry's cost in KiB; the two units must
    // match.
    m_rows.setMaxCost(kRowCacheKiB);
}

QSize OmnibarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int result = index.data(OmnibarModel::ResultRole).toInt();
    // Headings go first: their result is -1, which must not reach the results list.
    if (result < 0)
        return { option.rect.width(), kHeadingHeight };
    const auto kind = m_model.results().at(result).kind;
    if (kind == OmnibarResult::Kind::CrossSell)
        return { option.rect.width(), kCrossSellHeight };
    if (kind == OmnibarResult::Kind::Empty)
        return { option.rect.width(), 44 };
    return { option.rect.width(), kRowHeight };
}

// Whatever alters the drawing of a row must be in this key, or paint() shows an outdated pixmap.
// Anything new that is drawn has to be added here as well. The position is left out on purpose, so
// a row that moves keeps its pixmap.
QString OmnibarDelegate::rowKey(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The gap keeps neighbouring texts apart: without it "ab" and "c" would give the same key as
    // "a" and "bc".
    const QChar gap(0x1f); // never in a shown text
    QString key = QString::number(option.rect.width()) + u'x' + QString::number(option.rect.height()) + gap;
    const int result = index.data(OmnibarModel::ResultRole).toInt();
    if (result < 0)
        return key + u"heading"_s + gap + index.data(OmnibarModel::HeadingRole).toString();
    const OmnibarResult& item = m_model.results().at(result);
    key += QString::number(int(item.kind)) + gap;
    if (index.data(OmnibarModel::SelectedRole).toBool())
        key += u"selected"_s + gap;
    switch (item.kind) {
    case OmnibarResult::Kind::Product: {
        // The texts paintProduct draws, and what picks their colours.
        const CatalogItem shown = m_model.shown(item.product);
        key += shown.name + gap + productTags(shown, m_model.multiplier()) + gap + productStockText(shown) + gap;
        // Mirrors the three price layouts of paintProduct(). The rate counts only in the last one,
        // so a new rate leaves discounted and unpriced rows in the cache.
        if (!shown.hasPrice)
            key += u"no price"_s;
        else if (shown.discount && *shown.discount > 0)
            key += u"discount"_s + gap + formatUsd(discounted(shown)) + gap + formatUsd(shown.price);
        else
            key += formatUsd(shown.price) + gap + formatUsdAsBs(shown.price, m_model.rate());
        return key;
    }
    case OmnibarResult::Kind::CrossSell: {
        // Its status follows from its chips: the branches' chips, and the lost sale's when not recorded.
        key += item.product.name;
        // Laid out from the origin, since only the texts are used here; the row's size is already
        // in the key.
        for (const CrossSellChip& chip : chips(QRect(QPoint(0, 0), option.rect.size()), item))
            key += gap + chip.text;
        return key;
    }
    default:
        // Covers the second line too: a ticket's varies with its number of lines, an invalid
        // customer's with the reason, and an invoice's is constant.
        return key + index.data(Qt::DisplayRole).toString() + gap + QString::number(item.ticket.lines.size()) + gap
            + item.reason;
    }
}

void OmnibarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (option.rect.isEmpty())
        return;
    // The ratio is part of the key, so a pixmap made for one screen density isn't reused on
    // another.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QString key = rowKey(option, index) + QChar(0x1f) + QString::number(ratio);
    if (const QPixmap* kept = m_rows.object(key)) {
        painter->drawPixmap(option.rect.topLeft(), *kept);
        return;
    }
    // Opaque, as the list: every row fills its whole rectangle before drawing on it.
    QPixmap row(option.rect.size() * ratio);
    // Lets the row be drawn in logical coordinates: 400 by 52 at ratio 2 is a pixmap of 800 by 104
    // pixels, which costs 325 KiB below.
    row.setDevicePixelRatio(ratio);
    {
        // The block ends this painter before the pixmap is drawn and copied.
        QPainter on(&row);
        QStyleOptionViewItem at = option;
        // The pixmap starts at the origin, so the row's place in the list is taken off here and
        // put back by drawPixmap().
        at.rect = QRect(QPoint(0, 0), option.rect.size());
        paintRow(&on, at, index);
    }
    painter->drawPixmap(option.rect.topLeft(), row);
    const qint64 kib = qint64(row.width()) * row.height() * 4 / 1024;
    // The cache owns the copy and may delete it at once if it exceeds the limit, so the drawing
    // above uses the local pixmap. The cost is at least 1, so that tiny rows count too.
    m_rows.insert(key, new QPixmap(row), int(std::max<qint64>(1, kib)));
}

void OmnibarDelegate::paintRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    const ui::ThemeColors& colors = m_theme.colors;
    const int result = index.data(OmnibarModel::ResultRole).toInt();
    if (result < 0) {
        painter->setFont(m_heading);
        const QString heading = index.data(OmnibarModel::HeadingRole).toString();
        // Compared without the variation selector that follows the sign in the heading; the prefix
        // still matches.
        const QColor tone = heading.startsWith(u"⚠"_s) ? colors.warning.dark
            : heading.startsWith(u"🏥"_s)               ? colors.info.dark
                                                       : colors.textSecondary;
        painter->fillRect(rect, colors.grey(100));
        painter->setPen(tone);
        painter->drawText(rect.adjusted(kPad, 0, -kPad, 0), Qt::AlignVCenter | Qt::AlignLeft, heading);
        painter->restore();
        return;
    }
    const OmnibarResult& item = m_model.results().at(result);
    const bool selected = index.data(OmnibarModel::SelectedRole).toBool();
    painter->fillRect(rect, selected ? colors.primary.lighter : colors.paper);
    painter->setPen(colors.divider);
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());

    // chips() applies the same insets and paintCrossSell() undoes them, so all three must change
    // together.
    const QRect inner = rect.adjusted(kPad, 6, -kPad, -6);
    const QFont& title = m_title;
    const QFont& body = m_caption;
    switch (item.kind) {
    case OmnibarResult::Kind::Product:
        paintProduct(painter, inner, item);
        break;
    case OmnibarResult::Kind::CrossSell:
        paintCrossSell(painter, inner, item);
        break;
    case OmnibarResult::Kind::Empty:
        painter->setFont(m_body);
        painter->setPen(colors.textSecondary);
        painter->drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, index.data(Qt::DisplayRole).toString());
        break;
    default: {
        QString second;
        QColor tone = colors.textPrimary;
        if (item.kind == OmnibarResult::Kind::Ticket) {
            second = u"%1 artículos guardados"_s.arg(item.ticket.lines.size());
            tone = colors.warning.darker;
        } else if (item.kind == OmnibarResult::Kind::Invoice) {
            second = u"Requiere PIN Supervisor — Enter para autorizar"_s;
            tone = colors.error.dark;
        } else if (item.kind == OmnibarResult::Kind::CustomerInvalid) {
            second = item.reason;
            tone = colors.error.main;
        } else if (item.kind == OmnibarResult::Kind::CustomerNew) {
            tone = colors.info.dark;
        }
        painter->setFont(title);
        painter->setPen(tone);
        // Two lines share the height: in a row of 52 at y 0 the inner part is 40 high, the title
        // takes 22 pixels from y 6 and the second line starts at y 27.
        const QRect top(inner.left(), inner.top(), inner.width(), inner.height() / 2 + 2);
        painter->drawText(top, Qt::AlignVCenter | Qt::AlignLeft,
            elided(QFontMetrics(title), index.data(Qt::DisplayRole).toString(), inner.width()));
        if (!second.isEmpty()) {
            painter->setFont(body);
            painter->setPen(colors.textSecondary);
            const QRect bottom(inner.left(), inner.center().y() + 2, inner.width(), inner.height() / 2);
            painter->drawText(
                bottom, Qt::AlignVCenter | Qt::AlignLeft, elided(QFontMetrics(body), second, inner.width()));
        }
        break;
    }
    }
    painter->restore();
}

// The price column on the right has a fixed width, and the name and tags are cut to what remains:
// a row of 400 leaves 376 - 130 - 12 = 234 pixels.
void OmnibarDelegate::paintProduct(QPainter* painter, const QRect& inner, const OmnibarResult& result) const
{
    const ui::ThemeColors& colors = m_theme.colors;
    const CatalogItem item = m_model.shown(result.product);
    const QFont& title = m_title;
    const QFont& body = m_caption;
    const QFont& mono = m_mono;
    const QFont& monoSmall = m_monoSmall;

    // Right: the price (discounted over the struck list price) or the Bs equivalent below it.
    const int priceWidth = 130;
    const QRect right(inner.right() - priceWidth, inner.top(), priceWidth, inner.height());
    const QRect top(right.left(), right.top(), right.width(), right.height() / 2 + 2);
    const QRect bottom(right.left(), right.center().y() + 2, right.width(), right.height() / 2);
    // Tested before the discount, so an item without a price shows no amount even if it carries
    // one.
    if (!item.hasPrice) {
        painter->setFont(body);
        painter->setPen(colors.error.main);
        painter->drawText(right, Qt::AlignVCenter | Qt::AlignRight, u"Sin precio"_s);
    } else if (item.discount && *item.discount > 0) {
        painter->setFont(mono);
        painter->setPen(colors.success.dark);
        painter->drawText(top, Qt::AlignVCenter | Qt::AlignRight, formatUsd(discounted(item)));
        painter->setFont(m_struck);
        painter->setPen(colors.textDisabled);
        painter->drawText(bottom, Qt::AlignVCenter | Qt::AlignRight, formatUsd(item.price));
    } else {
        painter->setFont(mono);
        painter->setPen(colors.textPrimary);
        painter->drawText(top, Qt::AlignVCenter | Qt::AlignRight, formatUsd(item.price));
        painter->setFont(monoSmall);
        painter->setPen(colors.textSecondary);
        painter->drawText(bottom, Qt::AlignVCenter | Qt::AlignRight, formatUsdAsBs(item.price, m_model.rate()));
    }

    const int leftWidth = inner.width() - priceWidth - kPad;
    const QRect nameRect(inner.left(), inner.top(), leftWidth, inner.height() / 2 + 2);
    const QRect tagsRect(inner.left(), inner.center().y() + 2, leftWidth, inner.height() / 2);
    painter->setFont(title);
    painter->setPen(colors.textPrimary);
    painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft, elided(QFontMetrics(title), item.name, leftWidth));
    painter->setFont(body);
    painter->setPen(colors.textSecondary);
    const QString line = productTags(item, m_model.multiplier()) + u"   "_s + productStockText(item);
    painter->drawText(tagsRect, Qt::AlignVCenter | Qt::AlignLeft, elided(QFontMetrics(body), line, leftWidth));
}

// The one source of chip positions, for drawing, for clicks and for the texts in the key. It takes
// the full row rectangle, not the inner one. Chips run left to right and wrap: in a row of 300,
// widths of 120, 120 and 60 start at x 12, 138 and 264, and as 264 + 60 passes the right edge at
// 287, the third moves to x 12 on the next line.
QList<CrossSellChip> OmnibarDelegate::chips(const QRect& rowRect, const OmnibarResult& result) const
{
    QList<CrossSellChip> list;
    const QRect inner = rowRect.adjusted(kPad, 6, -kPad, -6);
    const QFontMetrics metrics(m_caption);
    int x = inner.left();
    // Leaves room for the name and status line, 20 pixels high, and a small gap.
    int y = inner.top() + 24;
    const int height = metrics.height() + 8;
    const auto place = [&](const QString& text, CrossSellChip::Action action, int index) {
        const int width = metrics.horizontalAdvance(text) + 16;
        // The second test keeps a chip wider than the row on its line; moving it down would only
        // leave an empty line above.
        if (x + width > inner.right() && x > inner.left()) {
            x = inner.left();
            y += height + 4;
        }
        list.append({ QRect(x, y, width, height), text, action, index });
        x += width + 6;
    };
    const QList<BranchStock> branches = m_model.branchStock(result.product.id);
    // The chip's index is the branch's position in the model's list, so it holds only while that
    // list is unchanged.
    for (int i = 0; i < branches.size(); ++i)
        place(u"%1 (%2)"_s.arg(branches.at(i).branchName, formatDecimal(branches.at(i).quantity, 0, 3)),
            CrossSellChip::Action::Reserve, i);
    for (int i = 0; i < result.alternatives.size(); ++i) {
        // Goes through the previews, so an alternative on promotion shows its reduced price.
        const CatalogItem alternative = m_model.shown(result.alternatives.at(i));
        place(u"👉 %1 (%2)"_s.arg(alternative.name, formatUsd(discounted(alternative))),
            CrossSellChip::Action::Alternative, i);
    }
    if (!m_model.online())
        place(u"Vender igual"_s, CrossSellChip::Action::SellAnyway, 0);
    if (!m_model.lostSaleRecorded(result.product.id))
        place(u"+ Cliente lo pidió"_s, CrossSellChip::Action::LostSale, 0);
    return list;
}

void OmnibarDelegate::paintCrossSell(QPainter* painter, const QRect& inner, const OmnibarResult& result) const
{
    const ui::ThemeColors& colors = m_theme.colors;
    painter->setFont(m_struckTitle);
    painter->setPen(colors.textDisabled);
    const QFontMetrics metrics(m_struckTitle);
    // Keeps 200 pixels for the status, which starts right after the name as cut.
    const QString name = elided(metrics, result.product.name, inner.width() - 200);
    painter->drawText(QRect(inner.left(), inner.top(), inner.width(), 20), Qt::AlignVCenter | Qt::AlignLeft, name);
    painter->setFont(m_heading);
    painter->setPen(colors.error.main);
    const int after = inner.left() + metrics.horizontalAdvance(name) + 10;
    QString status = u"Agotado"_s;
    // A recorded lost sale takes the place of the hint about other branches, though the branch
    // chips are still drawn.
    if (m_model.lostSaleRecorded(result.product.id))
        status += u"   ✓ Faltante registrado"_s;
    else if (!m_model.branchStock(result.product.id).isEmpty())
        status += u"   Disponible en (clic para reservar):"_s;
    painter->drawText(QRect(after, inner.top(), inner.right() - after, 20), Qt::AlignVCenter | Qt::AlignLeft, status);

    painter->setFont(m_caption);
    // Restores the full row from the inner rectangle, so the chips are drawn exactly where
    // editorEvent() looks for them.
    const QRect row = inner.adjusted(-kPad, -6, kPad, 6);
    for (const CrossSellChip& chip : chips(row, result)) {
        const QColor fill = chip.action == CrossSellChip::Action::Reserve ? colors.info.lighter
            : chip.action == CrossSellChip::Action::Alternative           ? colors.success.lighter
                                                                          : colors.grey(200);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        // A radius of half the height gives round ends.
        painter->drawRoundedRect(chip.rect, chip.rect.height() / 2.0, chip.rect.height() / 2.0);
        painter->setPen(colors.textPrimary);
        painter->drawText(chip.rect, Qt::AlignCenter, chip.text);
    }
}

// Chips aren't widgets, so a mouse release is matched against positions worked out again from the
// row's real rectangle, in the same coordinates as the mouse. A release elsewhere goes to the base
// class.
bool OmnibarDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const int result = index.data(OmnibarModel::ResultRole).toInt();
        if (result >= 0 && m_model.results().at(result).kind == OmnibarResult::Kind::CrossSell) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            for (const CrossSellChip& chip : chips(option.rect, m_model.results().at(result))) {
                if (chip.rect.contains(at)) {
                    // The chip belongs to a list made for this call, so it stays valid even if a
                    // receiver changes the results. The function returns right after, as the
                    // result index may no longer hold.
                    emit chipClicked(result, chip);
                    return true;
                }
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace talmir::pos::gui
