#pragma once

// Which shift the terminal has open: the server's answer, mirrored, with the till's own record of a
// shift opened offline standing in while the server cannot be reached or before that opening went up.

#include "cash/cash_session.h"
#include "platform/clock.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::cash {

struct CurrentSessionContext
{
    db::Database& db;
    BackendClient& client;
    const Clock& clock;
    // Told the id of the server's open shift once it is mirrored (the drawer's snapshot refresh).
    std::function<void(const QString& sessionId)> onServerShift {};
};

// A close of the terminal that still has to go up (pending or syncing). A close the server refused
// does not count: it must not hold the till's next shift. A failing read counts as none.
bool hasQueuedClose(db::Database& db, const QString& terminalId);

// The terminal's open shift, or none:
// - the server's open shift is mirrored ("synced") and answered, unless a close of the terminal is
//   still queued (the shift counts as closed) or the till holds a shift opened offline whose opening
//   is still queued (that one stays the till's shift: its upload re-keys it or waits for the server's
//   older shift to be closed);
// - without a server shift, a mirrored "synced" shift is forgotten and a "pending" one is answered;
// - without an answer (no connection, status 500 and above) the mirror answers.
// The server's "none" may come as an empty body or a 404. Any other failure, and an answer about
// another terminal, is thrown and changes nothing.
QCoro::Task<std::optional<CashSession>> fetchCurrentCashSession(CurrentSessionContext context, QString terminalId);

// Writes a shift to the terminal's mirror row (replacing the terminal's previous row).
void mirrorCashSession(db::Database& db, const Clock& clock, const CashSession& session, const QString& terminalId,
    const QString& syncStatus);

} // namespace talmir::cash
