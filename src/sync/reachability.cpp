/*
 * Reduces the platform's several reachability levels to online or offline, and signals only when
 * that answer flips. Listeners therefore ask isOnline once for the starting state and follow the
 * signals afterwards.
 */
#include "sync/reachability.h"

#include <QNetworkInformation>

namespace talmir::sync {

namespace {

bool reachable(QNetworkInformation::Reachability reachability)
{
    // Only the local network (or none) means the server cannot be reached.
    return reachability == QNetworkInformation::Reachability::Online
        || reachability == QNetworkInformation::Reachability::Unknown;
}

} // namespace

SystemReachability::SystemReachability(QObject* parent)
    : NetworkReachability(parent)
{
    // instance() is null until a backend is loaded. When none loads, m_online keeps its initial
    // true and no signal is ever emitted.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return;
    auto* information = QNetworkInformation::instance();
    if (!information)
        return;
    m_online = reachable(information->reachability());
    connect(information, &QNetworkInformation::reachabilityChanged, this,
        [this](QNetworkInformation::Reachability reachability) {
            const bool now = reachable(reachability);
            // A move between two levels on the same side, such as Disconnected to Local, is not
            // reported.
            if (now == m_online)
                return;
            m_online = now;
            if (now)
                emit online();
            else
                emit offline();
        });
}

bool SystemReachability::isOnline() const
{
    return m_online;
}

void ManualReachability::setOnline(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    // The parameter hides the signal of the same name, hence this->.
    if (online)
        emit this->online();
    else
        emit offline();
}

} // namespace talmir::sync
