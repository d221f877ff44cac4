/*
 * Converts stored method rows into the list the payment screens work with, and answers which
 * methods to offer, which count as foreign and which are card terminals. activePaymentMethodsOf()
 * builds the list and the other functions search or filter it by code or kind. A constant list of
 * standard methods replaces an empty one in the grid and leads the codes of the charge box.
 */
#include "payments/payment_methods_offered.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

using namespace Qt::StringLiterals;

namespace talmir::payments {

// An element that is not an object, or whose label is blank, is skipped. A "required" that is not
// a JSON boolean, such as the text "true", reads as false.
QList<CustomField> customFieldsOf(const QJsonArray& fields)
{
    QList<CustomField> out;
    for (const QJsonValue& value : fields) {
        const QJsonObject field = value.toObject();
        const QString label = field.value(u"label"_s).toString().trimmed();
        if (label.isEmpty())
            continue;
        out.append({ label, field.value(u"required"_s).toBool(false), field.value(u"type"_s).toString() });
    }
    return out;
}

ActivePaymentMethod activePaymentMethodOf(const data::PaymentMethodRow& row)
{
    ActivePaymentMethod method;
    method.code = row.code;
    method.label = row.label;
    method.currency = row.currency;
    method.kind = row.kind;
    // Foreign follows the row's IGTF flag and not its currency, and methodIsFx() relies on this.
    method.isFx = row.appliesIgtf;
    method.requiresReference = row.requiresReference;
    method.requiresCardLast4 = row.requiresCardLast4;
    method.customFields = customFieldsOf(row.customFields);
    method.bankAccountId = row.bankAccountId;
    method.posDriver = row.posDriver.trimmed();
    return method;
}

QList<ActivePaymentMethod> activePaymentMethodsOf(const QList<data::PaymentMethodRow>& rows)
{
    QList<ActivePaymentMethod> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.append(activePaymentMethodOf(row));
    return out;
}

IgtfMethodInfo igtfMethodInfoOf(const ActivePaymentMethod& method)
{
    return { method.code, method.kind, method.currency };
}

QList<IgtfMethodInfo> igtfMethodInfosOf(const QList<ActivePaymentMethod>& methods)
{
    QList<IgtfMethodInfo> out;
    out.reserve(methods.size());
    for (const auto& method : methods)
        out.append(igtfMethodInfoOf(method));
    return out;
}

// The order matters: gridMethods() shows it as it stands and paymentEntryAllowedCodes() starts
// with it.
const QList<GridMethod>& defaultPaymentMethods()
{
    static const QList<GridMethod> methods {
        { method_code::efectivoEur, u"Efectivo (€)"_s },
        { method_code::efectivoUsd, u"Efectivo ($)"_s },
        { method_code::efectivoBs, u"Efectivo (Bs)"_s },
        { method_code::pagoMovil, u"Pago Móvil"_s },
        { method_code::tdd, u"Tarjeta de débito"_s },
        { method_code::tdc, u"Tarjeta de crédito"_s },
        { method_code::transferencia, u"Transferencia"_s },
        { method_code::creditoFavor, u"Crédito a favor"_s },
    };
    return methods;
}

// A known kind decides alone: a code starting with "EFECTIVO_" is not cash if its kind says
// otherwise. The prefix counts only when the kind is empty.
bool isCashMethod(const QString& code, const QString& kind)
{
    if (!kind.isEmpty())
        return kind == KIND_EFECTIVO;
    return code.startsWith(u"EFECTIVO_"_s);
}

// No `allowed` means no filter, while an empty list hides everything. The order is that of the
// methods, not of `allowed`. Terminals are left out here and come from posTerminalsOf().
QList<GridMethod> gridMethods(const QList<ActivePaymentMethod>& methods, const std::optional<QStringList>& allowed)
{
    QList<GridMethod> shown;
    if (methods.isEmpty()) {
        shown = defaultPaymentMethods();
    } else {
        for (const auto& method : methods) {
            if (method.kind != KIND_PUNTO_VENTA)
                shown.append({ method.code, data::paymentMethodLabel(method.code, method.label) });
        }
    }
    if (!allowed)
        return shown;
    QList<GridMethod> kept;
    for (const auto& method : shown) {
        if (allowed->contains(method.code))
            kept.append(method);
    }
    return kept;
}

// The first match wins if a code repeats. The pointer leads into the caller's list and lasts only
// while that list is alive and unchanged.
const ActivePaymentMethod* findMethod(const QList<ActivePaymentMethod>& methods, const QString& code)
{
    for (const auto& method : methods) {
        if (method.code == code)
            return &method;
    }
    return nullptr;
}

// The fixed set of foreign codes serves only codes missing from the list; a listed method keeps
// its own flag even when its code is in that set.
bool methodIsFx(const QList<ActivePaymentMethod>& methods, const QString& code)
{
    if (const auto* method = findMethod(methods, code))
        return method->isFx;
    return FOREIGN_METHOD_CODES.contains(code);
}

QList<ActivePaymentMethod> posTerminalsOf(const QList<ActivePaymentMethod>& methods)
{
    QList<ActivePaymentMethod> terminals;
    for (const auto& method : methods) {
        if (method.kind == KIND_PUNTO_VENTA)
            terminals.append(method);
    }
    return terminals;
}

QStringList paymentEntryAllowedCodes(
    const QList<ActivePaymentMethod>& methods, const QStringList& excluir, double storeCreditUsd)
{
    QSet<QString> excluded { method_code::credito };
    for (const QString& code : excluir)
        excluded.insert(code);
    // Written as a negation so that NaN also withholds store credit; a balance of half a cent or
    // less counts as none.
    if (!(storeCreditUsd > 0.005))
        excluded.insert(method_code::creditoFavor);

    QStringList codes;
    // A code that is both standard and in `methods` appears once, at its standard place.
    const auto offer = [&](const QString& code) {
        if (!code.isEmpty() && !excluded.contains(code) && !codes.contains(code))
            codes.append(code);
    };
    // Standard codes are offered even when `methods` lacks them; the rest follow in their own
    // order, whatever their kind.
    for (const auto& method : defaultPaymentMethods())
        offer(method.code);
    for (const auto& method : methods)
        offer(method.code);
    return codes;
}

// The random 0 to 999 makes it unlikely that two lines made in the same millisecond share an id.
// It also means that ids less than a second apart may not sort by creation.
qint64 newPaymentLineId(qint64 nowMs)
{
    return nowMs + QRandomGenerator::global()->bounded(1000);
}

} // namespace talmir::payments
