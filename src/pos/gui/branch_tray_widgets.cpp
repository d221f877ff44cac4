/*
 * Shows the sales left waiting for another till of the branch, and asks for confirmation before
 * leaving one there. The list redraws itself completely from the tray whenever the tray, the
 * selection, the clock or a busy flag changes, so no row state survives except the selected id.
 * Neither widget moves a sale: each emits a request, and its owner reports progress back through
 * setTaking, setCartBusy or setSending.
 */
#include "pos/gui/branch_tray_widgets.h"

#include "core/formatters.h"
#include "pos/parked_at_till.h"
#include "pos/parked_sale.h"
#include "ui/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talmir::pos::gui {

namespace {

// Only exactly 1 is singular; 0 and 1.5 both take the plural.
QString items(double n)
{
    return formatDecimal(n, 0, 3) + (n == 1 ? u" ítem"_s : u" ítems"_s);
}

// The tray list stops at hours.
QString trayAge(qint64 minutes)
{
    if (minutes < 1)
        return u"recién"_s;
    if (minutes < 60)
        return u"hace %1 min"_s.arg(minutes);
    // Integer division rounds down, so 119 minutes read as one hour.
    return u"hace %1 h"_s.arg(minutes / 60);
}

} // namespace

// The tray is kept by reference, so it must outlive this widget.
BranchTrayList::BranchTrayList(const BranchTray& tray, const ui::Theme& theme, QWidget* parent)
    : QWidget(parent)
    , m_tray(tray)
{
    setObjectName(u"trayList"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    auto* heading = ui::plainLabel(u"En espera para otra caja"_s);
    heading->setFont(theme.font(ui::TextStyle::Subtitle1));
    column->addWidget(heading);
    m_intro = ui::plainLabel(QString());
    m_intro->setWordWrap(true);
    m_intro->setFont(theme.font(ui::TextStyle::Caption));
    column->addWidget(m_intro);
    m_status = ui::plainLabel(QString());
    m_status->setObjectName(u"trayStatus"_s);
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    m_entries = new QListWidget;
    m_entries->setObjectName(u"trayEntries"_s);
    m_entries->setMinimumHeight(110);
    m_entries->setMaximumHeight(200);
    column->addWidget(m_entries);
    auto* actions = new QHBoxLayout;
    m_load = new QPushButton(u"Cargar"_s);
    m_load->setObjectName(u"loadTaken"_s);
    m_load->setAutoDefault(false);
    m_take = new QPushButton(u"Tomar"_s);
    m_take->setObjectName(u"takeButton"_s);
    m_take->setAutoDefault(false);
    actions->addWidget(m_load);
    actions->addStretch(1);
    actions->addWidget(m_take);
    column->addLayout(actions);
    connect(&m_tray, &BranchTray::changed, this, &BranchTrayList::refresh);
    // A change of row also redraws, which is why refresh must block the list's own signals while
    // it rebuilds.
    connect(m_entries, &QListWidget::currentRowChanged, this, &BranchTrayList::refresh);
    connect(m_take, &QPushButton::clicked, this, [this] {
        const QListWidgetItem* item = m_entries->currentItem();
        // The same conditions that enable the button are checked again here, so a request is not
        // emitted while another take runs or the cart is busy.
        if (item && m_taking.isEmpty() && !m_cartBusy)
            emit takeRequested(item->data(Qt::UserRole).toString());
    });
    connect(m_load, &QPushButton::clicked, this, [this] {
        // A sale already taken but not loaded goes out through the same signal as a new take, the
        // first one pending at each click. The list is read again at the click instead of trusting
        // the last redraw.
        const QStringList missing = m_tray.sinCargar();
        if (!missing.isEmpty() && m_taking.isEmpty() && !m_cartBusy)
            emit takeRequested(missing.first());
    });
    // The first fill comes last because refresh uses every widget created above.
    refresh();
}

void BranchTrayList::setCartBusy(bool busy)
{
    m_cartBusy = busy;
    refresh();
}

void BranchTrayList::setNow(qint64 nowMs)
{
    // Until a positive time arrives, the rows leave out their age.
    m_nowMs = nowMs;
    refresh();
}

void BranchTrayList::setTaking(const QString& id)
{
    // A non-empty id marks a take in progress and disables taking for all rows; an empty one
    // releases them.
    m_taking = id;
    refresh();
}

QStringList BranchTrayList::shownIds() const
{
    QStringList ids;
    for (int i = 0; i < m_entries->count(); ++i)
        ids << m_entries->item(i)->data(Qt::UserRole).toString();
    return ids;
}

void BranchTrayList::refresh()
{
    ui::setPlainText(m_intro,
        u"Ventas que dejaron las cajas de esta sucursal. La primera caja que la toma se la queda; si nadie la toma, "
        "vuelve a su caja al cerrarse el turno con que la dejaron (o a las %1 horas)."_s.arg(m_tray.horas()));
    const bool online = m_tray.online();
    // Offline this stays empty, so a sale waiting to be loaded neither changes the status nor
    // shows its button.
    const QStringList missing = online ? m_tray.sinCargar() : QStringList();
    QString status;
    if (!online)
        status = u"Sin conexión con el servidor: la bandeja de la sucursal no se puede consultar ahora."_s;
    else if (!missing.isEmpty())
        status = u"Esta caja tomó una venta de la bandeja y no llegó a cargarse en el carrito."_s;
    else if (m_tray.enEspera().isEmpty())
        status = u"No hay ventas en espera en la bandeja de la sucursal."_s;
    ui::setPlainText(m_status, status);
    m_status->setVisible(!status.isEmpty());
    m_load->setVisible(online && !missing.isEmpty());

    // The selected id is copied before the clear destroys its item; the row number would not do,
    // since entries may have come or gone.
    const QString keep = m_entries->currentItem() ? m_entries->currentItem()->data(Qt::UserRole).toString() : QString();
    // Without the blocker, clearing and reselecting would emit currentRowChanged and enter refresh
    // again halfway through the rebuild.
    QSignalBlocker block(m_entries);
    m_entries->clear();
    // Row 0 is the fallback when the previously selected sale is no longer in the tray.
    int keepRow = 0;
    if (online) {
        for (const TrayEntry& entry : m_tray.enEspera()) {
            QString first = entry.referencia.isEmpty() ? u"Sin referencia"_s : entry.referencia;
            if (entry.deEstaCaja)
                first += u"  [La dejó esta caja]"_s;
            first += u"    "_s + formatUsd(entry.totalUsd);
            QString second = u"De "_s + (entry.caja.isEmpty() ? u"otra caja"_s : entry.caja);
            if (!entry.dejadaPor.isEmpty())
                second += u" · la dejó "_s + entry.dejadaPor;
            // A date that cannot be parsed only drops the age from the line; the entry is still
            // shown and can be taken.
            const QDateTime left = QDateTime::fromString(entry.dejadaAt, Qt::ISODateWithMs);
            if (left.isValid() && m_nowMs > 0)
                second += u" · "_s + trayAge(minutesParked(left.toMSecsSinceEpoch(), m_nowMs));
            QString third = items(entry.itemCount);
            if (!entry.cliente.isEmpty())
                third += u" · "_s + entry.cliente;
            QStringList lines { first, second, third };
            for (const TrayAuthorization& authorization : entry.autorizaciones)
                lines << authorizationLine(authorization);
            if (!entry.nota.isEmpty())
                lines << u"Nota: "_s + entry.nota;
            auto* item = new QListWidgetItem(lines.join(u'\n'), m_entries);
            // The id travels with the row; the take button, shownIds and the reselection all read
            // it from this role.
            item->setData(Qt::UserRole, entry.id);
            if (entry.id == keep)
                keepRow = m_entries->count() - 1;
        }
    }
    // The buttons below depend on the current item, so the selection is restored before their
    // state is set.
    if (m_entries->count() > 0)
        m_entries->setCurrentRow(keepRow);
    m_entries->setVisible(m_entries->count() > 0);
    m_take->setVisible(m_entries->count() > 0);
    m_take->setText(m_taking.isEmpty() ? u"Tomar"_s : u"Tomando…"_s);
    m_take->setEnabled(m_taking.isEmpty() && !m_cartBusy && m_entries->currentItem());
}

// The sale is read only while the dialog is built, for its summary; no reference to it is kept.
LeaveInTrayDialog::LeaveInTrayDialog(const ParkedSale& sale, int hours, const ui::Theme& theme, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"leaveInTrayDialog"_s);
    setWindowTitle(u"Dejar en espera para otra caja"_s);
    setMinimumWidth(520);
    auto* column = new QVBoxLayout(this);
    auto* title = ui::plainLabel(u"Dejar en espera para otra caja"_s);
    title->setFont(theme.font(ui::TextStyle::H6));
    column->addWidget(title);
    QString summary
        = u"%1 · %2 · %3"_s.arg(sale.docRef, items(parkedItemCount(sale.lines)), formatUsd(parkedTotalUsd(sale.lines)));
    if (sale.customer && !sale.customer->name.isEmpty())
        summary += u" · "_s + sale.customer->name;
    column->addWidget(ui::plainLabel(summary));
    auto* text = ui::plainLabel(
        u"Cualquier caja de esta sucursal la puede tomar y cobrar con su turno y su impresora fiscal; la primera que "
        u"la "
        "toma se la queda. Viajan los productos, el cliente, la cotización, el récipe y las autorizaciones con PIN. Si "
        "nadie la toma, vuelve a esta caja al cerrar el turno (o a las %1 horas)."_s.arg(hours));
    text->setWordWrap(true);
    column->addWidget(text);
    column->addWidget(ui::plainLabel(u"Nota para la otra caja (opcional)"_s));
    m_note = new QPlainTextEdit;
    m_note->setObjectName(u"noteField"_s);
    m_note->setPlaceholderText(u"Paga con punto en la caja 2"_s);
    m_note->setTabChangesFocus(true);
    m_note->setMaximumHeight(90);
    column->addWidget(m_note);
    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(u"Cancelar"_s);
    m_cancel->setObjectName(u"cancel"_s);
    // Dialog buttons are auto-default otherwise, and Enter could then press one of them.
    m_cancel->setAutoDefault(false);
    m_leave = new QPushButton(u"Dejar en espera"_s);
    m_leave->setObjectName(u"leaveButton"_s);
    m_leave->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_leave);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &LeaveInTrayDialog::reject);
    // Confirming does not close the dialog: it stays open with the note while the owner sends the
    // sale.
    connect(m_leave, &QPushButton::clicked, this, [this] {
        // A second send is ignored while the first runs.
        if (!m_sending)
            emit confirmed(note());
    });
    connect(m_note, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_note->toPlainText();
        // Setting the text emits textChanged again, but the nested call finds 300 characters and
        // stops. Replacing the text also sends the cursor to the start, hence the move to the end,
        // even after an edit in the middle.
        if (text.size() > 300) {
            m_note->setPlainText(text.left(300));
            m_note->moveCursor(QTextCursor::End);
        }
    });
    m_note->setFocus();
}

QString LeaveInTrayDialog::note() const
{
    // Trimming happens on reading, so a note of blanks alone comes out empty.
    return m_note->toPlainText().trimmed();
}

void LeaveInTrayDialog::setSending(bool sending)
{
    // The owner must pass false after a failed send, or the dialog stays locked: this flag also
    // blocks reject.
    m_sending = sending;
    m_leave->setText(sending ? u"Enviando…"_s : u"Dejar en espera"_s);
    m_leave->setEnabled(!sending);
    m_cancel->setEnabled(!sending);
}

// Cancel, Escape and the window's close button all arrive here, so one check covers them; accept
// is not affected.
void LeaveInTrayDialog::reject()
{
    // It cannot be closed while the sale is being sent.
    if (!m_sending)
        QDialog::reject();
}

} // namespace talmir::pos::gui
