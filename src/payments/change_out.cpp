/*
 * Sends a sale's change by mobile payment and makes sure an uncertain send is repeated only under
 * its own id. sendChangeAttempt writes the attempt to the journal, asks the service and records
 * the outcome. ChangeOut wraps it for the current sale: setSale picks up what the journal knows,
 * mandarVuelto sends at checkout, revisar asks again about an old attempt, and changeDropped,
 * saleFinished or saleReleased settle what is left. An attempt is live while the sale waits on it
 * and an orphan, marked for review, once it does not.
 */
#include "payments/change_out.h"

#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/formatters.h"
#include "core/money.h"
#include "core/notices.h"
#include "payments/payment_methods_offered.h"
#include "payments/vuelto_connection.h"
#include "platform/clock.h"

#include <QLoggingCategory>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::payments {

namespace {

Q_LOGGING_CATEGORY(lcChange, "talmir.payments.change-out")

const QString kNoteId = u"vuelto-pago-movil"_s;

QString reviewBlockText(double montoBs)
{
    return u"Un vuelto de %1 de esta venta se mandó por SiTef y la caja se cerró antes de la respuesta: pudo haber "
           u"salido. Revíselo con «Consultar el vuelto» antes de cobrar; no se manda dos veces."_s.arg(
               formatBs(montoBs));
}

const QString kNotRecorded
    = u"No se pudo anotar el vuelto en la caja antes de mandarlo, así que no se mandó. Intente de nuevo."_s;
const QString kReviewStillUnknown
    = u"El servidor no respondió: el vuelto sigue sin saberse. Vuelva a consultarlo; no se manda dos veces."_s;

// Amounts that differ by more than one cent.
bool differByMoreThanACent(double a, double b)
{
    // Both amounts are rounded first: 100.00 and 100.01 pass as equal, 100.00 and 100.02 do not.
    const Int128 gap = round2(a) - round2(b);
    return gap > Int128(1) || gap < Int128(-1);
}

// The money may have left when no answer came, or the server failed on its side while handling it.
bool mayHaveLeft(const std::exception& error)
{
    // Other failures, a 4xx status among them, count as a refusal: sendChangeAttempt then takes
    // the attempt off the journal, and the next try gets a new id.
    if (isNetworkFailure(error))
        return true;
    const auto status = getHttpStatus(error);
    return status && *status >= 500;
}

} // namespace

// The arguments are taken by value so that they live on in the coroutine while it waits for the
// service.
QCoro::Task<SendResult> sendChangeAttempt(
    MobileChangeServices services, ChangeAttempt attempt, std::optional<ChangeAuthorization> authorization)
{
    // The attempt is on disk before the request leaves. If the till dies while waiting, the next
    // run finds it as Sending and marks it for review. When the write fails, nothing is sent.
    attempt.state = ChangeAttempt::State::Sending;
    attempt.needsReview = false;
    if (!services.journal.put(attempt)) {
        SendResult unrecorded;
        unrecorded.kind = SendResult::Kind::Unrecorded;
        co_return unrecorded;
    }

    ChangeRequest request = attempt.request;
    request.clientUuid = attempt.clientUuid;
    // The authorisation goes only into this local request; `attempt`, which is what the journal
    // writes, never gets it.
    request.autorizacion = authorization;
    SendResult result;
    try {
        const PaymentValidation answer = co_await services.service.enviarVueltoPagoMovil(request);
        result.answer = answer;
        result.message = answer.mensaje;
        // A NotOut from here carries the service's answer, while one from the catch carries none;
        // callers word their message by that difference.
        result.kind = vueltoPudoSalir(answer) ? SendResult::Kind::Out : SendResult::Kind::NotOut;
    } catch (const std::exception& error) {
        result.message = errorMessage(error);
        result.kind = mayHaveLeft(error) ? SendResult::Kind::NoAnswer : SendResult::Kind::NotOut;
    }

    switch (result.kind) {
    case SendResult::Kind::Out:
        attempt.state = ChangeAttempt::State::Out;
        attempt.answer = result.answer;
        // If this write fails, the journal still holds the attempt as Sending, so a later run
        // brings it up for review instead of forgetting it.
        if (!services.journal.put(attempt))
            qCWarning(lcChange) << "a change that went out could not be marked so in the record";
        break;
    case SendResult::Kind::NoAnswer:
        attempt.state = ChangeAttempt::State::Unanswered;
        if (!services.journal.put(attempt))
            qCWarning(lcChange) << "a change without an answer could not be marked so in the record";
        break;
    // Unrecorded has already returned above, so only NotOut gets here. No money left, so the id is
    // given up.
    case SendResult::Kind::NotOut:
    case SendResult::Kind::Unrecorded:
        if (!services.journal.remove(attempt.clientUuid))
            qCWarning(lcChange) << "a change that did not leave could not be taken off the record";
        break;
    }
    co_return result;
}

ChangeOut::ChangeOut(MobileChangeServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{ }

void ChangeOut::setSale(const QString& saleReference)
{
    // The same reference again changes nothing, which keeps the notice and the sent change on the
    // form.
    if (saleReference == m_sale)
        return;
    m_sale = saleReference;
    m_aviso.reset();
    // A change that already went out for this sale, even in an earlier run, is taken from the
    // journal, so mandarVuelto will not send another.
    const auto out = outOfSale();
    m_enviado = out ? out->answer : std::nullopt;
    emit changed();
}

// With `review`, finds a send loaded from an earlier run, which holds the checkout; without it,
// the live one. An attempt orphaned during this run matches neither, so it waits for review
// without holding the sale.
std::optional<ChangeAttempt> ChangeOut::attemptOfSale(bool review) const
{
    if (m_sale.isEmpty())
        return std::nullopt;
    for (const auto& attempt : m_services.journal.attempts()) {
        if (attempt.purpose != PURPOSE_VUELTO || attempt.saleReference != m_sale
            || attempt.state == ChangeAttempt::State::Out)
            continue;
        if (review ? (attempt.needsReview && attempt.loaded) : !attempt.needsReview)
            return attempt;
    }
    return std::nullopt;
}

// Does not look at needsReview, which is also set on an Out attempt loaded from the record.
std::optional<ChangeAttempt> ChangeOut::outOfSale() const
{
    if (m_sale.isEmpty())
        return std::nullopt;
    for (const auto& attempt : m_services.journal.attempts()) {
        if (attempt.purpose == PURPOSE_VUELTO && attempt.saleReference == m_sale
            && attempt.state == ChangeAttempt::State::Out)
            return attempt;
    }
    return std::nullopt;
}

// An attempt still being sent does not count; only one whose request ended without an answer does.
bool ChangeOut::intentoPendiente() const
{
    const auto live = attemptOfSale(false);
    return live && live->state == ChangeAttempt::State::Unanswered;
}

QList<ChangeAttempt> ChangeOut::toReview() const
{
    return m_services.journal.toReview(PURPOSE_VUELTO);
}

// Does not announce the change itself; the caller emits changed() when it is done.
void ChangeOut::setAviso(bool pendiente, const QString& texto)
{
    m_aviso = Aviso { pendiente, texto };
}

// None covers each way of not getting an approval: no prompt set up, the prompt closed, a PIN that
// is not valid, or an answer without a user id.
QCoro::Task<std::optional<ChangeAuthorization>> ChangeOut::authorize(double montoBs)
{
    if (!m_services.supervisorPin)
        co_return std::nullopt;
    PinRequest request;
    request.reason = u"mandar un vuelto por Pago Móvil de %1"_s.arg(formatBs(montoBs));
    request.permission = PERMISO_VUELTO;
    const auto answer = co_await m_services.supervisorPin(request);
    if (!answer || !answer->valid || answer->userId.isEmpty())
        co_return std::nullopt;
    co_return ChangeAuthorization { answer->pin, answer->userId };
}

// Returns `true` in the step when the checkout may go on, with the answer if a change went out by
// SiTef. An empty step means the sale has to wait.
QCoro::Task<ChangeOutStep> ChangeOut::mandarVuelto(ChangeOutRequest request)
{
    // Taken before the first wait. After each co_await it is asked before a member is touched,
    // because the object may have ended meanwhile.
    const auto watch = m_liveness.watch();
    if (request.referenciaDeVenta != m_sale)
        setSale(request.referenciaDeVenta);

    // A send of this sale left without an answer by an earlier run holds the sale, whatever the change
    // goes by now: that money may already be with the customer.
    if (!request.returnMode) {
        if (const auto pending = attemptOfSale(true)) {
            m_services.notices.error(reviewBlockText(pending->montoBs), 12s, kNoteId);
            co_return ChangeOutStep {};
        }
    }
    // A rest of half a cent of a dollar or less is no change at all.
    const bool applies = request.providerOffersVuelto && !request.returnMode
        && request.restMethod == method_code::pagoMovil && request.restUsd > 0.005;
    if (!applies)
        co_return ChangeOutStep { std::nullopt, true };

    // Money that is already out is never sent again: the same amount reuses the stored answer,
    // another one stops the sale. With 500.00 sent, 500.01 goes on and 500.02 stops. An answer
    // without an amount counts as 0.
    if (m_enviado) {
        const double sent = m_enviado->montoBs.value_or(0);
        if (differByMoreThanACent(sent, request.montoBs)) {
            m_services.notices.error(
                u"Ya salió un vuelto de %1 por SiTef y ahora el vuelto es de %2. Deje la venta como estaba para "
                u"cobrarla."_s.arg(formatBs(sent), formatBs(request.montoBs)),
                12s, kNoteId);
            co_return ChangeOutStep {};
        }
        co_return ChangeOutStep { m_enviado, true };
    }
    // Comes after the check of a sent change, so switching to manual cannot hide money that
    // already went out.
    if (request.datos.modo == MODO_MANUAL)
        co_return ChangeOutStep { std::nullopt, true };
    const VueltoStatusInput status { request.datos, m_enviado, request.conexion, request.montoBs };
    if (const QString blocking = vueltoStatusText(status); !blocking.isEmpty()) {
        m_services.notices.error(blocking, 9s, kNoteId);
        co_return ChangeOutStep {};
    }
    // A second press while a request is out does nothing, and without a notice: the first one will
    // report.
    if (m_sending)
        co_return ChangeOutStep {};

    std::optional<ChangeAuthorization> authorization;
    if (request.pidePin) {
        const double monto = request.montoBs;
        authorization = co_await authorize(monto);
        if (watch.ended())
            co_return ChangeOutStep {};
        if (!authorization)
            co_return ChangeOutStep {};
    }

    ChangeAttempt attempt;
    // A live attempt of the same amount is asked again under its own id. If 500.00 got no answer,
    // another 500.00 repeats that attempt, while 520.00 orphans it and starts a new one.
    const auto live = attemptOfSale(false);
    if (live && std::abs(live->montoBs - request.montoBs) <= 0.005) {
        attempt = *live;
    } else {
        if (live) {
            // Another amount is a new change; the old send may still have left, so it waits for review.
            ChangeAttempt orphan = *live;
            orphan.needsReview = true;
            m_services.journal.put(orphan);
        }
        attempt.clientUuid = makeUuid(m_services.newUuid);
        attempt.purpose = PURPOSE_VUELTO;
        attempt.saleReference = m_sale;
        attempt.sentAt = m_services.clock.now().toUTC().toString(Qt::ISODateWithMs);
    }
    // The body is filled again from the form for a repeat too; the attempt's id and the moment of
    // its first send stay.
    attempt.montoBs = request.montoBs;
    ChangeRequest& body = attempt.request;
    body = ChangeRequest {};
    body.origen = ORIGEN_VENTA;
    body.clientUuid = attempt.clientUuid;
    body.cajeroId = m_services.cajeroId ? m_services.cajeroId() : QString();
    body.monto = request.montoBs;
    body.telefono = request.datos.telefono;
    body.documento = request.datos.documento;
    body.bancoDelCliente = bankCode(request.datos.banco);
    body.referenciaDeVenta = request.referenciaDeVenta;

    // Set before the wait and announced at once, so the form can show that a send is running.
    m_sending = true;
    emit changed();
    const SendResult result = co_await sendChangeAttempt(m_services, attempt, authorization);
    if (watch.ended())
        co_return ChangeOutStep {};
    m_sending = false;

    ChangeOutStep step;
    switch (result.kind) {
    case SendResult::Kind::Out: {
        const PaymentValidation& answer = *result.answer;
        m_enviado = answer;
        m_aviso.reset();
        // Out also covers answers where the money only may have left. Those get a warning instead
        // of a success, but the sale goes on either way.
        if (answer.estado == ESTADO_ENVIADO)
            m_services.notices.success(
                u"Vuelto enviado por SiTef: %1."_s.arg(formatBs(answer.montoBs.value_or(request.montoBs))), 8s,
                kNoteId);
        else
            m_services.notices.warning(
                (answer.mensaje + u" La venta se cobra igual; el vuelto queda para revisar."_s).trimmed(), 12s,
                kNoteId);
        step = { answer, true };
        break;
    }
    case SendResult::Kind::NotOut: {
        const QString text = result.answer ? u"El vuelto no salió: "_s + result.message : result.message;
        setAviso(false, text);
        m_services.notices.error(text, 10s, kNoteId);
        break;
    }
    // The step stays empty and the attempt stays live in the journal as Unanswered, so the next
    // press with the same amount repeats it.
    case SendResult::Kind::NoAnswer:
        setAviso(true, VUELTO_SIN_RESPUESTA);
        m_services.notices.error(VUELTO_SIN_RESPUESTA, 12s, kNoteId);
        break;
    case SendResult::Kind::Unrecorded:
        setAviso(false, kNotRecorded);
        m_services.notices.error(kNotRecorded, 10s, kNoteId);
        break;
    }
    emit changed();
    co_return step;
}

// Asks again about an attempt waiting for review, with the request as it was recorded and under
// the same id, adding only a fresh authorisation.
QCoro::Task<ReviewOutcome> ChangeOut::revisar(QString clientUuid, bool pidePin)
{
    const auto watch = m_liveness.watch();
    const auto found = m_services.journal.find(clientUuid);
    if (!found || found->state == ChangeAttempt::State::Out || m_sending)
        co_return ReviewOutcome::NotOut;
    const ChangeAttempt attempt = *found;

    std::optional<ChangeAuthorization> authorization;
    if (pidePin) {
        const double monto = attempt.montoBs;
        authorization = co_await authorize(monto);
        // Nothing has been written yet at this point, so a cancelled review leaves the attempt
        // waiting as it was.
        if (watch.ended() || !authorization)
            co_return ReviewOutcome::Cancelled;
    }

    m_sending = true;
    emit changed();
    const SendResult result = co_await sendChangeAttempt(m_services, attempt, authorization);
    if (watch.ended())
        co_return ReviewOutcome::NoAnswer;
    m_sending = false;

    ReviewOutcome outcome = ReviewOutcome::NotOut;
    switch (result.kind) {
    case SendResult::Kind::Out: {
        outcome = ReviewOutcome::Out;
        const PaymentValidation& answer = *result.answer;
        // If the sale is still the current one, the change becomes its sent change, and the next
        // mandarVuelto uses it instead of sending.
        if (!attempt.saleReference.isEmpty() && attempt.saleReference == m_sale) {
            m_enviado = answer;
            m_aviso.reset();
            m_services.notices.success(
                u"Vuelto enviado por SiTef: %1."_s.arg(formatBs(answer.montoBs.value_or(attempt.montoBs))), 8s,
                kNoteId);
        } else {
            // Its sale is gone from the till: the office has to learn where that money went.
            QString text = u"El vuelto de %1 de la venta %2 salió por SiTef"_s.arg(
                formatBs(answer.montoBs.value_or(attempt.montoBs)), attempt.saleReference);
            if (!answer.referenciaDelBanco.isEmpty())
                text += u" (ref. %1)"_s.arg(answer.referenciaDelBanco);
            text += u", pero esa venta ya no está en la caja. No lo mande otra vez: avísele al administrador con esa "
                    u"referencia."_s;
            Notice notice;
            notice.kind = NoticeKind::Error;
            notice.text = text;
            notice.duration = std::nullopt;
            m_services.notices.show(notice);
            // No sale is left here to use this answer, so the attempt is taken off the record once
            // the cashier has been told.
            m_services.journal.remove(attempt.clientUuid);
        }
        break;
    }
    case SendResult::Kind::NotOut: {
        const QString text = result.answer ? u"El vuelto no salió: "_s + result.message : result.message;
        m_services.notices.error(text, 10s, kNoteId);
        break;
    }
    case SendResult::Kind::NoAnswer: {
        outcome = ReviewOutcome::NoAnswer;
        // It is still unknown: it keeps waiting for review, as it was.
        if (auto still = m_services.journal.find(attempt.clientUuid)) {
            // sendChangeAttempt cleared the mark before asking. Without putting it back, the
            // attempt would pass for a live one: it would drop out of toReview and no longer hold
            // its sale's checkout.
            still->needsReview = true;
            still->loaded = attempt.loaded;
            m_services.journal.put(*still);
        }
        m_services.notices.error(kReviewStillUnknown, 12s, kNoteId);
        break;
    }
    // The write failed before the request left and the journal is unchanged, so the attempt still
    // waits for review.
    case SendResult::Kind::Unrecorded:
        outcome = ReviewOutcome::CannotAsk;
        m_services.notices.error(kNotRecorded, 10s, kNoteId);
        break;
    }
    emit changed();
    co_return outcome;
}

// Hands the sale's live attempt over to review. Its money may have left, so it is marked and not
// removed.
void ChangeOut::orphanLiveAttempts()
{
    const auto live = attemptOfSale(false);
    if (!live)
        return;
    if (live->state == ChangeAttempt::State::Sending || live->state == ChangeAttempt::State::Unanswered) {
        ChangeAttempt orphan = *live;
        orphan.needsReview = true;
        m_services.journal.put(orphan);
    }
}

void ChangeOut::changeDropped()
{
    // A change that went out cannot be dropped; it stays tied to the sale.
    if (m_enviado)
        return;
    m_aviso.reset();
    // While a request is running, its own answer will settle the attempt.
    if (!m_sending)
        orphanLiveAttempts();
    emit changed();
}

void ChangeOut::saleFinished()
{
    // The sale has used this change, so its record is no longer needed. This and the orphaning
    // must come before m_sale is cleared, as both look attempts up by the sale's reference.
    if (const auto out = outOfSale())
        m_services.journal.remove(out->clientUuid);
    orphanLiveAttempts();
    m_enviado.reset();
    m_aviso.reset();
    m_sale.clear();
    emit changed();
}

// Unlike saleFinished, leaves a change that went out in the journal, so setSale finds it again if
// the same sale comes back.
void ChangeOut::saleReleased()
{
    orphanLiveAttempts();
    m_enviado.reset();
    m_aviso.reset();
    m_sale.clear();
    emit changed();
}

// Gathers what the form shows into one snapshot; it does not follow later changes, so it has to be
// built again after changed().
VueltoFormState vueltoFormState(const ChangeOut& change, const VueltoConnection& connection, const VueltoData& datos,
    double montoBs, bool pidePin, const QString& proveedor)
{
    VueltoFormState state;
    state.datos = datos;
    state.enviado = change.enviado();
    state.proveedor = proveedor;
    state.conexion = connection.conexion();
    state.aviso = change.aviso();
    state.intentoPendiente = change.intentoPendiente();
    state.montoBs = montoBs;
    state.pendientes = connection.pendientes();
    state.pidePin = pidePin;
    state.sending = change.isSending();
    state.toReview = change.toReview();
    return state;
}

} // namespace talmir::payments
