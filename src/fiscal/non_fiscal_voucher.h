#pragma once

// The non-fiscal copy of a credit sale, printed on the fiscal printer: a short paper under "COPIA - SIN
// DERECHO A CREDITO FISCAL" with the customer, the invoice, the items and what is still owed.

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>

namespace talmir::sync {
class Timers;
}

namespace talmir::fiscal {

class FiscalQueue;

struct NonFiscalVoucher
{
    struct Item
    {
        QString name;
        double quantity = 0;
        double subtotalUsd = 0;
    };
    QString customerName;
    QString customerDoc;
    QString invoiceNumber;
    QString provisional;
    QList<Item> items;
    double debtUsd = 0;
};

inline constexpr int VOUCHER_WIDTH = 40;

// Accents dropped, printable ASCII only, upper case, cut to 40 characters, trimmed.
QString cleanVoucherText(const QString& text);
// "<q>x <name padded> $<subtotal>", 40 characters wide.
QString voucherItemLine(const NonFiscalVoucher::Item& item);
QStringList buildNonFiscalVoucherCommands(const NonFiscalVoucher& voucher);

struct NonFiscalReply
{
    bool ok = false;
    QString message;
};

// The waits before each of the three attempts.
struct NonFiscalVoucherWaits
{
    std::chrono::milliseconds first { 2'500 };
    std::chrono::milliseconds second { 3'000 };
    std::chrono::milliseconds third { 4'000 };
};

// Prints it through the fiscal command queue, trying up to three times until the printer answers ok.
// Never throws: every problem ends as a reply that is not ok, with its message.
QCoro::Task<NonFiscalReply> printNonFiscalVoucher(FiscalQueue& queue, sync::Timers& timers, QString port,
    NonFiscalVoucher voucher, NonFiscalVoucherWaits waits = {});

} // namespace talmir::fiscal
