#include "pos/pos_persistence.h"

#include "platform/local_storage.h"
#include "pos/change_breakdown.h"
#include "pos/pos_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {
Q_LOGGING_CATEGORY(lcPosState, "talmir.pos.state")

QJsonObject changeChoiceToJson(const ChangeChoice& choice)
{
    QJsonObject bills;
    for (auto it = choice.usdBills.cbegin(); it != choice.usdBills.cend(); ++it)
        bills.insert(QString::number(it.key()), it.value());
    return { { u"usdBills"_s, bills }, { u"pickedBillIds"_s, QJsonArray::fromStringList(choice.pickedBillIds) },
        { u"restMethod"_s, choice.restMethod }, { u"restReference"_s, choice.restReference } };
}

// A choice that does not read as one the panel could have made is dropped: the cashier chooses again.
ChangeChoice changeChoiceFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return {};
    const QJsonObject object = value.toObject();
    ChangeChoice choice;
    const QJsonObject bills = object.value(u"usdBills"_s).toObject();
    for (auto it = bills.constBegin(); it != bills.constEnd(); ++it) {
        bool numeric = false;
        const int face = it.key().toInt(&numeric);
        const double count = it.value().toDouble(-1);
        if (!numeric || !kUsdDenominations.contains(face) || count < 1 || count > 1000 || count != std::floor(count))
            return {};
        choice.usdBills.insert(face, int(count));
    }
    for (const QJsonValue id : object.value(u"pickedBillIds"_s).toArray()) {
        if (!id.isString())
            return {};
        choice.pickedBillIds << id.toString();
    }
    choice.restMethod = object.value(u"restMethod"_s).toString();
    if (!choice.restMethod.isEmpty() && !restMethods().contains(choice.restMethod))
        return {};
    choice.restReference = object.value(u"restReference"_s).toString().left(100);
    return choice;
}

} // namespace

QByteArray persistedStateText(const PosState& state)
{
    QJsonObject slice;
    slice.insert(u"lines"_s, linesToJson(state.lines));
    slice.insert(u"customer"_s, state.customer ? QJsonValue(toJson(*state.customer)) : QJsonValue(QJsonValue::Null));
    slice.insert(u"payments"_s, paymentsToJson(state.payments));
    slice.insert(u"returnMode"_s,
        QJsonObject { { u"active"_s, state.returnMode.active },
            { u"invoiceId"_s,
                state.returnMode.invoiceId.isNull() ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(state.returnMode.invoiceId) } });
    QJsonObject overrides;
    for (auto it = state.stockOverrides.cbegin(); it != state.stockOverrides.cend(); ++it)
        overrides.insert(it.key(), toJson(it.value()));
    slice.insert(u"stockOverrides"_s, overrides);
    slice.insert(u"invoiceCounter"_s, double(state.invoiceCounter));
    if (state.saleIdentity)
        slice.insert(u"saleIdentity"_s, toJson(*state.saleIdentity));
    if (state.changeOutAttempt)
        slice.insert(u"changeOutAttempt"_s, toJson(*state.changeOutAttempt));
    if (state.changeOutResult)
        slice.insert(u"changeOutResult"_s, *state.changeOutResult);
    if (!state.changeChoice.isEmpty())
        slice.insert(u"changeChoice"_s, changeChoiceToJson(state.changeChoice));
    const QJsonObject record { { u"schemaVersion"_s, kPosStateSchemaVersion }, { u"state"_s, slice } };
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

std::optional<PosState> restoredState(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject record = document.object();
    const QJsonValue version = record.value(u"schemaVersion"_s);
    if (!version.isDouble() || version.toDouble() != kPosStateSchemaVersion)
        return std::nullopt;
    const QJsonValue sliceValue = record.value(u"state"_s);
    if (!sliceValue.isObject())
        return std::nullopt;
    const QJsonObject slice = sliceValue.toObject();

    PosState state;
    if (slice.contains(u"lines"_s)) {
        const auto lines = linesFromJson(slice.value(u"lines"_s));
        if (!lines)
            return std::nullopt;
        state.lines = *lines;
    }
    const QJsonValue customer = slice.value(u"customer"_s);
    if (!customer.isUndefined() && !customer.isNull()) {
        state.customer = posCustomerFromJson(customer);
        if (!state.customer)
            return std::nullopt;
    }
    if (slice.contains(u"payments"_s)) {
        const auto payments = paymentsFromJson(slice.value(u"payments"_s));
        if (!payments)
            return std::nullopt;
        state.payments = *payments;
    }
    const QJsonValue returnMode = slice.value(u"returnMode"_s);
    if (returnMode.isObject()) {
        const QJsonObject mode = returnMode.toObject();
        const QJsonValue invoiceId = mode.value(u"invoiceId"_s);
        if (!mode.value(u"active"_s).isBool()
            || !(invoiceId.isString() || invoiceId.isNull() || invoiceId.isUndefined()))
            return std::nullopt;
        state.returnMode.active = mode.value(u"active"_s).toBool();
        state.returnMode.invoiceId = invoiceId.isString() ? invoiceId.toString() : QString();
    } else if (!returnMode.isUndefined()) {
        return std::nullopt;
    }
    const QJsonValue overrides = slice.value(u"stockOverrides"_s);
    if (overrides.isObject()) {
        const QJsonObject map = overrides.toObject();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            const auto override = stockOverrideFromJson(it.value());
            if (!override)
                return std::nullopt;
            state.stockOverrides.insert(it.key(), *override);
        }
    } else if (!overrides.isUndefined()) {
        return std::nullopt;
    }
    const QJsonValue counter = slice.value(u"invoiceCounter"_s);
    if (counter.isDouble() && counter.toDouble() >= 0 && counter.toDouble() <= kMaxSafeInteger)
        state.invoiceCounter = qint64(counter.toDouble());
    else if (!counter.isUndefined())
        return std::nullopt;
    if (slice.contains(u"saleIdentity"_s)) {
        state.saleIdentity = saleIdentityFromJson(slice.value(u"saleIdentity"_s));
        if (!state.saleIdentity)
            return std::nullopt;
    }
    if (slice.contains(u"changeOutAttempt"_s)) {
        state.changeOutAttempt = changeOutAttemptFromJson(slice.value(u"changeOutAttempt"_s));
        if (!state.changeOutAttempt)
            return std::nullopt;
    }
    const QJsonValue result = slice.value(u"changeOutResult"_s);
    if (result.isObject())
        state.changeOutResult = result.toObject();
    else if (!result.isUndefined())
        return std::nullopt;
    state.changeChoice = changeChoiceFromJson(slice.value(u"changeChoice"_s));
    return state;
}

PosState loadPosState(LocalStorage* storage)
{
    if (!storage)
        return {};
    try {
        const auto text = storage->getItem(kPosStateKey);
        if (!text)
            return {};
        if (auto state = restoredState(text->toUtf8()))
            return *state;
        qCWarning(lcPosState) << "estado guardado ilegible; la venta empieza vacía";
    } catch (const std::exception& error) {
        qCWarning(lcPosState) << "no se pudo leer el estado de la venta:" << error.what();
    }
    return {};
}

void savePosState(LocalStorage* storage, const PosState& state)
{
    if (!storage)
        return;
    try {
        storage->setItem(kPosStateKey, QString::fromUtf8(persistedStateText(state)));
    } catch (const std::exception& error) {
        qCWarning(lcPosState) << "no se pudo guardar el estado de la venta:" << error.what();
    }
}

void clearPosState(LocalStorage* storage)
{
    if (!storage)
        return;
    try {
        storage->removeItem(kPosStateKey);
    } catch (const std::exception& error) {
        qCWarning(lcPosState) << "no se pudo borrar el estado de la venta:" << error.what();
    }
}

} // namespace talmir::pos
