/*
 * Tells the cashier about the cart's customer: clinical alerts, which also mark the customer card,
 * and goods reserved for them in this branch. followCustomerNotices compares the store's state
 * with the last customer id and document it handled, and starts a coroutine only when one of them
 * changed. Each coroutine waits for its answer, then checks that the screen still lives and that
 * its customer is still the current one before it touches the card or the notices. Two sets
 * remember who was already warned, so a customer who comes back is not announced again.
 */
#include "pos/gui/pos_screen.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "data/catalog_repository.h"
#include "documents/reservations.h"
#include "pos/clinical_record.h"
#include "pos/gui/sale_header_widgets.h"
#include "pos/parked_sale.h"

#include <QLoggingCategory>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos::gui {

namespace {
Q_LOGGING_CATEGORY(lcScreenNotices, "talmir.pos.screen.notices")
}

// What the screen says once about the cart's customer: clinical alerts (and the card's mark) and goods
// put aside for them here.
void PosScreen::followCustomerNotices()
{
    const PosState& state = m_store->state();
    const bool returnMode = state.returnMode.active;
    const auto& customer = state.customer;
    const QString id = customer ? customer->id : QString();
    // The new id is stored before the coroutine starts, because runClinicalAlerts compares its own
    // copy with it after the wait. Removing the customer passes here too, which clears the mark
    // and makes a late answer stale.
    if (id != m_alertsCustomerId) {
        m_alertsCustomerId = id;
        m_customerAlerts = false;
        if (!id.isEmpty())
            runClinicalAlerts(id);
    }
    m_customerCard->setCustomer(customer, returnMode, m_customerAlerts, true);

    // Return mode counts as having no document, so leaving it looks like a new customer and the
    // reservations are read again unless the document is in m_reservedWarned.
    const QString doc = !returnMode && customer ? compactRef(customer->doc) : QString();
    if (doc != m_reservedDoc) {
        m_reservedDoc = doc;
        if (!doc.isEmpty() && doc != u"MOSTRADOR"_s && !m_context.branchId.isEmpty() && !m_reservedWarned.contains(doc))
            runReservedGoods(doc, customer->name);
    }
}

QCoro::Task<> PosScreen::runClinicalAlerts(QString customerId)
{
    const auto watch = m_liveness.watch();
    QStringList alerts;
    try {
        // Named first: temporaries in a co_await are not safe with GCC 12.
        const PosQueryContext ctx = queries();
        const ClinicalProfileAnswer answer = co_await fetchClinicalProfile(ctx, customerId);
        alerts = answer.offline ? answer.offline->alerts : clinicalProfileFromJson(answer.online).alerts;
    } catch (const std::exception& error) {
        // A failed read leaves the list empty and goes on, so the card is drawn without the mark.
        qCInfo(lcScreenNotices) << "clinical profile not read:" << error.what();
    }
    if (watch.ended() || customerId != m_alertsCustomerId)
        co_return;
    alerts.removeAll(QString());
    m_customerAlerts = !alerts.isEmpty();
    const PosState& state = m_store->state();
    m_customerCard->setCustomer(state.customer, state.returnMode.active, m_customerAlerts, true);
    if (m_customerAlerts && !m_alertedCustomers.contains(customerId)) {
        m_alertedCustomers.insert(customerId);
        m_context.notices.warning(alerts.join(u" · "_s), 7s, u"clinical-alerts"_s);
    }
}

QCoro::Task<> PosScreen::runReservedGoods(QString doc, QString name)
{
    const auto watch = m_liveness.watch();
    QList<documents::Reservation> reservations;
    try {
        const QString branch = m_context.branchId;
        const QString active = u"active"_s;
        reservations = co_await documents::listReservations(m_context.client, branch, active);
    } catch (const std::exception& error) {
        // Nothing to say when the server cannot tell.
        qCInfo(lcScreenNotices) << "reservations not read:" << error.what();
        co_return;
    }
    if (watch.ended() || doc != m_reservedDoc)
        co_return;
    QList<documents::Reservation> theirs;
    QStringList ids;
    for (const auto& reservation : reservations) {
        if (compactRef(reservation.customerDoc) == doc) {
            theirs << reservation;
            ids << reservation.productId;
        }
    }
    if (theirs.isEmpty())
        co_return;
    // Names are a nicety: if the lookup fails the map stays empty and each item reads "un
    // producto".
    QHash<QString, QString> names;
    try {
        names = data::findLocalProductNamesByIds(m_context.db, ids);
    } catch (const std::exception& error) {
        qCInfo(lcScreenNotices) << "product names not read:" << error.what();
    }
    QStringList items;
    for (const auto& reservation : theirs) {
        const QString product = names.value(reservation.productId);
        items << u"%1 u. de %2"_s.arg(
            formatDecimal(reservation.quantity, 0, 3), product.isEmpty() ? u"un producto"_s : product);
    }
    // Marked only once there is something to tell, so a failed read or an empty answer leaves this
    // customer open to another try.
    m_reservedWarned.insert(doc);
    m_context.notices.warning(
        u"%1 tiene mercancía apartada acá: %2. Véndala desde Reservas, en la barra, para que el "
        "apartado se cierre con la venta."_s.arg(name.isEmpty() ? u"Este cliente"_s : name, items.join(u" · "_s)),
        12s);
}

} // namespace talmir::pos::gui
