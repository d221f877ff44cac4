/*
 * Runs the menu's payment operations and turns their outcomes into an AgentResult, including the
 * exceptions the service raises. Methods that read MenuValues are plain functions: they copy what
 * they need into a request and hand it to a coroutine, which calls the service. fromAnswer() maps
 * validations and changes, result() the other answers, and menuFailure() the exceptions. Unlike
 * the checkout form, the menu keeps no attempt id, so each validation or change starts under a new
 * one.
 */
#include "payments/payment_validation_menu.h"

#include "core/chained_error.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

const QString VERB_VALIDAR = u"validar el pago"_s;
const QString VERB_VUELTO = u"mandar el vuelto"_s;
const QString VERB_PRUEBA = u"probar la conexión"_s;
const QString VERB_REPORTE = u"traer el reporte"_s;
const QString VERB_CIERRE = u"cerrar el lote"_s;
const QString VERB_SIN_USAR = u"traer los pagos sin usar"_s;
const QString VERB_REVISAR = u"revisar los vueltos"_s;

// Gives only approved or rejected; callers overwrite the outcome for a failure or a bad request,
// and fill raw and voucher where they have them.
AgentResult result(bool approved, const QString& message)
{
    AgentResult r;
    r.approved = approved;
    r.outcome = approved ? agent_outcome::approved : agent_outcome::rejected;
    r.message = message;
    r.raw = QJsonValue::Null;
    return r;
}

// The amount as typed, "," read as the decimal point; not a number when it does not read.
double typedAmount(const QString& text)
{
    // "150,50" reads as 150.5, but "1.500,00" becomes "1.500.00" and does not read. A lone
    // separator is a decimal point, so "1,500" is 1.5. Not-a-number fails every ordered
    // comparison, so a test that must reject it has to be written as !(amount > 0).
    bool ok = false;
    const double amount = QString(text).trimmed().replace(u',', u'.').toDouble(&ok);
    return ok ? amount : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

// The outcome is terminalError, which tells an operation that broke off from one the server
// answered with a refusal. The verb completes the sentence when the error has no text of its own.
AgentResult menuFailure(const std::exception& error, const QString& verb)
{
    AgentResult r = result(false, QString());
    r.outcome = agent_outcome::terminalError;
    if (isNetworkFailure(error)) {
        r.message
            = u"Sin conexión con el servidor: no se pudo %1. Sin conexión no hay validación con SiTef."_s.arg(verb);
    } else {
        const QString own = errorMessage(error).trimmed();
        r.message = own.isEmpty() ? u"No se pudo %1."_s.arg(verb) : own;
    }
    return r;
}

PaymentValidationMenu::PaymentValidationMenu(
    PaymentValidationService& service, std::function<QString()> newUuid, QTimeZone zone)
    : m_service(service)
    , m_newUuid(std::move(newUuid))
    , m_zone(std::move(zone))
{ }

// The voucher is made for a refusal too, so the service's code and the bank's text can still be
// printed.
AgentResult PaymentValidationMenu::fromAnswer(const PaymentValidation& answer) const
{
    AgentResult r = result(answer.ok, answer.mensaje);
    r.raw = answer.raw;
    r.voucher = validationVoucherText(answer, m_zone);
    return r;
}

// Everything is read from the references before this returns, and validate() takes the request by
// value into its own frame, so the caller's values need not outlive the call.
QCoro::Task<AgentResult> PaymentValidationMenu::validarDesdeMenu(
    const QString& servicio, const MenuValues& values, const QString& cajeroId)
{
    ValidationRequest request;
    request.servicio = servicio;
    request.origen = ORIGEN_MENU;
    request.clientUuid = m_newUuid();
    request.cajeroId = cajeroId;
    request.monto = typedAmount(values.value(u"monto"_s));
    request.referencia = values.value(u"referencia"_s);
    // The form's "origen" is the customer's bank; request.origen is where the operation was
    // started and is fixed to the menu.
    request.bancoDelCliente = values.value(u"origen"_s);
    request.bancoReceptor = values.value(u"receptor"_s);
    request.documento = values.value(u"documento"_s);
    request.telefono = values.value(u"telefono"_s);
    request.fecha = values.value(u"fecha"_s);
    request.factura = values.value(u"factura"_s);
    return validate(request);
}

QCoro::Task<AgentResult> PaymentValidationMenu::validate(ValidationRequest request)
{
    try {
        const PaymentValidation answer = co_await m_service.validarPago(request);
        co_return fromAnswer(answer);
    } catch (const std::exception& error) {
        co_return menuFailure(error, VERB_VALIDAR);
    }
}

QCoro::Task<AgentResult> PaymentValidationMenu::mandarVueltoDesdeMenu(
    const MenuValues& values, const QString& cajeroId, std::optional<ChangeAuthorization> autorizacion)
{
    ChangeRequest request;
    request.origen = ORIGEN_MENU;
    request.clientUuid = m_newUuid();
    request.cajeroId = cajeroId;
    request.monto = typedAmount(values.value(u"monto"_s));
    request.bancoDelCliente = values.value(u"banco"_s);
    request.bancoDelComercio = values.value(u"emisor"_s);
    request.documento = values.value(u"documento"_s);
    request.telefono = values.value(u"telefono"_s);
    request.factura = values.value(u"factura"_s);
    request.autorizacion = autorizacion;
    return sendChange(request);
}

QCoro::Task<AgentResult> PaymentValidationMenu::sendChange(ChangeRequest request)
{
    try {
        const PaymentValidation answer = co_await m_service.enviarVueltoPagoMovil(request);
        co_return fromAnswer(answer);
    } catch (const std::exception& error) {
        co_return menuFailure(error, VERB_VUELTO);
    }
}

QCoro::Task<AgentResult> PaymentValidationMenu::probarConexionDePagos()
{
    try {
        const QJsonObject answer = co_await m_service.probarConexion();
        // A server that answers but reports no connection gives a rejected result; only an
        // exception gives a terminalError. A missing key reads as false.
        co_return result(answer.value(u"conecta"_s).toBool(), answer.value(u"mensaje"_s).toString());
    } catch (const std::exception& error) {
        co_return menuFailure(error, VERB_PRUEBA);
    }
}

QCoro::Task<AgentResult> PaymentValidationMenu::reporteDePagos(const MenuValues& values, bool detallado)
{
    const QString desde = values.value(u"desde"_s);
    // Without an end date the report covers one day: desde 2025-03-01 alone asks for 2025-03-01 to
    // 2025-03-01.
    const QString hasta = values.value(u"hasta"_s).isEmpty() ? desde : values.value(u"hasta"_s);
    return report(desde, hasta, detallado);
}

QCoro::Task<AgentResult> PaymentValidationMenu::report(QString desde, QString hasta, bool detallado)
{
    try {
        const QJsonObject answer = co_await m_service.reporte(desde, hasta, detallado);
        AgentResult r = result(answer.value(u"ok"_s).toBool(), answer.value(u"mensaje"_s).toString());
        r.voucher = answer.value(u"texto"_s).toString();
        co_return r;
    } catch (const std::exception& error) {
        co_return menuFailure(error, VERB_REPORTE);
    }
}

QCoro::Task<AgentResult> PaymentValidationMenu::cierrePorBanco(const MenuValues& values, const QString& cajeroId)
{
    bool ok = false;
    // The close names the bank by number: 0102 travels as 102.
    const int banco = bankCode(values.value(u"banco"_s)).toInt(&ok);
    // 0 stands for no usable bank, whether the code did not read as a number or was not positive;
    // closeBank() then answers badRequest without calling the server.
    return closeBank(ok && banco > 0 ? banco : 0, cajeroId);
}

QCoro::Task<AgentResult> PaymentValidationMenu::closeBank(int banco, QString cajeroId)
{
    if (banco == 0) {
        AgentResult r = result(false, u"Elija el banco a cerrar."_s);
        r.outcome = agent_outcome::badRequest;
        co_return r;
    }
    try {
        const QJsonObject answer = co_await m_service.cierre(banco, cajeroId);
        AgentResult r = result(answer.value(u"ok"_s).toBool(), answer.value(u"mensaje"_s).toString());
        r.voucher = answer.value(u"texto"_s).toString();
        co_return r;
    } catch (const std::exception& error) {
        co_return menuFailure(error, VERB_CIERRE);
    }
}

QCoro::Task<AgentResult> PaymentValidationMenu::pagosValidadosSinUsar()
{
    QList<UnusedPayment> payments;
    try {
        // Passing no time-out takes the client's default.
        payments = co_await m_service.listarPagosSinUsar(std::nullopt);
    } catch (const std::exception& error) {
        co_return menuFailure(error, VERB_SIN_USAR);
    }
    if (payments.isEmpty())
        co_return result(true, u"No hay pagos validados sin usar en esta caja."_s);

    QStringList entries;
    for (const UnusedPayment& p : payments) {
        // Any type other than a mobile payment is labelled as a transfer.
        const QString kind = p.tipo == SERVICIO_PAGO_MOVIL ? u"Pago móvil"_s : u"Transferencia"_s;
        const QString reference = !p.referenciaDelBanco.isEmpty() ? p.referenciaDelBanco
            : !p.referencia.isEmpty()                             ? p.referencia
                                                                  : u"—"_s;
        // The four texts go into one arg() call, which replaces all the markers in a single pass;
        // chained calls would also replace a "%2" that came inside a reference.
        entries << u"%1  %2  Bs %3\n  Ref %4"_s.arg(
            esVeDateTime(p.creadoEl, m_zone), kind, voucherAmount(p.montoBs), reference);
    }
    AgentResult r = result(
        true, u"%1 pago(s) validado(s) que ninguna venta usó: el dinero está en el banco."_s.arg(payments.size()));
    r.voucher = entries.join(u'\n');
    co_return r;
}

QCoro::Task<AgentResult> PaymentValidationMenu::revisarVueltosSinConfirmar()
{
    QList<UnconfirmedChange> changes;
    try {
        changes = co_await m_service.listarVueltosSinConfirmar(std::nullopt);
    } catch (const std::exception& error) {
        co_return menuFailure(error, VERB_REVISAR);
    }
    if (changes.isEmpty())
        co_return result(true, u"No hay vueltos sin confirmar en esta caja."_s);

    // One at a time: each look-up searches the validation service's report.
    const auto total = changes.size();
    // The limit bounds how long one review can take; changes beyond it are not looked up in this
    // run.
    const auto reviewed = std::min<qsizetype>(total, maxChangesReviewed);
    QList<PaymentValidation> answers;
    // One failed look-up ends the whole review with an error, and the answers already collected
    // are not shown.
    try {
        for (qsizetype i = 0; i < reviewed; ++i) {
            const QString id = changes.at(i).id;
            answers.append(co_await m_service.consultarVuelto(id));
        }
    } catch (const std::exception& error) {
        co_return menuFailure(error, VERB_REVISAR);
    }

    // Changes past the limit count as open from the start. With 12 listed and a limit of 10, say,
    // this begins at 2; one answer of "no_se_sabe" makes it 3, and the message says 3 of 12. Any
    // other state counts as resolved.
    qsizetype open = total - reviewed;
    QStringList entries;
    for (const PaymentValidation& answer : answers) {
        if (answer.estado == ESTADO_NO_SE_SABE)
            ++open;
        entries << u"%1  Bs %2  %3\n  %4"_s.arg(esVeDateTime(answer.creadoEl, m_zone),
            answer.montoBs ? voucherAmount(*answer.montoBs) : QString(), answer.factura, answer.mensaje);
    }
    AgentResult r = open == 0
        ? result(true, u"Se resolvieron los %1 vuelto(s)."_s.arg(total))
        : result(false,
            u"%1 de %2 siguen sin confirmar: los resuelve el administrador mirando la cuenta."_s.arg(open).arg(total));
    // Lists only the changes looked up, so it can have fewer entries than the total in the
    // message.
    r.voucher = entries.join(u'\n');
    co_return r;
}

} // namespace talmir::payments
