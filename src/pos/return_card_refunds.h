#pragma once

// The sale's card charges as a return sees them: those that can still be voided on the terminal to give
// the money back, and those already voided by an earlier attempt at this return that never got registered.

#include "payments/card_charges.h"
#include "pos/pos_store.h"
#include "pos/return_rules.h"

#include <QList>
#include <QString>

#include <QCoroTask>

namespace talmir {
class Clock;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::pos {

struct ReturnCharges
{
    QList<ReturnCardCharge> refundable; // "settled" or "approved"
    QList<ReturnCardCharge> voidedEarlier; // voided for a return not registered yet
};

// The charges of the sale (by its client id or provisional number); empty lists when the journal cannot
// be read.
ReturnCharges loadReturnCharges(db::Database& db, const QString& saleClientId, const QString& provisionalNumber);

// The charge's row as the journal holds it now; none when it cannot be read.
std::optional<QString> currentChargeStatus(db::Database& db, const QString& chargeId);

// A charge of the sale given back to its card for a return, as the refund column does it: a charge the
// journal already holds voided is taken as it is, never voided twice; otherwise the terminal voids it, the void
// journalled before it is asked (a void whose answer is lost waits among the unbacked charges).
struct ReturnCardVoid
{
    enum class Kind {
        Voided, // the money went back now
        VoidedBefore, // another window or an earlier attempt voided it
        NotVoided, // the terminal said no, or the void could not be asked or answered
    };
    Kind kind = Kind::NotVoided;
    QString message; // why not, for NotVoided
};
QCoro::Task<ReturnCardVoid> voidChargeForReturn(
    db::Database& db, const payments::CardTerminalDeps& cards, ReturnCardCharge charge);

// What the charge is worth in USD at the rate, rounded to cents.
double chargeUsd(const ReturnCardCharge& charge, double rate);

// The refund payment a voided charge becomes; `earlier`: voided by an earlier attempt at this return.
struct CardRefundPayment
{
    QString method;
    double amountUsd = 0;
    QString details;
    PaymentExtra extra;
};
CardRefundPayment cardRefundPayment(const ReturnCardCharge& charge, double rate, bool earlier);

} // namespace talmir::pos
