/*
 * Keeps a till's stock reservations in the tenant's TillBooks: one handler adds them, one lists
 * them and one cancels them. A reservation starts as "active" and can go to "cancelled" once; it
 * is never removed, so the list still shows it afterwards.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

// A reference to the stored list, so what the handlers append or change lasts beyond the request.
QList<QJsonObject>& reservations(RequestContext& context)
{
    return tillBooks(*context.tenant).reservations;
}

HttpResponse create(RequestContext& context)
{
    auto body = context.body();
    if (body.value(u"productId"_s).toString().isEmpty() || body.value(u"branchId"_s).toString().isEmpty())
        return HttpResponse::error(400, u"Faltan el producto o la sucursal."_s);
    // Set after the body is read, so an id or status that the till sent is overwritten.
    body.insert(u"id"_s, tillBooks(*context.tenant).newId(u"res"_s));
    body.insert(u"status"_s, u"active"_s);
    reservations(context).append(body);
    return HttpResponse::json(201, body);
}

HttpResponse list(RequestContext& context)
{
    // A filter left out matches every reservation, cancelled ones included.
    const auto branch = context.request.queryValue(u"branchId"_s);
    const auto status = context.request.queryValue(u"status"_s);
    QJsonArray rows;
    for (const auto& row : reservations(context)) {
        if ((branch.isEmpty() || row.value(u"branchId"_s).toString() == branch)
            && (status.isEmpty() || row.value(u"status"_s).toString() == status))
            rows.append(row);
    }
    return HttpResponse::json(rows);
}

HttpResponse cancel(RequestContext& context)
{
    const auto id = context.request.param(u"reservationId"_s);
    // Taken by reference: the new status must reach the stored row, not a copy.
    for (auto& row : reservations(context)) {
        if (row.value(u"id"_s).toString() != id)
            continue;
        // A second cancel gets 409, which the till can tell from the 404 of an unknown id.
        if (row.value(u"status"_s).toString() != u"active"_s)
            return HttpResponse::error(409, u"La reserva ya no está activa."_s);
        row.insert(u"status"_s, u"cancelled"_s);
        return HttpResponse::json(row);
    }
    return HttpResponse::error(404, u"La reserva no existe."_s);
}

} // namespace

void addReservationRoutes(BackendSimulator& simulator)
{
    simulator.route("POST", u"/v1/reservations"_s, Access::UserOrTerminal, create);
    simulator.route("GET", u"/v1/reservations"_s, Access::UserOrTerminal, list);
    simulator.route("POST", u"/v1/reservations/{reservationId}/cancel"_s, Access::UserOrTerminal, cancel);
}

} // namespace talmir::sim
