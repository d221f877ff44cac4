#include "sync/background_writes.h"

#include "db/background.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QThreadPool>

namespace talmir::sync {

namespace {

// Writes the units in transactions of about `rowsPerTransaction` rows, giving way to the till's own
// writes between units. Returns the milliseconds it took.
qint64 writeUnits(
    db::Database& db, const QList<BackgroundWrites::Unit>& units, const QList<int>& rows, int rowsPerTransaction)
{
    QElapsedTimer timer;
    timer.start();
    qsizetype next = 0;
    while (next < units.size()) {
        db.transaction([&] {
            int written = 0;
            while (next < units.size() && (written == 0 || written + rows[next] <= rowsPerTransaction)) {
                units[next](db);
                written += rows[next];
                ++next;
                db.giveWayToWaitingWriters();
            }
        });
    }
    return timer.elapsed();
}

} // namespace

BackgroundWrites::BackgroundWrites(db::Database& db, PullTimings* timings, int rowsPerTransaction, int maxQueuedRows)
    : m_db(db)
    , m_timings(timings)
    , m_rowsPerTransaction(rowsPerTransaction)
    , m_maxQueuedRows(maxQueuedRows)
{ }

BackgroundWrites::~BackgroundWrites()
{
    // A pull that failed elsewhere still must not leave a write behind it that uses its pages.
    if (m_running.isValid())
        m_running.waitForFinished();
}

QCoro::Task<> BackgroundWrites::add(Unit unit, int rows)
{
    m_queued.append({ std::move(unit), rows });
    m_queuedRows += rows;
    if (m_running.isValid() && !m_running.isFinished() && m_queuedRows < m_maxQueuedRows)
        co_return;
    co_await waitForRunning();
    start();
}

QCoro::Task<> BackgroundWrites::finish()
{
    while (m_running.isValid() || !m_queued.isEmpty()) {
        co_await waitForRunning();
        start();
    }
    // The tail of the log the pull leaves is copied back into the file before the pull ends.
    if (auto* background = m_db.background()) {
        auto copied = background->checkpoint();
        co_await copied;
    }
}

void BackgroundWrites::start()
{
    if (m_queued.isEmpty())
        return;
    QList<Unit> units;
    QList<int> rows;
    for (auto& queued : m_queued) {
        units.append(std::move(queued.unit));
        rows.append(queued.rows);
    }
    m_queued.clear();
    m_queuedRows = 0;
    const int perTransaction = m_rowsPerTransaction;
    if (auto* background = m_db.background()) {
        m_running = background->run(
            [units = std::move(units), rows = std::move(rows), perTransaction](db::Database& connection) mutable {
                const qint64 took = writeUnits(connection, units, rows, perTransaction);
                // The pages written are freed on another thread: the writer is what a large pull waits for.
                QThreadPool::globalInstance()->start([spent = std::move(units)] {});
                return took;
            });
    } else {
        const qint64 took = writeUnits(m_db, units, rows, perTransaction);
        if (m_timings)
            m_timings->writeMs += took;
    }
}

QCoro::Task<> BackgroundWrites::waitForRunning()
{
    if (!m_running.isValid())
        co_return;
    auto running = m_running;
    QElapsedTimer waited;
    waited.start();
    std::exception_ptr failure;
    qint64 took = 0;
    try {
        took = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    m_running = QFuture<qint64>();
    if (m_timings) {
        m_timings->writeWaitMs += waited.elapsed();
        m_timings->writeMs += took;
    }
    if (failure) {
        m_queued.clear();
        m_queuedRows = 0;
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> runOffThread(db::Database& db, BackgroundWrites::Unit work)
{
    auto* background = db.background();
    if (!background) {
        work(db);
        co_return;
    }
    auto done = background->run([work = std::move(work)](db::Database& connection) { work(connection); });
    co_await done;
    done.waitForFinished(); // ended by now: passes on what the work threw
}

QCoro::Task<> writeOffThread(db::Database& db, BackgroundWrites::Unit work)
{
    const BackgroundWrites::Unit inTransaction
        = [work = std::move(work)](db::Database& connection) { connection.transaction([&] { work(connection); }); };
    co_await runOffThread(db, inTransaction);
}

} // namespace talmir::sync
