#pragma once

// A second connection to pos.db, on a thread of its own. The pulls write their large pages through it,
// and the write-ahead log is copied back into the file there, so the till's own thread never waits for
// either. Work runs one piece after another, in the order it was given.
//
// The two connections take turns at writing: when the till's connection is about to write, a large
// transaction of the background commits what it has (Database::giveWayToWaitingWriters) and begins again
// once the till's write is done, so a sale never waits for a whole page of the catalogue.

#include "db/database.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>
#include <type_traits>

namespace talmir::db {

struct Migration;

class Background
{
public:
    // `writeTurns` is shared with the till's connection (see Database::giveWayToWaitingWriters).
    Background(
        QString filePath, std::optional<QList<Migration>> migrations, std::shared_ptr<std::atomic_int> writeTurns);
    // Waits until the work given has been done.
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Runs `work(connection)` on the background thread. What it throws reaches whoever waits on the future.
    template <typename Work> auto run(Work work) -> QFuture<std::invoke_result_t<Work&, Database&>>
    {
        using Result = std::invoke_result_t<Work&, Database&>;
        return QtConcurrent::run(&m_pool, [this, work = std::move(work)](QPromise<Result>& promise) mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    work(connection());
                else
                    promise.addResult(work(connection()));
            } catch (...) {
                promise.setException(std::current_exception());
            }
        });
    }

    // Copies the log back into the file, as far as the readers of the moment allow. While one is waiting
    // or under way, that one is returned.
    QFuture<void> checkpoint();

private:
    Database& connection(); // opened on the background thread, on first use

    QString m_filePath;
    std::optional<QList<Migration>> m_migrations;
    std::shared_ptr<std::atomic_int> m_writeTurns;
    QThreadPool m_pool;
    std::unique_ptr<Database> m_connection;
    QFuture<void> m_checkpoint;
};

} // namespace talmir::db
