#pragma once

#include "core/server_problem.h"

#include <QString>

#include <chrono>
#include <optional>

namespace talmir {

// After this long without a station nor a problem, the sales route says it cannot resolve the till.
inline constexpr std::chrono::milliseconds kStationResolveWait { 15'000 };

// What the sales route shows: the station's problem, a wait, the shift opening (a page that stands for it
// in this version) or the sales screen.
enum class SalesRouteView {
    Problem,
    Waiting,
    ShiftOpening,
    SalesScreen,
};

struct SalesRouteInputs
{
    bool hasSelection = false;
    std::optional<ServerProblem> problem;
    bool waitedTooLong = false; // no selection and no problem for 15 s
    bool sessionKnown = false;
    bool hasSession = false;
};

struct SalesRouteDecision
{
    SalesRouteView view = SalesRouteView::Waiting;
    std::optional<ServerProblem> problem; // for Problem
};

SalesRouteDecision salesRoute(const SalesRouteInputs& inputs);

inline const QString SALES_SCREEN_TITLE = QStringLiteral("La pantalla de ventas no forma parte de esta versión");
inline const QString SHIFT_OPENING_TITLE = QStringLiteral("La apertura de turno no forma parte de esta versión");
inline const QString NOT_IN_THIS_VERSION_TEXT
    = QStringLiteral("Esta versión de TALMIR POS trae el emparejamiento de la estación, el ingreso de los cajeros, el "
                     "marco principal y la sincronización con el servidor. La venta, la caja y los documentos "
                     "fiscales llegan en una próxima versión.");

} // namespace talmir
