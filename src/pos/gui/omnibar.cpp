/*
 * A search field with a quantity multiplier and a floating list of results. Typing emits
 * textEdited(), the owner answers with setResults(), and the list opens or closes by the text and
 * the answer. Picks leave as signals, after which the omnibar clears itself. The multiplier is
 * likewise only requested or given up by signal; what is shown changes when the owner calls
 * setMultiplier(). Keys are handled in an event filter on the field, which keeps the focus while
 * the list is used.
 */
#include "pos/gui/omnibar.h"

#include "ui/app_icon.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// The wait between the field losing the focus and the list closing, so a focus that comes straight
// back leaves the list open.
constexpr int kCloseDelayMs = 120;
constexpr double kListHeightShare = 0.6;

// The list paints every pixel of its viewport, so that a repaint of it (each keystroke and each answer) is
// its own: a viewport Qt does not know to be opaque has the cart and the catalogue under it painted first.
class ResultListView : public QListView
{
public:
    ResultListView(const QColor& background, QWidget* parent)
        : QListView(parent)
        , m_background(background)
    {
        // Qt no longer erases the viewport before painting, which makes the fill in paintEvent()
        // mandatory: without it old pixels would remain where no row is drawn.
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The inner block ends this painter before the base class opens its own; a widget can
            // have only one active painter at a time.
            QPainter painter(viewport());
            painter.fillRect(event->rect(), m_background);
        }
        QListView::paintEvent(event);
    }

private:
    QColor m_background;
};

} // namespace

Omnibar::Omnibar(const ui::Theme& theme, QWidget* overlayParent, QWidget* parent)
    : QWidget(parent)
    , m_theme(theme)
    , m_overlay(overlayParent)
{
    setObjectName(u"omnibar"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_label = ui::plainLabel(QString());
    m_label->setObjectName(u"omnibarLabel"_s);
    m_label->setFont(theme.font(ui::TextStyle::Caption));
    column->addWidget(m_label);

    auto* box = new QFrame;
    box->setObjectName(u"omnibarBox"_s);
    box->setFrameShape(QFrame::StyledPanel);
    box->setAutoFillBackground(true);
    box->setBackgroundRole(QPalette::Base);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 2, 6, 2);
    row->setSpacing(6);
    auto* icon = new ui::AppIcon(u"pos:search"_s, 20);
    icon->setColor(theme.colors.textSecondary);
    row->addWidget(icon);
    m_field = new QLineEdit;
    m_field->setObjectName(u"omnibarField"_s);
    m_field->setFrame(false);
    m_field->setFont(theme.font(ui::TextStyle::Body1));
    m_field->setMinimumHeight(38);
    row->addWidget(m_field, 1);
    m_badge = ui::plainLabel(QString());
    m_badge->setObjectName(u"multiplierBadge"_s);
    ui::useMonoFont(m_badge, theme, 14, QFont::Bold);
    m_badge->setProperty("badge", u"warning"_s);
    row->addWidget(m_badge);
    m_removeMultiplier = new QToolButton;
    m_removeMultiplier->setObjectName(u"multiplierRemove"_s);
    m_removeMultiplier->setIcon(ui::appIcon(u"pos:close"_s));
    m_removeMultiplier->setToolTip(u"quitar multiplicador"_s);
    m_removeMultiplier->setAccessibleName(u"quitar multiplicador"_s);
    m_removeMultiplier->setAutoRaise(true);
    // None of the buttons takes the focus, so a click on them does not start the close timer.
    m_removeMultiplier->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_removeMultiplier);
    m_clear = new QToolButton;
    m_clear->setObjectName(u"omnibarClear"_s);
    m_clear->setIcon(ui::appIcon(u"pos:close"_s));
    m_clear->setToolTip(u"Limpiar la búsqueda (Esc)"_s);
    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_clear);
    column->addWidget(box);

    m_model = new OmnibarModel(this);
    m_delegate = new OmnibarDelegate(theme, *m_model, this);
    // A child of the overlay parent and not of the omnibar, so it can extend over the widgets
    // below the field without being clipped.
    m_list = new ResultListView(theme.colors.paper, overlayParent);
    m_list->setObjectName(u"omnibarList"_s);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // The field keeps the focus during a click on a row, and typing can go on.
    m_list->setFocusPolicy(Qt::NoFocus);
    // The view emits entered() on plain hovering only with mouse tracking on.
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setFrameShape(QFrame::Box);
    m_list->hide();

    // Single shot and restarted on each loss of focus. The check at the timeout covers a focus
    // that returned in the meantime.
    m_closeTimer.setSingleShot(true);
    m_closeTimer.setInterval(kCloseDelayMs);
    connect(&m_closeTimer, &QTimer::timeout, this, [this] {
        if (!m_field->hasFocus())
            closeList();
    });

    m_field->installEventFilter(this);
    // textEdited() and not textChanged(): only the user's typing comes through here, so clearing
    // the field in code does not start a search by itself.
    connect(m_field, &QLineEdit::textEdited, this, &Omnibar::onTextEdited);
    connect(m_clear, &QToolButton::clicked, this, &Omnibar::clear);
    connect(m_removeMultiplier, &QToolButton::clicked, this, [this] {
        emit multiplierCleared();
        m_field->setFocus();
    });
    // A chip's action may have changed the list under the click: a row that is gone is no pick.
    connect(m_list, &QListView::entered, this, [this](const QModelIndex& index) {
        const int result = index.data(OmnibarModel::ResultRole).toInt();
        // Hovering moves the same selection the arrow keys move, so there is one highlighted row
        // at most. Rows that cannot be selected leave it where it was.
        if (result >= 0 && result < m_model->results().size() && m_model->results().at(result).selectable())
            m_model->setSelected(result);
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const int result = index.data(OmnibarModel::ResultRole).toInt();
        if (result >= 0 && result < m_model->results().size() && m_model->results().at(result).selectable())
            pick(result);
    });
    connect(m_delegate, &OmnibarDelegate::chipClicked, this, &Omnibar::onChip);
    // Hides the badge and both buttons as the initial state requires.
    refreshDecorations();
}

Omnibar::~Omnibar()
{
    // The list lives in the overlay parent: it goes with the omnibar, unless the parent took it first.
    delete m_list.data();
}

void Omnibar::setLabel(const QString& label)
{
    ui::setPlainText(m_label, label);
}

void Omnibar::setLabelTone(const QString& tone)
{
    ui::setTone(m_label, tone);
}

void Omnibar::setPlaceholder(const QString& placeholder)
{
    m_field->setPlaceholderText(placeholder);
}

void Omnibar::setDisabledState(bool disabled)
{
    if (disabled == m_disabled)
        return;
    // Set before clear(), because clear() ends in focusField(), which leaves a disabled field
    // alone.
    m_disabled = disabled;
    if (disabled)
        clear();
    m_field->setEnabled(!disabled);
    refreshDecorations();
}

// Only displays the value and passes it to the model. No signal is emitted, so the owner can call
// this from its handler of multiplierRequested() without a loop.
void Omnibar::setMultiplier(int multiplier)
{
    m_multiplier = multiplier;
    m_model->setMultiplier(multiplier);
    refreshDecorations();
}

void Omnibar::refreshDecorations()
{
    // A multiplier of 1 is the normal case and shows nothing; 3 shows the badge "x3" and the
    // button that removes it.
    const bool multiplied = m_multiplier > 1;
    ui::setPlainText(m_badge, u"x%1"_s.arg(m_multiplier));
    m_badge->setVisible(multiplied);
    m_removeMultiplier->setVisible(multiplied);
    m_clear->setVisible(!m_field->text().isEmpty() && !m_disabled);
}

void Omnibar::setResults(const QList<OmnibarResult>& results, bool searching)
{
    m_model->setResults(results, searching);
    for (const OmnibarResult& result : results) {
        // Once for a search: each keystroke of it brings the same out-of-stock rows again.
        if (result.kind == OmnibarResult::Kind::CrossSell && !m_stockAsked.contains(result.product.id)) {
            m_stockAsked.insert(result.product.id);
            emit crossSellShown(result.product.id);
        }
    }
    // An answer that comes in after the field was emptied still reaches the model but does not
    // open the list.
    if (m_field->text().trimmed().size() >= kOmnibarMinChars && !m_disabled && !results.isEmpty())
        openList();
    else
        closeList();
}

void Omnibar::setPreviews(const QHash<QString, CatalogItem>& previews)
{
    m_model->setPreviews(previews);
}

void Omnibar::setRate(std::optional<double> rate)
{
    m_model->setRate(rate);
}

void Omnibar::setOnline(bool online)
{
    m_model->setOnline(online);
}

void Omnibar::setBranchStock(const QString& productId, const QList<BranchStock>& stock)
{
    m_model->setBranchStock(productId, stock);
    // The branch stock can change the height of a row, so an open list is measured again.
    if (isListOpen())
        placeList();
}

void Omnibar::markLostSale(const QString& productId)
{
    m_model->markLostSale(productId);
}

QString Omnibar::text() const
{
    return m_field->text();
}

bool Omnibar::isListOpen() const
{
    // The list may already be gone if the overlay parent was destroyed first.
    return m_list && m_list->isVisible();
}

void Omnibar::focusField()
{
    // A dialog a pick opened keeps the focus.
    if (!m_disabled && !QApplication::activeModalWidget())
        m_field->setFocus(Qt::ShortcutFocusReason);
}

// Back to an empty search: used by Escape, the clear button, a pick and disabling. The multiplier
// is given up as well, but m_multiplier keeps its value until the owner calls setMultiplier().
void Omnibar::clear()
{
    // The next search asks again for the stock of products that were already asked about.
    m_stockAsked.clear();
    m_field->clear();
    m_model->setResults({}, false);
    closeList();
    if (m_multiplier > 1)
        emit multiplierCleared();
    refreshDecorations();
    // Emitted by hand, since QLineEdit::clear() does not emit textEdited(); the owner would
    // otherwise go on with the old search.
    emit textEdited(QString());
    focusField();
}

void Omnibar::onTextEdited(const QString& text)
{
    // A row chosen for the previous text must not be what Enter picks for the new one.
    m_model->setSelected(-1);
    refreshDecorations();
    if (text.trimmed().size() < kOmnibarMinChars)
        closeList();
    emit textEdited(text);
}

void Omnibar::openList()
{
    // Placed before it is shown, so the list does not appear for a moment with its old geometry.
    placeList();
    // Raised only when it is not on top already: raising repaints everything under the list, and an
    // answer comes with every keystroke.
    const bool onTop = m_list->isVisible() && m_list->parentWidget()
        && m_list->parentWidget()->children().constLast() == m_list.data();
    m_list->show();
    if (!onTop)
        m_list->raise();
}

void Omnibar::closeList()
{
    if (m_list)
        m_list->hide();
}

void Omnibar::placeList()
{
    if (!m_overlay || !m_list)
        return;
    // The field's parent is the framed box, so the list hangs 4 pixels under the frame. mapTo()
    // requires the overlay to be an ancestor of that box.
    const QPoint at
        = m_field->parentWidget()->mapTo(m_overlay, m_field->parentWidget()->rect().bottomLeft()) + QPoint(0, 4);
    // At least 560 wide, but ending 8 pixels before the overlay's right edge. A box of 400 at x =
    // 100 in an overlay of 600 gives min(560, 492) = 492.
    const int width = std::min(std::max(m_field->parentWidget()->width(), 560), m_overlay->width() - at.x() - 8);
    int content = 2 * m_list->frameWidth();
    QStyleOptionViewItem option;
    // The delegate gets the final width, in case the height of a row depends on it.
    option.rect = QRect(0, 0, width, 0);
    for (int row = 0; row < m_model->rowCount(); ++row)
        content += m_delegate->sizeHint(option, m_model->index(row)).height();
    // In a window 1000 high the limit is 600: rows adding up to 300 get a list of that height plus
    // its frame, while 720 are cut to 600 and scroll. The minimum is 40.
    const int limit = int(window()->height() * kListHeightShare);
    m_list->setGeometry(at.x(), at.y(), width, std::max(40, std::min(content, limit)));
}

void Omnibar::move(int step)
{
    // A negative answer means there is no row to go to, and the selection stays.
    const int next = nextSelectable(m_model->results(), m_model->selected(), step);
    if (next < 0)
        return;
    m_model->setSelected(next);
    // The selection counts results and the view counts model rows, so the index is translated
    // before scrolling.
    m_list->scrollTo(m_model->index(m_model->rowOfResult(next)));
}

void Omnibar::pick(int resultIndex)
{
    if (resultIndex < 0 || resultIndex >= m_model->results().size())
        return;
    // A copy, because clear() and possibly the handlers of the signals replace the model's results
    // while this one is still in use.
    const OmnibarResult result = m_model->results().at(resultIndex);
    // The screen's handler reads the multiplier first; the omnibar clears after it.
    switch (result.kind) {
    case OmnibarResult::Kind::Product:
        emit productPicked(m_model->shown(result.product));
        break;
    case OmnibarResult::Kind::Customer:
        emit customerPicked(result.doc);
        break;
    case OmnibarResult::Kind::CustomerNew:
        emit newCustomerPicked(result.doc);
        break;
    case OmnibarResult::Kind::Invoice:
        emit invoicePicked(result.invoiceId);
        break;
    case OmnibarResult::Kind::Ticket:
        emit ticketPicked(result.ticket.id);
        break;
    // Other kinds emit nothing here, yet the omnibar is still cleared below.
    default:
        break;
    }
    clear();
}

void Omnibar::onChip(int resultIndex, const CrossSellChip& chip)
{
    if (resultIndex < 0 || resultIndex >= m_model->results().size())
        return;
    // Copied for the same reason as in pick(). Selling anyway and taking an alternative end the
    // search; reserving and reporting a lost sale leave the text and the results in place.
    const OmnibarResult result = m_model->results().at(resultIndex);
    switch (chip.action) {
    case CrossSellChip::Action::Reserve: {
        const auto branches = m_model->branchStock(result.product.id);
        // The index was fixed when the chip was made, and the stock list may be shorter now; such
        // a click does nothing.
        if (chip.index < branches.size())
            emit reserveRequested(result.product, branches.at(chip.index));
        break;
    }
    case CrossSellChip::Action::Alternative:
        if (chip.index < result.alternatives.size()) {
            emit productPicked(m_model->shown(result.alternatives.at(chip.index)));
            clear();
        }
        break;
    case CrossSellChip::Action::SellAnyway:
        emit sellAnywayRequested(result.product);
        clear();
        break;
    case CrossSellChip::Action::LostSale:
        askLostSale(result.product);
        break;
    }
}

// Asks for the missing units without blocking: open() returns at once and the rest happens in the
// handler of accepted(). Dismissing the prompt records nothing.
void Omnibar::askLostSale(const CatalogItem& product)
{
    auto* prompt = new QDialog(this);
    prompt->setObjectName(u"lostSalePrompt"_s);
    prompt->setWindowTitle(u"Faltante"_s);
    // Each call makes a new prompt, which deletes itself once closed.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(prompt);
    column->addWidget(ui::plainLabel(u"¿Cuántas?"_s));
    auto* units = new QLineEdit;
    units->setObjectName(u"lostSaleUnits"_s);
    units->setText(u"1"_s);
    units->selectAll();
    column->addWidget(units);
    auto* buttons = new QDialogButtonBox;
    auto* confirm = buttons->addButton(u"Registrar"_s, QDialogButtonBox::AcceptRole);
    confirm->setDefault(true);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, prompt, &QDialog::accept);
    // The product is captured by value, since the result it came from may be replaced while the
    // prompt is open. The units field belongs to the prompt and still exists when accepted() is
    // emitted.
    connect(prompt, &QDialog::accepted, this, [this, product, units] {
        bool ok = false;
        const double typed = units->text().trimmed().replace(u',', u'.').toDouble(&ok);
        // A decimal comma is accepted and halves round up: "2,5" gives floor(3.0) = 3. Text that
        // is no number, "nan", zero and negative values all give 1.
        const int count = ok && std::isfinite(typed) ? std::max(1, int(std::floor(typed + 0.5))) : 1;
        markLostSale(product.id);
        emit lostSaleRequested(product, count);
    });
    prompt->open();
    units->setFocus();
}

// Sees the field's events before the field does. Returning true consumes a key; whatever is not
// handled goes on to the field as usual.
bool Omnibar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusOut) {
            m_closeTimer.start();
        } else if (event->type() == QEvent::FocusIn) {
            m_closeTimer.stop();
            // Coming back to the field shows the results still in the model, without a new search.
            if (m_field->text().trimmed().size() >= kOmnibarMinChars && m_model->rowCount() > 0)
                openList();
        } else if (event->type() == QEvent::KeyPress && !m_disabled) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->text() == u"*") {
                bool ok = false;
                // With "3" in the field, "*" requests a multiplier of 3 and empties the field for
                // the search that follows. With "ab", "0" or nothing in it, the key has no effect.
                const int n = m_field->text().trimmed().toInt(&ok);
                if (ok && n > 0) {
                    m_field->clear();
                    // The results belonged to the number just taken as a multiplier, and clearing
                    // the field in code does not drop them.
                    m_model->setResults({}, false);
                    closeList();
                    refreshDecorations();
                    emit multiplierRequested(n);
                    emit textEdited(QString());
                }
                return true; // never typed
            }
            switch (key->key()) {
            case Qt::Key_F8:
                // Shift+F8 is left to others.
                if (!(key->modifiers() & Qt::ShiftModifier)) {
                    emit suspendShortcut();
                    return true;
                }
                break;
            case Qt::Key_Down:
            case Qt::Key_Up:
                // With the list closed the arrows keep their usual meaning in the field.
                if (isListOpen()) {
                    move(key->key() == Qt::Key_Down ? 1 : -1);
                    return true;
                }
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (m_field->text().trimmed().size() >= kOmnibarMinChars) {
                    // The index may be out of range when there is nothing to pick; pick() ignores
                    // it, and Enter is consumed all the same.
                    pick(pickIndex(m_model->results(), m_model->selected()));
                    return true;
                }
                break;
            case Qt::Key_Escape:
                // Consumed even when the field is already empty, so Escape typed here does not
                // reach the widgets around it.
                clear();
                return true;
            default:
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace talmir::pos::gui
