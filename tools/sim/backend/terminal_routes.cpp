/*
 * Pairs a till with its terminal record and then answers what that till asks about itself. Pairing
 * finds the terminal by a code and gives it a new key; the other two routes need terminal access
 * and read the context's terminal without changing it.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

HttpResponse pair(RequestContext& context)
{
    // The code is matched trimmed and in capitals, so " ab12 " finds AB12. An empty one is never
    // looked up and gets the same 404 as an unknown or spent code.
    const auto code = context.body().value(u"code"_s).toString().trimmed().toUpper();
    auto* terminal = code.isEmpty() ? nullptr : context.tenant->terminalByPairingCode(code);
    const bool reusable = context.state.options().reusablePairingCodes;
    if (!terminal || (terminal->pairingCodeUsed && !reusable))
        return HttpResponse::error(
            404, u"El código de emparejamiento no existe o ya fue usado. Pida uno nuevo al encargado."_s);
    // Checked before the code is marked as used, so a refusal here does not spend it: the same
    // code works once the terminal is active again.
    if (!terminal->isActive)
        return HttpResponse::error(409, u"Esta estación está desactivada en el administrativo."_s);

    // A new key each time: a till paired before with another key stops being accepted.
    terminal->pairingCodeUsed = true;
    terminal->apiKey = BackendState::newSecret(u"tk"_s);
    return HttpResponse::json(QJsonObject {
        { u"apiKey"_s, terminal->apiKey },
        { u"terminalId"_s, terminal->id },
        { u"branchId"_s, terminal->branchId },
        { u"terminalCode"_s, terminal->code },
        { u"series"_s, terminal->series },
    });
}

// Answers the terminal's record with its fiscal settings and a cut-down branch inside it. The
// fiscal values are inserted after record(), so they win over any field of the same name there.
HttpResponse me(RequestContext& context)
{
    const auto& terminal = *context.terminal;
    const auto branch = context.tenant->data.branch(terminal.branchId);
    QJsonObject sucursal;
    // Only these fields of the branch go out; a field added to the branch data stays hidden from
    // the till until it is listed here.
    for (const auto* field : { u"id", u"name", u"rif", u"address", u"phone", u"email", u"legalName", u"cityState",
             u"isActive", u"isWithholdingAgent" }) {
        const auto key = QString::fromUtf16(field);
        sucursal.insert(key, branch.value(key));
    }
    auto record = terminal.record();
    record.insert(u"igtfFiscalMedium"_s, terminal.igtfFiscalMedium);
    record.insert(u"fiscalPrinterSerial"_s, terminal.fiscalPrinterSerial);
    record.insert(u"fiscalPairingArmedAt"_s, terminal.fiscalPairingArmedAt);
    record.insert(u"fiscalIgtfEnabled"_s, terminal.fiscalIgtfEnabled);
    record.insert(u"sucursal"_s, sucursal);
    return HttpResponse::json(record);
}

} // namespace

void addTerminalRoutes(BackendSimulator& simulator)
{
    simulator.route("POST", u"/v1/terminals/pair"_s, Access::Pairing, pair);
    simulator.route("GET", u"/v1/terminals/me"_s, Access::Terminal, me);
    // The number is sent as a double, which holds whole numbers exactly up to 2^53.
    simulator.route("GET", u"/v1/terminals/me/last-provisional"_s, Access::Terminal, [](RequestContext& context) {
        return HttpResponse::json(
            QJsonObject { { u"lastNumber"_s, static_cast<double>(context.terminal->lastProvisional) } });
    });
}

} // namespace talmir::sim
