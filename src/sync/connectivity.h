#pragma once

// Whether the server can be reached, as the last calls saw it: the state every screen reads (banners,
// online and offline decisions) and the listeners told when the connection comes back.

#include "platform/clock.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <optional>

namespace talmir::sync {

struct ConnectivityState
{
    bool online = true; // the last call that reached the server succeeded or was answered
    qint64 lastCheckAt = 0; // ms since the epoch of the last setter that decided online or offline
    std::optional<qint64> lastSuccessAt; // last successful contact; kept while offline
    bool servidorLento = false; // reachable but slow (time-out, 502, 503, 504)
    QString servidorLentoPor; // who saw it slow ("cola", "latido", "venta"); empty when not slow

    bool operator==(const ConnectivityState&) const = default;
};

// Who reports on the connection.
namespace ConnectivitySource {
inline const QString cola = QStringLiteral("cola"); // the upload round and the till uploads
inline const QString latido = QStringLiteral("latido"); // the heartbeat and the pull loop
inline const QString venta = QStringLiteral("venta"); // the online sale post
} // namespace ConnectivitySource

// The notice shown while the server is slow but reachable; its id keeps it from stacking.
inline const QString AVISO_SERVIDOR_LENTO
    = QStringLiteral("El servidor está tardando; la venta quedó guardada y se sube sola");
inline const QString AVISO_SERVIDOR_LENTO_ID = QStringLiteral("servidor-lento");

// One per process, handed to everything that reads or writes the state.
class Connectivity : public QObject
{
    Q_OBJECT

public:
    explicit Connectivity(const Clock& clock, QObject* parent = nullptr);

    // The state, or the initial one (online, never checked) while no setter ran yet.
    ConnectivityState state() const;
    bool hasState() const { return m_state.has_value(); }
    bool isCurrentlyOnline() const;

    // Online now; the connection-is-back listeners run first when the state was offline.
    void setConnectivityOnline();
    void setConnectivityOffline();
    void setServerSlow(const QString& source);
    // Clears the slow mark; "latido" does not clear a mark another source set.
    void setServerResponsive(const QString& source);

    // One failed call: slow server (a time-out counts here), else network failure → offline, else
    // the server answered → online.
    void noteConnectivityFromError(const std::exception_ptr& error, const QString& source);
    // True, with the state set, when the error means the server cannot be reached or is too slow.
    bool stopsTheRound(const std::exception_ptr& error, const QString& source = ConnectivitySource::cola);

    // Adds a connection-is-back listener; the function returned removes it.
    std::function<void()> alVolverLaConexion(std::function<void()> listener);

signals:
    void changed(const talmir::sync::ConnectivityState& state);

private:
    void write(const ConnectivityState& state);
    qint64 nowMs() const;

    const Clock& m_clock;
    std::optional<ConnectivityState> m_state;
    std::map<quint64, std::function<void()>> m_listeners;
    quint64 m_nextListener = 0;
};

} // namespace talmir::sync
