#include "db/background.h"

#include "db/migrations.h"

#include <QLoggingCategory>

#include <sqlite3.h>

Q_LOGGING_CATEGORY(lcBackground, "talmir.db.background")

namespace talmir::db {

Background::Background(
    QString filePath, std::optional<QList<Migration>> migrations, std::shared_ptr<std::atomic_int> writeTurns)
    : m_filePath(std::move(filePath))
    , m_migrations(std::move(migrations))
    , m_writeTurns(std::move(writeTurns))
{
    m_pool.setMaxThreadCount(1);
    // The thread stays: it keeps the connection, and its page cache, for the next pull.
    m_pool.setExpiryTimeout(-1);
}

Background::~Background()
{
    m_pool.waitForDone();
    m_connection.reset();
}

QFuture<void> Background::checkpoint()
{
    if (m_checkpoint.isValid() && !m_checkpoint.isFinished())
        return m_checkpoint;
    m_checkpoint = run([](Database& connection) {
        int logPages = 0;
        int copied = 0;
        const int rc
            = sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            qCWarning(lcBackground) << "checkpoint failed:" << sqlite3_errmsg(connection.handle());
        // The pull is over: the cache it filled goes back until the next one.
        sqlite3_db_release_memory(connection.handle());
    });
    return m_checkpoint;
}

} // namespace talmir::db
