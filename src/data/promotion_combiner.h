#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace talmir::data {

// What one promotion gives one cart line (from the local engine, or from the server's answer).
struct LinePromotion
{
    QString promotionId {};
    QString promotionName {};
    QString type {}; // "percentage", "fixed_amount" or "buy_x_get_y"
    bool applicable = true;
    QString reason {}; // why it does not apply; empty when it does
    double discountUsd = 0; // for the whole line, four decimals
    double grossTotalUsd = 0;
    double finalTotalUsd = 0;
    double freeUnits = 0;
    bool stackable = false;
    QString mode {}; // "EXCLUYE", "FIJO", "BASE", "SUMA"; null for none

    bool operator==(const LinePromotion&) const = default;
};

// What a base combination (or the whole combination) chose.
struct BaseCombination
{
    QList<LinePromotion> chosen {};
    double discountUsd = 0;
    double freeUnits = 0;
};

// Turns the base set (promotions without a mode or of mode "BASE", the latter marked not stackable)
// into the base result.
using BaseCombiner = std::function<BaseCombination(const QList<LinePromotion>& baseSet)>;

struct CombinationInput
{
    double gross = 0;
    std::optional<double> lineCapPct {}; // percent of gross; none for no cap
    QList<LinePromotion> promos {};
    BaseCombiner combinarBase {};
};

struct CombinationResult
{
    QList<LinePromotion> chosen {};
    double discountUsd = 0;
    double fraction = 0; // discount / gross
    double freeUnits = 0;
    std::optional<LinePromotion> excluidaPor {}; // the "EXCLUYE" promotion that left the line without any
};

// The combination modes: EXCLUYE leaves the line without promotion, FIJO takes the smallest fixed one
// alone, the base set goes through the base combiner and SUMA promotions add on top, within the cap.
CombinationResult combinePromotions(const CombinationInput& input);

struct LinePromotionChoice
{
    QList<LinePromotion> chosen {};
    double discountUsd = 0;
    double fraction = 0;
    double freeUnits = 0;
    QString promoName {}; // the promotion's name, or "<n> promos"; empty when nothing applies
};

// The till's choice for a cart line: combinePromotions with the till's base combination (stackable
// promotions together, or the best single non-stackable one). A negative cap counts as none.
LinePromotionChoice choosePromotionForLine(
    const QList<LinePromotion>& promos, double gross, std::optional<double> lineCapPct, double quantity);

// The till's base combination on its own, for a line of `gross` and `quantity`.
BaseCombination combineBaseForLine(
    const QList<LinePromotion>& baseSet, double gross, double quantity, std::optional<double> lineCapPct);

} // namespace talmir::data
