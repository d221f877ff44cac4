/*
 * Sends one queued cash operation to the server and records the outcome in the queue. The row is
 * marked as syncing, posted according to its type, and then marked as synced, put back or marked
 * as failed; failures are also reported and rethrown to the caller. An opening has to end with the
 * server's id for the shift, because movements, closings and debt payments made under the local id
 * are translated to it when they go up.
 */
#include "sync/cash_op_upload.h"

#include "core/backend_client.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/till_values.h"
#include "sync/error_log.h"
#include "sync/notice_sink.h"
#include "sync/sqlite_time.h"
#include "sync/ticket_upload.h"
#include "sync/upload_failure.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

// These values are compared with the type stored in each queue row, so changing one would leave
// operations already queued unrecognised.
const QString kOpen = u"open"_s;
const QString kMovement = u"movement"_s;
const QString kClose = u"close"_s;
const QString kReceivablePayment = u"receivable_payment"_s;

constexpr std::chrono::milliseconds kPaymentNoticeTime { 20'000 };
constexpr qint64 kSameOpeningMs = 1'000;

// Absent or null: the row's own key stands in.
bool missing(const QJsonObject& payload, const QString& key)
{
    // An empty string counts as present and is sent as it is.
    const auto value = payload.value(key);
    return value.isUndefined() || value.isNull();
}

// Restores the state the row had before this attempt. The row passed in was read before it was
// marked as syncing, so its status and error are the earlier ones: a failed row gets its old
// message back, and others return to the queue.
void putBack(db::Database& db, const data::PendingCashOpRow& row)
{
    if (row.syncStatus == u"failed"_s && !row.lastError.isEmpty())
        data::markCashOpFailed(db, row.clientUuid, row.lastError);
    else
        data::devolverOperacionALaCola(db, row.clientUuid);
}

// The server's id of the operation's session, for the path of a movement or a closing.
QString pathSession(db::Database& db, const data::PendingCashOpRow& row, const QJsonObject& payload)
{
    // Tries the session named in the payload first, then the row's local one. If neither has a
    // known server id, the local id itself goes into the path; only an empty id is refused, since
    // the path would then name no shift.
    auto session = resolveServerSessionId(db, payload.value(u"sessionId"_s));
    if (!session)
        session = resolveServerSessionId(db, row.localSessionId);
    const QString id = session.value_or(row.localSessionId);
    if (id.isEmpty())
        throw LocalRefusal(u"La operación de caja no indica su turno: no se puede enviar al servidor."_s);
    return id;
}

// Tells the cashier about effects of an offline payment that show only once the server has applied
// it. The payment's own uuid is part of each notice key, so notices of different payments stay
// apart.
void tellAboutPayment(SyncContext& context, const data::PendingCashOpRow& row, const QJsonObject& answer)
{
    const auto surplus = data::jsonNumber(answer.value(u"excedenteUsd"_s));
    if (surplus && *surplus > 0) {
        context.notices.notify({ SyncNotice::Kind::Info, u"excedente-"_s + row.clientUuid,
            u"Un abono cobrado sin conexión pagaba más de lo que el cliente debía (otra caja ya había cobrado parte): $"_s
                + QString::number(*surplus, 'f', 2) + u" quedaron como saldo a favor del cliente."_s,
            kPaymentNoticeTime });
    }
    // A missing or non-array value reads as an empty list, so no notice is shown.
    const auto notes = answer.value(u"fxNoteIds"_s).toArray();
    if (!notes.isEmpty()) {
        context.notices.notify({ SyncNotice::Kind::Warning, u"diferencial-"_s + row.clientUuid,
            u"Un abono que se cobró sin conexión acaba de subir y generó "_s + QString::number(notes.size())
                + u" nota(s) de débito por diferencial cambiario. Imprímala(s) hoy desde «Notas fiscales pendientes»: "
                  u"si sale otro día, su monto cae en otro cierre."_s,
            kPaymentNoticeTime });
    }
}

// The server's open shift of the till, when it is this very opening (opened within a second of it).
// Settles an opening whose answer did not say which shift it made (a 409, or a 2xx without an id).
QCoro::Task<std::optional<QString>> sameOpeningOnServer(
    SyncContext* context, data::PendingCashOpRow row, QJsonObject payload, bool* serverHasShift)
{
    // The flag lets the caller tell "no shift open" from "another shift open", as both return no
    // id. It points to a local of the awaiting coroutine, which stays alive during the wait.
    RequestOptions options;
    options.query.append({ u"terminalId"_s, row.terminalId });
    const QString path = endpoints.cashSessions.current;
    std::optional<BackendResponse> answer;
    try {
        answer = co_await context->client.get(path, options);
    } catch (const BackendError& error) {
        // No open shift at the server.
        if (getHttpStatus(error) != 404)
            throw;
    }
    *serverHasShift = false;
    if (!answer)
        co_return std::nullopt;
    const auto current = answer->data.toObject();
    const auto serverId = current.value(u"id"_s).toString();
    *serverHasShift = !serverId.isEmpty();
    if (serverId.isEmpty())
        co_return std::nullopt;
    const auto clientOpenedAt = parseSqliteUtc(payload.value(u"clientOpenedAt"_s).toString());
    const auto serverOpenedAt = parseSqliteUtc(current.value(u"openedAt"_s).toString());
    // Both times must be readable and less than a second apart, in either direction: 10:00:00.400
    // against 10:00:01.200 differs by 800 ms and matches, while exactly 1000 ms does not.
    if (clientOpenedAt && serverOpenedAt && std::llabs(clientOpenedAt->msecsTo(*serverOpenedAt)) < kSameOpeningMs)
        co_return serverId;
    co_return std::nullopt;
}

QCoro::Task<> post(SyncContext* context, data::PendingCashOpRow row)
{
    auto& db = context->db;
    // Posts the operation by type and returns normally only if it was accepted or, for an opening,
    // matched to the server's shift. An unreadable payload is refused before anything is sent.
    const auto stored = data::parseJsonObject(row.payloadJson);
    if (!stored)
        throw LocalRefusal(u"La operación de caja guardada en la cola no se puede leer: no se envía al servidor."_s);
    QJsonObject payload = *stored;
    RequestOptions options;
    // The key is the row's uuid, so each retry of the same operation carries the same one.
    options.headers.append({ "Idempotency-Key", row.clientUuid.toUtf8() });

    if (row.opType == kOpen) {
        std::exception_ptr conflict;
        try {
            const QString path = endpoints.cashSessions.open;
            const QJsonValue value = payload;
            const auto answer = co_await context->client.post(path, value, options);
            const auto serverId = answer.data.toObject().value(u"id"_s).toString();
            if (!serverId.isEmpty()) {
                data::markLocalCashSessionSynced(db, context->clock, row.localSessionId, serverId);
                co_return;
            }
        } catch (...) {
            if (getHttpStatus(std::current_exception()) != 409)
                throw;
            // Kept for later because a coroutine cannot await inside a catch handler, and the
            // server's open shift still has to be looked up. It stays null when the server
            // accepted the opening without giving an id.
            conflict = std::current_exception();
        }
        // The shift is re-keyed only through the server's own id: without it, every sale of the shift
        // would go up under the till's local id and be refused.
        bool serverHasShift = false;
        const auto serverId = co_await sameOpeningOnServer(context, row, payload, &serverHasShift);
        if (serverId) {
            data::markLocalCashSessionSynced(db, context->clock, row.localSessionId, *serverId);
            co_return;
        }
        // Without a match there are three endings: accepted without an id gives
        // APERTURA_SIN_TURNO, a 409 with no shift open rethrows the original conflict, and a 409
        // with a different shift open gives OTRO_TURNO_ABIERTO with the conflict chained to it.
        if (!conflict)
            throw ChainedError(APERTURA_SIN_TURNO);
        if (!serverHasShift)
            std::rethrow_exception(conflict);
        throw ChainedError(OTRO_TURNO_ABIERTO, conflict);
    }

    if (row.opType == kReceivablePayment) {
        if (payload.contains(u"cashSessionId"_s)) {
            // The local id is swapped only when the server's is known; otherwise the payload keeps
            // what it had.
            if (const auto server = resolveServerSessionId(db, payload.value(u"cashSessionId"_s)))
                payload.insert(u"cashSessionId"_s, *server);
        }
        if (missing(payload, u"clientUuid"_s))
            payload.insert(u"clientUuid"_s, row.clientUuid);
        const QString path = endpoints.accountsReceivable.posPayment;
        const QJsonValue value = payload;
        const auto answer = co_await context->client.post(path, value, options);
        tellAboutPayment(*context, row, answer.data.toObject());
        co_return;
    }

    if (row.opType == kMovement || row.opType == kClose) {
        // Resolved before the removal below, because pathSession reads the session from the
        // payload; the id then travels in the path and not in the body.
        const QString session = pathSession(db, row, payload);
        payload.remove(u"sessionId"_s);
        QString path;
        if (row.opType == kMovement) {
            if (missing(payload, u"clientUuid"_s))
                payload.insert(u"clientUuid"_s, row.clientUuid);
            path = endpoints.cashSessions.movements(session);
        } else {
            path = endpoints.cashSessions.close(session);
        }
        const QJsonValue value = payload;
        co_await context->client.post(path, value, options);
        co_return;
    }

    // Never guessed as a closing: an operation the till does not know could close a shift by mistake.
    throw LocalRefusal(u"La caja no reconoce la operación «%1»: no se envía al servidor."_s.arg(row.opType.left(60)));
}

QCoro::Task<> upload(SyncContext* context, data::PendingCashOpRow row)
{
    auto& db = context->db;
    data::markCashOpSyncing(db, row.clientUuid);
    // Held outside the handler because the report below is awaited, which is not allowed inside a
    // catch.
    std::exception_ptr failure;
    try {
        co_await post(context, row);
        data::markCashOpSynced(db, row.clientUuid);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // The queue state is settled before the report is awaited, so the row does not stay marked as
    // syncing while that request runs.
    if (leavesRecordAsItWas(failure))
        putBack(db, row);
    else
        data::markCashOpFailed(db, row.clientUuid, errorMessage(failure, u"Error al sincronizar cash op"_s));
    const QJsonObject reportContext { { u"clientUuid"_s, row.clientUuid }, { u"op"_s, row.opType } };
    // The row still carries the error from before this attempt, which lets the report compare the
    // new failure with the previous one.
    co_await reportFirstRejection(
        context->client, cashOpLabel(row.opType), failure, row.lastError, reportContext, row.terminalId);
    std::rethrow_exception(failure);
}

} // namespace

QString cashOpLabel(const QString& opType)
{
    if (opType == kClose)
        return u"un cierre de caja"_s;
    if (opType == kMovement)
        return u"una carga o un retiro"_s;
    if (opType == kOpen)
        return u"una apertura de caja"_s;
    if (opType == kReceivablePayment)
        return u"un abono a una deuda"_s;
    return u"una operación de caja"_s;
}

// Finds the shift an operation belongs to: the first non-empty text under "sessionId" or
// "cashSessionId", else the row's local session. An unreadable payload counts as empty here, so
// the lookup falls back instead of refusing as post does.
QString sessionOfCashOp(const data::PendingCashOpRow& row)
{
    const auto payload = data::parseJsonObject(row.payloadJson).value_or(QJsonObject());
    for (const auto* key : { u"sessionId", u"cashSessionId" }) {
        const auto value = payload.value(QString::fromUtf16(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return row.localSessionId;
}

// Copies the row, so the caller may change or drop its own while the upload is waiting; the
// context is held by pointer and must outlive the task.
QCoro::Task<> uploadPendingCashOp(SyncContext& context, const data::PendingCashOpRow& row)
{
    data::PendingCashOpRow copy = row;
    return upload(&context, copy);
}

} // namespace talmir::sync
