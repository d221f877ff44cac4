#pragma once

// The pull loop: the background bootstrap (only the steps that are due) about once a minute, doubling
// its wait after each consecutive failure up to 10 minutes and honouring the server's Retry-After (at
// most an hour), then the "control de caja" report after every good pull. One run at a time in the
// whole process; the loop never stops scheduling itself while it is started.

#include "core/query_cache.h"
#include "platform/clock.h"
#include "sync/bootstrap.h"
#include "sync/random_source.h"
#include "sync/reachability.h"
#include "sync/timers.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace talmir::sync {

inline constexpr qint64 kPullBaseMs = 60'000;
inline constexpr qint64 kPullCapMs = 10 * 60'000;
inline constexpr qint64 kPullFirstMs = 5'000;
inline constexpr qint64 kPullSpreadMs = 20'000;
// A server may ask for a pause; the till never waits longer than this for it.
inline constexpr qint64 kRetryAfterCapMs = 60 * 60'000;

struct PullLoopContext
{
    Bootstrap& bootstrap;
    Timers& timers;
    NetworkReachability& reachability;
    RandomSource random;
    QueryCache* cache = nullptr; // told to read the pulled data again; may be null
};

class PullLoop : public QObject
{
    Q_OBJECT

public:
    explicit PullLoop(PullLoopContext context, QObject* parent = nullptr);
    ~PullLoop() override;

    // Nothing without a branch. The first run comes 5 s + up to 20 s after starting.
    void start(const QString& branchId, const QString& terminalId);
    void stop();
    bool isStarted() const { return m_started; }

    int consecutiveFailures() const { return m_failures; }
    std::optional<qint64> retryAfter() const { return m_retryAfter; }
    bool runInProgress() const { return m_running; }
    std::optional<qint64> scheduledInMs() const;

    // A run of some pull loop is in progress in this process.
    static bool anyRunInProgress();

    // The wait after a run: the larger of the back-off and the (capped) Retry-After, ±20 %.
    static qint64 nextDelay(int failures, std::optional<qint64> retryAfterMs, const RandomSource& random);

signals:
    void pullFinished(bool succeeded);

private:
    void schedule(qint64 delayMs);
    void fire(quint64 generation);
    QCoro::Task<> run(quint64 generation, std::shared_ptr<bool> alive);
    void wentOnline();
    void wentOffline();
    qint64 spread() const;

    PullLoopContext m_context;
    QString m_branch;
    QString m_terminal;
    bool m_started = false;
    bool m_running = false;
    quint64 m_generation = 0;
    int m_failures = 0;
    std::optional<qint64> m_retryAfter;
    std::unique_ptr<SingleShot> m_timer;
    std::optional<QDateTime> m_dueAt;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talmir::sync
