#pragma once

// The pages of a large pull written on the database's background connection (db/background.h) while the
// next pages are fetched and read. Pages that arrive while a write runs are written together by the next
// one, in transactions of a bounded size: one commit per page would write the catalogue's index pages
// over and over (a page of 200 products touches some 600 of them), while a sale still gets its turn
// between two pages. A database that has no background connection is written on the spot.

#include "sync/pull_timings.h"

#include "db/database.h"

#include <QFuture>
#include <QList>

#include <QCoroTask>

#include <functional>

namespace talmir::sync {

class BackgroundWrites
{
public:
    // What one page writes, given the connection to write with. Run inside a transaction.
    using Unit = std::function<void(db::Database&)>;

    // `rowsPerTransaction`: a transaction is committed once its units add up to that many rows.
    BackgroundWrites(db::Database& db, PullTimings* timings, int rowsPerTransaction, int maxQueuedRows);
    ~BackgroundWrites(); // waits for a write under way
    BackgroundWrites(const BackgroundWrites&) = delete;
    BackgroundWrites& operator=(const BackgroundWrites&) = delete;

    // Queues a unit of `rows` rows; starts a write when none runs. Waits while too many rows are queued.
    // A failed write throws here or from finish(), and nothing queued after it is written.
    QCoro::Task<> add(Unit unit, int rows);

    // Writes what is queued, waits for every write, and has the log copied back into the file.
    QCoro::Task<> finish();

private:
    struct Queued
    {
        Unit unit;
        int rows = 0;
    };
    void start();
    QCoro::Task<> waitForRunning();

    db::Database& m_db;
    PullTimings* m_timings;
    int m_rowsPerTransaction;
    int m_maxQueuedRows;
    QList<Queued> m_queued;
    int m_queuedRows = 0;
    QFuture<qint64> m_running;
};

// Runs `work` on the database's background connection (on the spot when it has none) and waits for it
// without holding this thread: reading a large table, or a commit of the till's own connection, which may
// wait for the disk, would hold the window.
QCoro::Task<> runOffThread(db::Database& db, BackgroundWrites::Unit work);

// The same, in one transaction.
QCoro::Task<> writeOffThread(db::Database& db, BackgroundWrites::Unit work);

} // namespace talmir::sync
