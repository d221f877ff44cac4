/*
 * Turns the parts of a sale (lines, customer, payments, identity, change attempt, stock overrides)
 * into JSON and back. Writers leave out many empty texts and absent numbers; readers go through
 * Reader, which takes a missing or null field as empty and remembers a wrong type until ok() is
 * asked at the end. Reading is all or nothing: a wrongly typed field rejects its object, and a
 * rejected object rejects the list around it. The keys are spelled out separately in each
 * direction, so renaming one means changing both and leaves data already stored under the old key
 * unread.
 */
#include "pos/pos_json.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

// A key left out reads back as an empty text, so nothing is lost by not storing it.
void putText(QJsonObject& object, const QString& key, const QString& value)
{
    if (!value.isEmpty())
        object.insert(key, value);
}

// A value of 0 is written and only an absent one is left out. That keeps a credit limit of 0 apart
// from an unknown limit, which the payment check treats differently.
void putNumber(QJsonObject& object, const QString& key, const std::optional<double>& value)
{
    if (value)
        object.insert(key, *value);
}

// Reads one object's fields; any field of the wrong type marks the whole value as unreadable.
class Reader
{
public:
    explicit Reader(const QJsonObject& object)
        : m_object(object)
    { }

    // Means something only after the last field has been read: it turns false at the first wrong
    // type and stays so.
    bool ok() const { return m_ok; }

    // Nothing is converted: a document number stored as the number 123 instead of a text makes the
    // object unreadable.
    QString text(const QString& key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return {};
        if (!value.isString()) {
            m_ok = false;
            return {};
        }
        return value.toString();
    }

    // None can mean absent or wrongly typed; only ok() tells them apart. The finite test keeps
    // infinity and NaN out of later sums.
    std::optional<double> number(const QString& key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isDouble() || !std::isfinite(value.toDouble())) {
            m_ok = false;
            return std::nullopt;
        }
        return value.toDouble();
    }

    // The fallback also comes back for a wrong type, so a plausible value is no proof that the
    // field was readable.
    double numberOr(const QString& key, double fallback) { return number(key).value_or(fallback); }

    // A missing flag is false. Numbers and texts such as 1 or "true" are not taken as flags but
    // mark the object as unreadable.
    bool boolean(const QString& key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return false;
        if (!value.isBool()) {
            m_ok = false;
            return false;
        }
        return value.toBool();
    }

    QStringList texts(const QString& key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return {};
        if (!value.isArray()) {
            m_ok = false;
            return {};
        }
        QStringList list;
        // One element that is not a text empties the whole list, so a shortened list is never
        // mistaken for the stored one.
        for (const QJsonValue& element : value.toArray()) {
            if (!element.isString()) {
                m_ok = false;
                return {};
            }
            list << element.toString();
        }
        return list;
    }

private:
    // A copy rather than a reference, so a Reader can be built straight from a temporary such as
    // value.toObject().
    QJsonObject m_object;
    bool m_ok = true;
};

// None means unreadable, while an empty array gives an empty list. A missing or null value is not
// an array and so gives none. It stops at the first element that read rejects, so a caller never
// gets part of a sale.
template <typename T, typename Read> std::optional<QList<T>> listFromJson(const QJsonValue& value, Read read)
{
    if (!value.isArray())
        return std::nullopt;
    QList<T> list;
    for (const QJsonValue& element : value.toArray()) {
        auto item = read(element);
        if (!item)
            return std::nullopt;
        list << *item;
    }
    return list;
}

} // namespace

QJsonObject toJson(const PosLine& line)
{
    QJsonObject o;
    o.insert(u"productId"_s, line.productId);
    o.insert(u"sku"_s, line.sku);
    o.insert(u"name"_s, line.name);
    // Written as null instead of being left out; Reader gives an empty text either way.
    o.insert(u"shortName"_s, line.shortName.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(line.shortName));
    o.insert(u"presentation"_s, line.presentation);
    o.insert(u"unitPrice"_s, line.unitPrice);
    o.insert(u"vatRate"_s, line.vatRate);
    o.insert(u"quantity"_s, line.quantity);
    o.insert(u"decimales"_s, line.decimales);
    o.insert(u"promoDiscount"_s, line.promoDiscount);
    o.insert(u"discount"_s, line.discount);
    putNumber(o, u"manualDiscount"_s, line.manualDiscount);
    putText(o, u"discountAuthorizedByUserId"_s, line.discountAuthorizedByUserId);
    putText(o, u"discountAuthorizedByName"_s, line.discountAuthorizedByName);
    putText(o, u"discountAuthorizedAt"_s, line.discountAuthorizedAt);
    putText(o, u"discountReason"_s, line.discountReason);
    putText(o, u"promotionId"_s, line.promotionId);
    if (!line.promotionIds.isEmpty())
        o.insert(u"promotionIds"_s, QJsonArray::fromStringList(line.promotionIds));
    putText(o, u"promoName"_s, line.promoName);
    // Left out at 0, which is also what the reader falls back on.
    if (line.promoFreeUnits != 0)
        o.insert(u"promoFreeUnits"_s, line.promoFreeUnits);
    o.insert(u"scanRequired"_s, line.scanRequired);
    // Null stands for no target and reads back as none, so a target of 0 remains distinct.
    o.insert(
        u"targetQuantity"_s, line.targetQuantity ? QJsonValue(*line.targetQuantity) : QJsonValue(QJsonValue::Null));
    o.insert(u"targetLocked"_s, line.targetLocked);
    o.insert(u"requiresRx"_s, line.requiresRx);
    o.insert(u"isControlled"_s, line.isControlled);
    putText(o, u"prescriptionItemId"_s, line.prescriptionItemId);
    putNumber(o, u"prescriptionAuthorizedQty"_s, line.prescriptionAuthorizedQty);
    putText(o, u"authorizedByUserId"_s, line.authorizedByUserId);
    putText(o, u"authorizedAt"_s, line.authorizedAt);
    putText(o, u"quantityAuthorizedByUserId"_s, line.quantityAuthorizedByUserId);
    putText(o, u"quantityAuthorizedAt"_s, line.quantityAuthorizedAt);
    putText(o, u"quantityReason"_s, line.quantityReason);
    // The dose is stored only together with the flag; on any other line both keys are left out,
    // and the reader gives false and none.
    if (line.isChronicUse) {
        o.insert(u"isChronicUse"_s, true);
        o.insert(u"dailyDose"_s, line.dailyDose ? QJsonValue(*line.dailyDose) : QJsonValue(QJsonValue::Null));
    }
    putNumber(o, u"originalQuantity"_s, line.originalQuantity);
    return o;
}

// Only the product id is required. Other missing fields take their defaults, so a line without a
// quantity is read with 0 instead of being rejected.
std::optional<PosLine> posLineFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    Reader r(value.toObject());
    PosLine line;
    line.productId = r.text(u"productId"_s);
    line.sku = r.text(u"sku"_s);
    line.name = r.text(u"name"_s);
    line.shortName = r.text(u"shortName"_s);
    line.presentation = r.text(u"presentation"_s);
    line.unitPrice = r.numberOr(u"unitPrice"_s, 0);
    line.vatRate = r.numberOr(u"vatRate"_s, 0);
    line.quantity = r.numberOr(u"quantity"_s, 0);
    // Only 3 and 0 can come out: a stored 2, or no value at all, becomes 0 without making the line
    // unreadable.
    line.decimales = r.numberOr(u"decimales"_s, 0) == 3 ? 3 : 0;
    line.promoDiscount = r.numberOr(u"promoDiscount"_s, 0);
    line.discount = r.numberOr(u"discount"_s, 0);
    line.manualDiscount = r.number(u"manualDiscount"_s);
    line.discountAuthorizedByUserId = r.text(u"discountAuthorizedByUserId"_s);
    line.discountAuthorizedByName = r.text(u"discountAuthorizedByName"_s);
    line.discountAuthorizedAt = r.text(u"discountAuthorizedAt"_s);
    line.discountReason = r.text(u"discountReason"_s);
    line.promotionId = r.text(u"promotionId"_s);
    line.promotionIds = r.texts(u"promotionIds"_s);
    line.promoName = r.text(u"promoName"_s);
    line.promoFreeUnits = r.numberOr(u"promoFreeUnits"_s, 0);
    line.scanRequired = r.boolean(u"scanRequired"_s);
    line.targetQuantity = r.number(u"targetQuantity"_s);
    line.targetLocked = r.boolean(u"targetLocked"_s);
    line.requiresRx = r.boolean(u"requiresRx"_s);
    line.isControlled = r.boolean(u"isControlled"_s);
    line.prescriptionItemId = r.text(u"prescriptionItemId"_s);
    line.prescriptionAuthorizedQty = r.number(u"prescriptionAuthorizedQty"_s);
    line.authorizedByUserId = r.text(u"authorizedByUserId"_s);
    line.authorizedAt = r.text(u"authorizedAt"_s);
    line.quantityAuthorizedByUserId = r.text(u"quantityAuthorizedByUserId"_s);
    line.quantityAuthorizedAt = r.text(u"quantityAuthorizedAt"_s);
    line.quantityReason = r.text(u"quantityReason"_s);
    line.isChronicUse = r.boolean(u"isChronicUse"_s);
    line.dailyDose = r.number(u"dailyDose"_s);
    line.originalQuantity = r.number(u"originalQuantity"_s);
    // Only the shape is read here; the values are checked where a sale is taken back into the cart.
    if (!r.ok() || line.productId.isEmpty())
        return std::nullopt;
    return line;
}

QJsonObject toJson(const PosCustomer& customer)
{
    QJsonObject o;
    o.insert(u"doc"_s, customer.doc);
    o.insert(u"name"_s, customer.name);
    o.insert(u"type"_s, customer.type);
    putText(o, u"phone"_s, customer.phone);
    // The id and the figures below may be unknown; leaving them out brings them back as empty or
    // none, not as 0.
    putText(o, u"id"_s, customer.id);
    putNumber(o, u"defaultDiscountPercent"_s, customer.defaultDiscountPercent);
    putNumber(o, u"creditLimitUsd"_s, customer.creditLimitUsd);
    putNumber(o, u"outstandingBalanceUsd"_s, customer.outstandingBalanceUsd);
    putNumber(o, u"creditDays"_s, customer.creditDays);
    return o;
}

std::optional<PosCustomer> posCustomerFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    Reader r(value.toObject());
    PosCustomer customer;
    customer.doc = r.text(u"doc"_s);
    customer.name = r.text(u"name"_s);
    customer.type = r.text(u"type"_s);
    customer.phone = r.text(u"phone"_s);
    customer.id = r.text(u"id"_s);
    customer.defaultDiscountPercent = r.number(u"defaultDiscountPercent"_s);
    customer.creditLimitUsd = r.number(u"creditLimitUsd"_s);
    customer.outstandingBalanceUsd = r.number(u"outstandingBalanceUsd"_s);
    customer.creditDays = r.number(u"creditDays"_s);
    // No field is required: an empty object gives a customer with empty texts, and only a wrong
    // type is rejected.
    if (!r.ok())
        return std::nullopt;
    return customer;
}

QJsonObject toJson(const payments::PaymentLine& payment)
{
    QJsonObject o;
    // A double holds whole numbers exactly up to 2^53; paymentFromJson refuses ids above
    // kMaxSafeInteger.
    o.insert(u"id"_s, double(payment.id));
    o.insert(u"method"_s, payment.method);
    o.insert(u"methodLabel"_s, payment.methodLabel);
    o.insert(u"amountUSD"_s, payment.amountUSD);
    o.insert(u"details"_s, payment.details);
    o.insert(u"isFx"_s, payment.isFx);
    putNumber(o, u"enteredBs"_s, payment.enteredBs);
    putNumber(o, u"terminalChargeBs"_s, payment.terminalChargeBs);
    putText(o, u"terminalChargeId"_s, payment.terminalChargeId);
    putText(o, u"cardType"_s, payment.cardType);
    putText(o, u"posTerminalCode"_s, payment.posTerminalCode);
    putText(o, u"referenceNumber"_s, payment.referenceNumber);
    putText(o, u"batchNumber"_s, payment.batchNumber);
    putText(o, u"cardLast4"_s, payment.cardLast4);
    // Without bills the key is left out, which the reader takes as an empty list.
    if (!payment.bills.isEmpty()) {
        QJsonArray bills;
        for (const auto& bill : payment.bills)
            bills << QJsonObject { { u"denomination"_s, bill.denomination }, { u"serial"_s, bill.serial } };
        o.insert(u"bills"_s, bills);
    }
    putText(o, u"paymentValidationId"_s, payment.paymentValidationId);
    putNumber(o, u"granoUsd"_s, payment.granoUsd);
    return o;
}

std::optional<payments::PaymentLine> paymentFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r(object);
    payments::PaymentLine payment;
    const auto id = r.number(u"id"_s);
    // The range has to be tested before the cast below, because converting a double that does not
    // fit in qint64 is undefined behaviour.
    if (id && (*id < 0 || *id > kMaxSafeInteger))
        return std::nullopt;
    // The 0 is only a placeholder: a payment without an id is turned down at the end.
    payment.id = id ? qint64(*id) : 0;
    payment.method = r.text(u"method"_s);
    payment.methodLabel = r.text(u"methodLabel"_s);
    payment.amountUSD = r.numberOr(u"amountUSD"_s, 0);
    payment.details = r.text(u"details"_s);
    payment.isFx = r.boolean(u"isFx"_s);
    payment.enteredBs = r.number(u"enteredBs"_s);
    payment.terminalChargeBs = r.number(u"terminalChargeBs"_s);
    payment.terminalChargeId = r.text(u"terminalChargeId"_s);
    payment.cardType = r.text(u"cardType"_s);
    payment.posTerminalCode = r.text(u"posTerminalCode"_s);
    payment.referenceNumber = r.text(u"referenceNumber"_s);
    payment.batchNumber = r.text(u"batchNumber"_s);
    payment.cardLast4 = r.text(u"cardLast4"_s);
    // Reader has no method for a list of objects, so the array and its type are checked by hand:
    // missing or null means no bills, and any other type rejects the payment.
    const QJsonValue bills = object.value(u"bills"_s);
    if (bills.isArray()) {
        for (const QJsonValue& element : bills.toArray()) {
            if (!element.isObject())
                return std::nullopt;
            // Each bill has a Reader of its own, whose errors the payment's Reader never sees, so
            // they have to be checked inside the loop.
            Reader bill(element.toObject());
            const int denomination = int(bill.numberOr(u"denomination"_s, 0));
            const QString serial = bill.text(u"serial"_s);
            if (!bill.ok())
                return std::nullopt;
            payment.bills << payments::PaymentBill { denomination, serial };
        }
    } else if (!bills.isUndefined() && !bills.isNull()) {
        return std::nullopt;
    }
    payment.paymentValidationId = r.text(u"paymentValidationId"_s);
    payment.granoUsd = r.number(u"granoUsd"_s);
    // Reader does not count a missing field as an error, so the required ones are tested apart. An
    // id of 0 that is present is accepted.
    if (!r.ok() || !id || payment.method.isEmpty())
        return std::nullopt;
    return payment;
}

QJsonObject toJson(const SaleIdentity& identity)
{
    return { { u"clientUuid"_s, identity.clientUuid }, { u"provisionalNumber"_s, identity.provisionalNumber } };
}

std::optional<SaleIdentity> saleIdentityFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    Reader r(value.toObject());
    // Filled by position: the texts have to follow the order of the struct's members, as swapping
    // two of them would still compile.
    SaleIdentity identity { r.text(u"clientUuid"_s), r.text(u"provisionalNumber"_s) };
    // The provisional number may be empty, but without a clientUuid there is no identity.
    if (!r.ok() || identity.clientUuid.isEmpty())
        return std::nullopt;
    return identity;
}

QJsonObject toJson(const ChangeOutAttempt& attempt)
{
    return { { u"clientUuid"_s, attempt.clientUuid }, { u"montoBs"_s, attempt.montoBs } };
}

std::optional<ChangeOutAttempt> changeOutAttemptFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    Reader r(value.toObject());
    // A missing amount reads as 0; only the clientUuid is required.
    ChangeOutAttempt attempt { r.text(u"clientUuid"_s), r.numberOr(u"montoBs"_s, 0) };
    if (!r.ok() || attempt.clientUuid.isEmpty())
        return std::nullopt;
    return attempt;
}

QJsonObject toJson(const StockOverride& override)
{
    return { { u"authorizedByUserId"_s, override.authorizedByUserId }, { u"reason"_s, override.reason },
        { u"at"_s, override.at } };
}

std::optional<StockOverride> stockOverrideFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    Reader r(value.toObject());
    StockOverride override { r.text(u"authorizedByUserId"_s), r.text(u"reason"_s), r.text(u"at"_s) };
    // All three texts may be empty here: an object without any of the keys still gives an
    // override.
    if (!r.ok())
        return std::nullopt;
    return override;
}

QJsonArray linesToJson(const QList<PosLine>& lines)
{
    // The order of the lines is kept. An empty list becomes an empty array, which linesFromJson
    // reads back as an empty list and not as a failure.
    QJsonArray array;
    for (const PosLine& line : lines)
        array << toJson(line);
    return array;
}

QJsonArray paymentsToJson(const QList<payments::PaymentLine>& payments)
{
    QJsonArray array;
    for (const auto& payment : payments)
        array << toJson(payment);
    return array;
}

std::optional<QList<PosLine>> linesFromJson(const QJsonValue& value)
{
    return listFromJson<PosLine>(value, posLineFromJson);
}

std::optional<QList<payments::PaymentLine>> paymentsFromJson(const QJsonValue& value)
{
    // Callers have to tell none from empty: none means that some payment could not be read, empty
    // that there were no payments.
    return listFromJson<payments::PaymentLine>(value, paymentFromJson);
}

} // namespace talmir::pos
