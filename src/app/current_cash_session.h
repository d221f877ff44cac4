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

// ["cash-session", "current", terminal id]: the key the drawer's screens share with the frame.
QueryKey currentCashSessionKey(const QString& terminalId);

// Whether the terminal has an open cash shift, for the frame's menus: the drawer's own reading of the
// current shift (cash/current_session.h), which mirrors the server's answer, stands in with the till's
// record while the server cannot be reached, and counts a close still queued as no shift. Non-retryable
// failures are thrown.
QCoro::Task<std::optional<QJsonObject>> fetchCurrentCashSession(
    BackendClient& client, db::Database& db, const QString& terminalId);

} // namespace talmir
