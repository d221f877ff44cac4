/*
 * Turns connectivity states into notices by comparing each one with the last, so only transitions
 * speak and repeated states stay silent.
 */
#include "app/connectivity_notices.h"

#include "core/notices.h"

using namespace Qt::StringLiterals;

namespace talmir {

// Takes the present state as already known: a till that starts offline or with a slow server shows
// no notice for it.
ConnectivityNotices::ConnectivityNotices(sync::Connectivity& connectivity, Notices& notices, QObject* parent)
    : QObject(parent)
    , m_notices(notices)
    , m_online(connectivity.state().online)
    , m_slowShown(connectivity.state().online && connectivity.state().servidorLento)
{
    connect(&connectivity, &sync::Connectivity::changed, this, &ConnectivityNotices::follow);
}

void ConnectivityNotices::follow(const sync::ConnectivityState& state)
{
    if (m_online && !state.online) {
        Notice notice;
        notice.text = CONNECTION_LOST_NOTICE;
        notice.icon = u"☕"_s;
        notice.duration = std::chrono::milliseconds(6'000);
        m_notices.show(notice);
    } else if (!m_online && state.online) {
        m_notices.success(CONNECTION_BACK_NOTICE, std::chrono::milliseconds(5'000));
    }
    m_online = state.online;

    // Being offline clears the slow mark, so a server still slow after a reconnection is announced
    // again.
    const bool slow = state.online && state.servidorLento;
    if (slow && !m_slowShown)
        m_notices.info(sync::AVISO_SERVIDOR_LENTO, std::chrono::milliseconds(8'000), sync::AVISO_SERVIDOR_LENTO_ID);
    m_slowShown = slow;
}

} // namespace talmir
