#pragma once

// Voiding a whole sale that has no printed invoice: on the server when the server holds it, as a discard
// of the till's queued copy when the server never got it, through the server's intake discard when it
// holds it half-received. Stock and the drawer's foreign-currency bills go back; a sale paid through a
// channel a void cannot pay back is refused.

#include "data/tickets_repository.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace talmir {
class BackendClient;
class Clock;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::fiscal {

// The refusal texts, shared with the sales screen.
namespace textosDeAnulacion {
QString conFactura(const QString& numero);
QString subidaSinRed();
QString inciertaSinRed();
QString yaAnulada();
QString sinDecision();
QString sigueSubiendo();
QString facturaIncierta();
} // namespace textosDeAnulacion

// Why a sale's own emission journal forbids voiding it: an invoice printed, or one whose printing is not
// known yet. None when it has none.
std::optional<QString> uncertainEmissionRefusal(db::Database& db, const QString& clientUuid);

// The display names of the payment methods a void cannot pay back, each once, in order of first
// appearance; empty codes are skipped.
QStringList nonRefundableMethods(const QStringList& codes);
// "Esta venta se cobró con …": the refusal for those names.
QString nonRefundableRefusal(const QStringList& names);

// What the server knows of a queued sale.
struct ServerSaleView
{
    struct Venta
    {
        QString id;
        std::optional<qint64> ticketNumber;
        QString status;
        bool conFactura = false;
        QString documentoFiscal;
    };
    QString estado; // "en-proceso", "registrada", "descartada" or anything else
    std::optional<Venta> venta;
};

struct VoidStep
{
    enum class Kind {
        Refuse,
        Wait,
        DiscardAtTill, // "descartar-en-la-caja"
        VoidOnServer, // "anular-en-el-servidor"
        AskServerDiscard, // "descartar"
    };
    Kind kind = Kind::Refuse;
    QString motivo; // Refuse
    QString waitReason; // Wait: "subiendo" or "recibiendo"
    QString serverSaleId; // VoidOnServer
    std::optional<qint64> ticketNumber; // VoidOnServer
};

// What a void has to do now, from the till's queue and the server's view (none: not asked or not
// reachable).
VoidStep decideQueuedSaleVoid(const data::LocalSaleState& queue, const std::optional<ServerSaleView>& server);

// GET por-caja. None on a network failure or an answer of 500 and above; any other failure, and an answer
// that cannot be read, throws.
QCoro::Task<std::optional<ServerSaleView>> fetchServerSaleState(BackendClient& client, QString clientUuid);

struct VoidOutcome
{
    enum class Result {
        Anulada,
        Descartada,
        NoSePuede,
    };
    Result resultado = Result::NoSePuede;
    std::optional<qint64> ticketNumber; // Anulada
    QString motivo; // NoSePuede
};

using VoidPause = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

struct SaleVoidContext
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    std::function<bool()> isOnline; // empty: online
    std::function<void()> uploadDrawer {}; // starts the drawer's upload; empty: none
    VoidPause pause {}; // empty: a real timer
};

struct QueuedSaleVoidRequest
{
    QString clientUuid;
    QString provisionalNumber; // empty: none
    std::optional<QString> branchId;
    QString reason;
    std::optional<QString> autorizadoPor;
    std::function<void(const QString&)> alEsperar {}; // told "subiendo" or "recibiendo" on each wait
};

// Throws when the server's void or discard fails, or when its view fails with a status below 500.
QCoro::Task<VoidOutcome> voidQueuedSale(SaleVoidContext context, QueuedSaleVoidRequest request);

struct RegisteredSaleRef
{
    QString id;
    QString clientUuid; // empty: none
};

// Voids a sale the server holds; the server's failure reaches the caller, the till's bookkeeping after it
// never does.
QCoro::Task<> voidRegisteredSale(SaleVoidContext context, RegisteredSaleRef sale, QString terminalId, QString reason,
    std::optional<QString> autorizadoPor);

// The drawer side of a void: the sale's incoming bills leave again in the given session, linked to their
// entry when it was made in that same session. Starts the drawer's upload without waiting.
void voidSale(const SaleVoidContext& context, const QString& saleReference, const QString& cashSessionId);

// Drops a queued sale the server never got and puts its stock and dispensing back; false when the queue
// row is missing or being uploaded.
bool discardQueuedSaleLocally(
    const SaleVoidContext& context, const QString& clientUuid, const std::optional<QString>& branchId);

} // namespace talmir::fiscal
