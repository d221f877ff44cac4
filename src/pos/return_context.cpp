/*
 * Turns the JSON of a past sale into the figures and lines a return is worked out from. One pass
 * collects the sale's amounts, payments, lots, affected invoice and customer into a context;
 * another builds the cart lines from the same items, less what came back before. Both read the
 * JSON without changing it and can be called in either order. Items and payments lacking their key
 * are skipped in the context.
 */
#include "pos/return_context.h"

#include "core/money.h"
#include "data/till_values.h"
#include "payments/igtf.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

QString textOf(const QJsonObject& object, const QString& key)
{
    return data::jsonValueText(object.value(key));
}

double numberOf(const QJsonObject& object, const QString& key)
{
    return data::jsonNumberOr(object.value(key));
}

} // namespace

ReturnContext returnContextFromSale(
    const QJsonObject& sale, bool isPending, const QString& typedNumber, const QString& provisionalNumber)
{
    ReturnContext context;
    context.ticketId = textOf(sale, u"id"_s);
    context.ticketNumber = textOf(sale, u"ticketNumber"_s);
    if (context.ticketNumber.isEmpty())
        context.ticketNumber = typedNumber;
    context.provisionalNumber = provisionalNumber;
    context.isPending = isPending;

    const auto rate = data::jsonNumber(sale.value(u"exchangeRateUsdBs"_s));
    if (rate && *rate > 0)
        context.originalExchangeRate = rate;
    context.originalIgtfUsd = numberOf(sale, u"igtfAmountUsd"_s);
    const auto igtfBs = data::jsonNumber(sale.value(u"igtfAmountBs"_s));
    // The bolívar amount stored with the sale is preferred. Without it, 3 USD at a rate of 40 give
    // 120; with no rate either, the result is 0.
    context.originalIgtfBs = igtfBs ? *igtfBs : roundCents(context.originalIgtfUsd * rate.value_or(0));
    context.originalBaseIgtfBs = data::jsonNumber(sale.value(u"igtfBaseBs"_s));
    // Has to follow the two lines above, since the base and the IGTF in Bs go in with the sale's
    // own rate. A missing base is passed on as missing, not as 0.
    context.originalIgtfRate = payments::igtfRateOfSale(
        { data::jsonNumber(sale.value(u"igtfRate"_s)), context.originalBaseIgtfBs, context.originalIgtfBs });
    // The goods with their VAT but without IGTF: 100 exempt, 50 taxable and 8 of VAT give 158.
    context.originalMercanciaBs = roundCents(numberOf(sale, u"subtotalExemptBs"_s)
        + numberOf(sale, u"subtotalTaxableBs"_s) + numberOf(sale, u"vatAmountBs"_s));
    // IGTF is taken off the total in USD too: 103 with 3 of IGTF leaves 100.
    context.originalNetUsd = round4(numberOf(sale, u"totalUsd"_s) - context.originalIgtfUsd);

    double credit = 0;
    for (const auto& entry : sale.value(u"payments"_s).toArray()) {
        const QJsonObject payment = entry.toObject();
        const QString method = textOf(payment, u"paymentMethod"_s);
        if (method.isEmpty())
            continue;
        // Each method is listed once, in the order the sale was paid.
        if (!context.originalPaymentMethods.contains(method))
            context.originalPaymentMethods << method;
        if (method == u"CREDITO"_s)
            credit += numberOf(payment, u"amountUsd"_s);
        const QString cardType = textOf(payment, u"cardType"_s);
        const QString terminal = textOf(payment, u"posTerminalCode"_s);
        // The first payment of a method that has card details wins; a second card under the same
        // method does not replace it.
        if ((!cardType.isEmpty() || !terminal.isEmpty()) && !context.puntoDelOriginal.contains(method))
            context.puntoDelOriginal.insert(method, { cardType, terminal });
    }
    context.originalCreditUsd = round4(credit);

    for (const auto& entry : sale.value(u"items"_s).toArray()) {
        const QJsonObject item = entry.toObject();
        const QString id = textOf(item, u"id"_s);
        if (id.isEmpty())
            continue;
        context.lotsByItemId.insert(id, textOf(item, u"lotId"_s));
        context.soldByItemId.insert(id, numberOf(item, u"quantity"_s));
    }

    bool contingency = false;
    for (const auto& entry : sale.value(u"emittedDocuments"_s).toArray()) {
        // The number must match as well as the type, so a contingency document with another number
        // does not blank the sale's invoice.
        if (textOf(entry.toObject(), u"type"_s) == u"factura_contingencia"_s
            && textOf(entry.toObject(), u"documentNumber"_s) == textOf(sale, u"fiscalDocumentNumber"_s))
            contingency = true;
    }
    // Left empty for contingency; emitCreditNote takes an empty number as "no note to print here"
    // and goes on.
    context.affectedInvoiceNumber = contingency ? QString() : textOf(sale, u"fiscalDocumentNumber"_s);
    context.affectedInvoiceDate = textOf(sale, u"fiscalDocumentDate"_s);
    if (context.affectedInvoiceDate.isEmpty())
        context.affectedInvoiceDate = textOf(sale, u"createdAt"_s);

    const QJsonObject customer = sale.value(u"customer"_s).toObject();
    const QString type = textOf(customer, u"documentType"_s);
    const QString number = textOf(customer, u"documentNumber"_s);
    // "V" and "123" become "V-123"; a type without a number leaves the RIF empty.
    if (!number.isEmpty())
        context.customerRif = type.isEmpty() ? number : type + u"-"_s + number;
    context.customerName = textOf(customer, u"fullName"_s);
    return context;
}

QList<ReturnLine> returnableLines(const QJsonObject& sale, const QMap<QString, double>& returned)
{
    QList<ReturnLine> lines;
    for (const auto& entry : sale.value(u"items"_s).toArray()) {
        const QJsonObject item = entry.toObject();
        ReturnLine line;
        line.saleTicketItemId = textOf(item, u"id"_s);
        line.productId = textOf(item, u"productId"_s);
        line.sku = textOf(item, u"productSku"_s);
        line.name = textOf(item, u"productName"_s);
        line.unitPrice = numberOf(item, u"unitPriceUsd"_s);
        line.vatRate = numberOf(item, u"vatRate"_s);
        // The sale holds a percentage and the line a fraction: 10 becomes 0.1.
        line.discount = numberOf(item, u"discountPercent"_s) / 100;
        line.requiresRx = item.value(u"requiresRx"_s).toBool();
        line.prescriptionItemId = textOf(item, u"prescriptionItemId"_s);
        // A figure under the line's own id wins, even when it is 0; the product's figure is looked
        // at only if the line has none.
        const double already = returned.contains(line.saleTicketItemId) ? returned.value(line.saleTicketItemId)
                                                                        : returned.value(line.productId, 0);
        // Rounded to thousandths to shed binary residue: 0.3 less 0.1 is 0.19999999999999998 and
        // becomes 0.2. It also brings a fully returned line to exactly 0, so the check below drops
        // it.
        line.originalQuantity = std::round((numberOf(item, u"quantity"_s) - already) * 1000) / 1000;
        if (line.originalQuantity > 0)
            lines << line;
    }
    return lines;
}

} // namespace talmir::pos
