#pragma once

// What the sales screen holds while a past sale is being returned: the sale's figures the refunds are
// worked out from, and the lines the cashier can bring back.

#include "fiscal/fiscal_line.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::pos {

struct CardOfSale
{
    QString cardType;
    QString posTerminalCode;
};

struct ReturnContext
{
    QString ticketId; // server id, or the client UUID of a sale still queued
    QString ticketNumber;
    QString provisionalNumber;
    bool isPending = false;

    double originalIgtfUsd = 0;
    double originalIgtfBs = 0;
    std::optional<double> originalBaseIgtfBs;
    double originalIgtfRate = 0;
    std::optional<double> originalExchangeRate;
    double originalMercanciaBs = 0;
    double originalNetUsd = 0;
    double originalCreditUsd = 0;

    QHash<QString, QString> lotsByItemId; // sale line -> lot (empty: none)
    QHash<QString, double> soldByItemId;
    QStringList originalPaymentMethods;
    QHash<QString, CardOfSale> puntoDelOriginal;

    QString affectedInvoiceNumber; // empty for a contingency invoice
    QString affectedInvoiceDate;
    QString customerRif; // empty: the sale had no customer
    QString customerName;
};

// One line of the sale in the return cart.
struct ReturnLine
{
    QString saleTicketItemId;
    QString productId;
    QString sku;
    QString name;
    double unitPrice = 0; // USD
    double vatRate = 0;
    double discount = 0; // fraction
    double quantity = 0; // units coming back
    double originalQuantity = 0; // units still returnable
    bool requiresRx = false;
    QString prescriptionItemId;

    // The line as the fiscal printer takes it, with the units coming back.
    fiscal::FiscalLine fiscalLine() const;
    double totalUsd() const;
};

// The context of a sale as the server or the ticket cache holds it. `typedNumber` stands for the
// ticket number when the sale has none.
ReturnContext returnContextFromSale(
    const QJsonObject& sale, bool isPending, const QString& typedNumber, const QString& provisionalNumber);

// The sale's lines with the units still returnable (sold less `returned`, by line id else by product),
// at quantity 0; lines with nothing left are dropped.
QList<ReturnLine> returnableLines(const QJsonObject& sale, const QMap<QString, double>& returned);

} // namespace talmir::pos
