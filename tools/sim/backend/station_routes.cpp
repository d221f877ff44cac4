/*
 * Answers lookups of a branch or terminal by id, and lets a terminal store its own fiscal
 * settings. The lookups search the tenant found for the request; the settings are written straight
 * to the context's terminal, so they rely on the terminal access their routes ask for. A refused
 * setting changes nothing.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

// A branch or terminal of the tenant by id, as the back office lists it.
HttpResponse branchById(RequestContext& context)
{
    const auto branch = context.tenant->data.branch(context.request.param(u"id"_s));
    if (branch.isEmpty())
        return HttpResponse::error(404, u"Sucursal no encontrada"_s);
    return HttpResponse::json(branch);
}

HttpResponse terminalById(RequestContext& context)
{
    const auto* terminal = context.tenant->terminal(context.request.param(u"id"_s));
    if (!terminal)
        return HttpResponse::error(404, u"Estación no encontrada"_s);
    return HttpResponse::json(terminal->record());
}

// Only a real JSON boolean is accepted; a missing value, 1 or "true" gets a 422. False is a valid
// choice and is stored.
HttpResponse fiscalIgtf(RequestContext& context)
{
    const auto enabled = context.body().value(u"enabled"_s);
    if (!enabled.isBool())
        return HttpResponse::error(422, u"Indique si el IGTF va por la impresora fiscal."_s);
    context.terminal->fiscalIgtfEnabled = enabled.toBool();
    return HttpResponse::json(QJsonObject { { u"fiscalIgtfEnabled"_s, context.terminal->fiscalIgtfEnabled } });
}

HttpResponse equipo(RequestContext& context)
{
    const auto report = context.body();
    // The test is for the key, not its value: a report without it leaves the stored medium alone,
    // while an explicit null replaces it.
    if (report.contains(u"igtfFiscalMedium"_s))
        context.terminal->igtfFiscalMedium = report.value(u"igtfFiscalMedium"_s);
    return HttpResponse::noContent();
}

HttpResponse bindFiscalPrinter(RequestContext& context)
{
    const auto serial = context.body().value(u"serial"_s).toString().trimmed();
    if (serial.isEmpty())
        return HttpResponse::error(422, u"Falta el serial de la impresora fiscal."_s);
    context.terminal->fiscalPrinterSerial = serial;
    // Binding ends the armed pairing, and the new serial replaces any earlier one. The serial is
    // stored trimmed but in the case it came in; machineOf in the upload routes uppercases it to
    // compare.
    context.terminal->fiscalPairingArmedAt = QJsonValue::Null;
    return HttpResponse::json(QJsonObject { { u"serial"_s, serial } });
}

} // namespace

void addStationRoutes(BackendSimulator& simulator)
{
    simulator.route("GET", u"/v1/branches/{id}"_s, Access::UserOrTerminal, branchById);
    simulator.route("GET", u"/v1/terminals/{id}"_s, Access::UserOrTerminal, terminalById);
    simulator.route("POST", u"/v1/terminals/me/fiscal-igtf"_s, Access::Terminal, fiscalIgtf);
    simulator.route("POST", u"/v1/terminals/me/equipo"_s, Access::Terminal, equipo);
    simulator.route("POST", u"/v1/terminals/me/fiscal-printer"_s, Access::Terminal, bindFiscalPrinter);
}

} // namespace talmir::sim
