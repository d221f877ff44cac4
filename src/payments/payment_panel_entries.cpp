/*
 * Turns what the cashier typed or tapped into an EntryResult and works out what the panel shows
 * around it. The entry functions follow one path: read the amount, give nothing when it is not
 * above 0, refuse when a needed rate or field is missing, then convert to dollars and fill a
 * PaymentSubmission. Once a submission is accepted, paymentLineOf makes the recorded line from it.
 * The functions keep no state between calls, so the caller passes the money figures, bills and
 * stock again each time.
 */
#include "payments/payment_panel_entries.h"

#include "core/formatters.h"
#include "core/money.h"
#include "payments/change_bills.h"

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::payments {

// The label, the foreign-currency flag and the id come from the caller because a submission
// carries none of them. The extras are copied one by one, so a field added to PaymentExtra is lost
// from the recorded line until it is copied here too.
PaymentLine paymentLineOf(const PaymentSubmission& submission, const QString& methodLabel, bool isFx, qint64 id)
{
    PaymentLine line;
    line.id = id;
    line.method = submission.method;
    line.methodLabel = methodLabel;
    line.amountUSD = submission.amountUsd;
    line.details = submission.details;
    line.isFx = isFx;
    const PaymentExtra& extra = submission.extra;
    line.enteredBs = extra.enteredBs;
    line.terminalChargeBs = extra.terminalChargeBs;
    line.terminalChargeId = extra.terminalChargeId;
    line.cardType = extra.cardType;
    line.posTerminalCode = extra.posTerminalCode;
    line.referenceNumber = extra.referenceNumber;
    line.batchNumber = extra.batchNumber;
    line.cardLast4 = extra.cardLast4;
    line.bills = extra.bills;
    line.paymentValidationId = extra.paymentValidationId;
    line.granoUsd = extra.granoUsd;
    return line;
}

// Codes are compared exactly, case included. Any code without a form of its own, such as "ZELLE",
// falls through to Configured, and returnMode changes the answer for mobile payment alone.
PanelBranch panelBranch(const QString& method, bool returnMode)
{
    if (method == method_code::efectivoUsd)
        return PanelBranch::CashUsd;
    if (method == method_code::efectivoEur)
        return PanelBranch::CashEur;
    if (method == method_code::efectivoBs)
        return PanelBranch::CashBs;
    if (method == method_code::creditoFavor)
        return PanelBranch::StoreCredit;
    if (method == method_code::pagoMovil)
        return returnMode ? PanelBranch::MobileRefund : PanelBranch::MobilePayment;
    if (method == method_code::transferencia)
        return PanelBranch::Transfer;
    if (method == method_code::tdd || method == method_code::tdc)
        return PanelBranch::Card;
    return PanelBranch::Configured;
}

CashTexts cashTexts(bool returnMode)
{
    if (returnMode)
        return { u"A entregar — suma de los billetes"_s, u"Toque los billetes que le va a entregar"_s, u"Devolver"_s,
            u"Billetes que entrega"_s };
    return { u"Recibido — suma de los billetes"_s, u"Toque los billetes que le entregó el cliente"_s, u"Cobrar"_s,
        u"Billetes recibidos — el serial es opcional"_s };
}

// The amount is the sum of the face values: bills of 20, 20 and 5 dollars give 45. Every method
// other than EFECTIVO_EUR is counted as dollars, at face value and without a rate.
EntryResult cashBillsEntry(const QString& method, const QList<PaymentBill>& bills, const PanelMoney& money)
{
    double sum = 0;
    QList<PaymentBill> kept;
    for (const PaymentBill& bill : bills) {
        // Dropped before the sum and the copy, so a zero or negative denomination can neither
        // lower the amount nor reach the line.
        if (bill.denomination <= 0)
            continue;
        sum += bill.denomination;
        kept.append({ bill.denomination, bill.serial.trimmed() });
    }
    if (sum <= 0)
        return EntryResult::nothing();

    PaymentSubmission submission;
    submission.method = method;
    submission.extra.bills = kept;
    if (method == method_code::efectivoEur) {
        // Without a usable euro rate there is no dollar amount to record, so the bills are refused
        // rather than entered at a wrong value.
        const auto usd = usdForEur(sum, money);
        if (!usd)
            return EntryResult::refused(SIN_TASA_EUR_EFECTIVO);
        submission.amountUsd = *usd;
        submission.details = u"€ %1 en efectivo"_s.arg(formatNumber2(sum));
        submission.extra.granoUsd = eurStepUsd(money);
    } else {
        submission.amountUsd = sum;
        submission.details = u"%1 en efectivo"_s.arg(formatUsd(sum));
    }
    return EntryResult::line(submission);
}

// The amount is checked before the rate, so an empty field stays silent even when no rate is
// known.
EntryResult bsCashEntry(const QString& bsText, const PanelMoney& money)
{
    const auto bs = parseAmount(bsText);
    if (!bs || *bs <= 0)
        return EntryResult::nothing();
    if (!knownRate(money.rate))
        return EntryResult::refused(NO_RATE);
    PaymentSubmission submission;
    submission.method = method_code::efectivoBs;
    submission.amountUsd = usdForBs(*bs, money);
    submission.details = formatBs(*bs);
    // The bolívares stay on the line as typed, beside the dollars worked out from the rate.
    submission.extra.enteredBs = *bs;
    return EntryResult::line(submission);
}

QString storeCreditCaption(double available)
{
    return u"Canje contra el saldo del cliente: disponible %1."_s.arg(formatUsd(available));
}

EntryResult storeCreditEntry(const QString& usdText, const PanelMoney& money)
{
    const auto usd = parseAmount(usdText);
    if (!usd || *usd <= 0)
        return EntryResult::nothing();
    // creditEntry gives both the dollars to record and the bolívares that go with them, while the
    // description below shows the dollars as typed.
    const CreditEntry entry = creditEntry(method_code::creditoFavor, *usd, money);
    PaymentSubmission submission;
    submission.method = method_code::creditoFavor;
    submission.amountUsd = entry.amountUsd;
    submission.details = u"%1 · saldo a favor"_s.arg(formatUsd(*usd));
    submission.extra.enteredBs = entry.enteredBs;
    return EntryResult::line(submission);
}

QString configuredAmountLabel(const ActivePaymentMethod& method)
{
    if (method.currency == u"USD"_s)
        return u"Monto $"_s;
    if (method.currency == u"EUR"_s)
        return u"Monto €"_s;
    return u"Monto Bs"_s;
}

QString customFieldPlaceholder(const CustomField& field)
{
    return field.required ? field.label + u" *"_s : field.label;
}

// The checks run in a fixed order (amount, rate, reference, card digits, custom fields) and the
// first that fails is the one reported. The second text of a refusal names the input at fault, so
// the form can point to it. The submission is built after all of them pass.
EntryResult configuredEntry(const ActivePaymentMethod& method, const ConfiguredInput& input, const PanelMoney& money)
{
    const auto amount = parseAmount(input.amount);
    if (!amount || *amount <= 0)
        return EntryResult::nothing();
    const bool eur = method.currency == u"EUR"_s;
    const bool usd = method.currency == u"USD"_s;
    // The euro branch further down dereferences the same conversion without testing it, and relies
    // on this refusal.
    if (eur && !usdForEur(*amount, money))
        return EntryResult::refused(SIN_TASA_EUR_OTROS);
    // Any currency but USD and EUR, an empty one included, is handled as bolívares and so needs
    // the rate.
    if (!usd && !eur && !knownRate(money.rate))
        return EntryResult::refused(NO_RATE);

    const QString label = data::paymentMethodLabel(method.code, method.label);
    const QString reference = input.reference.trimmed();
    if (method.requiresReference && reference.isEmpty())
        return EntryResult::refused(u"Falta la referencia del pago con %1."_s.arg(label), u"reference"_s);
    // Matched after trimming: " 1234 " passes, while "123" and "12345" are refused. Being static,
    // the pattern is built once.
    static const QRegularExpression fourDigits(u"^\\d{4}$"_s);
    const QString last4 = input.cardLast4.trimmed();
    if (method.requiresCardLast4 && !fourDigits.match(last4).hasMatch())
        return EntryResult::refused(u"Faltan los últimos 4 dígitos de la tarjeta."_s, u"cardLast4"_s);
    for (const CustomField& field : method.customFields) {
        // Values are looked up by label, so a value stored under any other text counts as missing,
        // as does one made of spaces.
        if (field.required && input.custom.value(field.label).trimmed().isEmpty())
            return EntryResult::refused(
                u"Falta \"%1\" para este método de pago."_s.arg(field.label), u"custom:"_s + field.label);
    }

    PaymentSubmission submission;
    submission.method = method.code;
    QString amountText;
    if (usd) {
        const CreditEntry entry = creditEntry(method.code, *amount, money);
        submission.amountUsd = entry.amountUsd;
        submission.extra.enteredBs = entry.enteredBs;
        amountText = formatUsd(*amount);
    } else if (eur) {
        submission.amountUsd = *usdForEur(*amount, money);
        submission.extra.granoUsd = eurStepUsd(money);
        amountText = u"€ "_s + formatNumber2(*amount);
    } else {
        submission.amountUsd = usdForBs(*amount, money);
        submission.extra.enteredBs = *amount;
        amountText = formatBs(*amount);
    }

    // The description joins the amount with whatever was filled in, required or not, for example
    // amount | Ref: 991 | Tarjeta ****1234. Empty inputs leave no gap.
    QStringList parts { amountText };
    if (!reference.isEmpty())
        parts << u"Ref: "_s + reference;
    if (!last4.isEmpty())
        parts << u"Tarjeta ****"_s + last4;
    for (const CustomField& field : method.customFields) {
        const QString value = input.custom.value(field.label).trimmed();
        if (!value.isEmpty())
            parts << field.label + u": "_s + value;
    }
    submission.details = parts.join(u" | "_s);
    // A reference typed for a method that does not require one stays in the description and is not
    // set as the line's reference number.
    if (method.requiresReference)
        submission.extra.referenceNumber = reference;
    return EntryResult::line(submission);
}

// Works from the refund still due less the bills already tapped. With 45 due and one 20 tapped, 25
// is left: 50 and 100 read "excede", and 20 stays enabled while the drawer holds a second one.
RefundBillsView refundBillsView(
    double remainingUsd, const QMap<double, qint64>& usdStock, const QList<PaymentBill>& tapped)
{
    RefundBillsView view;
    double tappedSum = 0;
    QMap<double, qint64> tappedCount;
    for (const PaymentBill& bill : tapped) {
        tappedSum += bill.denomination;
        tappedCount[bill.denomination] += 1;
    }
    // Rounded to cents so that subtraction noise does not decide a button. It goes below zero when
    // the taps exceed the refund, and then no button is enabled.
    const double left = roundCents(std::max(0.0, remainingUsd) - tappedSum);
    for (const int denomination : USD_BILL_BUTTONS) {
        // A denomination missing from either map counts as 0, so one the drawer does not list
        // reads "0 en caja".
        const qint64 inDrawer = usdStock.value(denomination) - tappedCount.value(denomination);
        RefundBillsView::Button button { denomination, {}, false };
        if (inDrawer <= 0) {
            button.note = u"0 en caja"_s;
        } else if (denomination > left + 1e-9) {
            button.note = u"excede"_s;
        } else {
            button.note = u"%1 en caja"_s.arg(inDrawer);
            button.enabled = true;
        }
        view.buttons.append(button);
    }

    // The suggestion covers the whole refund, so it is given before the first tap and dropped
    // afterwards.
    if (!tapped.isEmpty())
        return view;
    // Bills cannot pay cents: 45.60 becomes 45. The small addition keeps a 45 stored as
    // 44.9999999999 from falling to 44.
    const double whole = std::floor(std::max(0.0, remainingUsd) + 1e-9);
    if (whole < 1)
        return view;
    view.suggestion = suggestBills(whole, usdStock);
    double made = 0;
    QStringList parts;
    // The map is sorted by rising denomination, so it is walked backwards to name the largest
    // bills first.
    for (auto it = view.suggestion.constEnd(); it != view.suggestion.constBegin();) {
        --it;
        made += it.key() * static_cast<double>(it.value());
        parts << u"%1×$%2"_s.arg(it.value()).arg(it.key());
    }
    if (!parts.isEmpty())
        view.suggestionText = u"Sugerido: "_s + parts.join(u" + "_s) + u" = $"_s + QString::number(made);
    // If the suggested bills make 40 of 45, the text names both figures. It also appears when no
    // bill could be suggested, with 0 made.
    if (made + 1e-9 < whole)
        view.shortfallText
            = u"Con los billetes que hay se arman %1 de los %2 que se podrían entregar en dólares. El resto va en "
              u"bolívares."_s.arg(dollars(made), dollars(whole));
    return view;
}

} // namespace talmir::payments
