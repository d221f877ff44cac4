#include "temp_database.h"

#include "db/migrations.h"

#include <sqlite3.h>

#include <stdexcept>

namespace talmir::test {

namespace {

struct RawConnection
{
    explicit RawConnection(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK) {
            const std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
            sqlite3_close_v2(handle);
            throw std::runtime_error("cannot open " + path.toStdString() + ": " + message);
        }
        sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }
    ~RawConnection() { sqlite3_close_v2(handle); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    sqlite3* handle = nullptr;
};

} // namespace

TempDatabase::TempDatabase(Unopened)
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder: " + m_dir.errorString().toStdString());
}

TempDatabase::TempDatabase()
    : TempDatabase(Unopened {})
{
    db().handle();
}

TempDatabase::~TempDatabase() = default;

std::unique_ptr<TempDatabase> TempDatabase::atVersion(qint64 version)
{
    std::unique_ptr<TempDatabase> temp(new TempDatabase(Unopened {}));
    RawConnection raw(temp->path());
    db::applyMigrations(raw.handle, db::embeddedMigrations(), version);
    return temp;
}

db::Database& TempDatabase::db()
{
    if (!m_db)
        m_db = std::make_unique<db::Database>(path());
    return *m_db;
}

QString TempDatabase::path() const
{
    return m_dir.filePath(QStringLiteral("pos.db"));
}

QString TempDatabase::folder() const
{
    return m_dir.path();
}

void TempDatabase::execRaw(const QString& sql) const
{
    RawConnection raw(path());
    char* error = nullptr;
    if (sqlite3_exec(raw.handle, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(raw.handle);
        sqlite3_free(error);
        throw std::runtime_error("execRaw failed: " + message);
    }
}

void TempDatabase::reopen()
{
    m_db.reset();
}

} // namespace talmir::test
