#pragma once

// What a per-method form hands its caller: the method, the amount in USD, the one-line description and
// the line's other fields. The caller decides whether the line goes in (onSubmit answers true or false).

#include "payments/payment_line.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace talmir::payments {

struct PaymentExtra
{
    std::optional<double> enteredBs;
    std::optional<double> terminalChargeBs;
    QString terminalChargeId;
    QString cardType;
    QString posTerminalCode;
    QString referenceNumber;
    QString batchNumber;
    QString cardLast4;
    QList<PaymentBill> bills;
    QString paymentValidationId;
    std::optional<double> granoUsd;

    friend bool operator==(const PaymentExtra&, const PaymentExtra&) = default;
};

struct PaymentSubmission
{
    QString method;
    double amountUsd = 0;
    QString details;
    PaymentExtra extra;

    friend bool operator==(const PaymentSubmission&, const PaymentSubmission&) = default;
};

// Answers whether the caller accepted the line.
using SubmitPayment = std::function<bool(const PaymentSubmission&)>;

// The line a caller records for an accepted submission.
PaymentLine paymentLineOf(const PaymentSubmission& submission, const QString& methodLabel, bool isFx, qint64 id);

// What a form's "Agregar" gives: a line to submit, an error to show (with the field at fault, when one),
// or nothing at all (an amount that is not above 0 adds nothing and says nothing).
struct EntryResult
{
    std::optional<PaymentSubmission> submission;
    QString error;
    QString field;
    bool limitGuarded = true; // money already charged is not held back by the limit

    static EntryResult line(PaymentSubmission submission, bool limitGuarded = true)
    {
        EntryResult result;
        result.submission = std::move(submission);
        result.limitGuarded = limitGuarded;
        return result;
    }
    static EntryResult refused(QString error, QString field = {})
    {
        EntryResult result;
        result.error = std::move(error);
        result.field = std::move(field);
        return result;
    }
    static EntryResult nothing() { return {}; }
};

} // namespace talmir::payments
