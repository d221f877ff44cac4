#include "app/current_cash_session.h"

#include "cash/current_session.h"
#include "core/cash_session_keys.h"

namespace talmir {

namespace {

QCoro::Task<std::optional<QJsonObject>> fetch(BackendClient& client, db::Database& db, QString terminalId)
{
    // The frame reads the shift on the wall clock; only the mirror's cache stamp depends on it.
    static const SystemClock clock;
    const cash::CurrentSessionContext context { db, client, clock };
    const auto session = co_await cash::fetchCurrentCashSession(context, terminalId);
    if (!session)
        co_return std::nullopt;
    co_return session->toJson();
}

} // namespace

QueryKey currentCashSessionKey(const QString& terminalId)
{
    return cash::cashSessionKeys::current(terminalId);
}

QCoro::Task<std::optional<QJsonObject>> fetchCurrentCashSession(
    BackendClient& client, db::Database& db, const QString& terminalId)
{
    QString id = terminalId;
    return fetch(client, db, id);
}

} // namespace talmir
