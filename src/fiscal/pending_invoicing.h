#pragma once

// Sales owed their fiscal invoice: those the server lists, those of this till still queued without a
// document, and this station's failed emissions. A listed sale is invoiced later on the fiscal printer
// at most once: the journal is written before the printer is asked, marked printed the moment the paper
// is out, and an unconfirmed earlier attempt is settled from the printer's counter before any new print.

#include "data/payment_methods_repository.h"
#include "fiscal/hka_documents.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace talmir {
class BackendClient;
class Clock;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::fiscal {

class FiscalCounters;
class FiscalDocuments;
class FiscalPrinterStore;

// GET pending-fiscal (of the branch, when given): the answer's `data`, empty when missing. Failures
// propagate; an answer whose list or sales cannot be read throws.
QCoro::Task<QList<QJsonObject>> fetchPendingFiscalSales(BackendClient& client, std::optional<QString> branchId);

// The printer's request for a listed sale; `methods` are the till's payment methods (kind, currency
// and fiscal medium of each code).
InvoiceEmissionRequest buildDeferredInvoiceRequest(
    const QJsonObject& sale, const QList<data::PaymentMethodRow>& methods, const QString& terminalCode);

struct LocalSaleDocument
{
    QString documentNumber;
    QString emittedAt;
};

// The invoice this station already printed for the sale (its queued registration, else its cached
// copy), or none.
std::optional<LocalSaleDocument> findLocalSaleDocument(db::Database& db, const Clock& clock, const QString& saleId);

// A sale of this till still in the upload queue without a fiscal document.
struct QueuedSaleWithoutDocument
{
    QString cliente; // empty: none
    QString clientUuid;
    QString createdAt;
    QStringList metodos;
    QString provisionalNumber;
    double totalUsd = 0;
};
QList<QueuedSaleWithoutDocument> listQueuedSalesWithoutDocument(db::Database& db, const Clock& clock);

// This till's sales still owed their fiscal invoice: its queued sales without a document and the
// server's list of the branch (those of this terminal, or every one that does not say), each counted
// once. The server unreachable, only the queued ones count.
QCoro::Task<qint64> countSalesAwaitingInvoice(
    BackendClient& client, db::Database& db, const Clock& clock, std::optional<QString> branchId, QString terminalId);

enum class DeferredRegistration {
    Registrada,
    EnCola,
};

struct PendingInvoicingContext
{
    FiscalDocuments& documents;
    FiscalCounters& counters;
    FiscalPrinterStore& store;
    BackendClient& client;
    db::Database& db;
    const Clock& clock;
};

// Tells the server which invoice the sale got; when it cannot, queues the same registration for the
// uploads. Throws only when the queue cannot be written either.
QCoro::Task<DeferredRegistration> registerDeferredInvoice(PendingInvoicingContext context, QString saleId,
    std::optional<qint64> invoiceNumber, std::optional<QJsonObject> raw, QDateTime emittedAt);

// What "Facturar" tells the cashier.
struct InvoicingNotice
{
    enum class Tone {
        Success,
        Warning,
        Error,
    };
    Tone tone = Tone::Error;
    QString text;
    int seconds = 0; // 0: the notices' own duration
    bool saleSettled = false; // drop the sale from the list
    std::optional<QList<QJsonObject>> freshList; // the server's list, fetched again
};

struct DeferredInvoiceRequest
{
    QString port; // empty: none configured
    QJsonObject sale;
    std::optional<QString> branchId;
    QString terminalCode;
};

// "Facturar" on a listed sale. Never throws: every failure is a notice.
QCoro::Task<InvoicingNotice> invoicePendingSale(PendingInvoicingContext context, DeferredInvoiceRequest request);

} // namespace talmir::fiscal
