#pragma once

#include "db/database.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

namespace talmir::test {

// A pos.db in a fresh temporary folder, built by the real migrations, removed with the fixture.
// (The migrations run once per test process; each fixture gets a copy of that file, which its
// Database checks against the migrations of this build when it opens.)
//
//     TempDatabase temp;                        // every migration applied, connection open
//     temp.db().execute("INSERT INTO ...", {...});
//
// For upgrade tests, a file left at an older version:
//
//     auto old = TempDatabase::atVersion(3);    // migrations 1..3 only; no Database opened yet
//     old->execRaw("INSERT INTO local_sale_tickets ...");   // rows in the old shape
//     old->db().select(...);                    // the first statement applies the rest
class TempDatabase
{
public:
    // Fully migrated and opened. Throws (QtTest reports it) when the migrations fail.
    TempDatabase();
    ~TempDatabase();
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    // A file at `version`: migrations up to and including it are applied, the later ones are left
    // for the first statement of db().
    static std::unique_ptr<TempDatabase> atVersion(qint64 version);

    // The till's Database over the file (created on first call; opens and migrates on its first statement).
    db::Database& db();

    // pos.db and the folder that holds it.
    QString path() const;
    QString folder() const;

    // Runs SQL (several statements allowed, no values) on a connection of its own that applies no
    // migration: for rows in an older schema, or for damaging the file on purpose.
    void execRaw(const QString& sql) const;
    // The first value of the first row of `sql` on such a connection (a null QVariant when there is no row).
    QVariant queryRaw(const QString& sql) const;

    // Drops the Database so that the next db() opens the file anew (as a new start of the program).
    void reopen();

private:
    struct Unopened
    {
    };
    explicit TempDatabase(Unopened);

    QTemporaryDir m_dir;
    std::unique_ptr<db::Database> m_db;
};

} // namespace talmir::test
