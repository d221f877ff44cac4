#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/backend_state.h"
#include "sim/backend/sale_void_desk.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QSet>

using namespace Qt::StringLiterals;

namespace talmir::sim {

SaleVoidDesk& saleVoidDesk(TenantState& tenant)
{
    if (!tenant.saleVoidDesk)
        tenant.saleVoidDesk = std::make_shared<SaleVoidDesk>();
    return *tenant.saleVoidDesk;
}

namespace {

SaleVoidDesk& desk(RequestContext& context)
{
    return saleVoidDesk(*context.tenant);
}

TillBooks::Record* saleById(RequestContext& context, const QString& id)
{
    for (auto& record : tillBooks(*context.tenant).sales) {
        if (record.id == id)
            return &record;
    }
    return nullptr;
}

// What the server knows of a sale the till queued: forced intake state, else the books.
HttpResponse porCaja(RequestContext& context)
{
    const QString clientUuid = context.request.param(u"clientUuid"_s);
    if (const auto forced = desk(context).intake.find(clientUuid); forced != desk(context).intake.end())
        return HttpResponse::json(200, QJsonObject { { u"estado"_s, forced.value() } });
    auto& books = tillBooks(*context.tenant);
    qint64 number = 0;
    for (const auto& record : books.sales) {
        ++number;
        if (record.body.value(u"clientUuid"_s).toString() != clientUuid)
            continue;
        const auto documents = record.body.value(u"emittedDocuments"_s).toArray();
        QString fiscal;
        for (const auto& entry : documents) {
            const QString documentNumber = entry.toObject().value(u"documentNumber"_s).toString();
            if (!documentNumber.isEmpty() && fiscal.isEmpty())
                fiscal = documentNumber;
        }
        QJsonObject venta { { u"id"_s, record.id },
            { u"ticketNumber"_s, record.body.value(u"ticketNumber"_s).toDouble(static_cast<double>(number)) },
            { u"status"_s, record.body.value(u"status"_s).toString(u"finalized"_s) },
            { u"conFactura"_s, !fiscal.isEmpty() } };
        if (!fiscal.isEmpty())
            venta.insert(u"documentoFiscal"_s, fiscal);
        return HttpResponse::json(200, QJsonObject { { u"estado"_s, u"registrada"_s }, { u"venta"_s, venta } });
    }
    return HttpResponse::json(200, QJsonObject { { u"estado"_s, u"desconocida"_s } });
}

HttpResponse descartar(RequestContext& context)
{
    const QString clientUuid = context.request.param(u"clientUuid"_s);
    auto body = context.body();
    body.insert(u"clientUuid"_s, clientUuid);
    desk(context).discards.append(body);
    const QString answer = desk(context).discardAnswer;
    if (answer == u"descartada"_s)
        desk(context).intake.insert(clientUuid, answer);
    return HttpResponse::json(200, QJsonObject { { u"estado"_s, answer } });
}

HttpResponse voidTicket(RequestContext& context)
{
    const QString id = context.request.param(u"ticketId"_s);
    auto* sale = saleById(context, id);
    bool pending = false;
    for (const auto& entry : desk(context).pendingFiscal)
        pending = pending || entry.value(u"id"_s).toString() == id;
    if (!sale && !pending)
        return HttpResponse::error(404, u"La venta no existe."_s);
    if (sale && sale->body.value(u"status"_s).toString() == u"voided"_s)
        return HttpResponse::error(409, u"La venta ya está anulada."_s);
    if (sale)
        sale->body.insert(u"status"_s, u"voided"_s);
    auto body = context.body();
    body.insert(u"ticketId"_s, id);
    desk(context).voids.append(body);
    return HttpResponse::json(200, QJsonObject { { u"id"_s, id }, { u"status"_s, u"voided"_s } });
}

HttpResponse pendingFiscal(RequestContext& context)
{
    const QString branch = context.request.queryValue(u"branchId"_s);
    QSet<QString> settled;
    for (const auto& record : tillBooks(*context.tenant).saleDocuments)
        settled.insert(record.body.value(u"ticketId"_s).toString());
    for (const auto& body : desk(context).voids)
        settled.insert(body.value(u"ticketId"_s).toString());
    QJsonArray list;
    for (const auto& sale : desk(context).pendingFiscal) {
        const QString saleBranch = sale.value(u"branchId"_s).toString();
        if (settled.contains(sale.value(u"id"_s).toString()))
            continue;
        if (!branch.isEmpty() && !saleBranch.isEmpty() && saleBranch != branch)
            continue;
        list.append(sale);
    }
    return HttpResponse::json(200, QJsonObject { { u"data"_s, list } });
}

} // namespace

void addSaleVoidRoutes(BackendSimulator& simulator)
{
    const auto till = Access::UserOrTerminal;
    simulator.route("GET", u"/v1/sales/tickets/pending-fiscal"_s, till, pendingFiscal);
    simulator.route("GET", u"/v1/sales/tickets/por-caja/{clientUuid}"_s, till, porCaja);
    simulator.route("POST", u"/v1/sales/tickets/por-caja/{clientUuid}/descartar"_s, till, descartar);
    simulator.route("POST", u"/v1/sales/tickets/{ticketId}/void"_s, till, voidTicket);
}

} // namespace talmir::sim
