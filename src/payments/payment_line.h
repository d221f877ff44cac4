#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace talmir::payments {

// A banknote received (or, in a refund, handed out) in cash USD or EUR.
struct PaymentBill
{
    int denomination = 0;
    QString serial;

    friend bool operator==(const PaymentBill&, const PaymentBill&) = default;
};

// One payment of a charge, as the cashier entered it.
struct PaymentLine
{
    qint64 id = 0; // creation time in ms plus a random 0..999
    QString method; // payment-method code: "EFECTIVO_USD", "PAGO_MOVIL", ...
    QString methodLabel;
    double amountUSD = 0; // at most 4 decimals; for Bs payments the USD of usdForBsEntry
    QString details; // one line shown under the payment
    bool isFx = false; // foreign currency: IGTF applies
    std::optional<double> enteredBs; // Bs typed by the cashier
    std::optional<double> terminalChargeBs; // Bs the card terminal charged
    QString terminalChargeId; // its terminal_charges row
    QString cardType; // "debito" or "credito"
    QString posTerminalCode;
    QString referenceNumber;
    QString batchNumber;
    QString cardLast4;
    QList<PaymentBill> bills;
    QString paymentValidationId;
    std::optional<double> granoUsd; // smallest step of the payment in USD (euro methods)

    friend bool operator==(const PaymentLine&, const PaymentLine&) = default;
};

} // namespace talmir::payments
