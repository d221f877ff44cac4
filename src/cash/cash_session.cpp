/*
 * Turns shift and X report JSON into typed values, and turns those values and the request structs
 * back into JSON. Reading is strict about shape and lenient about amounts: a shift without an id
 * or a report without its totals gives none, while an unreadable amount inside an accepted object
 * falls back to a default. A shift keeps the object it was read from, so writing it lays the typed
 * fields over that object and unknown fields survive the round trip. Requests hold most amounts in
 * cents and convert them on the way out; a movement's dollar amount is already a decimal.
 */
#include "cash/cash_session.h"

#include "core/json_fields.h"
#include "core/money.h"
#include "data/till_values.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::cash {

namespace {

// Keeps "not said" apart from zero: an absent or null key gives none, so a shift with no declared
// count is not read as one that declared 0.
std::optional<double> optionalNumber(const QJsonObject& object, const QString& key)
{
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return data::jsonNumber(value);
}

// None is written as an explicit null, so that in CashSession::toJson it replaces an older value
// of the same key in the kept record.
QJsonValue numberOrNull(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// An entry that is not an object gives none, and XReport::fromJson then rejects the whole report.
// Inside an object a missing number takes the default, and the count is cut to an integer.
std::optional<data::MethodTotal> methodTotalFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    data::MethodTotal total;
    total.count = qint64(data::jsonNumberOr(object.value(u"count"_s)));
    total.totalUsd = data::jsonNumberOr(object.value(u"totalUsd"_s));
    total.totalBs = data::jsonNumberOr(object.value(u"totalBs"_s));
    return total;
}

} // namespace

std::optional<CashSession> CashSession::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    CashSession session;
    session.id = stringField(object, u"id"_s).trimmed();
    // The id is trimmed first, so one made of blanks counts as missing.
    if (session.id.isEmpty())
        return std::nullopt;
    // toJson starts from this copy; without it the fields that have no member here would be lost
    // when the shift is written again.
    session.record = object;
    session.terminalId = stringField(object, u"terminalId"_s);
    session.branchId = stringField(object, u"branchId"_s);
    // Only the exact text "closed" closes a shift. A missing or unknown status reads as open, so
    // isOpen() answers true for it.
    session.status = stringField(object, u"status"_s) == SESSION_CLOSED ? SESSION_CLOSED : SESSION_OPEN;
    session.openedAt = stringField(object, u"openedAt"_s);
    session.closedAt = stringField(object, u"closedAt"_s);
    session.openingAmountUsd = data::jsonNumberOr(object.value(u"openingAmountUsd"_s));
    session.openingAmountBs = data::jsonNumberOr(object.value(u"openingAmountBs"_s));
    session.closingDeclaredUsd = optionalNumber(object, u"closingDeclaredUsd"_s);
    session.closingCalculatedUsd = optionalNumber(object, u"closingCalculatedUsd"_s);
    session.differenceUsd = optionalNumber(object, u"differenceUsd"_s);
    // Notes that are null or not text stay none; an empty text is kept as an empty note.
    if (object.value(u"notes"_s).isString())
        session.notes = object.value(u"notes"_s).toString();
    session.cierreAnotadoAparte = data::jsonFlag(object, u"cierreAnotadoAparte"_s, false);
    return session;
}

QJsonObject CashSession::toJson() const
{
    // Order matters: the record goes in first and each insert replaces its key, so the typed
    // fields win over what was received.
    QJsonObject object = record;
    object.insert(u"id"_s, id);
    object.insert(u"terminalId"_s, terminalId);
    object.insert(u"branchId"_s, branchId);
    object.insert(u"status"_s, status);
    object.insert(u"openedAt"_s, openedAt);
    object.insert(u"closedAt"_s, closedAt.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(closedAt));
    object.insert(u"openingAmountUsd"_s, openingAmountUsd);
    object.insert(u"openingAmountBs"_s, openingAmountBs);
    object.insert(u"closingDeclaredUsd"_s, numberOrNull(closingDeclaredUsd));
    object.insert(u"closingCalculatedUsd"_s, numberOrNull(closingCalculatedUsd));
    object.insert(u"differenceUsd"_s, numberOrNull(differenceUsd));
    object.insert(u"notes"_s, notes ? QJsonValue(*notes) : QJsonValue(QJsonValue::Null));
    // Written only when set, so the key is not added to ordinary shifts.
    if (cierreAnotadoAparte)
        object.insert(u"cierreAnotadoAparte"_s, true);
    return object;
}

QJsonObject CashOpenRequest::toJson() const
{
    // Amounts change from cents to decimals here: 1050 cents go out as 10.5. The denominations are
    // sent even when the list is empty, unlike in the closing body.
    QJsonObject body {
        { u"terminalId"_s, terminalId },
        { u"cashierUserId"_s, cashierUserId },
        { u"openingAmountUsd"_s, fromCents(openingAmountUsd) },
        { u"openingAmountBs"_s, fromCents(openingAmountBs) },
        { u"openingAmountEur"_s, fromCents(openingAmountEur) },
        { u"openingDenominations"_s, denominationListJson(openingDenominations) },
        { u"clientOpenedAt"_s, clientOpenedAt },
    };
    if (!notes.trimmed().isEmpty())
        body.insert(u"notes"_s, notes.trimmed());
    return body;
}

QJsonObject CashCloseRequest::toJson() const
{
    // The method keys go out as the map holds them, each with its cents converted. An empty map
    // still sends an empty object.
    QJsonObject byMethod;
    for (auto it = declaredByMethod.begin(); it != declaredByMethod.end(); ++it)
        byMethod.insert(it.key(), fromCents(it.value()));
    QJsonObject body {
        { u"cashierUserId"_s, cashierUserId },
        { u"closingDeclaredUsd"_s, fromCents(closingDeclaredUsd) },
        { u"closingDeclaredBs"_s, fromCents(closingDeclaredBs) },
        { u"declaredByMethod"_s, byMethod },
        { u"clientClosedAt"_s, clientClosedAt },
        { u"authorizedByUserId"_s, authorizedByUserId },
        { u"authorizedAt"_s, authorizedAt },
    };
    if (!cashDenominations.isEmpty())
        body.insert(u"cashDenominations"_s, denominationListJson(cashDenominations));
    if (!notes.trimmed().isEmpty())
        body.insert(u"notes"_s, notes.trimmed());
    return body;
}

QJsonObject CashMovementRequest::toJson() const
{
    // The dollar amount keeps four decimals because it may come from bolívares: 100 Bs at a rate
    // of 36.5 is 2.7397, while 2.74 would convert back to 100.01 Bs.
    QJsonObject body {
        { u"type"_s, type },
        { u"paymentMethod"_s, paymentMethod },
        { u"amountUsd"_s, round4(amountUsd) },
        { u"amountBs"_s, fromCents(amountBs) },
        { u"notes"_s, notes },
    };
    // A rate of zero or below is left out, as if none had been given.
    if (exchangeRateUsed && *exchangeRateUsed > 0)
        body.insert(u"exchangeRateUsed"_s, *exchangeRateUsed);
    if (!cashierUserId.isEmpty())
        body.insert(u"cashierUserId"_s, cashierUserId);
    return body;
}

namespace {

// {"usd": -5, "bs": -10}: none unless both are numbers.
std::optional<data::CashByCurrency> cashByCurrency(const QJsonValue& value)
{
    // A value that is not an object becomes an empty one here, so both lookups come out undefined
    // and the answer is none.
    const QJsonObject object = value.toObject();
    const QJsonValue usd = object.value(u"usd"_s);
    const QJsonValue bs = object.value(u"bs"_s);
    if (!usd.isDouble() || !bs.isDouble() || !std::isfinite(usd.toDouble()) || !std::isfinite(bs.toDouble()))
        return std::nullopt;
    return data::CashByCurrency { usd.toDouble(), bs.toDouble() };
}

// None adds no key at all, and cashByCurrency reads the missing key as none again.
void insertCashByCurrency(QJsonObject& totals, const QString& key, const std::optional<data::CashByCurrency>& cash)
{
    if (cash)
        totals.insert(key, QJsonObject { { u"usd"_s, cash->usd }, { u"bs"_s, cash->bs } });
}

} // namespace

// Rejects the report as a whole rather than giving a partial one: the caller gets each method that
// was sent, or none.
std::optional<XReport> XReport::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    const auto totalsValue = object.value(u"totals"_s);
    if (!totalsValue.isObject())
        return std::nullopt;
    XReport report;
    const auto byMethod = object.value(u"byMethod"_s);
    if (byMethod.isObject()) {
        const auto methods = byMethod.toObject();
        for (auto it = methods.begin(); it != methods.end(); ++it) {
            const auto total = methodTotalFromJson(it.value());
            if (!total)
                return std::nullopt;
            report.byMethod.insert(it.key(), *total);
        }
    } else if (!byMethod.isUndefined() && !byMethod.isNull()) {
        // An absent or null byMethod means no methods and leaves the map empty; any other type
        // that is not an object rejects the report.
        return std::nullopt;
    }
    const auto totals = totalsValue.toObject();
    const auto number = [&](const QString& key) { return data::jsonNumberOr(totals.value(key)); };
    report.totals.openingUsd = number(u"openingUsd"_s);
    report.totals.openingBs = number(u"openingBs"_s);
    report.totals.salesUsd = number(u"salesUsd"_s);
    report.totals.returnsUsd = number(u"returnsUsd"_s);
    report.totals.payoutsUsd = number(u"payoutsUsd"_s);
    report.totals.depositsUsd = number(u"depositsUsd"_s);
    report.totals.payouts = cashByCurrency(totals.value(u"payoutsByCurrency"_s));
    report.totals.deposits = cashByCurrency(totals.value(u"depositsByCurrency"_s));
    report.totals.receivablePaymentsUsd = number(u"receivablePaymentsUsd"_s);
    report.totals.adjustmentsUsd = number(u"adjustmentsUsd"_s);
    report.totals.movementCount = qint64(number(u"movementCount"_s));
    report.totals.expectedUsd = number(u"expectedUsd"_s);
    report.totals.expectedBs = number(u"expectedBs"_s);
    report.generatedAt = stringField(object, u"generatedAt"_s);
    // Set by where the report came from; an "offline" key in the JSON is not read.
    report.offline = false;
    return report;
}

// The local account already uses the same total types, so they are copied whole and only the
// origin is marked.
XReport XReport::fromLocal(const data::LocalXReport& local)
{
    XReport report;
    report.byMethod = local.byMethod;
    report.totals = local.totals;
    report.generatedAt = local.generatedAt;
    report.offline = true;
    return report;
}

QJsonObject XReport::toJson() const
{
    QJsonObject methods;
    for (auto it = byMethod.begin(); it != byMethod.end(); ++it) {
        // JSON numbers are doubles, so the count is converted; it stays exact up to 2 to the power
        // of 53.
        methods.insert(it.key(),
            QJsonObject {
                { u"count"_s, double(it->count) }, { u"totalUsd"_s, it->totalUsd }, { u"totalBs"_s, it->totalBs } });
    }
    const auto& t = totals;
    QJsonObject totalsJson { { u"openingUsd"_s, t.openingUsd }, { u"openingBs"_s, t.openingBs },
        { u"salesUsd"_s, t.salesUsd }, { u"returnsUsd"_s, t.returnsUsd }, { u"payoutsUsd"_s, t.payoutsUsd },
        { u"depositsUsd"_s, t.depositsUsd }, { u"receivablePaymentsUsd"_s, t.receivablePaymentsUsd },
        { u"adjustmentsUsd"_s, t.adjustmentsUsd }, { u"movementCount"_s, double(t.movementCount) },
        { u"expectedUsd"_s, t.expectedUsd }, { u"expectedBs"_s, t.expectedBs } };
    insertCashByCurrency(totalsJson, u"payoutsByCurrency"_s, t.payouts);
    insertCashByCurrency(totalsJson, u"depositsByCurrency"_s, t.deposits);
    return QJsonObject {
        { u"byMethod"_s, methods },
        { u"totals"_s, totalsJson },
        { u"generatedAt"_s, generatedAt },
        { u"offline"_s, offline },
    };
}

} // namespace talmir::cash
