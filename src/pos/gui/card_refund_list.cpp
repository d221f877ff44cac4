/*
 * Shows the card charges of a return as a column of boxes, each with a void button or the reason
 * there is none, plus the dialog that confirms a void. setCharges judges each charge with
 * cardVoidCheck, gives the rows to the model and then lets syncBoxes create or refill the boxes,
 * which sit in the view as index widgets. The delegate paints nothing and only reports box sizes.
 * A click travels from the box through onVoid to voidRequested; the list itself voids nothing. The
 * view is fixed to the summed height of its boxes, so a resize measures them again.
 */
#include "pos/gui/card_refund_list.h"

#include "core/formatters.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

QString cardRefundCardName(const ReturnCardCharge& charge)
{
    QString name = charge.cardBrand.isEmpty() ? u"tarjeta"_s : charge.cardBrand;
    if (!charge.cardLast4.isEmpty())
        name += u" ***"_s + charge.cardLast4;
    return name;
}

// The charge id is the row's identity; the reason, the busy flag and the other details may change
// under it.
void CardRefundModel::setRows(const QList<CardRefundRow>& rows)
{
    syncRows(rows, [](const CardRefundRow& row) { return row.charge.id; });
}

QVariant CardRefundModel::data(const QModelIndex& index, int role) const
{
    const CardRefundRow* row = rowAt(index);
    if (!row)
        return {};
    switch (role) {
    // The delegate leaves the text unpainted, so this sentence serves accessibility tools and code
    // that reads the model.
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return u"Devolver a la tarjeta %1, %2"_s.arg(cardRefundCardName(row->charge), formatBs(row->charge.amountBs));
    case IdRole:
        return row->charge.id;
    case ReasonRole:
        return row->reason;
    case BusyRole:
        return row->busy;
    default:
        return {};
    }
}

// The box of one charge: what goes back to which card, and its void button or why there is none. It stays
// on its row across refreshes and only its texts change.
class CardRefundBox : public QWidget
{
public:
    // Builds only what each box has. The void button and the reason label are left to setRow,
    // because a box shows one or the other.
    CardRefundBox(const ui::Theme& theme, QWidget* parent)
        : QWidget(parent)
    {
        // The box's frame is drawn inside the row; the gap below it parts it from the next one.
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, kGap);
        m_box = new QFrame(this);
        m_box->setObjectName(u"cardRefundBox"_s);
        // With a Minimum policy the frame may grow but not shrink below its size hint, so its
        // texts are not squeezed.
        m_box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        outer->addWidget(m_box);
        auto* column = new QVBoxLayout(m_box);
        column->setContentsMargins(10, 8, 10, 8);
        column->setSpacing(4);
        auto* head = new QHBoxLayout;
        auto* what = ui::plainLabel(u"Devolver a la tarjeta"_s, m_box);
        what->setFont(theme.font(ui::TextStyle::Subtitle2));
        head->addWidget(what);
        head->addStretch(1);
        m_amount = ui::plainLabel(QString(), m_box);
        m_amount->setObjectName(u"cardRefundAmount"_s);
        m_amount->setFont(theme.font(ui::TextStyle::Subtitle2));
        head->addWidget(m_amount);
        column->addLayout(head);
        auto* cardRow = new QHBoxLayout;
        m_card = ui::plainLabel(QString(), m_box);
        m_card->setObjectName(u"cardRefundCard"_s);
        m_card->setWordWrap(true);
        cardRow->addWidget(m_card, 1);
        m_provider = ui::plainLabel(QString(), m_box);
        m_provider->setObjectName(u"cardRefundProvider"_s);
        m_provider->setFont(theme.font(ui::TextStyle::Overline));
        cardRow->addWidget(m_provider);
        column->addLayout(cardRow);
        m_column = column;
    }

    // The gap is part of the box's own height, as its bottom margin, and so is counted when the
    // row is measured.
    static constexpr int kGap = 6;

    // The void button, or none where the charge cannot be voided.
    QPushButton* button() const { return m_button; }
    // The class has no Q_OBJECT and so cannot declare a signal; a click is reported through this
    // callback, which may be empty.
    std::function<void(const QString& chargeId)> onVoid;

    // Refills the box for its row and can be called any number of times. Afterwards exactly one of
    // m_button and m_reason is set: the button when the row's reason is empty, the label
    // otherwise. Reference and batch are added only when known, so reference 0123 and batch 7 give
    // the card name followed by " · Nº 0123 · lote 7".
    void setRow(const CardRefundRow& row, bool last)
    {
        const ReturnCardCharge& charge = row.charge;
        ui::setPlainText(m_amount, formatBs(charge.amountBs));
        QString card = cardRefundCardName(charge);
        if (!charge.reference.isEmpty())
            card += u" · Nº "_s + charge.reference;
        if (!charge.batch.isEmpty())
            card += u" · lote "_s + charge.batch;
        ui::setPlainText(m_card, card);
        ui::setPlainText(m_provider, charge.provider.toUpper());
        m_provider->setVisible(!charge.provider.isEmpty());
        if (row.reason.isEmpty()) {
            // Deleting a null pointer does nothing, and the QPointer clears itself, so a later
            // refusal builds a new label.
            delete m_reason;
            if (!m_button) {
                m_button = new QPushButton(u"Anular el cobro y reembolsar"_s, m_box);
                m_button->setObjectName(u"cardVoidButton"_s);
                m_button->setProperty("variant", u"outlined"_s);
                // The id is read from the property at the moment of the click, not captured: the
                // button survives refreshes, and each setRow writes the current id into it.
                connect(m_button, &QPushButton::clicked, this, [this] {
                    if (onVoid)
                        onVoid(m_button->property("chargeId").toString());
                });
                m_column->addWidget(m_button);
                // A widget created under a visible parent starts hidden, and a layout gives hidden
                // widgets no room. Shown now, the button already counts in the height that
                // syncBoxes measures right after setRow.
                m_button->show();
            }
            m_button->setProperty("chargeId", charge.id);
            // While the void of this charge is under way the button stays in place but takes no
            // second click.
            m_button->setEnabled(!row.busy);
        } else {
            if (m_button) {
                // Its own click may be on the way out: it goes once that is done.
                m_button->hide();
                m_button->deleteLater();
                // deleteLater leaves the pointer valid until the event loop runs. Cleared now, the
                // old button is no longer returned by button() nor reused by the next setRow.
                m_button = nullptr;
            }
            if (!m_reason) {
                m_reason = ui::plainLabel(QString(), m_box);
                m_reason->setObjectName(u"cardVoidReason"_s);
                m_reason->setWordWrap(true);
                m_column->addWidget(m_reason);
                m_reason->show();
            }
            ui::setPlainText(m_reason, row.reason);
        }
        // Set on every pass, because a row stops being the last when another follows it. Three
        // boxes of 80 without their gaps take 86 + 86 + 80 = 252.
        layout()->setContentsMargins(0, 0, 0, last ? 0 : kGap);
    }

private:
    QFrame* m_box;
    QLabel* m_amount;
    QLabel* m_card;
    QLabel* m_provider;
    QVBoxLayout* m_column;
    // Guarded pointers: their null state tells setRow which of the two widgets has to be built.
    QPointer<QPushButton> m_button;
    QPointer<QLabel> m_reason;
};

namespace {

// The height the box needs at this width. Wrapped labels need more lines in a narrow box, so
// height-for-width is asked first; if the layout has none, or gives nothing positive, the size
// hint is used.
int boxHeight(QWidget* box, int width)
{
    // Takes in texts and widgets that setRow has just changed; otherwise the layout could answer
    // from its earlier measurements.
    box->layout()->activate();
    const int height = box->hasHeightForWidth() ? box->heightForWidth(width) : -1;
    return height > 0 ? height : box->sizeHint().height();
}

// The rows take the height of their boxes; the boxes draw themselves.
class CardRefundDelegate final : public QStyledItemDelegate
{
public:
    // The view is also the parent, so the delegate is destroyed with the view it refers to.
    explicit CardRefundDelegate(QListView& view)
        : QStyledItemDelegate(&view)
        , m_view(view)
    { }

    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override { }

    // The row's widget takes the whole row, not the part an item's text would.
    void updateEditorGeometry(QWidget* row, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        row->setGeometry(option.rect);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const int width = m_view.viewport()->width();
        QWidget* box = m_view.indexWidget(index);
        // A row the model has just inserted has no box until syncBoxes reaches it. It takes no
        // height until then, and sizeHintChanged makes the view ask again.
        return { width, box ? boxHeight(box, width) : 0 };
    }

private:
    QListView& m_view;
};

} // namespace

CardRefundList::CardRefundList(const ui::Theme& theme, QWidget* parent)
    : QFrame(parent)
    , m_theme(theme)
    , m_model(new CardRefundModel(this))
    , m_view(new QListView(this))
{
    setObjectName(u"cardRefundList"_s);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    m_view->setObjectName(u"cardRefundView"_s);
    m_view->setModel(m_model);
    m_view->setItemDelegate(new CardRefundDelegate(*m_view));
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    // The keys go to the boxes' buttons; the list itself holds no focus and does not scroll: the column does.
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are laid out again whenever the view changes size, so they follow its width.
    m_view->setResizeMode(QListView::Adjust);
    m_view->setAccessibleName(u"Cobros con tarjeta"_s);
    rows->addWidget(m_view);
    auto* other = ui::plainLabel(u"O reintegre por otra vía:"_s, this);
    other->setObjectName(u"otherRefundCaption"_s);
    other->setFont(m_theme.font(ui::TextStyle::Overline));
    rows->addWidget(other);
    // Inside the column's scroll area the boxes keep their full height: the column scrolls instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Hidden, caption included, until setCharges brings at least one charge.
    setVisible(false);
}

// The buttons in row order, leaving out refused charges. Buttons disabled by a running void are
// included, so a caller that wants to use one must check isEnabled().
QList<QPushButton*> CardRefundList::voidButtons() const
{
    QList<QPushButton*> buttons;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (CardRefundBox* box = boxAt(row); box && box->button())
            buttons << box->button();
    }
    return buttons;
}

// Null while the row has no box. The cast relies on syncBoxes, which puts nothing but
// CardRefundBox widgets into this view; another kind of index widget would break it.
CardRefundBox* CardRefundList::boxAt(int row) const
{
    return static_cast<CardRefundBox*>(m_view->indexWidget(m_model->index(row)));
}

void CardRefundList::setCharges(
    const QList<ReturnCardCharge>& charges, double pendingUsd, double rate, const QSet<QString>& busy)
{
    QList<CardRefundRow> rows;
    rows.reserve(charges.size());
    for (const auto& charge : charges) {
        const auto verdict = cardVoidCheck(charge, pendingUsd, rate);
        // An empty reason is what makes a box show its button, so a refusal has to come with a
        // text.
        rows.append({ charge, verdict.ok ? QString() : verdict.reason, busy.contains(charge.id) });
    }
    // Asked before the rows change, because the update can remove the very button that holds the
    // focus.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    m_model->setRows(rows);
    setVisible(!charges.isEmpty());
    // Must follow setRows: the boxes are filled from the model's rows by position.
    syncBoxes();
    // A button that had focus and went away (the view may have taken the focus from its box) hands it to
    // the list's first one that can still be pressed.
    if (hadFocus && !voidButtons().contains(QApplication::focusWidget())) {
        // Disabled buttons are passed over, as they cannot take the focus. If no charge can be
        // voided right now, the focus is not moved.
        for (QPushButton* button : voidButtons()) {
            if (button->isEnabled()) {
                button->setFocus();
                break;
            }
        }
    }
}

// Brings the boxes in line with the model: creates the missing ones, refills all of them, chains
// their buttons for Tab and adds up their heights. Repeating it without changes gives the same
// result, so resizeEvent can call it freely.
void CardRefundList::syncBoxes()
{
    const int count = m_model->rowCount();
    QWidget* previous = nullptr;
    int height = 0;
    // Without a frame or scroll bars this matches the viewport width the delegate measures with,
    // so the total height agrees with the rows.
    const int width = m_view->contentsRect().width();
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = m_model->index(row);
        CardRefundBox* box = boxAt(row);
        if (!box) {
            box = new CardRefundBox(m_theme, m_view->viewport());
            // Capturing the list is sound because the box sits under the view's viewport and is
            // destroyed together with the list.
            box->onVoid = [this](const QString& id) { emit voidRequested(id); };
            m_view->setIndexWidget(index, box);
        }
        box->setRow(m_model->rows().at(row), row == count - 1);
        if (QPushButton* button = box->button()) {
            // Boxes may be created at different times, and Tab would follow that order; chaining
            // each button to the previous one keeps it top to bottom. Rows without a button are
            // skipped.
            if (previous)
                QWidget::setTabOrder(previous, button);
            previous = button;
        }
        height += boxHeight(box, width);
        // Sent after setRow, so that the view asks the delegate for the new height and not the old
        // one.
        emit m_view->itemDelegate()->sizeHintChanged(index);
    }
    // As tall as its boxes: the column around it scrolls.
    m_view->setFixedHeight(height);
}

// A new width can wrap the labels differently and change every height. Fixing the view's height
// may cause another resize, but at the same width the sum is the same, so it settles.
void CardRefundList::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    syncBoxes();
}

// Asks only; the void is the caller's to start once the result is Accepted.
CardRefundConfirmDialog::CardRefundConfirmDialog(
    const ReturnCardCharge& charge, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"cardRefundConfirmDialog"_s);
    setWindowTitle(u"¿Anular el cobro?"_s);
    setFixedWidth(theme.px(520));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 20);
    layout->setSpacing(10);
    auto* heading = ui::plainLabel(u"¿Anular el cobro?"_s, this);
    heading->setObjectName(u"dialogTitle"_s);
    heading->setFont(theme.font(ui::TextStyle::H6));
    layout->addWidget(heading);
    auto* text = ui::plainLabel(
        u"Se le devuelven %1 a la tarjeta %2."_s.arg(formatBs(charge.amountBs), cardRefundCardName(charge)), this);
    text->setObjectName(u"cardVoidText"_s);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* box = new QFrame(this);
    box->setObjectName(u"notice"_s);
    box->setProperty("kind", u"warning"_s);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    auto* warning = ui::plainLabel(u"La anulación no se puede deshacer. Después de esto hay que terminar la "
                                   "devolución para que quede la nota de crédito y la mercancía vuelva al "
                                   "inventario."_s,
        box);
    warning->setObjectName(u"cardVoidWarning"_s);
    warning->setWordWrap(true);
    row->addWidget(warning, 1);
    layout->addWidget(box);

    auto* buttons = new QHBoxLayout;
    auto* back = new QPushButton(u"Volver"_s, this);
    back->setObjectName(u"backButton"_s);
    back->setDefault(true);
    auto* confirm = new QPushButton(u"Anular y reembolsar"_s, this);
    confirm->setObjectName(u"confirmVoidButton"_s);
    // Auto-default makes this the default button while it has the focus, so Enter confirms after
    // the cashier has tabbed to it.
    confirm->setAutoDefault(true);
    confirm->setProperty("variant", u"contained"_s);
    confirm->setProperty("color", u"error"_s);
    buttons->addWidget(back);
    buttons->addStretch(1);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    // An irreversible step: the cashier moves to it on purpose (Tab), Enter alone goes back.
    back->setFocus();
}

} // namespace talmir::pos::gui
