/*
 * Works out how the money of a return may go back, from plain values alone, with no stored state
 * and no I/O. The methods the sale was paid with narrow the refund methods, and that list picks
 * the note the cashier reads. The IGTF share follows the proportion of goods coming back, and a
 * finished plan is checked in dollars and then in bolívares. Amounts are rounded to cents before
 * they are compared, and 1e-9 is added to the limits so that a difference of exactly one cent does
 * not fail on binary rounding.
 */
#include "pos/return_rules.h"

#include "core/money.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

QStringList allowedRefundMethods(const QStringList& saleMethods)
{
    // The empty test matters: all_of is true on an empty list, so a sale without recorded methods
    // would otherwise be taken for a pure credit sale.
    const auto all = [&](const QString& code) {
        return !saleMethods.isEmpty()
            && std::all_of(saleMethods.begin(), saleMethods.end(), [&](const QString& m) { return m == code; });
    };
    if (all(u"CREDITO"_s))
        return { u"CREDITO"_s };
    if (all(u"CREDITO_FAVOR"_s))
        return { u"CREDITO_FAVOR"_s };
    QStringList methods;
    // Either dollar method opens both, so a sale paid by ZELLE can be refunded in EFECTIVO_USD.
    if (saleMethods.contains(u"EFECTIVO_USD"_s) || saleMethods.contains(u"ZELLE"_s))
        methods << u"EFECTIVO_USD"_s << u"ZELLE"_s;
    methods << u"EFECTIVO_BS"_s << u"PAGO_MOVIL"_s << u"CREDITO_FAVOR"_s;
    // A mixed sale offers the debt first: CREDITO with ZELLE gives CREDITO, EFECTIVO_USD, ZELLE,
    // EFECTIVO_BS, PAGO_MOVIL, CREDITO_FAVOR.
    if (saleMethods.contains(u"CREDITO"_s))
        methods.prepend(u"CREDITO"_s);
    return methods;
}

QString refundMethodsNote(const QStringList& allowedMethods)
{
    if (allowedMethods.isEmpty())
        return {};
    if (allowedMethods == QStringList { u"CREDITO"_s })
        return u"Venta a crédito: la devolución reduce la deuda del cliente, no reembolsa efectivo."_s;
    if (allowedMethods == QStringList { u"CREDITO_FAVOR"_s })
        return u"Pagó con crédito a favor: el reembolso vuelve a crédito a favor."_s;
    if (allowedMethods.contains(u"EFECTIVO_USD"_s))
        return u"Los dólares salen en billetes: lo que no cierre con un billete se completa en bolívares. El IGTF se "
               "reintegra completo, prorrateado a lo que vuelve, sin importar en qué moneda se pague."_s;
    return u"El cliente pagó sólo en Bs — no se reembolsa USD efectivo."_s;
}

bool isForeignRefundMethod(const QString& method)
{
    return method == u"EFECTIVO_USD"_s || method == u"ZELLE"_s;
}

IgtfShare igtfRefundShare(const IgtfShareInput& input)
{
    const double rate = input.tasaIgtf > 0 ? input.tasaIgtf : 0.03;
    // Written as negated comparisons so that NaN is rejected along with zero and negative amounts;
    // the share is then zero.
    if (!(input.igtfOriginalBs > 0) || !(input.mercanciaOriginalBs > 0) || !(input.mercanciaDevueltaBs > 0))
        return {};
    const double share = std::min(1.0, input.mercanciaDevueltaBs / input.mercanciaOriginalBs);
    // Without a stored base it is derived from the tax: 30 Bs of IGTF at 3 % means a base of 1000
    // Bs.
    const double base = input.baseOriginalBs > 0 ? input.baseOriginalBs : input.igtfOriginalBs / rate;
    IgtfShare result;
    result.baseBs = roundCents(base * share);
    // The tax is taken from the rounded base, so the two figures agree with each other: a quarter
    // of the goods on a base of 1000 gives 250 and 7.50.
    result.igtfBs = roundCents(result.baseBs * rate);
    return result;
}

CardVoidVerdict cardVoidCheck(const ReturnCardCharge& charge, double pendingUsd, double rate)
{
    if (charge.reference.trimmed().isEmpty())
        return { false,
            u"Este cobro no tiene número de operación, así que no hay a cuál transacción pedirle la anulación."_s };
    if (charge.batchClosed) {
        QString text = u"El lote %1 ya se cerró: el equipo no puede anularlo. La devolución del dinero se gestiona con "
                       "el banco."_s.arg(charge.batch);
        // An empty batch leaves two spaces in the sentence; they are closed up here.
        text.replace(u"  "_s, u" "_s);
        return { false, text };
    }
    if (!(rate > 0))
        return { false, u"Sin tasa vigente no se puede calcular cuánto cubre esta anulación."_s };
    // A void gives back the whole charge, so it must fit in what is pending, give or take a cent:
    // 400 Bs at a rate of 40 is $10.00, which passes with $9.99 pending and is refused with $9.98.
    if (roundCents(charge.amountBs / rate) - pendingUsd > 0.01 + 1e-9)
        return { false,
            u"La anulación devuelve el cobro completo y eso es más de lo que falta reintegrar. Use otra vía por el "
            "monto que corresponde."_s };
    return { true, {} };
}

bool anyCardNotVoidable(const QList<ReturnCardCharge>& charges, double pendingUsd, double rate)
{
    return std::any_of(charges.begin(), charges.end(),
        [&](const ReturnCardCharge& charge) { return !cardVoidCheck(charge, pendingUsd, rate).ok; });
}

std::optional<QString> validateRefundPlan(const RefundPlan& plan)
{
    double sumUsd = 0;
    for (const auto& refund : plan.refunds)
        sumUsd += refund.amountUsd;
    sumUsd = roundCents(sumUsd);
    const double total = roundCents(plan.aDevolverUsd);
    if (std::abs(sumUsd - total) > 0.01 + 1e-9)
        return u"El reembolso suma $%1 y hay que devolver $%2. Ajuste los montos del reembolso."_s.arg(
            toFixedText(sumUsd, 2), toFixedText(total, 2));

    const bool saleForeign = std::any_of(plan.metodosDeLaVenta.begin(), plan.metodosDeLaVenta.end(),
        [](const QString& method) { return isForeignRefundMethod(method); });
    for (const auto& refund : plan.refunds) {
        if (isForeignRefundMethod(refund.paymentMethod) && !saleForeign)
            return u"La venta se pagó sólo en bolívares: no se puede devolver en %1."_s.arg(refund.paymentMethod);
    }

    if (!plan.tieneCliente) {
        for (const auto& refund : plan.refunds) {
            if (refund.paymentMethod == u"CREDITO"_s)
                return u"La venta se hizo a crédito: para descontarlo de la deuda hace falta el cliente de la venta."_s;
            if (refund.paymentMethod == u"CREDITO_FAVOR"_s)
                return u"El crédito a favor requiere el cliente de la venta: sin él, nadie podría usarlo."_s;
        }
    }

    // Without note figures there is nothing to compare in bolívares, and the dollar check above is
    // enough.
    if (plan.notaBs > 0) {
        double refundedBs = 0;
        int foreign = 0;
        bool bsCarried = false;
        for (const auto& refund : plan.refunds) {
            if (isForeignRefundMethod(refund.paymentMethod)) {
                refundedBs += refund.amountUsd * plan.tasa;
                ++foreign;
            } else {
                const double bs = refund.amountBs.value_or(0);
                refundedBs += bs;
                bsCarried = bsCarried || bs > 0;
            }
        }
        refundedBs = roundCents(refundedBs);
        const double reverses = roundCents(plan.notaBs + plan.igtfBs);
        // Each dollar refund is rounded to the cent, which may hide up to half a cent at the rate:
        // two of them at 40 allow 0.01 + 0.005 × 40 × 2 = 0.41 Bs. Once a refund carries its own
        // bolívar amount, that line can absorb the remainder, so only one cent is allowed.
        const double tolerance = 0.01 + (bsCarried ? 0 : 0.005 * plan.tasa * foreign);
        if (refundedBs > 0 && std::abs(refundedBs - reverses) > tolerance + 1e-9)
            return u"El reembolso equivale a Bs %1 y la nota reversa Bs %2. Ajuste los montos del reembolso."_s.arg(
                toFixedText(refundedBs, 2), toFixedText(reverses, 2));
    }
    return std::nullopt;
}

} // namespace talmir::pos
