#include "db/background.h"
#include "db/database.h"
#include "temp_database.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <thread>

using namespace talmir;

namespace {

// The rows the database file itself holds, without what its log still keeps: a copy of the file alone,
// opened on its own.
qint64 rowsInTheFileAlone(const QString& path, const QString& sql)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("alone.db"));
    if (!QFile::copy(path, copy))
        return -1;
    sqlite3* handle = nullptr;
    qint64 rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(copy).constData(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(handle, text.constData(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(handle);
    return rows;
}

// Some eight megabytes in settings rows, in one transaction of the till's connection.
void writeManyPages(db::Database& db, int rows)
{
    const QString filler(4000, QLatin1Char('x'));
    db.transaction([&] {
        for (int i = 0; i < rows; ++i)
            db.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)"),
                { QStringLiteral("relleno-%1").arg(i), filler });
    });
}

} // namespace

class TestBackground : public QObject
{
    Q_OBJECT

private slots:
    // Work runs on a connection of its own, away from the caller's thread, and its failure reaches the
    // caller.
    void workRunsOnItsOwnConnection()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        auto* background = db.background();
        QVERIFY(background);
        const auto mainThread = std::this_thread::get_id();
        auto where = background->run([&db, mainThread](db::Database& connection) {
            return &connection != &db && connection.handle() != db.handle() && std::this_thread::get_id() != mainThread;
        });
        QVERIFY(where.result());

        auto written = background->run([](db::Database& connection) {
            connection.execute(QStringLiteral("INSERT INTO app_settings (key, value) VALUES ('desde-atras', '1')"));
        });
        written.waitForFinished();
        QCOMPARE(db.select(QStringLiteral("SELECT value FROM app_settings WHERE key = 'desde-atras'")).size(), 1);

        auto failing = background->run([](db::Database& connection) {
            connection.execute(QStringLiteral("INSERT INTO no_such_table VALUES (1)"));
        });
        QVERIFY_THROWS_EXCEPTION(db::DbError, failing.waitForFinished());

        db::Database memory(QStringLiteral(":memory:"));
        QVERIFY(!memory.background());
    }

    // A long transaction of the background connection lets a write of the till's connection in at its next
    // unit instead of making it wait for the whole transaction (or fail after the busy time-out).
    void backgroundGivesWayToTheTillsWrites()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        std::atomic_bool inTransaction { false };
        std::atomic_bool tillWrote { false };
        auto long_ = db.background()->run([&](db::Database& connection) {
            int gaveWay = 0;
            int unit = 0;
            connection.transaction([&] {
                const QDeadlineTimer limit(60'000);
                while (!tillWrote && !limit.hasExpired()) {
                    connection.execute(QStringLiteral("INSERT INTO app_settings (key, value) VALUES (?, 'b')"),
                        { QStringLiteral("lote-%1").arg(unit++) });
                    inTransaction = true;
                    if (connection.giveWayToWaitingWriters())
                        ++gaveWay;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            return gaveWay;
        });
        QTRY_VERIFY_WITH_TIMEOUT(inTransaction.load(), 30'000);

        db.execute(QStringLiteral("INSERT INTO app_settings (key, value) VALUES ('venta', 'a')"));
        db.transaction(
            [&] { db.execute(QStringLiteral("INSERT INTO app_settings (key, value) VALUES ('venta-2', 'a')")); });
        tillWrote = true;
        QVERIFY(long_.result() >= 1);
        QCOMPARE(db.select(QStringLiteral("SELECT key FROM app_settings WHERE key LIKE 'venta%'")).size(), 2);
        QVERIFY(!db.select(QStringLiteral("SELECT key FROM app_settings WHERE key LIKE 'lote-%'")).isEmpty());

        // Outside a background transaction there is nothing to give way with.
        QVERIFY(!db.giveWayToWaitingWriters());
    }

    // The log of the till's own large writes is copied back into the file by the background connection
    // (the till's connection never checkpoints itself), and the log file is cut back once it starts over.
    void tillsWritesReachTheFile()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        const QString countRows = QStringLiteral("SELECT count(*) FROM app_settings WHERE key LIKE 'relleno-%'");
        writeManyPages(db, 2'000);
        QTRY_COMPARE_WITH_TIMEOUT(rowsInTheFileAlone(temp.path(), countRows), 2'000, 60'000);

        // Once copied, the next write starts the log over and cuts it back to its limit.
        writeManyPages(db, 6'000);
        QTRY_COMPARE_WITH_TIMEOUT(rowsInTheFileAlone(temp.path(), countRows), 6'000, 60'000);
        db.execute(QStringLiteral("INSERT INTO app_settings (key, value) VALUES ('despues', '1')"));
        QVERIFY(QFileInfo(temp.path() + QStringLiteral("-wal")).size() <= 16 * 1024 * 1024);
    }

    // A listener hears the commits of its connection once they are in the log, and its rollbacks.
    void commitListener()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        QList<bool> heard;
        db.setCommitListener([&heard](bool committed) { heard.append(committed); });
        db.execute(QStringLiteral("INSERT INTO app_settings (key, value) VALUES ('uno', '1')"));
        try {
            db.transaction([&] {
                db.execute(QStringLiteral("INSERT INTO app_settings (key, value) VALUES ('dos', '2')"));
                throw std::runtime_error("abandoned");
            });
        } catch (const std::runtime_error&) { }
        QCOMPARE(heard, (QList<bool> { true, false }));
        db.setCommitListener({});
        db.execute(QStringLiteral("INSERT INTO app_settings (key, value) VALUES ('tres', '3')"));
        QCOMPARE(heard.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestBackground)
#include "test_background.moc"
