/*
 * Asks for a reference under which to park a sale, and lists parked sales with the actions allowed
 * on the selected one. The list dialog works from a view value supplied by the caller: it never
 * alters the sales, but emits the chosen id and shows changes once a new view is set. A new view
 * or search text rebuilds the rows, and a rebuild or a change of row recomputes the buttons. Rows
 * carry sale ids, which tie the filtered list back to the full set of sales.
 */
#include "pos/gui/parked_sales_dialog.h"

#include "core/formatters.h"
#include "pos/parked_at_till.h"
#include "pos/parked_sale.h"
#include "ui/dialog_frame.h"
#include "ui/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// Starts hidden; the code that later sets the text also decides whether the box is seen.
QLabel* boxLabel(const QString& name, ui::ColorRole role)
{
    auto* label = ui::plainLabel(QString());
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setProperty("box", ui::colorRoleName(role));
    label->hide();
    return label;
}

// With auto-default off, Enter in a text field reaches that field's own handler and does not also
// press whichever button comes first in the dialog.
QPushButton* plainButton(const QString& text, const QString& name)
{
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

// Only exactly 1 is singular: 0, 0.5 and 2 all take the plural.
QString units(double count)
{
    return formatDecimal(count, 0, 3) + (count == 1 ? u" ítem"_s : u" ítems"_s);
}

} // namespace

ParkReferenceDialog::ParkReferenceDialog(const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"parkReferenceDialog"_s);
    setWindowTitle(u"Suspender Ticket"_s);
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->addWidget(ui::dialogTitle(u"Suspender Ticket"_s, theme));
    auto* text = ui::plainLabel(
        u"El ticket actual no tiene cliente asociado. Asigne una cédula o referencia para recuperarlo más tarde."_s);
    text->setWordWrap(true);
    column->addWidget(text);
    m_field = new QLineEdit;
    m_field->setObjectName(u"referenceField"_s);
    m_field->setPlaceholderText(u"Ej. V-12345678 o 'Sra Camisa Roja'"_s);
    column->addWidget(m_field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = plainButton(u"Cancelar"_s, u"cancel"_s);
    m_confirm = plainButton(u"Guardar (Enter)"_s, u"confirm"_s);
    buttons->addWidget(cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (reference())
            accept();
    });
    // Enter arrives even while the confirm button is disabled, so the reference is tested again
    // before accepting.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (reference())
            accept();
    });
    connect(m_field, &QLineEdit::textChanged, this, [this] { m_confirm->setEnabled(reference().has_value()); });
    // Set by hand because textChanged has not fired yet for the empty field.
    m_confirm->setEnabled(false);
    m_field->setFocus();
}

// Computed from the field on each call, so the button state, the accept checks and a caller
// reading it after closing all follow the same rule.
std::optional<QString> ParkReferenceDialog::reference() const
{
    return parkReference(m_field->text());
}

ParkedSalesDialog::ParkedSalesDialog(ParkedSalesView view, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_theme(theme)
    , m_view(std::move(view))
{
    setObjectName(u"parkedSalesDialog"_s);
    setWindowTitle(u"Ventas parqueadas"_s);
    setMinimumWidth(640);
    auto* column = new QVBoxLayout(this);
    column->addWidget(ui::dialogTitle(u"Ventas parqueadas"_s, theme));
    m_busy = boxLabel(u"busyWarning"_s, ui::ColorRole::Warning);
    ui::setPlainText(m_busy,
        u"Hay una venta en curso. Parquéela (F8) o límpiela antes de recuperar otra — recuperar reemplaza el carrito."_s);
    column->addWidget(m_busy);
    m_money = boxLabel(u"moneyError"_s, ui::ColorRole::Error);
    column->addWidget(m_money);
    m_search = new QLineEdit;
    m_search->setObjectName(u"searchField"_s);
    m_search->setPlaceholderText(u"V-12345678 · Sra camisa roja"_s);
    m_search->setAccessibleName(u"Buscar por cédula o referencia"_s);
    // Lets eventFilter() see the arrow keys first, so the cashier can move through the list
    // without leaving the search field.
    m_search->installEventFilter(this);
    column->addWidget(ui::plainLabel(u"Buscar por cédula o referencia"_s));
    column->addWidget(m_search);
    m_list = new QListWidget;
    m_list->setObjectName(u"parkedList"_s);
    m_list->setMinimumHeight(220);
    m_list->setAlternatingRowColors(true);
    column->addWidget(m_list, 1);
    m_empty = ui::plainLabel(QString());
    m_empty->setObjectName(u"emptyText"_s);
    m_empty->setAlignment(Qt::AlignCenter);
    column->addWidget(m_empty);
    m_trayRefusal = boxLabel(u"trayRefusal"_s, ui::ColorRole::Warning);
    column->addWidget(m_trayRefusal);
    // Stays empty until setTrayWidget() puts something in it.
    m_trayPlace = new QVBoxLayout;
    column->addLayout(m_trayPlace);

    auto* rowActions = new QHBoxLayout;
    m_print = plainButton(u"Imprimir etiqueta"_s, u"printButton"_s);
    m_print->setToolTip(u"Imprimir etiqueta para la bolsa"_s);
    m_discard = plainButton(u"Descartar"_s, u"discardButton"_s);
    m_discard->setToolTip(u"Descartar (requiere supervisor)"_s);
    rowActions->addWidget(m_print);
    rowActions->addWidget(m_discard);
    rowActions->addStretch(1);
    column->addLayout(rowActions);

    auto* buttons = new QHBoxLayout;
    auto* close = plainButton(u"Cerrar"_s, u"close"_s);
    m_leave = plainButton(u"Dejar en espera para otra caja"_s, u"leaveInTray"_s);
    m_recover = plainButton(u"Recuperar"_s, u"recover"_s);
    buttons->addWidget(close);
    buttons->addStretch(1);
    buttons->addWidget(m_leave);
    buttons->addWidget(m_recover);
    column->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_search, &QLineEdit::textChanged, this, &ParkedSalesDialog::rebuild);
    // Enter here and a double click on a row both press the recover button, so they share its
    // conditions and its handler.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (m_recover->isEnabled())
            m_recover->click();
    });
    connect(m_list, &QListWidget::currentRowChanged, this, &ParkedSalesDialog::refreshActions);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_recover->isEnabled())
            m_recover->click();
    });
    // The id is read first and the dialog accepted before the signal goes out, so the receiver
    // acts with the dialog already closed. The other three actions leave it open.
    connect(m_recover, &QPushButton::clicked, this, [this] {
        const QString id = selectedId();
        if (id.isEmpty() || m_view.cartBusy)
            return;
        accept();
        emit recoverRequested(id);
    });
    connect(m_discard, &QPushButton::clicked, this, [this] {
        if (const QString id = selectedId(); !id.isEmpty())
            emit discardRequested(id);
    });
    connect(m_print, &QPushButton::clicked, this, [this] {
        if (const QString id = selectedId(); !id.isEmpty())
            emit printRequested(id);
    });
    connect(m_leave, &QPushButton::clicked, this, [this] {
        if (const QString id = selectedId(); !id.isEmpty())
            emit leaveInTrayRequested(id);
    });
    rebuild();
    m_search->setFocus();
}

// Search text and, where possible, the selected sale survive the change. Ages are measured against
// the view's nowMs, so they stand still until the next view arrives.
void ParkedSalesDialog::setView(ParkedSalesView view)
{
    m_view = std::move(view);
    rebuild();
}

// The layout makes the widget a child of the dialog. A second call adds another widget below the
// first and does not replace it.
void ParkedSalesDialog::setTrayWidget(QWidget* widget)
{
    m_trayPlace->addWidget(widget);
}

QString ParkedSalesDialog::selectedId() const
{
    const QListWidgetItem* item = m_list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Gives the ids in display order after filtering, so sales hidden by the search are left out.
QStringList ParkedSalesDialog::shownIds() const
{
    QStringList ids;
    for (int i = 0; i < m_list->count(); ++i)
        ids << m_list->item(i)->data(Qt::UserRole).toString();
    return ids;
}

// Looks up by id because row numbers differ once a search is active: with sales A, B, C and only B
// and C shown, row 0 is B. The pointer refers into m_view.sales, so do not keep it across
// setView().
const ParkedSale* ParkedSalesDialog::selected() const
{
    const QString id = selectedId();
    for (const ParkedSale& sale : m_view.sales) {
        if (sale.id == id)
            return &sale;
    }
    return nullptr;
}

void ParkedSalesDialog::rebuild()
{
    // Must be read before the list is cleared, or the selection would be lost on each keystroke in
    // the search.
    const QString keep = selectedId();
    const QString search = m_search->text();
    m_busy->setVisible(m_view.cartBusy);
    // Counts all sales in the view, not just those matching the search, so filtering cannot hide
    // the money warning.
    const ParkedMoney money = parkedMoney(m_view.sales);
    if (money.totalUsd > 0)
        ui::setPlainText(m_money,
            u"Hay %1 cobrado esperando en estas ventas. La caja no cierra hasta que se terminen o se devuelva el dinero."_s
                .arg(formatUsd(money.totalUsd)));
    m_money->setVisible(money.totalUsd > 0);

    // Clearing and refilling would otherwise emit currentRowChanged and run refreshActions() on a
    // half-built list. It is called once at the end instead.
    QSignalBlocker block(m_list);
    m_list->clear();
    int keepRow = -1;
    for (const ParkedSale& sale : m_view.sales) {
        // A search of blanks alone counts as no search and shows everything.
        if (!search.trimmed().isEmpty() && !docRefMatches(sale.docRef, search))
            continue;
        QStringList chips;
        if (isParkedTooLong(sale.createdAt, m_view.nowMs))
            chips << u"[Vieja]"_s;
        if (cameBackFromTray(sale))
            chips << u"[Volvió de la bandeja]"_s;
        const double paid = paidOnParkedSale(sale);
        if (paid > 0)
            chips << u"[Cobrado %1]"_s.arg(formatUsd(paid));
        QString second = units(parkedItemCount(sale.lines));
        if (sale.customer && !sale.customer->name.isEmpty())
            second += u" · "_s + sale.customer->name;
        second += u" · "_s + formatAge(minutesParked(sale.createdAt, m_view.nowMs));
        const QString first = sale.docRef + (chips.isEmpty() ? QString() : u"  "_s + chips.join(u' '));
        auto* item
            = new QListWidgetItem(first + u"    "_s + formatUsd(parkedTotalUsd(sale.lines)) + u"\n"_s + second, m_list);
        item->setData(Qt::UserRole, sale.id);
        // The item was appended by its constructor, so its row is the count minus one.
        if (sale.id == keep)
            keepRow = m_list->count() - 1;
    }
    // The former selection is restored if it is still shown, otherwise the first row is taken. A
    // list with rows thus has a current one, and Enter can act at once.
    if (m_list->count() > 0)
        m_list->setCurrentRow(keepRow >= 0 ? keepRow : 0);
    const bool empty = m_list->count() == 0;
    // An empty till and a search without matches get different messages, so the cashier can tell
    // whether clearing the search would help.
    ui::setPlainText(m_empty,
        !empty                           ? QString()
            : search.trimmed().isEmpty() ? u"No hay ventas parqueadas en esta caja."_s
                                         : u"Ninguna parqueada coincide con la búsqueda."_s);
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
    refreshActions();
}

// Sets the buttons from the selected sale and the view. The refusal callback is asked only when
// there is both a sale and a callback; without a callback, leaving the sale in the tray counts as
// allowed.
void ParkedSalesDialog::refreshActions()
{
    const ParkedSale* sale = selected();
    const std::optional<QString> refusal
        = sale && m_view.trayRefusal ? m_view.trayRefusal(*sale) : std::optional<QString> {};
    if (refusal) {
        ui::setPlainText(m_trayRefusal, *refusal);
        ui::setStyleProperty(
            m_trayRefusal, "box", ui::colorRoleName(m_view.online ? ui::ColorRole::Warning : ui::ColorRole::Info));
    }
    // A refusal is shown only where the tray is available, since the button it explains is hidden
    // otherwise.
    m_trayRefusal->setVisible(m_view.trayAvailable && refusal.has_value());
    m_leave->setVisible(m_view.trayAvailable);
    m_leave->setEnabled(sale && !refusal);
    m_recover->setEnabled(sale && !m_view.cartBusy);
    m_print->setEnabled(sale != nullptr);
    m_discard->setEnabled(sale != nullptr);
}

bool ParkedSalesDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int count = m_list->count();
        // With no rows the arrows are not taken and go on to the normal handling.
        if (count > 0 && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
            const int row = m_list->currentRow();
            // The move stops at both ends: with 3 rows, Down on row 2 gives min(3, 2) = 2 and Up
            // on row 0 gives max(-1, 0) = 0.
            const int next = key->key() == Qt::Key_Down ? std::min(row + 1, count - 1) : std::max(row - 1, 0);
            m_list->setCurrentRow(next);
            // The key is consumed here, so the search field does not act on it too; the row change
            // itself triggers refreshActions().
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace talmir::pos::gui
