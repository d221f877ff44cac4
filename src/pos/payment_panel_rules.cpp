/*
 * Works out what a sale or a return still owes, and rules on whether a method may be chosen and a
 * payment accepted. paymentPanelFigures turns the panel's input into one set of figures;
 * methodSelectionBlock and checkPaymentSubmission then read those figures, so figures and input
 * have to belong to the same moment. The submission check hands the amount to a replaceable rule,
 * for which basicAmountCheck can serve, and then applies the credit rules itself, stopping at the
 * first refusal. No state is kept between calls: results go back as values, with Spanish texts for
 * the cashier.
 */
#include "pos/payment_panel_rules.h"

#include "core/formatters.h"
#include "core/money.h"
#include "payments/bs_shares.h"
#include "payments/igtf.h"
#include "pos/sale_record.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

// The pointer reaches into the caller's list, so it holds only while that list lives unchanged.
// Null means that no record has this code; the first record wins when a code is repeated.
const PaymentMethodConfig* methodOf(const QString& code, const QList<PaymentMethodConfig>& methods)
{
    const auto it = std::find_if(
        methods.cbegin(), methods.cend(), [&code](const PaymentMethodConfig& m) { return m.code == code; });
    return it == methods.cend() ? nullptr : &*it;
}

QList<payments::IgtfMethodInfo> igtfMethods(const QList<PaymentMethodConfig>& methods)
{
    QList<payments::IgtfMethodInfo> infos;
    for (const auto& method : methods)
        infos << igtfMethodInfoOf(method);
    return infos;
}

} // namespace

QList<PaymentMethodConfig> offeredMethods(const QList<PaymentMethodConfig>& methods)
{
    QList<PaymentMethodConfig> offered;
    for (const PaymentMethodConfig& method : methods) {
        if (method.kind != u"punto_venta"_s)
            offered.append(method);
    }
    return offered;
}

bool isForeignMethod(const QString& code, const QList<PaymentMethodConfig>& methods)
{
    // A record decides even when it says no: a code on the fixed list whose record has isFx false
    // is not foreign.
    if (const auto* method = methodOf(code, methods))
        return method->isFx;
    return payments::FOREIGN_METHOD_CODES.contains(code);
}

bool isForeignCurrencyPayment(const QString& code, const QList<PaymentMethodConfig>& methods)
{
    // Wider than isForeignMethod: a record with isFx false still counts when it names a currency
    // other than VES. An empty currency says nothing and leaves the flag to decide.
    if (const auto* method = methodOf(code, methods))
        return method->isFx || (!method->currency.isEmpty() && method->currency != u"VES");
    static const QStringList kForeign
        = { u"EFECTIVO_USD"_s, u"EFECTIVO_EUR"_s, u"ZELLE"_s, u"CREDITO"_s, u"CREDITO_FAVOR"_s };
    return kForeign.contains(code);
}

std::optional<double> dueWithIgtfOf(
    const PaymentPanelInput& input, const PaymentPanelFigures& figures, const QString& method)
{
    // Any of these cases leaves the plain remaining Bs, which may itself be none. The rate and the
    // subtotal are tested here because both are dereferenced below.
    if (input.returnMode || !figures.remainingBs || !input.rate || !input.totals.subtotalBs || !input.totals.percibeIgtf
        || !isForeignMethod(method, input.methods))
        return figures.remainingBs;
    payments::IgtfDocumentInput document;
    document.documentoBs = *input.totals.subtotalBs;
    // Only the payments already taken go in. The method asked about just decides whether this
    // calculation applies at all.
    document.pagos = payments::toIgtfPayments(input.payments, igtfMethods(input.methods));
    document.tasa = *input.rate;
    document.percibeIgtf = true;
    document.tasaIgtf = input.totals.igtfRate;
    return payments::faltaConIgtf(document);
}

PaymentPanelFigures paymentPanelFigures(const PaymentPanelInput& input)
{
    // The steps depend on each other: the shown total and the paid sum feed the remaining amounts,
    // those decide covered, and dueWithIgtfOf comes last because it reads remainingBs from this
    // same struct.
    PaymentPanelFigures figures;
    figures.shownTotalUsd = input.displayTotalUsd.value_or(input.totals.totalUSD);
    for (const auto& payment : input.payments)
        figures.paidUsd += payment.amountUSD;
    // A return counts down from the shown total, which can differ from the totals' own: 25.00
    // shown and 10.00 paid leave 15.00, and paying too much leaves 0, not a negative amount.
    figures.remainingUsd = input.returnMode ? std::max(0.0, roundCents(figures.shownTotalUsd - figures.paidUsd))
                                            : input.totals.remainingUSD;
    figures.shownTotalBs = payments::applyRoundingToChange(
        input.totals.totalBs, figures.shownTotalUsd, input.totals.totalUSD, input.rate, input.igtfDevueltoBsAnclado);
    // A sale's missing Bs are its breakdown's, the figure the totals show; a return counts its refunds.
    if (!input.returnMode && input.totals.faltaBs)
        figures.remainingBs = input.totals.faltaBs;
    else if (input.rate)
        figures.remainingBs = payments::remainingBs(input.payments, figures.shownTotalBs, input.rate);
    // Bs decide whenever they are known, USD only without them. A return may stop within the
    // tolerance, while a sale has to reach zero. In USD, 0.001 absorbs floating-point residue:
    // 0.0004 left is covered, 0.01 is not.
    if (figures.remainingBs)
        figures.covered
            = input.returnMode ? *figures.remainingBs <= payments::TOLERANCIA_DE_COBRO : *figures.remainingBs <= 0;
    else
        figures.covered = figures.remainingUsd <= 0.001;
    figures.dueWithIgtf = dueWithIgtfOf(input, figures, input.activeMethod);
    return figures;
}

std::optional<QString> methodSelectionBlock(
    const PaymentPanelFigures& figures, bool returnMode, const QStringList& unscannedNames)
{
    // In both modes the zero total is tested before covered: with nothing to pay nothing is
    // missing either, and the cashier would be told that the payment is complete. Unscanned units
    // hold up a sale only.
    if (returnMode) {
        if (figures.shownTotalUsd <= 0)
            return u"Indique primero qué se devuelve: la cantidad de cada producto, en el carrito."_s;
        if (figures.covered)
            return u"El reembolso ya está completo: presione «Confirmar Devolución»."_s;
        return std::nullopt;
    }
    if (!unscannedNames.isEmpty())
        return u"Escanee primero las unidades de %1."_s.arg(unscannedNames.join(u", "_s));
    if (figures.shownTotalUsd <= 0)
        return u"Agregue productos al carrito antes de elegir cómo se paga."_s;
    if (figures.covered)
        return u"La venta ya está cubierta: presione F2 — COBRAR para terminarla."_s;
    return std::nullopt;
}

std::optional<QString> basicAmountCheck(const AmountCheckInput& input)
{
    if (input.method == u"CREDITO_FAVOR") {
        double used = 0;
        for (const auto& payment : input.payments) {
            if (payment.method == u"CREDITO_FAVOR")
                used += payment.amountUSD;
        }
        // Store credit already used in this sale counts against the balance: 20.00 of credit with
        // 15.00 used leaves 5.00, so 5.00 passes and 5.02 is refused. A payment that passes still
        // goes on to the checks below.
        const double left = std::max(0.0, input.storeCreditUsd - used);
        if (input.amountUsd > left + 0.01)
            return u"El crédito a favor disponible es %1."_s.arg(formatUsd(left));
    }
    // Cash may exceed what is due because change can be given. The code prefix also recognises
    // cash when no kind came with the input.
    const bool cash = input.methodKind == u"efectivo" || input.method.startsWith(u"EFECTIVO_");
    if (cash)
        return std::nullopt;
    if (input.enBolivares) {
        const AmountInBs& bs = *input.enBolivares;
        // Paying over is refused only if one step less would still have covered the debt. With
        // 100.00 due, 100.30 with a step down to 100.29 is refused; 100.30 with a step down to
        // 99.94 passes, since the smaller amount would fall short.
        if (bs.delPago > bs.falta + 0.005 && bs.conUnCentavoMenos >= bs.falta - 0.005)
            return u"Este método no da vuelto: el pago pasa lo que falta (%1)."_s.arg(formatBs(bs.falta));
        return std::nullopt;
    }
    double paid = 0;
    for (const auto& payment : input.payments)
        paid += payment.amountUSD;
    // Without a Bs comparison the due is worked out in USD, and the slack covers rounding noise
    // only: with 10.00 due, 10.01 is already refused.
    const double due = std::max(0.0, roundCents(input.totalUsd - paid));
    if (input.amountUsd > due + 0.001)
        return u"Este método no da vuelto: el pago pasa lo que falta (%1)."_s.arg(formatUsd(due));
    return std::nullopt;
}

SubmissionVerdict checkPaymentSubmission(const SubmissionContext& context, const PaymentSubmission& payment)
{
    const PaymentPanelInput& panel = context.panel;
    const PaymentPanelFigures& figures = context.figures;
    SubmissionVerdict verdict;
    verdict.details = payment.details;
    // The capture is by reference, so a refusal carries the details gathered so far. accepted is
    // still false at that point, as only the end of the function sets it.
    const auto refuse = [&verdict](const QString& text, int seconds = 0) {
        verdict.error = text;
        verdict.errorSeconds = seconds;
        return verdict;
    };

    if (panel.returnMode && payment.method == u"CREDITO_FAVOR" && !context.refundCustomerRegistered)
        return refuse(u"El crédito a favor requiere un cliente. Asocie un cliente a la devolución."_s);

    // Returns skip the amount rule. The second test matters because calling an empty std::function
    // throws.
    if (!panel.returnMode && context.amountCheck) {
        AmountCheckInput check;
        check.method = payment.method;
        if (const auto* method = methodOf(payment.method, panel.methods))
            check.methodKind = method->kind;
        check.amountUsd = payment.amountUsd;
        check.payments = panel.payments;
        check.totalUsd = figures.shownTotalUsd;
        check.storeCreditUsd = context.storeCreditUsd;
        // Without a rate or a remaining amount in Bs the comparison stays empty, and
        // basicAmountCheck then compares in USD.
        if (panel.rate && figures.remainingBs) {
            const bool foreign = isForeignCurrencyPayment(payment.method, panel.methods);
            std::optional<double> due = figures.remainingBs;
            // A foreign payment is measured against a due that includes its own IGTF; otherwise
            // the part that pays the tax would look like an overpayment.
            if (foreign && panel.totals.percibeIgtf && context.dueWithIgtfFor)
                due = context.dueWithIgtfFor(payment.method);
            // A terminal charge above zero wins over the Bs typed in; a charge of zero counts as
            // absent.
            const std::optional<double> typedBs = payment.extra.terminalChargeBs && *payment.extra.terminalChargeBs > 0
                ? payment.extra.terminalChargeBs
                : payment.extra.enteredBs;
            AmountInBs bs;
            bs.falta = due.value_or(0);
            if (typedBs && *typedBs > 0) {
                bs.delPago = *typedBs;
                bs.conUnCentavoMenos = roundCents(*typedBs - 0.01);
            } else {
                // With no Bs figure the amount is converted, and a foreign payment steps down by
                // its USD grain. At a rate of 40 with 100.10 due, 2.51 USD makes 100.40 and one
                // cent less makes 100.00, which falls short, so basicAmountCheck lets the 2.51
                // through.
                bs.delPago = usdToBs(payment.amountUsd, *panel.rate);
                const double grain = payment.extra.granoUsd.value_or(0.01);
                bs.conUnCentavoMenos
                    = foreign ? usdToBs(payment.amountUsd - grain, *panel.rate) : roundCents(bs.delPago - 0.01);
            }
            check.enBolivares = bs;
        }
        if (const auto refusal = context.amountCheck(check))
            return refuse(*refusal);
    }

    // Credit lines already in the return count too: with a maximum of 30.00 and 20.00 credited,
    // 10.00 passes and 10.01 is refused.
    if (panel.returnMode && payment.method == u"CREDITO") {
        double credited = 0;
        for (const auto& line : panel.payments) {
            if (line.method == u"CREDITO")
                credited += line.amountUSD;
        }
        if (credited + payment.amountUsd > context.maxCreditRefundUsd + 0.001)
            return refuse(
                u"Esta venta dejó %1 a crédito; contra la deuda solo se puede abonar %2. El resto se reembolsa "
                "como lo pagó el cliente."_s.arg(formatUsd(context.maxCreditRefundUsd),
                    formatUsd(std::max(0.0, context.maxCreditRefundUsd - credited))),
                7);
    }

    if (!panel.returnMode && payment.method == u"CREDITO") {
        const auto& customer = context.customer;
        if (!customer)
            return refuse(u"La venta a crédito requiere un cliente registrado. Asocie un cliente primero."_s);
        if (!isRegisteredCustomerId(customer->id))
            return refuse(u"Para vender a crédito, %1 tiene que estar registrado en esta caja. Sin conexión no se "
                          "encontró: cobre con otro método."_s.arg(customer->doc));
        // An unknown limit is kept apart from a limit of 0: each has its own text, and this test
        // has to come before the value is read.
        if (!customer->creditLimitUsd)
            return refuse(
                u"Esta caja no conoce el crédito autorizado de este cliente (se asigna en el administrativo y "
                "llega al sincronizar). Sin eso no se le puede vender a crédito."_s);
        const double limit = *customer->creditLimitUsd;
        if (limit <= 0)
            return refuse(u"El cliente no tiene crédito autorizado (límite 0). Asígnele un límite de crédito en el "
                          "administrativo."_s);
        // An unknown debt does not stop the sale. It is accepted with a warning, and no available
        // credit is worked out.
        if (!customer->outstandingBalanceUsd) {
            verdict.warning = u"No se pudo confirmar la deuda actual del cliente. La venta a crédito se registra, pero "
                              "el servidor puede rechazarla si excede su límite."_s;
        } else {
            const double balance = *customer->outstandingBalanceUsd;
            // Credit not yet synchronised is taken off as well: a limit of 100, a debt of 60 and
            // 15 unsynchronised leave 25, so 25.01 is refused.
            const double available = limit - balance - context.unsyncedCreditUsd;
            if (payment.amountUsd > available + 0.001) {
                QString figuresText = u"límite %1 − deuda %2"_s.arg(formatUsd(limit), formatUsd(balance));
                // Half a cent or less is left out of the text, though it still counts in the
                // available credit.
                if (context.unsyncedCreditUsd > 0.005)
                    figuresText += u" − %1 sin sincronizar"_s.arg(formatUsd(context.unsyncedCreditUsd));
                return refuse(u"Excede el crédito disponible del cliente: %1 (%2)."_s.arg(
                    formatUsd(std::max(0.0, available)), figuresText));
            }
        }
        // The due date is added only with a positive number of days and a valid business date;
        // otherwise the details stay as typed.
        if (customer->creditDays && *customer->creditDays > 0 && context.businessDate.isValid()) {
            const QDate due = context.businessDate.addDays(qint64(*customer->creditDays));
            verdict.details += u" · vence el "_s + due.toString(u"dd/MM/yyyy"_s);
        }
    }

    verdict.accepted = true;
    return verdict;
}

} // namespace talmir::pos
