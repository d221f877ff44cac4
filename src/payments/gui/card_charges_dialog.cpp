/*
 * Shows two tables fed by one CardChargesList, voided charges whose return was not recorded and
 * charges without a sale, with the actions that settle them. A button passes the selected row's id
 * to m_list, and the list's changed signal leads to refresh(), which reloads both models, restores
 * the selection and ends in refreshActions(). That last step decides which texts and buttons fit
 * the selected charge, and also runs alone when the selection or the typed operation number
 * changes. Ids, not row numbers, link the steps, because rows may move between loads.
 */
#include "payments/gui/card_charges_dialog.h"

#include "ui/enter_key.h"
#include "ui/notice_box.h"
#include "ui/plain_text.h"
#include "ui/theme.h"

#include <QAbstractTableModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace talmir::payments {

// One list of charges as table rows: the chip, the amount, the reference and batch, when and with what,
// and for the unresolved ones the terminal's message.
class ChargeRowsModel : public QAbstractTableModel
{
public:
    // The theme is held by reference and must outlive the model. voidedList affects only the title
    // of the last column.
    ChargeRowsModel(const ui::Theme& theme, bool voidedList, QObject* parent)
        : QAbstractTableModel(parent)
        , m_theme(theme)
        , m_voidedList(voidedList)
    { }

    // Replaces all rows in one reset, which makes the view lose its current row. refresh()
    // therefore reads the selected ids before calling this and puts them back with keepSelection
    // afterwards. The parked ids come along because the rows themselves do not carry that state.
    void setRows(const QList<data::TerminalChargeRow>& rows, const QSet<QString>& parked)
    {
        beginResetModel();
        m_rows = rows;
        m_parked = parked;
        endResetModel();
    }
    const QList<data::TerminalChargeRow>& rows() const { return m_rows; }

    // A flat table must report no rows or columns under a valid parent; otherwise each cell would
    // claim to have children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case 0:
            return QStringLiteral("Estado");
        case 1:
            return QStringLiteral("Monto");
        case 2:
            return QStringLiteral("Referencia");
        default:
            return m_voidedList ? QStringLiteral("Anulado") : QStringLiteral("Cobrado");
        }
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const auto& charge = m_rows.at(index.row());
        const bool parked = m_parked.contains(charge.id);
        // Answers for whichever column is hovered, so the terminal's message can be read from
        // anywhere on the row.
        if (role == Qt::ToolTipRole)
            return charge.message;
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case 0:
                return CardChargesList::chipText(charge, parked);
            case 1:
                return CardChargesList::amountText(charge.amountBs);
            case 2:
                return CardChargesList::referenceText(charge);
            default:
                return CardChargesList::detailLine(
                    charge, CardChargesList::listedTime(charge), QTimeZone::systemTimeZone());
            }
        }
        if (role == Qt::ForegroundRole && index.column() == 0) {
            // An unfinished void takes a charge out of the error colour. An approved charge with
            // no voidState is shown as error when not parked and as info when parked. Once
            // voidState is set, it is warning when not parked and still info when parked. An
            // "in_flight" charge that is neither parked nor awaiting its return is warning.
            if (charge.voidState.isEmpty()
                && (charge.awaitingReturn || (!parked && charge.status == QLatin1String("approved"))))
                return m_theme.colors.error.dark;
            return parked ? m_theme.colors.info.dark : m_theme.colors.warning.darker;
        }
        if (role == Qt::FontRole && (index.column() == 0 || index.column() == 1)) {
            QFont font;
            font.setWeight(QFont::DemiBold);
            return font;
        }
        return {};
    }

private:
    const ui::Theme& m_theme;
    bool m_voidedList;
    QList<data::TerminalChargeRow> m_rows;
    QSet<QString> m_parked;
};

namespace {

// The model must be complete in its columns before it comes here, because the header is configured
// per section from columnCount().
QTableView* chargeTable(QAbstractItemModel* model, const QString& name, QWidget* parent)
{
    auto* table = new QTableView(parent);
    table->setObjectName(name);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets Tab move on to the next control instead of walking from cell to cell.
    table->setTabKeyNavigation(false);
    table->verticalHeader()->hide();
    table->setWordWrap(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must come after the call for all sections, which would otherwise overwrite it. With 4
    // columns this is section 3, which takes the width left by the others; text that still does
    // not fit is elided, as there is no horizontal scroll bar.
    table->horizontalHeader()->setSectionResizeMode(model->columnCount() - 1, QHeaderView::Stretch);
    table->setTextElideMode(Qt::ElideRight);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setFrameShape(QFrame::StyledPanel);
    return table;
}

// As tall as its rows, up to six; more scroll.
void fitRows(QTableView* table)
{
    // An empty table still gets the height of one row, and 9 rows count as 6.
    const int rows = std::clamp(table->model()->rowCount(), 1, 6);
    const int rowHeight = table->verticalHeader()->defaultSectionSize();
    // For 3 rows of 30 pixels, a header of 25 and a frame of 1, the height is 25 + 90 + 2 = 117.
    // Leaving out the frame would cut into the last row.
    table->setFixedHeight(table->horizontalHeader()->sizeHint().height() + rows * rowHeight + 2 * table->frameWidth());
}

// Auto-default is off because a QDialog would otherwise let Enter press a button that does not
// have the focus. Without a colour no variant is set either, which leaves the caller free to set
// both, as the close button does.
QPushButton* button(const QString& text, const QString& name, QWidget* parent, const QString& color = {})
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    if (!color.isEmpty()) {
        b->setProperty("variant", QStringLiteral("outlined"));
        b->setProperty("color", color);
    }
    return b;
}

// Selects the row with the given id again after a reset, or the first row when the id is empty or
// gone. If B was selected in A, B, C and the new rows are A, C, nothing matches and A becomes
// current. Selecting a new current row also triggers refreshActions() through currentChanged. An
// empty model is left without a current row.
void keepSelection(QTableView* table, ChargeRowsModel* model, const QString& id)
{
    if (model->rowCount() == 0)
        return;
    int row = 0;
    for (int i = 0; i < model->rowCount(); ++i) {
        if (model->rows().at(i).id == id)
            row = i;
    }
    table->selectionModel()->setCurrentIndex(
        model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

CardChargesDialog::CardChargesDialog(CardChargesContext context, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
    , m_list(new CardChargesList(std::move(context), this))
    , m_returnsModel(new ChargeRowsModel(theme, true, this))
    , m_chargesModel(new ChargeRowsModel(theme, false, this))
{
    setObjectName(QStringLiteral("cardChargesDialog"));
    setWindowTitle(CARD_CHARGES_TITLE);
    setModal(true);
    setMinimumWidth(dialogWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* heading = ui::plainLabel(CARD_CHARGES_TITLE, this);
    heading->setFont(theme.font(ui::TextStyle::H6, 1440));
    column->addWidget(heading);

    // Relies on the notice box holding a label named "noticeText" directly inside it. m_empty
    // points at that label, and the box around it is reached through parentWidget(), both here and
    // in refresh().
    m_empty = ui::noticeBox(QStringLiteral("success"), {},
        QStringLiteral("No hay cobros pendientes. Todo lo cobrado con tarjeta tiene su venta."), this)
                  ->findChild<QLabel*>(QStringLiteral("noticeText"));
    m_empty->setObjectName(QStringLiteral("emptyText"));
    column->addWidget(m_empty->parentWidget());
    m_loadError = ui::plainLabel(QString(), this);
    m_loadError->setObjectName(QStringLiteral("loadError"));
    m_loadError->setWordWrap(true);
    ui::setTone(m_loadError, QStringLiteral("error-strong"));
    column->addWidget(m_loadError);

    m_returns = new QFrame(this);
    auto* returns = new QVBoxLayout(m_returns);
    returns->setContentsMargins(0, 0, 0, 0);
    returns->addWidget(ui::noticeBox(QStringLiteral("error"),
        QStringLiteral("Se devolvió plata sin que quedara la devolución"),
        QStringLiteral("Se anuló el cobro y la devolución nunca se registró: el cliente ya tiene su dinero, pero la "
                       "mercancía no volvió al inventario y no hay nota de crédito. La anulación no se puede deshacer. "
                       "Rehaga la devolución en el sistema (reembolsándola con el método de la tarjeta, que es por "
                       "donde volvió) y recién ahí márquelo como resuelto."),
        m_returns));
    m_returnsTable = chargeTable(m_returnsModel, QStringLiteral("returnsTable"), m_returns);
    returns->addWidget(m_returnsTable);
    auto* returnActions = new QHBoxLayout;
    returnActions->addStretch(1);
    m_settleReturn = button(
        QStringLiteral("Ya lo resolví"), QStringLiteral("settleReturnButton"), m_returns, QStringLiteral("primary"));
    returnActions->addWidget(m_settleReturn);
    returns->addLayout(returnActions);
    column->addWidget(m_returns);

    m_charges = new QFrame(this);
    auto* charges = new QVBoxLayout(m_charges);
    charges->setContentsMargins(0, 0, 0, 0);
    auto* warning = ui::noticeBox(QStringLiteral("warning"),
        QStringLiteral("Hay plata cobrada sin venta que la respalde"),
        QStringLiteral("El punto de venta no lleva un contador que permita preguntarle qué pasó, como sí hace la "
                       "impresora fiscal. El último comprobante del equipo es la única fuente que dice si la operación "
                       "se procesó."),
        m_charges);
    m_reprint = button(QStringLiteral("Reimprimir el último comprobante"), QStringLiteral("reprintButton"), warning,
        QStringLiteral("primary"));
    warning->layout()->addWidget(m_reprint);
    warning->layout()->setAlignment(m_reprint, Qt::AlignLeft);
    charges->addWidget(warning);
    m_chargesTable = chargeTable(m_chargesModel, QStringLiteral("chargesTable"), m_charges);
    charges->addWidget(m_chargesTable);
    m_message = ui::plainLabel(QString(), m_charges);
    m_message->setObjectName(QStringLiteral("messageText"));
    m_message->setWordWrap(true);
    ui::setTone(m_message, QStringLiteral("secondary"));
    charges->addWidget(m_message);
    m_parkedText = new QLabel(m_charges);
    m_parkedText->setObjectName(QStringLiteral("parkedText"));
    m_parkedText->setWordWrap(true);
    // The key name is set in bold, so the label needs rich text and the surrounding sentences are
    // escaped before being joined.
    m_parkedText->setTextFormat(Qt::RichText);
    m_parkedText->setText(
        ui::escaped(QStringLiteral("Esta plata está esperando en una venta parqueada. Recupérela con "))
        + ui::bold(QStringLiteral("Shift+F8"))
        + ui::escaped(
            QStringLiteral(" para terminarla o para devolver el cobro desde la venta: no la anule desde acá, o la "
                           "parqueada queda con un pago que ya no existe.")));
    charges->addWidget(m_parkedText);
    m_voidText = ui::plainLabel(QStringLiteral("Se pidió anular este cobro y el punto de venta no respondió. Reimprima "
                                               "el último comprobante: si es la ANULACION de este número, la plata "
                                               "ya volvió al cliente («Sí se anuló»); si no, el cobro sigue hecho («No "
                                               "se anuló») y se puede anular de nuevo."),
        m_charges);
    m_voidText->setObjectName(QStringLiteral("voidInFlightText"));
    m_voidText->setWordWrap(true);
    charges->addWidget(m_voidText);
    auto* chargeActions = new QHBoxLayout;
    chargeActions->addStretch(1);
    m_void = button(
        QStringLiteral("Devolver la plata (anular)"), QStringLiteral("voidButton"), m_charges, QStringLiteral("error"));
    m_accounted = button(
        QStringLiteral("Ya está registrado"), QStringLiteral("accountedButton"), m_charges, QStringLiteral("primary"));
    m_notCharged = button(
        QStringLiteral("No se cobró"), QStringLiteral("notChargedButton"), m_charges, QStringLiteral("primary"));
    // A charge without an answer that the voucher shows charged: its operation number, as printed.
    m_chargedReference = new QLineEdit(m_charges);
    m_chargedReference->setObjectName(QStringLiteral("chargedReferenceField"));
    m_chargedReference->setPlaceholderText(QStringLiteral("Nº de operación del comprobante"));
    // Admits up to 12 digits, and also an empty field. Whether the number is good enough to mark a
    // charge is decided separately, by isOperationNumber in refreshActions().
    m_chargedReference->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,12}")), m_chargedReference));
    m_chargedReference->setMaximumWidth(230);
    m_charged
        = button(QStringLiteral("Sí se cobró"), QStringLiteral("chargedButton"), m_charges, QStringLiteral("primary"));
    m_voidDone
        = button(QStringLiteral("Sí se anuló"), QStringLiteral("voidDoneButton"), m_charges, QStringLiteral("primary"));
    m_voidNotDone = button(
        QStringLiteral("No se anuló"), QStringLiteral("voidNotDoneButton"), m_charges, QStringLiteral("primary"));
    chargeActions->addWidget(m_chargedReference);
    chargeActions->addWidget(m_charged);
    chargeActions->addWidget(m_void);
    chargeActions->addWidget(m_accounted);
    chargeActions->addWidget(m_notCharged);
    chargeActions->addWidget(m_voidDone);
    chargeActions->addWidget(m_voidNotDone);
    charges->addLayout(chargeActions);
    column->addWidget(m_charges);
    column->addStretch(1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    m_refresh = button(QStringLiteral("Actualizar"), QStringLiteral("refreshButton"), this);
    auto* close = button(QStringLiteral("Cerrar"), QStringLiteral("closeButton"), this);
    close->setProperty("variant", QStringLiteral("contained"));
    close->setProperty("color", QStringLiteral("primary"));
    footer->addWidget(m_refresh);
    footer->addWidget(close);
    column->addLayout(footer);

    // The constructor does not call refresh() itself, so this connection has to exist before the
    // reload() at the end.
    connect(m_list, &CardChargesList::changed, this, &CardChargesDialog::refresh);
    connect(m_refresh, &QPushButton::clicked, m_list, &CardChargesList::reload);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_reprint, &QPushButton::clicked, m_list, &CardChargesList::reprintLast);
    // The id is looked up at the moment of the click, here and in the actions below, so it follows
    // the current row whatever reloads have happened since.
    connect(m_settleReturn, &QPushButton::clicked, this,
        [this] { m_list->settleReturned(selectedId(m_returnsTable, m_returnsModel)); });
    connect(m_void, &QPushButton::clicked, this,
        [this] { m_list->voidCharge(selectedId(m_chargesTable, m_chargesModel)); });
    connect(m_accounted, &QPushButton::clicked, this,
        [this] { m_list->markAccounted(selectedId(m_chargesTable, m_chargesModel)); });
    connect(m_notCharged, &QPushButton::clicked, this,
        [this] { m_list->markNotCharged(selectedId(m_chargesTable, m_chargesModel)); });
    // Shared by the button and by Enter in the field. The number is cleared only when markCharged
    // returns true; otherwise it stays there to be corrected.
    const auto markCharged = [this] {
        if (m_list->markCharged(selectedId(m_chargesTable, m_chargesModel), m_chargedReference->text()))
            m_chargedReference->clear();
    };
    connect(m_charged, &QPushButton::clicked, this, markCharged);
    connect(m_chargedReference, &QLineEdit::returnPressed, this, markCharged);
    // Each change to the number is checked again, which turns the "Sí se cobró" button on or off
    // while typing.
    connect(m_chargedReference, &QLineEdit::textChanged, this, &CardChargesDialog::refreshActions);
    connect(m_voidDone, &QPushButton::clicked, this,
        [this] { m_list->settleVoid(selectedId(m_chargesTable, m_chargesModel), true); });
    connect(m_voidNotDone, &QPushButton::clicked, this,
        [this] { m_list->settleVoid(selectedId(m_chargesTable, m_chargesModel), false); });
    // A view gets its selection model from setModel, so giving a table another model later would
    // leave this connection on the old one.
    for (auto* table : { m_returnsTable, m_chargesTable })
        connect(
            table->selectionModel(), &QItemSelectionModel::currentChanged, this, &CardChargesDialog::refreshActions);
    auto* reloadKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 obeys the button's state, which refresh() turns off while the list is loading, so the key
    // cannot start a second load on top of the first.
    connect(reloadKey, &QShortcut::activated, this, [this] {
        if (m_refresh->isEnabled())
            m_list->reload();
    });

    // If the list has no charges yet when this returns, both tests below fail and the close button
    // takes the focus.
    m_list->reload();
    // The first list that has a charge takes the keys.
    if (!m_list->awaitingReturn().isEmpty())
        m_returnsTable->setFocus();
    else if (!m_list->unresolved().isEmpty())
        m_chargesTable->setFocus();
    else
        close->setFocus();
}

CardChargesDialog::~CardChargesDialog() = default;

// A focused button gets the first chance at the key. What it does not use goes to QDialog, where
// Escape closes the dialog.
void CardChargesDialog::keyPressEvent(QKeyEvent* event)
{
    if (!ui::pressFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}

// Gives an empty id when there is no current row or it lies beyond the model's rows. It reads the
// current index rather than the selected rows; keepSelection sets the two together.
QString CardChargesDialog::selectedId(QTableView* table, ChargeRowsModel* model) const
{
    const QModelIndex current = table->selectionModel()->currentIndex();
    if (!current.isValid() || current.row() >= model->rowCount())
        return {};
    return model->rows().at(current.row()).id;
}

void CardChargesDialog::refresh()
{
    // Both ids must be read before setRows, since the reset discards the current rows they come
    // from.
    const QString returnId = selectedId(m_returnsTable, m_returnsModel);
    const QString chargeId = selectedId(m_chargesTable, m_chargesModel);
    QSet<QString> parked;
    for (const auto& charge : m_list->unresolved()) {
        if (m_list->isParked(charge.id))
            parked.insert(charge.id);
    }
    // During a load the tables keep their old rows and selection. Only the visibility and enabled
    // states below are updated.
    if (!m_list->loading()) {
        m_returnsModel->setRows(m_list->awaitingReturn(), {});
        m_chargesModel->setRows(m_list->unresolved(), parked);
        keepSelection(m_returnsTable, m_returnsModel, returnId);
        keepSelection(m_chargesTable, m_chargesModel, chargeId);
        fitRows(m_returnsTable);
        fitRows(m_chargesTable);
    }
    // The "nothing pending" notice needs a finished load, no charges and no error. A failed load
    // would otherwise look like proof that every card payment has its sale.
    m_empty->parentWidget()->setVisible(!m_list->loading() && m_list->isEmpty() && m_list->loadError().isEmpty());
    m_loadError->setText(m_list->loadError());
    m_loadError->setVisible(!m_list->loadError().isEmpty());
    m_returns->setVisible(!m_list->awaitingReturn().isEmpty());
    m_charges->setVisible(!m_list->unresolved().isEmpty());
    m_refresh->setEnabled(!m_list->loading());
    m_reprint->setEnabled(!m_list->reprinting());
    refreshActions();
}

// Sorts the selected charge into one state and shows the matching controls. A pending void wins
// over being parked, and offers the two answers about the void. A parked charge offers no action,
// only the text that points to the parked sale. Any other charge can be accounted for or marked as
// not charged, can be voided if it has a reference, and gets the number field if it is
// "in_flight".
void CardChargesDialog::refreshActions()
{
    const QString returnId = selectedId(m_returnsTable, m_returnsModel);
    m_settleReturn->setEnabled(!returnId.isEmpty() && !m_list->isBusy(returnId));

    const QString chargeId = selectedId(m_chargesTable, m_chargesModel);
    const data::TerminalChargeRow* charge = nullptr;
    // Searches the rows on display rather than m_list, which may be loading. The pointer goes into
    // the model's own list and is good only until the next setRows, so it must not be kept beyond
    // this call.
    for (const auto& row : m_chargesModel->rows()) {
        if (row.id == chargeId)
            charge = &row;
    }
    const bool voiding = charge && !charge->voidState.isEmpty();
    const bool parked = charge && !voiding && m_list->isParked(charge->id);
    // Stays false without a selection. The accounted and not-charged buttons are then still
    // visible but disabled, because their visibility depends only on parked and voiding.
    const bool free = charge && !parked && !m_list->isBusy(charge->id);
    m_parkedText->setVisible(parked);
    m_voidText->setVisible(voiding);
    // The terminal's own words for the chosen charge ("no respondió a tiempo", ...).
    ui::setPlainText(m_message, charge ? charge->message : QString());
    m_message->setVisible(charge && !charge->message.isEmpty());
    // Needs a reference as well as a selection, so a charge that came back without one does not
    // offer the void.
    m_void->setVisible(!parked && !voiding && charge && !charge->reference.isEmpty());
    m_accounted->setVisible(!parked && !voiding);
    m_notCharged->setVisible(!parked && !voiding);
    m_voidDone->setVisible(voiding);
    m_voidNotDone->setVisible(voiding);
    const bool unanswered = charge && !parked && !voiding && charge->status == QLatin1String("in_flight");
    // Prefills the field once per charge. If the same charge is still selected after a reload,
    // m_chargedFor matches its id and the number being typed is kept; choosing another unanswered
    // charge replaces it.
    if (unanswered && m_chargedFor != charge->id) {
        // Set before setText, whose textChanged signal calls this method again. The nested call
        // then finds the id already recorded and does not fill the field a second time.
        m_chargedFor = charge->id;
        m_chargedReference->setText(charge->reference);
    }
    m_chargedReference->setVisible(unanswered);
    m_charged->setVisible(unanswered);
    m_chargedReference->setEnabled(free);
    for (QPushButton* action : { m_void, m_accounted, m_notCharged, m_voidDone, m_voidNotDone })
        action->setEnabled(free);
    // Marking as charged asks for more than the other actions: the charge must be free and the
    // field must hold a valid operation number.
    m_charged->setEnabled(free && CardChargesList::isOperationNumber(m_chargedReference->text()));
    // Focus never rests on a control that cannot be used.
    if (QWidget* focused = focusWidget(); focused && (!focused->isEnabled() || !focused->isVisible()))
        (m_chargesModel->rowCount() ? m_chargesTable : static_cast<QWidget*>(m_refresh))->setFocus();
}

} // namespace talmir::payments
