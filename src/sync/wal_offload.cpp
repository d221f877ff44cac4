#include "sync/wal_offload.h"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <atomic>
#include <memory>

Q_LOGGING_CATEGORY(lcWalOffload, "talmir.sync.wal")

namespace talmir::sync {

namespace {

// The log's size at which SQLite itself would checkpoint.
constexpr int kCheckpointPages = 1'000;

struct Offloaded
{
    int scopes = 0;
    QByteArray path;
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(false);
};

// By connection; only the GUI thread touches it.
QHash<sqlite3*, Offloaded>& offloaded()
{
    static QHash<sqlite3*, Offloaded> map;
    return map;
}

void checkpointOnItsOwn(const QByteArray& path, std::shared_ptr<std::atomic_bool> running)
{
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(path.constData(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(connection, 1'000);
        const int rc = sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            qCWarning(lcWalOffload) << "background checkpoint failed:" << sqlite3_errmsg(connection);
    }
    sqlite3_close_v2(connection);
    running->store(false);
}

void startCheckpoint(const Offloaded& entry)
{
    auto running = entry.running;
    if (running->exchange(true))
        return; // one under way already
    auto started = QtConcurrent::run(checkpointOnItsOwn, entry.path, running);
    Q_UNUSED(started);
}

int afterCommit(void* context, sqlite3* connection, const char*, int pages)
{
    Q_UNUSED(context);
    const auto it = offloaded().constFind(connection);
    if (it == offloaded().cend())
        return SQLITE_OK;
    if (pages >= kCheckpointPages) {
        startCheckpoint(*it);
    } else if (it->scopes == 0) {
        // The pulls are over and the log has started again small: SQLite's own checkpoints take over
        // (once this commit's hook has returned).
        QTimer::singleShot(0, [connection] {
            const auto entry = offloaded().constFind(connection);
            if (entry == offloaded().cend() || entry->scopes > 0)
                return;
            offloaded().erase(entry);
            sqlite3_wal_autocheckpoint(connection, kCheckpointPages);
        });
    }
    return SQLITE_OK;
}

} // namespace

WalOffload::WalOffload(db::Database& db)
    : m_db(db)
{
    auto* connection = db.handle();
    auto& entry = offloaded()[connection];
    if (entry.scopes++ == 0) {
        entry.path = QFile::encodeName(db.filePath());
        sqlite3_wal_hook(connection, afterCommit, nullptr);
    }
}

WalOffload::~WalOffload()
{
    auto* connection = m_db.handle();
    auto it = offloaded().find(connection);
    if (it == offloaded().end())
        return;
    // The log a large pull leaves behind is copied back on the worker too; SQLite's own checkpoints
    // come back once the log has started again small (see afterCommit).
    if (--it->scopes == 0)
        startCheckpoint(*it);
}

} // namespace talmir::sync
