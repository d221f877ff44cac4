/*
 * Talks to the backend about bank-validated payments and change sent by mobile payment, and turns
 * its answers into typed values and voucher text. A call builds its JSON body and any refusal
 * first, then hands both to a private coroutine that posts and checks the shape of the answer.
 * Unreadable answers are thrown as errors, except after sending change, where they become an
 * answer of unknown outcome. Callers can sort what they catch with isNetworkFailure and ask
 * vueltoPudoSalir whether the change may have gone out.
 */
#include "payments/payment_validation.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/money.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

Q_LOGGING_CATEGORY(lcValidation, "talmir.payments.validation")

// A text field of an answer: strings as they are, numbers as written (a bank's code may come as either).
QString textOf(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return shortestDecimalText(value.toDouble());
    // A missing field, a null and a value of another type all end as a null text, so callers
    // cannot tell them apart.
    return {};
}

// Accepts a number or a text holding one: "12.50" gives 12.5, while "12,50" gives no value because
// the conversion expects a decimal point. The finite check matters for texts too, since "nan" and
// "inf" convert without error.
std::optional<double> numberOf(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    return std::nullopt;
}

void putText(QJsonObject& body, const QString& key, const QString& value)
{
    // Null and empty differ here: a null text leaves the key out of the body, while an empty one
    // that is not null is sent as "".
    if (!value.isNull())
        body.insert(key, value);
}

// Why an attempt is not sent at all; empty when it may go.
QString attemptRefusal(const QString& clientUuid, double monto)
{
    if (clientUuid.trimmed().isEmpty())
        return FALTA_CLAVE_DEL_INTENTO;
    // NaN compares false with everything, so the test against 0 alone would let it through.
    if (!std::isfinite(monto) || monto <= 0)
        return MONTO_INVALIDO;
    return {};
}

// An answer of the wrong shape fails as an answer: it came, so it is no network failure.
[[noreturn]] void unreadable(const QByteArray& method, const QString& path, const BackendResponse& response)
{
    qCWarning(lcValidation).noquote() << "unreadable answer of" << method << path << "status" << response.status;
    BackendRequest request;
    request.method = method;
    request.path = path;
    // The response travels with the error, which lets isNetworkFailure tell this case from a call
    // that got no answer.
    throw BackendError(RESPUESTA_ILEGIBLE, u"ERR_BAD_RESPONSE"_s, request, response);
}

RequestOptions withTimeout(std::optional<std::chrono::milliseconds> timeout)
{
    RequestOptions options;
    options.timeout = timeout;
    return options;
}

} // namespace

// Each entry is the code, a hyphen and the name. bankCode depends on that order, so a new entry
// must keep it.
const QStringList BANK_LIST {
    u"0102 - Banco de Venezuela"_s,
    u"0104 - Venezolano de Crédito"_s,
    u"0105 - Mercantil"_s,
    u"0108 - BBVA Provincial"_s,
    u"0114 - Bancaribe"_s,
    u"0115 - Exterior"_s,
    u"0128 - Banco Caroní"_s,
    u"0134 - Banesco"_s,
    u"0137 - Sofitasa"_s,
    u"0138 - Banco Plaza"_s,
    u"0146 - Bangente"_s,
    u"0151 - BFC Banco Fondo Común"_s,
    u"0156 - 100% Banco"_s,
    u"0157 - DelSur"_s,
    u"0163 - Banco del Tesoro"_s,
    u"0166 - Banco Agrícola de Venezuela"_s,
    u"0168 - Bancrecer"_s,
    u"0169 - Mi Banco"_s,
    u"0171 - Banco Activo"_s,
    u"0172 - Bancamiga"_s,
    u"0173 - Banco Internacional de Desarrollo"_s,
    u"0174 - Banplus"_s,
    u"0175 - Banco Bicentenario"_s,
    u"0177 - Banfanb"_s,
    u"0178 - N58 Banco Digital"_s,
    u"0191 - Banco Nacional de Crédito (BNC)"_s,
};

QString bankCode(const QString& text)
{
    // Takes what stands before the first hyphen: "0102 - Banco de Venezuela" gives "0102". A text
    // without a hyphen comes back whole, trimmed.
    return text.section(u'-', 0, 0).trimmed();
}

QList<BankOption> bankOptions()
{
    QList<BankOption> options;
    for (const QString& bank : BANK_LIST)
        options.append({ bank, bankCode(bank) });
    return options;
}

// The first six keys are sent even when their texts are empty. The cashier is left out when empty,
// the invoice when blank, and the putText fields when null.
QJsonObject validationBody(const ValidationRequest& r)
{
    QJsonObject body {
        { u"servicio"_s, r.servicio },
        { u"origen"_s, r.origen },
        { u"clientUuid"_s, r.clientUuid },
        { u"monto"_s, r.monto },
        { u"referencia"_s, r.referencia },
        { u"bancoDelCliente"_s, r.bancoDelCliente },
    };
    if (!r.cajeroId.isEmpty())
        body.insert(u"cajeroId"_s, r.cajeroId);
    putText(body, u"telefono"_s, r.telefono);
    putText(body, u"documento"_s, r.documento);
    putText(body, u"metodo"_s, r.metodo);
    putText(body, u"bancoReceptor"_s, r.bancoReceptor);
    putText(body, u"fecha"_s, r.fecha);
    if (!r.factura.trimmed().isEmpty())
        body.insert(u"factura"_s, r.factura.trimmed());
    return body;
}

// Unlike in validationBody, the invoice goes through putText here, so it is sent untrimmed and
// left out only when null.
QJsonObject changeBody(const ChangeRequest& r)
{
    QJsonObject body {
        { u"origen"_s, r.origen },
        { u"clientUuid"_s, r.clientUuid },
        { u"monto"_s, r.monto },
    };
    if (!r.cajeroId.isEmpty())
        body.insert(u"cajeroId"_s, r.cajeroId);
    putText(body, u"telefono"_s, r.telefono);
    putText(body, u"documento"_s, r.documento);
    putText(body, u"bancoDelCliente"_s, r.bancoDelCliente);
    putText(body, u"bancoDelComercio"_s, r.bancoDelComercio);
    putText(body, u"factura"_s, r.factura);
    putText(body, u"referenciaDeVenta"_s, r.referenciaDeVenta);
    putText(body, u"motivo"_s, r.motivo);
    // The supervisor's PIN and user id travel together as one nested object, which is absent when
    // no authorization was given.
    if (r.autorizacion) {
        body.insert(u"autorizacion"_s,
            QJsonObject { { u"pin"_s, r.autorizacion->pin }, { u"usuarioId"_s, r.autorizacion->usuarioId } });
    }
    return body;
}

// No value means the answer has the wrong shape, not that the bank said no. A boolean "ok" is the
// one field required of every answer; a rejection with "ok" false and no id is still a readable
// answer.
std::optional<PaymentValidation> paymentValidationFrom(const QJsonValue& answer)
{
    if (!answer.isObject())
        return std::nullopt;
    const QJsonObject o = answer.toObject();
    if (!o.value(u"ok"_s).isBool())
        return std::nullopt;
    PaymentValidation v;
    v.ok = o.value(u"ok"_s).toBool();
    v.estado = textOf(o, u"estado"_s);
    v.veredicto = textOf(o, u"veredicto"_s);
    v.mensaje = textOf(o, u"mensaje"_s);
    v.codigo = textOf(o, u"codigo"_s);
    v.textoDelBanco = textOf(o, u"textoDelBanco"_s);
    v.id = textOf(o, u"id"_s);
    v.tipo = textOf(o, u"tipo"_s);
    v.metodo = textOf(o, u"metodo"_s);
    v.montoBs = numberOf(o, u"montoBs"_s);
    v.referencia = textOf(o, u"referencia"_s);
    v.referenciaDelBanco = textOf(o, u"referenciaDelBanco"_s);
    v.autorizacion = textOf(o, u"autorizacion"_s);
    v.factura = textOf(o, u"factura"_s);
    v.voucher = textOf(o, u"voucher"_s);
    v.creadoEl = textOf(o, u"creadoEl"_s);
    // The whole object is kept, so fields not read above remain available to the caller.
    v.raw = o;
    // A sale cites a validated payment by its id: one without it cannot be used.
    if (v.ok && v.id.trimmed().isEmpty())
        return std::nullopt;
    return v;
}

// Decided by the state alone, whatever "ok" says. The answer postChange makes up for an unreadable
// reply therefore counts as change that may have gone out.
bool vueltoPudoSalir(const PaymentValidation& answer)
{
    return answer.estado == ESTADO_ENVIADO || answer.estado == ESTADO_NO_SE_SABE;
}

// Walks the chain of nested errors until it meets a BackendError, which settles the question: it
// is a network failure if it has no response or carries the timeout or failed code. A chain
// without a BackendError is not one.
bool isNetworkFailure(const std::exception& error)
{
    bool network = false;
    walkErrorChain(error, 8, [&network](const std::exception& level) {
        const auto* backend = dynamic_cast<const BackendError*>(&level);
        if (!backend)
            return true;
        const QString code = backend->code();
        network = !backend->response() || code == QLatin1String(NetworkCode::clientTimeout)
            || code == QLatin1String(NetworkCode::failed);
        return false;
    });
    return network;
}

// An exception_ptr cannot be inspected directly, so it is rethrown and caught here. A null
// pointer, or something thrown that is not a std::exception, answers false.
bool isNetworkFailure(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isNetworkFailure(e);
    } catch (...) { }
    return false;
}

// Writes the moment in the given zone on a 12-hour clock: 17:04:09 UTC in a zone four hours behind
// ends as "1:04:09 p. m.". Day, month and hour are not padded; minutes and seconds are. Text that
// cannot be read as an ISO date comes back unchanged, so a voucher still shows what was received.
QString esVeDateTime(const QString& moment, const QTimeZone& zone)
{
    QDateTime at = QDateTime::fromString(moment.trimmed(), Qt::ISODateWithMs);
    if (!at.isValid())
        return moment;
    at = at.toTimeZone(zone);
    const QTime time = at.time();
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return u"%1/%2/%3, %4:%5:%6 %7"_s.arg(at.date().day())
        .arg(at.date().month())
        .arg(at.date().year())
        .arg(hour12)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? u"a. m."_s : u"p. m."_s);
}

QString voucherAmount(double amount)
{
    return toFixedText(amount, 2);
}

// Prefers the voucher text that came with the answer and otherwise builds one from the fields,
// leaving out those that are empty. Either way the SiTef code and message, when present, close the
// text.
QString validationVoucherText(const PaymentValidation& a, const QTimeZone& zone)
{
    QStringList sitef;
    if (!a.codigo.isEmpty())
        sitef << a.codigo;
    if (!a.textoDelBanco.isEmpty())
        sitef << a.textoDelBanco;
    const QString sitefLine = sitef.isEmpty() ? QString() : u"Respuesta de SiTef: "_s + sitef.join(u" · "_s);

    if (!a.voucher.trimmed().isEmpty())
        return sitefLine.isEmpty() ? a.voucher : a.voucher + u"\n"_s + sitefLine;

    QStringList lines;
    // Any type other than change or mobile payment, an empty one included, is titled as a
    // transfer.
    const QString title = a.tipo == u"vuelto"_s ? u"VUELTO POR PAGO MOVIL"_s
        : a.tipo == SERVICIO_PAGO_MOVIL         ? u"PAGO MOVIL"_s
                                                : u"TRANSFERENCIA"_s;
    lines << title + u" - SiTef"_s;
    if (!a.creadoEl.isEmpty())
        lines << esVeDateTime(a.creadoEl, zone);
    if (a.montoBs)
        lines << u"Monto: Bs "_s + voucherAmount(*a.montoBs);
    // The bank's own reference wins; the other one is shown when the bank gave none.
    const QString reference = a.referenciaDelBanco.isEmpty() ? a.referencia : a.referenciaDelBanco;
    if (!reference.isEmpty())
        lines << u"Referencia: "_s + reference;
    if (!a.autorizacion.isEmpty())
        lines << u"Autorización: "_s + a.autorizacion;
    if (!a.factura.isEmpty())
        lines << u"Factura: "_s + a.factura;
    // Replaces on a copy, since replace() changes the string it is called on and the answer is
    // const. Underscores become spaces for reading.
    if (!a.estado.isEmpty())
        lines << u"Estado: "_s + QString(a.estado).replace(u'_', u' ');
    if (!sitefLine.isEmpty())
        lines << sitefLine;
    return lines.join(u'\n');
}

// This timeout applies to the POST calls; the two lists take theirs with each call.
PaymentValidationService::PaymentValidationService(BackendClient& client, std::chrono::milliseconds timeout)
    : m_client(client)
    , m_timeout(timeout)
{ }

// Not a coroutine itself: it reads everything it needs from the request before returning the task.
// The caller's request may therefore be gone by the time the task is awaited.
// enviarVueltoPagoMovil works the same way.
QCoro::Task<PaymentValidation> PaymentValidationService::validarPago(const ValidationRequest& request)
{
    const QString path = endpoints.paymentValidations.validar;
    const QJsonObject body = validationBody(request);
    const QString refusal = attemptRefusal(request.clientUuid, request.monto);
    return postValidation(path, body, request.clientUuid, refusal);
}

QCoro::Task<PaymentValidation> PaymentValidationService::enviarVueltoPagoMovil(const ChangeRequest& request)
{
    const QJsonObject body = changeBody(request);
    const QString refusal = attemptRefusal(request.clientUuid, request.monto);
    return postChange(body, request.clientUuid, refusal);
}

// Looking up a change sends an empty body and no idempotency key, as it starts no new attempt. A
// blank id becomes a refusal that is thrown before anything is posted.
QCoro::Task<PaymentValidation> PaymentValidationService::consultarVuelto(const QString& id)
{
    const QString path = endpoints.paymentValidations.buscarVuelto(id);
    const QJsonObject body;
    const QString refusal = id.trimmed().isEmpty() ? u"Falta el vuelto que se busca."_s : QString();
    const QString noKey;
    return postValidation(path, body, noKey, refusal);
}

// The parameters are taken by value so that the coroutine owns them while it is suspended on the
// post; references could dangle by then.
QCoro::Task<PaymentValidation> PaymentValidationService::postValidation(
    QString path, QJsonObject body, QString key, QString refusal)
{
    // Refused here rather than at the call, so that it fails where the caller awaits.
    if (!refusal.isEmpty())
        throw ChainedError(refusal);
    RequestOptions options = withTimeout(m_timeout);
    // The key is the attempt's clientUuid, also present in the body. Repeating an attempt with the
    // same one lets the backend recognise it, whereas a new one makes it look like another
    // payment.
    if (!key.isEmpty())
        options.headers.append({ "Idempotency-Key", key.toUtf8() });
    const QJsonValue sent = body;
    const BackendResponse response = co_await m_client.post(path, sent, options);
    auto answer = paymentValidationFrom(response.data);
    if (!answer)
        unreadable("POST", path, response);
    co_return *answer;
}

// Differs from postValidation in how it treats an unreadable reply: it returns an open change
// instead of throwing. Errors thrown by the post itself are not caught here and reach the awaiting
// caller.
QCoro::Task<PaymentValidation> PaymentValidationService::postChange(QJsonObject body, QString key, QString refusal)
{
    if (!refusal.isEmpty())
        throw ChainedError(refusal);
    RequestOptions options = withTimeout(m_timeout);
    // Needs no test for an empty key, because attemptRefusal has already turned a blank clientUuid
    // into a refusal.
    options.headers.append({ "Idempotency-Key", key.toUtf8() });
    const QString path = endpoints.paymentValidations.vueltos;
    const QJsonValue sent = body;
    const BackendResponse response = co_await m_client.post(path, sent, options);
    if (auto answer = paymentValidationFrom(response.data))
        co_return *answer;
    // Money may have left the shop's account: an unreadable answer is a change still open.
    qCWarning(lcValidation) << "unreadable answer to a change, status" << response.status;
    // The unknown state makes vueltoPudoSalir answer true, so a caller that asks it does not take
    // the change as unsent and pay it out again.
    PaymentValidation open;
    open.estado = ESTADO_NO_SE_SABE;
    open.tipo = u"vuelto"_s;
    open.mensaje = VUELTO_RESPUESTA_ILEGIBLE;
    co_return open;
}

QCoro::Task<QList<UnusedPayment>> PaymentValidationService::listarPagosSinUsar(
    std::optional<std::chrono::milliseconds> timeout)
{
    return fetchUnused(timeout);
}

// A null or absent body means there are no payments, while any other value that is not an array is
// an unreadable answer. The two must stay apart, or a broken reply would look like an empty list.
QCoro::Task<QList<UnusedPayment>> PaymentValidationService::fetchUnused(
    std::optional<std::chrono::milliseconds> timeout)
{
    const QString path = endpoints.paymentValidations.sinUsar;
    const RequestOptions options = withTimeout(timeout);
    const BackendResponse response = co_await m_client.get(path, options);
    QList<UnusedPayment> list;
    if (response.data.isNull() || response.data.isUndefined())
        co_return list;
    if (!response.data.isArray())
        unreadable("GET", path, response);
    for (const QJsonValue& entry : response.data.toArray()) {
        // An entry that is not an object reads as an empty one here, so these lookups do no harm
        // before the check below rejects it.
        const QJsonObject o = entry.toObject();
        const auto monto = numberOf(o, u"montoBs"_s);
        const QString id = textOf(o, u"id"_s);
        // A list for someone to act on: an entry without its id or amount spoils the whole answer.
        if (!entry.isObject() || id.isEmpty() || !monto)
            unreadable("GET", path, response);
        // Filled by position, so the order here must follow the order of the fields in
        // UnusedPayment.
        list.append({ id, textOf(o, u"tipo"_s), textOf(o, u"metodo"_s), *monto, textOf(o, u"referencia"_s),
            textOf(o, u"referenciaDelBanco"_s), textOf(o, u"creadoEl"_s) });
    }
    co_return list;
}

QCoro::Task<QList<UnconfirmedChange>> PaymentValidationService::listarVueltosSinConfirmar(
    std::optional<std::chrono::milliseconds> timeout)
{
    return fetchUnconfirmed(timeout);
}

// Follows the rules of fetchUnused but asks each entry for its id alone, and keeps the whole
// object for the caller to read.
QCoro::Task<QList<UnconfirmedChange>> PaymentValidationService::fetchUnconfirmed(
    std::optional<std::chrono::milliseconds> timeout)
{
    const QString path = endpoints.paymentValidations.vueltosSinConfirmar;
    const RequestOptions options = withTimeout(timeout);
    const BackendResponse response = co_await m_client.get(path, options);
    QList<UnconfirmedChange> list;
    if (response.data.isNull() || response.data.isUndefined())
        co_return list;
    if (!response.data.isArray())
        unreadable("GET", path, response);
    for (const QJsonValue& entry : response.data.toArray()) {
        const QString id = textOf(entry.toObject(), u"id"_s);
        if (!entry.isObject() || id.isEmpty())
            unreadable("GET", path, response);
        list.append({ id, entry.toObject() });
    }
    co_return list;
}

// The reply must hold a boolean "conecta". False is a proper answer and is returned, not thrown.
QCoro::Task<QJsonObject> PaymentValidationService::probarConexion()
{
    const QString path = endpoints.paymentValidations.prueba;
    const QJsonObject body;
    const QStringList shape { u"conecta"_s };
    return postChecked(path, body, shape);
}

// The two ends of the period are sent as given, with no check of their format or order.
QCoro::Task<QJsonObject> PaymentValidationService::reporte(const QString& desde, const QString& hasta, bool detallado)
{
    const QString path = endpoints.paymentValidations.reporte;
    const QJsonObject body { { u"desde"_s, desde }, { u"detallado"_s, detallado }, { u"hasta"_s, hasta } };
    const QStringList shape { u"ok"_s };
    return postChecked(path, body, shape);
}

QCoro::Task<QJsonObject> PaymentValidationService::cierre(int banco, const QString& cajeroId)
{
    const QString path = endpoints.paymentValidations.cierre;
    QJsonObject body { { u"banco"_s, banco } };
    // Left out rather than sent empty when no cashier is given.
    if (!cajeroId.isEmpty())
        body.insert(u"cajeroId"_s, cajeroId);
    const QStringList shape { u"ok"_s };
    return postChecked(path, body, shape);
}

// Checks the shape, not the outcome: every listed key must be present as a boolean, but may be
// false. An answer of {"ok": false} is returned for the caller to judge, while {"ok": "true"} is
// thrown as unreadable. Unlike the payment and change calls, it sends no idempotency key.
QCoro::Task<QJsonObject> PaymentValidationService::postChecked(QString path, QJsonObject body, QStringList boolKeys)
{
    const RequestOptions options = withTimeout(m_timeout);
    const QJsonValue sent = body;
    const BackendResponse response = co_await m_client.post(path, sent, options);
    const QJsonObject answer = response.data.toObject();
    bool shaped = response.data.isObject();
    for (const QString& key : boolKeys)
        shaped = shaped && answer.value(key).isBool();
    if (!shaped)
        unreadable("POST", path, response);
    co_return answer;
}

} // namespace talmir::payments
