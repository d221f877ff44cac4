/*
 * Takes one payment at a time from typed fields to an accepted line of the charge. probe() sets
 * m_conexion, and offered() and canValidate() give nothing unless it is CONEXION_LISTA. validate()
 * sends the request, passes a good answer to use(), turns a refusal into an alert, and probes
 * again unless the network failed. Both coroutines take a liveness watch before they wait and test
 * it first on resuming, because the model may be gone by then.
 */
#include "payments/payment_validation_form.h"

#include "core/chained_error.h"

using namespace Qt::StringLiterals;

namespace talmir::payments {

ValidationFormModel::ValidationFormModel(ValidationFormContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{ }

void ValidationFormModel::setDue(double remainingBs, const PanelMoney& money, const QStringList& usadas)
{
    m_context.remainingBs = remainingBs;
    m_context.money = money;
    m_context.usadas = usadas;
    emit changed();
}

QList<UnusedPayment> ValidationFormModel::offered() const
{
    if (m_conexion != CONEXION_LISTA)
        return {};
    return offeredUnusedPayments(m_unused, m_context.metodo, m_context.servicio, m_context.usadas);
}

QString ValidationFormModel::check(const ValidationFields& fields) const
{
    return validationCheck(m_context.servicio, fields, m_context.remainingBs);
}

bool ValidationFormModel::canValidate(const ValidationFields& fields) const
{
    return !m_validating && m_conexion == CONEXION_LISTA && check(fields).isEmpty();
}

void ValidationFormModel::setManual(bool manual)
{
    if (manual == m_manual)
        return;
    m_manual = manual;
    emit changed();
}

QString ValidationFormModel::manualWarning() const
{
    if (m_conexion == CONEXION_SIN)
        return u"Registro a mano: sin conexión, el pago queda «sin validar» hasta que alguien lo confirme contra el "
               u"banco."_s;
    return u"Registro a mano: SiTef no pudo responder, así que el pago queda «sin validar» hasta que alguien lo "
           u"confirme contra el banco."_s;
}

// Does not signal: callers emit changed() once the rest of their state is set. An empty text hides
// the alert.
void ValidationFormModel::showAlert(const ValidationAlert& alert)
{
    m_alert = alert;
    m_alertShown = !alert.text.isEmpty();
}

QCoro::Task<> ValidationFormModel::probe()
{
    const auto watch = m_liveness.watch();
    // Probes can overlap, and only the newest may write: if round 1 answers after round 2 has
    // started, it finds m_probeRound at 2 and is dropped.
    const int round = ++m_probeRound;
    m_conexion = CONEXION_PROBANDO;
    emit changed();
    QString conexion = CONEXION_LISTA;
    std::optional<QList<UnusedPayment>> unused;
    try {
        unused = co_await m_context.service.listarPagosSinUsar(PAYMENT_LIST_PROBE_TIMEOUT);
    } catch (const std::exception& error) {
        // Other errors leave the form ready with an empty list, so validating stays possible.
        if (isNetworkFailure(error))
            conexion = CONEXION_SIN;
    }
    if (watch.ended() || round != m_probeRound)
        co_return;
    m_conexion = conexion;
    m_unused = unused.value_or(QList<UnusedPayment>());
    emit changed();
}

QCoro::Task<bool> ValidationFormModel::validate(ValidationFields fields)
{
    if (!canValidate(fields))
        co_return false;
    const auto watch = m_liveness.watch();
    ValidationRequest request = validationRequestOf(m_context.servicio, m_context.metodo, fields);
    // Taken before the id and the cashier are filled in, so neither changes it. A retry with the
    // same fingerprint repeats the kept id; otherwise a new one is made.
    const QString fingerprint = validationFingerprint(request);
    request.clientUuid
        = fingerprint == m_keptFingerprint && !m_keptUuid.isEmpty() ? m_keptUuid : makeUuid(m_context.newUuid);
    request.cajeroId = m_context.cajeroId ? m_context.cajeroId() : QString();
    m_validating = true;
    showAlert({});
    emit changed();

    std::optional<PaymentValidation> answer;
    std::exception_ptr failure;
    try {
        answer = co_await m_context.service.validarPago(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (watch.ended())
        co_return false;
    m_validating = false;

    bool taken = false;
    if (answer && answer->ok) {
        // The attempt is closed before use(), even if the caller then declines the line. The
        // server's amount wins over the typed one.
        m_keptFingerprint.clear();
        m_keptUuid.clear();
        taken
            = use(answer->id, answer->montoBs.value_or(request.monto), answer->referencia, answer->referenciaDelBanco);
    } else if (answer) {
        // Only an unanswered bank keeps the attempt; after any other refusal the next try gets its
        // own id.
        const bool keep = answer->estado == ESTADO_SIN_RESPUESTA;
        m_keptFingerprint = keep ? fingerprint : QString();
        m_keptUuid = keep ? request.clientUuid : QString();
        showAlert(validationAlert(*answer, keep));
    } else if (isNetworkFailure(failure)) {
        // No answer: the bank may have taken the payment under this id, so the next try asks with it again.
        m_keptFingerprint = fingerprint;
        m_keptUuid = request.clientUuid;
        m_conexion = CONEXION_SIN;
    } else {
        m_keptFingerprint.clear();
        m_keptUuid.clear();
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            message = errorMessage(error);
        } catch (...) {
            message = u"No se pudo validar el pago."_s;
        }
        showAlert({ message, true });
    }
    emit changed();
    // Skipped offline, since probe() would reset the state to CONEXION_PROBANDO and withdraw the
    // manual form's offer. It is not awaited, so the caller gets its result without waiting for
    // the list.
    if (m_conexion != CONEXION_SIN)
        probe();
    co_return taken;
}

bool ValidationFormModel::use(
    const QString& id, double montoBs, const QString& referencia, const QString& referenciaDelBanco)
{
    const QString reference = !referencia.isEmpty() ? referencia : referenciaDelBanco;
    const EntryResult entry
        = validatedPaymentEntry(m_context.metodo, montoBs, id, reference, m_context.remainingBs, m_context.money);
    if (!entry.submission) {
        showAlert({ entry.error, false });
        emit changed();
        return false;
    }
    // onSubmit is the caller's code and may destroy this model, so no member is touched after it
    // until the watch is tested. Without an onSubmit the line counts as refused.
    const auto watch = m_liveness.watch();
    const bool accepted = m_context.onSubmit && m_context.onSubmit(*entry.submission);
    if (watch.ended())
        return accepted;
    if (accepted) {
        showAlert({});
        emit this->accepted(validatedPaymentConfirmation(montoBs, reference));
    }
    emit changed();
    return accepted;
}

} // namespace talmir::payments
