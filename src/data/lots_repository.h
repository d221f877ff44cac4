#pragma once

#include "db/database.h"
#include "platform/clock.h"

#include <QList>
#include <QString>

#include <stdexcept>

namespace talmir::data {

// The condition that makes a lot of `inventory_lots` (alias l) count as stock and be allocated:
// available, units left, not flagged "EXPIRED" by the server, and no expiry or an expiry after the
// instant bound to its one placeholder (Clock::isoText of now). Expiries are compared as instants, so
// a date-only text, SQLite's form and ISO-8601 with a zone all mean what they say; an empty or
// unreadable expiry counts as none. The catalogue search uses the same condition, so the stock it shows
// is what a sale can take.
extern const QString kUsableLotCondition;

struct LotPlanEntry
{
    QString lotId {};
    QString productId {};
    double quantity = 0;

    bool operator==(const LotPlanEntry&) const = default;
};
using LotPlan = QList<LotPlanEntry>;

struct SaleLine
{
    QString productId {};
    double quantity = 0;
    QString quantityAuthorizedByUserId {}; // set when a supervisor allowed selling beyond the stock
};

struct PlanOptions
{
    bool allowShortfall = false;
};

// Not enough usable stock for one product.
class SinStockSuficiente : public std::runtime_error
{
public:
    SinStockSuficiente(QString productId, double faltan);
    QString productId {};
    double faltan; // missing units, three decimals
};

// The same shortfall seen from a whole sale: the message names the product by its description.
class SaleStockShortfall : public std::runtime_error
{
public:
    SaleStockShortfall(const QString& description, QString productId, double faltan);
    QString productId {};
    double faltan;
};

// Usable lots of the product in the branch, first expiry first (no expiry last, then by lot id so
// equal expiries always come in the same order). Every column of the table.
db::Rows findLocalLotsFefo(db::Database& db, const Clock& clock, const QString& productId, const QString& branchId);

double getLocalStockTotal(db::Database& db, const Clock& clock, const QString& productId, const QString& branchId);

void restockLocalLot(db::Database& db, const QString& lotId, double quantity);

// Adds the units to the first usable lot in FEFO order; nothing when the product has none.
void restockLocalProduct(
    db::Database& db, const Clock& clock, const QString& productId, const QString& branchId, double quantity);

// Takes `quantity` from `lots` (usable, FEFO order). Throws SinStockSuficiente unless a shortfall is
// allowed, in which case the uncovered units are only logged.
LotPlan allocateLotsFefo(const db::Rows& lots, const QString& productId, double quantity, bool allowShortfall = false);

// Plans a sale: quantities summed per product, services skipped, each product allocated FEFO. Writes
// nothing. Throws SaleStockShortfall for a product short of stock unless the options or a supervisor's
// authorisation on one of its lines allow the shortfall.
LotPlan planLocalSaleLots(db::Database& db, const Clock& clock, const QList<SaleLine>& lines, const QString& branchId,
    const PlanOptions& options = {});

// Subtracts the plan in one statement.
void applyLotPlan(db::Database& db, const LotPlan& plan);

struct ConsumeRequest
{
    QString productId {};
    QString branchId {};
    double quantity = 0;
};

LotPlan consumeLocalLotsFefo(db::Database& db, const Clock& clock, const ConsumeRequest& request);

} // namespace talmir::data
