/*
 * Builds ticket rows by chained setters and inserts them with raw SQL, one builder for each of two
 * tables. The constructor takes the row's id, setters overwrite defaults held in the object, and
 * nothing reaches the database until put(). The helpers at the end turn JSON into payload text and
 * read a single value back.
 */
#include "raw_ticket_rows.h"

#include <QJsonDocument>

namespace talmir::test {

namespace {

QVariant textOrNull(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

QueuedTicket::QueuedTicket(QString clientUuid)
    : m_clientUuid(std::move(clientUuid))
{ }

// Writes the same member as payloadText(), so the later call wins. Like the other setters it
// returns the object itself, so a chain begun on a temporary should end in put() within the same
// statement.
QueuedTicket& QueuedTicket::payload(const QJsonObject& payload)
{
    m_payload = jsonText(payload);
    return *this;
}

// The text is kept as given, without parsing, which allows payloads that are not valid JSON.
QueuedTicket& QueuedTicket::payloadText(QString text)
{
    m_payload = std::move(text);
    return *this;
}

QueuedTicket& QueuedTicket::type(QString type)
{
    m_type = std::move(type);
    return *this;
}

// Fills the sync_status column; in CachedTicket that is the job of syncStatus(), and status()
// fills a separate column.
QueuedTicket& QueuedTicket::status(QString status)
{
    m_status = std::move(status);
    return *this;
}

QueuedTicket& QueuedTicket::customer(QString customerId)
{
    m_customerId = std::move(customerId);
    return *this;
}

QueuedTicket& QueuedTicket::branch(QString branchId)
{
    m_branchId = std::move(branchId);
    return *this;
}

QueuedTicket& QueuedTicket::terminal(QString terminalId)
{
    m_terminalId = std::move(terminalId);
    return *this;
}

QueuedTicket& QueuedTicket::createdAt(QString createdAt)
{
    m_createdAt = std::move(createdAt);
    return *this;
}

// Leaves the builder unchanged, so it can be altered and put again; the client uuid, however, is
// fixed at construction.
void QueuedTicket::put(db::Database& db) const
{
    // The session and the rate 40 are literals, so 8 values are bound for 10 columns. A new setter
    // needs its placeholder and its value at the same position.
    db.execute(QStringLiteral("INSERT INTO pending_tickets (client_uuid, cash_session_id, terminal_id, branch_id, "
                              "customer_id, exchange_rate_usd_bs, payload_json, type, sync_status, created_at) "
                              "VALUES (?, 'session-1', ?, ?, ?, 40, ?, ?, ?, ?)"),
        { m_clientUuid, m_terminalId, m_branchId, textOrNull(m_customerId), m_payload, m_type, m_status, m_createdAt });
}

CachedTicket::CachedTicket(QString id)
    : m_id(std::move(id))
{ }

CachedTicket& CachedTicket::payload(const QJsonObject& payload)
{
    m_payload = jsonText(payload);
    return *this;
}

CachedTicket& CachedTicket::payloadText(QString text)
{
    m_payload = std::move(text);
    return *this;
}

CachedTicket& CachedTicket::type(QString type)
{
    m_type = std::move(type);
    return *this;
}

CachedTicket& CachedTicket::status(QString status)
{
    m_status = std::move(status);
    return *this;
}

CachedTicket& CachedTicket::syncStatus(QString syncStatus)
{
    m_syncStatus = std::move(syncStatus);
    return *this;
}

// Once set, even 0 is stored as a number; only a builder on which this was never called leaves the
// ticket number out.
CachedTicket& CachedTicket::ticketNumber(qint64 number)
{
    m_ticketNumber = number;
    return *this;
}

// Empty text counts as unset, because put() passes it through textOrNull().
CachedTicket& CachedTicket::provisional(QString number)
{
    m_provisional = std::move(number);
    return *this;
}

CachedTicket& CachedTicket::customer(QString customerId)
{
    m_customerId = std::move(customerId);
    return *this;
}

CachedTicket& CachedTicket::branch(QString branchId)
{
    m_branchId = std::move(branchId);
    return *this;
}

CachedTicket& CachedTicket::terminal(QString terminalId)
{
    m_terminalId = std::move(terminalId);
    return *this;
}

CachedTicket& CachedTicket::totalUsd(double total)
{
    m_totalUsd = total;
    return *this;
}

// Bound as text without conversion. The default here is ISO with milliseconds and "Z", while
// QueuedTicket's has a space and no zone, so keep to the form of the table concerned.
CachedTicket& CachedTicket::createdAt(QString createdAt)
{
    m_createdAt = std::move(createdAt);
    return *this;
}

void CachedTicket::put(db::Database& db) const
{
    // Twelve values for 14 columns, as session and rate are literals. The status comes before the
    // type and the sync status comes last; all three are text, so a swap would go unnoticed by the
    // compiler.
    db.execute(QStringLiteral("INSERT INTO local_sale_tickets (id, ticket_number, provisional_number, terminal_id, "
                              "branch_id, cash_session_id, customer_id, status, type, total_usd, "
                              "exchange_rate_usd_bs, created_at, payload_json, sync_status) "
                              "VALUES (?, ?, ?, ?, ?, 'session-1', ?, ?, ?, ?, 40, ?, ?, ?)"),
        { m_id, m_ticketNumber ? QVariant(*m_ticketNumber) : QVariant(), textOrNull(m_provisional), m_terminalId,
            m_branchId, textOrNull(m_customerId), m_status, m_type, m_totalUsd, m_createdAt, m_payload, m_syncStatus });
}

QString jsonText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QVariant scalar(db::Database& db, const QString& sql, const QVariantList& values)
{
    const auto rows = db.select(sql, values);
    // No row gives an invalid QVariant, which a test can tell apart from a stored 0 or empty text.
    if (rows.isEmpty() || rows.constFirst().isEmpty())
        return {};
    // Rows are keyed by column name; the statements given here name one column.
    return rows.constFirst().constBegin().value();
}

} // namespace talmir::test
