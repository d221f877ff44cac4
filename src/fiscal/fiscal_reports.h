#pragma once

// The fiscal X and Z reports: read without printing, printed (X) or closed (Z) through the companion, and
// turned into numbers.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir::fiscal {

class FiscalQueue;

// A fiscal report reply (`hka_report`, or the companion's reply to printing X or Z) turned into numbers.
// The counters stay texts; amounts are numbers (0 for a missing, empty or non-numeric value); the totals
// are rounded to cents. `raw` is the reply as received.
struct FiscalReportFigures
{
    QString kind; // "Z" when the reply's `report` is exactly "Z", else "X"
    QString machineSerial;
    QString rif;
    QString printerDateTime;
    QString lastZNumber;
    QString zReportDate;

    double exemptSales = 0;
    double generalRate1Sale = 0;
    double generalRate1Tax = 0;
    double reducedRate2Sale = 0;
    double reducedRate2Tax = 0;
    double additionalRate3Sale = 0;
    double additionalRate3Tax = 0;
    double exemptDebit = 0;
    double generalRate1Debit = 0;
    double generalRate1TaxDebit = 0;
    double reducedRate2Debit = 0;
    double reducedRate2TaxDebit = 0;
    double additionalRate3Debit = 0;
    double additionalRate3TaxDebit = 0;
    double exemptDevolution = 0;
    double generalRateDevolution = 0;
    double generalRateTaxDevolution = 0;
    double reducedRateDevolution = 0;
    double reducedRateTaxDevolution = 0;
    double additionalRateDevolution = 0;
    double additionalRateTaxDevolution = 0;
    double igtfBase = 0;
    double igtfValue = 0;
    double igtfBaseDevolution = 0;
    double igtfValueDevolution = 0;
    double igtfBaseDebit = 0;
    double igtfValueDebit = 0;

    double igtfBaseNet = 0;
    double igtfValueNet = 0;
    double exemptNet = 0;
    double totalTax = 0;
    double totalSalesGross = 0;
    double totalDevolution = 0;
    double totalSalesNet = 0;

    QString lastInvoiceNumber;
    QString lastCreditNoteNumber;
    QString lastDebitNoteNumber;

    QJsonObject raw;
};

FiscalReportFigures toFiscalReportFigures(const QJsonObject& reply);

// What the report panel shows: its title and its lines, money as "Bs. 1.234,50". The rate labels 16 %,
// 8 % and 31 % are fixed, whatever rates the printer holds.
struct FiscalReportSummaryLine
{
    QString text;
    bool bold = false;
};
QString fiscalReportSummaryTitle(const FiscalReportFigures& report, const QString& title = {});
QList<FiscalReportSummaryLine> fiscalReportSummaryLines(const FiscalReportFigures& report);

// {ok, report} or {ok: false, message}; the wrappers never fail.
struct FiscalReportResult
{
    bool ok = false;
    std::optional<FiscalReportFigures> report;
    QString message;
};

// The three report wrappers, each one command through the fiscal queue.
class FiscalReports
{
public:
    explicit FiscalReports(FiscalQueue& queue);

    // Reads the X report (or the last Z with "Z"); prints nothing.
    QCoro::Task<FiscalReportResult> readFiscalReport(QString port, QString kind = QStringLiteral("X"));
    // Prints the X report and answers its figures.
    QCoro::Task<FiscalReportResult> printFiscalX(QString port);
    // Prints the Z report, closing the fiscal day, and answers its figures.
    QCoro::Task<FiscalReportResult> closeFiscalZ(QString port);

private:
    struct Texts
    {
        QString refused; // ok false without a message
        QString failed; // the command failed, or its reply is not JSON
    };
    QCoro::Task<FiscalReportResult> run(QString command, QJsonObject arguments, Texts texts);

    FiscalQueue& m_queue;
};

} // namespace talmir::fiscal
