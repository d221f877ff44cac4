/*
 * Voids sales, either by dropping one still in the till's queue or by reversing one the server
 * holds. voidQueuedSale polls: each round reads the queue, asks the server when it may, and hands
 * both views to decideQueuedSaleVoid, which decides without touching anything; the loop then
 * waits, refuses or carries the step out. voidRegisteredSale is the short way for a sale with a
 * server id. Both consult the emission journal first, because a printed or possibly printed
 * invoice rules a void out, and both try to book the sale's bills back out of the drawer once the
 * void is done.
 */
#include "fiscal/sale_void.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/banknotes_repository.h"
#include "data/cash_repository.h"
#include "data/fiscal_journals_repository.h"
#include "data/lots_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/prescriptions_repository.h"
#include "data/quotes_repository.h"
#include "data/till_values.h"
#include "platform/awaiters.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcSaleVoid, "talmir.fiscal.void")

namespace textosDeAnulacion {
QString conFactura(const QString& numero)
{
    return u"Esta venta tiene la factura N.º "_s + numero
        + u" impresa: no se anula ni se descarta. Se reversa con una devolución, que emite la nota de crédito en "
          u"la máquina fiscal."_s;
}
QString subidaSinRed()
{
    return u"Esta venta ya está en el servidor: sin conexión no se puede anular. Anúlela cuando vuelva la "
           u"conexión."_s;
}
// Differs from subidaSinRed in that the row is still queued, but an upload of it may have reached
// the server; dropping it could leave the sale standing there.
QString inciertaSinRed()
{
    return u"Esta venta tardó en guardarse y pudo haber llegado al servidor: sin conexión no se puede anular ni "
           u"descartar. Anúlela cuando vuelva la conexión."_s;
}
QString yaAnulada()
{
    return u"Esta venta ya estaba anulada en el servidor."_s;
}
QString sinDecision()
{
    return u"No se pudo decidir cómo anular esta venta."_s;
}
QString sigueSubiendo()
{
    return u"La venta sigue subiéndose al servidor. Espere un momento y vuelva a intentar la anulación."_s;
}
QString facturaIncierta()
{
    return u"No se sabe todavía si la factura de esta venta salió de la máquina fiscal: no se anula hasta saberlo. "
           u"Conecte la impresora y resuélvalo en «Documentos que quedaron a medias»."_s;
}
} // namespace textosDeAnulacion

// Gives the reason the emission journal forbids a void, or none when it raises no objection. A
// known document number means a printed invoice; a state that leaves printing open is refused as
// uncertain. An empty UUID or a sale without a journal row passes.
std::optional<QString> uncertainEmissionRefusal(db::Database& db, const QString& clientUuid)
{
    if (clientUuid.isEmpty())
        return std::nullopt;
    std::optional<data::EmissionRow> row;
    try {
        row = data::findEmission(db, clientUuid);
    } catch (const std::exception& error) {
        // A journal that cannot be read may hide a printed invoice.
        qCWarning(lcSaleVoid) << "emission journal not read:" << error.what();
        return textosDeAnulacion::facturaIncierta();
    }
    if (!row)
        return std::nullopt;
    if ((row->status == u"orphan"_s || row->status == u"done"_s) && !row->documentNumber.trimmed().isEmpty())
        return textosDeAnulacion::conFactura(row->documentNumber.trimmed());
    // A row closed as done without a number, yet with a counter reading, leaves open whether paper
    // came out: done, blank number and counterBefore 41 is refused, while the same row without
    // counterBefore passes. An orphan gets this far only with a blank number, since the test above
    // took the others.
    const bool closedBlind = row->status == u"done"_s && row->counterBefore.has_value();
    if (row->status == u"in_flight"_s || row->status == u"orphan"_s || closedBlind)
        return textosDeAnulacion::facturaIncierta();
    return std::nullopt;
}

namespace {

constexpr std::chrono::milliseconds kWait { 1000 };
// Checked at the start of each round, so a round begun just in time may finish later.
constexpr std::chrono::milliseconds kVoidLimit { 120'000 };
constexpr int kDiscardTries = 60;

// Payment codes that do not block a void. A code missing from this set counts as money the void
// cannot return, so a new code blocks until it is added here.
const QSet<QString>& refundableCodes()
{
    static const QSet<QString> codes { u"EFECTIVO_BS"_s, u"EFECTIVO_USD"_s, u"EFECTIVO_EUR"_s, u"CREDITO"_s,
        u"CREDITO_FAVOR"_s };
    return codes;
}

QString methodName(const QString& code)
{
    if (code == u"PAGO_MOVIL"_s)
        return u"Pago Móvil"_s;
    if (code == u"TDC"_s)
        return u"tarjeta de crédito"_s;
    if (code == u"TDD"_s)
        return u"tarjeta de débito"_s;
    if (code == u"TRANSFERENCIA"_s)
        return u"transferencia"_s;
    if (code == u"ZELLE"_s)
        return u"Zelle"_s;
    return code;
}

// VoidStep is filled by position (kind, refusal text, wait reason, server id, ticket number), so
// these helpers depend on its field order.
VoidStep refuse(const QString& motivo)
{
    return { VoidStep::Kind::Refuse, motivo, {}, {}, {} };
}

VoidStep wait(const QString& reason)
{
    return { VoidStep::Kind::Wait, {}, reason, {}, {} };
}

VoidStep step(VoidStep::Kind kind)
{
    return { kind, {}, {}, {}, {} };
}

// Takes a non-negative integer from a number or from text: 12 and "12" give 12, while 12.5, -3 and
// "abc" give none. 9007199254740991 is 2^53 - 1, up to which a double holds each integer exactly;
// testing the range first also keeps the cast to qint64 defined.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number >= 0 && number <= 9007199254740991.0 && number == static_cast<double>(static_cast<qint64>(number)))
            return static_cast<qint64>(number);
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    return ok && number >= 0 ? std::optional(number) : std::nullopt;
}

QCoro::Task<> pauseFor(const SaleVoidContext& context, std::chrono::milliseconds duration)
{
    if (context.pause) {
        co_await context.pause(duration);
        co_return;
    }
    co_await sleepFor(duration);
}

// Without a connectivity probe the till counts as online, and it is left to the request itself to
// fail.
bool online(const SaleVoidContext& context)
{
    return !context.isOnline || context.isOnline();
}

// The queued body of a sale, when it is still in the queue.
std::optional<QJsonObject> queuedBody(db::Database& db, const QString& clientUuid)
{
    // A queued row whose payload does not parse still counts as found and gives an empty object;
    // none means that the row is not in the queue.
    for (const auto& row : data::listPendingTickets(db)) {
        if (row.clientUuid == clientUuid)
            return data::parseJsonObject(row.payloadJson).value_or(QJsonObject());
    }
    return std::nullopt;
}

// Gives the terminal's shift only while it is open. A closed shift, no shift and a failed read all
// end as none; the void then goes on without a session id and without moving bills.
std::optional<data::LocalCashSession> openSessionOf(db::Database& db, const QString& terminalId)
{
    if (terminalId.isEmpty())
        return std::nullopt;
    try {
        auto session = data::findLocalCashSessionByTerminal(db, terminalId);
        if (session && session->status == u"open"_s)
            return session;
    } catch (const std::exception& error) {
        qCWarning(lcSaleVoid) << "the terminal's shift could not be read:" << error.what();
    }
    return std::nullopt;
}

// Runs after the void or discard has taken effect, so a failure is logged and not thrown: an error
// now would suggest that the sale still stands. With no open shift there is no session to book the
// exits under, and nothing is done.
void billsBack(
    const SaleVoidContext& context, const QString& reference, const std::optional<data::LocalCashSession>& session)
{
    if (!session)
        return;
    try {
        voidSale(context, reference, session->id);
    } catch (const std::exception& error) {
        qCWarning(lcSaleVoid) << "the voided sale's bills did not go back:" << error.what();
    }
}

// Wrapping each local update by itself lets the ones after a failed update still run.
template <typename Step> void ignoringFailure(const char* what, Step step)
{
    try {
        step();
    } catch (const std::exception& error) {
        qCWarning(lcSaleVoid) << what << error.what();
    }
}

// Brings the till's tables in line once the server has voided the sale. The cached ticket is given
// its server id before it is marked voided, because the mark is requested by that id. The sale is
// void whatever happens here, so failures are just logged.
void applyServerVoidLocally(
    db::Database& db, const QString& clientUuid, const QString& serverId, std::optional<qint64> ticketNumber)
{
    ignoringFailure("queue row after a void:", [&] { data::markSynced(db, clientUuid); });
    ignoringFailure("cached sale after a void:", [&] {
        data::markLocalSaleTicketSynced(db, data::SyncedTicket { clientUuid, serverId, ticketNumber });
    });
    ignoringFailure("cached sale not marked voided:", [&] { data::markLocalSaleTicketVoided(db, serverId); });
    ignoringFailure("quote use not freed:", [&] { data::olvidarUsoLocalDeCotizacion(db, { clientUuid, serverId }); });
}

QJsonObject voidBody(const QString& reason, const std::optional<QString>& autorizadoPor,
    const std::optional<data::LocalCashSession>& session)
{
    QJsonObject body { { u"reason"_s, reason } };
    if (autorizadoPor && !autorizadoPor->isEmpty())
        body.insert(u"cashierUserId"_s, *autorizadoPor);
    if (session)
        body.insert(u"cashSessionId"_s, session->id);
    return body;
}

// Up to 60 tries a second apart: a row being uploaded is waited for; a row that left the queue is a
// failure.
QCoro::Task<bool> discardLoop(const SaleVoidContext& context, const QueuedSaleVoidRequest& request)
{
    for (int attempt = 0; attempt < kDiscardTries; ++attempt) {
        if (discardQueuedSaleLocally(context, request.clientUuid, request.branchId))
            co_return true;
        // The delete gives the same answer for a row being uploaded and for one that is gone.
        // Reading the state tells them apart, and only the first is worth waiting for.
        const auto state = data::leerVentaDeLaCola(context.db, request.clientUuid, request.provisionalNumber);
        if (!state.enCola)
            co_return false;
        if (request.alEsperar)
            request.alEsperar(u"subiendo"_s);
        co_await pauseFor(context, kWait);
    }
    co_return false;
}

} // namespace

// Repeats are dropped by displayed name and first-seen order is kept: ZELLE, EFECTIVO_USD, ZELLE,
// TDC gives "Zelle" and "tarjeta de crédito". An empty result means that no payment blocks the
// void.
QStringList nonRefundableMethods(const QStringList& codes)
{
    QStringList names;
    for (const QString& code : codes) {
        if (code.isEmpty() || refundableCodes().contains(code))
            continue;
        const QString name = methodName(code);
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

QString nonRefundableRefusal(const QStringList& names)
{
    return u"Esta venta se cobró con "_s + names.join(u" y "_s)
        + u": anularla no le devuelve ese dinero al cliente. Emita su factura y haga la devolución, que reintegra "
          u"por el mismo medio."_s;
}

// The order of the tests is the rule: a printed invoice refuses before anything else, an upload
// under way waits, and only then does the server's state count. An empty `server` at that point
// means that the till is offline or the server gave no usable answer.
VoidStep decideQueuedSaleVoid(const data::LocalSaleState& queue, const std::optional<ServerSaleView>& server)
{
    if (queue.documentoFiscal)
        return refuse(textosDeAnulacion::conFactura(*queue.documentoFiscal));
    if (queue.enCola == u"syncing"_s)
        return wait(u"subiendo"_s);
    if (!server) {
        // Without the server, a queued sale can be dropped only if no upload of it is in doubt.
        // One that has left the queue is taken to be on the server.
        if (queue.enCola)
            return queue.subidaIncierta ? refuse(textosDeAnulacion::inciertaSinRed())
                                        : step(VoidStep::Kind::DiscardAtTill);
        return refuse(textosDeAnulacion::subidaSinRed());
    }
    if (server->estado == u"en-proceso"_s)
        return wait(u"recibiendo"_s);
    if (server->estado == u"registrada"_s) {
        // A registered state that comes without its sale becomes an empty Venta, which falls
        // through to the blank id test and is refused.
        const auto venta = server->venta.value_or(ServerSaleView::Venta {});
        if (venta.conFactura)
            return refuse(textosDeAnulacion::conFactura(venta.documentoFiscal));
        if (venta.status == u"voided"_s)
            return refuse(textosDeAnulacion::yaAnulada());
        if (venta.id.isEmpty())
            return refuse(textosDeAnulacion::sinDecision());
        return { VoidStep::Kind::VoidOnServer, {}, {}, venta.id, venta.ticketNumber };
    }
    // The server has already given the sale up, so only the till's row is left to delete.
    if (server->estado == u"descartada"_s)
        return step(VoidStep::Kind::DiscardAtTill);
    // Any other state lands here: the till's row is kept until the server agrees to the discard.
    return step(VoidStep::Kind::AskServerDiscard);
}

QCoro::Task<std::optional<ServerSaleView>> fetchServerSaleState(BackendClient& client, QString clientUuid)
{
    const QString path = endpoints.sales.porCaja(clientUuid);
    BackendResponse response;
    try {
        response = co_await client.get(path);
    } catch (const std::exception& error) {
        // A network error or a status of 500 and up gives none, which the decision treats like
        // being offline. A refusal such as 403 is rethrown and ends the void.
        const auto status = getHttpStatus(error);
        if (isNetworkError(error) || (status && *status >= 500))
            co_return std::nullopt;
        throw;
    }
    // A view that cannot be read must not send the void down any path.
    const QJsonObject answer = response.data.toObject();
    if (!response.data.isObject() || !answer.value(u"estado"_s).isString())
        throw std::runtime_error("El servidor no dijo en qué estado está la venta.");
    ServerSaleView view;
    view.estado = answer.value(u"estado"_s).toString();
    if (answer.value(u"venta"_s).isObject()) {
        const QJsonObject venta = answer.value(u"venta"_s).toObject();
        view.venta = ServerSaleView::Venta { data::jsonValueText(venta.value(u"id"_s)),
            wholeNumber(venta.value(u"ticketNumber"_s)), venta.value(u"status"_s).toString(),
            venta.value(u"conFactura"_s).toBool(false), data::jsonValueText(venta.value(u"documentoFiscal"_s)) };
    }
    co_return view;
}

QCoro::Task<VoidOutcome> voidQueuedSale(SaleVoidContext context, QueuedSaleVoidRequest request)
{
    VoidOutcome refused;
    if (const auto uncertain = uncertainEmissionRefusal(context.db, request.clientUuid)) {
        refused.motivo = *uncertain;
        co_return refused;
    }
    // Read once before the loop, because the row may leave the queue during it and take the
    // terminal and the payments with it.
    const auto body = queuedBody(context.db, request.clientUuid);
    QString terminalId;
    if (body) {
        terminalId = body->value(u"terminalId"_s).toString();
        QStringList codes;
        for (const auto& entry : body->value(u"payments"_s).toArray())
            codes.append(entry.toObject().value(u"paymentMethod"_s).toString());
        // Checked before anything is sent: a single blocking method refuses the whole void, even
        // if the rest was paid in cash.
        const QStringList blocking = nonRefundableMethods(codes);
        if (!blocking.isEmpty()) {
            refused.motivo = nonRefundableRefusal(blocking);
            co_return refused;
        }
    }
    const auto session = openSessionOf(context.db, terminalId);
    const QDateTime deadline = context.clock.now().addMSecs(kVoidLimit.count());

    while (context.clock.now() < deadline) {
        // Read anew each round, as the upload may have taken or finished the row during the last
        // wait.
        const auto state = data::leerVentaDeLaCola(context.db, request.clientUuid, request.provisionalNumber);
        std::optional<ServerSaleView> view;
        // A printed invoice is refused on the till's word alone.
        if (!state.documentoFiscal && state.enCola != u"syncing"_s && online(context))
            view = co_await fetchServerSaleState(context.client, request.clientUuid);
        const VoidStep next = decideQueuedSaleVoid(state, view);
        if (next.kind == VoidStep::Kind::Wait) {
            if (request.alEsperar)
                request.alEsperar(next.waitReason);
            co_await pauseFor(context, kWait);
        } else if (next.kind == VoidStep::Kind::Refuse) {
            refused.motivo = next.motivo;
            co_return refused;
        } else if (next.kind == VoidStep::Kind::VoidOnServer) {
            const QString path = endpoints.sales.voidTicket(next.serverSaleId);
            const QJsonValue sent = voidBody(request.reason, request.autorizadoPor, session);
            // If this throws, the local updates below do not run, so the till does not record a
            // void that was not confirmed.
            co_await context.client.post(path, sent);
            applyServerVoidLocally(context.db, request.clientUuid, next.serverSaleId, next.ticketNumber);
            billsBack(context, request.clientUuid, session);
            co_return VoidOutcome { VoidOutcome::Result::Anulada, next.ticketNumber, {} };
        } else if (next.kind == VoidStep::Kind::AskServerDiscard) {
            QJsonObject discard = voidBody(request.reason, request.autorizadoPor, std::nullopt);
            if (!request.provisionalNumber.isEmpty())
                discard.insert(u"provisionalNumber"_s, request.provisionalNumber);
            if (state.documentoFiscal)
                discard.insert(u"fiscalDocumentNumber"_s, *state.documentoFiscal);
            const QString path = endpoints.sales.descartarDeLaCola(request.clientUuid);
            const QJsonValue sent = discard;
            const BackendResponse answer = co_await context.client.post(path, sent);
            bool discarded = false;
            // The till's row is deleted only after the server has confirmed the discard; deleting
            // it first could lose the sale here while the server went on to register it.
            if (answer.data.toObject().value(u"estado"_s).toString() == u"descartada"_s)
                discarded = co_await discardLoop(context, request);
            if (discarded) {
                billsBack(context, request.clientUuid, session);
                co_return VoidOutcome { VoidOutcome::Result::Descartada, std::nullopt, {} };
            }
            // Not discarded there yet: ask again a moment later, within the limit.
            co_await pauseFor(context, kWait);
        } else if (next.kind == VoidStep::Kind::DiscardAtTill) {
            const bool discarded = co_await discardLoop(context, request);
            if (discarded) {
                billsBack(context, request.clientUuid, session);
                co_return VoidOutcome { VoidOutcome::Result::Descartada, std::nullopt, {} };
            }
            // The row was not deleted, and offline the server cannot be asked what became of it.
            // Online the loop goes round again and decides on a fresh state.
            if (!online(context)) {
                refused.motivo = textosDeAnulacion::subidaSinRed();
                co_return refused;
            }
        } else {
            refused.motivo = textosDeAnulacion::sinDecision();
            co_return refused;
        }
    }
    refused.motivo = textosDeAnulacion::sigueSubiendo();
    co_return refused;
}

// Voids a sale by its server id, with no queue to watch. Unlike voidQueuedSale it reports a
// refusal by throwing, with the same text. A failed request also throws, before bills or the
// cached ticket are touched.
QCoro::Task<> voidRegisteredSale(SaleVoidContext context, RegisteredSaleRef sale, QString terminalId, QString reason,
    std::optional<QString> autorizadoPor)
{
    if (const auto uncertain = uncertainEmissionRefusal(context.db, sale.clientUuid))
        throw std::runtime_error(uncertain->toStdString());
    const auto session = openSessionOf(context.db, terminalId);
    const QString path = endpoints.sales.voidTicket(sale.id);
    const QJsonValue sent = voidBody(reason, autorizadoPor, session);
    co_await context.client.post(path, sent);
    // The bills are looked up by client UUID when the sale has one, otherwise by its server id.
    billsBack(context, sale.clientUuid.isEmpty() ? sale.id : sale.clientUuid, session);
    ignoringFailure("cached sale not marked voided:", [&] { data::markLocalSaleTicketVoided(context.db, sale.id); });
}

// Books an exit under the given shift for each bill that came in with the sale. A failed read
// leaves the list empty and ends quietly, but a failed write throws to the caller.
void voidSale(const SaleVoidContext& context, const QString& saleReference, const QString& cashSessionId)
{
    QList<data::CashBillRow> bills;
    try {
        bills = data::listBillsForSale(context.db, saleReference);
    } catch (const std::exception& error) {
        qCWarning(lcSaleVoid) << "the sale's bills could not be read:" << error.what();
    }
    QList<data::NewCashBill> out;
    for (const auto& bill : bills) {
        if (bill.direction != u"in"_s)
            continue;
        data::NewCashBill exit;
        exit.cashSessionId = cashSessionId;
        exit.chosenBy = u"sistema"_s;
        // Any currency other than EUR is booked as USD.
        exit.currency = bill.currency == u"EUR"_s ? u"EUR"_s : u"USD"_s;
        exit.customerDoc = bill.customerDoc;
        exit.customerName = bill.customerName;
        exit.denomination = bill.denomination;
        exit.direction = u"out"_s;
        // Linked to the incoming bill only when both belong to the same shift: a bill taken in
        // shift A and returned in shift B leaves with an empty link.
        exit.fromBillId = bill.cashSessionId == cashSessionId ? bill.id : QString();
        exit.notes = u"Anulación de la venta"_s;
        exit.reason = u"return"_s;
        exit.serial = bill.serial;
        out.append(exit);
    }
    if (out.isEmpty())
        return;
    data::recordCashBills(context.db, out);
    if (context.uploadDrawer)
        context.uploadDrawer();
}

bool discardQueuedSaleLocally(
    const SaleVoidContext& context, const QString& clientUuid, const std::optional<QString>& branchId)
{
    // One conditional delete: a row the upload took meanwhile is left alone.
    const auto items = data::discardLocalPendingTicket(context.db, clientUuid);
    // None means that no row was deleted, so stock must stay as it is. A deleted row without items
    // gives an empty list instead, which goes on and returns true.
    if (!items)
        return false;
    // The row is already gone, so a repeated call stops above and cannot put the same goods back
    // twice. Each undo stands alone: an item that cannot be restocked does not hold up its
    // prescription or the items after it.
    for (const auto& item : *items) {
        if (branchId && !branchId->isEmpty())
            ignoringFailure("stock not put back:", [&] {
                data::restockLocalProduct(context.db, context.clock, item.productId, *branchId, item.quantity);
            });
        if (!item.prescriptionItemId.isEmpty())
            ignoringFailure("dispensing not undone:", [&] {
                data::decrementLocalPrescriptionItemDispensed(
                    context.db, context.clock, item.prescriptionItemId, item.quantity);
            });
    }
    ignoringFailure("quote use not freed:", [&] { data::olvidarUsoLocalDeCotizacion(context.db, { clientUuid }); });
    return true;
}

} // namespace talmir::fiscal
