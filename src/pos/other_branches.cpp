/*
 * Finds what can be offered when a product cannot be sold here: local substitutes, or goods put
 * aside in another branch. The substitutes come from the local database, while the reservation
 * goes through the backend client. For a reservation, the typed quantity, document and name are
 * checked by `reservationRefusal` first, and `reserveInBranch` takes the quantity as already
 * checked.
 */
#include "pos/other_branches.h"

#include "core/formatters.h"
#include "data/catalog_repository.h"
#include "documents/reservations.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::pos {

QList<Alternative> localAlternatives(db::Database& db, const Clock& clock, const sync::TaxSettings& tax,
    const QString& productId, const QString& branchId)
{
    QList<Alternative> alternatives;
    for (const db::Row& row : data::findLocalAlternatives(db, clock, { productId, branchId, kAlternativesLimit })) {
        Alternative alternative;
        alternative.item = toCatalogItem(row, tax);
        alternative.sameIngredient = row.value(u"match_type"_s).toString() == u"ingredient"_s;
        alternatives << alternative;
    }
    return alternatives;
}

QCoro::Task<double> unitsInBranch(PosQueryContext ctx, QString productId, QString branchId)
{
    const QList<BranchStock> branches = co_await stockInOtherBranches(ctx, productId);
    for (const BranchStock& stock : branches) {
        if (stock.branchId == branchId)
            co_return stock.quantity;
    }
    // A branch missing from the list counts as holding nothing, so any quantity checked against it
    // is refused.
    co_return 0.0;
}

std::optional<double> reservationQuantity(const QString& text)
{
    // One to six digits with spaces around them: " 12 " gives 12, while "1.5", "-3" and an empty
    // text give none. "0" does pass here and is refused by the caller's check above 0.
    static const QRegularExpression whole(u"^\\s*\\d{1,6}\\s*$"_s);
    if (!whole.match(text).hasMatch())
        return std::nullopt;
    return text.trimmed().toDouble();
}

std::optional<QString> reservationRefusal(
    const QString& quantityText, double available, const QString& doc, const QString& name)
{
    const auto quantity = reservationQuantity(quantityText);
    // With 3 available, "3" may go and "4" is refused. The quantity is checked before the
    // customer, so its message wins when both are wrong.
    if (!quantity || !(*quantity > 0) || *quantity > available)
        return u"Cantidad inválida (disponible %1)."_s.arg(formatDecimal(available, 0, 3));
    if (doc.trimmed().isEmpty() || name.trimmed().isEmpty())
        return u"La reserva requiere la cédula y el nombre del cliente."_s;
    return std::nullopt;
}

QCoro::Task<ReservationOutcome> reserveInBranch(documents::CustomerServices customers, BackendClient& client,
    ReservationTarget target, double quantity, QString sourceBranchId, QString doc, QString name)
{
    ReservationOutcome outcome;
    try {
        // Named first: temporaries in a co_await are not safe with GCC 12.
        const documents::NewCustomer asked { doc, name.trimmed() };
        const auto customer = co_await documents::resolveOrCreateCustomer(customers, asked);
        if (!customer) {
            outcome.message = u"La reserva requiere la cédula y el nombre del cliente."_s;
            co_return outcome;
        }
        // Set before the reservation is asked, so it stays true even if that request then fails.
        outcome.reactivated = customer->reactivado;
        documents::ReservationRequest request;
        request.productId = target.productId;
        request.branchId = target.branch.branchId;
        request.quantity = quantity;
        request.sourceBranchId = sourceBranchId;
        // The name and document on the customer's record win over the typed ones, which only fill
        // in what the record leaves empty.
        request.customerName = customer->name.isEmpty() ? name.trimmed() : customer->name;
        request.customerDoc = customer->doc.isEmpty() ? doc.trimmed() : customer->doc;
        co_await documents::createReservation(client, request);
        // Reached only when the request did not throw; on a failure `ok` keeps its initial false.
        outcome.ok = true;
        outcome.message = u"Reservadas %1 u. de %2 en %3 para %4 (vence en 24 h)."_s.arg(
            formatDecimal(quantity, 0, 3), target.productName, target.branch.branchName, request.customerName);
    } catch (const documents::CustomerError& error) {
        outcome.message = error.message();
    } catch (const std::exception& error) {
        outcome.message = QString::fromUtf8(error.what());
    }
    co_return outcome;
}

} // namespace talmir::pos
