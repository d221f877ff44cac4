#pragma once

// The two direct entries to the fiscal printer: an invoice, and a credit or debit note. Each builds the
// document's commands and hands them to the companion (`hka_emit`) through the fiscal queue. Neither
// journals anything (the emission runner and the pending-invoicing dialog do) and neither ever throws.

#include "fiscal/fiscal_commands.h"
#include "fiscal/fiscal_line.h"
#include "fiscal/fiscal_printer_store.h"
#include "fiscal/sale_emission.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace talmir::fiscal {

class FiscalPrinterStore;
class FiscalQueue;

// The native companion's text when `hka_emit` ran out of time.
inline const QString kEmitDeadlineText = QStringLiteral(
    "Tiempo de espera agotado con la impresora fiscal. La venta continúa; la factura queda pendiente de emisión.");

struct FiscalCommandResult
{
    bool success = false;
    std::optional<qint64> invoiceNumber;
    QStringList commands; // what was sent; empty when nothing was built
    QString message;
    std::optional<QJsonObject> raw; // the companion's parsed reply
    std::optional<NoteTaxTotals> notaBs; // notes, on success
    // The companion's run was cut short while the printer may still be inside the document: a counter
    // that has not moved proves nothing yet (see EmissionAttemptResult::uncertainty).
    std::optional<QString> uncertainty;
    // The companion's `sent`: how many commands the printer took. A printer that took none printed nothing.
    std::optional<qint64> commandsTaken;

    // Certainly nothing of this document reached the printer: nothing was built or sent, or the printer
    // took no command and the run was not cut short.
    bool nothingTaken() const;
};

struct InvoiceEmissionRequest
{
    QString port;
    QList<FiscalLine> lines;
    double exchangeRateUsdBs = 0;
    std::optional<EmissionCustomer> customer;
    double fxPaidUsd = 0;
    QString provisional;
    QString terminalCode;
    QList<FiscalPaymentInput> payments;
    bool cobroIgtf = false; // the sale charged IGTF
    double igtfBs = 0;
    std::optional<double> igtfBaseBs;
};

struct NoteEmissionRequest
{
    QString port;
    NoteKind kind = NoteKind::Credit;
    NoteReference reference; // an empty machine serial takes the paired printer's
    QList<FiscalLine> lines;
    double exchangeRateUsdBs = 0;
    std::optional<EmissionCustomer> customer;
    double fxPaidUsd = 0;
    std::optional<double> divisaBs;
};

class FiscalDocuments
{
public:
    FiscalDocuments(FiscalQueue& queue, FiscalPrinterStore& store);

    QCoro::Task<FiscalCommandResult> emitInvoice(InvoiceEmissionRequest request);
    QCoro::Task<FiscalCommandResult> emitFiscalNote(NoteEmissionRequest request);

private:
    struct Sent
    {
        std::optional<QJsonObject> reply;
        QString failure; // when there is no reply
        std::optional<QString> uncertainty;
    };
    QCoro::Task<Sent> send(QString port, QStringList commands, QString fallback);
    // After a run cut short: whether the printer shows itself idle (no document open).
    QCoro::Task<std::optional<QString>> documentLeftOpen(QString port);
    FiscalPrinterConfig settings();

    FiscalQueue& m_queue;
    FiscalPrinterStore& m_store;
};

} // namespace talmir::fiscal
