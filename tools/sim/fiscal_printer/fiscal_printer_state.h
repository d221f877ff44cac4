#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <optional>

namespace talmir::sim {

// Report figures in hundredths of a bolívar, in the order the report lists them.
struct FiscalFigures
{
    quint64 freeSales = 0;
    quint64 generalRate1Sale = 0;
    quint64 generalRate1Tax = 0;
    quint64 reducedRate2Sale = 0;
    quint64 reducedRate2Tax = 0;
    quint64 additionalRate3Sale = 0;
    quint64 additionalRate3Tax = 0;
    quint64 freeDebit = 0;
    quint64 generalRate1Debit = 0;
    quint64 generalRate1TaxDebit = 0;
    quint64 reducedRate2Debit = 0;
    quint64 reducedRate2TaxDebit = 0;
    quint64 additionalRate3Debit = 0;
    quint64 additionalRate3TaxDebit = 0;
    quint64 freeDevolution = 0;
    quint64 generalRateDevolution = 0;
    quint64 generalRateTaxDevolution = 0;
    quint64 reducedRateDevolution = 0;
    quint64 reducedRateTaxDevolution = 0;
    quint64 additionalRateDevolution = 0;
    quint64 additionalRateTaxDevolution = 0;

    quint64 igtfBase = 0;
    quint64 igtfValue = 0;
    quint64 igtfBaseDebit = 0;
    quint64 igtfValueDebit = 0;
    quint64 igtfBaseDevolution = 0;
    quint64 igtfValueDevolution = 0;

    // The 21 sale, debit and devolution amounts, then the 6 IGTF amounts.
    std::array<quint64, 21> amounts() const;
    std::array<quint64, 6> igtf() const;

    FiscalFigures& operator+=(const FiscalFigures& other);
    bool operator==(const FiscalFigures&) const = default;
};

// A Z closing as the printer keeps it in its fiscal memory.
struct ZClosure
{
    quint64 number = 0;
    QDateTime closedAt; // printer time
    quint64 lastInvoice = 0;
    quint64 lastDebitNote = 0;
    quint64 lastCreditNote = 0;
    quint64 lastNonFiscal = 0;
    quint64 invoices = 0;
    FiscalFigures figures;
    QMap<int, quint64> salesByMedium; // what the invoices were paid with: medium to hundredths
};

// Tax rates in hundredths of a percent: 1600 is 16 %.
struct FiscalRates
{
    quint32 general = 1600;
    quint32 reduced = 800;
    quint32 additional = 3100;
    quint32 igtf = 300;
    bool operator==(const FiscalRates&) const = default;
};

enum class DocumentKind { Invoice, CreditNote, DebitNote, NonFiscal };

// VAT classes as the item commands name them.
enum VatClass { Exempt = 0, General = 1, Reduced = 2, Additional = 3 };

// A document the printer has begun and not closed yet.
struct OpenDocument
{
    std::optional<DocumentKind> kind; // fixed by the first item; header commands may come before it
    QList<QByteArray> commands; // as received
    // Per VAT class: the items' price (hundredths) times quantity (thousandths), summed unrounded.
    std::array<quint64, 4> items {};
    // Per VAT class: discounts (negative) and surcharges, in hundredths.
    std::array<qint64, 4> adjustments {};
    std::optional<int> lastItemClass;
    bool subtotalled = false;
    quint64 paid = 0; // hundredths
    quint64 foreignPaid = 0; // hundredths paid in the foreign-currency media 20 to 24
    QMap<int, quint64> paidByMedium; // hundredths per payment medium
    bool paymentClosed = false; // the final payment came; with the IGTF closing "199" still closes the document

    // Taxable base per VAT class, in hundredths.
    std::array<quint64, 4> bases() const;
};

// The figures a fiscal document closed with, in hundredths of a bolívar.
struct PrintedTotals
{
    std::array<quint64, 4> bases {}; // per VAT class
    std::array<quint64, 4> taxes {};
    quint64 total = 0; // bases plus taxes
    quint64 paid = 0;
    quint64 igtfBase = 0;
    quint64 igtfValue = 0;

    quint64 taxTotal() const { return taxes[0] + taxes[1] + taxes[2] + taxes[3]; }
};

// What came out of the printer, for tests to look at.
struct PrintedPaper
{
    QString what; // "factura", "nota de credito", "nota de debito", "no fiscal", "reporte X", "reporte Z", "copia"
    quint64 number = 0; // document number; Z number for a Z; first invoice of a copy
    QList<QByteArray> commands;
    std::optional<PrintedTotals> totals; // fiscal documents only

    bool isFiscalDocument() const { return totals.has_value(); }
    // Whether one of its commands carries `text` (a header line with the sale's number, say).
    bool holds(QByteArrayView text) const;
};

// Everything the simulated printer remembers: identity, document counters, the day's accumulators and the
// last Z. The status and report answers are built from it, and document commands change it.
class FiscalPrinterState
{
public:
    QString rif = QStringLiteral("J-31234567-8");
    QString serial = QStringLiteral("Z1B8000001");

    quint64 lastInvoice = 0;
    quint64 invoicesToday = 0;
    quint64 lastDebitNote = 0;
    quint64 debitNotesToday = 0;
    quint64 lastCreditNote = 0;
    quint64 creditNotesToday = 0;
    quint64 lastNonFiscal = 0;
    quint64 nonFiscalToday = 0;
    quint64 zCounter = 0; // number of the last Z closed

    FiscalFigures day; // since the last Z
    QMap<int, quint64> salesByMediumToday; // the invoices' payments since the last Z, per medium
    std::optional<ZClosure> lastZ;

    FiscalRates rates;
    QMap<int, int> flags; // programmed with "PJ": flag number to value
    std::optional<OpenDocument> document;
    quint8 lastError = 0; // code of the last refused command; 0 once a command is taken
    QList<PrintedPaper> printed;

    // Without power the printer hears nothing and answers nothing; a document under way is lost.
    bool powered = true;
    // Out of paper (or cover open): document commands are refused until paper is put back; the cancel
    // of a document under way still goes through.
    bool paperOut = false;

    // The fiscal documents (invoices and notes) printed with a command that carries `text`.
    QList<PrintedPaper> fiscalPapersHolding(QByteArrayView text) const;

    // Flag 50 set to 1: documents close with "199", which records the IGTF of the foreign-currency payments.
    bool igtfClosing() const { return flags.value(50) == 1; }
    // Taxes in hundredths of a base in hundredths, for a VAT class.
    quint64 taxOf(VatClass vatClass, quint64 base) const;

    // The printer's clock stands still at this local time when set; otherwise it shows Caracas time.
    std::optional<QDateTime> fixedTime;

    QDateTime printerTime() const;

    // Payloads of the answers to ENQ, "S1", "U0X" and "U0Z". ENQ answers two bytes: 0x40 plus the state
    // (0 idle, 1 invoice, 2 credit note, 3 debit note, 4 non-fiscal document, 5 document begun without
    // items), and 0x40 plus `lastError`.
    QByteArray enqPayload() const;
    QByteArray statusPayload() const;
    QByteArray xReportPayload() const;
    QByteArray zReportPayload() const;

    // The Z closing: the day goes into fiscal memory as the next Z and a new day starts.
    const ZClosure& closeDay();
};

} // namespace talmir::sim
