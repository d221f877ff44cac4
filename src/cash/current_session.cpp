/*
 * Settles which shift a terminal has open by weighing the server's answer against the local mirror
 * row and the queued cash operations. fetchCurrentCashSession reads the mirror before it sends the
 * request, then judges the outcome in a fixed order: failure, wrong terminal, open shift, no
 * shift. The mirror row is the state the calls share: an accepted server shift is written to it
 * and a later call without connection is answered from it.
 */
#include "cash/current_session.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "data/cash_repository.h"

using namespace Qt::StringLiterals;

namespace talmir::cash {

namespace {

// Writes to pending only when it returns a shift, so the caller has to start it at false.
std::optional<CashSession> mirroredOpenShift(db::Database& db, const QString& terminalId, bool* pending)
{
    const auto row = data::findLocalCashSessionByTerminal(db, terminalId);
    if (!row || row->status == SESSION_CLOSED)
        return std::nullopt;
    // An unreadable payload gives an empty session instead of none; the columns copied below still
    // supply the id, terminal, branch and opening amounts.
    auto session = CashSession::fromJson(row->payload).value_or(CashSession {});
    // The row's own id wins: the payload may predate the re-keying of an offline opening.
    session.id = row->id;
    session.terminalId = row->terminalId;
    session.branchId = row->branchId;
    session.status = SESSION_OPEN;
    if (session.openedAt.isEmpty())
        session.openedAt = row->openedAt;
    session.openingAmountUsd = row->openingAmountUsd;
    session.openingAmountBs = row->openingAmountBs;
    *pending = row->syncStatus == u"pending"_s;
    return session;
}

} // namespace

bool hasQueuedClose(db::Database& db, const QString& terminalId)
{
    try {
        for (const auto& op : data::listPendingCashOps(db)) {
            if (op.opType == u"close"_s && op.terminalId == terminalId && op.syncStatus != u"failed"_s)
                return true;
        }
    } catch (const std::exception&) { }
    return false;
}

void mirrorCashSession(db::Database& db, const Clock& clock, const CashSession& session, const QString& terminalId,
    const QString& syncStatus)
{
    data::LocalCashSession row;
    row.id = session.id;
    // A shift that names no terminal is filed under the one asked about, since the mirror is
    // looked up by terminal.
    row.terminalId = session.terminalId.isEmpty() ? terminalId : session.terminalId;
    row.branchId = session.branchId;
    row.status = session.status;
    row.openedAt = session.openedAt;
    row.closedAt = session.closedAt;
    row.openingAmountUsd = session.openingAmountUsd;
    row.openingAmountBs = session.openingAmountBs;
    row.closingDeclaredUsd = session.closingDeclaredUsd;
    row.payload = session.toJson();
    row.syncStatus = syncStatus;
    data::upsertLocalCashSession(db, clock, row);
}

QCoro::Task<std::optional<CashSession>> fetchCurrentCashSession(CurrentSessionContext context, QString terminalId)
{
    auto& db = context.db;
    bool localPending = false;
    const auto local = mirroredOpenShift(db, terminalId, &localPending);

    std::optional<CashSession> server;
    std::exception_ptr failure;
    try {
        RequestOptions options;
        options.query.append({ u"terminalId"_s, terminalId });
        const auto answer = co_await context.client.get(endpoints.cashSessions.current, options);
        server = CashSession::fromJson(answer.data);
    } catch (...) {
        failure = std::current_exception();
    }
    // A 404 passes through with server empty and ends in the no-shift branch at the bottom.
    if (failure && getHttpStatus(failure) != 404) {
        if (isRetryableBackendError(failure))
            co_return local;
        std::rethrow_exception(failure);
    }
    if (server && !server->terminalId.isEmpty() && server->terminalId != terminalId)
        throw ChainedError(u"El servidor respondió con la jornada de otra caja."_s);

    if (server && server->isOpen()) {
        // Comes before the queued-close test: with a close and a newer offline opening both
        // queued, the new shift is answered instead of none.
        if (local && localPending && data::aperturaSinSubir(db, local->id))
            co_return local;
        if (hasQueuedClose(db, terminalId))
            co_return std::nullopt;
        mirrorCashSession(db, context.clock, *server, terminalId, u"synced"_s);
        if (context.onServerShift)
            context.onServerShift(server->id);
        co_return server;
    }
    // localPending is also false when there is no local shift, so the return below then gives
    // none.
    if (local && !localPending)
        data::clearLocalCashSession(db, terminalId);
    co_return localPending ? local : std::nullopt;
}

} // namespace talmir::cash
