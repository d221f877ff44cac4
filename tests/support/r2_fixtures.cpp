/*
 * Inserts ticket rows straight into the two tables with SQL, from plain structs whose defaults a
 * test overrides, and offers helpers to build payload text and read one value back. Nothing checks
 * the payload or the states on the way in.
 */
#include "r2_fixtures.h"

#include <QJsonDocument>

namespace talmir::test {

namespace {

// Gives optional columns an invalid QVariant instead of an empty string, so an unset customer is
// not stored as a customer with an empty id.
QVariant textOrNull(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

void putQueuedTicket(db::Database& db, const QueuedTicketRow& row)
{
    db.execute(QStringLiteral("INSERT INTO pending_tickets (client_uuid, cash_session_id, terminal_id, branch_id, "
                              "customer_id, exchange_rate_usd_bs, payload_json, type, sync_status, created_at) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        { row.clientUuid, row.cashSessionId, row.terminalId, row.branchId, textOrNull(row.customerId),
            row.exchangeRateUsdBs, row.payloadJson, row.type, row.syncStatus, row.createdAt });
}

void putCachedTicket(db::Database& db, const CachedTicketRow& row)
{
    // The rate is the literal 40, so 13 values are bound for 14 columns; their order must follow
    // the column list. An unset ticketNumber goes in as an invalid QVariant, whereas 0 is kept as
    // a number.
    db.execute(QStringLiteral("INSERT INTO local_sale_tickets (id, ticket_number, provisional_number, terminal_id, "
                              "branch_id, cash_session_id, customer_id, status, type, total_usd, "
                              "exchange_rate_usd_bs, created_at, payload_json, sync_status) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 40, ?, ?, ?)"),
        { row.id, row.ticketNumber ? QVariant(*row.ticketNumber) : QVariant(), textOrNull(row.provisionalNumber),
            row.terminalId, row.branchId, row.cashSessionId, textOrNull(row.customerId), row.status, row.type,
            row.totalUsd, row.createdAt, row.payloadJson, row.syncStatus });
}

QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QVariant scalar(db::Database& db, const QString& sql, const QVariantList& values)
{
    const auto rows = db.select(sql, values);
    // Guards constFirst() and constBegin(), which need at least one row and one column.
    if (rows.isEmpty() || rows.constFirst().isEmpty())
        return {};
    // A row is keyed by column name; the statements used here name one column.
    return rows.constFirst().constBegin().value();
}

} // namespace talmir::test
