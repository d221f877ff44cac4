/*
 * Sets up database states for tests: inserts that SQLite itself refuses through a trigger, and
 * rows written straight into pending_tickets.
 */
#include "repository_case.h"

namespace talmir::test {

void failInsertsInto(
    const TempDatabase& temp, const QString& table, const QString& column, const QString& value, const QString& message)
{
    // Only test code builds these texts, from literals of the tests themselves.
    QString quotedValue = value;
    // The value ends up inside an SQL literal, since a trigger body takes no bound parameters;
    // doubling quotes turns O'Neil into O''Neil.
    quotedValue.replace(QLatin1Char('\''), QLatin1String("''"));
    QString quotedMessage = message;
    quotedMessage.replace(QLatin1Char('\''), QLatin1String("''"));
    // The name holds just table and column, so a second trigger for the same pair clashes even
    // with another value.
    temp.execRaw(QStringLiteral("CREATE TRIGGER falla_%1_%2 BEFORE INSERT ON %1 WHEN NEW.%2 = '%3'"
                                " BEGIN SELECT RAISE(ABORT, '%4'); END;")
                     .arg(table, column, quotedValue, quotedMessage));
}

void queueTicket(db::Database& db, const QString& clientUuid, const QString& terminalId, const QString& syncStatus,
    const QString& createdAt, const QString& cashSessionId)
{
    // Branch, rate and the empty JSON payload are the same for each queued row.
    db.execute(QStringLiteral("INSERT INTO pending_tickets (client_uuid, cash_session_id, terminal_id, branch_id,"
                              " exchange_rate_usd_bs, payload_json, sync_status, created_at)"
                              " VALUES (?, ?, ?, 'suc-1', 40, '{}', ?, ?)"),
        { clientUuid, cashSessionId, terminalId, syncStatus, createdAt });
}

} // namespace talmir::test
