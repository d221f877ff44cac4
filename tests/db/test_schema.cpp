/*
 * Compares the schema that the migrations produce with a golden text file, then tests the rules
 * that a description alone cannot prove: the charge revision trigger, foreign keys and unique
 * keys. readGolden() and describe() build the same Schema type from the file and from the live
 * database, line by line in one notation, so any difference in wording between them counts as a
 * mismatch. The tests share one database, and rows written by one test are still there for the
 * next.
 */
#include "db/database.h"
#include "db/migrations.h"
#include "temp_database.h"
#include "test_paths.h"

#include <QFile>
#include <QMap>
#include <QTest>

#include <sqlite3.h>

using namespace talmir;

namespace {

// Holds the lines of one table as text. Column order is part of the comparison; the order of the
// other lines is not, which is why both sides sort them.
struct TableShape
{
    QStringList columns; // in order
    QStringList others; // foreign keys, indexes, unique constraints, triggers: sorted
};

using Schema = QMap<QString, TableShape>;

// Reads a line-based format: a "table" line starts a table, and the lines after it belong to that
// table until the next one. Blank lines and lines starting with # are skipped.
Schema readGolden()
{
    QFile file(test::sourceFile(QStringLiteral("tests/db/golden_schema.txt")));
    // Ends the program, since without the golden file there is nothing to compare with.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("golden_schema.txt is missing");
    Schema schema;
    QString table;
    for (const auto& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const auto line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("table "))) {
            table = line.mid(6);
            // The bare lookup creates the entry, so a table counts even when no line follows it.
            schema[table];
        } else if (line.startsWith(QLatin1String("col "))) {
            // The line keeps its "col " prefix, because describe() writes the prefix too.
            schema[table].columns.append(line);
        } else {
            schema[table].others.append(line);
        }
    }
    for (auto& shape : schema)
        shape.others.sort();
    return schema;
}

// The same description, read back from the database through its pragmas.
Schema describe(db::Database& db)
{
    Schema schema;
    const auto tables = db.select(QStringLiteral(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    for (const auto& tableRow : tables) {
        const auto table = tableRow.value(QStringLiteral("name")).toString();
        TableShape shape;
        for (const auto& c : db.select(QStringLiteral("SELECT * FROM pragma_table_info(?) ORDER BY cid"), { table })) {
            // A required TEXT column "a" with default 0 gives "col a TEXT notnull default 0".
            // Absent properties add nothing to the line.
            QString line = QStringLiteral("col %1 %2")
                               .arg(c[QStringLiteral("name")].toString(), c[QStringLiteral("type")].toString());
            if (c[QStringLiteral("notnull")].toInt())
                line += QStringLiteral(" notnull");
            // SQLite reports the default as it stands in the statement, so a text default keeps
            // its quotes.
            if (!c[QStringLiteral("dflt_value")].isNull())
                line += QStringLiteral(" default ") + c[QStringLiteral("dflt_value")].toString();
            // pk is 0 outside the primary key and otherwise the position within it, starting at 1,
            // so the order of a composite key is compared as well.
            if (c[QStringLiteral("pk")].toInt())
                line += QStringLiteral(" pk ") + c[QStringLiteral("pk")].toString();
            shape.columns.append(line);
        }
        for (const auto& fk : db.select(QStringLiteral("SELECT * FROM pragma_foreign_key_list(?)"), { table })) {
            QString line = QStringLiteral("fk %1 -> %2(%3)")
                               .arg(fk[QStringLiteral("from")].toString(), fk[QStringLiteral("table")].toString(),
                                   fk[QStringLiteral("to")].toString());
            if (fk[QStringLiteral("on_delete")].toString() != QLatin1String("NO ACTION"))
                line += QStringLiteral(" on delete ") + fk[QStringLiteral("on_delete")].toString();
            shape.others.append(line);
        }
        for (const auto& index : db.select(QStringLiteral("SELECT * FROM pragma_index_list(?)"), { table })) {
            const auto name = index[QStringLiteral("name")].toString();
            // The origin is "c" for CREATE INDEX, "u" for a UNIQUE constraint and "pk" for a
            // primary key.
            const auto origin = index[QStringLiteral("origin")].toString();
            if (origin == QLatin1String("pk"))
                continue; // implied by the pk columns
            QStringList keys;
            bool expression = false;
            // key = 1 leaves out the extra columns, such as the rowid, that SQLite stores in an
            // index but does not search by.
            for (const auto& key :
                db.select(QStringLiteral("SELECT name, desc FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno"),
                    { name })) {
                // An expression has no column name, so the name is NULL and the list built here
                // cannot describe the index.
                expression = expression || key[QStringLiteral("name")].isNull();
                keys.append(key[QStringLiteral("name")].toString()
                    + (key[QStringLiteral("desc")].toInt() ? QStringLiteral(" DESC") : QString()));
            }
            auto columns = QStringLiteral("(%1)").arg(keys.join(QStringLiteral(", ")));
            if (expression) {
                // An index on expressions shows them as its statement wrote them.
                const auto sql = db.select(QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = ?"), { name })
                                     .constFirst()
                                     .value(QStringLiteral("sql"))
                                     .toString()
                                     .simplified();
                // Finds the bracket that closes the first one. In "CREATE INDEX i ON t (lower(a),
                // b)" the depth goes 1, 2, 1, 0, which gives "(lower(a), b)"; stopping at the
                // first closing bracket would cut it after "a". A WHERE clause behind the list
                // stays out.
                const auto open = sql.indexOf(QLatin1Char('('));
                int depth = 0;
                auto close = open;
                for (; close < sql.size(); ++close) {
                    depth += sql[close] == QLatin1Char('(') ? 1 : sql[close] == QLatin1Char(')') ? -1 : 0;
                    if (depth == 0)
                        break;
                }
                columns = sql.mid(open, close - open + 1);
            }
            // SQLite generates the name of such an index, so only its columns are written.
            if (origin == QLatin1String("u")) {
                shape.others.append(QStringLiteral("unique ") + columns);
                continue;
            }
            QString line = QStringLiteral("index ") + name;
            if (index[QStringLiteral("unique")].toInt())
                line += QStringLiteral(" unique");
            line += QLatin1Char(' ') + columns;
            if (index[QStringLiteral("partial")].toInt()) {
                const auto sql = db.select(QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = ?"), { name })
                                     .constFirst()
                                     .value(QStringLiteral("sql"))
                                     .toString()
                                     .simplified();
                // The 7 skips " WHERE " with both spaces. Because simplified() has turned line
                // breaks into single spaces, the search also works for a statement written over
                // several lines.
                line += QStringLiteral(" where ")
                    + sql.mid(sql.indexOf(QLatin1String(" WHERE "), 0, Qt::CaseInsensitive) + 7);
            }
            shape.others.append(line);
        }
        // Only the name is recorded; what the trigger does is tested in chargeRevisionTrigger().
        for (const auto& trigger : db.select(
                 QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ?"), { table }))
            shape.others.append(QStringLiteral("trigger ") + trigger[QStringLiteral("name")].toString());
        shape.others.sort();
        schema.insert(table, shape);
    }
    return schema;
}

// Needs a query that returns at least one row, and reads the first column of the first one.
qint64 scalar(db::Database& db, const QString& sql, const QVariantList& values = {})
{
    return db.select(sql, values).constFirst().constBegin().value().toLongLong();
}

} // namespace

// Qt Test runs the slots in the order of their declaration on one shared database. Some checks
// count all rows of a table, so a new test that writes to the same tables can upset them.
class TestSchema : public QObject
{
    Q_OBJECT

private:
    test::TempDatabase m_temp;
    // Filled once before the first test; the tests change rows but not the schema, so it stays
    // valid.
    Schema m_actual;

private slots:
    void initTestCase() { m_actual = describe(m_temp.db()); }

    void tablesAreExactlyTheGoldenOnes()
    {
        const auto golden = readGolden();
        // Both key lists come sorted out of a QMap, so the order of tables in the file does not
        // matter.
        QCOMPARE(m_actual.keys(), golden.keys());
        // A fixed number, so that a table dropped from both the migrations and the golden file is
        // still noticed.
        QCOMPARE(golden.size(), 46);
        QVERIFY(golden.contains(QLatin1String(db::migrationsTableName)));
        QCOMPARE(scalar(m_temp.db(), QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'")), 1);
    }

    void tableMatchesGolden_data()
    {
        // The rows come from the golden file. A table found only in the database gets no row here
        // and is caught by tablesAreExactlyTheGoldenOnes().
        QTest::addColumn<QString>("table");
        for (const auto& table : readGolden().keys())
            QTest::newRow(qPrintable(table)) << table;
    }

    void tableMatchesGolden()
    {
        QFETCH(QString, table);
        // value() gives an empty shape for an unknown table, so an absent one fails on its
        // columns.
        const auto golden = readGolden().value(table);
        const auto actual = m_actual.value(table);
        QCOMPARE(actual.columns, golden.columns);
        QCOMPARE(actual.others, golden.others);
    }

    // Updating a charge raises its revision; the upload mark leaves it; a change made during an
    // upload keeps the row selected for the next one.
    void chargeRevisionTrigger()
    {
        // Follows one charge through the revisions 1, 3 and 5. It must stay the only row in
        // terminal_charges, because the last check counts over the whole table.
        auto& db = m_temp.db();
        db.execute(
            QStringLiteral("INSERT INTO terminal_charges (id, provider, card_type, amount_bs) VALUES (?, ?, ?, ?)"),
            { QStringLiteral("c1"), QStringLiteral("sitef"), QStringLiteral("debit"), 100.0 });
        const auto revisions = [&] {
            const auto row
                = db.select(QStringLiteral("SELECT sync_rev, synced_rev FROM terminal_charges WHERE id = 'c1'"))
                      .constFirst();
            return std::pair { row[QStringLiteral("sync_rev")], row[QStringLiteral("synced_rev")] };
        };
        QCOMPARE(revisions().first.toLongLong(), 1);
        QVERIFY(revisions().second.isNull());

        db.execute(QStringLiteral("UPDATE terminal_charges SET status = 'approved' WHERE id = 'c1'"));
        db.execute(QStringLiteral("UPDATE terminal_charges SET reference = '000123' WHERE id = 'c1'"));
        // Two updates raise the revision from 1 to 3, one step for each statement.
        QCOMPARE(revisions().first.toLongLong(), 3);

        // Were the trigger to fire on this update too, the revision would move to 4 and the charge
        // would never count as uploaded.
        db.execute(QStringLiteral("UPDATE terminal_charges SET synced_rev = 3 WHERE id = 'c1'"));
        QCOMPARE(revisions().first.toLongLong(), 3);
        QCOMPARE(revisions().second.toLongLong(), 3);

        // Uploaded at revision 4 while a change raised it to 5.
        db.execute(QStringLiteral("UPDATE terminal_charges SET status = 'settled' WHERE id = 'c1'"));
        // After "settled" makes it 4, this update makes it 5, and marking 4 as uploaded then
        // leaves it at 5. Since 4 < 5, the charge is still selected.
        db.execute(QStringLiteral("UPDATE terminal_charges SET sync_error = 'x' WHERE id = 'c1'"));
        db.execute(QStringLiteral("UPDATE terminal_charges SET synced_rev = 4 WHERE id = 'c1'"));
        QCOMPARE(revisions().first.toLongLong(), 5);
        QCOMPARE(scalar(db,
                     QStringLiteral(
                         "SELECT count(*) FROM terminal_charges WHERE synced_rev IS NULL OR synced_rev < sync_rev")),
            1);
    }

    // SQLite checks foreign keys only on connections that have switched them on, so this also
    // tests how Database sets up its connection.
    void foreignKeysAreEnforced()
    {
        auto& db = m_temp.db();
        db.execute(QStringLiteral("INSERT INTO products (id, description) VALUES ('p1', 'Acetaminofén')"));
        db.execute(QStringLiteral("INSERT INTO product_barcodes (id, product_id, barcode) VALUES ('b1', 'p1', '759')"));
        db.execute(QStringLiteral("INSERT INTO inventory_lots (id, product_id, branch_id) VALUES ('l1', 'p1', 's1')"));
        // Deleting the product takes its barcode and its lot along; the counts below would be 1
        // without the cascade.
        db.execute(QStringLiteral("DELETE FROM products WHERE id = 'p1'"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM product_barcodes")), 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM inventory_lots")), 0);

        try {
            db.execute(QStringLiteral("INSERT INTO prescriptions (id, customer_id) VALUES ('r1', 'nobody')"));
            QFAIL("a prescription of an unknown customer was stored");
        } catch (const db::DbError& error) {
            // This is the extended result code, which names the kind of constraint; the plain
            // SQLITE_CONSTRAINT would not be equal to it.
            QCOMPARE(error.code, SQLITE_CONSTRAINT_FOREIGNKEY);
        }
        // A NULL reference is not checked, so a prescription without a customer can be stored.
        db.execute(QStringLiteral("INSERT INTO prescriptions (id, customer_id) VALUES ('r2', NULL)"));

        db.execute(QStringLiteral("INSERT INTO customers (id, full_name) VALUES ('c1', 'Ana')"));
        db.execute(QStringLiteral("INSERT INTO prescriptions (id, customer_id) VALUES ('r3', 'c1')"));
        // Unlike a product, a customer who is still referred to cannot be deleted.
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.execute(QStringLiteral("DELETE FROM customers WHERE id = 'c1'")));
    }

    // Each refused insert has a new id, so the refusal comes from the other unique key and not
    // from the primary key.
    void uniqueKeys()
    {
        auto& db = m_temp.db();
        const auto rate = QStringLiteral(
            "INSERT INTO exchange_rates (id, currency_from, currency_to, source, rate, effective_date) "
            "VALUES (?, 'USD', 'VES', 'BCV', ?, ?)");
        db.execute(rate, { QStringLiteral("r1"), 36.5, QStringLiteral("2024-05-02") });
        db.execute(rate, { QStringLiteral("r2"), 36.7, QStringLiteral("2024-05-03") });
        // Pair and source are the same in all three rows. The second had a new date and was
        // stored; this one repeats 2024-05-03 and is refused, even with another rate.
        QVERIFY_THROWS_EXCEPTION(
            db::DbError, db.execute(rate, { QStringLiteral("r3"), 36.9, QStringLiteral("2024-05-03") }));

        // Tickets without a server number yet coexist on one terminal.
        const auto ticket = QStringLiteral(
            "INSERT INTO local_sale_tickets (id, terminal_id, branch_id, cash_session_id, status, type, total_usd, "
            "exchange_rate_usd_bs, created_at, payload_json) VALUES (?, 't1', 'b1', 's1', 'finalized', 'sale', 1, 36, "
            "'2024-05-02T10:00:00Z', '{}')");
        // ticket_number is left out and so is NULL, and SQLite treats NULLs as different from each
        // other in a unique index.
        db.execute(ticket, { QStringLiteral("k1") });
        db.execute(ticket, { QStringLiteral("k2") });

        const auto session = QStringLiteral(
            "INSERT INTO local_cash_sessions (id, terminal_id, branch_id, status, opened_at, payload_json) "
            "VALUES (?, 't1', 'b1', 'open', '2024-05-02', '{}')");
        db.execute(session, { QStringLiteral("s1") });
        // A second open session on the same terminal and branch is refused.
        QVERIFY_THROWS_EXCEPTION(db::DbError, db.execute(session, { QStringLiteral("s2") }));
    }
};

QTEST_GUILESS_MAIN(TestSchema)
#include "test_schema.moc"
