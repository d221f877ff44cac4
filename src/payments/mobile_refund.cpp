/*
 * Sends a return's bolívar refund and keeps the till's journal in step with it. A first send
 * enters through enviar, which reuses or builds an attempt, and a leftover one through revisar,
 * which finds it by id; both normally go on to sendAndRecord, which asks for the PIN when told to,
 * sends, and offers the resulting line to onSubmit. The journal record goes only once the return
 * has taken that line. Since the object can end during a co_await or a callback, m_liveness is
 * checked before its members are used again.
 */
#include "payments/mobile_refund.h"

#include "core/formatters.h"
#include "core/money.h"
#include "core/notices.h"
#include "payments/payment_methods_offered.h"
#include "platform/clock.h"

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::payments {

namespace {

const QString kNoteId = u"reembolso-pago-movil"_s;
const QString kBlocked
    = u"Hay un reembolso por Pago Móvil que se mandó sin respuesta antes de que la caja se cerrara. Consúltelo "
      u"primero: no se manda dos veces."_s;
const QString kNotRecorded
    = u"No se pudo anotar el reembolso en la caja antes de mandarlo, así que no se mandó. Intente de nuevo."_s;

// The form's data as a stored request had them, for a refund asked again after a restart.
RefundFields fieldsOf(const ChangeRequest& request)
{
    // The amount goes back to text with two decimals, 12.5 as "12.50", because the form's fields
    // hold text. The bank is already the bare code, as enviar stored it.
    RefundFields fields;
    fields.telefono = request.telefono;
    fields.documento = request.documento;
    fields.banco = request.bancoDelCliente;
    fields.montoBs = toFixedText(request.monto, 2);
    return fields;
}

} // namespace

MobileRefund::MobileRefund(MobileChangeServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{ }

QList<ChangeAttempt> MobileRefund::toReview() const
{
    return m_services.journal.toReview(PURPOSE_REEMBOLSO);
}

bool MobileRefund::intentoPendiente(const RefundFields& fields) const
{
    const QString fingerprint = refundFingerprint(fields);
    for (const auto& attempt : m_services.journal.attempts()) {
        // Narrower than the reuse test in enviar, which takes up an attempt in any state but Out.
        // Records marked for review don't count here, since those go through revisar.
        if (attempt.purpose == PURPOSE_REEMBOLSO && !attempt.needsReview && attempt.fingerprint == fingerprint
            && attempt.state == ChangeAttempt::State::Unanswered)
            return true;
    }
    return false;
}

QCoro::Task<std::optional<ChangeAuthorization>> MobileRefund::authorize(double montoBs)
{
    // Without a PIN handler the answer is "not authorized", which sendAndRecord turns into
    // NotSent, so a PIN that is required is never skipped.
    if (!m_services.supervisorPin)
        co_return std::nullopt;
    PinRequest request;
    request.reason = u"mandar un reembolso por Pago Móvil de %1"_s.arg(formatBs(montoBs));
    request.permission = PERMISO_VUELTO;
    const auto answer = co_await m_services.supervisorPin(request);
    if (!answer || !answer->valid || answer->userId.isEmpty())
        co_return std::nullopt;
    co_return ChangeAuthorization { answer->pin, answer->userId };
}

QCoro::Task<RefundOutcome> MobileRefund::enviar(
    RefundFields fields, PanelMoney money, bool pidePin, SubmitPayment onSubmit)
{
    if (m_sending)
        co_return RefundOutcome::NotSent;
    // One refund waiting for review holds back every new one, even for other data. This comes
    // before any attempt is built, so a blocked call leaves the journal as it was.
    if (!toReview().isEmpty()) {
        m_services.notices.error(kBlocked, 10s, kNoteId);
        co_return RefundOutcome::Blocked;
    }
    const QString fingerprint = refundFingerprint(fields);
    ChangeAttempt attempt;
    bool kept = false;
    // A match keeps its clientUuid and sentAt, so the resend goes under the same id. Out attempts
    // are passed over because their money has left: an equal refund asked later is a new one and
    // needs its own id. If several match, the last wins.
    for (const auto& existing : m_services.journal.attempts()) {
        if (existing.purpose == PURPOSE_REEMBOLSO && !existing.needsReview && existing.fingerprint == fingerprint
            && existing.state != ChangeAttempt::State::Out) {
            attempt = existing;
            kept = true;
        }
    }
    if (!kept) {
        attempt.clientUuid = makeUuid(m_services.newUuid);
        attempt.purpose = PURPOSE_REEMBOLSO;
        attempt.fingerprint = fingerprint;
        attempt.sentAt = m_services.clock.now().toUTC().toString(Qt::ISODateWithMs);
    }
    const double bs = parseAmount(fields.montoBs).value_or(0);
    attempt.montoBs = bs;
    ChangeRequest& body = attempt.request;
    // The request is rebuilt from the form even for a reused attempt, so nothing stored earlier
    // lingers in it; only the id carries over.
    body = ChangeRequest {};
    body.origen = ORIGEN_VENTA;
    body.clientUuid = attempt.clientUuid;
    body.cajeroId = m_services.cajeroId ? m_services.cajeroId() : QString();
    body.monto = bs;
    body.telefono = fields.telefono;
    body.documento = fields.documento;
    body.bancoDelCliente = bankCode(fields.banco);
    body.motivo = PURPOSE_REEMBOLSO;
    const RefundOutcome outcome = co_await sendAndRecord(attempt, fields, money, pidePin, onSubmit);
    co_return outcome;
}

QCoro::Task<RefundOutcome> MobileRefund::revisar(
    QString clientUuid, PanelMoney money, bool pidePin, SubmitPayment onSubmit)
{
    // Unlike enviar, this doesn't stop at refunds waiting for review, as it is the way to settle
    // them. The data come from the stored request, not from a form.
    const auto found = m_services.journal.find(clientUuid);
    if (!found || found->purpose != PURPOSE_REEMBOLSO || m_sending)
        co_return RefundOutcome::NotSent;
    const RefundFields fields = fieldsOf(found->request);
    // The money is known to have left, so this branch sends nothing and asks for no PIN; it only
    // offers the line again.
    if (found->state == ChangeAttempt::State::Out && found->answer) {
        // It left in a run that ended before its line reached the return: offer it to this return.
        const auto watch = m_liveness.watch();
        const PaymentSubmission line = providerRefundLine(fields, *found->answer, money);
        const bool accepted = onSubmit && onSubmit(line);
        // onSubmit can end this object, so the check comes before m_services is touched. Leaving
        // here keeps the record in the journal.
        if (watch.ended())
            co_return RefundOutcome::NotRecorded;
        if (!accepted) {
            Notice notice;
            notice.kind = NoticeKind::Error;
            notice.text = refundNotRecordedText(found->montoBs, found->answer->referenciaDelBanco);
            notice.duration = std::nullopt;
            m_services.notices.show(notice);
            co_return RefundOutcome::NotRecorded;
        }
        // Removed only after the line was accepted; doing it earlier would lose the record of a
        // refund that no return shows.
        m_services.journal.remove(clientUuid);
        emit changed();
        co_return RefundOutcome::Recorded;
    }
    const ChangeAttempt attempt = *found;
    const RefundOutcome outcome = co_await sendAndRecord(attempt, fields, money, pidePin, onSubmit);
    co_return outcome;
}

QCoro::Task<RefundOutcome> MobileRefund::sendAndRecord(
    ChangeAttempt attempt, RefundFields fields, PanelMoney money, bool pidePin, SubmitPayment onSubmit)
{
    // Taken before the first suspension, so it covers the PIN wait, the send and onSubmit. The
    // parameters are values because the coroutine can outlive its caller's arguments.
    const auto watch = m_liveness.watch();
    std::optional<ChangeAuthorization> authorization;
    if (pidePin) {
        const double monto = attempt.montoBs;
        authorization = co_await authorize(monto);
        // A refused PIN leaves before m_sending is raised, so there is no state to undo and no
        // signal to give.
        if (watch.ended() || !authorization)
            co_return RefundOutcome::NotSent;
    }

    // Raised and announced before the wait, so that listeners see isSending() as true while the
    // send is running.
    m_sending = true;
    emit changed();
    const SendResult result = co_await sendChangeAttempt(m_services, attempt, authorization);
    // The object is gone and its members can't be touched, so the result can't be handled here.
    // NoAnswer is returned because the money may have left.
    if (watch.ended())
        co_return RefundOutcome::NoAnswer;
    m_sending = false;

    // NotOut and Unrecorded leave this value as it is, since no money moved in either case.
    RefundOutcome outcome = RefundOutcome::NotSent;
    switch (result.kind) {
    case SendResult::Kind::Out: {
        m_aviso.reset();
        m_failedForGood = false;
        const PaymentValidation& answer = *result.answer;
        const PaymentSubmission line = providerRefundLine(fields, answer, money);
        const bool accepted = onSubmit && onSubmit(line);
        if (watch.ended())
            co_return RefundOutcome::NotRecorded;
        if (!accepted) {
            // The record keeps it, marked for review, until someone deals with it.
            if (auto out = m_services.journal.find(attempt.clientUuid)) {
                // The record is looked up again because attempt is a copy taken before the send.
                // Once marked, intentoPendiente and the reuse loop in enviar skip it.
                out->needsReview = true;
                m_services.journal.put(*out);
            }
            Notice notice;
            notice.kind = NoticeKind::Error;
            notice.text = refundNotRecordedText(attempt.montoBs, answer.referenciaDelBanco);
            notice.duration = std::nullopt;
            m_services.notices.show(notice);
            outcome = RefundOutcome::NotRecorded;
            break;
        }
        m_services.journal.remove(attempt.clientUuid);
        // Any other state still counts as Recorded, because the line is in the return, but the
        // cashier gets a warning. trimmed() drops the leading space left when mensaje is empty.
        if (answer.estado == ESTADO_ENVIADO)
            m_services.notices.success(
                u"Reembolso enviado por SiTef: %1."_s.arg(formatBs(attempt.montoBs)), 8s, kNoteId);
        else
            m_services.notices.warning(
                (answer.mensaje + u" El reembolso queda para revisar; no se manda otra vez."_s).trimmed(), 12s,
                kNoteId);
        outcome = RefundOutcome::Recorded;
        break;
    }
    case SendResult::Kind::NotOut: {
        m_failedForGood = true;
        // The prefix is added only when an answer came back; otherwise the message stands alone.
        const QString text = result.answer ? u"El reembolso no salió: "_s + result.message : result.message;
        m_aviso = Aviso { false, text };
        m_services.notices.error(text, 10s, kNoteId);
        break;
    }
    case SendResult::Kind::NoAnswer:
        outcome = RefundOutcome::NoAnswer;
        m_aviso = Aviso { true, REEMBOLSO_SIN_RESPUESTA };
        // An attempt without this flag stays unmarked, so enviar can match it by fingerprint and
        // repeat it under the same id.
        if (attempt.loaded) {
            if (auto still = m_services.journal.find(attempt.clientUuid)) {
                still->needsReview = true;
                m_services.journal.put(*still);
            }
        }
        m_services.notices.error(REEMBOLSO_SIN_RESPUESTA, 12s, kNoteId);
        break;
    case SendResult::Kind::Unrecorded:
        m_aviso = Aviso { false, kNotRecorded };
        m_services.notices.error(kNotRecorded, 10s, kNoteId);
        break;
    }
    // One signal serves every case of the switch; the early returns above skip it because the
    // object has ended.
    emit changed();
    co_return outcome;
}

} // namespace talmir::payments
