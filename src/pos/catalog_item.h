#pragma once

// Catalogue items as the sales screen holds them, built from rows of the local products table, the
// item actually added when a product is picked, the daily dose of chronic-use products and the
// allocation of sold units to lots ("Lotes a entregar").

#include "data/promotion_combiner.h"
#include "db/database.h"
#include "pos/pos_types.h"

#include <QMap>
#include <QVariant>

#include <optional>

namespace talmir::sync {
class TaxSettings;
}

namespace talmir::pos {

// Units of a service: never short.
inline constexpr double kServiceStock = 1'000'000;
// The date the server gives a lot without expiry.
inline const QString kNoExpiryDate = QStringLiteral("2099-12-31");

// A row of the local products table (with the derived columns of the catalogue reads). The tax
// settings give the VAT rates and whether products are sold by weight.
CatalogItem toCatalogItem(const db::Row& row, const sync::TaxSettings& tax);

// A number in (0, 100] rounded to 3 decimals, or a typed text ("1,5", ".5", "2."); none otherwise.
std::optional<double> parseDailyDose(const QVariant& value);
std::optional<double> dailyDoseOfItem(const CatalogItem& item);
bool showsDailyDose(const PosLine& line, bool hasCustomer, bool returnMode);
// The dose a sale item carries: only with an identified customer and a dose that parses.
std::optional<double> dailyDoseForSale(const PosLine& line, bool identifiedCustomer);
// "1,5"; empty without a dose.
QString formatDailyDose(const QVariant& value);

// A price as the server or the local table gives it (prices.effective, the products row).
struct PriceRecord
{
    QString productId {};
    std::optional<double> priceUsd {}; // none when it does not read as a number
    QString source {};
    QString priceId {};
    QString effectiveFrom {};
    QString notes {};
    QString branchId {};
    QString resolvedAt {};
    std::optional<double> exchangeRateBcv {};
    std::optional<QString> taxType {}; // none when the record carries no tax class at all
};

// A sellable lot, local or from the server's first-expiry-first-out answer.
struct LotRecord
{
    QString id {};
    QString productId {};
    QString branchId {};
    QString lotNumber {};
    QString expirationDate {};
    double quantityAvailable = 0;
    QString status {};
    QString expirySignal = QStringLiteral("GREEN"); // "EXPIRED" lots are never sold

    friend bool operator==(const LotRecord&, const LotRecord&) = default;
};

struct PricedItemInput
{
    CatalogItem base {};
    std::optional<PriceRecord> resolvedPrice {};
    std::optional<data::LinePromotion> promo {};
    QList<LotRecord> lots {};
};

// The item added to the cart: the resolved price, the stock of the unexpired lots (a service keeps
// its own) and the discount of an applicable promotion.
CatalogItem pricedCatalogItem(const PricedItemInput& input);

struct LotTaken
{
    QString lote {}; // "Sin número" when the lot has none
    QString vence {}; // "YYYY-MM-DD", null without expiry
    double cantidad = 0;

    friend bool operator==(const LotTaken&, const LotTaken&) = default;
};

struct LotAllocation
{
    QList<LotTaken> lotes {};
    double falta = 0; // units without a lot

    friend bool operator==(const LotAllocation&, const LotAllocation&) = default;
};

// First expiry first out, in the order the lots come; expired and empty lots are skipped.
LotAllocation allocateLots(const QList<LotRecord>& lots, double quantity);

// The first 10 characters of an expiry; null when empty or the no-expiry date.
QString lotExpiryShown(const QString& expirationDate);

// Quantities to 3 decimals (products sold by weight), half up like money.
double roundQuantity(double quantity);

} // namespace talmir::pos
