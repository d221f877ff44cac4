/*
 * Simulates the tray where the tills of a branch leave sales for one another. Leaving a sale
 * appends the posted body as a row, and the other handlers read or mark that same row in the
 * tenant's till books. A row's state is carried by the keys takenBy, returnedAt and collected, and
 * no handler here removes a row. The handlers use context.terminal unchecked, so their routes need
 * an access that supplies a terminal.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/till_books.h"

#include <QDateTime>
#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

// A test returns an entry to its till by setting "returnedAt" on it (sim::tillBooks(...).tray).
QList<QJsonObject>& tray(RequestContext& context)
{
    // Must stay a reference: take and collect mark rows in place, and a copy would lose the marks.
    return tillBooks(*context.tenant).tray;
}

QString terminalName(RequestContext& context, const QString& id)
{
    for (const auto& terminal : context.tenant->data.terminals) {
        if (terminal.id == id)
            return terminal.name;
    }
    return {};
}

// Leaves out the sale itself and reduces its lines to name and quantity; take adds the full sale
// to this view afterwards.
QJsonObject waiting(RequestContext& context, const QJsonObject& row)
{
    const QJsonObject venta = row.value(u"venta"_s).toObject();
    QJsonArray productos;
    for (const QJsonValue& line : venta.value(u"lines"_s).toArray())
        productos.append(QJsonObject { { u"nombre"_s, line.toObject().value(u"name"_s) },
            { u"cantidad"_s, line.toObject().value(u"quantity"_s) } });
    const QString leftBy = row.value(u"leftBy"_s).toString();
    return QJsonObject { { u"id"_s, row.value(u"id"_s) }, { u"referencia"_s, row.value(u"docRef"_s) },
        { u"deEstaCaja"_s, context.terminal && leftBy == context.terminal->id },
        { u"caja"_s, terminalName(context, leftBy) }, { u"dejadaPor"_s, row.value(u"cashierName"_s) },
        { u"dejadaAt"_s, row.value(u"createdAt"_s) }, { u"productos"_s, productos },
        { u"cliente"_s, row.value(u"customerName"_s) }, { u"autorizaciones"_s, QJsonArray {} },
        { u"nota"_s, row.value(u"nota"_s) }, { u"totalUsd"_s, row.value(u"totalUsd"_s) },
        { u"itemCount"_s, row.value(u"itemCount"_s) } };
}

// Sorts the branch's rows by what they mean to the asking till, so one row may show up differently
// for two tills. If A leaves a sale and B takes it, A sees its id in dejadasPorEstaCaja and B in
// tomadasPorEstaCaja. If A takes its own sale back, it appears only in tomadasPorEstaCaja.
HttpResponse list(RequestContext& context)
{
    const QString me = context.terminal->id;
    const QString branch = context.terminal->branchId;
    QJsonArray enEspera;
    QJsonArray dejadas;
    QJsonArray devueltas;
    QJsonArray tomadas;
    for (const QJsonObject& row : tray(context)) {
        if (row.value(u"branchId"_s).toString() != branch)
            continue;
        const QString takenBy = row.value(u"takenBy"_s).toString();
        const bool returned = !row.value(u"returnedAt"_s).toString().isEmpty();
        const bool mine = row.value(u"leftBy"_s).toString() == me;
        if (takenBy.isEmpty() && !returned)
            enEspera.append(waiting(context, row));
        if (!takenBy.isEmpty() && mine && takenBy != me)
            dejadas.append(row.value(u"id"_s));
        if (takenBy == me)
            tomadas.append(row.value(u"id"_s));
        // A returned sale goes in full to the till that left it, on each listing, until collect
        // sets the flag.
        if (returned && mine && !row.value(u"collected"_s).toBool())
            devueltas.append(QJsonObject { { u"id"_s, row.value(u"id"_s) }, { u"venta"_s, row.value(u"venta"_s) },
                { u"parqueadaAt"_s, row.value(u"createdAt"_s) }, { u"referencia"_s, row.value(u"docRef"_s) },
                { u"vencidaAt"_s, row.value(u"returnedAt"_s) }, { u"nota"_s, row.value(u"nota"_s) } });
    }
    return HttpResponse::json(QJsonObject { { u"enEspera"_s, enEspera }, { u"dejadasPorEstaCaja"_s, dejadas },
        { u"devueltas"_s, devueltas }, { u"tomadasPorEstaCaja"_s, tomadas }, { u"horasEnLaBandeja"_s, 12 } });
}

// The till chooses the id. Since rows stay after being taken or collected, an id cannot be used
// again within the tenant, not even from another branch.
HttpResponse leave(RequestContext& context)
{
    QJsonObject body = context.body();
    const QString id = body.value(u"id"_s).toString();
    if (id.isEmpty() || !body.value(u"venta"_s).isObject())
        return HttpResponse::error(400, u"Falta la venta."_s);
    for (const QJsonObject& row : tray(context)) {
        if (row.value(u"id"_s).toString() == id)
            return HttpResponse::error(409, u"Esa venta ya está en la bandeja."_s);
    }
    // These inserts replace whatever the body said about branch and till, so ownership follows the
    // terminal of the request.
    body.insert(u"branchId"_s, context.terminal->branchId);
    body.insert(u"leftBy"_s, context.terminal->id);
    tray(context).append(body);
    return HttpResponse::json(201, QJsonObject { { u"id"_s, id } });
}

HttpResponse take(RequestContext& context)
{
    const QString id = context.request.param(u"entryId"_s);
    for (QJsonObject& row : tray(context)) {
        if (row.value(u"id"_s).toString() != id || row.value(u"branchId"_s).toString() != context.terminal->branchId)
            continue;
        // Being taken and being returned both end an entry's availability, and both get the same
        // 409.
        if (!row.value(u"takenBy"_s).toString().isEmpty() || !row.value(u"returnedAt"_s).toString().isEmpty())
            return HttpResponse::error(409, u"Otra caja ya tomó esa venta."_s);
        row.insert(u"takenBy"_s, context.terminal->id);
        row.insert(u"cajeroQueTomo"_s, context.body().value(u"cajeroId"_s));
        QJsonObject entry = waiting(context, row);
        entry.insert(u"venta"_s, row.value(u"venta"_s));
        return HttpResponse::json(entry);
    }
    return HttpResponse::error(404, u"Esa venta no está en la bandeja."_s);
}

// Only the till that left the sale can collect it; any other gets 404. Repeating the call sets the
// same flag and answers ok again.
HttpResponse collect(RequestContext& context)
{
    const QString id = context.request.param(u"entryId"_s);
    for (QJsonObject& row : tray(context)) {
        if (row.value(u"id"_s).toString() == id && row.value(u"leftBy"_s).toString() == context.terminal->id) {
            row.insert(u"collected"_s, true);
            return HttpResponse::json(QJsonObject { { u"ok"_s, true } });
        }
    }
    return HttpResponse::error(404, u"Esa venta no está en la bandeja."_s);
}

} // namespace

void addBranchTrayRoutes(BackendSimulator& simulator)
{
    simulator.route("GET", u"/v1/control-de-caja/bandeja"_s, Access::Terminal, list);
    simulator.route("POST", u"/v1/control-de-caja/bandeja"_s, Access::Terminal, leave);
    simulator.route("POST", u"/v1/control-de-caja/bandeja/{entryId}/tomar"_s, Access::Terminal, take);
    simulator.route("POST", u"/v1/control-de-caja/bandeja/{entryId}/recoger"_s, Access::Terminal, collect);
}

} // namespace talmir::sim
