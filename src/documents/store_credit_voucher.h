#pragma once

// The store-credit voucher a return leaves the customer: what the dialog shows, the receipt printer
// prints and the A4 PDF ("CreditoAFavor-<document>.pdf") saved in Downloads holds.

#include "documents/quote_pdf.h"
#include "fiscal/receipt_layout.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace talmir {
class DownloadsWriter;
}

namespace talmir::documents {

struct StoreCreditVoucher
{
    struct Entry
    {
        QString code; // empty: none
        double amountUsd = 0;
    };
    QList<Entry> vouchers;
    QString customerName;
    QString customerDocument;
    double amountUsd = 0;
    double exchangeRateUsdBs = 0;
    QDateTime issuedAt;
    QString referenceCode; // empty: none
};

// The voucher as the receipt printer prints it.
fiscal::TicketDocument storeCreditVoucherTicket(const StoreCreditVoucher& voucher);

// "CreditoAFavor-<document>.pdf": the document with letters, digits, "_" and "-" only, else "cliente".
QString storeCreditVoucherPdfName(const StoreCreditVoucher& voucher);

QByteArray storeCreditVoucherPdfBytes(const StoreCreditVoucher& voucher, const BranchHeader& branch);

// Draws the voucher and saves it as a new file in Downloads (never over another one).
SavedPdf saveStoreCreditVoucherPdf(
    DownloadsWriter& writer, const StoreCreditVoucher& voucher, const BranchHeader& branch);

} // namespace talmir::documents
