/*
 * Slides a panel over the right side of the window that lists the records waiting to be uploaded
 * and lets the user retry them or send a sale without its customer. The viewer owns the data and
 * the open state; its changed signal runs refresh, which updates the list model and then
 * syncWayOuts. Most of the drawing goes through a delegate that paints rows with one shared card
 * widget, while rows that offer a choice carry a live card of their own. One record id,
 * m_confirming, says which card is asking its question, and it must be set before the cards are
 * synced.
 */
#include "sync/gui/pending_tickets_drawer.h"

#include "sync/gui/pending_cards_model.h"

#include "ui/app_icon.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

// The names double as values of the style properties. Default has no colour role, so it leaves the
// switch and gets its own word.
QString toneName(CardTone tone)
{
    switch (tone) {
    case CardTone::Info:
        return ui::colorRoleName(ui::ColorRole::Info);
    case CardTone::Success:
        return ui::colorRoleName(ui::ColorRole::Success);
    case CardTone::Warning:
        return ui::colorRoleName(ui::ColorRole::Warning);
    case CardTone::Error:
        return ui::colorRoleName(ui::ColorRole::Error);
    case CardTone::Default:
        break;
    }
    return u"default"_s;
}

QLabel* chip(const QString& text, CardTone tone, const QString& name, QWidget* parent)
{
    auto* label = ui::plainLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("chip", u"soft"_s);
    label->setProperty("color", toneName(tone));
    label->setProperty("tone", toneName(tone));
    label->setContentsMargins(8, 2, 8, 2);
    // Maximum keeps the chip at the width of its text; otherwise the row's layout could stretch
    // it.
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return label;
}

QFont monoFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The first family is used where it is installed, and the system's fixed font stands behind
    // it.
    font.setFamilies({ u"IBM Plex Mono"_s, font.family() });
    return font;
}

} // namespace

QLabel* makeSyncStatusChip(const QString& status, qint64 attempts, QWidget* parent)
{
    // Label and tone come from syncStatusChip, so a status shown elsewhere reads as that function
    // words it. The caller's parent owns the label.
    const auto state = syncStatusChip(status, attempts);
    return chip(state.label, state.tone, u"statusChip"_s, parent);
}

namespace {

void setChip(QLabel* label, const QString& text, CardTone tone)
{
    // For labels already on screen: Qt does not restyle a polished widget just because a property
    // changed, so the colours go through setStyleProperty and not setProperty as in chip().
    ui::setPlainText(label, text);
    ui::setStyleProperty(label, "color", toneName(tone));
    ui::setStyleProperty(label, "tone", toneName(tone));
}

// One record as a card. The list paints the cards of one such view; a card with a way out is a view of
// its own on its row, so that its buttons take the focus and the keys.
class CardView : public QWidget
{
public:
    static constexpr int gap = 8; // between two cards

    // Builds every part a card can have, once and without content. setCard later fills the parts
    // and hides those that do not apply, so one view can stand for any record in turn. Parts
    // appear in the order they are added to the layout here.
    explicit CardView(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        m_frame = new QFrame(this);
        m_frame->setObjectName(u"pendingCard"_s);
        m_frame->setProperty("card", true);
        outer->addWidget(m_frame);
        auto* layout = new QVBoxLayout(m_frame);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(4);

        auto* top = new QHBoxLayout;
        m_title = chip(QString(), CardTone::Default, u"titleChip"_s, m_frame);
        top->addWidget(m_title);
        top->addStretch(1);
        m_status = chip(QString(), CardTone::Default, u"statusChip"_s, m_frame);
        top->addWidget(m_status);
        layout->addLayout(top);

        auto* line = new QHBoxLayout;
        m_detail = ui::plainLabel(QString(), m_frame);
        m_detail->setObjectName(u"cardDetail"_s);
        m_detail->setWordWrap(true);
        line->addWidget(m_detail, 1);
        m_amount = ui::plainLabel(QString(), m_frame);
        m_amount->setObjectName(u"cardAmount"_s);
        QFont bold = m_amount->font();
        bold.setBold(true);
        m_amount->setFont(bold);
        line->addWidget(m_amount);
        layout->addLayout(line);

        m_time = ui::plainLabel(QString(), m_frame);
        m_time->setObjectName(u"cardTime"_s);
        m_time->setFont(monoFont());
        layout->addWidget(m_time);

        // notice() adds its box to the layout at the moment of the call, so this call's position
        // puts the waiting text above the buttons.
        m_waiting = notice(u"cardWaiting"_s, layout, &m_waitingBox);

        m_wayOut = new QWidget(m_frame);
        auto* wayOut = new QVBoxLayout(m_wayOut);
        wayOut->setContentsMargins(0, 0, 0, 0);
        wayOut->setSpacing(4);
        m_question = ui::plainLabel(
            u"¿Enviar esta venta sin cliente? Subirá como venta sin cliente; el cliente nuevo sigue en su cola."_s,
            m_wayOut);
        m_question->setObjectName(u"confirmWithoutCustomerText"_s);
        m_question->setWordWrap(true);
        wayOut->addWidget(m_question);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        m_send = button(u"Enviar sin el cliente"_s, u"sendWithoutCustomerButton"_s);
        m_send->setToolTip(u"La venta sube al servidor como venta sin cliente. El cliente nuevo sigue en su propia "
                           u"cola, con el motivo del rechazo."_s);
        buttons->addWidget(m_send);
        m_cancel = button(u"Cancelar"_s, u"cancelWithoutCustomerButton"_s);
        buttons->addWidget(m_cancel);
        m_confirm = button(u"Enviar sin cliente"_s, u"confirmWithoutCustomerButton"_s);
        m_confirm->setProperty("variant", u"contained"_s);
        buttons->addWidget(m_confirm);
        wayOut->addLayout(buttons);
        layout->addWidget(m_wayOut);
        // The confirming button comes first for Tab although Cancelar stands to its left; it is
        // also the one that takes the focus when the question opens.
        setTabOrder(m_confirm, m_cancel);

        // Two labels share one object name, one in a warning box and one plain. setCard shows at
        // most one of them.
        m_boxedError = notice(u"cardError"_s, layout, &m_errorBox);
        m_error = ui::plainLabel(QString(), m_frame);
        m_error->setObjectName(u"cardError"_s);
        m_error->setWordWrap(true);
        ui::setTone(m_error, u"error-strong"_s);
        layout->addWidget(m_error);
    }

    // Left empty on the delegate's painting card, hence the check before it is called.
    std::function<void()> onEscape; // while the question is asked

    QPushButton* sendButton() const { return m_send; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }

    // `wayOut` shows the card's buttons: asking, or, while `confirming`, the question and its answers.
    void setCard(const PendingCard& card, bool wayOut, bool confirming, bool last)
    {
        // Puts the record's id on the widget, which makes the card of a given record findable from
        // outside.
        m_frame->setProperty("recordId", card.id);
        setChip(m_title, card.title, card.titleTone);
        const auto state = card.chip();
        setChip(m_status, state.label, state.tone);
        ui::setPlainText(m_detail, card.detail);
        ui::setPlainText(m_amount, card.amount);
        m_amount->setVisible(!card.amount.isEmpty());
        ui::setPlainText(m_time, card.createdAtText());
        ui::setPlainText(m_waiting, card.waitText);
        m_waitingBox->setVisible(!card.waitText.isEmpty());
        m_wayOut->setVisible(wayOut);
        // The buttons carry the id as well, since one view may be given another card later.
        for (auto* b : { m_send, m_confirm, m_cancel })
            b->setProperty("recordId", card.id);
        // The button that asks and the question with its answers take turns; both stay hidden
        // while m_wayOut is.
        m_send->setVisible(!confirming);
        m_question->setVisible(confirming);
        m_confirm->setVisible(confirming);
        m_cancel->setVisible(confirming);
        // The text goes to one label and the other is cleared, so no error of an earlier card
        // stays behind in a reused view.
        ui::setPlainText(m_boxedError, card.errorInBox ? card.errorText : QString());
        m_errorBox->setVisible(card.errorInBox && !card.errorText.isEmpty());
        ui::setPlainText(m_error, card.errorInBox ? QString() : card.errorText);
        m_error->setVisible(!card.errorInBox && !card.errorText.isEmpty());
        // The gap between cards is part of the row's own height, as a bottom margin: a card 100
        // high takes a row of 108, and the last one takes 100.
        layout()->setContentsMargins(0, 0, 0, last ? 0 : gap);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // A focused button ignores Escape, so the key arrives here from it. It counts only while
        // the question is visible; otherwise it goes on to the parents.
        if (event->key() == Qt::Key_Escape && m_confirm->isVisible() && onEscape) {
            onEscape();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    // Returns the label for its text and hands back the box through the pointer, because hiding
    // only the label would leave an empty box on the card.
    QLabel* notice(const QString& name, QVBoxLayout* layout, QFrame** box)
    {
        // The theme's warning box (the notices' look).
        *box = new QFrame(m_frame);
        (*box)->setObjectName(u"notice"_s);
        (*box)->setProperty("kind", toneName(CardTone::Warning));
        auto* boxLayout = new QVBoxLayout(*box);
        boxLayout->setContentsMargins(10, 6, 10, 6);
        auto* label = ui::plainLabel(QString(), *box);
        label->setObjectName(name);
        label->setWordWrap(true);
        boxLayout->addWidget(label);
        layout->addWidget(*box);
        return label;
    }

    QPushButton* button(const QString& text, const QString& name)
    {
        auto* b = new QPushButton(text, m_wayOut);
        b->setObjectName(name);
        b->setProperty("variant", u"outlined"_s);
        b->setProperty("color", u"warning"_s);
        b->setAutoDefault(true); // Enter presses it, as everywhere on the till
        return b;
    }

    QFrame* m_frame;
    QLabel* m_title;
    QLabel* m_status;
    QLabel* m_detail;
    QLabel* m_amount;
    QLabel* m_time;
    QFrame* m_waitingBox;
    QLabel* m_waiting;
    QWidget* m_wayOut;
    QLabel* m_question;
    QPushButton* m_send;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
    QFrame* m_errorBox;
    QLabel* m_boxedError;
    QLabel* m_error;
};

// Measures the card for a width without resizing it. The texts wrap, so the height depends on the
// width and on the content last set; call it after setCard.
int cardHeight(CardView& view, int width)
{
    // Fonts and paddings from the style sheet count only once the widget is polished.
    view.ensurePolished();
    // The layouts keep their measures of the card drawn before.
    for (auto* layout : view.findChildren<QLayout*>())
        layout->invalidate();
    view.layout()->invalidate();
    const int height = view.heightForWidth(width);
    // heightForWidth gives -1 when nothing in the layout depends on the width.
    return height > 0 ? height : view.sizeHint().height();
}

// Paints the rows with one card view; a row with a view of its own is left to it.
class CardDelegate : public QStyledItemDelegate
{
public:
    // The view is the parent of both the delegate and the painting card, so it owns them. The
    // model is kept by reference and has to live as long as the delegate is used.
    CardDelegate(const PendingCardsModel& model, QListView& view)
        : QStyledItemDelegate(&view)
        , m_model(model)
        , m_view(view)
        , m_template(new CardView(&view))
    {
        // Shown, so that its parts are drawn, but far out of the list's sight.
        m_template->move(-100'000, -100'000);
        m_template->show();
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (m_view.indexWidget(index))
            return;
        // The shared card still holds whichever row was drawn or measured last, so it is filled
        // anew for each paint.
        show(index);
        // Called for what it does to the layouts, not for the height: it discards their old
        // measures before the resize.
        cardHeight(*m_template, option.rect.width());
        m_template->resize(option.rect.size());
        // Lays the parts out now; the usual layout request would wait for the event loop, after
        // the picture is taken.
        m_template->layout()->activate();
        // Drawn through a picture: a widget drawn straight onto the list's painter leaves its parts out.
        const qreal ratio = m_view.devicePixelRatioF();
        // The pixmap is sized in device pixels: a row of 400 by 100 at a ratio of 1.5 needs 600 by
        // 150. Setting the ratio on it makes it cover 400 by 100 again when drawn, with sharp
        // text.
        QPixmap picture(option.rect.size() * ratio);
        picture.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content, and only the children are rendered, so the gap below
        // the card would show it.
        picture.fill(Qt::transparent);
        m_template->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        painter->drawPixmap(option.rect.topLeft(), picture);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        // The width comes from the viewport, because the cards fill the list and their height
        // follows from it.
        const int width = m_view.viewport()->width();
        // A live card can be taller than the painted one, with its buttons or its question, so it
        // is measured itself.
        if (auto* own = dynamic_cast<CardView*>(m_view.indexWidget(index)))
            return { width, cardHeight(*own, width) };
        show(index);
        return { width, cardHeight(*m_template, width) };
    }

private:
    void show(const QModelIndex& index) const
    {
        // The painted card never shows the way out: buttons in a picture could not be pressed.
        // Only the last row goes without the gap.
        m_template->setCard(m_model.card(index.row()), false, false, index.row() == m_model.rowCount() - 1);
    }

    const PendingCardsModel& m_model;
    QListView& m_view;
    CardView* m_template; // the view's child, out of sight
};

} // namespace

// Lays out the drawer as a child of the window, outside any layout, so place() sets its position.
// The viewer is kept by reference and must outlive the drawer.
PendingTicketsDrawer::PendingTicketsDrawer(PendingQueueViewer& viewer, QWidget* window)
    : QFrame(window)
    , m_viewer(viewer)
    , m_window(window)
{
    setObjectName(u"pendingTicketsDrawer"_s);
    setProperty("paper", u"outlined"_s);
    setAutoFillBackground(true);
    setFixedWidth(drawerWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(new ui::AppIcon(u"pos:sync"_s, 22, -1, this));
    auto* title = ui::plainLabel(u"Pendientes de sincronización"_s, this);
    title->setObjectName(u"drawerTitle"_s);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(u"closeButton"_s);
    close->setIcon(ui::appIcon(u"pos:close"_s));
    close->setToolTip(u"Cerrar"_s);
    connect(close, &QToolButton::clicked, this, [this] { setOpen(false); });
    header->addWidget(close);
    layout->addLayout(header);

    auto* explanation = ui::plainLabel(PENDIENTES_EXPLICACION, this);
    explanation->setWordWrap(true);
    explanation->setObjectName(u"drawerExplanation"_s);
    layout->addWidget(explanation);

    // Created without a text; refresh sets it, and whether it is enabled, from the viewer.
    m_retry = new QPushButton(this);
    m_retry->setObjectName(u"retryAllButton"_s);
    m_retry->setProperty("variant", u"contained"_s);
    m_retry->setProperty("color", u"primary"_s);
    m_retry->setIcon(ui::appIcon(u"pos:refresh"_s));
    connect(m_retry, &QPushButton::clicked, this, [this] { m_viewer.reintentarTodos(); });
    layout->addWidget(m_retry);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    // The list, or in its place the loading bar or the empty state.
    auto* stack = new QStackedLayout;
    m_placeholder = new QWidget(this);
    auto* placeholder = new QVBoxLayout(m_placeholder);
    placeholder->setContentsMargins(0, 0, 0, 0);
    m_loading = new QProgressBar(m_placeholder);
    m_loading->setObjectName(u"loadingState"_s);
    // Equal limits turn the bar into a busy indicator without a percentage.
    m_loading->setRange(0, 0);
    m_loading->setTextVisible(false);
    placeholder->addWidget(m_loading);
    m_empty = new QWidget(m_placeholder);
    m_empty->setObjectName(u"emptyState"_s);
    auto* box = new QVBoxLayout(m_empty);
    box->setAlignment(Qt::AlignHCenter);
    box->addWidget(new ui::AppIcon(u"pos:check-circle"_s, 40, -1, m_empty), 0, Qt::AlignHCenter);
    auto* headline = ui::plainLabel(u"Sin pendientes"_s, m_empty);
    headline->setAlignment(Qt::AlignHCenter);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    box->addWidget(headline);
    auto* text = ui::plainLabel(u"Todo está sincronizado con el servidor."_s, m_empty);
    text->setAlignment(Qt::AlignHCenter);
    box->addWidget(text);
    placeholder->addWidget(m_empty);
    placeholder->addStretch(1);
    stack->addWidget(m_placeholder);

    m_model = new PendingCardsModel(this);
    m_view = new QListView(this);
    m_view->setObjectName(u"pendingList"_s);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setModel(m_model);
    // The delegate reads cards straight from the model by row, so the view has to show this same
    // model, without a proxy between them.
    m_view->setItemDelegate(new CardDelegate(*m_model, *m_view));
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    // The keys go to the cards' buttons; the list itself only scrolls.
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The cards wrap to the viewport's width, so there is nothing to scroll to sideways.
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setResizeMode(QListView::Adjust);
    stack->addWidget(m_view);
    layout->addLayout(stack, 1);
    m_stack = stack;

    // The window's resizes reach the drawer only through this filter, as no layout holds it.
    window->installEventFilter(this);
    connect(&m_viewer, &PendingQueueViewer::changed, this, &PendingTicketsDrawer::refresh);
    // An explicit hide keeps the drawer closed when the window is shown; otherwise a child appears
    // together with its parent.
    hide();
    // Needs the model, the view and the stack, so it comes after all of them.
    refresh();
}

void PendingTicketsDrawer::setOpen(bool open)
{
    // Asking for the state it is already in does nothing, so closed() is emitted only when an open
    // drawer closes.
    if (open == m_viewer.isOpen())
        return;
    m_viewer.setOpen(open);
    if (open) {
        // Placed before it is shown, since resizes are not followed while it is hidden and the
        // window may have changed. raise() puts it above the window's other children.
        place();
        show();
        raise();
    } else {
        hide();
        emit closed();
    }
}

bool PendingTicketsDrawer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize && isVisible())
        place();
    // The resize is only observed; the window still handles it.
    return QFrame::eventFilter(watched, event);
}

void PendingTicketsDrawer::place()
{
    // Full height against the right edge, in the window's own coordinates.
    setGeometry(m_window->width() - drawerWidth, 0, drawerWidth, m_window->height());
    // The list would measure its rows for the new size only a moment later.
    m_view->doItemsLayout();
}

void PendingTicketsDrawer::keyPressEvent(QKeyEvent* event)
{
    // Catches Escape when the focus is in the drawer but not on the asking card, which handles the
    // key itself. With no question open the key goes on to the parents.
    if (event->key() == Qt::Key_Escape && !m_confirming.isEmpty()) {
        cancelWithoutCustomer();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PendingTicketsDrawer::changeEvent(QEvent* event)
{
    // Another look or font measures the cards anew.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        syncWayOuts();
    QFrame::changeEvent(event);
}

void PendingTicketsDrawer::askWithoutCustomer(const QString& id)
{
    // Set before the sync, which compares this id with each card's; focus comes last, because the
    // confirm button is visible only after the sync. Asking on a second card replaces the id, so
    // the first goes back to its single button.
    m_confirming = id;
    syncWayOuts();
    focusWayOut(id);
}

void PendingTicketsDrawer::cancelWithoutCustomer()
{
    // Copied before the clear, because the focus has to return to the send button of that same
    // card.
    const QString id = m_confirming;
    m_confirming.clear();
    syncWayOuts();
    focusWayOut(id);
}

void PendingTicketsDrawer::focusWayOut(const QString& id)
{
    const int row = m_model->rowOf(id);
    // The record may have left the list since the question was asked.
    if (row < 0)
        return;
    if (auto* view = dynamic_cast<CardView*>(m_view->indexWidget(m_model->index(row)))) {
        // With the question open the focus goes to its confirmation, otherwise to the button that
        // asks.
        QPushButton* button = m_confirming == id ? view->confirmButton() : view->sendButton();
        button->setFocus();
        m_view->scrollTo(m_model->index(row));
    }
}

void PendingTicketsDrawer::refresh()
{
    m_retry->setText(m_viewer.retryText());
    m_retry->setEnabled(m_viewer.retryEnabled());

    const bool loading = m_viewer.isOpen() && m_viewer.loading();
    // While loading, the list is treated as empty: rows and their live cards are removed, and an
    // open question is dropped with them.
    const auto cards = loading ? QList<PendingCard> {} : m_viewer.cards();
    // Also true for an empty list. A question whose record is no longer listed must not come back
    // if the id turns up again later.
    if (std::none_of(cards.begin(), cards.end(), [this](const PendingCard& card) { return card.id == m_confirming; }))
        m_confirming.clear();
    // Rows first, then the live cards: syncWayOuts walks the model's rows and needs the new ones
    // in place.
    m_model->setCards(cards);
    syncWayOuts();
    m_loading->setVisible(loading);
    m_empty->setVisible(!loading && cards.isEmpty());
    // The cast gives both branches of the conditional the same pointer type.
    m_stack->setCurrentWidget(loading || cards.isEmpty() ? m_placeholder : static_cast<QWidget*>(m_view));
}

// Brings each row in line with its card: a row with a way out gets a live view or has its view
// updated, and another row loses the one it had. It runs after new cards, after a change of the
// open question and after a change of look, and announces a new size hint for each row, so the
// list measures them all again.
void PendingTicketsDrawer::syncWayOuts()
{
    auto* delegate = m_view->itemDelegate();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row);
        auto* own = dynamic_cast<CardView*>(m_view->indexWidget(index));
        if (!index.data(PendingCardsModel::CanGoWithoutCustomerRole).toBool()) {
            if (own) {
                // Hidden at once, as the view disposes of a replaced widget only later. From then
                // on the delegate paints the row.
                own->hide();
                m_view->setIndexWidget(index, nullptr);
            }
            // The painted card may have changed its height.
            emit delegate->sizeHintChanged(index);
            continue;
        }
        const PendingCard& card = m_model->card(row);
        if (!own) {
            // Without a parent here; setIndexWidget hands it to the view, which then owns it.
            own = new CardView;
            // The handlers keep a copy of the id, since the card reference and the row number stop
            // being right when the listing changes.
            const QString id = card.id;
            connect(own->sendButton(), &QPushButton::clicked, this, [this, id] { askWithoutCustomer(id); });
            connect(own->confirmButton(), &QPushButton::clicked, this, [this, id] {
                // Cleared before sending, so a refresh set off by the send does not draw the
                // question again.
                m_confirming.clear();
                m_viewer.enviarSinCliente(id);
            });
            connect(own->cancelButton(), &QPushButton::clicked, this, [this] { cancelWithoutCustomer(); });
            own->onEscape = [this] { cancelWithoutCustomer(); };
            // Filled before it is placed on the row, so it never appears blank.
            own->setCard(card, true, m_confirming == card.id, row == m_model->rowCount() - 1);
            m_view->setIndexWidget(index, own);
        } else {
            // An existing view is reused and not rebuilt, so its buttons keep the focus across
            // refreshes.
            own->setCard(card, true, m_confirming == card.id, row == m_model->rowCount() - 1);
        }
        emit delegate->sizeHintChanged(index);
    }
}

} // namespace talmir::sync
