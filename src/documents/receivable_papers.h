#pragma once

// The papers of a payment on account for the receipt printer: the receipt ("RECIBO DE ABONO") and the
// server's IGTF perception voucher.

#include "documents/receivables.h"
#include "fiscal/receipt_layout.h"

#include <QDateTime>
#include <QList>

namespace talmir::documents {

// A row whose value does not fit the 44 columns beside its label, split at blanks onto further rows
// with an empty label.
QList<fiscal::TicketRow> wrapTicketRow(const QString& label, const QString& value);

struct ReceiptLine
{
    QString methodLabel;
    double amountUsd = 0;
    QString batchNumber;
    QString referenceNumber;
};

struct ReceivableReceipt
{
    QString customerName;
    QString customerDoc;
    QDateTime at;
    QList<ReceiptLine> lines;
    QList<ReceivablePaymentResult> results; // of the lines that were registered
    double vueltoBs = 0;
    double rate = 0; // the day's rate; 0: unknown
    double igtfRate = 0;
};

fiscal::TicketDocument receivableReceiptDocument(const ReceivableReceipt& receipt);
fiscal::TicketDocument igtfVoucherDocument(const IgtfVoucher& voucher);

// "Bs. 1.234,50" (the receipt) and "Bs 1.234,50" (the voucher).
QString receiptBs(double amount);
QString voucherBs(double amount);

} // namespace talmir::documents
