#pragma once

// The rules of a return's refunds: which methods a sale allows, the share of its IGTF that goes back
// with the goods, whether a card charge can be voided to refund, and whether a refund plan adds up.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::pos {

// The refund methods a sale paid with these methods allows, in the order they are offered.
QStringList allowedRefundMethods(const QStringList& saleMethods);

// The payment column's note on how a return of this sale is refunded; empty without allowed methods.
QString refundMethodsNote(const QStringList& allowedMethods);

// "EFECTIVO_USD" and "ZELLE".
bool isForeignRefundMethod(const QString& method);

struct IgtfShareInput
{
    double igtfOriginalBs = 0;
    double baseOriginalBs = 0; // 0: not stored
    double mercanciaOriginalBs = 0;
    double mercanciaDevueltaBs = 0;
    double tasaIgtf = 0; // 0: the usual 3 %
};

struct IgtfShare
{
    double baseBs = 0;
    double igtfBs = 0;
};

IgtfShare igtfRefundShare(const IgtfShareInput& input);

// A card charge of the sale as the return reads it.
struct ReturnCardCharge
{
    QString id;
    double amountBs = 0;
    QString batch;
    bool batchClosed = false;
    QString cardBrand;
    QString cardLast4;
    QString cardType; // "credito", else "debito"
    QString methodCode;
    QString provider;
    QString reference;

    friend bool operator==(const ReturnCardCharge&, const ReturnCardCharge&) = default;
};

struct CardVoidVerdict
{
    bool ok = false;
    QString reason;
};

CardVoidVerdict cardVoidCheck(const ReturnCardCharge& charge, double pendingUsd, double rate);
bool anyCardNotVoidable(const QList<ReturnCardCharge>& charges, double pendingUsd, double rate);

struct PlannedRefund
{
    QString paymentMethod;
    double amountUsd = 0;
    std::optional<double> amountBs;
};

struct RefundPlan
{
    double aDevolverUsd = 0;
    double igtfBs = 0;
    QStringList metodosDeLaVenta;
    double notaBs = 0; // 0: no note figures
    QList<PlannedRefund> refunds;
    double tasa = 0;
    bool tieneCliente = false;
};

// The first rule the plan breaks, as the cashier reads it; none when it holds.
std::optional<QString> validateRefundPlan(const RefundPlan& plan);

} // namespace talmir::pos
