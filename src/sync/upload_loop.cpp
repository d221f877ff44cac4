/*
 * Keeps upload rounds going while tickets are pending: restart() reads the count and schedules a
 * round, fire() starts it, and runRound() either restarts on a changed count or schedules the next
 * try with a growing delay. Connectivity changes, cache changes and a periodic recount also lead
 * to restart(). A generation number, raised by restart() and stop(), makes older timers and rounds
 * schedule nothing.
 */
#include "sync/upload_loop.h"

#include "data/sync_marks_repository.h"
#include "sync/backoff.h"
#include "sync/synced_queries.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcUploadLoop, "talmir.sync.uploadloop")

namespace talmir::sync {

qint64 nextPushDelay(int failingRounds, const RandomSource& random)
{
    // Keeps the index within the ladder: 7 failing rounds use rung 4, the same as 4 do.
    const int rung = std::clamp(failingRounds, 0, 4);
    return withJitter(PUSH_BACKOFF_LADDER[rung], 0.2, random);
}

UploadLoop::UploadLoop(UploadLoopContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
    if (!m_context.random)
        m_context.random = systemRandom();
    connect(&m_context.connectivity, &Connectivity::changed, this, [this](const ConnectivityState& state) {
        if (m_started && state.online != m_lastOnline)
            restart();
    });
    if (m_context.cache) {
        // Changes signalled during the loop's own invalidation are skipped, since runRound()
        // compares the count itself right afterwards.
        connect(m_context.cache, &QueryCache::changed, this, [this](const QStringList& key) {
            if (!m_ownInvalidation && keyStartsWith(key, pendingCountQueryKey))
                pendingMayHaveChanged();
        });
    }
}

UploadLoop::~UploadLoop()
{
    m_liveness.end();
}

void UploadLoop::start(const std::optional<QString>& branchId)
{
    if (m_started && m_branch == branchId)
        return;
    m_started = true;
    m_branch = branchId;
    // Set before restart() so that a start while online is not taken for a reconnection and the
    // first round gets no random delay.
    m_lastOnline = m_context.connectivity.state().online;
    armRecount();
    restart();
}

void UploadLoop::stop()
{
    m_started = false;
    ++m_generation;
    m_timer.reset();
    m_recount.reset();
    m_dueAt.reset();
}

void UploadLoop::pendingMayHaveChanged()
{
    if (!m_started)
        return;
    if (readCount() != m_count)
        restart();
}

std::optional<qint64> UploadLoop::scheduledInMs() const
{
    if (!m_dueAt || !m_timer || !m_timer->isActive())
        return std::nullopt;
    return m_context.round.context().clock.now().msecsTo(*m_dueAt);
}

qint64 UploadLoop::readCount() const
{
    try {
        return data::countPendingTickets(m_context.round.context().db);
    } catch (const std::exception& error) {
        qCWarning(lcUploadLoop) << "pending count unreadable:" << error.what();
        // Returning the last known count makes a failed read look like no change, so it triggers
        // no restart.
        return m_count;
    }
}

void UploadLoop::armRecount()
{
    // Replaces its own handle from inside the callback, so the recount repeats until stop() drops
    // it.
    m_recount = m_context.timers.start(kPendingRecount, [this] {
        armRecount();
        pendingMayHaveChanged();
    });
}

void UploadLoop::restart()
{
    ++m_generation;
    m_timer.reset();
    m_dueAt.reset();
    const bool online = m_context.connectivity.state().online;
    const bool justOnline = online && !m_lastOnline;
    m_lastOnline = online;
    m_count = readCount();
    // With nothing pending no timer is left; a cache change or the recount wakes the loop again.
    if (m_count == 0) {
        m_failures = 0;
        return;
    }
    if (online)
        m_failures = 0;
    // After a reconnection the first round waits a random share of the maximum; other restarts run
    // it without delay.
    const qint64 delay
        = justOnline ? static_cast<qint64>(m_context.random() * static_cast<double>(kAfterReconnectMaxMs)) : 0;
    schedule(delay);
}

void UploadLoop::schedule(qint64 delayMs)
{
    const auto generation = m_generation;
    m_dueAt = m_context.round.context().clock.now().addMSecs(delayMs);
    m_timer = m_context.timers.start(std::chrono::milliseconds(delayMs), [this, generation] { fire(generation); });
}

void UploadLoop::fire(quint64 generation)
{
    if (!m_started || generation != m_generation)
        return;
    m_dueAt.reset();
    const auto watch = m_liveness.watch();
    runRound(generation, watch);
}

QCoro::Task<> UploadLoop::runRound(quint64 generation, Liveness::Watch watch)
{
    m_roundRunning = true;
    RoundResult result;
    bool threw = false;
    try {
        result = co_await m_context.round.syncPendingTickets(m_branch);
    } catch (const std::exception& error) {
        threw = true;
        qCInfo(lcUploadLoop) << "upload round failed:" << error.what();
    } catch (...) {
        threw = true;
    }
    // The loop may have been destroyed during the await, so this check must come before any member
    // is touched.
    if (watch.ended())
        co_return;
    m_roundRunning = false;
    if (!m_started || generation != m_generation)
        co_return; // stopped or restarted meanwhile: this round schedules nothing
    // Progress is a lower pending count: the office report alone (queue summary, parked sales) going
    // up is not, or the ladder would never climb while the same rows keep failing.
    const qint64 count = readCount();
    // A round that neither lowers the count nor reports failures leaves the ladder where it was.
    if (threw)
        ++m_failures;
    else if (result.synced > 0 && count < m_count)
        m_failures = 0;
    else if (result.failed > 0)
        ++m_failures;
    emit roundFinished(result);
    // Slots connected to roundFinished run inside the emit and may stop, restart or destroy the
    // loop, so everything is checked again.
    if (watch.ended() || !m_started || generation != m_generation)
        co_return;
    if (m_context.cache) {
        m_ownInvalidation = true;
        invalidateAfterRound(*m_context.cache);
        m_ownInvalidation = false;
    }
    // m_count still holds the value from the last restart. If it was 5 and 2 remain, the loop
    // restarts at once with 2; if it is still 5, the next round waits its backoff delay.
    if (readCount() != m_count) {
        restart();
        co_return;
    }
    schedule(nextPushDelay(m_failures, m_context.random));
}

} // namespace talmir::sync
