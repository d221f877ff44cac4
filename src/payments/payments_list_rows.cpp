/*
 * Turns recorded payment lines into display rows, one per line and in the same order, with the
 * amount, badge and lock each shows. paymentsListRows takes the amount from paymentLineAmountText;
 * returnMode changes the badge tip and drops the IGTF chip.
 */
#include "payments/payments_list_rows.h"

#include "core/formatters.h"

#include <cmath>

namespace talmir::payments {

QString paymentLineAmountText(const PaymentLine& line)
{
    // A missing, zero or non-finite Bs figure does not count: terminalChargeBs 0 with enteredBs
    // 350 shows 350 Bs, and neither figure falls back to amountUSD.
    if (!line.isFx) {
        const auto nonZero = [](const std::optional<double>& x) { return x && std::isfinite(*x) && *x != 0; };
        // What the terminal charged is the figure of a card line, whatever was typed before.
        if (nonZero(line.terminalChargeBs))
            return formatBs(*line.terminalChargeBs);
        if (nonZero(line.enteredBs))
            return formatBs(*line.enteredBs);
    }
    return formatUsd(line.amountUSD);
}

QList<PaymentsListRow> paymentsListRows(const QList<PaymentLine>& payments, bool lockTerminalLines, bool returnMode)
{
    QList<PaymentsListRow> rows;
    rows.reserve(payments.size());
    for (const PaymentLine& line : payments) {
        PaymentsListRow row;
        row.id = line.id;
        row.label = line.methodLabel.isEmpty() ? line.method : line.methodLabel;
        row.details = line.details;
        row.amount = paymentLineAmountText(line);
        row.providerBadge = !line.paymentValidationId.isEmpty();
        row.badgeTip = row.providerBadge ? (returnMode ? BADGE_TIP_REFUND_SENT : BADGE_TIP_VALIDATED) : QString();
        row.igtfChip = line.isFx && !returnMode;
        // Either id locks the line once the caller asks for locking; with both, the card tip wins.
        row.locked = lockTerminalLines && (!line.terminalChargeId.isEmpty() || !line.paymentValidationId.isEmpty());
        if (row.locked)
            row.lockTip = line.terminalChargeId.isEmpty() ? LOCK_TIP_MOBILE : LOCK_TIP_CARD;
        rows.append(row);
    }
    return rows;
}

} // namespace talmir::payments
