#pragma once

// The till's own account of what it issued on one fiscal machine since its last Z, set against the
// printer's X report before the closing. The server builds it from everything it has; without the
// server this station builds a reduced one from its own database, marked offline.

#include "data/fiscal_journals_repository.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>

namespace talmir {
class BackendClient;
class Clock;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::fiscal {

class FiscalPrinterStore;

// A fiscal document as the summary reads it. Bolívar amounts; the machine's breakdown may be missing.
struct PreZDocument
{
    QString type; // "return" (with its credit note), "debit" (a debit note), anything else is a sale
    QString createdAt; // ISO-8601
    std::optional<qint64> fiscalDocumentNumber;
    double exchangeRateUsdBs = 0;
    double totalBs = 0;
    std::optional<double> subtotalExemptBs;
    std::optional<double> subtotalTaxableBs;
    std::optional<double> vatAmountBs;
    QJsonValue taxableBaseByRateBs; // an object from VAT rate to taxable base; anything else: none
    double igtfAmountUsd = 0;
    std::optional<double> igtfBaseBs;
    std::optional<double> igtfRate;
};

struct PreZLastZ
{
    QString zNumber;
    QString lastInvoiceNumber; // empty when unknown
    QString closedAt; // empty when unknown
};

struct PreZSession
{
    QString sessionId;
    QString cashierName; // empty when unknown
    QString status;
    qint64 invoiceCount = 0;
    double totalBs = 0;
};

struct PreZMedium
{
    int medium = 0; // the printer's payment medium, 1..24
    QStringList methods; // "IGTF" marks the IGTF line
    double amountBs = 0;
};

struct PreZPeriod
{
    qint64 invoiceCount = 0;
    std::optional<qint64> firstInvoice;
    std::optional<qint64> lastInvoice;
    qint64 invoiceGaps = 0;
    qint64 invoiceDuplicates = 0;
    qint64 creditNoteCount = 0;
    qint64 creditNotesPending = 0;
    qint64 debitNoteCount = 0;
    qint64 ticketsWithoutMachineBs = 0;
    // Sales of the period still owed their fiscal invoice: the machine has none of them, so no row can show
    // them. Read from the server when it says; the Z dialog adds what the till knows.
    qint64 salesWithoutDocument = 0;
};

struct PreZNotesNet
{
    double exemptBs = 0;
    double taxableBaseBs = 0;
    double vatBs = 0;
};

struct PreZNotesBase
{
    double creditExemptBs = 0;
    double creditTaxableBaseBs = 0;
    double debitExemptBs = 0;
    double debitTaxableBaseBs = 0;
};

// VAT rate written as a decimal fraction ("0.16", "0"), to the taxable base at that rate.
using RateBases = QMap<QString, double>;

struct PreZBasePorAlicuota
{
    RateBases ventas;
    RateBases debito;
    RateBases credito;
    bool completo = false; // every document of the period carried its per-rate bases
};

struct PreZSystem
{
    double salesGrossBs = 0;
    double salesNetBs = 0;
    double exemptBs = 0;
    double taxableBaseBs = 0;
    double vatBs = 0;
    double devolutionBs = 0;
    double debitBs = 0;
    double igtfBs = 0;
    bool igtfExacto = false;
    std::optional<PreZNotesNet> notesNet;
    std::optional<PreZNotesBase> notesBase;
    std::optional<PreZBasePorAlicuota> basePorAlicuota;
};

struct PreZSummary
{
    QString machineSerial;
    std::optional<PreZLastZ> lastZ;
    bool offline = false; // built at this station
    QList<PreZSession> bySession; // the server's only
    QList<PreZMedium> byMedium; // empty in a local summary
    PreZPeriod period;
    PreZSystem system;
};

// A server answer that is not a summary of the machine asked about.
class PreZAnswerError : public std::runtime_error
{
public:
    explicit PreZAnswerError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The server's summary. Throws PreZAnswerError when the answer is not one (not an object, its period
// or figures of the wrong shape, or about another machine); a figure that is not a number counts as 0.
PreZSummary preZSummaryFromJson(const QJsonValue& answer, const QString& machineSerial);

struct PreZInputs
{
    QList<PreZDocument> tickets;
    QList<PreZDocument> notasDeDebito;
    std::optional<PreZLastZ> lastZ;
    QString machineSerial;
};

// The summary of these documents since the last Z (strictly after its closing time). Pure.
PreZSummary summarizePreZ(const PreZInputs& inputs);

// The debit notes this station printed, from its note registrations (kinds "debit_pos" and
// "mark_emitted"), leaving out other terminals' and those written on a pre-printed form. Pure.
QList<PreZDocument> debitNotesOfStation(const QList<data::DebitNoteTrace>& rows, const QString& terminalId);

// The summary from this station's own database. Every read that fails counts as empty, so a summary
// always comes back.
PreZSummary buildLocalPreZSummary(db::Database& db, const QString& machineSerial, const QString& terminalId);

struct PreZSummaryContext
{
    BackendClient& client;
    db::Database& db;
    const Clock& clock;
    FiscalPrinterStore& store;
    std::function<QString()> terminalId; // the pairing's; empty when unknown
};

// The server's summary for the machine (its last Z recorded here as already uploaded); without an answer
// (no connection, status 500 and above) the local one. A refusal or an unreadable answer is thrown.
QCoro::Task<PreZSummary> fetchPreZSummary(PreZSummaryContext context, QString machineSerial);

} // namespace talmir::fiscal
