/*
 * Turns a finished sale into the JSON body for its registration. buildSaleTicketPayload settles
 * the customer first, because the item lines depend on whether one was identified, then goes
 * through the cart and the payments, and last adds the change, the documents and the quote. Lines
 * and payments are written twice on the way: once for the server, and once as a local copy nested
 * under localDetail. The small helpers above it decide which keys appear and how a fraction, an
 * identity document or a reference is written. Nothing is kept between calls, so the result
 * follows from the input alone.
 */
#include "pos/sale_record.h"

#include "core/money.h"
#include "payments/bs_shares.h"
#include "platform/clock.h"
#include "pos/pos_reducer.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>

Q_LOGGING_CATEGORY(lcSaleRecord, "talmir.pos.checkout")

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

double round3(double value)
{
    // Halves go up: 0.3336 becomes 334.1 after the shift, floor gives 334, and the result is
    // 0.334. The one caller passes values above zero.
    return std::floor(value * 1000 + 0.5) / 1000;
}

void insertText(QJsonObject& object, const QString& key, const QString& text)
{
    // Only a truly empty text is left out. A text of blanks is still written, so trimming is up to
    // the caller.
    if (!text.isEmpty())
        object.insert(key, text);
}

bool isCounter(const QString& doc)
{
    // The word stands in the document field for a sale over the counter. Spaces around it and its
    // case don't matter, so " mostrador " counts too.
    return doc.trimmed().compare(u"MOSTRADOR"_s, Qt::CaseInsensitive) == 0;
}

// The identity document split at its first "-": "V-12345678" gives V and 12345678; a document
// without a type reads as a "V".
QJsonValue localCustomer(const std::optional<PosCustomer>& customer)
{
    // No customer, a blank document and the counter word all end as null, so a reader of
    // localDetail finds the key but no person under it.
    if (!customer)
        return QJsonValue::Null;
    const QString doc = customer->doc.trimmed();
    if (doc.isEmpty() || isCounter(doc))
        return QJsonValue::Null;
    // Later dashes stay in the number: "J-12345678-9" gives J and 12345678-9. A document that
    // begins with a dash has an empty type and also falls back to V.
    const auto dash = doc.indexOf(u'-');
    const QString type = dash < 0 ? QString() : doc.left(dash);
    const QString number = dash < 0 ? doc : doc.mid(dash + 1);
    return QJsonObject {
        { u"documentType"_s, type.isEmpty() ? u"V"_s : type },
        { u"documentNumber"_s, number },
        { u"fullName"_s, customer->name },
    };
}

QJsonObject itemOf(const PosLine& line, bool identifiedCustomer)
{
    // Product and quantity are sent for every line. Price and discount follow only when above
    // zero, so a line at price 0 goes out without a price.
    QJsonObject item { { u"productId"_s, line.productId }, { u"quantity"_s, line.quantity } };
    if (line.unitPrice > 0)
        item.insert(u"unitPriceUsd"_s, round4(line.unitPrice));
    // The cart keeps discounts as fractions and the record wants percentages: 0.15 is sent as 15.
    // Rounding comes after the multiplication, which can leave noise such as 7.000000000000001 for
    // 0.07.
    if (line.discount > 0)
        item.insert(u"discountPercent"_s, round4(line.discount * 100));
    insertText(item, u"prescriptionItemId"_s, line.prescriptionItemId);
    insertText(item, u"authorizedByUserId"_s, line.authorizedByUserId);
    // A line may still carry promotion ids while its discount comes from another source; they are
    // sent only when the promotion is what gave the discount.
    if (discountSource(line) == u"promo"_s) {
        insertText(item, u"promotionId"_s, line.promotionId);
        if (!line.promotionIds.isEmpty())
            item.insert(u"promotionIds"_s, QJsonArray::fromStringList(line.promotionIds));
    }
    // Tested for presence, not for size: a manual discount of 0 is sent, unlike discountPercent
    // above.
    if (line.manualDiscount)
        item.insert(u"manualDiscountPct"_s, round4(*line.manualDiscount * 100));
    insertText(item, u"discountAuthorizedByUserId"_s, line.discountAuthorizedByUserId);
    insertText(item, u"discountAuthorizedByName"_s, line.discountAuthorizedByName);
    insertText(item, u"discountReason"_s, line.discountReason);
    insertText(item, u"quantityAuthorizedByUserId"_s, line.quantityAuthorizedByUserId);
    insertText(item, u"quantityReason"_s, line.quantityReason);
    // A dose needs a customer to belong to. One outside the range above 0 and up to 100 is left
    // out, not cut to the limit.
    if (identifiedCustomer && line.dailyDose && *line.dailyDose > 0 && *line.dailyDose <= 100)
        item.insert(u"dailyDose"_s, round3(*line.dailyDose));
    return item;
}

QJsonObject localItemOf(const PosLine& line)
{
    // Unlike itemOf, the shape is fixed: all keys are there, with 0 for no discount and null for
    // no prescription. The price is kept unrounded.
    return QJsonObject {
        { u"productId"_s, line.productId },
        { u"productSku"_s, line.sku },
        { u"productName"_s, line.name },
        { u"unitPriceUsd"_s, line.unitPrice },
        { u"vatRate"_s, line.vatRate },
        { u"discountPercent"_s, line.discount > 0 ? round4(line.discount * 100) : 0.0 },
        { u"quantity"_s, line.quantity },
        { u"requiresRx"_s, line.requiresRx },
        { u"prescriptionItemId"_s,
            line.prescriptionItemId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(line.prescriptionItemId) },
    };
}

} // namespace

bool isCustomerUuid(const QString& id)
{
    // The third group opens with the version digit and the fourth with the variant (8, 9, a or b),
    // so an all-zero UUID doesn't match. Being static, the expression is built once, on the first
    // call.
    static const QRegularExpression uuid(u"^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s,
        QRegularExpression::CaseInsensitiveOption);
    return uuid.match(id).hasMatch();
}

bool isRegisteredCustomerId(const QString& id)
{
    // The UUID form is not asked for here; any id that isn't blank counts.
    return !id.trimmed().isEmpty();
}

QString changeRestReference(const std::optional<QJsonObject>& changeOut, const QString& typed)
{
    if (changeOut) {
        // The order is the priority. A number is turned into digits by hand because toString()
        // gives an empty text for it, and format 'f' with 0 decimals avoids an exponent in long
        // references. A missing or blank key moves on to the next.
        for (const auto& key : { u"referenciaDelBanco"_s, u"factura"_s }) {
            const auto value = changeOut->value(key);
            const QString text = value.isDouble() ? QString::number(value.toDouble(), 'f', 0) : value.toString();
            if (!text.trimmed().isEmpty())
                return text.trimmed();
        }
    }
    // Also reached when the provider answered but both keys were blank. The result can be empty,
    // and the caller then leaves the key out.
    return typed.trimmed();
}

payments::SaleTicketPayload buildSaleTicketPayload(const SaleRecordInput& input)
{
    const auto& totals = input.totals;
    QJsonObject body {
        { u"clientUuid"_s, input.identity.clientUuid },
        { u"cashierUserId"_s, input.cashierUserId },
        { u"cashSessionId"_s, input.cashSessionId },
        { u"terminalId"_s, input.terminalId },
        { u"branchId"_s, input.branchId },
    };

    // The server's ids are taken as they come: dropping one would send the sale, a controlled drug's
    // among them, without its customer.
    bool identifiedCustomer = false;
    if (input.customer) {
        if (isRegisteredCustomerId(input.customer->id)) {
            body.insert(u"customerId"_s, input.customer->id.trimmed());
            identifiedCustomer = true;
        } else {
            // The sale goes on without customerId, and itemOf drops the daily dose. The document
            // and name still reach localDetail.
            qCWarning(lcSaleRecord).noquote()
                << "[checkout] cliente sin registro, venta como anónima:" << input.customer->doc;
        }
    }

    body.insert(u"exchangeRateUsdBs"_s, input.rate.usdBs);
    // A rate held by the screen sends its number alone; the date and the provisional mark describe
    // the rate of the day.
    if (!input.rate.heldByScreen) {
        if (!input.rate.effectiveDate.isEmpty())
            body.insert(u"exchangeRateDate"_s, input.rate.effectiveDate.left(10));
        if (input.rate.provisional)
            body.insert(u"exchangeRateProvisional"_s, true);
    }

    // computeSaleTotals fills these Bs figures only when it has a usable rate. A figure of 0 is
    // still sent, which tells "nothing exempt" from "not worked out".
    if (totals.exemptBs)
        body.insert(u"subtotalExemptBs"_s, *totals.exemptBs);
    if (totals.taxableBaseBs)
        body.insert(u"subtotalTaxableBs"_s, *totals.taxableBaseBs);
    if (totals.vatBs)
        body.insert(u"vatAmountBs"_s, *totals.vatBs);
    if (totals.igtfBaseBs)
        body.insert(u"igtfBaseBs"_s, *totals.igtfBaseBs);
    body.insert(u"igtfRate"_s, totals.igtfRate);
    if (!totals.taxableBaseByRateBs.isEmpty()) {
        QJsonObject byRate;
        for (auto it = totals.taxableBaseByRateBs.begin(); it != totals.taxableBaseByRateBs.end(); ++it)
            byRate.insert(it.key(), it.value());
        body.insert(u"taxableBaseByRateBs"_s, byRate);
    }

    body.insert(u"provisionalNumber"_s, input.identity.provisionalNumber);
    body.insert(u"clientCreatedAt"_s, Clock::isoText(input.now));

    QJsonArray items;
    QJsonArray localItems;
    for (const auto& line : input.lines) {
        // Both lists are filled in cart order, so the same index means the same line in each.
        items.append(itemOf(line, identifiedCustomer));
        localItems.append(localItemOf(line));
    }
    body.insert(u"items"_s, items);

    // The Bs are shared out over all the payments together, against the document's total and
    // rounding. The shares are matched to payments by position, so the list must not be reordered
    // or filtered before the loop.
    const auto shares = payments::splitBsPayments(input.payments, totals.totalBs, input.rate.usdBs, totals.redondeoBs);
    QJsonArray payments;
    QJsonArray localPayments;
    for (qsizetype i = 0; i < input.payments.size(); ++i) {
        const auto& line = input.payments.at(i);
        const double amountBs = i < shares.size() ? shares.at(i) : 0.0;
        QJsonObject payment {
            { u"paymentMethod"_s, line.method },
            { u"amountUsd"_s, round4(line.amountUSD) },
            { u"amountBs"_s, amountBs },
        };
        // Copied before the references go in: the local copy gets the card type and terminal
        // below, but no reference, batch, card digits or validation id.
        QJsonObject local = payment;
        insertText(payment, u"cardType"_s, line.cardType);
        insertText(payment, u"posTerminalCode"_s, line.posTerminalCode);
        insertText(payment, u"referenceNumber"_s, line.referenceNumber);
        insertText(payment, u"batchNumber"_s, line.batchNumber);
        insertText(payment, u"cardLast4"_s, line.cardLast4);
        insertText(payment, u"paymentValidationId"_s, line.paymentValidationId);
        insertText(local, u"cardType"_s, line.cardType);
        insertText(local, u"posTerminalCode"_s, line.posTerminalCode);
        payments.append(payment);
        localPayments.append(local);
    }
    body.insert(u"payments"_s, payments);

    // A change of half a cent or less counts as none. The dollars given and the method for the
    // rest go together or not at all.
    if (input.change && input.change->changeUsd > 0.005) {
        body.insert(u"changeUsdGiven"_s, input.change->usdGiven);
        body.insert(u"changeRestMethod"_s, input.change->restMethod);
    }
    if (totals.changeBs)
        body.insert(u"changeBs"_s, *totals.changeBs);
    if (totals.redondeoBs > 0)
        body.insert(u"redondeoBs"_s, totals.redondeoBs);
    // Not tied to the change plan: a reference is sent whenever one is found.
    insertText(body, u"changeRestReference"_s, changeRestReference(input.changeOut, input.typedChangeReference));
    if (input.changeOut) {
        // The id may come as a number or a text; it is sent as text in both cases.
        const auto id = input.changeOut->value(u"id"_s);
        const QString text = id.isDouble() ? QString::number(id.toDouble(), 'f', 0) : id.toString();
        insertText(body, u"changeValidationId"_s, text);
    }
    // The rounding can go either way, so its size is compared, and its sign is sent.
    if (input.change && std::abs(input.change->roundingBs) >= 0.005)
        body.insert(u"changeRoundingBs"_s, input.change->roundingBs);

    if (!input.emittedDocuments.isEmpty())
        body.insert(u"emittedDocuments"_s, input.emittedDocuments);
    if (!input.quoteId.isEmpty()) {
        // The number goes with the id even when it is empty.
        body.insert(u"quoteId"_s, input.quoteId);
        body.insert(u"quoteNumber"_s, input.quoteNumber);
    }
    insertText(body, u"reservationId"_s, input.reservationId);

    // Sent with every sale. Here a missing customer is an explicit null, and the two totals are in
    // USD.
    body.insert(u"localDetail"_s,
        QJsonObject {
            { u"items"_s, localItems },
            { u"payments"_s, localPayments },
            { u"customer"_s, localCustomer(input.customer) },
            { u"igtfAmountUsd"_s, totals.igtfUSD },
            { u"totalUsd"_s, totals.totalUSD },
        });
    return body;
}

} // namespace talmir::pos
