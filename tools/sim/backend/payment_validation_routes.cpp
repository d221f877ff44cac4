/*
 * Plays the bank for a tenant's tills: it confirms mobile payments and transfers, sends change,
 * looks up change whose fate is unknown, and gives reports and batch closings. Handlers that take
 * a body check it before they touch the tenant's PaymentDesk, whose switches decide what the bank
 * says. Validations and changes carry the till's clientUuid, so a repeated attempt meets its
 * earlier result instead of creating a second one. A change left as "no_se_sabe" can be settled by
 * later look-ups, and a validation stops being listed as unused once a sale in the till books
 * cites its id.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/bcrypt.h"
#include "sim/backend/payment_desk.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::sim {

// Returns a pointer into the changes list, or null when no change has the id. Appending to the
// list may move its elements, so the pointer must not be kept across an append.
PaymentDesk::Change* PaymentDesk::change(const QString& id)
{
    for (auto& c : changes) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

// Finds the change a till's attempt already made, which is how vueltos tells a repeat from a new
// request. The first match is enough, since vueltos adds at most one change for each clientUuid.
PaymentDesk::Change* PaymentDesk::changeByAttempt(const QString& clientUuid)
{
    for (auto& c : changes) {
        if (c.clientUuid == clientUuid)
            return &c;
    }
    return nullptr;
}

QString PaymentDesk::newId(const QString& prefix)
{
    // Both prefixes share one counter, so a validation followed by a change get pv-1 and vu-2. The
    // number must stay after the last dash, because changeAnswer cuts it out from there.
    return u"%1-%2"_s.arg(prefix).arg(++m_nextId);
}

PaymentDesk& paymentDesk(TenantState& tenant)
{
    if (!tenant.paymentDesk)
        tenant.paymentDesk = std::make_shared<PaymentDesk>();
    return *tenant.paymentDesk;
}

namespace {

PaymentDesk& desk(RequestContext& context)
{
    return paymentDesk(*context.tenant);
}

QString isoNow(RequestContext& context)
{
    // The UTC day comes first in the text; reporte relies on that when it cuts the first ten
    // characters to filter by date.
    return context.state.now().toUTC().toString(Qt::ISODateWithMs);
}

bool isDigits(const QString& text, int min, int max)
{
    // The pattern must be anchored because match() also accepts a hit inside the text: without it
    // "12a4" would pass as four digits.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[0-9]+"_s));
    return text.size() >= min && text.size() <= max && digits.match(text).hasMatch();
}

std::optional<double> positiveAmount(const QJsonObject& body, const QString& key)
{
    const QJsonValue value = body.value(key);
    // A missing key, or an amount sent as text such as "25.00", is not a JSON number and gives
    // nullopt, as do zero and negative amounts.
    if (!value.isDouble() || !std::isfinite(value.toDouble()) || value.toDouble() <= 0)
        return std::nullopt;
    return value.toDouble();
}

HttpResponse refusal(const QString& message)
{
    return HttpResponse::error(422, message);
}

// The ids of validated payments that some sale of the tenant cites.
QSet<QString> usedValidations(TenantState& tenant)
{
    QSet<QString> used;
    for (const auto& sale : tillBooks(tenant).sales) {
        for (const QJsonValue& payment : sale.body.value(u"payments"_s).toArray()) {
            const QString id = payment.toObject().value(u"paymentValidationId"_s).toString();
            // Payments without a bank validation carry no id and would otherwise put an empty
            // string in the set.
            if (!id.isEmpty())
                used.insert(id);
        }
    }
    return used;
}

QJsonObject validationAnswer(const PaymentDesk::Validation& v)
{
    // An empty method is sent as JSON null. The authorization takes the last six digits of the
    // reference, so 900123456 gives A123456, while a shorter one such as 4821 is used whole:
    // A4821.
    return QJsonObject {
        { u"ok"_s, true },
        { u"estado"_s, u"validado"_s },
        { u"mensaje"_s, u"Pago confirmado por el banco."_s },
        { u"codigo"_s, u"00"_s },
        { u"textoDelBanco"_s, u"APROBADA"_s },
        { u"id"_s, v.id },
        { u"tipo"_s, v.tipo },
        { u"metodo"_s, v.metodo.isEmpty() ? QJsonValue() : QJsonValue(v.metodo) },
        { u"montoBs"_s, v.montoBs },
        { u"referencia"_s, v.referencia },
        { u"referenciaDelBanco"_s, v.referenciaDelBanco },
        { u"autorizacion"_s, u"A"_s + v.referencia.right(6) },
        { u"creadoEl"_s, v.creadoEl },
    };
}

// The bank's code and text are added only when given, so answers in which the bank said nothing
// leave out both keys.
QJsonObject failedValidation(const QString& tipo, const QString& estado, const QString& veredicto,
    const QString& mensaje, const QString& codigo = {}, const QString& textoDelBanco = {})
{
    QJsonObject answer { { u"ok"_s, false }, { u"estado"_s, estado }, { u"veredicto"_s, veredicto },
        { u"mensaje"_s, mensaje }, { u"tipo"_s, tipo } };
    if (!codigo.isEmpty())
        answer.insert(u"codigo"_s, codigo);
    if (!textoDelBanco.isEmpty())
        answer.insert(u"textoDelBanco"_s, textoDelBanco);
    return answer;
}

// Checks the body, replays the answer of an attempt that already ended, and otherwise asks the
// desk for a verdict. A confirmed payment is stored as a Validation, which later feeds sinUsar and
// reporte.
HttpResponse validar(RequestContext& context)
{
    const QJsonObject body = context.body();
    const QString servicio = body.value(u"servicio"_s).toString();
    const QString clientUuid = body.value(u"clientUuid"_s).toString();
    const QString referencia = body.value(u"referencia"_s).toString();
    const QString banco = body.value(u"bancoDelCliente"_s).toString();
    const auto monto = positiveAmount(body, u"monto"_s);
    if (servicio != u"pago_movil"_s && servicio != u"transferencia"_s)
        return refusal(u"Servicio de validación desconocido."_s);
    if (clientUuid.isEmpty())
        return refusal(u"Falta el identificador del intento (clientUuid)."_s);
    if (!monto)
        return refusal(u"El monto tiene que ser mayor que cero."_s);
    if (!isDigits(referencia, 4, 12))
        return refusal(u"La referencia son de 4 a 12 dígitos."_s);
    if (!isDigits(banco, 4, 4))
        return refusal(u"Falta el banco de quien pagó."_s);
    // Each service names the payer differently: a mobile payment needs the phone, a transfer the
    // identity document.
    if (servicio == u"pago_movil"_s && body.value(u"telefono"_s).toString().isEmpty())
        return refusal(u"Falta el teléfono de quien pagó."_s);
    if (servicio == u"transferencia"_s && body.value(u"documento"_s).toString().isEmpty())
        return refusal(u"Falta la cédula o el RIF de quien pagó."_s);

    auto& d = desk(context);
    // One attempt is answered once: asking again gives the same answer.
    if (d.settledAttempts.contains(clientUuid))
        return HttpResponse::json(d.settledAttempts.value(clientUuid));

    // Counts only attempts that get as far as the bank: refused bodies and replayed answers are
    // left out, while an attempt the bank fails to answer is included.
    ++d.bankQueries;
    const auto verdict = d.verdictByReference.value(referencia, d.verdict);
    // A payment is recognised by bank and reference together, whatever the till, service or
    // amount. Repeats of a finished attempt have returned above, so a match here is a new attempt
    // on a confirmed payment, and it is rejected even if the switch says Validated.
    const bool taken = std::any_of(d.validations.cbegin(), d.validations.cend(),
        [&](const PaymentDesk::Validation& v) { return v.banco == banco && v.referencia == referencia; });
    QJsonObject answer;
    if (taken || verdict == PaymentDesk::Verdict::AlreadyUsed) {
        answer = failedValidation(servicio, u"rechazado"_s, u"ya_usado"_s,
            u"Ese pago ya fue validado antes: no se puede usar dos veces."_s, u"05"_s, u"REFERENCIA YA UTILIZADA"_s);
    } else if (verdict == PaymentDesk::Verdict::Refused) {
        answer = failedValidation(servicio, u"rechazado"_s, u"no_encontrado"_s,
            u"El banco no encontró ese pago con esos datos."_s, u"41"_s, u"PAGO NO EXISTE"_s);
    } else if (verdict == PaymentDesk::Verdict::NoAnswer) {
        // Returns before settledAttempts is written, so the same clientUuid can ask again and be
        // confirmed once the bank answers.
        context.keepAnswer = false;
        return HttpResponse::json(failedValidation(
            servicio, u"sin_respuesta"_s, u"banco_sin_respuesta"_s, u"El banco no respondió a tiempo."_s));
    } else if (verdict == PaymentDesk::Verdict::Misconfigured) {
        // The attempt stays open here too: after the verdict switch changes, the same clientUuid
        // gets a fresh verdict.
        context.keepAnswer = false;
        return HttpResponse::json(failedValidation(servicio, u"error"_s, u"configuracion"_s,
            u"Esta caja no tiene configurado el servicio de validación de pagos."_s));
    } else {
        PaymentDesk::Validation v;
        v.id = d.newId(u"pv"_s);
        v.clientUuid = clientUuid;
        v.terminalId = context.terminal->id;
        v.tipo = servicio;
        v.metodo = body.value(u"metodo"_s).toString();
        v.banco = banco;
        v.referencia = referencia;
        // The bank's reference is padded to twelve digits: 4821 becomes 000000004821. The check
        // above allows twelve at most, so nothing is cut.
        v.referenciaDelBanco = referencia.rightJustified(12, u'0');
        v.montoBs = *monto;
        v.creadoEl = isoNow(context);
        answer = validationAnswer(v);
        v.answer = answer;
        d.validations.append(v);
    }
    // Rejections end an attempt just as confirmations do: changing the verdict later does not
    // alter what this clientUuid is told.
    d.settledAttempts.insert(clientUuid, answer);
    return HttpResponse::json(answer);
}

// Builds the answer from the change's present state, so the same change can answer differently
// after a look-up has settled it.
QJsonObject changeAnswer(const PaymentDesk::Change& c)
{
    QJsonObject answer {
        { u"ok"_s, c.estado == u"enviado"_s },
        { u"estado"_s, c.estado },
        { u"id"_s, c.id },
        { u"tipo"_s, u"vuelto"_s },
        { u"montoBs"_s, c.montoBs },
        { u"factura"_s, c.factura },
        { u"creadoEl"_s, c.creadoEl },
    };
    if (c.estado == u"enviado"_s) {
        answer.insert(u"mensaje"_s, u"Vuelto enviado."_s);
        // Takes the number after the last dash of the id: vu-7 gives VU00000007.
        answer.insert(u"referenciaDelBanco"_s, u"VU"_s + c.id.section(u'-', -1).rightJustified(8, u'0'));
        answer.insert(u"codigo"_s, u"00"_s);
    } else if (c.estado == u"rechazado"_s) {
        answer.insert(u"mensaje"_s, u"El banco rechazó el vuelto: no salió dinero."_s);
        answer.insert(u"veredicto"_s, u"rechazado"_s);
        answer.insert(u"codigo"_s, u"51"_s);
        answer.insert(u"textoDelBanco"_s, u"FONDOS INSUFICIENTES"_s);
    } else {
        // Here ok is false although the money may have left, so the message must not say that the
        // change failed.
        answer.insert(u"mensaje"_s, u"El banco no confirmó el vuelto: pudo haber salido."_s);
        answer.insert(u"veredicto"_s, u"banco_sin_respuesta"_s);
    }
    return answer;
}

QString estadoOf(PaymentDesk::ChangeVerdict verdict)
{
    // There is no default case, so a compiler that checks switches can point out a verdict added
    // later; Unknown leaves the switch for the return below.
    switch (verdict) {
    case PaymentDesk::ChangeVerdict::Sent:
        return u"enviado"_s;
    case PaymentDesk::ChangeVerdict::Refused:
        return u"rechazado"_s;
    case PaymentDesk::ChangeVerdict::Unknown:
        break;
    }
    return u"no_se_sabe"_s;
}

// The supervisor's PIN of a change must be his, and he must hold the permission to send change.
bool changeAuthorized(RequestContext& context, const QJsonObject& authorization)
{
    const auto* user = context.tenant->user(authorization.value(u"usuarioId"_s).toString());
    // The order matters: the user must be found before its fields are read, and the slow bcrypt
    // check comes last, reached only by an active user with a PIN and the permission.
    return user && user->isActive && !user->pinHash.isEmpty() && user->permissions.contains(u"pos.vuelto"_s)
        && bcryptCheck(authorization.value(u"pin"_s).toString(), user->pinHash);
}

// Sends change once per clientUuid. A new attempt takes its state from the desk's changeVerdict
// and is stored whatever that state is, so that a refused or unknown change can still be found by
// a repeat or a look-up.
HttpResponse vueltos(RequestContext& context)
{
    // Answered from the desk, which knows how the change stands now.
    context.keepAnswer = false;
    const QJsonObject body = context.body();
    const QString clientUuid = body.value(u"clientUuid"_s).toString();
    const auto monto = positiveAmount(body, u"monto"_s);
    if (clientUuid.isEmpty())
        return refusal(u"Falta el identificador del intento (clientUuid)."_s);
    if (!monto)
        return refusal(u"El monto tiene que ser mayor que cero."_s);
    if (!isDigits(body.value(u"telefono"_s).toString(), 11, 11))
        return refusal(u"El teléfono del cliente son 11 dígitos."_s);
    if (body.value(u"documento"_s).toString().isEmpty())
        return refusal(u"Falta la cédula del cliente."_s);
    if (!isDigits(body.value(u"bancoDelCliente"_s).toString(), 4, 4))
        return refusal(u"Falta el banco del cliente."_s);
    // A PIN sent along is checked before the search for an earlier attempt, so a repeat carrying a
    // wrong PIN gets 403 and not the stored result.
    if (body.contains(u"autorizacion"_s) && !changeAuthorized(context, body.value(u"autorizacion"_s).toObject()))
        return HttpResponse::error(403, u"El PIN no autoriza mandar vueltos."_s);

    auto& d = desk(context);
    if (auto* earlier = d.changeByAttempt(clientUuid)) {
        // A repeat must be for the same amount. It then gets the change as it stands now, and no
        // second one is sent.
        if (earlier->montoBs != *monto)
            return refusal(u"Ese intento de vuelto ya se hizo con otro monto."_s);
        return HttpResponse::json(changeAnswer(*earlier));
    }
    PaymentDesk::Change c;
    c.id = d.newId(u"vu"_s);
    c.clientUuid = clientUuid;
    c.terminalId = context.terminal->id;
    c.montoBs = *monto;
    // Without an invoice number one is made from the count of the tenant's changes: with two
    // stored, the third gets V-000003.
    c.factura = body.value(u"factura"_s).toString().isEmpty()
        ? u"V-%1"_s.arg(d.changes.size() + 1, 6, 10, QLatin1Char('0'))
        : body.value(u"factura"_s).toString();
    c.estado = estadoOf(d.changeVerdict);
    c.creadoEl = isoNow(context);
    c.request = body;
    d.changes.append(c);
    return HttpResponse::json(changeAnswer(c));
}

HttpResponse buscarVuelto(RequestContext& context)
{
    auto& d = desk(context);
    auto* c = d.change(context.request.param(u"id"_s));
    // Another till's change gets the same 404 as one that does not exist.
    if (!c || c->terminalId != context.terminal->id)
        return HttpResponse::error(404, u"No existe ese vuelto en esta caja."_s);
    // Noted before the state is examined, so look-ups of settled changes are recorded too.
    d.lookups.append(c->id);
    if (c->estado == u"no_se_sabe"_s) {
        // Queued verdicts are used up only by unresolved changes. With Unknown and then Sent
        // queued, the first look-up leaves the change open, the second settles it as "enviado",
        // and a third takes nothing from the queue.
        const auto found = d.lookupVerdicts.isEmpty() ? d.lookupVerdict : d.lookupVerdicts.takeFirst();
        // Writes through the pointer into the desk's own list, so a settled change also drops out
        // of sinConfirmar.
        c->estado = estadoOf(found);
    }
    auto answer = changeAnswer(*c);
    if (c->estado == u"no_se_sabe"_s)
        answer.insert(u"mensaje"_s, u"Todavía no aparece en el reporte del banco."_s);
    return HttpResponse::json(answer);
}

HttpResponse sinUsar(RequestContext& context)
{
    const auto used = usedValidations(*context.tenant);
    QJsonArray list;
    for (const auto& v : desk(context).validations) {
        // Lists only this till's validations, though the used ids are gathered from all the
        // tenant's sales, so a sale made at another till also takes a payment off the list.
        if (v.terminalId != context.terminal->id || used.contains(v.id))
            continue;
        list.append(QJsonObject {
            { u"id"_s, v.id },
            { u"tipo"_s, v.tipo },
            { u"metodo"_s, v.metodo.isEmpty() ? QJsonValue() : QJsonValue(v.metodo) },
            { u"montoBs"_s, v.montoBs },
            { u"referencia"_s, v.referencia },
            { u"referenciaDelBanco"_s, v.referenciaDelBanco },
            { u"creadoEl"_s, v.creadoEl },
        });
    }
    return HttpResponse::json(list);
}

HttpResponse sinConfirmar(RequestContext& context)
{
    QJsonArray list;
    for (const auto& c : desk(context).changes) {
        // Refused change is left out along with sent change, since both have a known end.
        if (c.terminalId == context.terminal->id && c.estado == u"no_se_sabe"_s) {
            list.append(QJsonObject { { u"id"_s, c.id }, { u"montoBs"_s, c.montoBs }, { u"factura"_s, c.factura },
                { u"creadoEl"_s, c.creadoEl } });
        }
    }
    return HttpResponse::json(list);
}

HttpResponse prueba(RequestContext& context)
{
    // Only this switch decides the test; validar and vueltos do not read it, so they can go on
    // confirming while the test reports no connection.
    const bool connects = desk(context).connects;
    return HttpResponse::json(QJsonObject { { u"conecta"_s, connects },
        { u"mensaje"_s,
            connects ? u"Conexión con SiTef correcta."_s : u"SiTef no respondió a la prueba de conexión."_s } });
}

HttpResponse reporte(RequestContext& context)
{
    static const QRegularExpression date(QRegularExpression::anchoredPattern(u"\\d{4}-\\d{2}-\\d{2}"_s));
    const QJsonObject body = context.body();
    const QString desde = body.value(u"desde"_s).toString();
    const QString hasta = body.value(u"hasta"_s).toString();
    // The detallado flag must be a real JSON boolean: left out, or sent as the text "true", it is
    // refused.
    if (!date.match(desde).hasMatch() || !date.match(hasta).hasMatch() || !body.value(u"detallado"_s).isBool())
        return refusal(u"El reporte necesita las fechas desde y hasta."_s);
    auto& d = desk(context);
    d.reports.append(body);
    QStringList lines { u"REPORTE %1 AL %2"_s.arg(desde, hasta) };
    double total = 0;
    for (const auto& v : d.validations) {
        const QString day = v.creadoEl.left(10);
        // Dates written YYYY-MM-DD sort as text in calendar order, so plain comparison works, and
        // both end days are included.
        if (day < desde || day > hasta)
            continue;
        // Added before the detail test, so the total is the same with or without the lines.
        total += v.montoBs;
        if (body.value(u"detallado"_s).toBool())
            lines << u"%1 %2 %3"_s.arg(v.banco, v.referencia, QString::number(v.montoBs, 'f', 2));
    }
    lines << u"TOTAL %1"_s.arg(QString::number(total, 'f', 2));
    return HttpResponse::json(
        QJsonObject { { u"ok"_s, true }, { u"mensaje"_s, u"Reporte listo."_s }, { u"texto"_s, lines.join(u'\n') } });
}

HttpResponse cierre(RequestContext& context)
{
    const QJsonValue banco = context.body().value(u"banco"_s);
    // Anything that is not a number becomes -1. Zero, negatives and fractions such as 1.5 are
    // refused as well.
    const double number = banco.toDouble(-1);
    if (!banco.isDouble() || number <= 0 || number != std::floor(number))
        return refusal(u"El banco del cierre es su código, un número."_s);
    auto& d = desk(context);
    const int code = static_cast<int>(number);
    // Nothing here removes a code from the set, so a bank closes once and each later closing
    // answers ok false with an empty batch.
    if (d.closedBanks.contains(code)) {
        return HttpResponse::json(
            QJsonObject { { u"ok"_s, false }, { u"mensaje"_s, u"LOTE VACIO"_s }, { u"texto"_s, QString() } });
    }
    d.closedBanks.insert(code);
    // The code is padded to four digits: 7 prints as 0007.
    return HttpResponse::json(QJsonObject { { u"ok"_s, true }, { u"mensaje"_s, u"Lote cerrado."_s },
        { u"texto"_s, u"CIERRE DE LOTE\nBANCO %1"_s.arg(code, 4, 10, QLatin1Char('0')) } });
}

} // namespace

void addPaymentValidationRoutes(BackendSimulator& simulator)
{
    // Handlers such as validar and sinUsar read context.terminal->id without testing the pointer,
    // so they depend on terminal access.
    simulator.route("POST", u"/v1/payment-validations/validar"_s, Access::Terminal, validar);
    simulator.route("POST", u"/v1/payment-validations/vueltos"_s, Access::Terminal, vueltos);
    simulator.route("POST", u"/v1/payment-validations/vueltos/{id}/buscar"_s, Access::Terminal, buscarVuelto);
    simulator.route("GET", u"/v1/payment-validations/sin-usar"_s, Access::Terminal, sinUsar);
    simulator.route("GET", u"/v1/payment-validations/vueltos/sin-confirmar"_s, Access::Terminal, sinConfirmar);
    simulator.route("POST", u"/v1/payment-validations/prueba"_s, Access::Terminal, prueba);
    simulator.route("POST", u"/v1/payment-validations/reporte"_s, Access::Terminal, reporte);
    simulator.route("POST", u"/v1/payment-validations/cierre"_s, Access::Terminal, cierre);
}

} // namespace talmir::sim
