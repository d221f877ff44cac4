#pragma once

// The upload loop: rounds while anything waits to go up, at once after a round that changed the
// pending count, otherwise after 20 s, backing off to 40, 80, 160 and 300 s after failing rounds
// (±20 %); after the connection comes back the first round waits a random 0 to 20 s so that the
// tills of a branch do not all call at once.

#include "core/liveness.h"
#include "core/query_cache.h"
#include "sync/connectivity.h"
#include "sync/random_source.h"
#include "sync/timers.h"
#include "sync/upload_round.h"

#include <QObject>

#include <memory>
#include <optional>

namespace talmir::sync {

inline constexpr qint64 PUSH_BACKOFF_LADDER[] { 20'000, 40'000, 80'000, 160'000, 300'000 };
inline constexpr qint64 kAfterReconnectMaxMs = 20'000;
inline constexpr std::chrono::milliseconds kPendingRecount { 30'000 };

// The ladder's rung min(failures, 4), ±20 %.
qint64 nextPushDelay(int failingRounds, const RandomSource& random = {});

struct UploadLoopContext
{
    UploadRound& round;
    Connectivity& connectivity;
    Timers& timers;
    RandomSource random;
    // Told to read again after every round; its pending-count key also wakes the loop. May be null.
    QueryCache* cache = nullptr;
};

class UploadLoop : public QObject
{
    Q_OBJECT

public:
    explicit UploadLoop(UploadLoopContext context, QObject* parent = nullptr);
    ~UploadLoop() override;

    // Mounted with the branch of the terminal context (none until it is known: rounds then skip the
    // stock refresh). Starting again with another branch restarts the loop.
    void start(const std::optional<QString>& branchId);
    void stop();
    bool isStarted() const { return m_started; }

    // Something may have been queued or sent: the count is read again and the loop restarts when it
    // changed. Also called every 30 s and whenever the pending count is invalidated.
    void pendingMayHaveChanged();

    int failingRounds() const { return m_failures; }
    qint64 pendingCount() const { return m_count; }
    bool roundRunning() const { return m_roundRunning; }
    // When the next round is due; none when nothing is scheduled.
    std::optional<qint64> scheduledInMs() const;

signals:
    void roundFinished(const talmir::sync::RoundResult& result);

private:
    void restart();
    void schedule(qint64 delayMs);
    void fire(quint64 generation);
    QCoro::Task<> runRound(quint64 generation, Liveness::Watch watch);
    void armRecount();
    qint64 readCount() const;

    UploadLoopContext m_context;
    bool m_started = false;
    std::optional<QString> m_branch;
    quint64 m_generation = 0;
    int m_failures = 0;
    qint64 m_count = 0;
    bool m_lastOnline = true;
    bool m_roundRunning = false;
    bool m_ownInvalidation = false;
    std::unique_ptr<SingleShot> m_timer;
    std::optional<QDateTime> m_dueAt;
    std::unique_ptr<SingleShot> m_recount;
    Liveness m_liveness;
};

} // namespace talmir::sync
