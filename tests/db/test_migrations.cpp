/*
 * Checks the embedded migrations against SQLite files on disk: what a new database records, how
 * two connections share one migration run, which damaged databases are refused, and what becomes
 * of rows written under an older version. The upgrade tests follow one path:
 * TempDatabase::atVersion() stops at a version, execRaw() writes rows in the shape of that
 * version, and db() then gives a database in which the later migrations have run. That order
 * matters, because rows added after db() would meet the newest schema instead. Expected versions,
 * texts and rows are written out by hand, so a change to a migration shows up here as a mismatch.
 */
#include "db/database.h"
#include "db/migrations.h"
#include "temp_database.h"
#include "test_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace talmir;

namespace {

// Versions and descriptions that installed databases store; they never change.
const QList<std::pair<qint64, QString>> publishedMigrations = {
    { 1, "initial_schema" },
    { 2, "pending_type" },
    { 3, "local_sale_tickets" },
    { 4, "provisional_numbers" },
    { 5, "local_supervisors" },
    { 6, "terminals_branches_cash" },
    { 7, "local_cashiers" },
    { 8, "local_cashiers_username" },
    { 9, "offline_first_extensions" },
    { 10, "local_promotions" },
    { 11, "supervisor_permissions" },
    { 12, "customer_clinical_profile" },
    { 13, "pending_prescriptions" },
    { 14, "pending_customers" },
    { 15, "pending_emissions" },
    { 16, "pending_fiscal_z" },
    { 17, "product_clinical" },
    { 18, "local_prescribers" },
    { 19, "promotion_caps_settings" },
    { 20, "product_antibiotic" },
    { 21, "payment_methods" },
    { 22, "payment_method_custom_fields" },
    { 23, "payment_method_pos_fields" },
    { 24, "bank_accounts" },
    { 25, "payment_method_fiscal_medium" },
    { 26, "emission_in_flight" },
    { 27, "terminal_charges" },
    { 28, "payment_method_pos_driver" },
    { 29, "product_search_text" },
    { 30, "prescriber_search_text" },
    { 31, "terminal_batches" },
    { 32, "charge_awaiting_return" },
    { 33, "cash_bills" },
    { 34, "customer_credit" },
    { 35, "charge_receivable" },
    { 36, "customer_store_credit" },
    { 37, "product_fractioned" },
    { 38, "pending_note_registrations" },
    { 39, "session_id_map" },
    { 40, "local_quotes" },
    { 41, "branch_branding" },
    { 42, "suspended_tickets" },
    { 43, "customer_conditions" },
    { 44, "clinical_conditions" },
    { 45, "return_drafts" },
    { 46, "branch_special_taxpayer" },
    { 47, "exchange_rates_by_day" },
    { 48, "billetes_trazables" },
    { 49, "quien_eligio_el_billete" },
    { 50, "cuenta_de_la_gaveta" },
    { 51, "lo_que_sube_de_la_caja" },
    { 54, "dia_habil_sin_reposicion" },
    { 55, "producto_servicio" },
    { 56, "cotizaciones_usadas" },
    { 57, "serie_de_la_caja" },
    { 58, "encabezado_de_la_sucursal" },
    { 59, "dias_de_credito" },
    { 60, "billetes_entre_turnos" },
    { 61, "el_punto_que_cobro" },
    { 62, "lo_que_el_servidor_no_acepto" },
    { 63, "el_punto_en_el_libro" },
    { 64, "descuento_del_cliente" },
    { 65, "emisiones_a_la_oficina" },
    { 66, "precios_programados" },
    { 67, "reponer_lotes" },
    { 68, "promociones_unificadas" },
    { 69, "factura_termica" },
    { 70, "factura_termica_antes_del_papel" },
    { 71, "ubicaciones_de_la_caja" },
    { 72, "uso_cronico" },
    { 73, "sin_factura_por_la_ticketera" },
    { 74, "barcodes_by_product" },
    { 75, "anulacion_en_curso" },
    { 76, "red_del_cobro" },
    { 77, "codigo_interno_sin_mayusculas" },
    { 78, "documentos_de_la_caja_por_indice" },
    { 79, "lo_de_la_caja_sin_subir_por_indice" },
};

// Spliced into the SQL with arg(), because SQLite can bind values but not table names.
const QString bookkeeping = QLatin1String(db::migrationsTableName);

// Takes the first column of the first row, so the query must return at least one row and should
// select a single column. An aggregate such as count(*) or max() gives a row even when the table
// is empty.
qint64 count(db::Database& db, const QString& sql)
{
    return db.select(sql).constFirst().constBegin().value().toLongLong();
}

// Asks the schema table instead of selecting from the table itself, so an absent table gives false
// and not an SQL error.
bool tableExists(db::Database& db, const QString& table)
{
    return !db.select(QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?"), { table })
                .isEmpty();
}

QStringList columnsOf(db::Database& db, const QString& table)
{
    QStringList names;
    for (const auto& row : db.select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), { table }))
        names.append(row.value(QStringLiteral("name")).toString());
    return names;
}

// A busy handler that reports the first time its connection waits for a lock, then holds it there until
// released, so that a test decides what the other connection does meanwhile.
struct LockGate
{
    // Guards both flags, which the waiting connection's thread and the test's thread read and
    // write.
    std::mutex mutex;
    // Serves both directions: onBusy() announces that it waits, release() announces that it may go
    // on. Each waiter tests its own flag, so a wake-up meant for the other does no harm.
    std::condition_variable changed;
    bool waiting = false;
    bool released = false;

    // Static because SQLite takes a plain function pointer; the gate itself comes back through the
    // first argument. SQLite calls this on the thread whose statement met the lock.
    static int onBusy(void* self, int)
    {
        auto* gate = static_cast<LockGate*>(self);
        std::unique_lock lock(gate->mutex);
        gate->waiting = true;
        gate->changed.notify_all();
        // Waiting gives up the mutex, which lets release() set the flag. Once released is true,
        // later calls return at once and SQLite simply retries. The 60 seconds keep a test that
        // never releases from hanging for good.
        gate->changed.wait_for(lock, std::chrono::seconds(60), [gate] { return gate->released; });
        return 1; // try the lock again
    }
    // Gives false when no lock was met within 60 seconds. If the handler ran before this call, the
    // flag is already set and it returns at once.
    bool waitUntilWaiting()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [this] { return waiting; });
    }
    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// The callers pass 9000 or 9001, far above the last embedded version 79, so that an appended entry
// keeps the list in ascending order and is the one migration still to run.
db::Migration extraMigration(qint64 version, const char* sql)
{
    return { version, QStringLiteral("extra"), QByteArray(sql) };
}

} // namespace

// Each test makes its own database, so the tests do not depend on their order. Qt Test runs the
// private slots, and a slot whose name ends in _data supplies the rows for the slot named without
// that ending.
class TestMigrations : public QObject
{
    Q_OBJECT

private slots:
    // Compares three sources entry by entry: the rows in the bookkeeping table, the published list
    // above, and the .sql files in the source tree.
    void freshDatabaseRecordsEveryMigration()
    {
        test::TempDatabase temp;
        const auto rows = temp.db().select(QStringLiteral("SELECT * FROM %1 ORDER BY version").arg(bookkeeping));
        // The list has 77 entries although the last version is 79, because 52 and 53 are not used.
        // Sizes are compared first so that the indexing below stays in range.
        QCOMPARE(rows.size(), publishedMigrations.size());

        // Sorted by name, since file i is paired with row i below. The file names must therefore
        // sort in version order, or the checksums will not match.
        const auto files
            = QDir(test::sourceFile(QStringLiteral("migrations"))).entryList({ "*.sql" }, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), publishedMigrations.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            QCOMPARE(row[QStringLiteral("version")].toLongLong(), publishedMigrations[i].first);
            QCOMPARE(row[QStringLiteral("description")].toString(), publishedMigrations[i].second);
            QCOMPARE(row[QStringLiteral("success")].toLongLong(), 1);
            QVERIFY(row[QStringLiteral("execution_time")].toLongLong() >= 0);
            // Opened without the Text flag, because the checksum covers the exact bytes and a
            // translated line ending would change it.
            QFile source(test::sourceFile(QStringLiteral("migrations/") + files[i]));
            QVERIFY(source.open(QIODevice::ReadOnly));
            const auto checksum = row[QStringLiteral("checksum")].toByteArray();
            // SHA-384 gives 384 / 8 = 48 raw bytes. The size check tells a checksum stored as
            // hexadecimal text, which would take 96, from one of the wrong content.
            QCOMPARE(checksum.size(), 48);
            QCOMPARE(checksum, QCryptographicHash::hash(source.readAll(), QCryptographicHash::Sha384));
        }
        // Written as a number on purpose of comparison: a new migration needs this line, the
        // published list and the other literal 79s in this file changed together.
        QCOMPARE(db::latestMigrationVersion(), 79);

        // A later start finds nothing to do.
        temp.reopen();
        QCOMPARE(count(temp.db(), QStringLiteral("SELECT count(*) FROM %1").arg(bookkeeping)), rows.size());
    }

    // Two programs opening a new database at once: the one that waits for the other's write lock finds
    // the migrations done when it gets the lock, instead of running them a second time.
    void twoConnectionsMigrateOneNewDatabase()
    {
        QTemporaryDir dir;
        // sqlite3_open() expects the file name in UTF-8, and the byte array must outlive the calls
        // that use its pointer.
        const auto path = dir.filePath(QStringLiteral("pos.db")).toUtf8();
        sqlite3* first = nullptr;
        sqlite3* second = nullptr;
        QCOMPARE(sqlite3_open(path.constData(), &first), SQLITE_OK);
        QCOMPARE(sqlite3_open(path.constData(), &second), SQLITE_OK);
        // A failing QCOMPARE returns from the function, so the handles are closed by a guard and
        // not at the end of the body.
        const auto closeBoth = qScopeGuard([&] {
            sqlite3_close_v2(second);
            sqlite3_close_v2(first);
        });
        const auto& migrations = db::embeddedMigrations();
        // With the table already there, what is left for both connections to compete for is the
        // migrations themselves.
        db::applyMigrations(first, migrations, 0); // the bookkeeping table only

        // The first program holds the write lock while the second one opens.
        QCOMPARE(sqlite3_exec(first, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        LockGate gate;
        // Installed on the second connection only, so the first one never stops in the gate.
        sqlite3_busy_handler(second, &LockGate::onBusy, &gate);
        QString secondFailure;
        // Errors are caught inside the thread, because an exception that leaves a thread function
        // ends the whole program. The text is read only after join(), so it needs no lock of its
        // own.
        std::thread opening([&] {
            try {
                db::applyMigrations(second, migrations);
            } catch (const std::exception& error) {
                secondFailure = QString::fromUtf8(error.what());
            }
        });
        // Kept now and checked after the join: a failing QVERIFY would return here, and destroying
        // a thread that can still be joined calls std::terminate.
        const bool waited = gate.waitUntilWaiting();
        // Frees the write lock while the second connection is still held in its busy handler. The
        // first can then run the whole list before the second tries again.
        QCOMPARE(sqlite3_exec(first, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        // An optional tells "no exception" apart from an exception whose text is empty.
        std::optional<QString> firstFailure;
        try {
            db::applyMigrations(first, migrations);
        } catch (const std::exception& error) {
            firstFailure = QString::fromUtf8(error.what());
        }
        // Released only now, after the first connection has finished, so the second gets the lock
        // on a database that is already up to date. The join must follow, since until then the
        // thread would stay in the handler.
        gate.release();
        opening.join();

        QVERIFY(waited);
        QVERIFY2(!firstFailure, qPrintable(firstFailure.value_or(QString())));
        QCOMPARE(secondFailure, QString());
        db::Database db(QString::fromUtf8(path));
        // One row for each migration shows that neither connection recorded a migration twice or
        // left one out.
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM %1").arg(bookkeeping)), migrations.size());
    }

    // Each row names a kind of damage, which refusals() turns into a change of the list or of the
    // database, and the exact text the runner must give for it.
    void refusals_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("runnerText");
        QTest::newRow("modified") << "modified"
                                  << "migration 5 was previously applied but has been modified";
        // Version 79 is the last embedded one, the entry that removeLast() takes away. Adding a
        // migration therefore changes this text.
        QTest::newRow("missing") << "missing"
                                 << "migration 79 was previously applied but is missing in the resolved migrations";
        QTest::newRow("partial") << "partial"
                                 << "migration 12 is partially applied; fix it and remove its row from the "
                                    "talmir_schema_migrations table";
    }

    // A refusal stops the open before any migration runs, and keeps stopping it.
    void refusals()
    {
        // The damage is done after the database has been migrated, so the recorded rows are the
        // ones a normal start leaves. The list is a copy, and changing it leaves the embedded
        // migrations as they were.
        QFETCH(QString, damage);
        QFETCH(QString, runnerText);
        test::TempDatabase temp;
        temp.reopen();

        auto list = db::embeddedMigrations();
        if (damage == QLatin1String("modified"))
            list[4].sql.replace("full_name", "full_nane");
        else if (damage == QLatin1String("missing"))
            list.removeLast();
        else
            temp.execRaw(QStringLiteral("UPDATE %1 SET success = 0 WHERE version = 12").arg(bookkeeping));
        // This entry is pending in all three cases. If the runner applied pending migrations
        // before looking at the recorded ones, its table would exist at the end.
        list.append(extraMigration(9001, "CREATE TABLE must_not_exist (a TEXT);"));

        db::Database reopened(temp.path(), list);
        // The constructor does not open the file; the first statement does. The second round shows
        // that a failed open is not remembered as done, and that the next statement is refused
        // with the same text.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                reopened.select(QStringLiteral("SELECT 1"));
                QFAIL("the damaged database was opened");
            } catch (const db::MigrationError& error) {
                QCOMPARE(error.runnerText, runnerText);
                // The text for the user is a fixed Spanish sentence followed by the runner's own
                // text, which stays available separately in runnerText.
                QCOMPARE(QString::fromUtf8(error.what()),
                    QStringLiteral("No se pudo preparar la base de datos local: ") + runnerText);
            }
            QVERIFY(!reopened.isOpen());
        }
        // Asked through temp, because the refused Database is not open and would only throw again.
        QCOMPARE(temp.queryRaw(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'must_not_exist'")), 0);
    }

    // Covers a migration that fails halfway: nothing of it may stay, and a corrected one with the
    // same version must still be able to run.
    void failedMigrationLeavesNothingHalfApplied()
    {
        test::TempDatabase temp;
        temp.reopen();
        auto broken = db::embeddedMigrations();
        // The first statement succeeds and the second fails, so the table "half" exists for a
        // moment and only a rollback can remove it.
        broken.append(extraMigration(9000, "CREATE TABLE half (a TEXT); INSERT INTO no_such_table VALUES (1);"));

        db::Database failing(temp.path(), broken);
        try {
            failing.execute(QStringLiteral("SELECT 1"));
            QFAIL("a failing migration let the database open");
        } catch (const db::MigrationError& error) {
            // The error carries the version both as a number and inside the runner's text, next to
            // the message from SQLite.
            QCOMPARE(error.version, 9000);
            QCOMPARE(error.runnerText, QStringLiteral("while executing migration 9000: no such table: no_such_table"));
            QVERIFY(QString::fromUtf8(error.what())
                        .startsWith(QLatin1String("No se pudo preparar la base de datos local: ")));
        }
        QVERIFY(!failing.isOpen());

        // This variable hides the namespace of the same name, but db:: below still works, because
        // a name before :: is looked up among namespaces and types only.
        auto& db = temp.db();
        QVERIFY(!tableExists(db, QStringLiteral("half")));
        // The highest recorded version is still 79, so the failed 9000 left no row, not even one
        // with success = 0, which would block later opens.
        QCOMPARE(count(db, QStringLiteral("SELECT max(version) FROM %1").arg(bookkeeping)), 79);

        // A mended build goes on from where the failed one stopped.
        auto mended = db::embeddedMigrations();
        // The SQL differs from that of the failed 9000. This is accepted only because nothing was
        // recorded for it; a recorded version with other SQL is refused as modified.
        mended.append(extraMigration(9000, "CREATE TABLE half (a TEXT);"));
        db::Database next(temp.path(), mended);
        // A count of 0 needs the table to exist, so it proves that the corrected migration ran.
        QCOMPARE(count(next, QStringLiteral("SELECT count(*) FROM half")), 0);
        QCOMPARE(count(next, QStringLiteral("SELECT max(version) FROM %1").arg(bookkeeping)), 9000);
    }

    // Writes tickets in the shape of version 3 and reads them back after the table has been
    // rebuilt, to show that values are carried over and new columns get the right start value.
    void ticketsSurviveTheRebuildOfVersion4()
    {
        auto old = test::TempDatabase::atVersion(3);
        // The two tickets differ in status, type and customer, so a rebuild that mixed up columns
        // or put in a default would show. The queued ticket names no type, since that is left to
        // the schema.
        old->execRaw(QStringLiteral(
            "INSERT INTO local_sale_tickets (id, ticket_number, terminal_id, branch_id, cash_session_id, customer_id, "
            "status, type, total_usd, exchange_rate_usd_bs, created_at, payload_json, cached_at) VALUES "
            "('a', 101, 't1', 'b1', 's1', 'c1', 'finalized', 'sale', 12.5, 36.4, '2024-03-01T10:00:00Z', '{\"n\":1}', "
            "'2024-03-01 10:00:01'),"
            "('b', 102, 't1', 'b1', 's1', NULL, 'voided', 'return', 3.25, 36.4, '2024-03-01T11:00:00Z', '{}', "
            "'2024-03-01 11:00:01');"
            "INSERT INTO pending_tickets (client_uuid, cash_session_id, terminal_id, branch_id, exchange_rate_usd_bs, "
            "payload_json) VALUES ('q', 's1', 't1', 'b1', 36.4, '{}');"));

        auto& db = old->db();
        const auto rows = db.select(QStringLiteral("SELECT * FROM local_sale_tickets ORDER BY id"));
        QCOMPARE(rows.size(), 2);
        const auto& a = rows[0];
        QCOMPARE(a[QStringLiteral("ticket_number")].toLongLong(), 101);
        // Old tickets already have a server number, so they get no provisional one and count as
        // synced.
        QVERIFY(a[QStringLiteral("provisional_number")].isNull());
        QCOMPARE(a[QStringLiteral("sync_status")].toString(), QStringLiteral("synced"));
        QCOMPARE(a[QStringLiteral("customer_id")].toString(), QStringLiteral("c1"));
        QCOMPARE(a[QStringLiteral("total_usd")].toDouble(), 12.5);
        QCOMPARE(a[QStringLiteral("payload_json")].toString(), QStringLiteral("{\"n\":1}"));
        // The old time must be copied; a default of the current time would give another value.
        QCOMPARE(a[QStringLiteral("cached_at")].toString(), QStringLiteral("2024-03-01 10:00:01"));
        QCOMPARE(rows[1][QStringLiteral("status")].toString(), QStringLiteral("voided"));
        QCOMPARE(rows[1][QStringLiteral("type")].toString(), QStringLiteral("return"));

        const auto pending
            = db.select(QStringLiteral("SELECT type, provisional_number FROM pending_tickets")).constFirst();
        // The queued ticket was written without a type and reads as a sale.
        QCOMPARE(pending[QStringLiteral("type")].toString(), QStringLiteral("sale"));
        QVERIFY(pending[QStringLiteral("provisional_number")].isNull());
    }

    // Fills the queue at version 49 and checks the ledger that version 50 builds from it,
    // including payloads that lack fields or are not JSON at all.
    void ledgerTakesOverQueuedCashOperations()
    {
        auto old = test::TempDatabase::atVersion(49);
        // Six operations go in and four ledger lines come out, because "open" and "close" are not
        // taken over. "debt" has the payload type "x" to show that its kind comes from op_type,
        // while "full" takes "payout" from its payload.
        old->execRaw(QStringLiteral(
            "INSERT INTO pending_cash_ops (client_uuid, op_type, terminal_id, branch_id, payload_json, "
            "local_session_id, "
            "created_at) VALUES "
            "('full', 'movement', 't', 'b', '{\"type\":\"payout\",\"paymentMethod\":\"USD_CASH\",\"amountUsd\":10,"
            "\"amountBs\":365.5}', 's1', '2024-03-01 09:00:00'),"
            "('bare', 'movement', 't', 'b', '{}', 's1', '2024-03-01 09:01:00'),"
            "('debt', 'receivable_payment', 't', 'b', "
            "'{\"type\":\"x\",\"paymentMethod\":\"PAGO_MOVIL\",\"amountBs\":50}', "
            "'s1', '2024-03-01 09:02:00'),"
            "('broken', 'movement', 't', 'b', 'not json {', 's2', '2024-03-01 09:03:00'),"
            "('open', 'open', 't', 'b', '{\"amountUsd\":1}', 's1', '2024-03-01 08:00:00'),"
            "('close', 'close', 't', 'b', '{}', 's1', '2024-03-01 18:00:00');"));

        auto& db = old->db();
        // Turns each row into one line of text, so that a mismatch shows the whole row. Fields are
        // picked by name, which keeps the result independent of the column order; a NULL would
        // appear as an empty field.
        const auto ledger = [&] {
            QStringList lines;
            for (const auto& row : db.select(QStringLiteral("SELECT * FROM cash_ledger ORDER BY id"))) {
                QStringList fields;
                for (const auto* name :
                    { "id", "session_id", "kind", "payment_method", "amount_usd", "amount_bs", "created_at" })
                    fields.append(row.value(QLatin1String(name)).toString());
                lines.append(fields.join(QLatin1Char('|')));
            }
            return lines;
        };
        // The ledger id is the client_uuid, hence the alphabetical order. "bare" and "broken" fall
        // back to deposit, OTRO and zero amounts, so an unreadable payload neither stops the
        // migration nor loses the operation. "debt" has only amountBs 50, so its dollar amount is
        // 0.
        const QStringList expected = {
            "bare|s1|deposit|OTRO|0|0|2024-03-01 09:01:00",
            "broken|s2|deposit|OTRO|0|0|2024-03-01 09:03:00",
            "debt|s1|receivable_payment|PAGO_MOVIL|0|50|2024-03-01 09:02:00",
            "full|s1|payout|USD_CASH|10|365.5|2024-03-01 09:00:00",
        };
        QCOMPARE(ledger(), expected);

        // Running the takeover again adds nothing.
        const auto& list = db::embeddedMigrations();
        // Searched by version and not by index, because the index is one lower and the numbering
        // has a gap later on.
        const auto& sql = std::find_if(list.cbegin(), list.cend(), [](const auto& m) { return m.version == 50; })->sql;
        // Cuts the SQL from the insert to its end and leaves out what comes before. The insert
        // must therefore stay the last statement of that migration.
        const auto insert = QString::fromUtf8(sql.mid(sql.indexOf("INSERT OR IGNORE"))).trimmed();
        // All four ids are already in the ledger, so each insert is ignored and no row counts as
        // affected.
        QCOMPARE(db.execute(insert).rowsAffected, 0);
        QCOMPARE(ledger(), expected);
    }

    // Starts at 51, the last version before 54, since 52 and 53 do not exist.
    void version54KeepsOnlyBcvAndManualRates()
    {
        auto old = test::TempDatabase::atVersion(51);
        // "lower" differs from "bcv" in the case of its source, and "other" has a source that is
        // not kept. "eur" shows that the currency plays no part in the choice.
        old->execRaw(QStringLiteral(
            "INSERT INTO exchange_rates (id, currency_from, currency_to, source, rate, effective_date) VALUES "
            "('bcv', 'USD', 'VES', 'BCV', 36.5, '2024-03-01'),"
            "('manual', 'USD', 'VES', 'manual', 37, '2024-03-01'),"
            "('eur', 'EUR', 'VES', 'BCV', 39.8, '2024-03-01'),"
            "('other', 'USD', 'VES', 'paralelo', 40, '2024-03-01'),"
            "('lower', 'USD', 'VES', 'bcv', 36.6, '2024-03-01');"
            "INSERT INTO products (id, description, effective_price_usd, revaluation_factor) VALUES ('p', 'x', 2, "
            "1.1);"));
        auto& db = old->db();
        QStringList kept;
        for (const auto& row : db.select(QStringLiteral("SELECT id FROM exchange_rates ORDER BY id")))
            kept.append(row.value(QStringLiteral("id")).toString());
        // "lower" is gone, so the source is compared with regard to case.
        QCOMPARE(kept, QStringList({ "bcv", "eur", "manual" }));
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM products")), 1);
        // The count above shows that the product survived, so the column was dropped without
        // losing the row.
        QVERIFY(!columnsOf(db, QStringLiteral("products")).contains(QStringLiteral("effective_price_usd")));
    }

    // Puts thermal and fiscal emissions side by side at version 72 and checks that only the
    // thermal ones, with their counter table and columns, disappear.
    void version73RemovesTheTicketPrinterInvoiceJournal()
    {
        auto old = test::TempDatabase::atVersion(72);
        // Both methods have one row in flight and one done, so a deletion that went by status and
        // not by method_key would be noticed.
        old->execRaw(QStringLiteral(
            "INSERT INTO pending_emissions (client_uuid, ticket_client_uuid, method_key, commands_json, status, "
            "machine_serial, counter_kind, numero_reservado) VALUES "
            "('thermal', 's1', 'thermal_receipt', '[]', 'in_flight', 'Z1', 'invoice', 7),"
            "('thermal-done', 's2', 'thermal_receipt', '[\"x\"]', 'done', 'Z1', 'invoice', 6),"
            "('fiscal', 's3', 'hka_fiscal', '[]', 'in_flight', 'Z2', 'invoice', NULL),"
            "('fiscal-old', 's4', 'hka_fiscal', '[\"a\"]', 'done', 'Z2', 'invoice', NULL);"
            "INSERT INTO factura_termica_contador (terminal_id, tipo, ultimo) VALUES ('t1', 'factura', 7);"
            "INSERT INTO terminal_local_counter (terminal_id, last_number, series, invoice_series) VALUES ('t1', 42, "
            "3, "
            "'A');"));
        auto& db = old->db();
        QStringList kept;
        for (const auto& row : db.select(QStringLiteral(
                 "SELECT client_uuid, status, commands_json FROM pending_emissions ORDER BY client_uuid")))
            kept.append(row.value(QStringLiteral("client_uuid")).toString() + QLatin1Char('|')
                + row.value(QStringLiteral("status")).toString() + QLatin1Char('|')
                + row.value(QStringLiteral("commands_json")).toString());
        QCOMPARE(kept, QStringList({ "fiscal|in_flight|[]", "fiscal-old|done|[\"a\"]" }));
        QVERIFY(!tableExists(db, QStringLiteral("factura_termica_contador")));
        QVERIFY(!columnsOf(db, QStringLiteral("pending_emissions")).contains(QStringLiteral("numero_reservado")));
        // Comparing the whole list fixes the order too and shows that invoice_series is gone.
        QCOMPARE(columnsOf(db, QStringLiteral("terminal_local_counter")),
            QStringList({ "terminal_id", "last_number", "series" }));
        // The ordinary ticket numbering must go on from 42 in series 3; losing it would hand out
        // numbers again.
        const auto counter
            = db.select(QStringLiteral("SELECT last_number, series FROM terminal_local_counter")).constFirst();
        QCOMPARE(counter[QStringLiteral("last_number")].toLongLong(), 42);
        QCOMPARE(counter[QStringLiteral("series")].toLongLong(), 3);
    }

    // Rows written before a migration read what the later migrations give them.
    void olderRowsThroughLaterMigrations_data()
    {
        // The column is a qint64, so every row below wraps its number: Qt Test checks the type of
        // the streamed value and does not convert an int.
        QTest::addColumn<qint64>("version");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");

        // The brackets make an empty name visible. A NULL name would turn the whole expression
        // into NULL and give an empty text instead of "[]".
        QTest::newRow("cashier before 8: empty user name")
            << qint64(7) << "INSERT INTO local_cashiers (id, password_hash, user_json) VALUES ('c', 'h', '{}')"
            << "SELECT '[' || username || ']' FROM local_cashiers"
            << "[]";
        QTest::newRow("prescriber columns renamed by 9 keep their data")
            << qint64(8)
            << "INSERT INTO prescriptions (id, prescriber_name, prescriber_id) VALUES ('r', 'Dra. Pérez', 'V-1')"
            << "SELECT doctor_name || '/' || doctor_id_number FROM prescriptions"
            << "Dra. Pérez/V-1";
        QTest::newRow("supervisor before 11: no permissions")
            << qint64(10) << "INSERT INTO local_supervisors (id, full_name, pin_hash) VALUES ('s', 'Ana', 'h')"
            << "SELECT permissions_json FROM local_supervisors"
            << "[]";
        // ifnull() is needed because joining a NULL with || gives NULL for everything. The 0.0
        // values are how SQLite writes a REAL zero as text.
        QTest::newRow("customer before 34 and 59: no credit, 30 days")
            << qint64(33) << "INSERT INTO customers (id, full_name) VALUES ('c', 'Ana')"
            << "SELECT credit_limit_usd || '/' || ifnull(outstanding_balance_usd, 'null') || '/' || credit_days || '/' "
               "|| store_credit_usd FROM customers"
            << "0.0/null/30/0.0";
        // Here the query is itself an insert: it adds a second day for the same pair and source,
        // and RETURNING reports the row count, 1 + 1 = 2. A unique key without the date would
        // refuse it.
        QTest::newRow("rates of one pair on two days after 47")
            << qint64(46)
            << "INSERT INTO exchange_rates (id, currency_from, currency_to, source, rate, effective_date) "
               "VALUES ('r', 'USD', 'VES', 'BCV', 36, '2024-03-01')"
            << "INSERT INTO exchange_rates (id, currency_from, currency_to, source, rate, effective_date) "
               "VALUES ('r2', 'USD', 'VES', 'BCV', 37, '2024-03-02') RETURNING (SELECT count(*) FROM exchange_rates)"
            << "2";
        // Revision 1 with no uploaded revision means that the charge still has to be sent.
        QTest::newRow("charge before 51: not uploaded yet")
            << qint64(50)
            << "INSERT INTO terminal_charges (id, provider, card_type, amount_bs) VALUES ('c', 'sitef', 'debit', 1)"
            << "SELECT sync_rev || '/' || ifnull(synced_rev, 'null') FROM terminal_charges"
            << "1/null";
        QTest::newRow("counter before 57: no series")
            << qint64(56) << "INSERT INTO terminal_local_counter (terminal_id, last_number) VALUES ('t', 9)"
            << "SELECT last_number || '/' || ifnull(series, 'null') FROM terminal_local_counter"
            << "9/null";
        // "delta:lotsX" shares the letters but not the colon after "lots", so it shows that the
        // match includes the colon. The inner ORDER BY fixes the order of the joined keys.
        QTest::newRow("67 forgets the lot-download marks only")
            << qint64(66)
            << "INSERT INTO sync_marks (key, value) VALUES ('delta:lots:b1', 'x'), ('delta:products', 'y'), "
               "('delta:lotsX', 'z')"
            << "SELECT group_concat(key, ',') FROM (SELECT key FROM sync_marks ORDER BY key)"
            << "delta:lotsX,delta:products";
    }

    // Stops at the row's version, inserts the old rows, then lets db() bring the database up to
    // date. The query must give one value, which is compared as text.
    void olderRowsThroughLaterMigrations()
    {
        QFETCH(qint64, version);
        QFETCH(QString, rows);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        auto old = test::TempDatabase::atVersion(version);
        old->execRaw(rows);
        QCOMPARE(old->db().select(query).constFirst().constBegin().value().toString(), expected);
    }
};

// Runs without a GUI application. The include after it is needed because a Q_OBJECT class defined
// in a .cpp file gets its meta-object code from there.
QTEST_GUILESS_MAIN(TestMigrations)
#include "test_migrations.moc"
