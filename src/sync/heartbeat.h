#pragma once

// The heartbeat: from boot, while the till is paired, a probe of the server every 30 s (the first
// after 10 s) that asks for the cashier list at most every 2 minutes, and a forced probe whenever the
// connection comes back. It decides, with every upload, whether the till is online; a slow server is
// read as slow, as the uploads read it, not as offline.

#include "core/liveness.h"
#include "sync/cashier_list.h"
#include "sync/connectivity.h"
#include "sync/reachability.h"
#include "sync/timers.h"

#include <QObject>

#include <functional>
#include <memory>

namespace talmir::sync {

inline constexpr std::chrono::milliseconds kHeartbeatFirst { 10'000 };
inline constexpr std::chrono::milliseconds kHeartbeatEvery { 30'000 };

struct HeartbeatContext
{
    CashierList& cashiers;
    Connectivity& connectivity;
    Timers& timers;
    NetworkReachability& reachability;
};

class Heartbeat : public QObject
{
    Q_OBJECT

public:
    explicit Heartbeat(HeartbeatContext context, QObject* parent = nullptr);
    ~Heartbeat() override;

    // Enabled while the till is paired.
    void start();
    void stop();
    bool isStarted() const { return m_started; }

    // One probe now (the ticks and the reconnections call it).
    void probe(bool forzar);

signals:
    void probed(talmir::sync::CashierProbe::Outcome outcome);

private:
    void tick();
    QCoro::Task<> runProbe(bool forzar, quint64 generation, Liveness::Watch watch);

    HeartbeatContext m_context;
    bool m_started = false;
    bool m_deciding = false; // our own probe is turning the state online
    quint64 m_generation = 0;
    std::unique_ptr<SingleShot> m_timer;
    std::function<void()> m_unsubscribe;
    Liveness m_liveness;
};

} // namespace talmir::sync
