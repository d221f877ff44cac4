#pragma once

// "Registrar abono": the payment lines of a payment on account registered one after another, each capped
// by the debt the earlier ones left, then the receipt and the IGTF vouchers. A line that fails stops the
// run; the lines before it stay registered and are printed.

#include "core/notices.h"
#include "documents/receivables.h"
#include "fiscal/ticket_printer.h"
#include "payments/igtf.h"
#include "payments/payment_line.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir::documents {

// The dialog's document Bs: the server's own Bs balance when the whole debt is paid at the rate the
// server used; else the USD at the day's rate; none while the amount is not valid or there is no rate.
std::optional<double> abonoDocumentBs(double amountUsd, const ReceivableBalance& balance, double rate);

// "0,5" or "12.30" as a number; none when unreadable.
std::optional<double> parseAbonoAmount(const QString& text);

struct LineAmounts
{
    double amountUsd = 0;
    double igtfUsd = 0;
};

// What one payment line applies to the debt (its portion, the debt still owed, the rate).
LineAmounts receivablePaymentAmounts(
    const payments::PaymentLine& payment, const payments::IgtfPortion& portion, double remainingUsd, double rate);

struct FxNotesPrinted
{
    int emitted = 0;
    int failed = 0;
};

struct AbonoDeps
{
    ReceivableServices services;
    Notices& notices;
    fiscal::DocumentPrinter printTicket;
    // Uploads the till's pending journals (not awaited); none: nothing.
    std::function<void()> subirLoPendiente {};
    // Prints the server's exchange-difference notes; none: nothing printed.
    std::function<QCoro::Task<FxNotesPrinted>(QStringList noteIds)> printFxNotes {};
};

struct AbonoRequest
{
    QString customerId;
    QString customerDoc;
    QString customerName;
    QString branchId;
    QString cashierUserId;
    QString cashSessionId;
    QString terminalId;
    double debtUsd = 0;
    double amountUsd = 0;
    ReceivableBalance balance;
    double rate = 0;
    bool percibeIgtf = false;
    double igtfRate = payments::IGTF_POR_DEFECTO;
    QList<payments::PaymentLine> lines;
    QList<payments::IgtfMethodInfo> methods;
};

struct AbonoOutcome
{
    bool completed = false; // every line registered
    int registered = 0; // lines registered, from the first
    double appliedUsd = 0;
    QList<ReceivablePaymentResult> results;
    QString error; // shown when not completed
};

QCoro::Task<AbonoOutcome> registrarAbono(AbonoDeps deps, AbonoRequest request);

} // namespace talmir::documents
