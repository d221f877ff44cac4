#pragma once

#include "db/database.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace talmir::data {

// The cache of recent sales and returns (local_sale_tickets): as the server answered them, or as the
// till built them offline under their client UUID until the upload re-keys them.
struct LocalSaleTicketRow
{
    QString id;
    std::optional<qint64> ticketNumber;
    QString provisionalNumber; // empty when none
    QString terminalId;
    QString branchId;
    QString cashSessionId;
    QString customerId; // empty when none
    QString status; // "finalized" or "voided"
    QString type; // "sale" or "return"
    double totalUsd = 0;
    double exchangeRateUsdBs = 0;
    QString createdAt;
    QString payloadJson;
    QString cachedAt;
    QString syncStatus; // "synced" or "pending"
};

struct LocalSaleTicketRecord
{
    QString id;
    std::optional<qint64> ticketNumber;
    QString provisionalNumber; // empty: none
    QString terminalId;
    QString branchId;
    QString cashSessionId;
    QString customerId; // empty: none
    QString status;
    QString type;
    double totalUsd = 0;
    double exchangeRateUsdBs = 0;
    QString createdAt;
    QJsonObject payload;
    QString syncStatus = QStringLiteral("synced");
};

// Where a sale stands: queued, uploaded, with which fiscal document.
struct LocalSaleState
{
    std::optional<QString> enCola; // the queue row's status; none when not queued
    std::optional<QString> documentoFiscal;
    bool subidaIncierta = false;
    std::optional<qint64> ticketNumber; // set once the cached row was re-keyed to the server's id
    std::optional<QString> idEnElServidor;
};

struct DeferredInvoice
{
    QJsonObject sale; // the sale as the server or the caller holds it; its "id" names the cached row
    QString documentNumber;
    QString emittedAt;
    QString machineSerial;
};

struct SyncedTicket
{
    QString clientUuid;
    QString backendId;
    std::optional<qint64> ticketNumber;
};

struct CachedDocument
{
    QString type;
    QString createdAt;
    QString payloadJson;
};

void upsertLocalSaleTicket(db::Database& db, const Clock& clock, const LocalSaleTicketRecord& ticket);

// Deletes uploaded rows created more than `days` days ago; rows not yet uploaded always stay.
void purgeOldLocalSaleTickets(db::Database& db, const Clock& clock, int days = 30);

void markLocalSaleTicketVoided(db::Database& db, const QString& id);

// Re-keys the cached copy of an uploaded document to the server's id and number. When the server's
// copy was pulled in meanwhile, both become one row under the server's id: the server's values win
// and the till's own payload fields fill what the server's copy lacks.
void markLocalSaleTicketSynced(db::Database& db, const SyncedTicket& synced);

std::optional<LocalSaleTicketRow> findLocalSaleTicketById(db::Database& db, const QString& id);

// What tells one document of this till from another: its client UUID, kind ("sale" or "return"),
// provisional number (sales) and terminal.
struct DocumentIdentity
{
    QString clientUuid;
    QString type;
    QString provisionalNumber; // empty: none
    QString terminalId; // empty: not known
};

// True when the cached row under the server's id `serverId` is known to be another document: another
// kind, another client UUID, another provisional number or another terminal. A server answer naming such
// an id cannot be this document's. A row that tells nothing of its own (a pulled copy without those
// fields) is taken as this document's server copy.
bool serverIdHeldByAnotherDocument(db::Database& db, const QString& serverId, const DocumentIdentity& own);

// By row id, else the first sale whose payload "id" or "clientUuid" is that id.
std::optional<LocalSaleTicketRow> findLocalSaleByAnyId(db::Database& db, const QString& id);

// The latest sale carrying that fiscal document number (compared as stored).
std::optional<LocalSaleTicketRow> findLocalSaleTicketByFiscalDocument(db::Database& db, const QString& number);

// A row of the terminal whose server number, provisional number or fiscal number is `number`
// (a number or a text; the server number is read from the text's leading digits).
std::optional<LocalSaleTicketRow> findLocalSaleTicketByNumber(
    db::Database& db, const QString& terminalId, const QString& number);
std::optional<LocalSaleTicketRow> findLocalSaleTicketByProvisionalGlobal(db::Database& db, const QString& number);
std::optional<LocalSaleTicketRow> findLocalSaleTicketByNumberInBranch(
    db::Database& db, const QString& branchId, const QString& number);

// What the cashier typed ("#00123", a provisional number, a fiscal number): up to 50 rows of the
// branch, the till's own first, then the latest.
QList<LocalSaleTicketRow> findLocalSaleTicketsByNumberInBranch(
    db::Database& db, const QString& branchId, const QString& terminalId, const QString& typed);

// Quantity already returned per sale item (keyed by saleTicketItemId, else referenceItemId, else
// productId), from cached and queued returns, each return counted once.
QMap<QString, double> getReturnedQuantitiesByItem(db::Database& db, const QString& saleId);

// Records a fiscal invoice printed after the sale was registered.
void anotarFacturaDiferida(db::Database& db, const Clock& clock, const DeferredInvoice& invoice);

// Finalized documents created after `since` (all when empty), oldest first.
QList<CachedDocument> findLocalTicketsSince(db::Database& db, const QString& since = {});

LocalSaleState leerVentaDeLaCola(db::Database& db, const QString& clientUuid, const QString& provisionalNumber = {});

} // namespace talmir::data
