/*
 * Checks the catalogue search and the barcode lookup by running them beside versions that use a
 * plain SQL statement, which serve as the reference. The small hand-made catalogue pins down the
 * search rules with known answers, and the statement is checked against those first. Larger
 * generated catalogues then compare the two ways over many texts, branches and limits, again after
 * each kind of write. The remaining slots cover which index may answer and when: inside a
 * transaction, after writes by other connections, after bulk changes, and when a newer search has
 * replaced an older one.
 */
#include "catalog_fixtures.h"
#include "data/catalog_index.h"
#include "data/catalog_repository.h"
#include "data/catalog_search.h"
#include "data/lots_repository.h"
#include "db/background.h"
#include "temp_database.h"

#include <QTest>

using namespace talmir;
using data::ProductSearch;

namespace {

// Keeps the order of the rows, so comparing two lists also compares their ranking.
QStringList idsOf(const db::Rows& rows)
{
    QStringList ids;
    for (const auto& row : rows)
        ids << row.value(QStringLiteral("id")).toString();
    return ids;
}

// Now is 2026-01-15T14:00:00Z (ManualClock's default).
void smallCatalogue(db::Database& db)
{
    using test::insertLot;
    using test::insertProduct;
    // The second barcode is the only one that begins with 7590000, which lets a partial search
    // show that barcodes after the first are looked at too.
    insertProduct(db,
        { .id = "pA",
            .description = QStringLiteral("Amoxicilina + Ácido Clavulánico 500 mg"),
            .brandName = "Genven",
            .barcodes = { "7591234567890", "7590000000017" } });
    insertLot(db, { "A1", "pA", "B1", 10, "2026-06-30" });
    insertProduct(
        db, { .id = "pB", .description = QStringLiteral("Acetaminofén 500 mg"), .barcodes = { "7591111111111" } });
    // The date is months ahead of the clock, so only the EXPIRED signal makes this lot unusable.
    // In B1 the product has no stock, and overall it has the 4 units of the next lot.
    insertLot(db, { "B1", "pB", "B1", 5, "2026-05-01", "available", "EXPIRED" });
    insertLot(db, { "B2", "pB", "B2", 4, {} });
    // The pair for the literal percent sign: as a wildcard, "10%" would also find the "100 g" of
    // pE and the "10 mg" of pF.
    insertProduct(db, { .id = "pC", .description = "Crema Urea 10% 30 g" });
    insertProduct(db, { .id = "pD", .description = QStringLiteral("Gel Frío 50 g") });
    insertLot(db, { "D1", "pD", "B1", 3, {} });
    // Differs from pD in having an underscore where pD has a space. Were "_" a wildcard, "l_f"
    // would find both.
    insertProduct(db, { .id = "pE", .description = QStringLiteral("Gel_Frío 100 g") });
    insertProduct(db, { .id = "pF", .description = "Loratadina 10 mg" });
    insertLot(db, { "F1", "pF", "B1", 2, "2026-01-15T12:00:00Z" }); // expired two hours ago
    // With no search text, only the raw columns can match, so the accents must be typed as they
    // are stored.
    insertProduct(db, { .id = "pG", .description = QStringLiteral("Jarabe Tós Niños"), .withoutSearchText = true });
    insertLot(db, { "G1", "pG", "B1", 1, QStringLiteral("") }); // an empty expiry is no expiry
    insertProduct(db, { .id = "pH", .description = QStringLiteral("Acetaminofén inactivo"), .active = false });
    insertLot(db, { "H1", "pH", "B1", 5, {} });
    // Has stock but no price: a search by text lists it, while the empty search leaves it out.
    insertProduct(
        db, { .id = "pI", .description = QStringLiteral("Acetaminofén sin precio"), .priceUsd = std::nullopt });
    insertLot(db, { "I1", "pI", "B1", 5, {} });
    // Has no lots at all and still shows in the empty search for any branch, because a service
    // needs no stock.
    insertProduct(db, { .id = "pJ", .description = QStringLiteral("Consulta farmacéutica"), .productType = "service" });
    insertProduct(db, { .id = "pK", .description = QStringLiteral("Acetaminofén Pediátrico") });
    // Its lot ran out five days before the clock's time, so the product can be found by text but
    // ranks with those out of stock.
    insertLot(db, { "K1", "pK", "B1", 5, "2026-01-10" });
    insertProduct(db, { .id = "pL", .description = QStringLiteral("Bálsamo con urea") });
    insertProduct(db, { .id = "pM", .description = "Urea en crema" });
}

// Every way of asking the index has to give what the statement gives.
const QStringList kTexts = {
    {},
    QStringLiteral("a"),
    QStringLiteral("ac"),
    QStringLiteral("ACE"),
    QStringLiteral("acetaminofén"),
    QStringLiteral("clavulanico"),
    QStringLiteral("%"),
    QStringLiteral("_"),
    QStringLiteral("10%"),
    QStringLiteral("gel_"),
    QStringLiteral("759"),
    QStringLiteral("7591"),
    QStringLiteral("int-1"),
    QStringLiteral("xyzq"),
    QStringLiteral("ñ"),
    QStringLiteral("n"),
    QStringLiteral("vitamina c"),
    QStringLiteral("  ibu  "),
    QStringLiteral("\\"),
    QStringLiteral("é"),
    QStringLiteral("niños"),
    QStringLiteral("pfizer"),
    QStringLiteral("analgésico"),
    QStringLiteral("500 mg"),
    QStringLiteral("7"),
    QStringLiteral("z"),
    QStringLiteral("-"),
    QStringLiteral("|"),
};
// The first entry is a null string and means no branch, as the first of kTexts means no text. With
// the 28 texts and two limits, a full comparison makes 28 x 4 x 2 = 224 pairs of searches.
const QStringList kBranches = { {}, QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B9") };

} // namespace

// compareWithStatement is private but not a slot, so Qt Test does not run it as a case of its own.
class TestCatalogSearch : public QObject
{
    Q_OBJECT

    void compareWithStatement(db::Database& db, const Clock& clock, const QStringList& texts, const char* when)
    {
        for (const auto& branch : kBranches) {
            for (const auto& text : texts) {
                // The small limit cuts long results short, so ranking mistakes near the top and a
                // total taken from the cut list both show.
                for (const int limit : { 30, 3 }) {
                    const ProductSearch query { text, branch, limit };
                    const auto expected = data::searchLocalProductsByStatement(db, clock, query);
                    const auto actual = data::searchLocalProducts(db, clock, query);
                    // Names the failing combination, since one call covers many. The three texts
                    // go in through a single arg call, so nothing inside one of them is taken for
                    // the marker of the next.
                    const QByteArray where = QStringLiteral("%1: text '%2' branch '%3' limit %4")
                                                 .arg(QLatin1String(when), text, branch)
                                                 .arg(limit)
                                                 .toUtf8();
                    // A failed check leaves only this helper: the test is marked as failed, but
                    // the slot that called it goes on with its next step. The total and the ids
                    // come before the whole rows, so the message points at the simplest
                    // difference.
                    QVERIFY2(actual.total == expected.total, where.constData());
                    QVERIFY2(idsOf(actual.data) == idsOf(expected.data), where.constData());
                    QVERIFY2(actual.data == expected.data, where.constData());
                }
            }
        }
    }

    // Shared by the rows of searchRules, which only read it. Slots that write open their own
    // database, and a new one should do the same, or the expected ids would depend on the order of
    // the tests.
    std::unique_ptr<test::TempDatabase> m_small;

private slots:
    // Qt Test calls this once before the first test slot, so the catalogue is not rebuilt for each
    // row.
    void initTestCase()
    {
        m_small = std::make_unique<test::TempDatabase>();
        smallCatalogue(m_small->db());
    }

    void searchRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<qint64>("total");

        // Left out are pC, pE, pL and pM without lots, pF and pK with expired ones, the inactive
        // pH and the unpriced pI.
        QTest::newRow("empty: priced, active, service or usable stock, by description")
            << QString() << QString() << 30 << QStringList { "pB", "pA", "pJ", "pD", "pG" } << qint64(5);
        QTest::newRow("empty in B1: expired and flagged lots are no stock")
            << QString() << "B1" << 30 << QStringList { "pA", "pJ", "pD", "pG" } << qint64(4);
        QTest::newRow("empty in B2") << QString() << "B2" << 30 << QStringList { "pB", "pJ" } << qint64(2);
        // pB has 4 units in B2 and pI has 5 in B1, so both come before pK, whose lot has expired.
        // The inactive pH is not found even by text.
        QTest::newRow("text finds unpriced and out of stock, in stock first")
            << "acetaminofen" << QString() << 30 << QStringList { "pB", "pI", "pK" } << qint64(3);
        // Only pI has usable stock in B1, so it moves ahead of pB. The units pB has in B2 do not
        // lift its rank here.
        QTest::newRow("in B1 the flagged lot gives no stock")
            << "acetaminofen"
            << "B1" << 30 << QStringList { "pI", "pB", "pK" } << qint64(3);
        QTest::newRow("accent- and case-blind")
            << "clavulanico" << QString() << 30 << QStringList { "pA" } << qint64(1);
        QTest::newRow("row without search text, raw match")
            << QStringLiteral("Tós") << QString() << 30 << QStringList { "pG" } << qint64(1);
        QTest::newRow("row without search text is not accent-blind")
            << "tos" << QString() << 30 << QStringList() << qint64(0);
        QTest::newRow("percent is literal") << "10%" << QString() << 30 << QStringList { "pC" } << qint64(1);
        QTest::newRow("underscore is literal") << "l_f" << QString() << 30 << QStringList { "pE" } << qint64(1);
        QTest::newRow("partial barcode") << "7590000" << QString() << 30 << QStringList { "pA" } << qint64(1);
        // None of the three has stock. pM begins with the text and goes first; "Bálsamo" and
        // "Crema" then follow by description.
        QTest::newRow("starts-with before description among equals")
            << "urea" << QString() << 30 << QStringList { "pM", "pL", "pC" } << qint64(3);
        // pA and pB both contain 500. The single row returned is pB, and the total still says 2.
        QTest::newRow("limit keeps the total") << "500" << QString() << 1 << QStringList { "pB" } << qint64(2);
    }

    void searchRules()
    {
        QFETCH(QString, text);
        QFETCH(QString, branch);
        QFETCH(int, limit);
        QFETCH(QStringList, ids);
        QFETCH(qint64, total);

        ManualClock clock;
        const ProductSearch query { text, branch, limit };
        // The statement has to give the expected answer before it serves as the reference for the
        // fast search below.
        const auto byStatement = data::searchLocalProductsByStatement(m_small->db(), clock, query);
        QCOMPARE(idsOf(byStatement.data), ids);
        QCOMPARE(byStatement.total, total);
        const auto fast = data::searchLocalProducts(m_small->db(), clock, query);
        QCOMPARE(fast.data, byStatement.data);
        QCOMPARE(fast.total, total);
    }

    void rowsCarryStockLocationsAndBarcodes()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        smallCatalogue(db);
        // The primary barcode stored after another still comes first.
        db.execute("INSERT INTO product_barcodes (id, product_id, barcode, is_primary) VALUES ('x1', 'pD', '111', 0)");
        // The id and the insertion order both favour 111, so only is_primary can bring 222 to the
        // front.
        db.execute("INSERT INTO product_barcodes (id, product_id, barcode, is_primary) VALUES ('x2', 'pD', '222', 1)");
        test::insertLocation(db, "pB", "B1", "PRI-A-03-02,PRI-B-01-01", "PRI-A-03-02");
        test::insertLocation(db, "pB", "B2", "SEC-9");
        ManualClock clock;

        const auto inB1 = data::searchLocalProducts(db, clock, { "acetaminofen 500", "B1" }).data;
        QCOMPARE(inB1.size(), 1);
        // The 5 units in B1 belong to the flagged lot and count as nothing, while the 4 in B2 are
        // reported as stock elsewhere.
        QCOMPARE(inB1[0].value("total_stock").toDouble(), 0.0);
        QCOMPARE(inB1[0].value("stock_other_branches").toDouble(), 4.0);
        // The text is the habitual location, a semicolon and the codes separated by commas.
        // Without a habitual one, as in B2 below, it starts with the semicolon.
        QCOMPARE(inB1[0].value("ubicaciones").toString(), QString("PRI-A-03-02;PRI-A-03-02,PRI-B-01-01"));
        QCOMPARE(inB1[0].value("barcodes_csv").toString(), QString("7591111111111"));

        const auto inB2 = data::searchLocalProducts(db, clock, { "acetaminofen 500", "B2" }).data;
        QCOMPARE(inB2[0].value("total_stock").toDouble(), 4.0);
        QCOMPARE(inB2[0].value("ubicaciones").toString(), QString(";SEC-9"));

        const auto gel = data::searchLocalProducts(db, clock, { "gel fr" }).data;
        QCOMPARE(idsOf(gel), QStringList { "pD" });
        QCOMPARE(gel[0].value("barcodes_csv").toString(), QString("222,111"));
        // pD has 3 units in B1, but with no branch asked for there is no other branch to report.
        QCOMPARE(gel[0].value("stock_other_branches").toLongLong(), 0);
        QVERIFY(gel[0].value("ubicaciones").isNull());
    }

    void indexGivesWhatTheStatementGives()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::generateCatalogue(db, 2500, 7);
        ManualClock clock;
        compareWithStatement(db, clock, kTexts, "generated");

        // The comparison above means something only if the searcher's index did answer.
        auto* searcher = data::CatalogSearcher::of(db);
        QVERIFY(searcher);
        // Reading the result of the future blocks until the searcher has replied, so no sleep or
        // event loop is needed.
        QVERIFY(searcher->answersFromIndex().result());
        // The connection's own index answers the same, but never inside a transaction; nor is there a
        // searcher then, which could not see what the transaction wrote.
        auto* index = data::CatalogIndex::of(db);
        QVERIFY(index);
        QVERIFY(index->select(db, "ace", "ACE", "B1", 30, clock.now()).has_value());
        // The QVERIFY checks here leave only the lambda when they fail, so the transaction then
        // ends as if nothing had happened and the slot goes on.
        db.transaction([&] {
            QVERIFY(!index->select(db, "ace", "ACE", "B1", 30, clock.now()).has_value());
            QVERIFY(!data::CatalogSearcher::of(db));
        });

        // A search that a newer one of its caller replaced before it ran gives up; the newest answers.
        auto latest = std::make_shared<std::atomic<quint64>>(2);
        // The shared counter holds 2, the number of the newest request. This search carries 1 and
        // gives up without a result; the next one carries 2 and has to answer.
        QVERIFY(!searcher->search({ "ace", "B1", 30 }, clock.now(), latest, 1).result().has_value());
        const auto newest = searcher->search({ "ace", "B1", 30 }, clock.now(), latest, 2).result();
        QVERIFY(newest.has_value());
        QCOMPARE(idsOf(newest->data), idsOf(data::searchLocalProductsByStatement(db, clock, { "ace", "B1", 30 }).data));
    }

    void indexFollowsEveryChange()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::generateCatalogue(db, 1000, 11);
        ManualClock clock;
        // Each text is there to meet some write below: "nuevo" the changed search text and the new
        // product, "759" its barcode, "int-1" the added code.
        const QStringList texts = { {}, "a", "acet", "crema", "759", "int-1", "%", "nuevo" };
        compareWithStatement(db, clock, texts, "loaded");

        // Gives the id of the first product an empty search lists for the branch. It asks the
        // statement, so the choice does not rest on the index under test. If nothing is listed,
        // value(0) yields an empty row and the id is empty.
        const auto firstWithStock = [&](const QString& branch) {
            return data::searchLocalProductsByStatement(db, clock, { {}, branch, 1 })
                .data.value(0)
                .value("id")
                .toString();
        };

        // A sale takes the whole stock of a product.
        const QString sold = firstWithStock("B1");
        // The whole stock is read first and then consumed, so the product has nothing left in B1.
        const double units = data::getLocalStockTotal(db, clock, sold, "B1");
        data::consumeLocalLotsFefo(db, clock, { sold, "B1", units });
        compareWithStatement(db, clock, texts, "after a sale");

        // Only description changes here; the next step changes only search_text, so each column is
        // seen to be followed separately.
        db.execute("UPDATE products SET description = 'Zzz renombrado' WHERE id = ?", { firstWithStock({}) });
        compareWithStatement(db, clock, texts, "after a rename");

        db.execute("UPDATE products SET search_text = 'NUEVO TEXTO' WHERE id = ?", { firstWithStock("B2") });
        compareWithStatement(db, clock, texts, "after a search text change");

        db.execute("DELETE FROM products WHERE id = ?", { firstWithStock("B3") });
        compareWithStatement(db, clock, texts, "after a delete");

        test::insertProduct(
            db, { .id = "nuevo-1", .description = "Acetaminofén nuevo", .barcodes = { "7599999999999" } });
        // The date is after the clock's time, so the new product has usable stock and can enter
        // the B1 list.
        test::insertLot(db, { "nuevo-L1", "nuevo-1", "B1", 3, "2026-02-01" });
        compareWithStatement(db, clock, texts, "after an insert");

        db.execute("INSERT INTO product_barcodes (id, product_id, barcode) VALUES ('nb', ?, 'INT-1-X')",
            { firstWithStock("B1") });
        compareWithStatement(db, clock, texts, "after a new barcode");

        // A replacing insert that takes over another product's row deletes it without a delete trigger.
        db.execute("INSERT OR REPLACE INTO product_barcodes (id, product_id, barcode) VALUES ('nb', ?, 'INT-1-X')",
            { firstWithStock("B2") });
        compareWithStatement(db, clock, texts, "after a barcode row moved to another product");
        // The lot belonged to nuevo-1 and was its only one, so one statement takes stock from one
        // product and gives it to another.
        db.execute("INSERT OR REPLACE INTO inventory_lots (id, product_id, branch_id, quantity_available,"
                   " expiration_date) VALUES ('nuevo-L1', ?, 'B1', 3, '2026-02-01')",
            { firstWithStock("B3") });
        compareWithStatement(db, clock, texts, "after a lot row moved to another product");

        db.execute("UPDATE products SET current_price_usd = NULL WHERE id = ?", { firstWithStock({}) });
        // The prices start at 13:00, an hour before the clock's 14:00, so they are due at once and
        // the unpriced products come back into the lists.
        db.execute("INSERT INTO scheduled_prices (product_id, effective_from, price_usd)"
                   " SELECT id, '2026-01-15T13:00:00.000Z', 9.5 FROM products WHERE current_price_usd IS NULL");
        QVERIFY(data::aplicarPreciosQueEntraronEnVigencia(db, clock) > 0);
        compareWithStatement(db, clock, texts, "after scheduled prices");

        db.execute(
            "UPDATE inventory_lots SET expiry_signal = 'EXPIRED' WHERE product_id = ?", { firstWithStock("B2") });
        compareWithStatement(db, clock, texts, "after a lot is flagged");

        // Nothing is written between this comparison and the last one: only the time moves. The
        // answers therefore have to judge expiry at the time of the search, and setting the clock
        // back must bring the same lots in again.
        clock.set(QDateTime::fromString("2026-01-15T21:00:00Z", Qt::ISODate)); // evening lots expire
        compareWithStatement(db, clock, texts, "hours later");
        clock.set(QDateTime::fromString("2026-01-15T14:00:00Z", Qt::ISODate)); // and back
        compareWithStatement(db, clock, texts, "clock set back");

        try {
            db.transaction([&] {
                // Would empty every search if it stayed. The exception undoes it, so a change
                // picked up before the commit would show as missing products.
                db.execute("UPDATE products SET is_active = 0");
                throw std::runtime_error("abandoned");
            });
        } catch (const std::runtime_error&) { }
        compareWithStatement(db, clock, texts, "after a rolled back change");

        db.transaction([&] {
            db.execute("UPDATE products SET description = 'A primero' WHERE id = ?", { firstWithStock({}) });
            // The rename is not committed yet, and the search on this connection must show it all
            // the same.
            compareWithStatement(db, clock, { "a" }, "inside a transaction");
        });

        db.execute("UPDATE inventory_lots SET quantity_available = quantity_available + 1");
        compareWithStatement(db, clock, texts, "after a change to every lot");

        {
            db::Database other(temp.path()); // another connection, as a second process would have
            // Flipping the flag takes some products out and can bring inactive ones in, so both
            // directions are tried. The block closes the connection before the comparison.
            other.execute("UPDATE products SET is_active = 1 - is_active WHERE rowid % 7 = 0");
        }
        compareWithStatement(db, clock, texts, "after another connection wrote");

        // Touches the rows that are matched on their raw columns, and "qqq" is added below to look
        // for the new short name.
        db.execute("UPDATE products SET short_name = 'QQQ' WHERE search_text IS NULL");
        data::invalidateCatalogIndex(db);
        compareWithStatement(db, clock, texts + QStringList { "qqq" }, "after an invalidation");
    }

    // What the pulls write through the background connection is followed as the screen's own writes are:
    // noted once committed and read at the next search, with no new build.
    void indexFollowsTheBackgroundConnection()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::generateCatalogue(db, 1200, 5);
        ManualClock clock;
        const QStringList texts = { {}, "a", "acet", "759", "int-1", "nuevo" };
        compareWithStatement(db, clock, texts, "loaded");
        // The searches above went through the searcher's index; the connection's own one follows the same
        // writes, built here before them.
        auto* index = data::CatalogIndex::of(db);
        QVERIFY(index);
        QVERIFY(index->select(db, {}, {}, "B1", 30, clock.now()).has_value());

        // Runs one statement in its own transaction and waits, so it is committed before the next
        // step. The text is captured by value because the work runs on another thread.
        const auto inBackground = [&](const QString& sql) {
            auto done = db.background()->run(
                [sql](db::Database& connection) { connection.transaction([&] { connection.execute(sql); }); });
            done.waitForFinished();
        };
        inBackground("UPDATE products SET description = 'Nuevo nombre ' || id WHERE rowid % 50 = 0");
        inBackground("DELETE FROM products WHERE rowid % 97 = 0");
        inBackground("INSERT INTO products (id, description, search_text, current_price_usd, is_active) VALUES"
                     " ('nuevo-b', 'Nuevo de atrás', 'NUEVO DE ATRAS', 2.5, 1)");
        inBackground("INSERT INTO inventory_lots (id, product_id, branch_id, quantity_available) VALUES"
                     " ('nuevo-b-1', 'nuevo-b', 'B1', 4)");
        inBackground("UPDATE inventory_lots SET quantity_available = 0 WHERE rowid % 5 = 0");
        // A rolled back transaction changes nothing, and is not read as another program's write.
        auto rolledBack = db.background()->run([](db::Database& connection) {
            connection.transaction([&] {
                connection.execute("UPDATE products SET is_active = 0");
                throw std::runtime_error("abandoned");
            });
        });
        // The exception thrown in the background reaches this thread through the future when it is
        // waited for.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, rolledBack.waitForFinished());

        // Asked before any further search, so the writes above are still to be read at this point.
        // A finished future shows that no build was started for them.
        QVERIFY(index->prepare(db).isFinished()); // nothing to build: the notes say what changed
        const auto own = index->select(db, "nuevo", "NUEVO", "B1", 30, clock.now());
        QVERIFY(own.has_value());
        QCOMPARE(own->ids, idsOf(data::searchLocalProductsByStatement(db, clock, { "nuevo", "B1", 30 }).data));
        compareWithStatement(db, clock, texts, "after the background connection wrote");
    }

    // More changes than a search reads on the screen's thread: the index is built again off it, and answers
    // exactly once that build is in.
    void bulkChangesAreBuiltAgain()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::generateCatalogue(db, 6000, 13);
        ManualClock clock;
        const QStringList texts = { {}, "a", "crema", "759" };
        compareWithStatement(db, clock, texts, "loaded");
        auto* index = data::CatalogIndex::of(db);

        // Joining text to NULL gives NULL in SQL, so products without a search text still have
        // none afterwards and stay on the raw match.
        db.execute("UPDATE products SET description = 'Z ' || description, search_text = 'Z ' || search_text");
        // The order matters: prepare hands back the build as a future, the wait lets it finish,
        // and only then does catchUp run on this thread before the searches.
        auto ready = index->prepare(db);
        ready.waitForFinished();
        index->catchUp(db);
        compareWithStatement(db, clock, texts + QStringList { "z a" }, "after every product changed");

        // Between two builds, a search that finds more noted than it reads waits for the build itself.
        db.execute("UPDATE inventory_lots SET status = 'blocked' WHERE rowid % 2 = 0");
        compareWithStatement(db, clock, texts, "after half the lots changed");
    }

    void barcodeLookup()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::insertProduct(db, { .id = "p1", .description = "Uno", .internalCode = "AbC-01", .barcodes = { "7591" } });
        test::insertProduct(
            db, { .id = "p2", .description = "Dos", .internalCode = "7591" }); // a code like p1's barcode
        test::insertProduct(db, { .id = "p3", .description = "Tres", .active = false, .barcodes = { "7593" } });
        test::insertProduct(
            db, { .id = "p4", .description = QStringLiteral("Ñu"), .internalCode = QStringLiteral("ñu-1") });
        test::insertLot(db, { "L1", "p1", "B1", 4, {} });
        // The server may send an internal code as an empty or blank text.
        test::insertProduct(db, { .id = "p5", .description = "Cinco" });
        test::insertProduct(db, { .id = "p6", .description = "Seis" });
        // With these two rows stored, an empty or blank scan would find p5 or p6 if it were
        // compared like any other code.
        db.execute("UPDATE products SET internal_code = '' WHERE id = 'p5'");
        db.execute("UPDATE products SET internal_code = ' ' WHERE id = 'p6'");
        ManualClock clock;

        struct Case
        {
            QString code;
            QString found;
        };
        // The ñ rows follow from the ASCII folding: the stored "ñu-1" becomes "ñU-1", which equals
        // the folded "ñU-1" but not "ÑU-1", whose first letter stays a capital.
        const QList<Case> cases = {
            { "7591", "p1" }, // the barcode wins over an internal code that reads the same
            { "abc-01", "p1" }, // internal code in any letter case
            { "ABC-01", "p1" },
            { "759", {} }, // the scanner needs the whole barcode
            { "7593", {} }, // inactive
            { QStringLiteral("ÑU-1"), {} }, // UPPER() folds ASCII letters only
            { QStringLiteral("ñU-1"), "p4" },
            { "", {} }, // an empty scan is no code
            { " ", {} },
        };
        for (const auto& c : cases) {
            const auto fast = data::findLocalProductByBarcode(db, clock, c.code, "B1");
            const auto byStatement = data::findLocalProductByBarcodeByStatement(db, clock, c.code, "B1");
            // Checks first that a product is found or not as the table says, then that both ways
            // return the same whole row, and only then reads the id.
            QCOMPARE(fast.has_value(), !c.found.isEmpty());
            QCOMPARE(fast, byStatement);
            if (fast)
                QCOMPARE(fast->value("id").toString(), c.found);
        }
        const auto p1 = data::findLocalProductByBarcode(db, clock, "7591", "B1");
        QCOMPARE(p1->value("total_stock").toDouble(), 4.0);
        // Letter case is ignored for the match only; the row still carries the code as it was
        // stored.
        QCOMPARE(p1->value("internal_code").toString(), QString("AbC-01"));
        QVERIFY(p1->contains("search_text"));

        // Adds generated products to the ones above and looks up a sample of their codes in both
        // ways. Internal codes are lowered first, so finding them depends on the case folding.
        test::generateCatalogue(db, 800, 3);
        for (const auto& row : db.select("SELECT barcode AS code FROM product_barcodes WHERE rowid % 9 = 0 UNION ALL"
                                         " SELECT lower(internal_code) FROM products WHERE rowid % 11 = 0")) {
            const QString code = row.value("code").toString();
            QCOMPARE(data::findLocalProductByBarcode(db, clock, code, "B2"),
                data::findLocalProductByBarcodeByStatement(db, clock, code, "B2"));
        }
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCatalogSearch)
#include "test_catalog_search.moc"
