#include "sync/ticket_upload.h"

#include "core/backend_client.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/cash_repository.h"
#include "data/tickets_repository.h"
#include "data/till_values.h"
#include "sync/error_log.h"
#include "sync/upload_failure.h"

#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTicketUpload, "talmir.sync.tickets")

using namespace Qt::StringLiterals;

namespace talmir::sync {

namespace {

bool isReturn(const QString& type)
{
    return type == u"return"_s;
}

// The accepted sale's number; one beyond range is left unknown (the sale is up all the same).
std::optional<qint64> ticketNumberOf(const QJsonValue& value)
{
    try {
        if (value.isDouble())
            return data::jsonInteger(value, u"ticketNumber"_s, 0);
    } catch (const data::NumberOutOfRange& error) {
        qCWarning(lcTicketUpload).noquote() << QString::fromUtf8(error.what());
        return std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        const auto number = value.toString().trimmed().toLongLong(&ok);
        if (ok && number >= 0)
            return number;
    }
    return std::nullopt;
}

// Back as it was before this try: a refused row keeps its status and text (its refusal was already
// reported), any other row waits "pending".
void putBack(db::Database& db, const data::PendingTicketRow& row)
{
    if (row.syncStatus == u"failed"_s && !row.lastError.isEmpty())
        data::markFailed(db, row.clientUuid, row.lastError);
    else
        data::devolverALaCola(db, row.clientUuid);
}

QCoro::Task<> upload(SyncContext* context, data::PendingTicketRow row)
{
    auto& db = context->db;
    data::markSyncing(db, row.clientUuid);
    std::exception_ptr failure;
    try {
        const auto stored = data::parseJsonObject(row.payloadJson);
        if (!stored)
            throw LocalRefusal(u"El documento guardado en la cola no se puede leer: no se envía al servidor."_s);
        QJsonObject body = cuerpoQueSube(row.type, *stored);
        if (body.contains(u"cashSessionId"_s)) {
            if (const auto server = resolveServerSessionId(db, body.value(u"cashSessionId"_s)))
                body.insert(u"cashSessionId"_s, *server);
        }
        RequestOptions options;
        options.headers.append({ "Idempotency-Key", row.clientUuid.toUtf8() });
        const QString path = isReturn(row.type) ? endpoints.sales.returns : endpoints.sales.tickets;
        const QJsonValue value = body;
        const auto answer = co_await context->client.post(path, value, options);

        const auto ticket = answer.data.toObject();
        const auto serverId = ticket.value(u"id"_s).toString();
        // An id the till holds for another document cannot be this one's: re-keying would overwrite that
        // document's copy. The record stays, refused with the reason, and goes up again under its key.
        if (data::serverIdHeldByAnotherDocument(db, serverId,
                { row.clientUuid, isReturn(row.type) ? u"return"_s : u"sale"_s,
                    stored->value(u"provisionalNumber"_s).toString(), row.terminalId })) {
            throw ChainedError(u"El servidor contestó con el id %1, que en esta caja es de otro documento: no se da "
                               "por subido."_s.arg(serverId.left(80)));
        }

        data::markSynced(db, row.clientUuid);
        // Re-keyed even without a ticket number, so that the cache never holds the document twice
        // (once under the client UUID, once under the server's id after the next pull).
        if (!serverId.isEmpty()) {
            data::markLocalSaleTicketSynced(
                db, { row.clientUuid, serverId, ticketNumberOf(ticket.value(u"ticketNumber"_s)) });
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    if (leavesRecordAsItWas(failure))
        putBack(db, row);
    else
        data::markFailed(db, row.clientUuid, errorMessage(failure, u"Error desconocido al sincronizar"_s));
    const QJsonObject reportContext { { u"clientUuid"_s, row.clientUuid }, { u"type"_s, row.type } };
    co_await reportFirstRejection(context->client, isReturn(row.type) ? u"una devolución"_s : u"una venta"_s, failure,
        row.lastError, reportContext, row.terminalId);
    std::rethrow_exception(failure);
}

} // namespace

QJsonObject cuerpoQueSube(const QString& kind, const QJsonObject& payload)
{
    QJsonObject body = payload;
    body.remove(isReturn(kind) ? u"storeCreditCustomerId"_s : u"localDetail"_s);
    return body;
}

std::optional<QString> resolveServerSessionId(db::Database& db, const QJsonValue& sessionId)
{
    if (!sessionId.isString())
        return std::nullopt;
    return resolveServerSessionId(db, sessionId.toString());
}

std::optional<QString> resolveServerSessionId(db::Database& db, const QString& sessionId)
{
    if (sessionId.isEmpty())
        return std::nullopt;
    try {
        if (auto server = data::resolveSessionId(db, sessionId))
            return server;
    } catch (...) {
        // Not known, as far as this upload can tell.
    }
    return sessionId;
}

QCoro::Task<> uploadPendingTicket(SyncContext& context, const data::PendingTicketRow& row)
{
    data::PendingTicketRow copy = row;
    return upload(&context, copy);
}

} // namespace talmir::sync
