#pragma once

#include "db/database.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace talmir::data {

// The upload queue of sales and returns (pending_tickets). One row per document, keyed by its client
// UUID, which is also the upload's idempotency key. Rows go "pending" → "syncing" → deleted, or
// "failed" (with last_error) or back to "pending".
struct PendingTicketRow
{
    QString clientUuid;
    QString cashSessionId;
    QString terminalId;
    QString branchId;
    QString customerId; // empty when none
    double exchangeRateUsdBs = 0;
    QString payloadJson; // the exact body to post
    QString type; // "sale" or "return"
    QString syncStatus;
    qint64 syncAttempts = 0;
    QString lastError; // empty when none
    QString createdAt;
    QString provisionalNumber; // empty when none
};

struct NewPendingTicket
{
    QString clientUuid;
    QString cashSessionId;
    QString terminalId;
    QString branchId;
    QString customerId; // empty: none
    double exchangeRateUsdBs = 0;
    QJsonObject payload;
    QString type = QStringLiteral("sale");
    QString provisionalNumber; // empty: none
};

enum class EnqueueOutcome {
    Queued,
    // A row with that client UUID is already waiting; it is kept as it was first stored, since
    // the body of a queued document is re-sent unchanged.
    AlreadyQueued,
};

EnqueueOutcome enqueuePendingTicket(db::Database& db, const NewPendingTicket& ticket);

// Outstanding rows ("pending", "syncing", "failed"), oldest first.
QList<PendingTicketRow> listPendingTickets(db::Database& db);

void markSyncing(db::Database& db, const QString& clientUuid);
void markSynced(db::Database& db, const QString& clientUuid);
void devolverALaCola(db::Database& db, const QString& clientUuid);
void markFailed(db::Database& db, const QString& clientUuid, const QString& error);

struct DiscardedItem
{
    QString productId;
    double quantity = 0;
    QString prescriptionItemId; // empty when none
};

// Drops a queued sale voided before it was uploaded, with its cached copy, and gives its items so
// the caller can put the stock back and undo the dispensing. Only a "pending" or "failed" row is
// dropped; for any other (missing, or "syncing" because an upload may be under way) nothing changes
// and the result is empty.
std::optional<QList<DiscardedItem>> discardLocalPendingTicket(db::Database& db, const QString& clientUuid);

// The sale charges the customer's own money: a payment on credit ("CREDITO") or with store credit
// ("CREDITO_FAVOR"), or change left as store credit. Such a sale cannot go up without its customer.
bool chargesCustomerAccount(const QJsonObject& payload);

// A queued sale that waits for a customer created here, whom the server does not take, goes up as a
// sale without customer: its payload and row lose the customer link. Only a sale never sent (no attempt
// yet), whose customer is still queued for creation and whose payment charges nothing to that customer;
// false, with nothing changed, for any other.
bool sendPendingSaleWithoutCustomer(db::Database& db, const QString& clientUuid);

// Effects of queued documents that the server's figures do not show yet (USD, four decimals).
double sumUnsyncedCreditUsd(db::Database& db, const QString& customerId);
double sumUnsyncedStoreCreditUsd(db::Database& db, const QString& customerId);
double sumUnsyncedStoreCreditIssuedUsd(db::Database& db, const QString& customerId);

struct UnsyncedSaleItem
{
    QString productId;
    double quantity = 0;
};

// Items of the branch's queued sales, one entry per item in queue order.
QList<UnsyncedSaleItem> unsyncedSaleItems(db::Database& db, const QString& branchId);

// Quantity dispensed per prescription item by queued sales.
QMap<QString, double> unsyncedPrescriptionDispenses(db::Database& db);

} // namespace talmir::data
