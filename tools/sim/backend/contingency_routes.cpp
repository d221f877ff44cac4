/*
 * Simulates a fiscal machine that breaks down and the numbered paper forms used meanwhile. Failure
 * and repair reports move the status on the tenant's desk, and the state answer combines that
 * status with the next free form of each range. Free forms are not stored but worked out from
 * uploaded sales and registered notes. A note on a form is therefore written to two desks: one
 * detects repeats, the other feeds the form count.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/fiscal_machine_desk.h"
#include "sim/backend/note_desk.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace talmir::sim {

// Creates the desk on first use and keeps it in the tenant, so later requests, and callers outside
// the routes, see the same state.
FiscalMachineDesk& fiscalMachineDesk(TenantState& tenant)
{
    if (!tenant.fiscalMachineDesk)
        tenant.fiscalMachineDesk = std::make_shared<FiscalMachineDesk>();
    return *tenant.fiscalMachineDesk;
}

namespace {

FiscalMachineDesk& desk(RequestContext& context)
{
    return fiscalMachineDesk(*context.tenant);
}

// The form number of a document written "<series>-<number>", when it is of that series.
std::optional<qint64> formNumberOf(const QString& documentNumber, const QString& series)
{
    // With series " a " the prefix is "A-", so "A-00000012" gives 12. The document number is
    // compared as it stands, so its series must already be in capitals. Text after the prefix that
    // is not a whole number gives none.
    const QString prefix = series.trimmed().toUpper() + u'-';
    if (!documentNumber.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const auto number = documentNumber.mid(prefix.size()).toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// The highest form of the range that a sale or a note already used; none when none did.
std::optional<qint64> lastUsedForm(RequestContext& context, const FiscalMachineDesk::Range& range)
{
    std::optional<qint64> last;
    // Numbers outside the range are ignored, which keeps two ranges of one series apart: with 1-50
    // and 101-150, form 103 counts only for the second.
    const auto consider = [&last, &range](std::optional<qint64> number) {
        if (number && *number >= range.numberFrom && *number <= range.numberTo && (!last || *number > *last))
            last = number;
    };
    for (const auto& sale : tillBooks(*context.tenant).sales) {
        for (const auto& entry : sale.body.value(u"emittedDocuments"_s).toArray()) {
            const auto document = entry.toObject();
            if (document.value(u"documentType"_s).toString() == u"factura_contingencia"_s)
                consider(formNumberOf(document.value(u"documentNumber"_s).toString(), range.series));
        }
    }
    // Notes carry series and number in separate fields, so they need no parsing, only the same
    // trimming and capitals on both sides.
    for (const auto& note : desk(context).notes) {
        if (note.body.value(u"series"_s).toString().trimmed().toUpper() == range.series.trimmed().toUpper())
            consider(static_cast<qint64>(note.body.value(u"number"_s).toDouble()));
    }
    return last;
}

QJsonArray rangesOfBranch(RequestContext& context)
{
    QJsonArray lotes;
    const QString branch = context.terminal ? context.terminal->branchId : QString();
    for (const auto& range : desk(context).ranges) {
        if (range.branchId != branch)
            continue;
        const auto used = lastUsedForm(context, range);
        // Continues after the highest used form and does not go back to gaps. For A 1-50 with 12
        // used, next is 13, shown as "A-00000013"; once 50 is used, next is 51 and the range drops
        // out of the list.
        const qint64 next = used ? *used + 1 : range.numberFrom;
        if (next > range.numberTo)
            continue; // used up
        lotes.append(QJsonObject {
            { u"series"_s, range.series },
            { u"siguiente"_s, range.series + u'-' + QString::number(next).rightJustified(8, u'0') },
            { u"numberFrom"_s, static_cast<double>(range.numberFrom) },
            { u"numberTo"_s, static_cast<double>(range.numberTo) },
            { u"controlFrom"_s, static_cast<double>(range.controlFrom) },
            { u"controlPrefix"_s, range.controlPrefix },
        });
    }
    return lotes;
}

HttpResponse state(RequestContext& context)
{
    // A whole answer set on the notes' desk stands for the machine's state.
    if (const auto& set = noteDesk(*context.tenant).contingencia; !set.isEmpty())
        return HttpResponse::json(set);
    auto& d = desk(context);
    QJsonObject maquina {
        { u"status"_s, d.status },
        { u"failedAt"_s, d.failedAt.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(d.failedAt) },
        { u"registrationNumber"_s, d.registrationNumber },
        { u"zPendiente"_s,
            d.zPendienteEstado.isEmpty() ? QJsonValue(QJsonValue::Null)
                                         : QJsonValue(QJsonObject { { u"estado"_s, d.zPendienteEstado },
                                             { u"fallaEl"_s, d.zPendienteFallaEl } }) },
    };
    QJsonArray causales;
    for (const auto& reason : d.causales)
        causales.append(reason);
    return HttpResponse::json(QJsonObject {
        { u"maquina"_s, maquina }, { u"lotes"_s, rangesOfBranch(context) }, { u"causales"_s, causales } });
}

// Holds a refusal when the date is missing, empty or not text, and nothing when the handler may go
// on.
std::optional<HttpResponse> withoutDate(const QJsonObject& body)
{
    if (!body.value(u"fecha"_s).isString() || body.value(u"fecha"_s).toString().isEmpty())
        return HttpResponse::error(400, u"Falta la fecha del aviso."_s);
    return std::nullopt;
}

HttpResponse failure(RequestContext& context)
{
    const auto body = context.body();
    if (const auto refusal = withoutDate(body))
        return *refusal;
    auto& d = desk(context);
    d.failures.append({ context.terminal->id, body });
    d.status = u"averiada"_s;
    // Keeps the date of the first report: failures dated the 1st and the 3rd leave failedAt at the
    // 1st until a repair clears it.
    if (d.failedAt.isEmpty())
        d.failedAt = body.value(u"fecha"_s).toString();
    return HttpResponse::json(201, QJsonObject { { u"status"_s, d.status }, { u"failedAt"_s, d.failedAt } });
}

HttpResponse repaired(RequestContext& context)
{
    const auto body = context.body();
    if (const auto refusal = withoutDate(body))
        return *refusal;
    auto& d = desk(context);
    d.repairs.append({ context.terminal->id, body });
    // The failure date must be copied here before it is cleared below, or the pending Z would lose
    // the day it belongs to. A repair with no failure on record leaves the pending Z as it was.
    if (!d.failedAt.isEmpty()) {
        d.zPendienteEstado = u"reparada"_s;
        d.zPendienteFallaEl = d.failedAt;
    }
    d.status = u"operativa"_s;
    d.failedAt.clear();
    return HttpResponse::json(201, QJsonObject { { u"status"_s, d.status } });
}

HttpResponse noteOnForm(RequestContext& context)
{
    const auto body = context.body();
    const auto series = body.value(u"series"_s).toString().trimmed();
    if (series.isEmpty() || !(body.value(u"number"_s).toDouble() > 0) || !(body.value(u"control"_s).toDouble() > 0))
        return HttpResponse::error(422, u"Los números del formato no son válidos."_s);
    const auto noteId = context.request.params.value(u"noteId"_s);
    auto& notes = noteDesk(*context.tenant);
    for (const auto& record : notes.onForms) {
        if (record.noteId == noteId)
            return HttpResponse::error(409, u"La nota ya está registrada."_s);
    }
    // Both lists need the note. The loop above looks for repeats in onForms, while lastUsedForm
    // reads the desk's notes; without the second entry the same form would be offered again.
    notes.onForms.append({ noteId, body });
    desk(context).notes.append({ noteId, body });
    return HttpResponse::json(201, QJsonObject { { u"id"_s, noteId }, { u"status"_s, u"emitted"_s } });
}

} // namespace

// The failure and repair handlers read context.terminal without a check, so they need an access
// that supplies one.
void addContingencyRoutes(BackendSimulator& simulator)
{
    simulator.route("GET", u"/v1/caja/maquina-fiscal/contingencia"_s, Access::Terminal, state);
    simulator.route("POST", u"/v1/caja/maquina-fiscal/falla"_s, Access::Terminal, failure);
    simulator.route("POST", u"/v1/caja/maquina-fiscal/reparada"_s, Access::Terminal, repaired);
    simulator.route("POST", u"/v1/caja/maquina-fiscal/contingencia/notas/{noteId}"_s, Access::Terminal, noteOnForm);
}

} // namespace talmir::sim
