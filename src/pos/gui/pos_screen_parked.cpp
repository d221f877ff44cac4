// Parked sales at the till: park (F8), the list (Shift+F8), take back, discard, label, the branch tray.

#include "pos/gui/pos_screen.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "fiscal/ticket_printer.h"
#include "pos/gui/dialog_await.h"
#include "pos/gui/omnibar.h"
#include "pos/parked_at_till.h"
#include "pos/parked_sale.h"
#include "pos/quote_in_cart.h"

#include <QLabel>
#include <QLocale>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

// Takes a snapshot for the list dialog. It does not follow the store by itself, so
// refreshParkedLink hands the open dialog a new one.
ParkedSalesView PosScreen::parkedView() const
{
    const PosState& state = m_store->state();
    ParkedSalesView view;
    view.sales = state.suspendedTickets;
    view.cartBusy = !state.lines.isEmpty();
    view.nowMs = m_context.clock.now().toMSecsSinceEpoch();
    view.trayAvailable = m_tray != nullptr;
    view.online = m_tray && m_tray->online();
    if (m_tray) {
        // The callback is kept in the view beyond this call, so it holds a guarded pointer; a tray
        // destroyed meanwhile reads as offline instead of being dereferenced.
        QPointer<BranchTray> tray(m_tray);
        view.trayRefusal = [tray](const ParkedSale& sale) { return trayRefusal(sale, tray && tray->online()); };
    }
    return view;
}

// Rebuilds the link from the store's suspended tickets and the tray's entries, then brings the
// open list and tray widget up to date. Entries this till left itself are not counted as waiting
// from another till: with 2 parked here and 3 in the tray, 1 of them its own, the link says 2
// parked and 2 waiting.
void PosScreen::refreshParkedLink()
{
    const PosState& state = m_store->state();
    const int count = int(state.suspendedTickets.size());
    int others = 0;
    if (m_tray) {
        for (const TrayEntry& entry : m_tray->enEspera())
            others += entry.deEstaCaja ? 0 : 1;
    }
    QStringList parts;
    if (count > 0)
        parts << (count == 1 ? u"1 ticket parqueado"_s : u"%1 tickets parqueados"_s.arg(count));
    if (others > 0)
        parts << u"%1 en espera de otra caja"_s.arg(others);
    // A link: a click opens the list, as Shift+F8 does.
    const QString text = parts.join(u" · "_s) + u" · ver la lista (Shift+F8)"_s;
    // The text goes into rich text, so it is escaped first; the accessible name gets the plain
    // form.
    m_parkedLink->setText(parts.isEmpty() ? QString() : u"<a href=\"parked\">%1</a>"_s.arg(text.toHtmlEscaped()));
    m_parkedLink->setAccessibleName(parts.isEmpty() ? QString() : text);
    m_parkedLink->setVisible(!parts.isEmpty() && !m_registration->isVisible());
    if (m_parkedDialog)
        m_parkedDialog->setView(parkedView());
    if (m_trayList) {
        m_trayList->setCartBusy(!state.lines.isEmpty());
        m_trayList->setNow(m_context.clock.now().toMSecsSinceEpoch());
    }
}

// m_parking is true while the reference dialog is open, so a second F8 cannot start another park
// on the same cart.
void PosScreen::handlePark()
{
    if (m_store->state().returnMode.active || m_parking)
        return;
    runPark();
}

// Parks at once when customerParkReference yields a reference, and otherwise asks for one in a
// dialog. A refusal or a cancelled dialog leaves the cart as it is.
QCoro::Task<> PosScreen::runPark()
{
    const auto watch = m_liveness.watch();
    const PosState& state = m_store->state();
    if (const auto refusal = parkRefusal(state, m_entry->checkoutRunning())) {
        m_context.notices.error(*refusal);
        co_return;
    }
    QString reference = customerParkReference(state);
    if (reference.isEmpty()) {
        m_parking = true;
        QPointer<ParkReferenceDialog> dialog = new ParkReferenceDialog(m_theme, this);
        // The typed reference is read after the dialog has closed, so closing must not delete it;
        // deleteLater below does that instead.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        ++m_openPrompts;
        const QPointer<QDialog> asDialog(dialog.data());
        const int result = co_await awaitDialog(asDialog);
        // The screen is gone at this point, so its counter and flag must not be touched. On the
        // other paths the decrement has to match the increment above.
        if (watch.ended())
            co_return;
        --m_openPrompts;
        m_parking = false;
        std::optional<QString> typed;
        if (dialog) {
            if (result == QDialog::Accepted)
                typed = dialog->reference();
            dialog->deleteLater();
        }
        if (!typed) {
            backToOmnibar();
            co_return;
        }
        reference = *typed;
        // The cart may have changed while the reference was typed.
        if (const auto refusal = parkRefusal(m_store->state(), m_entry->checkoutRunning())) {
            m_context.notices.error(*refusal);
            co_return;
        }
    }
    parkSale(reference);
    m_context.notices.success(u"Venta parqueada: "_s + reference);
    m_cursor = -1;
    backToOmnibar();
}

void PosScreen::parkSale(const QString& reference)
{
    m_session->park(reference);
}

// Restores a parked sale into the cart through the session and reports whether it worked. The id
// alone serves for a sale parked here; takeFromTray also passes the record it received from the
// tray. The screen is reset only after a success, so a failed restore leaves cursor and focus
// alone.
QCoro::Task<bool> PosScreen::recoverParked(QString id, std::optional<ParkedSale> trayRecord)
{
    const auto watch = m_liveness.watch();
    const PosQueryContext ctx = queries();
    const QString branch = m_context.branchId;
    // A coroutine lambda reads its captures from the closure object, so both lookups are named
    // locals that stay in this frame until restore has finished. The first goes through
    // getEffectivePrice, the second reads the local price without waiting; both normalize the
    // record the same way.
    PriceLookup primary = [ctx, branch](QString productId) -> QCoro::Task<std::optional<ResolvedPrice>> {
        const auto record = co_await getEffectivePrice(ctx, productId, branch, true);
        co_return normalizeResolvedPrice(ctx, productId, record);
    };
    PriceLookup fallback = [ctx, branch](QString productId) -> QCoro::Task<std::optional<ResolvedPrice>> {
        const auto record = localEffectivePrice(ctx, productId, branch);
        co_return normalizeResolvedPrice(ctx, productId, record);
    };
    const bool recovered = co_await m_session->restore(m_context.notices, primary, fallback, id, trayRecord);
    if (!watch.ended() && recovered) {
        m_cursor = -1;
        backToOmnibar();
    }
    co_return recovered;
}

// Keeps one list at a time: a second call raises the open one. The tray widget and its signals are
// wired only when this till has a tray, so without it the dialog offers just the sales parked
// here.
void PosScreen::openParkedSales()
{
    if (m_parkedDialog) {
        m_parkedDialog->raise();
        return;
    }
    m_parkedDialog = new ParkedSalesDialog(parkedView(), m_theme, this);
    m_parkedDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_parkedDialog->setWindowModality(Qt::WindowModal);
    if (m_tray) {
        m_trayList = new BranchTrayList(*m_tray, m_theme);
        m_trayList->setCartBusy(!m_store->state().lines.isEmpty());
        m_trayList->setNow(m_context.clock.now().toMSecsSinceEpoch());
        m_parkedDialog->setTrayWidget(m_trayList);
        connect(m_trayList, &BranchTrayList::takeRequested, this, [this](const QString& id) { takeFromTray(id); });
        connect(m_parkedDialog, &ParkedSalesDialog::leaveInTrayRequested, this,
            [this](const QString& id) { runLeaveInTray(id); });
        m_tray->refrescar();
    }
    connect(
        m_parkedDialog, &ParkedSalesDialog::recoverRequested, this, [this](const QString& id) { recoverParked(id); });
    connect(m_parkedDialog, &ParkedSalesDialog::discardRequested, this,
        [this](const QString& id) { runDiscardParked(id); });
    connect(m_parkedDialog, &ParkedSalesDialog::printRequested, this,
        [this](const QString& id) { runPrintParkedLabel(id); });
    // finished comes after accept and reject alike, so the focus returns to the search box however
    // the list is closed.
    connect(m_parkedDialog, &QDialog::finished, this, [this] { backToOmnibar(); });
    m_parkedDialog->open();
}

// Takes a sale from the branch tray and restores it here. The steps are ordered: empty cart
// checked, entry taken, sale restored, and only then the success text, the other till's note and
// the closing of the list. The result is true only if the whole chain went through.
QCoro::Task<bool> PosScreen::takeFromTray(QString entryId)
{
    const auto watch = m_liveness.watch();
    if (!m_tray)
        co_return false;
    // Checked before tomar, so a busy cart stops the attempt while the entry is still untouched in
    // the tray.
    if (!m_store->state().lines.isEmpty()) {
        m_context.notices.warning(kTakeBusyText);
        co_return false;
    }
    if (m_trayList)
        m_trayList->setTaking(entryId);
    const std::optional<TakenSale> taken = co_await m_tray->tomar(entryId);
    if (watch.ended())
        co_return false;
    // The list may have been closed during the wait, hence the second check. The mark is cleared
    // before the result is looked at, so a failed take does not leave the entry shown as being
    // taken.
    if (m_trayList)
        m_trayList->setTaking(QString());
    if (!taken)
        co_return false;
    const bool recovered = co_await recoverParked(taken->ticket.id, taken->ticket);
    if (watch.ended() || !recovered)
        co_return false;
    // Without a till name the text says "otra caja", and the person who left the sale is added
    // only when known.
    QString text = u"Venta tomada de "_s + (taken->de.caja.isEmpty() ? u"otra caja"_s : taken->de.caja);
    if (!taken->de.dejadaPor.isEmpty())
        text += u" (la dejó "_s + taken->de.dejadaPor + u")"_s;
    m_context.notices.success(text + u". Se cobra en esta caja."_s);
    if (!taken->de.nota.isEmpty())
        m_context.notices.info(u"Nota de la otra caja: "_s + taken->de.nota, 12s);
    if (m_parkedDialog)
        m_parkedDialog->accept();
    m_omnibar->focusField();
    co_return true;
}

// Offers to leave a parked sale in the branch tray with a note. An unknown id ends quietly, while
// a sale that trayRefusal rejects gets an error before any dialog opens.
QCoro::Task<> PosScreen::runLeaveInTray(QString id)
{
    const auto watch = m_liveness.watch();
    if (!m_tray)
        co_return;
    // A copy, because the suspended tickets may change in the store while the dialog is open.
    std::optional<ParkedSale> sale;
    for (const ParkedSale& parked : m_store->state().suspendedTickets) {
        if (parked.id == id)
            sale = parked;
    }
    if (!sale)
        co_return;
    if (const auto refusal = trayRefusal(*sale, m_tray->online())) {
        m_context.notices.error(*refusal, 10s);
        co_return;
    }
    // Parented to the open list when there is one, so that the window-modal dialog blocks the list
    // and not just the screen behind it.
    QWidget* parent = m_parkedDialog ? static_cast<QWidget*>(m_parkedDialog.data()) : this;
    QPointer<LeaveInTrayDialog> dialog = new LeaveInTrayDialog(*sale, m_tray->horas(), m_theme, parent);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &LeaveInTrayDialog::confirmed, this, [this, dialog, sale = *sale](const QString& note) {
        // This closure dies when the slot returns, while the coroutine may still wait on the tray.
        // It therefore captures nothing and takes what it needs as by-value parameters, which live
        // in the coroutine's own frame.
        auto send
            = [](QPointer<BranchTray> tray, QPointer<LeaveInTrayDialog> d, ParkedSale s, QString n) -> QCoro::Task<> {
            if (!tray)
                co_return;
            if (d)
                d->setSending(true);
            const bool left = co_await tray->dejar(s, n);
            if (!d)
                co_return;
            // A failed send ends the sending state and keeps the dialog open, so the note is not
            // lost and can be sent again.
            d->setSending(false);
            if (left)
                d->accept();
        };
        send(m_tray, dialog, sale, note);
    });
    ++m_openPrompts;
    const QPointer<QDialog> asDialog(dialog.data());
    co_await awaitDialog(asDialog);
    if (watch.ended())
        co_return;
    --m_openPrompts;
    if (dialog)
        dialog->deleteLater();
}

// Discards a parked sale after a supervisor's PIN. discardRefusal is asked first, so nobody types
// a PIN for a sale that cannot be discarded.
QCoro::Task<> PosScreen::runDiscardParked(QString id)
{
    const auto watch = m_liveness.watch();
    std::optional<ParkedSale> sale;
    for (const ParkedSale& parked : m_store->state().suspendedTickets) {
        if (parked.id == id)
            sale = parked;
    }
    if (!sale)
        co_return;
    if (const auto refusal = discardRefusal(*sale)) {
        m_context.notices.error(*refusal, 10s);
        co_return;
    }
    // Stays empty when no supervisor prompt is configured, and an empty authorization ends the
    // method below: without a valid PIN nothing is discarded.
    std::optional<data::SupervisorAuthorization> authorization;
    if (m_context.supervisor) {
        const payments::PinRequest request { u"descartar la venta parqueada "_s + sale->docRef, u"pos.line.remove"_s };
        authorization = co_await m_context.supervisor(request);
    }
    if (watch.ended() || !authorization || !authorization->valid)
        co_return;
    m_store->discardSuspended(id);
    m_context.notices.success(u"Parqueada descartada: "_s + sale->docRef);
}

// Prints a label that identifies a parked sale: date, customer if named, item count, total, and
// its reference as the ticket's code. It only reads the sale, so a failed print changes nothing in
// the store.
QCoro::Task<> PosScreen::runPrintParkedLabel(QString id)
{
    const auto watch = m_liveness.watch();
    std::optional<ParkedSale> sale;
    for (const ParkedSale& parked : m_store->state().suspendedTickets) {
        if (parked.id == id)
            sale = parked;
    }
    if (!sale)
        co_return;
    if (!m_context.checkout.printTicket) {
        m_context.notices.error(u"No se pudo imprimir: "_s + payments::NO_RECEIPT_PRINTER, 8s);
        co_return;
    }
    fiscal::TicketDocument document;
    document.title = u"VENTA APARTADA"_s;
    document.rows << fiscal::TicketRow { u"Fecha"_s,
        QLocale(u"es_VE"_s)
            .toString(QDateTime::fromMSecsSinceEpoch(sale->createdAt).toLocalTime(), QLocale::ShortFormat) };
    if (sale->customer && !sale->customer->name.isEmpty())
        document.rows << fiscal::TicketRow { u"Cliente"_s, sale->customer->name };
    document.rows << fiscal::TicketRow { u"Artículos"_s, formatDecimal(parkedItemCount(sale->lines), 0, 3) };
    document.rows << fiscal::TicketRow { u"Total"_s, formatUsd(parkedTotalUsd(sale->lines)) };
    document.code = fiscal::TicketCode { u"Referencia"_s, sale->docRef };
    // Money already taken on the sale is stated on the label, so whoever recovers it does not
    // charge the full total again.
    const double paid = paidOnParkedSale(*sale);
    document.notes << (paid > 0 ? u"ATENCION: ya tiene %1 cobrados."_s.arg(formatUsd(paid))
                                : u"Sin cobros aplicados."_s);
    document.notes << u"Recuperar en la caja con la referencia."_s;
    const auto outcome = co_await m_context.checkout.printTicket(document);
    if (watch.ended())
        co_return;
    if (outcome.success)
        m_context.notices.success(u"Etiqueta enviada a la ticketera."_s);
    else
        m_context.notices.error(u"No se pudo imprimir: "_s + outcome.message, 8s);
}

} // namespace talmir::pos::gui
