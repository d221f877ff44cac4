/*
 * Decides which inventory lots a sale takes from, those expiring first going first, and changes
 * the stored quantities to match. Planning and writing are separate: the plan functions only read,
 * or work on rows handed to them, and applyLotPlan later subtracts the result in one statement.
 * One SQL condition defines a usable lot for both the listing and the total, so the two agree on
 * what can be sold. A shortage is thrown as an exception or, when permitted, logged and left out
 * of the plan.
 */
#include "data/lots_repository.h"

#include "data/till_values.h"

#include <QHash>
#include <QLocale>
#include <QSet>
#include <QtDebug>

#include <cmath>

namespace talmir::data {

// It holds one placeholder, the current time, bound after product and branch in the queries below.
// A missing or unreadable expiration date makes julianday NULL and the lot counts as usable. The
// comparison is strict and a date without a time reads as its midnight, so such a lot is already
// out on the day it names.
const QString kUsableLotCondition
    = QStringLiteral("l.status = 'available' AND l.quantity_available > 0"
                     " AND (l.expiry_signal IS NULL OR l.expiry_signal <> 'EXPIRED')"
                     " AND (julianday(l.expiration_date) IS NULL OR julianday(l.expiration_date) > julianday(?))");

namespace {

// The IS NULL term sorts first and is 0 for dated lots, so lots without a readable date come last.
// The id settles equal dates, which makes the same stock give the same plan.
const QString kLotsFefo = QStringLiteral("SELECT l.* FROM inventory_lots l"
                                         " WHERE l.product_id = ? AND l.branch_id = ? AND %1"
                                         " ORDER BY julianday(l.expiration_date) IS NULL,"
                                         " julianday(l.expiration_date), l.id")
                              .arg(kUsableLotCondition);

const QString kStockTotal = QStringLiteral("SELECT COALESCE(SUM(l.quantity_available), 0) AS total"
                                           " FROM inventory_lots l WHERE l.product_id = ? AND l.branch_id = ? AND %1")
                                .arg(kUsableLotCondition);

const QString kRestockLot
    = QStringLiteral("UPDATE inventory_lots SET quantity_available = quantity_available + ? WHERE id = ?");

const QString kServicesAmong = QStringLiteral("SELECT id FROM products WHERE product_type = 'service' AND id IN (%1)");

const QString kDescriptionOf = QStringLiteral("SELECT description FROM products WHERE id = ?");

// Looser on the way out than in the loop: with 0.0005 left the next lot is still tried, but if
// there is none the sale goes through.
constexpr double kStopBelow = 0.0001; // what is left to take counts as nothing
constexpr double kShortBeyond = 0.001; // a remainder up to this is rounding, not a shortfall

double round3(double x)
{
    // Rounds to three decimals for the message: 1.2346 becomes 1.235.
    return std::floor(x * 1000.0 + 0.5) / 1000.0;
}

// Numbers in messages and logs read as the till has always written them: 0.5, 3, 18.0005.
QString numberText(double x)
{
    return QLocale::c().toString(x, 'g', QLocale::FloatingPointShortest);
}

void requireQuantity(double quantity)
{
    // NaN must be stopped here because its comparisons are all false: the loop would not stop on
    // it and the shortfall test would not notice it.
    if (!std::isfinite(quantity))
        throw std::invalid_argument("Cantidad inválida.");
}

} // namespace

// The product and the missing amount are kept beside the message, so planLocalSaleLots can build a
// new error from them with the product's description.
SinStockSuficiente::SinStockSuficiente(QString productId, double faltan)
    : std::runtime_error(QStringLiteral("Sin stock suficiente: faltan %1 unidades en esta sucursal.")
                             .arg(numberText(faltan))
                             .toStdString())
    , productId(std::move(productId))
    , faltan(faltan)
{ }

SaleStockShortfall::SaleStockShortfall(const QString& description, QString productId, double faltan)
    : std::runtime_error(QStringLiteral("Sin stock suficiente de «%1»: faltan %2 unidades en esta sucursal.")
                             .arg(description, numberText(faltan))
                             .toStdString())
    , productId(std::move(productId))
    , faltan(faltan)
{ }

db::Rows findLocalLotsFefo(db::Database& db, const Clock& clock, const QString& productId, const QString& branchId)
{
    return db.select(kLotsFefo, { productId, branchId, Clock::isoText(clock.now()) });
}

double getLocalStockTotal(db::Database& db, const Clock& clock, const QString& productId, const QString& branchId)
{
    const auto rows = db.select(kStockTotal, { productId, branchId, Clock::isoText(clock.now()) });
    return rows.isEmpty() ? 0.0 : rows.first().value(QStringLiteral("total")).toDouble();
}

void restockLocalLot(db::Database& db, const QString& lotId, double quantity)
{
    requireQuantity(quantity);
    // The amount is added to the figure stored now, not to one read earlier. An id that matches no
    // lot changes nothing and raises no error.
    db.execute(kRestockLot, { quantity, lotId });
}

void restockLocalProduct(
    db::Database& db, const Clock& clock, const QString& productId, const QString& branchId, double quantity)
{
    requireQuantity(quantity);
    const auto lots = findLocalLotsFefo(db, clock, productId, branchId);
    if (lots.isEmpty())
        return; // sold out or expired: the next lots pull brings the real figure
    // The whole quantity goes to the usable lot that expires first, the one the next sale will
    // draw from, whichever lot it originally left.
    db.execute(kRestockLot, { quantity, lots.first().value(QStringLiteral("id")) });
}

// Takes as much as possible from each lot in the order given. From lots of 5 and 3, a quantity of
// 7 gives 5 and 2; a quantity of 10 empties both and leaves 2 short. Zero or less gives an empty
// plan.
LotPlan allocateLotsFefo(const db::Rows& lots, const QString& productId, double quantity, bool allowShortfall)
{
    requireQuantity(quantity);
    LotPlan plan;
    double remaining = quantity;
    for (const auto& lot : lots) {
        if (remaining <= kStopBelow)
            break;
        const double take = std::min(remaining, lot.value(QStringLiteral("quantity_available")).toDouble());
        // A lot with nothing left, or a negative quantity, is skipped; taking a negative amount
        // would raise what remains.
        if (take > 0) {
            plan.append({ lot.value(QStringLiteral("id")).toString(), productId, take });
            remaining -= take;
        }
    }
    if (remaining > kShortBeyond) {
        if (!allowShortfall)
            throw SinStockSuficiente(productId, round3(remaining));
        // The plan then covers just what the lots hold, so its total is below the quantity sold.
        qWarning().noquote() << QStringLiteral("[stock] se despacharon %1 unidades de %2 sin lote local que las "
                                               "respalde; el conteo real lo reconcilia el backend.")
                                    .arg(numberText(remaining), productId);
    }
    return plan;
}

LotPlan planLocalSaleLots(db::Database& db, const Clock& clock, const QList<SaleLine>& lines, const QString& branchId,
    const PlanOptions& options)
{
    // Lines are summed per product because planning does not reduce the stock: two lines of 3
    // against a lot of 5 would each fit alone, while together they need 6. The list keeps the
    // order of first appearance, which QHash does not.
    QStringList products;
    QHash<QString, double> demand;
    QSet<QString> authorised;
    for (const auto& line : lines) {
        requireQuantity(line.quantity);
        if (!demand.contains(line.productId))
            products << line.productId;
        demand[line.productId] += line.quantity;
        // One authorised line is enough to allow a shortfall for the product's whole demand,
        // including its other lines.
        if (!line.quantityAuthorizedByUserId.isEmpty())
            authorised.insert(line.productId);
    }

    QSet<QString> services;
    if (!products.isEmpty()) {
        try {
            QVariantList ids;
            for (const auto& id : products)
                ids << id;
            for (const auto& row : db.select(kServicesAmong.arg(placeholders(ids.size())), ids))
                services.insert(row.value(QStringLiteral("id")).toString());
        } catch (const db::DbError& error) {
            // With the lookup failed the set stays empty and services are planned like stocked
            // products.
            qWarning().noquote() << "[stock] no se pudo saber qué productos son servicios:" << error.what();
        }
    }

    LotPlan plan;
    for (const auto& productId : products) {
        if (services.contains(productId))
            continue;
        const bool shortfallAllowed = options.allowShortfall || authorised.contains(productId);
        try {
            plan += allocateLotsFefo(findLocalLotsFefo(db, clock, productId, branchId), productId,
                demand.value(productId), shortfallAllowed);
        } catch (const SinStockSuficiente& shortfall) {
            // A failed description lookup is swallowed so that the shortage, not the database
            // error, is what the caller receives; a generic wording takes the product's place.
            QString description;
            try {
                const auto rows = db.select(kDescriptionOf, { productId });
                if (!rows.isEmpty())
                    description = rows.first().value(QStringLiteral("description")).toString();
            } catch (const db::DbError&) { }
            if (description.isEmpty())
                description = QStringLiteral("un producto de la venta");
            throw SaleStockShortfall(description, productId, shortfall.faltan);
        }
    }
    return plan;
}

void applyLotPlan(db::Database& db, const LotPlan& plan)
{
    if (plan.isEmpty())
        return;
    // One lot named twice must lose both quantities: CASE would only see its first WHEN.
    QStringList lots;
    QHash<QString, double> take;
    for (const auto& entry : plan) {
        if (!take.contains(entry.lotId))
            lots << entry.lotId;
        take[entry.lotId] += entry.quantity;
    }
    QString cases;
    QVariantList values;
    for (const auto& lot : lots) {
        cases += QStringLiteral(" WHEN ? THEN ?");
        values << lot << take.value(lot);
    }
    // The values follow the placeholders in the text: lot and amount pairs for the CASE, then the
    // ids for the IN list. For A taking 5 and B taking 2 they are A, 5, B, 2, A, B.
    for (const auto& lot : lots)
        values << lot;
    const auto result = db.execute(QStringLiteral("UPDATE inventory_lots SET quantity_available ="
                                                  " quantity_available - CASE id%1 ELSE 0 END WHERE id IN (%2)")
                                       .arg(cases, placeholders(lots.size())),
        values);
    // A planned lot that is no longer in the table lowers this count. It is only logged, and the
    // other lots keep their reduction.
    if (result.rowsAffected != lots.size())
        qWarning().noquote() << QStringLiteral("[stock] el consumo tocó %1 lotes de %2 planificados")
                                    .arg(result.rowsAffected)
                                    .arg(lots.size());
}

LotPlan consumeLocalLotsFefo(db::Database& db, const Clock& clock, const ConsumeRequest& request)
{
    // With shortfalls refused, a shortage throws before applyLotPlan runs, so no lot is partly
    // consumed.
    const auto plan = allocateLotsFefo(
        findLocalLotsFefo(db, clock, request.productId, request.branchId), request.productId, request.quantity, false);
    applyLotPlan(db, plan);
    return plan;
}

} // namespace talmir::data
