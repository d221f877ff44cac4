#pragma once

// What the files of the checkout share: one checkout's state from step to step, and its log.

#include "pos/checkout.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace talmir::pos {

Q_DECLARE_LOGGING_CATEGORY(lcCheckout)

inline const QString kHka = QStringLiteral("hka_fiscal");

// What one checkout carries from step to step.
struct Checkout::Run
{
    SaleIdentity identity;
    bool recovered = false;
    std::optional<PosCustomer> customer;
    QList<PosLine> lines;
    QList<payments::PaymentLine> payments;
    SaleTotals totals;
    SaleRate rate;
    QString cashSessionId;
    CheckoutChange change;
    QList<SoldLine> sold;
    std::optional<QMap<QString, LotAllocation>> lots;
    double totalUsd = 0;
    std::optional<double> totalBs;
    QString methodKey; // empty: no document now
    QString methodLabel;
    QJsonArray documents;
    std::optional<QString> fiscalNumber;
    std::optional<QString> control;
    std::optional<QString> port;
    bool printerFailed = false;
    std::optional<QJsonObject> changeOut;
    std::optional<QuoteReference> quote;
    QString reservationId;
};

} // namespace talmir::pos
