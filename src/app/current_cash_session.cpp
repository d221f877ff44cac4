#include "app/current_cash_session.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "data/cash_repository.h"

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

bool hasQueuedClose(db::Database& db, const QString& terminalId)
{
    try {
        for (const auto& op : data::listPendingCashOps(db)) {
            if (op.opType == u"close"_s && op.terminalId == terminalId)
                return true;
        }
    } catch (const std::exception&) { }
    return false;
}

struct LocalCandidate
{
    QJsonObject session;
    bool pending = false;
};

std::optional<LocalCandidate> localCandidate(db::Database& db, const QString& terminalId)
{
    const auto row = data::findLocalCashSessionByTerminal(db, terminalId);
    if (!row || row->status == u"closed"_s)
        return std::nullopt;
    QJsonObject session = row->payload;
    if (!session.contains(u"id"_s))
        session.insert(u"id"_s, row->id);
    session.insert(u"status"_s, row->status);
    if (!session.contains(u"openingAmountUsd"_s))
        session.insert(u"openingAmountUsd"_s, row->openingAmountUsd);
    if (!session.contains(u"openingAmountBs"_s))
        session.insert(u"openingAmountBs"_s, row->openingAmountBs);
    return LocalCandidate { session, row->syncStatus == u"pending"_s };
}

QCoro::Task<std::optional<QJsonObject>> fetch(BackendClient& client, db::Database& db, QString terminalId)
{
    const auto local = localCandidate(db, terminalId);
    std::optional<QJsonObject> server;
    bool answered = false;
    try {
        RequestOptions options;
        options.query = { { u"terminalId"_s, terminalId } };
        const auto answer = co_await client.get(endpoints.cashSessions.current, options);
        answered = true;
        if (answer.data.isObject() && !answer.data.toObject().value(u"id"_s).toString().isEmpty())
            server = answer.data.toObject();
    } catch (const std::exception& error) {
        if (getHttpStatus(error) == 404)
            answered = true;
        else if (!isRetryableBackendError(error))
            throw;
    }
    if (!answered)
        co_return local ? std::optional<QJsonObject>(local->session) : std::nullopt;
    if (server)
        co_return hasQueuedClose(db, terminalId) ? std::nullopt : server;
    if (local && local->pending)
        co_return local->session;
    co_return std::nullopt;
}

} // namespace

QueryKey currentCashSessionKey(const QString& terminalId)
{
    return { u"cash-session"_s, u"current"_s, terminalId };
}

QCoro::Task<std::optional<QJsonObject>> fetchCurrentCashSession(
    BackendClient& client, db::Database& db, const QString& terminalId)
{
    QString id = terminalId;
    return fetch(client, db, id);
}

} // namespace talmir
