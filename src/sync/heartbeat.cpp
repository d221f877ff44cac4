#include "sync/heartbeat.h"

namespace talmir::sync {

Heartbeat::Heartbeat(HeartbeatContext context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{ }

Heartbeat::~Heartbeat()
{
    m_liveness.end();
    stop();
}

void Heartbeat::start()
{
    if (m_started)
        return;
    m_started = true;
    ++m_generation;
    m_timer = m_context.timers.start(kHeartbeatFirst, [this] { tick(); });
    // The connection coming back forces a probe, unless it is this probe's own answer that brought it.
    m_unsubscribe = m_context.connectivity.alVolverLaConexion([this] {
        if (!m_deciding)
            probe(true);
    });
    connect(&m_context.reachability, &NetworkReachability::online, this, [this] { probe(true); });
}

void Heartbeat::stop()
{
    m_started = false;
    ++m_generation;
    m_timer.reset();
    if (m_unsubscribe) {
        m_unsubscribe();
        m_unsubscribe = nullptr;
    }
    disconnect(&m_context.reachability, nullptr, this, nullptr);
}

void Heartbeat::tick()
{
    if (!m_started)
        return;
    m_timer = m_context.timers.start(kHeartbeatEvery, [this] { tick(); });
    probe(false);
}

void Heartbeat::probe(bool forzar)
{
    if (!m_started)
        return;
    const auto watch = m_liveness.watch();
    runProbe(forzar, m_generation, watch);
}

QCoro::Task<> Heartbeat::runProbe(bool forzar, quint64 generation, Liveness::Watch watch)
{
    CashierProbe result;
    try {
        result = co_await m_context.cashiers.refrescarCajeros(forzar);
    } catch (...) {
        co_return; // the probe itself never fails; nothing to decide
    }
    if (watch.ended() || !m_started || generation != m_generation)
        co_return;
    switch (result.outcome) {
    case CashierProbe::Outcome::Skipped:
        break;
    case CashierProbe::Outcome::Reached:
        m_deciding = true;
        m_context.connectivity.setConnectivityOnline();
        m_deciding = false;
        m_context.connectivity.setServerResponsive(ConnectivitySource::latido);
        break;
    case CashierProbe::Outcome::Unreachable:
        // The same reading as the uploads': a slow or unavailable server is slow, no answer is offline.
        m_context.connectivity.noteConnectivityFromError(result.error, ConnectivitySource::latido);
        break;
    }
    emit probed(result.outcome);
}

} // namespace talmir::sync
