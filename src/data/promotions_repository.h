#pragma once

#include "data/promotion_combiner.h"
#include "db/database.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace talmir::data {

// A row of `promotions` as the engine reads it.
struct LocalPromotion
{
    QString id {};
    QString name {};
    QString type {};
    double value = 0;
    std::optional<qint64> buyQuantity {};
    std::optional<qint64> getQuantity {};
    double minQuantity = 1;
    bool stackable = false;
    std::optional<double> maxDiscountAmount {};
    std::optional<double> maxDiscountPercent {};
    QString discountMode {}; // null for none
    QString daysOfWeek {}; // JSON list of ISO weekdays, or null
    QString hourFrom {}; // "HH:MM" in Caracas, or null
    QString hourTo {};

    static LocalPromotion fromRow(const db::Row& row);
};

struct PromotionScopeRow
{
    QString scopeType {}; // "product", "category", "laboratory", "brand", "branch"
    QString scopeId {};
    QString categoryIds {}; // JSON list, or null
};

struct PromotionLineQuery
{
    QString productId {};
    QString branchId {}; // empty: none
    std::optional<double> priceUsd {};
    std::optional<double> quantity {};
    std::optional<QDateTime> at {}; // default: the clock's now
};

// Replaces the whole mirror with the server's promotions (each with its `scopes`), in one transaction so
// that no line is priced against a half-written or empty mirror.
void upsertLocalPromotions(db::Database& db, const QJsonArray& promotions);

// The promotions in force for the line, within their days and hours and scoped to the product and the
// branch, highest priority first; those that do not apply stay listed with their reason.
QList<LinePromotion> findApplicablePromotions(db::Database& db, const Clock& clock, const PromotionLineQuery& query);

// One promotion's discount on a line (without `stackable` and `mode`).
LinePromotion calculateLocalPromotionDiscount(
    const LocalPromotion& promotion, std::optional<double> priceUsd, std::optional<double> quantity);

qint64 countLocalPromotions(db::Database& db);

// Whether the days-and-hours window is open at `moment` (Caracas taken as UTC-4).
bool promotionWindowOpen(
    const QString& daysOfWeekJson, const QString& hourFrom, const QString& hourTo, const QDateTime& moment);

struct ProductFacts
{
    QString productId {};
    QString categoryId {}; // empty: none
    QString brandId {};
};

bool promotionScopesMatch(const QList<PromotionScopeRow>& scopes, const ProductFacts& product, const QString& branchId);

} // namespace talmir::data
