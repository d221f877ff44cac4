#pragma once

// What the sales screen offers for a product it cannot sell as asked: substitutes in stock here (same
// active ingredient or same therapeutic action), and a reservation of the goods in another branch for a
// customer, who picks them up there.

#include "documents/customer_records.h"
#include "pos/price_queries.h"

#include <QCoroTask>

#include <optional>

namespace talmir::pos {

inline constexpr int kAlternativesLimit = 30;

struct Alternative
{
    CatalogItem item {};
    bool sameIngredient = false; // else the same therapeutic action
};

// The local substitutes in stock in the branch, same molecule first, cheapest first; a failed read throws.
QList<Alternative> localAlternatives(db::Database& db, const Clock& clock, const sync::TaxSettings& tax,
    const QString& productId, const QString& branchId);

// A product out of stock here, and the branch whose stock the omnibar offered.
struct ReservationTarget
{
    QString productId {};
    QString productName {};
    BranchStock branch {};
};

// The units the branch holds now, as the stock in other branches says; 0 when it is no longer listed.
QCoro::Task<double> unitsInBranch(PosQueryContext ctx, QString productId, QString branchId);

// What the cashier typed, refused before anything is sent: "Cantidad inválida (disponible <n>)." or
// "La reserva requiere la cédula y el nombre del cliente."; none when it may go.
std::optional<QString> reservationRefusal(
    const QString& quantityText, double available, const QString& doc, const QString& name);
// The quantity typed, when it is a whole number.
std::optional<double> reservationQuantity(const QString& text);

struct ReservationOutcome
{
    bool ok = false;
    QString message {}; // the notice when made, else why not
    bool reactivated = false; // a deactivated customer came back with it
};

// Finds or creates the customer, then asks the server to put the goods aside in that branch for 24 h,
// on behalf of this branch. Failures come back as the outcome's message; nothing is kept locally.
QCoro::Task<ReservationOutcome> reserveInBranch(documents::CustomerServices customers, BackendClient& client,
    ReservationTarget target, double quantity, QString sourceBranchId, QString doc, QString name);

} // namespace talmir::pos
