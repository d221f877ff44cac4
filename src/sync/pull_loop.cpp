/*
 * Runs the background pull as a cycle: a one-shot timer calls fire, fire launches the coroutine
 * run, and run arms the next timer when it ends. Two guards cross every suspension of run: the
 * shared alive flag tells whether the object still exists, and the generation number tells whether
 * stop or a new start has overtaken the run. The failure count and the last Retry-After feed the
 * next wait. Connectivity is updated from network signals and from the outcome of runs that are
 * still current.
 */
#include "sync/pull_loop.h"

#include "data/catalog_index.h"
#include "data/catalog_repository.h"
#include "sync/backoff.h"
#include "sync/connectivity.h"
#include "sync/synced_queries.h"
#include "sync/till_journal_upload.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcPullLoop, "talmir.sync.pullloop")

namespace talmir::sync {

namespace {

// Two loops (a frame mounted again while the old one's run ends) never pull at the same time.
int s_runsInProgress = 0;

// The failure of the step itself: the server's answer is read from it, not from the bootstrap's
// wrapping (whose own status tests look at the outer error only).
std::exception_ptr stepFailure(const std::exception_ptr& failure)
{
    // Rethrowing is the way to look at the type behind an exception_ptr. A step error without a
    // cause, or an exception of another type, comes back as it was given.
    try {
        std::rethrow_exception(failure);
    } catch (const BootstrapStepError& error) {
        if (error.cause())
            return error.cause();
    } catch (...) { }
    return failure;
}

} // namespace

PullLoop::PullLoop(PullLoopContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
    if (!m_context.random)
        m_context.random = systemRandom();
}

// A suspended run holds its own reference to m_alive, so it can resume after this object is gone,
// read false and leave without touching a member. It then skips its own decrement, so the
// process-wide count is given back here; otherwise no other loop could pull again.
PullLoop::~PullLoop()
{
    *m_alive = false;
    if (m_running)
        --s_runsInProgress;
}

bool PullLoop::anyRunInProgress()
{
    return s_runsInProgress > 0;
}

qint64 PullLoop::nextDelay(int failures, std::optional<qint64> retryAfterMs, const RandomSource& random)
{
    // With a Retry-After of two hours, asked is cut to 3,600,000 ms and beats the back-off, which
    // is capped at 600,000. Without one it counts as 0 and the back-off decides.
    const qint64 backoff = backoffDelay(kPullBaseMs, failures, kPullCapMs);
    const qint64 asked = std::min(retryAfterMs.value_or(0), kRetryAfterCapMs);
    return withJitter(std::max(backoff, asked), 0.2, random);
}

void PullLoop::start(const QString& branchId, const QString& terminalId)
{
    if (branchId.isEmpty()) {
        stop();
        return;
    }
    // Starting again with the same pair keeps the pending timer and the failure count; a different
    // pair goes through stop first.
    if (m_started && m_branch == branchId && m_terminal == terminalId)
        return;
    stop();
    m_started = true;
    m_branch = branchId;
    m_terminal = terminalId;
    connect(&m_context.reachability, &NetworkReachability::online, this, &PullLoop::wentOnline);
    connect(&m_context.reachability, &NetworkReachability::offline, this, &PullLoop::wentOffline);
    // The signals connected above report changes only, so a network already down at this point has
    // to be read directly.
    if (!m_context.reachability.isOnline())
        m_context.bootstrap.context().sync.connectivity.setConnectivityOffline();
    schedule(kPullFirstMs + spread());
    // The catalogue's search index is built now, off the screen's thread, rather than at the first keystroke.
    try {
        auto warming = data::prepareCatalogIndex(m_context.bootstrap.context().sync.db);
        Q_UNUSED(warming);
    } catch (const std::exception& error) {
        qCWarning(lcPullLoop) << "search index not prepared:" << error.what();
    }
}

void PullLoop::stop()
{
    m_started = false;
    // A run under way is not cancelled: it finishes, finds its generation outdated and does not
    // schedule another.
    ++m_generation;
    m_timer.reset();
    m_dueAt.reset();
    // Without this, the next start would connect the slots a second time.
    disconnect(&m_context.reachability, nullptr, this, nullptr);
}

std::optional<qint64> PullLoop::scheduledInMs() const
{
    if (!m_dueAt || !m_timer || !m_timer->isActive())
        return std::nullopt;
    return m_context.bootstrap.context().sync.clock.now().msecsTo(*m_dueAt);
}

qint64 PullLoop::spread() const
{
    return static_cast<qint64>(m_context.random() * static_cast<double>(kPullSpreadMs));
}

void PullLoop::schedule(qint64 delayMs)
{
    // The timer carries the generation it was armed in, so fire can tell a timeout from before a
    // stop. Assigning m_timer replaces the earlier timer, which leaves one pending run at a time.
    const auto generation = m_generation;
    m_dueAt = m_context.bootstrap.context().sync.clock.now().addMSecs(delayMs);
    m_timer = m_context.timers.start(std::chrono::milliseconds(delayMs), [this, generation] { fire(generation); });
}

void PullLoop::fire(quint64 generation)
{
    if (!m_started || generation != m_generation)
        return;
    m_dueAt.reset();
    if (m_running || anyRunInProgress()) {
        // Another run is on: try again later rather than never.
        schedule(nextDelay(m_failures, m_retryAfter, m_context.random));
        return;
    }
    auto alive = m_alive;
    run(generation, alive);
}

QCoro::Task<> PullLoop::run(quint64 generation, std::shared_ptr<bool> alive)
{
    m_running = true;
    ++s_runsInProgress;
    auto& sync = m_context.bootstrap.context().sync;
    std::exception_ptr failure;
    try {
        int applied = 0;
        try {
            // Local work that needs no server, so prices fall due even when the pull then fails.
            // An error here is logged and the pull goes on.
            applied = data::aplicarPreciosQueEntraronEnVigencia(sync.db, sync.clock);
        } catch (const std::exception& error) {
            qCWarning(lcPullLoop) << "scheduled prices not applied:" << error.what();
        }
        if (applied > 0 && m_context.cache)
            refrescarLoSincronizado(*m_context.cache);
        BootstrapOptions options;
        options.branchId = m_branch;
        options.terminalId = m_terminal;
        options.alcance = ALCANCE_LO_QUE_TOCA;
        co_await m_context.bootstrap.runBootstrap(options);
    } catch (...) {
        // Kept for later, because the alive flag must be read before any member is used, whatever
        // the outcome.
        failure = std::current_exception();
    }
    if (!*alive)
        co_return; // the destructor has given the run back
    // A run overtaken by stop or start still updates the failure count and Retry-After, but leaves
    // connectivity alone.
    const bool current = m_started && generation == m_generation;
    try {
        if (!failure) {
            m_failures = 0;
            m_retryAfter.reset();
            if (current) {
                sync.connectivity.setConnectivityOnline();
                sync.connectivity.setServerResponsive(ConnectivitySource::latido);
                if (m_context.cache)
                    refrescarLoSincronizado(*m_context.cache);
                // An exception from this call is logged below; failure stays empty, so the pull
                // still counts as a success.
                co_await subirLoDeLaCaja(sync);
            }
        } else {
            const auto cause = stepFailure(failure);
            if (current)
                sync.connectivity.noteConnectivityFromError(cause, ConnectivitySource::latido);
            ++m_failures;
            m_retryAfter = retryAfterMs(cause, sync.clock.now());
        }
    } catch (const std::exception& error) {
        qCWarning(lcPullLoop) << "after the pull:" << error.what();
    }
    // The upload was another suspension, so the object may have gone in the meantime.
    if (!*alive)
        co_return;
    // Both are released before the signal, so a slot that asks finds no run in progress for this
    // loop.
    m_running = false;
    --s_runsInProgress;
    emit pullFinished(!failure);
    // A slot of pullFinished may have stopped, restarted or deleted the loop, hence the third look
    // at the flag and the generation.
    if (*alive && m_started && generation == m_generation)
        schedule(nextDelay(m_failures, m_retryAfter, m_context.random));
}

// Forgets the earlier failures and replaces the pending timer, so a wait of up to ten minutes
// shrinks to less than 20 s.
void PullLoop::wentOnline()
{
    if (!m_started)
        return;
    m_failures = 0;
    m_retryAfter.reset();
    // A run under way schedules the next one when it ends.
    if (!m_running)
        schedule(spread());
}

void PullLoop::wentOffline()
{
    if (m_started)
        m_context.bootstrap.context().sync.connectivity.setConnectivityOffline();
}

} // namespace talmir::sync
