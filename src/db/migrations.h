#pragma once

#include "db/database.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct sqlite3;

namespace talmir::db {

// The table in pos.db where the runner records what it applied. The tenant wipe leaves it alone.
inline constexpr char migrationsTableName[] = "talmir_schema_migrations";

// One step of the schema. The SQL text is kept byte for byte: its SHA-384 digest is what an installed
// database remembers, so a published file is never edited (a change is a new version).
struct Migration
{
    qint64 version = 0;
    QString description;
    QByteArray sql;

    QByteArray checksum() const; // SHA-384 of `sql`, 48 bytes
};

// The migrations built into the program (migrations/NNNN_description.sql), in ascending version order.
const QList<Migration>& embeddedMigrations();

// The highest version of embeddedMigrations().
qint64 latestMigrationVersion();

// The runner refused to go on or a migration failed. `runnerText` is the runner's own text (for
// example "migration 5 was previously applied but has been modified"); what() is the Spanish
// message for people, which carries it.
class MigrationError : public DbError
{
public:
    MigrationError(int code, qint64 version, const QString& runnerText);
    qint64 version;
    QString runnerText;
};

// Brings the database on `handle` up to date with `migrations` (ascending versions): creates the
// bookkeeping table when missing, refuses a partially applied, missing or modified migration, then
// applies each pending one in its own transaction together with its bookkeeping row. Migrations
// above `upToVersion` are left for later. Throws MigrationError; the migrations applied before a
// failing one stay applied.
void applyMigrations(sqlite3* handle, const QList<Migration>& migrations, qint64 upToVersion = -1);

} // namespace talmir::db
