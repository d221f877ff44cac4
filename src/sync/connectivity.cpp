/*
 * Holds the last known reachability of the server as one optional state and emits changed() when a
 * write alters it. The setters edit a copy of the current state and hand it to write(), while the
 * two error classifiers pick the setter that fits an exception. "Slow" is kept apart from
 * "online", so a server can be both.
 */
#include "sync/connectivity.h"

#include "core/backend_error.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcConnectivity, "talmir.sync.connectivity")

namespace talmir::sync {

Connectivity::Connectivity(const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{ }

ConnectivityState Connectivity::state() const
{
    return m_state.value_or(ConnectivityState {});
}

bool Connectivity::isCurrentlyOnline() const
{
    return !m_state || m_state->online;
}

qint64 Connectivity::nowMs() const
{
    return m_clock.now().toMSecsSinceEpoch();
}

void Connectivity::write(const ConnectivityState& state)
{
    // The comparison includes lastCheckAt, so a repeated online report at a later millisecond
    // still emits.
    const bool same = m_state && *m_state == state;
    m_state = state;
    if (!same)
        emit changed(state);
}

void Connectivity::setConnectivityOnline()
{
    // Listeners run before the write, so isCurrentlyOnline() is still false inside them. The first
    // report ever finds no state and calls none.
    if (m_state && !m_state->online) {
        // A copy: a listener may remove itself or others while they run.
        const auto listeners = m_listeners;
        for (const auto& [id, listener] : listeners) {
            try {
                listener();
            } catch (const std::exception& error) {
                qCWarning(lcConnectivity).noquote()
                    << QStringLiteral("[conectividad] un aviso de «volvió la conexión» falló:") << error.what();
            } catch (...) {
                qCWarning(lcConnectivity).noquote()
                    << QStringLiteral("[conectividad] un aviso de «volvió la conexión» falló:");
            }
        }
    }
    // Read after the listeners, so a change they made is kept. The slow mark is left alone here.
    auto next = state();
    next.online = true;
    next.lastCheckAt = nowMs();
    next.lastSuccessAt = next.lastCheckAt;
    write(next);
}

void Connectivity::setConnectivityOffline()
{
    auto next = state();
    next.online = false;
    next.lastCheckAt = nowMs();
    next.servidorLento = false;
    next.servidorLentoPor.clear();
    write(next);
}

void Connectivity::setServerSlow(const QString& source)
{
    // The first source keeps the mark: if "venta" set it, a later "cola" changes nothing.
    if (m_state && m_state->servidorLento)
        return;
    auto next = state();
    next.servidorLento = true;
    next.servidorLentoPor = source;
    write(next);
}

void Connectivity::setServerResponsive(const QString& source)
{
    if (!m_state || !m_state->servidorLento)
        return;
    // With a mark set by "cola", a good heartbeat leaves the server marked slow.
    if (source == ConnectivitySource::latido && m_state->servidorLentoPor != ConnectivitySource::latido)
        return;
    auto next = *m_state;
    next.servidorLento = false;
    next.servidorLentoPor.clear();
    write(next);
}

void Connectivity::noteConnectivityFromError(const std::exception_ptr& error, const QString& source)
{
    // Slow is tested first, so a time-out does not put the till offline.
    if (isServerTardando(error))
        setServerSlow(source);
    else if (isNetworkError(error))
        setConnectivityOffline();
    else
        setConnectivityOnline();
}

bool Connectivity::stopsTheRound(const std::exception_ptr& error, const QString& source)
{
    if (isServerTardando(error)) {
        setServerSlow(source);
        return true;
    }
    if (isNetworkError(error)) {
        setConnectivityOffline();
        return true;
    }
    // Unlike noteConnectivityFromError(), an answered error leaves the state untouched.
    return false;
}

std::function<void()> Connectivity::alVolverLaConexion(std::function<void()> listener)
{
    const auto id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    // The QPointer makes the remover harmless once this object is destroyed.
    return [self = QPointer<Connectivity>(this), id] {
        if (self)
            self->m_listeners.erase(id);
    };
}

} // namespace talmir::sync
