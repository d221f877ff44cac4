/*
 * Turns a charged sale and the result of emitting it into JSON, and reads a sale snapshot back.
 * The helpers in the unnamed namespace set the conventions: an absent optional is written as null,
 * and a value of an unexpected type falls back to a default on reading instead of failing.
 * SaleEmissionInput goes both ways, so a key added in toJson needs its twin in fromJson, or the
 * value is lost when a snapshot is reloaded. Emitted documents, failures and the outcome are
 * written here but not read back.
 */
#include "fiscal/sale_emission.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

namespace {

// Writes null for an empty optional, so the key stays in the object and "no amount" remains
// distinct from an amount of 0.
QJsonValue optionalNumber(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonValue optionalText(const std::optional<QString>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// Reads a JSON number or text, trimmed first: " 12.5 " gives 12.5. Text that does not parse, NaN,
// infinity and other types give 0, so one bad field does not stop a snapshot from loading.
double numberOf(const QJsonValue& value)
{
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    return 0;
}

// Stricter than numberOf: text is not parsed, and what is not a finite JSON number stays absent
// instead of becoming 0. The null written by optionalNumber therefore comes back as an empty
// optional.
std::optional<double> optionalNumberOf(const QJsonValue& value)
{
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return value.toDouble();
    return std::nullopt;
}

QString textOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    // A number stored where text belongs is still taken, as its digits: 123 becomes "123".
    // Seventeen significant digits are enough to keep a double's exact value.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return {};
}

} // namespace

QJsonObject fiscalLineToJson(const FiscalLine& line)
{
    return { { u"name"_s, line.name }, { u"shortName"_s, line.shortName }, { u"unitPrice"_s, line.unitPrice },
        { u"discount"_s, line.discount }, { u"discountLabel"_s, line.discountLabel }, { u"quantity"_s, line.quantity },
        { u"vatRate"_s, line.vatRate } };
}

FiscalLine fiscalLineFromJson(const QJsonObject& json)
{
    FiscalLine line;
    line.name = textOf(json.value(u"name"_s));
    line.shortName = textOf(json.value(u"shortName"_s));
    line.unitPrice = numberOf(json.value(u"unitPrice"_s));
    line.discount = numberOf(json.value(u"discount"_s));
    line.discountLabel = textOf(json.value(u"discountLabel"_s));
    line.quantity = numberOf(json.value(u"quantity"_s));
    line.vatRate = numberOf(json.value(u"vatRate"_s));
    return line;
}

QJsonObject SaleEmissionInput::toJson() const
{
    QJsonArray lineList;
    for (const FiscalLine& line : lines)
        lineList.append(fiscalLineToJson(line));
    QJsonArray paymentList;
    for (const FiscalPaymentInput& p : payments) {
        paymentList.append(QJsonObject { { u"method"_s, p.method }, { u"amountUsd"_s, p.amountUsd },
            { u"amountBs"_s, optionalNumber(p.amountBs) }, { u"kind"_s, p.kind }, { u"currency"_s, p.currency },
            { u"isFx"_s, p.isFx }, { u"fiscalMedium"_s, optionalNumber(p.fiscalMedium) } });
    }
    // Stays null when the sale has no customer; fromJson tests for an object, so null comes back
    // as no customer and not as one with empty fields.
    QJsonValue customerJson;
    if (customer) {
        customerJson = QJsonObject { { u"doc"_s, customer->doc }, { u"name"_s, customer->name },
            { u"email"_s, customer->email }, { u"address"_s, customer->address } };
    }
    return { { u"clientUuid"_s, clientUuid }, { u"lines"_s, lineList }, { u"exchangeRateUsdBs"_s, exchangeRateUsdBs },
        { u"customer"_s, customerJson }, { u"fxPaidUsd"_s, fxPaidUsd }, { u"bsPaidUsd"_s, bsPaidUsd },
        { u"igtfBs"_s, igtfBs }, { u"igtfBaseBs"_s, optionalNumber(igtfBaseBs) }, { u"igtfRate"_s, igtfRate },
        { u"documentNumber"_s, documentNumber }, { u"terminalCode"_s, terminalCode }, { u"payments"_s, paymentList } };
}

SaleEmissionInput SaleEmissionInput::fromJson(const QJsonObject& json)
{
    SaleEmissionInput input;
    input.clientUuid = textOf(json.value(u"clientUuid"_s));
    // toArray gives an empty list for a missing or mistyped value. An entry that is not an object
    // becomes a line of empty texts and zeros instead of being dropped, so the number of lines is
    // kept.
    for (const QJsonValue& line : json.value(u"lines"_s).toArray())
        input.lines.append(fiscalLineFromJson(line.toObject()));
    input.exchangeRateUsdBs = numberOf(json.value(u"exchangeRateUsdBs"_s));
    const QJsonValue customer = json.value(u"customer"_s);
    if (customer.isObject()) {
        const QJsonObject c = customer.toObject();
        input.customer = EmissionCustomer { textOf(c.value(u"doc"_s)), textOf(c.value(u"name"_s)),
            textOf(c.value(u"email"_s)), textOf(c.value(u"address"_s)) };
    }
    input.fxPaidUsd = numberOf(json.value(u"fxPaidUsd"_s));
    input.bsPaidUsd = numberOf(json.value(u"bsPaidUsd"_s));
    input.igtfBs = numberOf(json.value(u"igtfBs"_s));
    input.igtfBaseBs = optionalNumberOf(json.value(u"igtfBaseBs"_s));
    input.igtfRate = numberOf(json.value(u"igtfRate"_s));
    input.documentNumber = textOf(json.value(u"documentNumber"_s));
    input.terminalCode = textOf(json.value(u"terminalCode"_s));
    for (const QJsonValue& value : json.value(u"payments"_s).toArray()) {
        const QJsonObject p = value.toObject();
        FiscalPaymentInput payment;
        payment.method = textOf(p.value(u"method"_s));
        payment.amountUsd = numberOf(p.value(u"amountUsd"_s));
        payment.amountBs = optionalNumberOf(p.value(u"amountBs"_s));
        payment.kind = textOf(p.value(u"kind"_s));
        payment.currency = textOf(p.value(u"currency"_s));
        payment.isFx = p.value(u"isFx"_s).toBool(false);
        payment.fiscalMedium = optionalNumberOf(p.value(u"fiscalMedium"_s));
        input.payments.append(payment);
    }
    return input;
}

QJsonObject EmittedDocument::toJson() const
{
    QJsonObject json { { u"methodKey"_s, methodKey }, { u"documentType"_s, documentType },
        { u"emittedAt"_s, emittedAt }, { u"status"_s, status } };
    // Unlike the outcome's primary fields, a missing number leaves the key out instead of writing
    // null.
    if (documentNumber)
        json.insert(u"documentNumber"_s, *documentNumber);
    return json;
}

QJsonObject EmissionFailure::toJson() const
{
    QJsonObject json { { u"label"_s, label }, { u"message"_s, message }, { u"methodKey"_s, methodKey } };
    // Written only when set, so a reader must take a missing key as false.
    if (incierto)
        json.insert(u"incierto"_s, true);
    return json;
}

QJsonObject FiscalEmissionOutcome::toJson() const
{
    QJsonArray documents;
    for (const EmittedDocument& document : emittedDocuments)
        documents.append(document.toJson());
    QJsonArray failureList;
    for (const EmissionFailure& failure : failures)
        failureList.append(failure.toJson());
    // The three primary fields keep their keys when empty, with null as the value; empty lists
    // become empty arrays.
    return { { u"emittedDocuments"_s, documents }, { u"primaryDocumentNumber"_s, optionalText(primaryDocumentNumber) },
        { u"primaryMethodKey"_s, optionalText(primaryMethodKey) }, { u"primaryPort"_s, optionalText(primaryPort) },
        { u"failures"_s, failureList } };
}

} // namespace talmir::fiscal
