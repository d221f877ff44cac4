/*
 * Exercises the database wrapper against real SQLite files: how it opens, binds and reads values,
 * reports errors, splits bulk inserts, nests transactions and restricts file permissions. Each
 * test builds its own temporary database, so none depends on rows left by another or on the order
 * they run in. Statements go through the wrapper, and the tests then check the stored rows, the
 * SQLite error code or the state of the raw handle. The bulk insert test also hooks SQLite's trace
 * callback, because the number of statements sent can't be seen from the stored rows.
 */
#include "db/database.h"
#include "db/migrations.h"
#include "temp_database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using namespace talmir;

namespace {

qint64 count(db::Database& db, const QString& sql)
{
    return db.select(sql).constFirst().constBegin().value().toLongLong();
}

// The INSERT statements SQLite runs on a connection, each as the number of row groups it carries.
struct InsertTrace
{
    // SQLite keeps the address of this object as the callback's context, so the trace must stay
    // where it was built for as long as it is registered. A connection holds one trace callback at
    // a time, and a second trace on the same handle would replace this one.
    explicit InsertTrace(sqlite3* handle)
        : handle(handle)
    {
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, &InsertTrace::onStatement, this);
    }
    // An empty mask and a null callback unregister the trace; without this, the next statement on
    // the connection would call into a destroyed object.
    ~InsertTrace() { sqlite3_trace_v2(handle, 0, nullptr, nullptr); }

    // Static because SQLite calls it through a plain C function pointer; the instance comes back
    // in self. For a statement event the last argument is the SQL text with its placeholders
    // unexpanded, which is what makes the groups countable.
    static int onStatement(unsigned, void* self, void*, void* text)
    {
        const auto sql = QString::fromUtf8(static_cast<const char*>(text));
        // Each row group opens with "(?", while the column list opens with "(c0", so only the
        // groups are counted: "INSERT INTO wide (c0,c1) VALUES (?,?),(?,?)" gives 2.
        if (sql.startsWith(QLatin1String("INSERT")))
            static_cast<InsertTrace*>(self)->rowsPerStatement.append(int(sql.count(QLatin1String("(?"))));
        return 0;
    }

    // Borrowed from the connection, which must outlive the trace.
    sqlite3* handle;
    QList<int> rowsPerStatement;
};

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void connectionSettings()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        QVERIFY(db.isOpen());
        QCOMPARE(db.select(QStringLiteral("PRAGMA journal_mode")).constFirst().constBegin().value().toString(),
            QStringLiteral("wal"));
        // In milliseconds: how long a statement waits for another connection's lock before it
        // fails as busy.
        QCOMPARE(count(db, QStringLiteral("PRAGMA busy_timeout")), 5000);
        // SQLite sets foreign key enforcement per connection, not in the file, so every connection
        // has to turn it on for itself.
        QCOMPARE(count(db, QStringLiteral("PRAGMA foreign_keys")), 1);
        QCOMPARE(count(db, QStringLiteral("PRAGMA recursive_triggers")), 0);
    }

    // The constructor doesn't throw when the file can't be opened. The error surfaces on the first
    // statement, and the same object can recover later once the cause is gone.
    void openFailureIsRetriedOnTheNextStatement()
    {
        QTemporaryDir dir;
        const auto folder = dir.filePath(QStringLiteral("not-yet"));
        db::Database db(folder + QStringLiteral("/pos.db"));
        QVERIFY(!db.isOpen());
        try {
            db.select(QStringLiteral("SELECT 1"));
            QFAIL("opened a database in a folder that does not exist");
        } catch (const db::DbError& error) {
            // The low byte of an extended SQLite code is its primary code, so the mask accepts any
            // variant of "cannot open": 526 & 0xff is 14, SQLITE_CANTOPEN.
            QCOMPARE(error.code & 0xff, SQLITE_CANTOPEN);
        }
        QVERIFY(!db.isOpen());

        QVERIFY(QDir().mkpath(folder));
        // Nothing but this statement reopens the database. One row per embedded migration shows
        // that the late opening also ran the migrations, as a normal one would.
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(db::migrationsTableName))),
            db::embeddedMigrations().size());
        QVERIFY(db.isOpen());
    }

    void valuesRoundTrip_data()
    {
        // "bound" is what the caller passes and "read" what comes back. They differ where SQLite
        // has no matching type: booleans and all integers return as qint64, JSON as text.
        QTest::addColumn<QVariant>("bound");
        QTest::addColumn<QVariant>("read");
        QTest::newRow("invalid is NULL") << QVariant() << QVariant();
        QTest::newRow("nullptr is NULL") << QVariant::fromValue(nullptr) << QVariant();
        QTest::newRow("true is 1") << QVariant(true) << QVariant(qint64(1));
        QTest::newRow("false is 0") << QVariant(false) << QVariant(qint64(0));
        QTest::newRow("int") << QVariant(-42) << QVariant(qint64(-42));
        QTest::newRow("large integer") << QVariant(qint64(1) << 53) << QVariant(qint64(1) << 53);
        QTest::newRow("unsigned") << QVariant(quint64(7)) << QVariant(qint64(7));
        QTest::newRow("double") << QVariant(36.55) << QVariant(36.55);
        QTest::newRow("text") << QVariant(QStringLiteral("Ñame añejo €")) << QVariant(QStringLiteral("Ñame añejo €"));
        QTest::newRow("empty text") << QVariant(QLatin1String("")) << QVariant(QString());
        // A null QString must not turn into NULL. The expected variant holds a string, so isNull()
        // is false for it and a NULL read back would fail the test.
        QTest::newRow("null text is empty text") << QVariant(QString()) << QVariant(QString());
        // A binding that measured the text as a C string would stop at the NUL and keep only "a".
        // The last symbol takes two UTF-16 units but four UTF-8 bytes, so lengths must be counted
        // in the right encoding.
        const QString astral = QStringLiteral("a") + QChar(u'\0') + QString::fromUtf8("b \xF0\x9F\x92\x8A x");
        QTest::newRow("text with a NUL and a pair of surrogates") << QVariant(astral) << QVariant(astral);
        // The explicit length is needed because the first byte is zero; 0xff is not valid UTF-8,
        // so passing through text would alter it.
        QTest::newRow("blob") << QVariant(QByteArray("\x00\x01\xff", 3)) << QVariant(QByteArray("\x00\x01\xff", 3));
        // Stored as compact JSON with the keys sorted, so "a" comes first although "b" was
        // inserted first.
        QTest::newRow("json object") << QVariant(QJsonObject { { "b", 1 }, { "a", "x" } })
                                     << QVariant(QStringLiteral("{\"a\":\"x\",\"b\":1}"));
        QTest::newRow("json array") << QVariant(QJsonArray { 1, "dos" }) << QVariant(QStringLiteral("[1,\"dos\"]"));
    }

    void valuesRoundTrip()
    {
        QFETCH(QVariant, bound);
        QFETCH(QVariant, read);
        test::TempDatabase temp;
        auto& db = temp.db();
        const auto value
            = db.select(QStringLiteral("SELECT ? AS v"), { bound }).constFirst().value(QStringLiteral("v"));
        QCOMPARE(value.isNull(), read.isNull());
        if (!read.isNull()) {
            // The type is compared separately because QVariant equality converts between numeric
            // types: an int 1 would equal a qint64 1.
            QCOMPARE(value.metaType(), read.metaType());
            QCOMPARE(value, read);
        }
    }

    // Three refusals: a type with no mapping (QDateTime), too few values and too many. SQLite
    // itself would read an unbound placeholder as NULL, so the value count has to be checked
    // before the statement runs.
    void unsupportedValueIsRefusedBeforeWriting()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const auto insert = QStringLiteral("INSERT INTO app_settings (key, value) VALUES (?, ?)");
        QVERIFY_THROWS_EXCEPTION(
            db::DbError, db.execute(insert, { QStringLiteral("k"), QDateTime::currentDateTimeUtc() }));
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.execute(insert, { QStringLiteral("k") }));
        QVERIFY_THROWS_EXCEPTION(
            db::DbError, db.execute(insert, { QStringLiteral("k"), QStringLiteral("v"), QStringLiteral("extra") }));
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM app_settings")), 0);
        // The statement is still usable after the refusals.
        QCOMPARE(db.execute(insert, { QStringLiteral("k"), QStringLiteral("v") }).rowsAffected, 1);
    }

    void executeReportsRowsAndLastId()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const auto insert = QStringLiteral("INSERT INTO app_settings (key, value) VALUES (?, ?)");
        const auto first = db.execute(insert, { QStringLiteral("a"), QStringLiteral("1") });
        QCOMPARE(first.rowsAffected, 1);
        // The last id is SQLite's rowid, which exists here even though the table's key is text.
        QCOMPARE(first.lastInsertId, count(db, QStringLiteral("SELECT rowid FROM app_settings WHERE key = 'a'")));
        db.execute(insert, { QStringLiteral("b"), QStringLiteral("2") });
        db.execute(insert, { QStringLiteral("c"), QStringLiteral("3") });

        QCOMPARE(db.execute(QStringLiteral("UPDATE app_settings SET value = 'x'")).rowsAffected, 3);
        // Nothing written: 0, not the count of the previous statement.
        QCOMPARE(
            db.execute(QStringLiteral("UPDATE app_settings SET value = 'y' WHERE key = ?"), { QStringLiteral("zz") })
                .rowsAffected,
            0);
        QCOMPARE(db.execute(QStringLiteral("SELECT * FROM app_settings")).rowsAffected, 0);
    }

    void failingStatementsRaiseSqliteErrors()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const auto insert = QStringLiteral("INSERT INTO app_settings (key, value) VALUES (?, ?)");
        db.execute(insert, { QStringLiteral("a"), QStringLiteral("1") });
        try {
            db.execute(insert, { QStringLiteral("a"), QStringLiteral("2") });
            QFAIL("a duplicate key was stored");
        } catch (const db::DbError& error) {
            // Compared without a mask, so the error must carry the extended code, which tells a
            // primary key conflict from other constraint failures.
            QCOMPARE(error.code, SQLITE_CONSTRAINT_PRIMARYKEY);
            QVERIFY(QString::fromUtf8(error.what()).contains(QLatin1String("UNIQUE constraint failed")));
        }
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.select(QStringLiteral("SELEC 1")));
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.select(QStringLiteral("SELECT * FROM no_such_table")));
        // A second statement in one call would be silently dropped by SQLite: refused instead.
        QVERIFY_THROWS_EXCEPTION(
            db::DbError, db.execute(QStringLiteral("DELETE FROM app_settings; DELETE FROM sync_marks")));
        // Still one row: the refused pair didn't run its first DELETE either.
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM app_settings")), 1);
        // A trailing semicolon or comment is not a second statement.
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM app_settings; -- done")), 1);
    }

    // A statement takes as many whole rows as fit in 900 values, and at least one. With 16
    // columns, 900 / 16 gives 56 rows (896 values), so 57 rows split into 56 and 1. A row of 1000
    // values exceeds the limit alone and still goes out as one statement; an empty list sends
    // none.
    void insertInBatchesSplitsAt900Values_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("statements");
        QTest::newRow("no rows") << 0 << 6 << QList<int> {};
        QTest::newRow("151 rows of 6") << 151 << 6 << QList<int> { 150, 1 };
        QTest::newRow("150 rows of 6") << 150 << 6 << QList<int> { 150 };
        QTest::newRow("76 rows of 12") << 76 << 12 << QList<int> { 75, 1 };
        QTest::newRow("57 rows of 16") << 57 << 16 << QList<int> { 56, 1 };
        QTest::newRow("901 rows of 1") << 901 << 1 << QList<int> { 900, 1 };
        QTest::newRow("3 rows of 1000") << 3 << 1000 << QList<int> { 1, 1, 1 };
    }

    void insertInBatchesSplitsAt900Values()
    {
        QFETCH(int, rows);
        QFETCH(int, width);
        QFETCH(QList<int>, statements);
        test::TempDatabase temp;
        auto& db = temp.db();
        QStringList columns;
        for (int c = 0; c < width; ++c)
            columns.append(QStringLiteral("c%1").arg(c));
        db.execute(QStringLiteral("CREATE TABLE wide (%1)").arg(columns.join(QLatin1Char(','))));

        QList<QVariantList> values;
        for (int r = 0; r < rows; ++r) {
            QVariantList row;
            // Gives each cell its own value, since the width stays below 10000: row 2, column 5
            // holds 20005. A shifted or swapped value can't pass unnoticed in the columns checked
            // below.
            for (int c = 0; c < width; ++c)
                row.append(r * 10000 + c);
            values.append(row);
        }
        const auto group = QStringLiteral("(%1)").arg(QStringList(width, QStringLiteral("?")).join(QLatin1Char(',')));
        {
            // Lives only for this block, so the trace is removed before the rows are read back.
            InsertTrace trace(db.handle());
            db.insertInBatches(
                QStringLiteral("INSERT INTO wide (%1) VALUES").arg(columns.join(QLatin1Char(','))), group, values);
            QCOMPARE(trace.rowsPerStatement, statements);
        }
        // Every value landed, rows in list order.
        const auto stored = db.select(QStringLiteral("SELECT c0, c%1 FROM wide ORDER BY rowid").arg(width - 1));
        QCOMPARE(stored.size(), rows);
        for (int r = 0; r < rows; ++r) {
            QCOMPARE(stored[r].value(QStringLiteral("c0")).toInt(), r * 10000);
            QCOMPARE(stored[r].value(QStringLiteral("c%1").arg(width - 1)).toInt(), r * 10000 + width - 1);
        }
    }

    void insertInBatchesFailures()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const auto prefix = QStringLiteral("INSERT INTO sync_marks (key, value) VALUES");
        const auto group = QStringLiteral("(?,?)");

        // Rows of different widths are refused before anything is written.
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.insertInBatches(prefix, group, { { "a", "1" }, { "b" } }));
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM sync_marks")), 0);

        // A failure in a later slice keeps the slices before it and raises the error.
        QList<QVariantList> rows;
        // With two values per row a slice holds 450 rows. k0 to k449 fill the first; the second
        // holds k450 and the repeated k0, and fails as one statement, so k450 is lost too and 450
        // rows remain. A caller that needs all or nothing must wrap the call in a transaction.
        for (int i = 0; i < 451; ++i)
            rows.append({ QStringLiteral("k%1").arg(i), QStringLiteral("v") });
        rows.append({ QStringLiteral("k0"), QStringLiteral("again") });
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.insertInBatches(prefix, group, rows));
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM sync_marks")), 450);
    }

    void transactions()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const auto insert = QStringLiteral("INSERT INTO sync_marks (key, value) VALUES (?, 'v')");
        const auto keys = [&] {
            QStringList list;
            for (const auto& row : db.select(QStringLiteral("SELECT key FROM sync_marks ORDER BY key")))
                list.append(row.value(QStringLiteral("key")).toString());
            return list.join(QLatin1Char(','));
        };

        db.transaction([&] { db.execute(insert, { QStringLiteral("a") }); });
        QCOMPARE(keys(), QStringLiteral("a"));

        // An exception of any type rolls the work back and reaches the caller with its type
        // intact, not only DbError.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, db.transaction([&] {
            db.execute(insert, { QStringLiteral("b") });
            throw std::runtime_error("stop");
        }));
        QCOMPARE(keys(), QStringLiteral("a"));

        // A nested call joins the outer transaction; its failure undoes only its own part.
        db.transaction([&] {
            db.execute(insert, { QStringLiteral("c") });
            try {
                db.transaction([&] {
                    db.execute(insert, { QStringLiteral("d") });
                    // A key conflict normally undoes only its own statement, so "d" disappears
                    // only because the nested call undoes its part.
                    db.execute(insert, { QStringLiteral("a") }); // duplicate key
                });
            } catch (const db::DbError&) { }
            db.transaction([&] { db.execute(insert, { QStringLiteral("e") }); });
        });
        QCOMPARE(keys(), QStringLiteral("a,c,e"));

        // An escaping exception undoes the whole, nested parts included.
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.transaction([&] {
            db.transaction([&] { db.execute(insert, { QStringLiteral("f") }); });
            db.execute(insert, { QStringLiteral("a") });
        }));
        // "f" is gone although its nested call had finished: a nested success becomes permanent
        // only with the outer commit.
        QCOMPARE(keys(), QStringLiteral("a,c,e"));
        // Autocommit is on only when no transaction is open, so this shows that the failed unit
        // left none behind.
        QVERIFY(sqlite3_get_autocommit(db.handle()));
    }

    // SQLite rolls a transaction back by itself on some errors (here an OR ROLLBACK conflict, as an
    // I/O error or a full disk would): what the unit runs after that must not commit alone.
    void rollbackBySqliteFailsTheWholeUnit()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const auto insert = QStringLiteral("INSERT INTO sync_marks (key, value) VALUES (?, 'v')");
        // "kept" is already committed, so inserting it through this statement conflicts and makes
        // SQLite end the whole transaction, not just the statement.
        const auto rollingBack = QStringLiteral("INSERT OR ROLLBACK INTO sync_marks (key, value) VALUES (?, 'v')");
        db.execute(insert, { QStringLiteral("kept") });

        // The conflict is swallowed once directly in the unit and once inside a nested call; in
        // both cases the outer call must end in DbError.
        for (const bool nested : { false, true }) {
            QVERIFY_THROWS_EXCEPTION(db::DbError, db.transaction([&] {
                db.execute(insert, { QStringLiteral("first") });
                const auto conflict = [&] {
                    try {
                        db.execute(rollingBack, { QStringLiteral("kept") });
                    } catch (const db::DbError&) { } // a caller that goes on regardless
                };
                if (nested)
                    db.transaction(conflict);
                else
                    conflict();
                // SQLite is back in autocommit by now, so if this insert reached it, "after" would
                // be stored permanently while "first" was already lost. The single row counted
                // below rules out both.
                db.execute(insert, { QStringLiteral("after") });
            }));
            QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM sync_marks")), 1);
            QVERIFY(sqlite3_get_autocommit(db.handle()));
        }
        // The work swallowed every error: the commit is refused all the same.
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.transaction([&] {
            try {
                db.execute(rollingBack, { QStringLiteral("kept") });
            } catch (const db::DbError&) { }
        }));
        // The next unit works as usual.
        db.transaction([&] { db.execute(insert, { QStringLiteral("next") }); });
        // "kept" and "next": the refused units left neither rows nor a state that blocks later
        // work.
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM sync_marks")), 2);
    }

    // pos.db holds PIN hashes and clinical data: neither it nor its -wal and -shm are readable by others.
    void databaseFilesAreOwnerOnly()
    {
#ifdef Q_OS_WIN
        QSKIP("the per-user data folder restricts access on Windows");
#else
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const auto othersBits = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
            | QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("pos.db"));
        {
            // The checks stay inside this block because SQLite normally deletes the -wal and -shm
            // files when the last connection closes. The insert makes sure they exist by then.
            db::Database db(path);
            db.execute(QStringLiteral("INSERT INTO sync_marks (key, value) VALUES ('a', 'b')"));
            for (const auto& file : { path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm") }) {
                QVERIFY2(QFile::exists(file), qPrintable(file));
                // Permissions are tested by mask, not as a whole, because Qt can also report
                // separate bits for the current user.
                QCOMPARE(QFile::permissions(file) & othersBits, QFileDevice::Permissions());
                QVERIFY((QFile::permissions(file) & ownerOnly) == ownerOnly);
            }
        }
        // A file an older build left readable by everybody is narrowed when it is opened.
        QVERIFY(QFile::setPermissions(path, ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        db::Database reopened(path);
        // Running a query first guarantees the file has been opened before its permissions are
        // read, and shows that its row survived.
        QCOMPARE(count(reopened, QStringLiteral("SELECT count(*) FROM sync_marks")), 1);
        QCOMPARE(QFile::permissions(path) & othersBits, QFileDevice::Permissions());
#endif
    }
};

// Runs under a QCoreApplication, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDatabase)
#include "test_database.moc"
