/*
 * Builds throwaway SQLite files for tests by running the real migrations once into a template and
 * copying that template for each default-constructed fixture. atVersion() bypasses the template
 * and migrates its own file only as far as asked. Raw SQL runs on short-lived connections of its
 * own, apart from the Database that db() creates on demand. Failures to open, copy or run raw SQL
 * are thrown as std::runtime_error.
 */
#include "temp_database.h"

#include "db/migrations.h"

#include <QFile>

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
            // A failed open normally still yields a handle that holds the error; it is null only
            // when SQLite could not allocate one. The destructor does not run after a throwing
            // constructor, so the handle is closed here, once its message is copied.
            const std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
            sqlite3_close_v2(handle);
            throw std::runtime_error("cannot open " + path.toStdString() + ": " + message);
        }
        // SQLite keeps this setting per connection, not in the file.
        sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    }
    ~RawConnection() { sqlite3_close_v2(handle); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    sqlite3* handle = nullptr;
};

// Only for building fixtures: a test that crashes loses nothing worth keeping.
void applyQuickly(const QString& path, qint64 upToVersion)
{
    RawConnection raw(path);
    sqlite3_exec(raw.handle, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(raw.handle, "PRAGMA journal_mode = MEMORY", nullptr, nullptr, nullptr);
    db::applyMigrations(raw.handle, db::embeddedMigrations(), upToVersion);
}

// A fully migrated file, built once per test process and copied for every fixture.
QString migratedTemplate()
{
    static QTemporaryDir dir;
    // Declared after `dir`, which its initializer uses. If the lambda throws, `path` stays
    // uninitialized and the next call tries again.
    static const QString path = [] {
        if (!dir.isValid())
            throw std::runtime_error("cannot create a temporary folder: " + dir.errorString().toStdString());
        const auto file = dir.filePath(QStringLiteral("template.db"));
        applyQuickly(file, -1);
        return file;
    }();
    return path;
}

} // namespace

TempDatabase::TempDatabase(Unopened)
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder: " + m_dir.errorString().toStdString());
}

TempDatabase::TempDatabase()
    : TempDatabase(Unopened {})
{
    if (!QFile::copy(migratedTemplate(), path()))
        throw std::runtime_error("cannot copy the migrated database into " + path().toStdString());
    // Opening checks the copy against the migrations of this build.
    db().handle();
}

TempDatabase::~TempDatabase() = default;

std::unique_ptr<TempDatabase> TempDatabase::atVersion(qint64 version)
{
    // std::make_unique cannot reach the private constructor.
    std::unique_ptr<TempDatabase> temp(new TempDatabase(Unopened {}));
    applyQuickly(temp->path(), version);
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
    // Statements that ran before the failing one stay applied unless `sql` opened a transaction
    // itself.
    if (sqlite3_exec(raw.handle, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(raw.handle);
        sqlite3_free(error);
        throw std::runtime_error("execRaw failed: " + message);
    }
}

QVariant TempDatabase::queryRaw(const QString& sql) const
{
    RawConnection raw(path());
    sqlite3_stmt* stmt = nullptr;
    const auto text = sql.toUtf8();
    if (sqlite3_prepare_v2(raw.handle, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("queryRaw failed: ") + sqlite3_errmsg(raw.handle));
    // Stays null for an SQL NULL as well as for no row, so callers cannot tell the two apart.
    QVariant value;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        switch (sqlite3_column_type(stmt, 0)) {
        case SQLITE_INTEGER:
            value = qint64(sqlite3_column_int64(stmt, 0));
            break;
        case SQLITE_FLOAT:
            value = sqlite3_column_double(stmt, 0);
            break;
        case SQLITE_NULL:
            break;
        default:
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
    }
    // Copied before the finalize, and the statement is finalized before the throw, so it is gone
    // before `raw` closes.
    const std::string message = sqlite3_errmsg(raw.handle);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error("queryRaw failed: " + message);
    return value;
}

void TempDatabase::reopen()
{
    // References obtained earlier from db() dangle after this.
    m_db.reset();
}

} // namespace talmir::test
