/*
 * Shows a queried list of products as cards or rows and turns clicks and keys into signals for the
 * owner. A new search text or branch replaces the query observer, and its changes lead to render,
 * which filters the result, fills the model, adds promotion previews and switches between the view
 * and a message. The delegate reads that same model directly, so painting and hit testing share
 * its row numbers. The choice of cards or list lives in the panel, the delegate and the view
 * together, and setCards keeps the three in step.
 */
#include "pos/gui/catalogue_panel.h"

#include "core/formatters.h"
#include "core/money.h"
#include "platform/local_storage.h"
#include "pos/shelf_location.h"
#include "ui/plain_text.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

Q_LOGGING_CATEGORY(lcCatalogue, "talmir.pos.catalogue")

constexpr int kCardWidth = 220;
// Both heights are fixed: paint places its text at pixel offsets from the top and bottom edges, so
// a change here means going through those offsets too.
constexpr int kCardHeight = 150;
constexpr int kRowHeight = 64;

// The discount is a fraction, not a percentage: a price of 10 with a discount of 0.15 gives 10 *
// 0.85 = 8.50. An item without a discount counts as 0 and keeps its price.
double charged(const CatalogItem& item)
{
    return roundCents(item.price * (1 - item.discount.value_or(0)));
}

} // namespace

// The tests run from the largest stock down and the first match wins, so their order matters. A
// stock of 9 gives a warning badge, 10 a success badge, and 0 here with 3 elsewhere the
// other-branch badge.
StockBadge stockBadge(double stockHere, double stockOtherBranches)
{
    // A stock of a million or more stands for a service. This has to come before the plain stock
    // test, which would otherwise print the number itself.
    if (stockHere >= 1'000'000)
        return { u"Servicio"_s, u"Stock disponible en esta sucursal"_s, ui::ColorRole::Success };
    if (stockHere > 0)
        return { u"Stock "_s + formatDecimal(stockHere, 0, 3), u"Stock disponible en esta sucursal"_s,
            stockHere < 10 ? ui::ColorRole::Warning : ui::ColorRole::Success };
    if (stockOtherBranches > 0)
        return { u"Otra sucursal"_s, u"Sin stock aquí. Disponible en otra sucursal — recomiende una transferencia."_s,
            ui::ColorRole::Info };
    return { u"Sin stock"_s, u"Sin stock en ninguna sucursal"_s, ui::ColorRole::Error };
}

// Asked both when the label is painted and when a click is tested, so the two follow one rule.
bool hasAlternatives(const CatalogItem& item)
{
    return !item.activo.isEmpty() || !item.atc.isEmpty() || !item.tags.isEmpty();
}

// Replaces everything in one model reset, which also makes the view drop its current index and
// selection. Previews belong to the previous items and are cleared, so setPreviews has to be
// called after this, not before.
void CatalogueModel::setItems(const QList<CatalogItem>& items, const QHash<QString, double>& otherBranches)
{
    beginResetModel();
    m_items = items;
    m_otherBranches = otherBranches;
    m_previews.clear();
    endResetModel();
}

// Replaces the whole preview map, keyed by product id, and leaves the items as they are. The rows
// stay the same, so a dataChanged over the full range is enough to repaint them.
void CatalogueModel::setPreviews(const QHash<QString, CatalogItem>& previews)
{
    m_previews = previews;
    // With no items there is no first or last index to report.
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1));
}

// Returns the preview of the item when there is one, else the item itself, as a copy. The row must
// be within the items, since at() does not accept one outside them.
CatalogItem CatalogueModel::shown(int row) const
{
    const CatalogItem& item = m_items.at(row);
    return m_previews.value(item.id, item);
}

int CatalogueModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: the rows hang from the invalid root index, and a valid parent has no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

// Serves the name and the stock tooltip only; the delegate takes the rest from the model's own
// methods. Both come from the stored item, not from its preview.
QVariant CatalogueModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_items.at(index.row()).name;
    if (role == Qt::ToolTipRole) {
        const CatalogItem& item = m_items.at(index.row());
        return stockBadge(item.stock, otherBranches(item.id)).tooltip;
    }
    return {};
}

// Keeps references to the theme and the model, so both must outlive the delegate. Rows are looked
// up in this model and not through the index, so the view must show it directly, without a sorting
// or filtering proxy between them.
CatalogueDelegate::CatalogueDelegate(const ui::Theme& theme, CatalogueModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_theme(theme)
    , m_model(model)
{ }

// Depends on the mode and card width set from outside. Those setters do not notify the view, so
// whoever calls them must also have it lay out its items again.
QSize CatalogueDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    if (m_cards)
        return { m_cardWidth, kCardHeight };
    return { option.rect.width(), kRowHeight };
}

// Takes the full item rectangle, not the inset card box, and serves both paint and editorEvent, so
// the label and its click area coincide. For a card at 0,0 of 220 by 150, right() is 219 and
// bottom() 149, which puts it at 119,119 with a size of 92 by 22.
QRect CatalogueDelegate::alternativesRect(const QRect& rect) const
{
    if (m_cards)
        return QRect(rect.right() - 100, rect.bottom() - 30, 92, 22);
    return QRect(rect.right() - 250, rect.top() + 6, 80, 20);
}

// Draws the whole item by hand from fixed offsets, with one branch for cards and one for rows. The
// painter belongs to the view and is reused for other items, hence the save at the start and the
// restore at the end.
void CatalogueDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The preview version where there is one, so the price and discount below include the
    // promotion.
    const CatalogItem item = m_model.shown(index.row());
    const ui::ThemeColors& colors = m_theme.colors;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Focus, selection and hover share one highlight.
    const bool current = option.state & (QStyle::State_HasFocus | QStyle::State_Selected | QStyle::State_MouseOver);
    const QRect box = m_cards ? option.rect.adjusted(4, 4, -4, -4) : option.rect;
    painter->setPen(current ? colors.primary.main : colors.divider);
    painter->setBrush(current ? colors.primary.lighter : colors.paper);
    if (m_cards)
        painter->drawRoundedRect(box, 8, 8);
    else
        painter->fillRect(box, current ? colors.primary.lighter : colors.paper);

    const StockBadge badge = stockBadge(item.stock, m_model.otherBranches(item.id));
    const ui::Tones& tones = colors.tones(badge.role);
    const QFont caption = m_theme.font(ui::TextStyle::Caption);
    const QFont title = m_theme.font(ui::TextStyle::Subtitle2);
    const QFontMetrics captionMetrics(caption);
    // A discount that is present but zero is treated as none, so it changes neither the price
    // colour nor the marks.
    const bool discounted = item.discount && *item.discount > 0;
    // Turns the fraction into a percentage: 0.125 becomes 12.5 before formatting.
    const QString percent = discounted ? formatDecimal(*item.discount * 100, 0, 2) + u'%' : QString();

    // Leaves its own pen, brush and font in the painter, so the code after a call sets font and
    // pen again before it draws text.
    const auto drawBadge = [&](const QRect& at) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(tones.lighter);
        painter->drawRoundedRect(at, 8, 8);
        painter->setPen(tones.darker);
        painter->setFont(caption);
        painter->drawText(at, Qt::AlignCenter, badge.text);
    };

    if (m_cards) {
        const QRect inner = box.adjusted(10, 8, -10, -8);
        painter->setFont(caption);
        painter->setPen(colors.textSecondary);
        painter->drawText(
            QRect(inner.left(), inner.top(), inner.width() - 90, 18), Qt::AlignLeft | Qt::AlignVCenter, item.sku);
        // The badge is as wide as its text plus 14 pixels of padding, and is placed from the right
        // edge so that it grows to the left.
        const int badgeWidth = captionMetrics.horizontalAdvance(badge.text) + 14;
        drawBadge(QRect(inner.right() - badgeWidth, inner.top(), badgeWidth, 18));
        painter->setFont(title);
        painter->setPen(colors.textPrimary);
        // The name wraps over two lines, so it is elided to twice the width, less 20 pixels for
        // what wrapping loses at the line end. A 220-pixel card has 192 inside, which allows 364
        // pixels of text.
        painter->drawText(QRect(inner.left(), inner.top() + 22, inner.width(), 36),
            Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
            QFontMetrics(title).elidedText(item.name, Qt::ElideRight, inner.width() * 2 - 20));
        QStringList lines;
        if (!item.presentation.isEmpty())
            lines << item.presentation;
        const ShelfTag shelf = shelfTag(item.ubicaciones, item.ubicacionHabitual);
        if (!shelf.label.isEmpty())
            lines << shelf.label;
        if (!item.accionTerapeutica.isEmpty())
            lines << u"Acción: "_s + item.accionTerapeutica;
        if (discounted)
            lines << (item.promoName.isEmpty() ? u"−"_s + percent : item.promoName + u" · −"_s + percent);
        painter->setFont(caption);
        painter->setPen(colors.textSecondary);
        int y = inner.top() + 60;
        for (const QString& line : std::as_const(lines)) {
            if (y + 15 > inner.bottom() - 52)
                break;
            painter->drawText(QRect(inner.left(), y, inner.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
                captionMetrics.elidedText(line, Qt::ElideRight, inner.width()));
            y += 15;
        }
        // A controlled product shows just the controlled mark and not the prescription one; an
        // antibiotic that needs a prescription shows both.
        QStringList marks;
        if (item.isControlled)
            marks << u"● CONTROLADO"_s;
        if (item.isAntibiotic)
            marks << u"● ANTIBIÓTICO"_s;
        if (item.requiresRx && !item.isControlled)
            marks << u"REQUIERE RÉCIPE"_s;
        // The laboratory goes in front, so when the line is too long the marks at its right end
        // are cut first.
        if (!item.lab.isEmpty())
            marks.prepend(item.lab.toUpper());
        painter->drawText(QRect(inner.left(), inner.bottom() - 52, inner.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
            captionMetrics.elidedText(marks.join(u"  "_s), Qt::ElideRight, inner.width()));
        // The lower lines are measured up from the bottom edge, so they keep their place whatever
        // the name above takes. The price turns green when a discount is included.
        const QFont mono = m_theme.monoFont(16, QFont::Bold);
        painter->setFont(mono);
        painter->setPen(discounted ? colors.success.dark : colors.textPrimary);
        painter->drawText(QRect(inner.left(), inner.bottom() - 36, inner.width() / 2, 20),
            Qt::AlignLeft | Qt::AlignVCenter, item.hasPrice ? formatUsd(charged(item)) : u"Sin precio"_s);
        painter->setFont(m_theme.monoFont(11));
        painter->setPen(colors.textSecondary);
        painter->drawText(QRect(inner.left(), inner.bottom() - 16, inner.width() / 2 + 20, 16),
            Qt::AlignLeft | Qt::AlignVCenter, formatUsdAsBs(charged(item), m_rate));
        if (hasAlternatives(item)) {
            // Uses option.rect and not box, because editorEvent tests the click against the same
            // rectangle.
            const QRect alternatives = alternativesRect(option.rect);
            painter->setPen(colors.info.dark);
            painter->setFont(caption);
            painter->drawText(alternatives, Qt::AlignCenter, u"Alternativas"_s);
        }
    } else {
        const QRect inner = box.adjusted(12, 6, -12, -6);
        // Width kept free at the right for the badge and the two amounts; the name gives up 90
        // more for the alternatives label. In a row 600 wide the name gets 576 - 170 - 90 = 316
        // pixels and ends at x 327, while the label starts at 599 - 250 = 349.
        const int right = 170;
        painter->setFont(title);
        painter->setPen(colors.textPrimary);
        painter->drawText(QRect(inner.left(), inner.top(), inner.width() - right - 90, 18),
            Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(title).elidedText(item.name, Qt::ElideRight, inner.width() - right - 90));
        QStringList parts;
        // Empty fields are left out before joining, so no separator stands alone.
        for (const QString& part : { item.sku, item.presentation, item.lab }) {
            if (!part.isEmpty())
                parts << part;
        }
        QStringList marks;
        if (item.isControlled)
            marks << u"CONTROLADO"_s;
        if (item.isAntibiotic)
            marks << u"ANTIBIÓTICO"_s;
        if (item.requiresRx && !item.isControlled)
            marks << u"RÉCIPE"_s;
        if (discounted)
            marks << u"−"_s + percent + u" OFF"_s;
        // Code, presentation and laboratory come first and the marks last; a line that is too long
        // loses its end.
        QString second = parts.join(u" · "_s);
        if (!item.accionTerapeutica.isEmpty())
            second += u"   Acción: "_s + item.accionTerapeutica;
        if (!marks.isEmpty())
            second += u"   "_s + marks.join(u"  "_s);
        painter->setFont(caption);
        painter->setPen(colors.textSecondary);
        painter->drawText(QRect(inner.left(), inner.top() + 22, inner.width() - right, 16),
            Qt::AlignLeft | Qt::AlignVCenter, captionMetrics.elidedText(second, Qt::ElideRight, inner.width() - right));
        const int badgeWidth = captionMetrics.horizontalAdvance(badge.text) + 14;
        drawBadge(QRect(inner.right() - right + 4, inner.top() + 2, badgeWidth, 18));
        painter->setFont(m_theme.monoFont(14, QFont::DemiBold));
        painter->setPen(discounted ? colors.success.dark : colors.textPrimary);
        painter->drawText(QRect(inner.right() - 90, inner.top(), 90, 20), Qt::AlignRight | Qt::AlignVCenter,
            item.hasPrice ? formatUsd(charged(item)) : u"Sin precio"_s);
        painter->setFont(m_theme.monoFont(11));
        painter->setPen(colors.textSecondary);
        painter->drawText(QRect(inner.right() - 140, inner.top() + 22, 140, 16), Qt::AlignRight | Qt::AlignVCenter,
            formatUsdAsBs(charged(item), m_rate));
        if (hasAlternatives(item)) {
            painter->setPen(colors.info.dark);
            painter->setFont(caption);
            painter->drawText(alternativesRect(option.rect), Qt::AlignCenter, u"Alternativas"_s);
        }
    }
    painter->restore();
}

// The label is painted and not a widget, so its click is found by position. Releases elsewhere,
// and items without alternatives, go on to the base class.
bool CatalogueDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // The row is checked against the current items before at() is used on it.
    if (event->type() == QEvent::MouseButtonRelease && index.row() < m_model.items().size()) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (hasAlternatives(m_model.items().at(index.row())) && alternativesRect(option.rect).contains(at)) {
            emit alternativesClicked(index.row());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// Builds the widgets first, then applies the stored view mode, then starts the query. That order
// is needed: setCards uses the buttons, delegate and view, and watch renders at once into the
// labels, model and stack. The objects that the context refers to, and the theme, must outlive the
// panel.
CataloguePanel::CataloguePanel(CataloguePanelContext context, const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
    , m_context(std::move(context))
    , m_theme(theme)
{
    setObjectName(u"cataloguePanel"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    m_title = ui::plainLabel(QString());
    m_title->setObjectName(u"catalogueTitle"_s);
    m_title->setFont(theme.font(ui::TextStyle::Subtitle2));
    column->addWidget(m_title);
    auto* header = new QHBoxLayout;
    m_count = ui::plainLabel(QString());
    m_count->setObjectName(u"catalogueCount"_s);
    m_count->setFont(theme.font(ui::TextStyle::Caption));
    header->addWidget(m_count, 1);
    auto* switchLabel = ui::plainLabel(u"Vista del catálogo"_s);
    switchLabel->setFont(theme.font(ui::TextStyle::Caption));
    switchLabel->setVisible(false);
    m_cardsButton = new QPushButton(u"Tarjetas"_s);
    m_cardsButton->setObjectName(u"viewCards"_s);
    m_listButton = new QPushButton(u"Lista"_s);
    m_listButton->setObjectName(u"viewList"_s);
    for (auto* button : { m_cardsButton, m_listButton }) {
        button->setCheckable(true);
        // With tab focus only, a click on these buttons leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        button->setAccessibleDescription(u"Vista del catálogo"_s);
        header->addWidget(button);
    }
    auto* group = new QButtonGroup(this);
    // Exclusive, so a click on the active button cannot uncheck it and leave no mode selected.
    group->setExclusive(true);
    group->addButton(m_cardsButton);
    group->addButton(m_listButton);
    column->addLayout(header);

    m_model = new CatalogueModel(this);
    m_delegate = new CatalogueDelegate(theme, *m_model, this);
    m_view = new QListView;
    m_view->setObjectName(u"catalogueView"_s);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    m_view->setMouseTracking(true);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Keeps the view from opening text editors. Mouse events still reach the delegate's
    // editorEvent, which the alternatives label relies on.
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Two filters for two purposes: key presses arrive at the view itself, while the width
    // available to the cards is that of its viewport.
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    m_message = ui::plainLabel(QString());
    m_message->setObjectName(u"catalogueMessage"_s);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    auto* body = new QWidget;
    m_stack = new QStackedLayout(body);
    m_stack->addWidget(m_view);
    m_stack->addWidget(m_message);
    column->addWidget(body, 1);

    connect(m_view, &QListView::clicked, this, [this](const QModelIndex& index) { pickRow(index.row()); });
    connect(m_delegate, &CatalogueDelegate::alternativesClicked, this,
        [this](int row) { emit alternativesRequested(m_model->shown(row)); });
    connect(m_cardsButton, &QPushButton::clicked, this, [this] { setCards(true); });
    connect(m_listButton, &QPushButton::clicked, this, [this] { setCards(false); });

    bool cards = true;
    // Only the exact stored value "list" selects the list; a missing or unknown value gives cards.
    if (m_context.storage)
        cards = m_context.storage->getItem(kCatalogViewKey).value_or(QString()) != u"list";
    setCards(cards);
    watch();
}

// Applies the mode to buttons, delegate and view, and stores it. The constructor uses it too, so
// the value just read is written back once at start.
void CataloguePanel::setCards(bool cards)
{
    m_cards = cards;
    m_cardsButton->setChecked(cards);
    m_listButton->setChecked(!cards);
    m_delegate->setCards(cards);
    m_view->setViewMode(cards ? QListView::IconMode : QListView::ListMode);
    // Cards run left to right and wrap into rows; the list is a single column from top to bottom.
    m_view->setFlow(cards ? QListView::LeftToRight : QListView::TopToBottom);
    m_view->setWrapping(cards);
    m_view->setResizeMode(QListView::Adjust);
    // Icon mode lets items be dragged about by default; static movement keeps the cards in their
    // grid.
    m_view->setMovement(QListView::Static);
    // Reads m_cards, so it must come after that has been set above.
    fitCards();
    m_view->setSpacing(cards ? 0 : 0);
    m_view->setUniformItemSizes(true);
    if (m_context.storage) {
        // A failed write is only logged: the view has already changed, and just the preference for
        // the next start is lost.
        try {
            m_context.storage->setItem(kCatalogViewKey, cards ? u"cards"_s : u"list"_s);
        } catch (const std::exception& error) {
            qCInfo(lcCatalogue) << "catalogue view not stored:" << error.what();
        }
    }
    // The delegate's size hints have changed without the view being told, so the layout is forced
    // here.
    m_view->doItemsLayout();
}

void CataloguePanel::fitCards()
{
    if (!m_cards) {
        // An empty size turns the grid off, and the rows then take their size from the delegate.
        m_view->setGridSize(QSize());
        return;
    }
    // As many columns of at least the card's width as fit; the cards share the width left.
    const int width = std::max(kCardWidth, m_view->viewport()->width() - 2);
    // A viewport of 702 gives 700 / 220 = 3 columns of 700 / 3 = 233 pixels, 699 in all. One of
    // 150 is raised to 220 and gives a single column.
    const int columns = std::max(1, width / kCardWidth);
    const QSize grid(width / columns, kCardHeight);
    m_delegate->setCardWidth(grid.width());
    // Skips a new layout when a resize leaves the cell size unchanged: from 702 to 703 pixels the
    // width stays at 233.
    if (m_view->gridSize() != grid)
        m_view->setGridSize(grid);
}

// The trimmed text is both compared and stored, so typing a space at either end starts no new
// query.
void CataloguePanel::setSearch(const QString& search)
{
    if (search.trimmed() == m_search)
        return;
    m_search = search.trimmed();
    watch();
}

void CataloguePanel::setBranch(const QString& branchId)
{
    if (branchId == m_branchId)
        return;
    m_branchId = branchId;
    watch();
}

// The rate affects only the painted amount in bolívares, not the items or their sizes, so a
// repaint is enough and no query is run.
void CataloguePanel::setRate(std::optional<double> rate)
{
    m_delegate->setRate(rate);
    m_view->viewport()->update();
}

// Starts the query for the current search and branch. Deleting the old observer also drops its
// connection, so a late answer to the previous search cannot reach render. On the first call the
// pointer is null and the delete does nothing.
void CataloguePanel::watch()
{
    delete m_observer;
    m_observer = useCatalogBrowseQuery(
        m_context.cache, m_context.db, m_context.clock, m_context.tax, m_search, m_branchId, this);
    connect(m_observer, &QueryObserver::changed, this, &CataloguePanel::render);
    // The observer signals later changes; this call shows the state it has right now, be it data
    // or loading.
    render();
}

// Rebuilds title, model, count and message from the observer's state, so it can run any number of
// times. The result may be present while a refresh is running or has failed, and then the products
// stay visible.
void CataloguePanel::render()
{
    ui::setPlainText(m_title, m_search.isEmpty() ? u"Catálogo · activos"_s : u"Catálogo · \"%1\""_s.arg(m_search));
    const QueryState state = m_observer->state();
    const auto browse = state.template value<CatalogBrowse>();
    QList<CatalogItem> shown;
    if (browse) {
        for (const CatalogItem& item : browse->products) {
            // Services are kept whatever their stock; other products need some in this branch.
            if (item.stock > 0 || item.esServicio)
                shown << item;
        }
        // Hands over the whole result, including products without stock that are not shown. The
        // model is filled afterwards, so a slot that reads it here still finds the previous items.
        if (!browse->products.isEmpty())
            emit productsLoaded(browse->products);
    }
    m_model->setItems(shown, browse ? browse->otherBranchesStockByProductId : QHash<QString, double>());
    // After setItems, which clears the previews.
    if (m_context.previews && !shown.isEmpty())
        m_model->setPreviews(m_context.previews(shown));
    // Shown rows against the query's total: 12 sellable products out of a total of 340 read "12 de
    // 340".
    ui::setPlainText(
        m_count, state.fetching ? u"Actualizando…"_s : u"%1 de %2"_s.arg(shown.size()).arg(browse ? browse->total : 0));

    // The order sets the priority: a failure without data, then loading without data, then nothing
    // to show. An empty message means there are products, and brings the view to the front.
    QString message;
    if (state.error && !browse)
        message = state.errorMessage.isEmpty() ? u"No se pudo cargar el catálogo."_s : state.errorMessage;
    else if (!browse && state.fetching)
        message = u"Cargando…"_s;
    else if (shown.isEmpty())
        message = m_search.isEmpty()
            ? u"Catálogo vacío.\nAsegúrese de que existan productos activos en el backend."_s
            : u"No se encontraron productos para \"%1\".\nVerifique el código o pruebe con otro término."_s.arg(
                m_search);
    ui::setPlainText(m_message, message);
    m_stack->setCurrentWidget(message.isEmpty() ? static_cast<QWidget*>(m_view) : m_message);
}

// Shared by mouse click and keyboard. The range check protects the lookup in shown, and the
// product sent out carries its promotion preview.
void CataloguePanel::pickRow(int row)
{
    if (row >= 0 && row < m_model->rowCount())
        emit productPicked(m_model->shown(row));
}

bool CataloguePanel::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport already has its new size when this event arrives. The event is not consumed, so
    // the view goes on to handle it as well.
    if (watched == m_view->viewport() && event->type() == QEvent::Resize)
        fitCards();
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Without a current item the key is passed on; with one it is consumed, so the view does
        // not act on it a second time.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
            && m_view->currentIndex().isValid()) {
            pickRow(m_view->currentIndex().row());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace talmir::pos::gui
