/*
 * Reads numbered SQL scripts from the program's resources and runs the pending ones against a
 * SQLite connection. applyMigrations first checks what the bookkeeping table records against the
 * list it is given, and no script runs until every recorded row has passed. applyOne then takes
 * the pending migrations one at a time and looks at the table again under the write lock, because
 * the first reading may be stale by then. Script and bookkeeping row share one transaction, so a
 * failure leaves neither behind. Refusals and script failures leave as MigrationError, errors in
 * the bookkeeping queries as plain DbError.
 */
#include "db/migrations.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace talmir::db {

namespace {

const QString resourceFolder = QStringLiteral(":/migrations");

// Any defect in the embedded set throws std::logic_error, so callers get a list that is non-empty,
// sorted and free of duplicate versions.
QList<Migration> loadEmbedded()
{
    // NNNN_description.sql; the number is the version, the rest the description.
    static const QRegularExpression fileName(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d+)_(\\w+)\\.sql")));
    QList<Migration> list;
    const auto names = QDir(resourceFolder).entryList({ QStringLiteral("*.sql") }, QDir::Files, QDir::Name);
    for (const auto& name : names) {
        // The pattern is anchored, so the whole name must match: "0005_add_index.sql" gives
        // version 5 and "add_index", while "0005_add-index.sql" throws because \w takes no hyphen.
        const auto match = fileName.match(name);
        if (!match.hasMatch())
            throw std::logic_error("migration file with an unexpected name: " + name.toStdString());
        QFile file(resourceFolder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            throw std::logic_error("migration file cannot be read: " + name.toStdString());
        list.append({ match.captured(1).toLongLong(), match.captured(2), file.readAll() });
    }
    if (list.isEmpty())
        throw std::logic_error("no migrations are built into the program");
    // Sorted by number, since the folder listing is in text order, where "10_b.sql" comes before
    // "9_a.sql".
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
    // Equal versions are neighbours after the sort, so comparing each with the one before finds
    // them all: "0005_a.sql" and "5_b.sql" both give 5.
    for (qsizetype i = 1; i < list.size(); ++i) {
        if (list[i].version == list[i - 1].version)
            throw std::logic_error("two migrations share version " + std::to_string(list[i].version));
    }
    return list;
}

// The error code is read while the exception is being built, before applyOne's catch block issues
// a ROLLBACK that would replace it on the connection.
[[noreturn]] void fail(sqlite3* handle, qint64 version, const QString& runnerText)
{
    throw MigrationError(handle ? sqlite3_extended_errcode(handle) : SQLITE_ERROR, version, runnerText);
}

// For rules of the runner, where SQLite itself reported no error; hence the fixed SQLITE_ERROR.
[[noreturn]] void refuse(qint64 version, const QString& text)
{
    throw MigrationError(SQLITE_ERROR, version, QStringLiteral("migration %1 %2").arg(version).arg(text));
}

// Throws the connection's error as a DbError.
void check(sqlite3* handle, int rc)
{
    // Accepts the success codes of exec, prepare and step alike. Call it straight after the
    // failing call: the connection keeps the error of its latest call.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw DbError(sqlite3_extended_errcode(handle), sqlite3_errmsg(handle));
}

// Owns a prepared statement and finalises it at scope end, also when an exception passes through.
struct Statement
{
    Statement(sqlite3* handle, const QByteArray& sql)
    {
        check(handle, sqlite3_prepare_v2(handle, sql.constData(), int(sql.size()), &stmt, nullptr));
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* stmt = nullptr;
};

struct Applied
{
    qint64 version;
    QByteArray checksum;
};

const QByteArray createTable = QByteArrayLiteral("CREATE TABLE IF NOT EXISTS ") + migrationsTableName
    + QByteArrayLiteral(" (\n"
                        "    version INTEGER PRIMARY KEY,\n"
                        "    description TEXT NOT NULL,\n"
                        "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                        "    success BOOLEAN NOT NULL,\n"
                        "    checksum BLOB NOT NULL,\n"
                        "    execution_time INTEGER NOT NULL\n"
                        ")");
// applyOne writes success as 1, so a row with 0 was put there by something else.
const QByteArray selectPartial = QByteArrayLiteral("SELECT version FROM ") + migrationsTableName
    + QByteArrayLiteral(" WHERE success = 0 ORDER BY version LIMIT 1");
const QByteArray selectApplied = QByteArrayLiteral("SELECT version, checksum FROM ") + migrationsTableName
    + QByteArrayLiteral(" ORDER BY version");
const QByteArray selectOneApplied
    = QByteArrayLiteral("SELECT checksum FROM ") + migrationsTableName + QByteArrayLiteral(" WHERE version = ?");
// The time is not known yet at this point; -1 stays in the row until updateTime replaces it.
const QByteArray insertApplied = QByteArrayLiteral("INSERT INTO ") + migrationsTableName
    + QByteArrayLiteral(" (version, description, success, checksum, execution_time) VALUES (?, ?, 1, ?, -1)");
const QByteArray updateTime = QByteArrayLiteral("UPDATE ") + migrationsTableName
    + QByteArrayLiteral(" SET execution_time = ? WHERE version = ?");

// Applies the migration unless another connection did it first: whether it is done is read under the
// write lock, so a second program opening a new database at the same moment waits, then skips it.
void applyOne(sqlite3* handle, const Migration& migration)
{
    // Started before BEGIN IMMEDIATE, so the recorded nanoseconds include any wait for the write
    // lock.
    QElapsedTimer timer;
    timer.start();
    const auto runnerFailure = [&](const QString& sqliteText) {
        return QStringLiteral("while executing migration %1: %2").arg(migration.version).arg(sqliteText);
    };
    // Outside the try block: when BEGIN fails there is no transaction to roll back.
    if (sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(handle, migration.version, runnerFailure(QString::fromUtf8(sqlite3_errmsg(handle))));
    try {
        std::optional<QByteArray> doneWith;
        {
            // The inner scope finalises this SELECT before the script runs; SQLite refuses a DROP
            // TABLE while a read on the same connection is unfinished.
            Statement done(handle, selectOneApplied);
            sqlite3_bind_int64(done.stmt, 1, migration.version);
            const int rc = sqlite3_step(done.stmt);
            check(handle, rc);
            if (rc == SQLITE_ROW) {
                const auto* blob = static_cast<const char*>(sqlite3_column_blob(done.stmt, 0));
                doneWith = QByteArray(blob, sqlite3_column_bytes(done.stmt, 0));
            }
        }
        if (doneWith) {
            if (*doneWith != migration.checksum())
                refuse(migration.version, QStringLiteral("was previously applied but has been modified"));
            // Nothing was written, so the rollback just releases the write lock.
            sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
            return;
        }
        char* error = nullptr;
        // Runs every statement of the script inside the open transaction. A script must not
        // contain its own COMMIT, which would separate its changes from the bookkeeping row.
        if (sqlite3_exec(handle, migration.sql.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The text is copied into a QString before the buffer behind it is freed.
            const auto text = QString::fromUtf8(error ? error : sqlite3_errmsg(handle));
            sqlite3_free(error);
            fail(handle, migration.version, runnerFailure(text));
        }
        Statement insert(handle, insertApplied);
        sqlite3_bind_int64(insert.stmt, 1, migration.version);
        const auto description = migration.description.toUtf8();
        sqlite3_bind_text(insert.stmt, 2, description.constData(), int(description.size()), SQLITE_TRANSIENT);
        const auto checksum = migration.checksum();
        sqlite3_bind_blob(insert.stmt, 3, checksum.constData(), int(checksum.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert.stmt) != SQLITE_DONE)
            fail(handle, migration.version, runnerFailure(QString::fromUtf8(sqlite3_errmsg(handle))));
        if (sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(handle, migration.version, runnerFailure(QString::fromUtf8(sqlite3_errmsg(handle))));
    } catch (...) {
        // Some errors, such as a full disk, can make SQLite roll back by itself; autocommit is
        // then on again and a second ROLLBACK would fail.
        if (!sqlite3_get_autocommit(handle))
            sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Outside the transaction: the migration counts as applied even if this fails.
    Statement update(handle, updateTime);
    sqlite3_bind_int64(update.stmt, 1, timer.nsecsElapsed());
    sqlite3_bind_int64(update.stmt, 2, migration.version);
    sqlite3_step(update.stmt);
}

} // namespace

// Hashes the raw bytes, so even a changed line ending counts as a modification.
QByteArray Migration::checksum() const
{
    return QCryptographicHash::hash(sql, QCryptographicHash::Sha384);
}

const QList<Migration>& embeddedMigrations()
{
    // Loaded on the first call and kept; if loading throws, the next call tries again.
    static const QList<Migration> list = loadEmbedded();
    return list;
}

qint64 latestMigrationVersion()
{
    // constLast() needs a non-empty list, which loadEmbedded guarantees by throwing otherwise.
    return embeddedMigrations().constLast().version;
}

MigrationError::MigrationError(int code, qint64 version, const QString& runnerText)
    : DbError(
        code, QStringLiteral("No se pudo preparar la base de datos local: %1").arg(runnerText).toUtf8().toStdString())
    , version(version)
    , runnerText(runnerText)
{ }

void applyMigrations(sqlite3* handle, const QList<Migration>& migrations, qint64 upToVersion)
{
    check(handle, sqlite3_exec(handle, createTable.constData(), nullptr, nullptr, nullptr));

    {
        Statement partial(handle, selectPartial);
        const int rc = sqlite3_step(partial.stmt);
        check(handle, rc);
        if (rc == SQLITE_ROW)
            refuse(sqlite3_column_int64(partial.stmt, 0),
                QStringLiteral("is partially applied; fix it and remove its row from the %1 table")
                    .arg(QLatin1String(migrationsTableName)));
    }

    QList<Applied> applied;
    {
        Statement select(handle, selectApplied);
        int rc;
        while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(select.stmt, 1));
            applied.append(
                { sqlite3_column_int64(select.stmt, 0), QByteArray(blob, sqlite3_column_bytes(select.stmt, 1)) });
        }
        // The loop also ends on an error; without this check a half-read list would pass as
        // complete.
        check(handle, rc);
    }

    // Covers all recorded rows, whatever upToVersion says. A database that records version 7 is
    // refused by a list ending at 6.
    for (const auto& row : applied) {
        const auto known = std::find_if(migrations.cbegin(), migrations.cend(),
            [&](const Migration& migration) { return migration.version == row.version; });
        if (known == migrations.cend())
            refuse(row.version, QStringLiteral("was previously applied but is missing in the resolved migrations"));
        if (known->checksum() != row.checksum)
            refuse(row.version, QStringLiteral("was previously applied but has been modified"));
    }

    // Runs in list order. With 1 and 3 recorded, a list of 1 to 5 and upToVersion 4, it applies 2
    // and then 4. A negative upToVersion means no limit.
    for (const auto& migration : migrations) {
        if (upToVersion >= 0 && migration.version > upToVersion)
            continue;
        const bool done = std::any_of(
            applied.cbegin(), applied.cend(), [&](const Applied& row) { return row.version == migration.version; });
        if (!done)
            applyOne(handle, migration);
    }
}

} // namespace talmir::db
