#pragma once

#include "core/query_cache.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir {

class BackendClient;
namespace db {
class Database;
}

// ["cash-session", "current", terminal id]: the key family the drawer's screens invalidate.
QueryKey currentCashSessionKey(const QString& terminalId);

// Whether the terminal has an open cash shift, for the frame's menus: the server's answer when it
// gives one, the till's own record of a shift opened offline otherwise, and the till's record when
// the server cannot be reached. A close done offline and still queued counts as no shift. Nothing is
// written. Non-retryable failures are thrown.
QCoro::Task<std::optional<QJsonObject>> fetchCurrentCashSession(
    BackendClient& client, db::Database& db, const QString& terminalId);

} // namespace talmir
