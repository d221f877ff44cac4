#pragma once

// A charged sale reaches the server exactly once: posted with its client UUID as "Idempotency-Key", or
// kept in the upload queue (pending_tickets) when the post cannot be made or its outcome is unknown.
// A sale whose fiscal or contingency document was already printed is never lost, even when the server
// refuses it. Either way the sale is mirrored in local_sale_tickets, the local stock is consumed first
// expiry first and the dispensed quantities of prescription items are counted.

#include "core/liveness.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

namespace talmir {
class BackendClient;
class Clock;
class QueryCache;
namespace db {
class Database;
}
namespace sync {
class Connectivity;
}
} // namespace talmir

namespace talmir::payments {

// The body of a sale, as the sales screen builds it: the same object is posted and queued. Its
// "localDetail" is for the till's own mirror and never goes up.
using SaleTicketPayload = QJsonObject;

// Time-out of the sale and return uploads made while the cashier waits.
inline constexpr std::chrono::milliseconds SUBIDA_TIMEOUT_MS { 20'000 };

struct SaleRegistrationResult
{
    bool online = false;
    QJsonObject ticket; // online: the server's ticket (id, ticketNumber, status, type, totalUsd, ...)
    QString clientUuid; // queued
    bool enSegundoPlano = false; // queued after a post that may have reached the server
    std::optional<QString> rechazadaPor; // queued although the server refused it (a document was printed)
};

// The number of the first fiscal document that did not fail and has a number (contingency invoices
// aside), and the same for a contingency invoice. A sale is documented when either gives one.
std::optional<QString> fiscalNumberOf(const QJsonArray& documents);
std::optional<QString> contingencyNumberOf(const QJsonArray& documents);

// Bs total of a body for the mirror: exempt + taxable + VAT, plus the IGTF at the body's rate; 0 when
// the body carries no Bs subtotals.
double localTotalBs(const SaleTicketPayload& body);

// The mirror record of a sale the server has not confirmed. `subidaIncierta` only after a post whose
// outcome is unknown.
QJsonObject localSaleFromPayload(const SaleTicketPayload& body, const std::optional<QString>& fiscalNumber,
    const QString& nowIso, std::optional<bool> subidaIncierta = std::nullopt);

// True while the opening of the terminal's shift has not reached the server; false for no terminal or a
// failed read.
bool aperturaPendiente(db::Database& db, const QString& terminalId);

// The server may hold the sale: an answer of 500 and above, a time-out, or a connection cut after the
// request left (mayHaveReachedServer).
bool isUploadUncertain(const std::exception_ptr& error);

// "No se pudo registrar la venta. <detail>": the server's "errors" as "<field>: <value>" pairs joined by
// " · ", else its message, else the error's own.
QString saleRegistrationFailureText(const std::exception_ptr& error);

struct SaleRegistrationContext
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    sync::Connectivity& connectivity;
    QueryCache* cache = nullptr; // none: nothing to invalidate
    std::chrono::milliseconds postTimeout = SUBIDA_TIMEOUT_MS;
};

// The sale registration as the checkout uses it: one call registers one body and answers where it went;
// no automatic retry. While one runs another is refused, and the checkout reads isPending() to return at
// once. Failures that leave nothing registered are thrown: a refusal of a sale without a printed
// document (the server's BackendError), a shortage of local stock for such a sale
// (data::SaleStockShortfall) or a body without its client UUID.
class CreateSaleMutation : public QObject
{
    Q_OBJECT

public:
    explicit CreateSaleMutation(SaleRegistrationContext context, QObject* parent = nullptr);

    QCoro::Task<SaleRegistrationResult> mutateAsync(SaleTicketPayload body);
    bool isPending() const { return m_pending; }

signals:
    void pendingChanged(bool pending);

private:
    // One registration's work, held by its own coroutine: the owner may go while the post is in flight.
    struct Books;
    void setPending(bool pending);

    SaleRegistrationContext m_context;
    bool m_pending = false;
    Liveness m_liveness;
};

} // namespace talmir::payments
