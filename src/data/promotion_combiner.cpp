/*
 * Works out the discount of one sale line when several promotions apply to it.
 * choosePromotionForLine is the way in: it cleans the cap and gives combinePromotions a callback
 * to combineBaseForLine. combinePromotions then settles the modes in order of strength: an
 * exclusion ends everything, a fixed promotion replaces the rest, and otherwise the base result is
 * joined by the added ones. The percentage cap limits money discounts but not the value of free
 * units, and the total stays between zero and the line's gross.
 */
#include "data/promotion_combiner.h"

#include <algorithm>

namespace talmir::data {

namespace {

const QString kPercentage = QStringLiteral("percentage");
const QString kFixedAmount = QStringLiteral("fixed_amount");
const QString kBuyXGetY = QStringLiteral("buy_x_get_y");

// No percentage means no cap, which differs from 0, a cap that lets nothing through. 10 percent of
// a gross of 50 gives 5.
std::optional<double> capOf(std::optional<double> pct, double gross)
{
    if (!pct)
        return std::nullopt;
    return *pct / 100.0 * gross;
}

double limitTo(double amount, std::optional<double> cap)
{
    return cap ? std::min(amount, *cap) : amount;
}

} // namespace

CombinationResult combinePromotions(const CombinationInput& input)
{
    const double gross = input.gross;
    CombinationResult empty;
    // Written as a negation so that NaN is turned away along with zero and negative amounts; the
    // gross is a divisor further down.
    if (!(gross > 0))
        return empty;
    const auto cap = capOf(input.lineCapPct, gross);

    QList<LinePromotion> usable;
    for (const auto& promo : input.promos)
        if (promo.applicable)
            usable << promo;

    // Runs before the other modes, so an exclusion wins wherever it stands in the list. The result
    // has no discount and names the promotion responsible.
    for (const auto& promo : usable) {
        if (promo.mode == QLatin1String("EXCLUYE")) {
            empty.excluidaPor = promo;
            return empty;
        }
    }

    // Shared exit for the remaining cases. A discount of zero gives an empty result, so promotions
    // that yield nothing are not reported as chosen.
    const auto finish = [&](QList<LinePromotion> chosen, double discount, double freeUnits) {
        discount = std::clamp(discount, 0.0, gross);
        CombinationResult result;
        if (discount == 0)
            return result;
        result.chosen = std::move(chosen);
        result.discountUsd = discount;
        result.fraction = discount / gross;
        result.freeUnits = freeUnits;
        return result;
    };

    // The smallest positive fixed discount wins, 3 over 5, and the first one on a tie. It applies
    // alone, even where the others would give more. The pointer refers into usable, which must not
    // change until finish has copied the promotion.
    const LinePromotion* fixed = nullptr;
    for (const auto& promo : usable)
        if (promo.mode == QLatin1String("FIJO") && promo.discountUsd > 0
            && (!fixed || promo.discountUsd < fixed->discountUsd))
            fixed = &promo;
    if (fixed)
        return finish({ *fixed }, limitTo(fixed->discountUsd, cap), 0);

    QList<LinePromotion> baseSet;
    QList<LinePromotion> added;
    for (const auto& promo : usable) {
        if (promo.mode.isNull() || promo.mode.isEmpty()) {
            baseSet << promo;
        } else if (promo.mode == QLatin1String("BASE")) {
            baseSet << promo;
            // Changes the copy in baseSet: a BASE promotion competes on its own and is not
            // stacked, whatever its flag said.
            baseSet.last().stackable = false;
        } else if (promo.mode == QLatin1String("SUMA") && promo.discountUsd > 0) {
            added << promo;
        }
    }
    // The callback has to apply the cap itself, because without added promotions its discount is
    // passed on uncapped.
    const BaseCombination base = input.combinarBase ? input.combinarBase(baseSet) : BaseCombination {};
    if (added.isEmpty())
        return finish(base.chosen, base.discountUsd, base.freeUnits);

    double gifts = 0;
    for (const auto& promo : base.chosen)
        if (promo.type == kBuyXGetY)
            gifts += promo.discountUsd;
    // Splits off the free-unit part, which the cap must not touch. With a gross of 100, a cap of
    // 20 percent, a base of 30 with 25 in gifts and 18 added, the rest is 5 + 18 = 23, cut to 20,
    // and the total is 45.
    const double gift = std::min(gifts, base.discountUsd);
    double rest = base.discountUsd - gift;
    for (const auto& promo : added)
        rest += promo.discountUsd;
    rest = limitTo(rest, cap);
    return finish(base.chosen + added, gift + rest, base.freeUnits);
}

// Compares two candidates, the stackable promotions together and the best single one, and returns
// the larger.
BaseCombination combineBaseForLine(
    const QList<LinePromotion>& baseSet, double gross, double quantity, std::optional<double> lineCapPct)
{
    BaseCombination none;
    QList<LinePromotion> stackable;
    QList<LinePromotion> single;
    for (const auto& promo : baseSet) {
        if (!promo.applicable || !(promo.discountUsd > 0))
            continue;
        (promo.stackable ? stackable : single) << promo;
    }
    if ((stackable.isEmpty() && single.isEmpty()) || !(gross > 0))
        return none;

    // Fixed amounts come off before percentages, which then apply to what is left.
    std::stable_partition(
        stackable.begin(), stackable.end(), [](const LinePromotion& promo) { return promo.type != kPercentage; });

    double freeUnits = 0;
    double freeDiscount = 0;
    for (const auto& promo : stackable) {
        if (promo.type == kBuyXGetY) {
            freeUnits += promo.freeUnits;
            freeDiscount += promo.discountUsd;
        }
    }
    // Fixed amounts count just for the units paid: with 1 of 3 free, a 6 discount becomes 4.
    const double paidShare = quantity > 0 ? std::max(0.0, quantity - freeUnits) / quantity : 0.0;
    const double afterFree = std::max(0.0, gross - freeDiscount);
    double value = afterFree;
    for (const auto& promo : stackable) {
        // Dividing by the gross turns the amount back into a rate. For a gross of 30 with 10 free,
        // 20 remains; less 4 fixed is 16, and 3 / 30 = 10 percent leaves 14.4. That stacks 5.6 on
        // top of the free 10.
        if (promo.type == kPercentage)
            value *= 1.0 - promo.discountUsd / gross;
        else if (promo.type == kFixedAmount)
            value -= promo.discountUsd * paidShare;
    }
    const auto cap = capOf(lineCapPct, gross);
    const double stacked = limitTo(std::max(0.0, afterFree - value), cap);
    const double stackTotal = std::min(freeDiscount + stacked, gross);

    const LinePromotion* best = nullptr;
    for (const auto& promo : single)
        if (!best || promo.discountUsd > best->discountUsd)
            best = &promo;
    double bestAmount = 0;
    // A free-unit promotion keeps its full value here too.
    if (best)
        bestAmount = best->type == kBuyXGetY ? best->discountUsd : limitTo(best->discountUsd, cap);

    BaseCombination result;
    double amount = 0;
    // On a tie the stack is preferred.
    if (!stackable.isEmpty() && stackTotal >= bestAmount) {
        result.chosen = stackable;
        amount = stackTotal;
    } else if (best) {
        result.chosen = { *best };
        amount = bestAmount;
    }
    result.discountUsd = std::min(amount, gross);
    if (!(result.discountUsd > 0))
        return none;
    for (const auto& promo : result.chosen)
        result.freeUnits += promo.freeUnits;
    return result;
}

LinePromotionChoice choosePromotionForLine(
    const QList<LinePromotion>& promos, double gross, std::optional<double> lineCapPct, double quantity)
{
    // A negative or NaN percentage is dropped and means no cap; 0 is kept.
    if (lineCapPct && !(*lineCapPct >= 0))
        lineCapPct.reset();
    CombinationInput input;
    input.gross = gross;
    input.lineCapPct = lineCapPct;
    input.promos = promos;
    // Captures by reference, which holds because the callback is called before this function
    // returns.
    input.combinarBase
        = [&](const QList<LinePromotion>& baseSet) { return combineBaseForLine(baseSet, gross, quantity, lineCapPct); };
    const auto combined = combinePromotions(input);

    LinePromotionChoice choice;
    // Also covers an excluded line, which comes back as an empty choice. Past this point chosen
    // has an entry, as first() below requires.
    if (!(combined.fraction > 0))
        return choice;
    choice.chosen = combined.chosen;
    choice.discountUsd = combined.discountUsd;
    choice.fraction = combined.fraction;
    choice.freeUnits = combined.freeUnits;
    choice.promoName = combined.chosen.size() > 1 ? QStringLiteral("%1 promos").arg(combined.chosen.size())
                                                  : combined.chosen.first().promotionName;
    return choice;
}

} // namespace talmir::data
