/*
 * Probes the server with one list query and publishes the result through changed(). Activation and
 * reprobar() each start a probe, which announces itself as running first and reports its result
 * after the wait, unless a newer probe has begun.
 */
#include "payments/vuelto_connection.h"

#include "payments/payment_validation.h"

namespace talmir::payments {

VueltoConnection::VueltoConnection(PaymentValidationService& service, QObject* parent)
    : QObject(parent)
    , m_service(service)
{ }

void VueltoConnection::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        reprobar();
}

void VueltoConnection::reprobar()
{
    if (!m_active)
        return;
    probe();
}

QCoro::Task<> VueltoConnection::probe()
{
    QPointer<VueltoConnection> self(this);
    const int round = ++m_round;
    m_probing = true;
    m_conexion = CONEXION_PROBANDO;
    emit changed();

    QString conexion = CONEXION_LISTA;
    std::optional<int> pendientes;
    try {
        const auto list = co_await m_service.listarVueltosSinConfirmar(PAYMENT_LIST_PROBE_TIMEOUT);
        pendientes = static_cast<int>(list.size());
    } catch (const std::exception& error) {
        if (isNetworkFailure(error))
            conexion = CONEXION_SIN;
    }
    // The object may be gone after the wait, so self is tested before m_round is read.
    if (!self || round != m_round)
        co_return;
    m_probing = false;
    m_conexion = conexion;
    // A failed probe keeps the last known count.
    if (pendientes)
        m_pendientes = *pendientes;
    emit changed();
}

} // namespace talmir::payments
