/*
 * Lets sales parked at one till be left for the other tills of the branch, and taken by them,
 * through the backend. refrescar() asks the server, replaces the local view of the tray and passes
 * the answer to reconcile(), which brings the store of parked sales into line. dejar() and tomar()
 * are the cashier's actions, and each asks for a refresh once the server has replied with success.
 * A stored list of seen ids records which sales were already loaded here. After a wait, coroutines
 * consult a liveness watch before they touch the object again.
 */
#include "pos/branch_tray.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/formatters.h"
#include "core/json_fields.h"
#include "core/notices.h"
#include "data/sync_marks_repository.h"
#include "pos/parked_sale.h"
#include "pos/pos_json.h"
#include "pos/pos_store.h"
#include "sync/connectivity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcTray, "talmir.pos.tray")

TrayEntry entryOf(const QJsonObject& o)
{
    TrayEntry entry;
    entry.id = stringField(o, u"id"_s);
    entry.referencia = stringField(o, u"referencia"_s);
    entry.deEstaCaja = o.value(u"deEstaCaja"_s).toBool();
    entry.caja = stringField(o, u"caja"_s);
    entry.dejadaPor = stringField(o, u"dejadaPor"_s);
    entry.dejadaAt = stringField(o, u"dejadaAt"_s);
    entry.cliente = stringField(o, u"cliente"_s);
    entry.nota = stringField(o, u"nota"_s);
    entry.totalUsd = o.value(u"totalUsd"_s).toDouble();
    entry.itemCount = o.value(u"itemCount"_s).toDouble();
    // Without a positive count from the server the quantities are added up: products with 2 and
    // 1.5 give 3.5.
    if (entry.itemCount <= 0) {
        for (const QJsonValue& p : o.value(u"productos"_s).toArray())
            entry.itemCount += p.toObject().value(u"cantidad"_s).toDouble();
    }
    for (const QJsonValue& a : o.value(u"autorizaciones"_s).toArray()) {
        const QJsonObject auth = a.toObject();
        entry.autorizaciones << TrayAuthorization { stringField(auth, u"tipo"_s), stringField(auth, u"detalle"_s),
            stringField(auth, u"producto"_s), stringField(auth, u"autorizadoPor"_s), stringField(auth, u"cuando"_s) };
    }
    entry.venta = o.value(u"venta"_s).toObject();
    return entry;
}

} // namespace

// Rebuilds a parked sale from a tray entry, for a sale taken here as well as for one that came
// back. Without readable lines or an id there is nothing to load and the result is nullopt.
// Payments are not read from the entry.
std::optional<ParkedSale> entryToParkedSale(const QJsonObject& entry, qint64 nowMs)
{
    const QJsonObject venta = entry.value(u"venta"_s).toObject();
    const auto lines = linesFromJson(venta.value(u"lines"_s));
    if (!lines || lines->isEmpty())
        return std::nullopt;
    ParkedSale sale;
    sale.id = stringField(entry, u"id"_s);
    if (sale.id.isEmpty())
        return std::nullopt;
    sale.lines = *lines;
    const QJsonValue created = venta.value(u"createdAt"_s);
    const QDateTime parkedAt = QDateTime::fromString(stringField(entry, u"parqueadaAt"_s), Qt::ISODateWithMs);
    // The sale's own time in milliseconds comes first, then the moment it was parked if that
    // parses as an ISO date, and last the caller's time.
    sale.createdAt = created.isDouble() ? qint64(created.toDouble())
        : parkedAt.isValid()            ? parkedAt.toMSecsSinceEpoch()
                                        : nowMs;
    // Tried in turn: the sale's reference, the entry's, then a fixed text, so the notices that
    // name the sale have something to show.
    sale.docRef = stringField(venta, u"docRef"_s);
    if (sale.docRef.isEmpty())
        sale.docRef = stringField(entry, u"referencia"_s);
    if (sale.docRef.isEmpty())
        sale.docRef = u"Venta de otra caja"_s;
    if (venta.value(u"context"_s).isObject())
        sale.context = venta.value(u"context"_s).toObject();
    sale.customer = posCustomerFromJson(venta.value(u"customer"_s));
    return sale;
}

// The reason why a sale may not be left, or nullopt when it may. Payments are tested before the
// connection, because going online would not remove that obstacle.
std::optional<QString> trayRefusal(const ParkedSale& sale, bool online)
{
    if (!sale.payments.isEmpty())
        return u"Tiene %1 cobrados. Para pasarla a otra caja, recupérela y quite o anule esos pagos: si no, el cobro "
               "quedaría en esta caja y la factura en la otra, y ningún cierre cuadraría."_s.arg(
                   formatUsd(paidOnParkedSale(sale)));
    if (!online)
        return kTrayOfflineText;
    return std::nullopt;
}

QString authorizationLine(const TrayAuthorization& a)
{
    // A type that is not in this table is shown as it came. For example, "descuento" with detail
    // "10%", authorised by "Ana" at 14:05 local time, reads "Descuento · 10% · autorizó Ana a las
    // 14:05".
    static const QHash<QString, QString> labels { { u"cantidad"_s, u"Cantidad forzada"_s },
        { u"controlado"_s, u"Controlado"_s }, { u"cotizacion"_s, u"Precio de cotización"_s },
        { u"descuento"_s, u"Descuento"_s } };
    QStringList parts { labels.value(a.tipo, a.tipo) };
    if (!a.detalle.isEmpty())
        parts << a.detalle;
    if (!a.producto.isEmpty())
        parts << a.producto;
    QString who = a.autorizadoPor.isEmpty() ? u"autorizado con PIN"_s : u"autorizó "_s + a.autorizadoPor;
    const QDateTime when = QDateTime::fromString(a.cuando, Qt::ISODateWithMs);
    // A missing or unreadable time only leaves out the hour; the rest of the line stays.
    if (when.isValid())
        who += u" a las "_s + when.toLocalTime().toString(u"HH:mm"_s);
    parts << who;
    return parts.join(u" · "_s);
}

QJsonObject trayEntryBody(const ParkedSale& sale, const QString& note, const QString& cajeroId,
    const QString& cashierName, const Clock& clock)
{
    QJsonValue context(QJsonValue::Null);
    // reconcile() adds this mark to a sale that came back to its till. It says nothing to the next
    // till, so it is taken off a copy and the parked sale keeps its own.
    if (sale.context) {
        QJsonObject cleared = *sale.context;
        cleared.remove(u"volvioDeLaBandeja"_s);
        context = cleared;
    }
    const QJsonValue customer = sale.customer ? QJsonValue(toJson(*sale.customer)) : QJsonValue(QJsonValue::Null);
    // Uses the keys that entryToParkedSale() reads back, so a change to one of them must be made
    // in both places.
    const QJsonObject venta { { u"context"_s, context }, { u"createdAt"_s, double(sale.createdAt) },
        { u"customer"_s, customer }, { u"docRef"_s, sale.docRef }, { u"lines"_s, linesToJson(sale.lines) },
        { u"payments"_s, paymentsToJson(sale.payments) } };
    const QString trimmed = note.trimmed();
    // Missing values travel as explicit nulls, not as empty strings. The note is trimmed and cut
    // to 300 characters.
    return QJsonObject { { u"id"_s, sale.id },
        { u"cajeroId"_s, cajeroId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(cajeroId) },
        { u"cashierName"_s, cashierName },
        { u"createdAt"_s, QDateTime::fromMSecsSinceEpoch(sale.createdAt, Qt::UTC).toString(Qt::ISODateWithMs) },
        { u"customerDoc"_s, sale.customer ? QJsonValue(sale.customer->doc) : QJsonValue(QJsonValue::Null) },
        { u"customerName"_s, sale.customer ? QJsonValue(sale.customer->name) : QJsonValue(QJsonValue::Null) },
        { u"docRef"_s, sale.docRef }, { u"itemCount"_s, parkedItemCount(sale.lines) },
        { u"nota"_s, trimmed.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trimmed.left(300)) },
        { u"totalUsd"_s, parkedTotalUsd(sale.lines) }, { u"venta"_s, venta } };
    Q_UNUSED(clock);
}

BranchTray::BranchTray(BranchTrayContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
    // Single shot, because refrescar() arms it again once its request has ended; a slow server
    // delays the next poll instead of letting polls pile up.
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, [this] { refrescar(); });
    connect(&m_context.connectivity, &sync::Connectivity::changed, this, [this] {
        // Offline, nobody can tell which sales other tills have taken, so none is offered until a
        // refresh succeeds.
        if (!online())
            m_enEspera.clear();
        emit changed();
    });
}

BranchTray::~BranchTray()
{
    // Coroutines that are still suspended see this through their watch when they resume, and
    // return without using the members.
    m_liveness.end();
}

bool BranchTray::online() const
{
    return m_context.connectivity.isCurrentlyOnline();
}

// Ids the server counts as taken by this till that are not in the seen list: the sale was assigned
// here but not loaded. This happens when the reply to tomar() is lost, since the id is marked only
// after the sale has been rebuilt.
QStringList BranchTray::sinCargar() const
{
    const QStringList known = seen();
    QStringList missing;
    for (const QString& id : m_tomadas) {
        if (!known.contains(id))
            missing << id;
    }
    return missing;
}

void BranchTray::startPolling()
{
    // Only arms the timer, so the first look comes after one interval and not at once.
    scheduleNext();
}

void BranchTray::scheduleNext()
{
    // With random() between 0 and 1 the factor runs from 0.8 to 1.2, which keeps the tills from
    // asking all at the same moment; 0.5 gives the plain interval. Without a random source the
    // interval is exact.
    double jitter = 1.0;
    if (m_context.random)
        jitter = 0.8 + 0.4 * m_context.random();
    m_poll.start(int(kTrayPollMs * jitter));
}

QCoro::Task<> BranchTray::refrescar()
{
    // Taken before the first wait. After a co_await this object may be gone, and the watch is what
    // can still be asked.
    const auto watch = m_liveness.watch();
    // Without a terminal there is no tray to ask for; the timer is not armed again, so polling
    // stops here.
    if (m_context.terminalId.isEmpty()) {
        co_return;
    }
    // No polling offline: the connection's return brings the next look.
    if (!online()) {
        m_enEspera.clear();
        emit changed();
        scheduleNext();
        co_return;
    }
    const QString path = endpoints.terminals.bandeja.root;
    std::optional<QJsonObject> answer;
    try {
        const BackendResponse response = co_await m_context.client.get(path);
        if (response.data.isObject())
            answer = response.data.toObject();
        else
            qCWarning(lcTray) << "No se pudo poner al día la bandeja de la sucursal: respuesta ilegible";
    } catch (const BackendError& error) {
        // Only retryable errors are read as a lost connection; with any other error the
        // connectivity state is left alone.
        if (!watch.ended() && isRetryableBackendError(error))
            m_context.connectivity.setConnectivityOffline();
        qCWarning(lcTray) << "No se pudo poner al día la bandeja de la sucursal:" << error.message();
    } catch (const std::exception& error) {
        qCWarning(lcTray) << "No se pudo poner al día la bandeja de la sucursal:" << error.what();
    }
    if (watch.ended())
        co_return;
    // Armed before the answer is examined, so the early returns below do not end the polling.
    scheduleNext();
    if (!answer) {
        emit changed();
        co_return;
    }
    m_context.connectivity.setConnectivityOnline();
    // An answer of the wrong shape changes nothing.
    const QJsonValue waiting = answer->value(u"enEspera"_s);
    if (!waiting.isArray()) {
        qCWarning(lcTray) << "No se pudo poner al día la bandeja de la sucursal: sin enEspera";
        emit changed();
        co_return;
    }
    QList<TrayEntry> entries;
    for (const QJsonValue& value : waiting.toArray()) {
        if (value.isObject())
            entries << entryOf(value.toObject());
    }
    // Replaced as a whole, so entries the server no longer lists disappear here too.
    m_enEspera = entries;
    m_tomadas.clear();
    for (const QJsonValue& id : answer->value(u"tomadasPorEstaCaja"_s).toArray()) {
        if (id.isString())
            m_tomadas << id.toString();
    }
    // A missing, non-numeric, zero or negative value becomes 12 hours.
    const double hours = answer->value(u"horasEnLaBandeja"_s).toDouble(12);
    m_horas = hours > 0 ? int(hours) : 12;
    m_cargada = true;
    co_await reconcile(*answer);
    if (!watch.ended())
        emit changed();
}

QCoro::Task<> BranchTray::reconcile(QJsonObject answer)
{
    // The answer is compared with the parked sales in the store; before those are ready, a sale
    // that is already here would look absent and be added again.
    if (!m_context.store.suspendedReady() || m_context.branchId.isEmpty())
        co_return;
    // Never two at once: a newer answer waits for the running one and is handled after it.
    if (m_reconciling) {
        // Only one answer waits: if two more arrive during a run, the later replaces the earlier.
        m_nextAnswer = answer;
        co_return;
    }
    const auto watch = m_liveness.watch();
    m_reconciling = true;
    std::optional<QJsonObject> pending = answer;
    while (pending) {
        answer = *pending;
        pending.reset();
        // Looks at the store on each call, because the loop itself adds and removes parked sales.
        const auto isParked = [this](const QString& id) {
            for (const ParkedSale& sale : m_context.store.state().suspendedTickets) {
                if (sale.id == id)
                    return true;
            }
            return false;
        };
        // Taken by another till: no longer ours.
        for (const QJsonValue& id : answer.value(u"dejadasPorEstaCaja"_s).toArray()) {
            if (id.isString() && isParked(id.toString()))
                m_context.store.discardSuspended(id.toString());
        }
        QStringList returned;
        for (const QJsonValue& value : answer.value(u"devueltas"_s).toArray()) {
            const QJsonObject entry = value.toObject();
            const QString id = stringField(entry, u"id"_s);
            if (id.isEmpty())
                continue;
            // Noted before the checks below, so an entry that is already here is acknowledged
            // again; the earlier acknowledgement may have failed.
            returned << id;
            // The seen list covers a sale that was restored and has since left the parked list.
            // Without it, a lost acknowledgement would bring that sale back a second time.
            if (isParked(id) || seen().contains(id))
                continue;
            std::optional<ParkedSale> sale = entryToParkedSale(entry, m_context.clock.now().toMSecsSinceEpoch());
            if (!sale)
                continue;
            // Back at the till that left it: its own identity, with the quote and reservation.
            QJsonObject context;
            if (sale->context) {
                // Only these three keys survive from the context that travelled; the rest is
                // dropped before the mark of the return is added.
                for (const char* key : { "quotedPricing", "reservationId", "identidad" }) {
                    const QString name = QString::fromLatin1(key);
                    if (sale->context->contains(name))
                        context.insert(name, sale->context->value(name));
                }
            }
            const QString vencida = stringField(entry, u"vencidaAt"_s);
            const QJsonValue nota = entry.value(u"nota"_s);
            // Records when the sale came back, using the server's expiry time if there is one and
            // the local clock otherwise, together with the note left on it.
            context.insert(u"volvioDeLaBandeja"_s,
                QJsonObject {
                    { u"at"_s,
                        vencida.isEmpty() ? m_context.clock.now().toUTC().toString(Qt::ISODateWithMs) : vencida },
                    { u"nota"_s, nota.isString() ? nota : QJsonValue(QJsonValue::Null) } });
            sale->context = context;
            // The order matters: the sale is put in the store first, then marked as seen, and
            // acknowledged to the server only in the loop further down. A stop in between leaves
            // the entry still unacknowledged instead of losing the sale.
            m_context.store.addSuspended(*sale);
            m_context.store.flush();
            markSeen(id, true);
            m_context.notices.info(
                u"Volvió a esta caja la venta %1: ninguna otra caja la tomó."_s.arg(sale->docRef), 10s);
        }
        for (const QString& id : std::as_const(returned)) {
            const QString path = endpoints.terminals.bandeja.recoger(id);
            const QJsonValue body = QJsonObject {};
            // A failure is only logged. As long as the server lists the entry, the next answer
            // repeats the request, and the checks above prevent a second copy.
            try {
                co_await m_context.client.post(path, body);
            } catch (const std::exception& error) {
                qCInfo(lcTray) << "tray entry not collected:" << error.what();
            }
            if (watch.ended())
                co_return;
        }
        // Picks up an answer that arrived during the waits and empties the slot; the loop ends
        // when there was none.
        pending = std::exchange(m_nextAnswer, std::nullopt);
    }
    m_reconciling = false;
}

// Leaves a parked sale in the tray. The local copy is discarded only after the server has accepted
// it, so a refusal or an error keeps it parked here and gives false.
QCoro::Task<bool> BranchTray::dejar(ParkedSale sale, QString note)
{
    const auto watch = m_liveness.watch();
    if (const auto refusal = trayRefusal(sale, online())) {
        m_context.notices.error(*refusal, 10s);
        co_return false;
    }
    const QJsonValue body = trayEntryBody(sale, note, m_context.cajeroId, m_context.cashierName, m_context.clock);
    const QString path = endpoints.terminals.bandeja.root;
    // Filled by the catch blocks and shown after them, once the watch has confirmed that the
    // notices may still be used. Empty means the request succeeded.
    QString failure;
    try {
        co_await m_context.client.post(path, body);
    } catch (const BackendError& error) {
        if (isRetryableBackendError(error)) {
            if (!watch.ended())
                m_context.connectivity.setConnectivityOffline();
            failure = kTrayOfflineText;
        } else {
            failure = error.message();
        }
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (watch.ended())
        co_return false;
    if (!failure.isEmpty()) {
        m_context.notices.error(failure, 10s);
        co_return false;
    }
    m_context.connectivity.setConnectivityOnline();
    m_context.store.discardSuspended(sale.id);
    // Taken off the seen list because the same id may return if no till wants the sale;
    // reconcile() would otherwise skip it as already handled.
    markSeen(sale.id, false);
    m_context.notices.success(u"La venta %1 quedó en espera para otra caja de esta sucursal."_s.arg(sale.docRef));
    // Not awaited: the refresh goes on by itself and the caller gets its result without waiting
    // for it.
    refrescar();
    co_return true;
}

// Takes a sale from the tray for this till. It does not add the sale to the store: the caller
// receives it, with the entry's details, and has to load it.
QCoro::Task<std::optional<TakenSale>> BranchTray::tomar(QString id)
{
    const auto watch = m_liveness.watch();
    const QString path = endpoints.terminals.bandeja.tomar(id);
    const QJsonValue body = QJsonObject { { u"cajeroId"_s,
        m_context.cajeroId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m_context.cajeroId) } };
    std::optional<QJsonObject> answer;
    QString failure;
    try {
        const BackendResponse response = co_await m_context.client.post(path, body);
        if (response.data.isObject())
            answer = response.data.toObject();
        else
            failure = u"La venta llegó sin productos: no hay nada que cargar."_s;
    } catch (const BackendError& error) {
        failure = isRetryableBackendError(error)
            ? u"Sin conexión con el servidor: no se pudo tomar la venta. Sigue en la bandeja."_s
            : error.message();
        if (!watch.ended() && isRetryableBackendError(error))
            m_context.connectivity.setConnectivityOffline();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (watch.ended())
        co_return std::nullopt;
    if (!failure.isEmpty()) {
        m_context.notices.error(failure, 10s);
        // Refreshed after a failure too, since the sale may have gone to another till and the list
        // shown would be out of date.
        refrescar();
        co_return std::nullopt;
    }
    m_context.connectivity.setConnectivityOnline();
    refrescar();
    std::optional<ParkedSale> sale = entryToParkedSale(*answer, m_context.clock.now().toMSecsSinceEpoch());
    if (!sale) {
        m_context.notices.error(u"La venta llegó sin productos: no hay nada que cargar."_s, 10s);
        co_return std::nullopt;
    }
    // Marked only now that there is a sale to hand over; from here on sinCargar() no longer
    // reports it.
    markSeen(id, true);
    co_return TakenSale { entryOf(*answer), *sale };
}

// Read from the database on each call. A missing, unreadable or malformed mark gives an empty
// list, so at worst a sale counts as not seen; the callers need no error handling.
QStringList BranchTray::seen() const
{
    try {
        const auto stored = data::leerMarca(m_context.db, kTraySeenMark);
        if (!stored)
            return {};
        QStringList ids;
        for (const QJsonValue& id : QJsonDocument::fromJson(stored->toUtf8()).array()) {
            if (id.isString())
                ids << id.toString();
        }
        return ids;
    } catch (const std::exception& error) {
        qCInfo(lcTray) << "seen list not read:" << error.what();
        return {};
    }
}

// With first set, the id goes to the front of the list; otherwise it is only removed. Removing it
// beforehand keeps ids unique: marking b in [a, b, c] gives [b, a, c].
void BranchTray::markSeen(const QString& id, bool first)
{
    QStringList ids = seen();
    ids.removeAll(id);
    if (first)
        ids.prepend(id);
    // The newest ids are in front, so the limit drops the ones marked longest ago.
    while (ids.size() > kTraySeenLimit)
        ids.removeLast();
    // A failed write is only logged, so it does not interrupt the handling of the sale that called
    // for it.
    try {
        data::guardarMarca(m_context.db, m_context.clock, kTraySeenMark,
            QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& error) {
        qCInfo(lcTray) << "seen list not stored:" << error.what();
    }
}

} // namespace talmir::pos
