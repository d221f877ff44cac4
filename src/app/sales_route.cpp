/*
 * Picks the view of the sales route from flags: without a station a known problem wins over the
 * time-out, which wins over waiting; with one, hasSession counts only once sessionKnown is set.
 */
#include "app/sales_route.h"

namespace talmir {

SalesRouteDecision salesRoute(const SalesRouteInputs& inputs)
{
    if (!inputs.hasSelection) {
        if (inputs.problem)
            return { SalesRouteView::Problem, inputs.problem };
        if (inputs.waitedTooLong)
            return { SalesRouteView::Problem, CAJA_SIN_RESOLVER };
        return { SalesRouteView::Waiting, std::nullopt };
    }
    if (!inputs.sessionKnown)
        return { SalesRouteView::Waiting, std::nullopt };
    return { inputs.hasSession ? SalesRouteView::SalesScreen : SalesRouteView::ShiftOpening, std::nullopt };
}

} // namespace talmir
