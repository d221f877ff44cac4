/*
 * Turns the sale in progress into JSON text under one storage key, and back. On the way back the
 * text passes two gates: restoredState refuses the whole record when its version or a field's
 * shape is wrong, then validateRestoredSale drops single lines and payments whose values are out
 * of range. loadCheckedPosState runs both and reports the losses, while loadPosState stops after
 * the first, so its caller gets values without a range check. The storage functions do nothing on
 * a null storage and turn a std::exception into a log entry, so the till goes on with a fresh or
 * unsaved sale.
 */
#include "pos/pos_persistence.h"

#include "payments/igtf.h"
#include "payments/payment_methods_offered.h"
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
        // Anything that is not a number reads as -1 and fails the count test below. Counts must be
        // whole and from 1 to 1000, so 1.5 is refused and the later cast to int cannot overflow.
        // One bad entry discards the whole choice, not just that bill.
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

// Writes the cart fields every time, a missing customer as null, and the optional records only
// when set; restoredState takes an absent key as the default. A field added here needs a matching
// read there, or it is lost at the next start.
QByteArray persistedStateText(const PosState& state)
{
    QJsonObject slice;
    slice.insert(u"lines"_s, linesToJson(state.lines));
    slice.insert(u"customer"_s, state.customer ? QJsonValue(toJson(*state.customer)) : QJsonValue(QJsonValue::Null));
    slice.insert(u"payments"_s, paymentsToJson(state.payments));
    // A null invoice id is stored as JSON null, not as an empty string, because FinalizeReturn
    // tells the two apart with isNull.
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

// Builds a new PosState and hands it over only when the fields that are present can be read, so an
// early exit leaves nothing half restored. An absent key keeps the default, while a key of the
// wrong shape refuses the record. The change choice is the exception: a bad one is emptied and the
// sale still loads.
std::optional<PosState> restoredState(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject record = document.object();
    const QJsonValue version = record.value(u"schemaVersion"_s);
    // The version must be a number equal to the current one. There is no conversion from other
    // versions, so raising the constant gives up the sales already stored.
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
    // The range test comes before the cast, as converting a double that does not fit qint64 is
    // undefined in C++.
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

namespace {

bool within(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

bool withinIfSet(const std::optional<double>& value, double low, double high)
{
    return !value || within(*value, low, high);
}

// Units as they can be typed: whole ones, or thousandths for what is sold by weight.
bool wholeUnits(double quantity, int decimales)
{
    // With three decimals 1.234 scales to 1234 and passes, while 1.2345 scales to 1234.5 and
    // fails; any other setting accepts whole units only. The tolerance absorbs binary rounding in
    // the product.
    const double scale = decimales == 3 ? 1000 : 1;
    return std::abs(quantity * scale - std::round(quantity * scale)) < 1e-6;
}

// Judges one line by itself, and one bad field condemns it. Discounts and VAT are fractions here,
// so 15 % is 0.15. Quantity 0 has to pass, because a line waiting for its first scan and an
// untouched return line both stand at 0.
bool lineIsSound(const PosLine& line, bool returnMode)
{
    if (line.productId.trimmed().isEmpty() || !within(line.unitPrice, 0, kMaxUnitPriceUsd)
        || !within(line.vatRate, 0, 0.99) || !within(line.quantity, 0, kMaxLineQuantity)
        || !wholeUnits(line.quantity, line.decimales) || !within(line.discount, 0, 1)
        || !within(line.promoDiscount, 0, 1) || !withinIfSet(line.manualDiscount, 0, 1)
        || !within(line.promoFreeUnits, 0, kMaxLineQuantity) || !withinIfSet(line.targetQuantity, 0, kMaxLineQuantity)
        || !withinIfSet(line.originalQuantity, 0, kMaxLineQuantity)
        || !withinIfSet(line.prescriptionAuthorizedQty, 0, kMaxLineQuantity))
        return false;
    if (line.prescriptionAuthorizedQty && line.quantity > *line.prescriptionAuthorizedQty + 1e-9)
        return false;
    // A return line with no recorded original quantity counts as 0 bought, so it passes only at
    // quantity 0.
    if (returnMode && line.quantity > line.originalQuantity.value_or(0) + 1e-9)
        return false;
    return true;
}

bool positiveIfSet(const std::optional<double>& value)
{
    return !value || (std::isfinite(*value) && *value > 0);
}

// Answers in three ways: true for foreign currency, false for a known method that is not, nothing
// for an unknown code. A configured method decides first, even for a built-in code; the built-in
// ones are asked only when the configuration is silent.
std::optional<bool> methodIsFx(const RestoreRules& rules, const QString& code)
{
    if (const auto found = rules.methods.constFind(code); found != rules.methods.cend())
        return *found;
    bool builtIn = code == payments::method_code::credito || code == payments::method_code::zelle;
    for (const auto& method : payments::defaultPaymentMethods())
        builtIn = builtIn || method.code == code;
    if (builtIn)
        return payments::FOREIGN_METHOD_CODES.contains(code);
    return std::nullopt;
}

} // namespace

// Edits the state in place and counts what it removes. Lines are judged under the restored return
// mode, so that has to be in the state beforehand. Customer, stock overrides and counter are left
// as they were read.
RestoreReport validateRestoredSale(PosState& state, const RestoreRules& rules)
{
    RestoreReport report;
    QList<PosLine> lines;
    for (const PosLine& line : std::as_const(state.lines)) {
        if (lineIsSound(line, state.returnMode.active))
            lines << line;
        else
            ++report.droppedLines;
    }
    QList<payments::PaymentLine> kept;
    for (payments::PaymentLine payment : std::as_const(state.payments)) {
        const auto isFx = methodIsFx(rules, payment.method);
        // The range check admits 0, so the amount needs its own test against it. An unknown method
        // makes the whole expression false, which keeps *isFx below from being read while empty.
        bool sound = isFx && within(payment.amountUSD, 0, kMaxPaymentUsd) && payment.amountUSD > 0
            && positiveIfSet(payment.enteredBs) && positiveIfSet(payment.terminalChargeBs)
            && positiveIfSet(payment.granoUsd);
        for (const auto& bill : std::as_const(payment.bills))
            sound = sound && bill.denomination > 0;
        if (!sound) {
            ++report.droppedPayments;
            continue;
        }
        // The stored currency flag is overwritten, so a sale kept across a change of configuration
        // follows the current one.
        payment.isFx = *isFx;
        kept << payment;
    }
    state.lines = lines;
    state.payments = kept;
    return report;
}

// Joins the losses that occurred: two lines and one payment give "2 líneas y 1 pago". Call it only
// for a report whose any() is true, or the sentence names no loss.
QString restoreNoticeText(const RestoreReport& report)
{
    QStringList parts;
    if (report.droppedLines > 0)
        parts << (report.droppedLines == 1 ? u"1 línea"_s : u"%1 líneas"_s.arg(report.droppedLines));
    if (report.droppedPayments > 0)
        parts << (report.droppedPayments == 1 ? u"1 pago"_s : u"%1 pagos"_s.arg(report.droppedPayments));
    return u"La venta que quedó guardada traía datos que no son válidos y se quitaron: %1 (medio de pago desconocido, "
           "o cantidad, precio, descuento o monto fuera de rango). Revise el carrito y los pagos antes de cobrar."_s
               .arg(parts.join(u" y "_s));
}

// A missing text and a storage exception both give a fresh sale with unreadable left false; only
// text that restoredState refuses sets it.
LoadedSale loadCheckedPosState(LocalStorage* storage, const RestoreRules& rules)
{
    LoadedSale loaded;
    if (!storage)
        return loaded;
    try {
        const auto text = storage->getItem(kPosStateKey);
        if (!text)
            return loaded;
        if (auto state = restoredState(text->toUtf8())) {
            loaded.state = *state;
            // The check works on the copy already in loaded, and storage is not rewritten here:
            // dropped lines stay in the stored text until the next save or clear.
            loaded.report = validateRestoredSale(loaded.state, rules);
            if (loaded.report.any())
                qCWarning(lcPosState) << "venta guardada con datos fuera de rango:" << loaded.report.droppedLines
                                      << "líneas y" << loaded.report.droppedPayments << "pagos quitados";
            return loaded;
        }
        loaded.unreadable = true;
        qCWarning(lcPosState) << "estado guardado ilegible; la venta empieza vacía";
    } catch (const std::exception& error) {
        qCWarning(lcPosState) << "no se pudo leer el estado de la venta:" << error.what();
    }
    return loaded;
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

// With the key gone, the next load takes the path of a missing text: a fresh sale, not one marked
// as unreadable.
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
