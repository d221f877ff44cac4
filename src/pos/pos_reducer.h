#pragma once

// The sales screen's state machine: a pure function from a state and one action to the next state.
// It never fails; an unknown product, line or id leaves the state as it was.

#include "pos/pos_actions.h"

namespace talmir::pos {

// Applies the action in place; false when it changed nothing (the screen then skips its work).
bool reduce(PosState& state, const PosAction& action);

// The next state.
PosState apply(PosState state, const PosAction& action);

// 0 for a quantity that is not finite or negative; the cap above it.
double clampQuantity(double quantity, double cap);

// The customer's default discount as a fraction 0..1; 0 without one.
double customerDiscountFraction(const std::optional<PosCustomer>& customer);

// The largest of the line's manual and promotion discounts and the customer's.
double effectiveDiscount(const PosLine& line, double customerFraction);

// Sets every line's discount in force for this customer; false when none changed.
bool applyCustomerDiscount(QList<PosLine>& lines, const std::optional<PosCustomer>& customer);

// "manual", "promo" or "cliente" for a line with a discount; empty without one.
QString discountSource(const PosLine& line);

// How many units the line may reach: the units bought in a return; else the stock (unlimited under a
// supervisor's override), lowered to what the line's prescription authorises.
double lineLimit(const PosState& state, const QString& productId);

const CatalogItem* findCatalogItem(const PosState& state, const QString& productId);
const PosLine* findLine(const PosState& state, const QString& productId);

} // namespace talmir::pos
