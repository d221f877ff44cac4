#pragma once

// The till's cash session, the queue of shift operations done offline, the translation of offline
// session ids, the drawer's own ledger, the server's snapshot of the session and the offline X report.

#include "data/cash_x_report.h"
#include "db/database.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace talmir::data {

// Raised by the cash flows when an operation needs a shift opening that is still queued.
inline const QString APERTURA_SIN_SUBIR = QStringLiteral("La apertura de este turno todavía no subió.");

class AperturaSinSubirError : public std::runtime_error
{
public:
    AperturaSinSubirError()
        : std::runtime_error(APERTURA_SIN_SUBIR.toStdString())
    { }
    QString message() const { return APERTURA_SIN_SUBIR; }
};

// The terminal's row of `local_cash_sessions` (one per terminal).
struct LocalCashSession
{
    QString id {};
    QString terminalId {};
    QString branchId {};
    QString status {}; // "open" or "closed"
    QString openedAt {};
    QString closedAt {};
    double openingAmountUsd = 0;
    double openingAmountBs = 0;
    std::optional<double> closingDeclaredUsd {};
    std::optional<double> closingDeclaredBs {};
    QJsonObject payload {};
    QString syncStatus = QStringLiteral("synced");
    QString cachedAt {}; // filled when read
};

std::optional<LocalCashSession> findLocalCashSessionByTerminal(db::Database& db, const QString& terminalId);
std::optional<LocalCashSession> findLocalCashSessionById(db::Database& db, const QString& sessionId);

// A new session of the terminal replaces its previous row.
void upsertLocalCashSession(db::Database& db, const Clock& clock, const LocalCashSession& session);

// The queued opening `clientUuid` was accepted as `backendId`: the session, its id map and its
// banknotes move to the server's id (the banknotes become unsent again). One transaction.
void markLocalCashSessionSynced(
    db::Database& db, const Clock& clock, const QString& clientUuid, const QString& backendId);
void clearLocalCashSession(db::Database& db, const QString& terminalId);

// True while the "open" operation of that session is still queued (pending, syncing or failed).
bool aperturaSinSubir(db::Database& db, const QString& localSessionId);

// A row of `pending_cash_ops`; `payloadJson` is the body exactly as it will be sent.
struct PendingCashOpRow
{
    QString clientUuid {};
    QString opType {};
    QString terminalId {};
    QString branchId {};
    QString payloadJson {};
    QString localSessionId {};
    QString syncStatus {};
    qint64 syncAttempts = 0;
    QString lastError {};
    QString createdAt {};
    QString syncedAt {};
};

struct NewCashOp
{
    QString clientUuid {};
    QString opType {}; // "open", "close", "movement" or "receivable_payment"
    QString terminalId {};
    QString branchId {};
    QJsonObject payload {};
    QString localSessionId {};
};

void enqueuePendingCashOp(db::Database& db, const Clock& clock, const NewCashOp& op);

// Operations pending, syncing or failed, oldest first.
QList<PendingCashOpRow> listPendingCashOps(db::Database& db);
void markCashOpSyncing(db::Database& db, const QString& clientUuid);
void markCashOpSynced(db::Database& db, const QString& clientUuid);
// Back to the queue untouched after a network failure.
void devolverOperacionALaCola(db::Database& db, const QString& clientUuid);
void markCashOpFailed(db::Database& db, const QString& clientUuid, const QString& error);

// USD of the customer's payments on account still queued, to four decimals.
double sumUnsyncedReceivablePaymentsUsd(db::Database& db, const QString& customerId);

void rememberSessionId(db::Database& db, const Clock& clock, const QString& localId, const QString& backendId);
std::optional<QString> resolveSessionId(db::Database& db, const QString& localId);

// The id itself plus every id the map pairs with it.
QStringList sessionAliases(db::Database& db, const QString& sessionId);

// What this till did with the drawer outside a sale. The id names the fact: writing it twice keeps the first.
struct CashLedgerEntry
{
    QString id {};
    QString kind {}; // "deposit", "payout", "receivable_payment" or "debit_note"
    QString paymentMethod {};
    double amountUsd = 0;
    double amountBs = 0;
    QString posTerminalCode {};
    QString cardType {};
    QString sessionId {}; // filled when read
    QString createdAt {}; // filled when read
};
void anotarEnLaGaveta(db::Database& db, const Clock& clock, const QString& sessionId, const CashLedgerEntry& entry);

// A movement of the server's snapshot of the session.
struct ServerCashMovement
{
    QString id {};
    QString type {};
    QString paymentMethod {};
    double amountUsd = 0;
    double amountBs = 0;
    QString referenceType {};
    QString referenceId {};
    QString clientUuid {};
    QString createdAt {};
    QString posTerminalCode {};
    QString cardType {};
};

// A movement as the server sends it; amounts that are not numbers count as 0.
ServerCashMovement serverCashMovementFromJson(const QJsonObject& movement);

// Replaces the session's snapshot in one transaction.
void guardarFotoDeLaGaveta(
    db::Database& db, const Clock& clock, const QString& sessionId, const QList<ServerCashMovement>& movements);

// The shift's offline documents whose cash session is one of the given ids (every alias of the session).
using OfflineDocumentsLoader = std::function<QList<OfflineDrawerDocument>(const QStringList& cashSessionIds)>;

// Payment methods' kinds as stored; the built-in sets when the table is empty or unreadable.
MethodKinds loadMethodKinds(db::Database& db);

// The X report of the session without a connection, or nothing when the till has no such session.
std::optional<LocalXReport> getLocalXReport(
    db::Database& db, const Clock& clock, const QString& sessionId, const OfflineDocumentsLoader& documents);

struct PosChargeMoment
{
    QString punto {};
    QString at {};
};
// Every card charge of the shift on a point-of-sale terminal: documents' payments, then ledger entries.
QList<PosChargeMoment> cobrosConPuntoDelTurno(
    db::Database& db, const QString& sessionId, const OfflineDocumentsLoader& documents);

} // namespace talmir::data
