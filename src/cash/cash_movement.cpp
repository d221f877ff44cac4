/*
 * Turns a cash form into one decision record and then acts on it: the dialog, the request and the
 * outgoing bills rest on what checkMovement returns, so they follow the same rules. Amounts stay
 * unsigned until movementRequest gives payouts a minus sign. Registration awaits the session
 * service first, then stores dollar bill rows, starts uploads, prints and notifies. A failed await
 * ends with an error and no bills or voucher; a later failure to store bills is logged and the
 * movement stands.
 */
#include "cash/cash_movement.h"

#include "cash/cash_bill_entries.h"
#include "cash/cash_session_service.h"
#include "cash/moment_text.h"
#include "core/chained_error.h"
#include "core/formatters.h"
#include "core/money.h"
#include "core/notices.h"
#include "payments/change_bills.h"

#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcMovement, "talmir.cash.movement")

namespace talmir::cash {

namespace {

bool isPayout(const MovementForm& form)
{
    return form.type == MovementType::payout;
}

bool inDollars(const MovementForm& form)
{
    return form.method == MovementMethod::dolares;
}

// "Bs 999,99": the form the movement dialog gives bolívares.
QString bsText(double amount)
{
    return u"Bs "_s + formatNumber2(amount);
}

// Empty, unreadable and negative text give 0, and "1250.5" gives 125050. Direction comes from the
// form's type, so a typed minus sign cannot turn a payout into a deposit.
Cents bolivarCents(const MovementForm& form)
{
    return std::max<Cents>(0, parseAmountText(form.bolivares).value_or(0));
}

QString methodLabel(const MovementForm& form)
{
    return inDollars(form) ? u"Efectivo ($)"_s : u"Efectivo (Bs)"_s;
}

QString typeWord(const MovementForm& form)
{
    return isPayout(form) ? u"Retiro"_s : u"Carga"_s;
}

} // namespace

// Works from the form and shift without changing them, so it can run on every edit and again
// before sending. The verdict comes last because it depends on the rate, amount, limit and serial
// results above it.
MovementCheck checkMovement(const MovementForm& form, const MovementShift& shift)
{
    MovementCheck check;
    // A missing, NaN, infinite, zero or negative rate becomes 0, so later code can test rate > 0
    // alone before dividing.
    check.rate = shift.rate && std::isfinite(*shift.rate) && *shift.rate > 0 ? *shift.rate : 0;
    const bool dollars = inDollars(form);
    const bool payout = isPayout(form);

    if (dollars) {
        check.amount = sumDenoms(usdDenoms(), form.counts);
        check.available = shift.report ? shift.report->totals.expectedUsd : shift.openingUsd;
        QMap<double, int> counts;
        for (const int face : usdDenoms()) {
            // billCount gives at most 999,999, so narrowing to int below cannot overflow. Faces
            // that count 0 are left out; a payout of {20: "2", 5: "1"} leaves as 20, 20, 5.
            const qint64 count = billCount(form.counts.value(face));
            if (count > 0)
                counts.insert(face, int(count));
        }
        check.outgoing = payout ? payments::billsFromCountMap(counts) : QList<double>();
    } else {
        check.amount = fromCents(bolivarCents(form));
        check.available = shift.report ? shift.report->totals.expectedBs : shift.openingBs;
    }

    if (payout && !dollars) {
        // Up to a thousandth above what the drawer should hold is rounding, not a withdrawal.
        const Int128 asked = Int128(bolivarCents(form)) * Int128(10);
        // Both sides are integers in thousandths. With 999.989 available the limit is 999989 + 1,
        // so asking 999.99 (999990) passes while 1000.00 (1000000) is over.
        check.overWithdrawal = asked > toScaledDecimal(check.available, 3) + Int128(1);
        if (check.overWithdrawal)
            check.overText = u"No puede retirar más de lo que hay en bolívares (%1)."_s.arg(bsText(check.available));
        check.availableLine = u"Disponible en la pila: "_s + bsText(check.available);
    }
    if (payout && dollars) {
        QStringList short_;
        for (const int face : usdDenoms()) {
            // A face absent from the stock reads as empty text and counts 0, so asking for one
            // makes it short. Three $20 bills against a stock of "2" give "falta $20".
            if (billCount(form.counts.value(face)) > billCount(form.stock.value(face)))
                short_.append(billLabel(USD, face));
        }
        check.overWithdrawal = !short_.isEmpty();
        if (check.overWithdrawal) {
            check.overText = u"No hay esos billetes en la gaveta: %1 %2."_s.arg(
                short_.size() == 1 ? u"falta"_s : u"faltan"_s, short_.join(u", "_s));
        }
        QStringList stock;
        for (const int face : usdDenoms()) {
            const qint64 count = billCount(form.stock.value(face));
            if (count > 0)
                stock.append(u"%1×%2"_s.arg(count).arg(billLabel(USD, face)));
        }
        check.stockLine = u"En la gaveta: "_s + (stock.isEmpty() ? u"ningún billete"_s : stock.join(u" · "_s));
    }
    if (dollars && !payout)
        check.serialProblems = serialProblems(USD, form.counts, form.serials, form.drawer);

    if (dollars) {
        check.hint = u"Total: "_s + formatUsd(check.amount);
        if (check.rate > 0)
            check.hint += u" · ≈ Bs "_s + formatNumber2(roundCents(check.amount * check.rate));
    } else if (check.amount > 0) {
        check.hint = check.rate > 0 ? u"≈ "_s + formatUsd(check.amount / check.rate) : u"Sin tasa"_s;
    }

    // Dollars can be registered without a rate, bolívares cannot, since their dollar value is a
    // division by it. The reason is measured trimmed, so blanks do not help it reach the minimum.
    check.canRegister = !shift.sessionId.trimmed().isEmpty() && check.amount > 0
        && form.reason.trimmed().size() >= kMinReason && (dollars || check.rate > 0) && !check.overWithdrawal
        && check.serialProblems.isEmpty();
    return check;
}

CashMovementRequest movementRequest(const MovementForm& form, const MovementShift& shift)
{
    const MovementCheck check = checkMovement(form, shift);
    const double sign = isPayout(form) ? -1 : 1;
    CashMovementRequest request;
    request.type = isPayout(form) ? MovementType::payout : MovementType::deposit;
    request.paymentMethod = inDollars(form) ? MovementMethod::dolares : MovementMethod::bolivares;
    if (inDollars(form)) {
        request.amountUsd = sign * check.amount;
        request.amountBs = 0;
    } else {
        // At a rate of 36.5, a payout of Bs 100 gives 100 / 36.5 = 2.7397, sent as -2.7397 beside
        // -10000 cents in amountBs. Without a rate the division is skipped.
        request.amountUsd = check.rate > 0 ? sign * round4(check.amount / check.rate) : 0;
        request.amountBs = Cents(sign) * bolivarCents(form);
    }
    if (check.rate > 0)
        request.exchangeRateUsed = check.rate;
    request.notes = form.reason.trimmed();
    request.cashierUserId = shift.cashierUserId.trimmed();
    return request;
}

QList<data::NewCashBill> movementBills(const MovementForm& form, const QString& sessionId)
{
    if (!inDollars(form))
        return {};
    const QString notes = form.reason.trimmed();
    if (!isPayout(form)) {
        BillOverrides overrides;
        overrides.direction = BillDirection::in;
        overrides.notes = notes;
        overrides.reason = BillReason::movement;
        return billsFromCounts(USD, form.counts, sessionId, overrides, form.serials);
    }
    // An empty shift is enough here: outgoing depends on the form's type, method and counts, not
    // on the rate, session or available cash.
    const QList<double> outgoing = checkMovement(form, {}).outgoing;
    PayoutBills payout;
    payout.cashSessionId = sessionId;
    payout.currency = USD;
    payout.reason = BillReason::movement;
    // The source bill's id and serial are carried into the payout, tying each row to the drawer
    // bill that left.
    for (const auto& bill : payments::assignChangeBills(outgoing, form.drawer, form.picked))
        payout.salen.append({ int(bill.denomination), bill.elegidoPor, bill.fromBillId, bill.serial });
    auto rows = billsFromPayout(payout);
    for (auto& row : rows)
        row.notes = notes;
    return rows;
}

fiscal::TicketDocument movementVoucher(
    const MovementForm& form, double amount, const QDateTime& now, const QTimeZone& zone)
{
    fiscal::TicketDocument document;
    document.title = isPayout(form) ? u"RETIRO DE EFECTIVO"_s : u"CARGA DE EFECTIVO"_s;
    document.rows = {
        { u"Fecha"_s, momentText(now, zone) },
        { u"Forma"_s, methodLabel(form) },
        { u"Motivo"_s, form.reason.trimmed() },
    };
    document.highlight = fiscal::TicketHighlight { isPayout(form) ? u"Sale de la gaveta"_s : u"Ingresa a la gaveta"_s,
        inDollars(form) ? formatUsd(std::abs(amount)) : formatBs(std::abs(amount)), QString() };
    document.notes = { u"Entrega: ______________________"_s, u"Recibe:  ______________________"_s };
    return document;
}

// Form and shift are taken by value so that the coroutine frame keeps its own copies across the
// await. The context holds references, so the cash service and notices must outlive the task.
QCoro::Task<MovementResult> registrarMovimiento(MovementContext context, MovementForm form, MovementShift shift)
{
    MovementResult result;
    const MovementCheck check = checkMovement(form, shift);
    if (shift.sessionId.trimmed().isEmpty() || check.amount <= 0)
        co_return result;
    if (form.reason.trimmed().size() < kMinReason) {
        result.error = MOTIVO_CORTO;
        co_return result;
    }
    // The dialog keeps the button off in these cases; a movement that reaches here anyway is refused.
    if (!inDollars(form) && check.rate <= 0) {
        result.error = SIN_TASA_VIVA;
        co_return result;
    }
    if (check.overWithdrawal) {
        result.error = check.overText;
        co_return result;
    }
    if (!check.serialProblems.isEmpty()) {
        result.error = check.serialProblems.first();
        co_return result;
    }

    auto& cash = context.cash;
    MovementOutcome outcome;
    try {
        const QString sessionId = shift.sessionId;
        const CashMovementRequest request = movementRequest(form, shift);
        outcome = co_await cash.recordCashMovement(sessionId, request);
    } catch (const std::exception& error) {
        const QString message = errorMessage(error).trimmed();
        result.error = message.isEmpty() ? MOVIMIENTO_SIN_CONEXION : message;
        co_return result;
    }
    // Set once the service has accepted the movement, online or queued; the steps below do not
    // reset it.
    result.registered = true;
    result.online = outcome.online;

    if (inDollars(form)) {
        try {
            const auto bills = movementBills(form, shift.sessionId);
            if (!bills.isEmpty())
                data::recordCashBills(cash.context().db, bills);
        } catch (const std::exception& error) {
            // The movement stands: its bills only feed the change and the count.
            qCWarning(lcMovement) << "movement bills not recorded:" << error.what();
        }
        // Placed after the try block, so uploads start even when the bill rows could not be
        // stored.
        if (context.startCashUploads)
            context.startCashUploads();
    }

    fiscal::printInBackground(
        context.printTicket, movementVoucher(form, check.amount, cash.context().clock.now(), context.zone));

    if (outcome.online)
        context.notices.success(typeWord(form) + u" de efectivo registrado."_s);
    else
        context.notices.info(typeWord(form) + u" encolado — se sube al reconectar."_s);
    co_return result;
}

} // namespace talmir::cash
