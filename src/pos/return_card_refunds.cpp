/*
 * Finds the card charges a return can give back, voids one on the terminal, and turns a voided
 * charge into a refund payment. Journal rows are first reduced to ReturnCardCharge, sorted into
 * those still refundable and those voided by an unfinished return. Voiding then works on one such
 * charge and looks at the journal again before asking the terminal. The refund payment carries the
 * charge's id and bolívar amount beside its USD value, which depends on the rate the caller
 * passes.
 */
#include "pos/return_card_refunds.h"

#include "core/money.h"
#include "data/terminal_charges_repository.h"
#include "data/till_values.h"
#include "db/database.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::pos {

Q_LOGGING_CATEGORY(lcReturnCards, "talmir.pos.return.cards")

namespace {

ReturnCardCharge chargeOf(const data::TerminalChargeRow& row)
{
    ReturnCardCharge charge;
    charge.id = row.id;
    charge.amountBs = row.amountBs;
    charge.batch = row.batch;
    charge.batchClosed = row.batchClosed;
    charge.cardBrand = row.cardBrand;
    charge.cardLast4 = row.cardLast4;
    // The terminal voids under the card's real type.
    const QString real = row.txType.toLower();
    // The type the terminal reported wins over the one stored as cardType: "CREDIT" becomes
    // "credito" even if the row says "debito". The stored one counts when the report names
    // neither.
    const QString chosen = real.contains(u"credit"_s) ? u"credito"_s
        : real.contains(u"debit"_s)                   ? u"debito"_s
                                                      : row.cardType;
    // Anything that is not exactly "credito", an empty type included, goes out as "debito".
    charge.cardType = chosen == u"credito"_s ? chosen : u"debito"_s;
    charge.methodCode = row.methodCode;
    charge.provider = row.provider;
    charge.reference = row.reference;
    return charge;
}

} // namespace

ReturnCharges loadReturnCharges(db::Database& db, const QString& saleClientId, const QString& provisionalNumber)
{
    ReturnCharges charges;
    if (saleClientId.isEmpty() && provisionalNumber.isEmpty())
        return charges;
    try {
        for (const auto& row : data::listSaleTerminalCharges(db, saleClientId, provisionalNumber)) {
            // A void asked without a known answer is settled among the unbacked charges first: it may be done.
            if (!row.voidState.isEmpty())
                continue;
            // Rows in other states, and voided ones that await no return, go into neither list.
            if (row.status == u"settled"_s || row.status == u"approved"_s)
                charges.refundable << chargeOf(row);
            else if (row.status == u"voided"_s && row.awaitingReturn)
                charges.voidedEarlier << chargeOf(row);
        }
    } catch (const std::exception& error) {
        qCWarning(lcReturnCards) << "card charges of the sale not read:" << error.what();
        // A fresh empty result, so a failure halfway through the rows does not hand back a partial
        // list.
        return {};
    }
    return charges;
}

std::optional<QString> currentChargeStatus(db::Database& db, const QString& chargeId)
{
    try {
        const auto rows = db.select(u"SELECT status FROM terminal_charges WHERE id = ?"_s, { chargeId });
        // No such row and a failed read look the same to the caller.
        if (rows.isEmpty())
            return std::nullopt;
        return data::textOf(rows.first().value(u"status"_s));
    } catch (const std::exception& error) {
        qCWarning(lcReturnCards) << "charge" << chargeId << "not read:" << error.what();
        return std::nullopt;
    }
}

QCoro::Task<ReturnCardVoid> voidChargeForReturn(
    db::Database& db, const payments::CardTerminalDeps& cards, ReturnCardCharge charge)
{
    // Read afresh because the charge may have been voided since the list was loaded. An unknown
    // status does not equal "voided", so the terminal is still asked then.
    if (currentChargeStatus(db, charge.id) == u"voided"_s)
        co_return ReturnCardVoid { ReturnCardVoid::Kind::VoidedBefore, {} };
    payments::CardVoidInput input;
    input.provider = charge.provider;
    input.amountBs = charge.amountBs;
    input.cardType = charge.cardType;
    input.reference = charge.reference;
    input.chargeId = charge.id;
    // The flag loadReturnCharges looks for on a voided row to list it under voidedEarlier.
    input.awaitingReturn = true;
    const payments::AgentResult result = co_await payments::voidCardCharge(cards, input);
    if (!result.approved)
        co_return ReturnCardVoid { ReturnCardVoid::Kind::NotVoided, result.message };
    co_return ReturnCardVoid { ReturnCardVoid::Kind::Voided, {} };
}

double chargeUsd(const ReturnCardCharge& charge, double rate)
{
    // 1000 Bs at a rate of 36 give 27.78 USD; without a rate above 0 the worth is 0 instead of a
    // division by zero.
    return rate > 0 ? roundCents(charge.amountBs / rate) : 0;
}

CardRefundPayment cardRefundPayment(const ReturnCardCharge& charge, double rate, bool earlier)
{
    CardRefundPayment payment;
    payment.method = charge.methodCode.isEmpty() ? u"TDD"_s : charge.methodCode;
    payment.amountUsd = chargeUsd(charge, rate);
    // With reference 0042, an earlier void and last digits 1234 the text ends as "Anulación Nº
    // 0042 · devuelta antes · ***1234".
    payment.details = u"Anulación Nº %1"_s.arg(charge.reference.isEmpty() ? u"—"_s : charge.reference);
    if (earlier)
        payment.details += u" · devuelta antes"_s;
    if (!charge.cardLast4.isEmpty())
        payment.details += u" · ***"_s + charge.cardLast4;
    payment.extra.cardType = charge.cardType;
    payment.extra.referenceNumber = charge.reference;
    payment.extra.terminalChargeBs = charge.amountBs;
    payment.extra.terminalChargeId = charge.id;
    payment.extra.batchNumber = charge.batch;
    payment.extra.cardLast4 = charge.cardLast4;
    return payment;
}

} // namespace talmir::pos
