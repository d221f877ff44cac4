#pragma once

#include <QByteArray>
#include <QDateTime>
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
    std::optional<ZClosure> lastZ;

    // The printer's clock stands still at this local time when set; otherwise it shows Caracas time.
    std::optional<QDateTime> fixedTime;

    QDateTime printerTime() const;

    // Payloads of the answers to ENQ, "S1", "U0X" and "U0Z".
    QByteArray enqPayload() const;
    QByteArray statusPayload() const;
    QByteArray xReportPayload() const;
    QByteArray zReportPayload() const;

    // The Z closing: the day goes into fiscal memory as the next Z and a new day starts.
    const ZClosure& closeDay();
};

} // namespace talmir::sim
