#pragma once

// The sale's card charges as a return sees them: those that can still be voided on the terminal to give
// the money back, and those already voided by an earlier attempt at this return that never got registered.

#include "pos/pos_store.h"
#include "pos/return_rules.h"

#include <QList>
#include <QString>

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

// Marks the charge as going back for a return before the terminal is asked, so that a void cut short by
// a crash shows among the unbacked charges; `awaiting` false takes the mark off after a refused void.
void markChargeAwaitingReturn(db::Database& db, const Clock& clock, const QString& chargeId, bool awaiting);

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
