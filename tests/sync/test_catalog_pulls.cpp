/*
 * Checks the separate pulls that keep the till's catalogue current: products, lots, shelf
 * locations, the stock refresh of the upload round and the reading of freshness. Each test that
 * touches a database builds its own PullFixture, with the simulated server, its request journal,
 * the clock and the database. Products have to be pulled before lots, because a lot whose product
 * the till lacks is skipped. What an earlier pull stored steers the next one: a cursor turns it
 * into a delta, and tests delete the mark or force the pull to get a whole list.
 */
#include "sync_pull_fixture.h"

#include "data/catalog_repository.h"
#include "data/pending_tickets_repository.h"
#include "sync/freshness.h"
#include "sync/location_pull.h"
#include "sync/lot_pull.h"
#include "sync/product_pull.h"
#include "sync/upload_round.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Builds a lot in the server's form. The id doubles as lot number, and the default expiry is late
// enough, 30 June 2027, that a test can pass an earlier date to make a lot leave stock first.
QJsonObject lot(const QString& id, const QString& productId, const QString& branchId, double quantity,
    const QString& expiry = u"2027-06-30"_s)
{
    return { { u"id"_s, id }, { u"productId"_s, productId }, { u"branchId"_s, branchId }, { u"lotNumber"_s, id },
        { u"expirationDate"_s, expiry }, { u"quantityAvailable"_s, quantity }, { u"salePrice"_s, 2.5 },
        { u"status"_s, u"available"_s }, { u"expirySignal"_s, u"GREEN"_s } };
}

// Ids come back sorted and limited to the fixture's branch, so two lists can be compared whole
// whatever order the rows were written in.
QStringList lotIdsOf(PullFixture& f, const QString& productId)
{
    QStringList ids;
    for (const auto& row :
        f.db().select(u"SELECT id FROM inventory_lots WHERE product_id = ? AND branch_id = ? ORDER BY id"_s,
            { productId, f.branchId }))
        ids.append(row.value(u"id"_s).toString());
    return ids;
}

// A product of the demo that is sold (active and not a service), by position.
QString product(PullFixture& f, int n)
{
    // Counts only sold products, so n is a position among them and not in the server's list. A
    // position past the last gives a null string.
    int seen = 0;
    for (const auto& value : f.tenant().data.products) {
        const auto p = value.toObject();
        if (!p.value(u"isActive"_s).toBool(true) || p.value(u"productType"_s).toString() == u"service"_s)
            continue;
        if (seen++ == n)
            return p.value(u"id"_s).toString();
    }
    return {};
}

// Queues a one-line sale that has not been uploaded, which is what a lot pull has to deduct again
// from the server's figures.
void queueSale(PullFixture& f, const QString& clientUuid, const QString& productId, double quantity)
{
    f.queueOneLineSale(clientUuid, { { u"productId"_s, productId }, { u"quantity"_s, quantity } });
}

// A catalogue of `count` products of the server, each with a barcode and two lots in the branch.
void largeCatalogue(PullFixture& f, int count)
{
    // Replaces the tenant's whole catalogue and lots. Product 7 becomes gran-000007 with barcode
    // 7500000000007 and lots of 5 and 6 units; the padding keeps ids in numeric order when they
    // are sorted as text.
    QJsonArray products;
    QJsonArray lots;
    for (int n = 0; n < count; ++n) {
        const auto id = u"gran-%1"_s.arg(n, 6, 10, QLatin1Char('0'));
        products.append(QJsonObject { { u"id"_s, id }, { u"description"_s, u"Producto de prueba número %1"_s.arg(n) },
            { u"internalCode"_s, u"GR-%1"_s.arg(n) }, { u"isActive"_s, true }, { u"currentPriceUsd"_s, 1 + n % 90 },
            { u"barcodes"_s,
                QJsonArray { QJsonObject { { u"id"_s, id + u"-b"_s },
                    { u"barcode"_s, u"75%1"_s.arg(n, 11, 10, QLatin1Char('0')) }, { u"isPrimary"_s, true } } } },
            { u"updatedAt"_s, u"2026-01-10T12:00:00.000Z"_s } });
        for (int l = 0; l < 2; ++l)
            lots.append(lot(u"%1-l%2"_s.arg(id).arg(l), id, f.branchId, 5 + l));
    }
    f.tenant().data.products = products;
    f.tenant().data.lots = lots;
}

// What the database file itself holds, without what its log still keeps: a copy of the file alone.
qint64 countInTheFileAlone(const QString& path, const QString& sql)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(u"solo.db"_s);
    // SQLite's write-ahead log lives in a separate file beside the database. Copying the main file
    // alone drops it, so a row is counted only once it has been written back. A failure to copy,
    // open or query leaves -1, which cannot match an expected count.
    if (!QFile::copy(path, copy))
        return -1;
    sqlite3* handle = nullptr;
    qint64 rows = -1;
    if (sqlite3_open_v2(QFile::encodeName(copy).constData(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            rows = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(handle);
    return rows;
}

} // namespace

class TestCatalogPulls : public QObject
{
    Q_OBJECT

private slots:
    void productRowFromTheServersRecord()
    {
        const QJsonObject product {
            { u"id"_s, u"p1"_s },
            { u"ean"_s, u"7591234567890"_s },
            { u"internalCode"_s, u"MED-1"_s },
            { u"description"_s, u"Ibuprofeno 400 mg"_s },
            { u"shortName"_s, u"Ibuprofeno"_s },
            { u"brand"_s, QJsonObject { { u"name"_s, u"Laboratorios Ávila"_s } } },
            { u"pmvpUsd"_s, u"2.5"_s },
            { u"requiresRecipe"_s, 1 },
            { u"isAntibiotic"_s, false },
            { u"currentPriceUsd"_s, u"abc"_s },
            { u"dailyDose"_s, 0 },
            { u"unitsPerPackage"_s, 20 },
            { u"activeIngredients"_s,
                QJsonArray {
                    QJsonObject { { u"activeIngredient"_s,
                        QJsonObject { { u"name"_s, u"Ibuprofeno"_s }, { u"atcCode"_s, u""_s },
                            { u"therapeuticUses"_s,
                                QJsonArray { QJsonObject { { u"name"_s, u"Analgésico"_s } },
                                    QJsonObject { { u"name"_s, u"Antiinflamatorio"_s } } } } } } },
                    QJsonObject { { u"activeIngredient"_s,
                        QJsonObject { { u"name"_s, u"Cafeína"_s }, { u"atcCode"_s, u"N06BC01"_s },
                            { u"therapeuticUses"_s,
                                QJsonArray { QJsonObject { { u"name"_s, u"Analgésico"_s } } } } } } },
                    QJsonObject { { u"activeIngredient"_s, QJsonObject { { u"name"_s, u"Ibuprofeno"_s } } } },
                } },
        };
        const auto row = sync::productRow(product);
        // The row is positional: value i belongs to column i of PRODUCT_COLUMNS, so a size
        // mismatch would shift values into the wrong columns.
        QCOMPARE(row.size(), sync::PRODUCT_COLUMNS.size());
        const auto at = [&](const QString& column) { return row.at(sync::PRODUCT_COLUMNS.indexOf(column)); };
        // The third ingredient repeats the first and is dropped; the use shared by two ingredients
        // likewise appears once, in order of first appearance.
        QCOMPARE(at(u"active_ingredients"_s).toString(), u"Ibuprofeno | Cafeína"_s);
        QCOMPARE(at(u"therapeutic_uses"_s).toString(), u"Analgésico | Antiinflamatorio"_s);
        // The first ingredient's code is an empty text, so the next one that has a code supplies
        // it.
        QCOMPARE(at(u"atc_code"_s).toString(), u"N06BC01"_s);
        QCOMPARE(at(u"brand_name"_s).toString(), u"Laboratorios Ávila"_s);
        QVERIFY(at(u"category_name"_s).isNull());
        // A number sent as text is read, 2.5 here, but text that is no number becomes null and not
        // 0, which would be a price. A daily dose of 0 is null as well.
        QCOMPARE(at(u"pmvp"_s).toDouble(), 2.5);
        QVERIFY(at(u"current_price_usd"_s).isNull());
        QVERIFY(at(u"daily_dose"_s).isNull());
        QCOMPARE(at(u"requires_recipe"_s).toInt(), 1);
        QCOMPARE(at(u"is_antibiotic"_s).toInt(), 0);
        // Fields the record lacks take defaults: active, general tax, unit UND and no stock.
        QCOMPARE(at(u"is_active"_s).toInt(), 1);
        QCOMPARE(at(u"tax_type"_s).toString(), u"general"_s);
        QCOMPARE(at(u"unit_of_measure"_s).toString(), u"UND"_s);
        QCOMPARE(at(u"total_stock"_s).toDouble(), 0.0);
        // The search text is in capitals without accents. It joins description, short name, brand,
        // internal code, EAN, ingredients and uses, in that order.
        QCOMPARE(at(u"search_text"_s).toString(),
            u"IBUPROFENO 400 MG IBUPROFENO LABORATORIOS AVILA MED-1 7591234567890 IBUPROFENO | CAFEINA "
            u"ANALGESICO | ANTIINFLAMATORIO"_s);
    }

    // A REPLACE in SQLite deletes the old row before inserting, which could take the product's
    // lots with it; the conflict clause updates the row in place.
    void upsertNeverReplacesTheRow()
    {
        const auto sql = sync::productUpsertStatement(sync::kProductsPerUpsert);
        // 32 times 28 is 896 placeholders, just inside the 900 checked next. SQLite's classic
        // default limit is 999 bound values for one statement.
        QCOMPARE(sql.count(u'?'), 32 * 28);
        QVERIFY(sql.count(u'?') <= 900);
        QVERIFY(!sql.contains(u"REPLACE"_s, Qt::CaseInsensitive));
        QVERIFY(sql.contains(u"ON CONFLICT(id) DO UPDATE SET ean = excluded.ean"_s));
        QVERIFY(sql.endsWith(u"updated_at = excluded.updated_at"_s));
    }

    // The first pull is whole and marks the catalogue as known; the lots of a product survive its
    // update, and scheduled prices and barcodes come with it.
    void firstPullIsWholeAndKeepsLots()
    {
        PullFixture f;
        const auto result = await(sync::pullProducts(f.context, f.branchId, false));
        // Without a cursor the request carries no updatedSince, and the server sends the whole
        // catalogue.
        QVERIFY(!f.queries(u"/v1/products"_s).first().contains(u"updatedSince"_s));
        QCOMPARE(f.count(u"SELECT row_count FROM sync_metadata WHERE table_name = 'products_con_uso_cronico'"_s),
            result.received);
        QVERIFY(f.count(u"SELECT COUNT(*) FROM product_barcodes"_s) > 0);
        // Prices of inactive products are not counted, because those products do not reach the
        // till.
        qint64 scheduled = 0;
        for (const auto& value : f.tenant().data.products) {
            const auto p = value.toObject();
            if (p.value(u"isActive"_s).toBool(true))
                scheduled += p.value(u"proximosPrecios"_s).toArray().size();
        }
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM scheduled_prices"_s), scheduled);

        const auto id = product(f, 0);
        await(f.lotsPuller().pullLots(f.branchId));
        const auto lots = lotIdsOf(f, id);
        QVERIFY(!lots.isEmpty());
        // Forced, so that the products are written again over their existing rows; the same lot
        // ids before and after show that the rows were updated and not replaced.
        await(sync::pullProducts(f.context, f.branchId, true));
        QCOMPARE(lotIdsOf(f, id), lots);
    }

    // A forced pull drops what a whole list no longer names; an empty or cut-short list drops nothing.
    void forcedPullRemovesOnlyOnAWholeList_data()
    {
        // For answer 0 the server lists all active products but one, for 1 it sends no products
        // and a total of 0, and for 2 it sends a list one short of its own total.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("removes");
        QTest::newRow("whole list") << 0 << true;
        QTest::newRow("no product at all") << 1 << false;
        QTest::newRow("cut short") << 2 << false;
    }
    void forcedPullRemovesOnlyOnAWholeList()
    {
        QFETCH(int, answer);
        QFETCH(bool, removes);
        PullFixture f;
        await(sync::pullProducts(f.context, f.branchId, false));
        await(f.lotsPuller().pullLots(f.branchId));
        const auto before = f.count(u"SELECT COUNT(*) FROM products"_s);
        const auto gone = product(f, 0);
        QVERIFY(!lotIdsOf(f, gone).isEmpty());

        QJsonArray listed;
        for (const auto& value : f.tenant().data.products) {
            const auto p = value.toObject();
            if (p.value(u"id"_s).toString() != gone && p.value(u"isActive"_s).toBool(true))
                listed.append(p);
        }
        const QJsonObject empty { { u"data"_s, QJsonArray {} }, { u"total"_s, listed.size() + 1 } };
        if (answer == 0) {
            f.tenant().data.products = listed;
        } else if (answer == 1) {
            f.http().injectFault("GET", u"/api/v1/products"_s,
                sim::Fault::withStatus(200, QJsonObject { { u"data"_s, QJsonArray {} }, { u"total"_s, 0 } }));
        } else {
            // The unlimited empty page is injected first and the one-time page over it. The first
            // request gets all products but one, with a total one higher, and later requests get
            // empty pages, so the received count stays below the total.
            f.http().injectFault("GET", u"/api/v1/products"_s, sim::Fault::withStatus(200, empty));
            f.http().injectFault("GET", u"/api/v1/products"_s,
                sim::Fault::withStatus(200, QJsonObject { { u"data"_s, listed }, { u"total"_s, listed.size() + 1 } }),
                1);
        }
        await(sync::pullProducts(f.context, f.branchId, true));
        // A list that falls short of its total cannot tell a withdrawn product from one that did
        // not arrive, so nothing is removed. When the product does go, its lots and barcodes go
        // too.
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM products"_s), removes ? before - 1 : before);
        QCOMPARE(lotIdsOf(f, gone).isEmpty(), removes);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM product_barcodes WHERE product_id = ?"_s, { gone }) == 0, removes);
    }

    // A change list naming P replaces P's lots, and the queued sales of P are deducted again.
    void lotChangesReplaceAndDeductQueuedSales()
    {
        PullFixture f;
        await(sync::pullProducts(f.context, f.branchId, false));
        await(f.lotsPuller().pullLots(f.branchId));
        const auto p = product(f, 1);
        const auto other = product(f, 2);
        const auto otherLots = lotIdsOf(f, other);
        queueSale(f, u"v1"_s, p, 2);
        queueSale(f, u"v2"_s, p, 1.5);

        // The change has to be stamped later than the cursor of the first lot pull, or the server
        // would not name it.
        f.clock.advance(std::chrono::minutes(20));
        sim::replaceProductLots(
            f.tenant(), p, f.branchId, QJsonArray { lot(u"nuevo"_s, p, f.branchId, 10) }, f.clock.now());
        f.http().clearJournal();
        const int received = await(f.lotsPuller().pullLots(f.branchId));
        QCOMPARE(received, 1);
        QVERIFY(f.queries(u"/v1/inventory/stock-fefo/changes"_s).first().contains(u"since"_s));
        QCOMPARE(lotIdsOf(f, p), QStringList { u"nuevo"_s });
        const auto remaining
            = f.db().select(u"SELECT quantity_available FROM inventory_lots WHERE id = 'nuevo'"_s).first();
        // Both queued sales come off the fresh lot: 10 - 2 - 1.5 = 6.5. Without the deduction the
        // pull would give back stock already sold here.
        QCOMPARE(remaining.value(u"quantity_available"_s).toDouble(), 6.5);
        QCOMPARE(lotIdsOf(f, other), otherLots);
    }

    // An older server without the changes endpoint: the whole list replaces the branch's lots and no
    // cursor is kept. A lot of a product the till does not hold is skipped, not a failure.
    void wholeListFromAnOlderServer()
    {
        PullFixture f;
        await(sync::pullProducts(f.context, f.branchId, false));
        await(f.lotsPuller().pullLots(f.branchId));
        const auto p = product(f, 3);
        f.feed().lotChangesEndpoint = false;
        f.db().execute(u"DELETE FROM sync_marks WHERE key LIKE 'delta:lots:%'"_s);
        // The server does not know viejo, so the whole list must remove it although its product
        // stays in the catalogue.
        f.db().execute(u"INSERT INTO inventory_lots (id, product_id, branch_id, quantity_available) VALUES "
                       u"('viejo', ?, ?, 4)"_s,
            { p, f.branchId });
        f.tenant().data.lots.append(lot(u"fantasma"_s, u"no-existe"_s, f.branchId, 3));

        const int received = await(f.lotsPuller().pullLots(f.branchId));
        QVERIFY(received > 0);
        QCOMPARE(f.gets(u"/v1/inventory/stock-fefo"_s), 1);
        QVERIFY(!lotIdsOf(f, p).contains(u"viejo"_s));
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM inventory_lots WHERE id = 'fantasma'"_s), 0);
        QCOMPARE(f.mark(u"delta:lots:"_s + f.branchId), u"(none)"_s);
        // Recounts from the server's data the lots that should be stored: of this branch,
        // available and of a product the till holds.
        qint64 mirrored = 0;
        for (const auto& value : f.tenant().data.lots) {
            const auto l = value.toObject();
            if (l.value(u"branchId"_s).toString() == f.branchId && l.value(u"status"_s).toString() == u"available"_s
                && f.count(u"SELECT COUNT(*) FROM products WHERE id = ?"_s, { l.value(u"productId"_s).toString() })
                    == 1)
                ++mirrored;
        }
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM inventory_lots"_s), mirrored);
        // Received counts what the server sent, so it includes fantasma, which was skipped.
        QVERIFY(received > mirrored);
    }

    // In small pages, a whole list still clears the lots of products it no longer names, wherever they fall
    // between the pages, and a product whose lots run over two pages keeps them all.
    void wholeListInPagesClearsWhatItNoLongerNames()
    {
        PullFixture f;
        await(sync::pullProducts(f.context, f.branchId, false));
        // A LotPulls of its own with pages of 5, so that the demo's lots fill several pages.
        sync::LotPulls lots(f.context, 5);
        await(lots.pullLots(f.branchId));
        const auto expected = f.count(u"SELECT COUNT(*) FROM inventory_lots"_s);
        const auto pages = f.queries(u"/v1/inventory/stock-fefo/changes"_s);
        QVERIFY(pages.size() > 2);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            QCOMPARE(pages[i].value(u"page"_s), QString::number(i + 1));
            QCOMPARE(pages[i].value(u"limit"_s), u"5"_s);
        }
        // Compared product by product: an equal total could hide lots lost at a page boundary by
        // one product and doubled in another.
        for (const auto& row : f.db().select(
                 u"SELECT product_id, COUNT(*) AS n FROM inventory_lots WHERE branch_id = ? GROUP BY product_id"_s,
                 { f.branchId })) {
            qint64 served = 0;
            for (const auto& value : f.tenant().data.lots) {
                const auto l = value.toObject();
                served += l.value(u"productId"_s).toString() == row.value(u"product_id"_s).toString()
                    && l.value(u"branchId"_s).toString() == f.branchId
                    && l.value(u"status"_s).toString() == u"available"_s;
            }
            QCOMPARE(row.value(u"n"_s).toLongLong(), served);
        }
        QStringList products;
        for (const auto& row : f.db().select(u"SELECT id FROM products ORDER BY id"_s))
            products.append(row.value(u"id"_s).toString());
        // Stale lots spread over the whole range of ids, among them products the server lists.
        for (int i = 0; i < products.size(); i += 7) {
            f.db().execute(
                u"INSERT INTO inventory_lots (id, product_id, branch_id, quantity_available) VALUES (?, ?, ?, 1)"_s,
                { u"stale-%1"_s.arg(i), products[i], f.branchId });
        }
        f.db().execute(u"DELETE FROM sync_marks WHERE key LIKE 'delta:lots:%'"_s);
        const int received = await(lots.pullLots(f.branchId));
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM inventory_lots WHERE id LIKE 'stale-%'"_s), 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM inventory_lots"_s), expected);
        QVERIFY(received >= expected);
    }

    // A change list over several pages: each named product's lots are replaced, a named product without
    // lots is left with none, and its queued sales are deducted from the fresh lots.
    void changeListOverSeveralPages()
    {
        PullFixture f;
        await(sync::pullProducts(f.context, f.branchId, false));
        sync::LotPulls lots(f.context, 2);
        await(lots.pullLots(f.branchId));
        const auto a = product(f, 1);
        const auto b = product(f, 2);
        const auto emptied = product(f, 3);
        const auto untouched = product(f, 4);
        const auto untouchedLots = lotIdsOf(f, untouched);
        QVERIFY(!lotIdsOf(f, emptied).isEmpty());
        queueSale(f, u"v1"_s, b, 4);

        f.clock.advance(std::chrono::minutes(20));
        // a gets three lots and a page holds two, so its lots must cross a page boundary.
        sim::replaceProductLots(f.tenant(), a, f.branchId,
            QJsonArray {
                lot(u"a1"_s, a, f.branchId, 1), lot(u"a2"_s, a, f.branchId, 2), lot(u"a3"_s, a, f.branchId, 3) },
            f.clock.now());
        // b1 expires on 31 January 2027, before b2 with the default date, so the queued sale draws
        // on it first.
        sim::replaceProductLots(f.tenant(), b, f.branchId,
            QJsonArray { lot(u"b1"_s, b, f.branchId, 3, u"2027-01-31"_s), lot(u"b2"_s, b, f.branchId, 3) },
            f.clock.now());
        // The server names this product as changed but has no lots for it, which must empty it and
        // not be read as nothing to do.
        sim::replaceProductLots(f.tenant(), emptied, f.branchId, QJsonArray {}, f.clock.now());
        f.http().clearJournal();
        // Five lots, 3 of a and 2 of b, at two a page make three requests.
        QCOMPARE(await(lots.pullLots(f.branchId)), 5);
        QCOMPARE(f.queries(u"/v1/inventory/stock-fefo/changes"_s).size(), 3);
        QCOMPARE(lotIdsOf(f, a), (QStringList { u"a1"_s, u"a2"_s, u"a3"_s }));
        QCOMPARE(lotIdsOf(f, b), (QStringList { u"b1"_s, u"b2"_s }));
        QVERIFY(lotIdsOf(f, emptied).isEmpty());
        QCOMPARE(lotIdsOf(f, untouched), untouchedLots);
        // First expiry first: the sale of 4 empties b1 and takes 1 of b2.
        QCOMPARE(f.count(u"SELECT quantity_available FROM inventory_lots WHERE id = 'b1'"_s), 0);
        QCOMPARE(f.count(u"SELECT quantity_available FROM inventory_lots WHERE id = 'b2'"_s), 2);
    }

    // A large pull leaves its rows in the database file itself: the log is copied back while the pull runs
    // and once it ends, and stays within a few megabytes instead of growing with the catalogue.
    void largePullLeavesItsRowsInTheFile()
    {
        PullFixture f;
        constexpr int kProducts = 3'000;
        largeCatalogue(f, kProducts);
        const QString log = f.temp.path() + u"-wal"_s;
        qint64 largestLog = 0;
        QTimer sampler;
        // Runs every 5 ms while await turns the event loop, so the largest size seen is a sample;
        // a short peak between two ticks can go unnoticed.
        QObject::connect(&sampler, &QTimer::timeout, [&] { largestLog = std::max(largestLog, QFileInfo(log).size()); });
        sampler.start(5);
        QCOMPARE(await(sync::pullProducts(f.context, f.branchId, true)).received, kProducts);
        QCOMPARE(await(f.lotsPuller().pullLots(f.branchId, true)), 2 * kProducts);
        sampler.stop();

        // Counting through the open database would include rows still in the log; counting in a
        // lone copy shows they were written back.
        QCOMPARE(countInTheFileAlone(f.temp.path(), u"SELECT COUNT(*) FROM products"_s), kProducts);
        QCOMPARE(countInTheFileAlone(f.temp.path(), u"SELECT COUNT(*) FROM inventory_lots"_s), 2 * kProducts);
        QCOMPARE(countInTheFileAlone(f.temp.path(), u"SELECT COUNT(*) FROM product_barcodes"_s), kProducts);
        QVERIFY2(largestLog <= 16 * 1024 * 1024, qPrintable(QString::number(largestLog)));
        // A checkpoint normally reuses the log from its start and does not shorten the file, so
        // its size stays near the largest it reached.
        QVERIFY(QFileInfo(log).size() <= 16 * 1024 * 1024);
    }

    // An empty catalogue is filled without the products' text indexes, which are built at the end as the
    // schema has them; a pull stopped midway leaves them out, and the next pull puts them back.
    void textIndexesComeBackAsTheSchemaHasThem()
    {
        PullFixture f;
        largeCatalogue(f, 1'000);
        // Indexes SQLite makes by itself for keys and unique columns have no sql text; leaving
        // them out keeps just those the schema declares.
        const QString indexes = u"SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'products' "
                                u"AND sql IS NOT NULL ORDER BY name"_s;
        const auto migrated = f.db().select(indexes);
        QCOMPARE(migrated.size(), 4); // description, search text, active, internal code

        // Every page after the first comes back unreadable.
        auto stop = QObject::connect(&f.http(), &sim::HttpServer::requestHandled, [&](const sim::JournalEntry& entry) {
            // The signal comes after a request was handled, so the first page is served normally
            // and the fault meets the second. The bare list lacks the page object and cannot be
            // read.
            if (entry.request.rawPath.endsWith("/v1/products"))
                f.http().injectFault("GET", u"/api/v1/products"_s, sim::Fault::withStatus(200, QJsonArray {}));
        });
        QVERIFY_THROWS_EXCEPTION(std::exception, await(sync::pullProducts(f.context, f.branchId, true)));
        // Disconnected here because the handler would inject the fault again during the next pull,
        // even after clearFaults.
        QObject::disconnect(stop);
        // The first page is kept although the pull failed, so the later pull starts from a table
        // that is partly filled.
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM products"_s), sync::kProductsPage);
        QVERIFY(f.db().select(indexes).isEmpty());
        // The plain search still answers without them.
        const auto found = data::searchLocalProductsByStatement(f.db(), f.clock, { u"número 7"_s, f.branchId });
        QVERIFY(!found.data.isEmpty());

        f.http().clearFaults();
        QCOMPARE(await(sync::pullProducts(f.context, f.branchId, true)).received, 1'000);
        QCOMPARE(f.db().select(indexes), migrated);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM products"_s), 1'000);
    }

    // One pull of lots at a time: a second unforced one joins, a forced one runs after.
    void lotPullsRunOneAfterAnother()
    {
        PullFixture f;
        await(sync::pullProducts(f.context, f.branchId, false));
        auto& lots = f.lotsPuller();
        // The three calls are made before any await, so the second and third meet a running pull.
        auto first = lots.pullLots(f.branchId);
        auto joined = lots.pullLots(f.branchId);
        auto forced = lots.pullLots(f.branchId, true, u"bootstrap"_s);
        const int a = await(std::move(first));
        const int b = await(std::move(joined));
        QCOMPARE(a, b);
        QCOMPARE(f.gets(u"/v1/inventory/stock-fefo/changes"_s), 1);
        await(std::move(forced));
        QCOMPARE(f.gets(u"/v1/inventory/stock-fefo/changes"_s), 2);
        QVERIFY(!lots.isRunning());
    }

    // The upload round refreshes the stock through the lot pulls, at most every 5 minutes.
    void uploadRoundRefreshesTheStock()
    {
        PullFixture f;
        await(sync::pullProducts(f.context, f.branchId, false));
        auto context = f.context;
        context.refreshStock = sync::stockRefreshWith(f.lotsPuller());
        sync::UploadRound round(context);
        await(round.syncPendingTickets(f.branchId));
        QCOMPARE(f.gets(u"/v1/inventory/stock-fefo/changes"_s), 1);
        QVERIFY(f.count(u"SELECT COUNT(*) FROM inventory_lots"_s) > 0);
        await(round.syncPendingTickets(f.branchId));
        QCOMPARE(f.gets(u"/v1/inventory/stock-fefo/changes"_s), 1);
        // Exactly five minutes is already enough for a new refresh. The second call, with no time
        // between, asked for nothing.
        f.clock.advance(std::chrono::minutes(5));
        await(round.syncPendingTickets(f.branchId));
        QCOMPARE(f.gets(u"/v1/inventory/stock-fefo/changes"_s), 2);
    }

    // Shelf locations go by a fingerprint: the first pull sends none, stores the rows and marks
    // the server's fingerprint; the second sends it back and, as nothing changed, returns 0.
    void shelfLocations()
    {
        PullFixture f;
        await(sync::pullProducts(f.context, f.branchId, false));
        const int first = await(sync::pullProductLocations(f.context, f.branchId));
        QVERIFY(first > 0);
        const auto rows = f.count(u"SELECT COUNT(*) FROM product_locations WHERE branch_id = ?"_s, { f.branchId });
        QCOMPARE(rows, first);
        const auto fingerprint = f.mark(sync::locationsMarkKey(f.branchId));

        QCOMPARE(await(sync::pullProductLocations(f.context, f.branchId)), 0);
        QCOMPARE(f.queries(u"/v1/caja/ubicaciones"_s).last().value(u"huella"_s), fingerprint);
        QVERIFY(!f.queries(u"/v1/caja/ubicaciones"_s).first().contains(u"huella"_s));

        // A forced answer that claims changes but lists no products must not clear the stored
        // rows.
        f.http().injectFault("GET", u"/api/v1/caja/ubicaciones"_s,
            sim::Fault::withStatus(200, QJsonObject { { u"sinCambios"_s, false }, { u"productos"_s, QJsonArray {} } }));
        QCOMPARE(await(sync::pullProductLocations(f.context, f.branchId, true)), 0);
        QCOMPARE(f.count(u"SELECT COUNT(*) FROM product_locations"_s), rows);

        const auto entry = f.feed().locations.value(f.branchId).first().toObject();
        const auto id = entry.value(u"productId"_s).toString();
        // The ids asked for hold a duplicate, a null and an unknown one, and just one entry comes
        // back.
        const auto found = sync::findProductLocations(f.db(), { id, id, QString(), u"otro"_s }, f.branchId);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.value(id).codigos.first(), entry.value(u"codigos"_s).toArray().first().toString());
    }

    // The first reading finds no pull and is remembered. At 4 seconds that answer still holds
    // although a row now exists; at 6 seconds the table is read again, and the pull stamped 60
    // seconds before the start is 66 seconds old, or 66,000 ms. That is fresh against a limit of
    // 120,000 and stale against 60,000.
    void freshnessIsReadAtMostEveryFiveSeconds()
    {
        PullFixture f;
        sync::Freshness freshness(f.db(), f.clock);
        QVERIFY(!freshness.alDia(u"promotions"_s, 12 * 60'000));
        QCOMPARE(freshness.bajoHace(u"products"_s), std::nullopt);
        f.db().execute(u"INSERT INTO sync_metadata (table_name, last_pulled_at, row_count) VALUES ('products', ?, 1)"_s,
            { PullFixture::iso(f.clock.now().addSecs(-60)) });
        f.clock.advance(std::chrono::seconds(4));
        QCOMPARE(freshness.bajoHace(u"products"_s), std::nullopt);
        f.clock.advance(std::chrono::seconds(2));
        QCOMPARE(freshness.bajoHace(u"products"_s), 66'000);
        QVERIFY(freshness.alDia(u"products"_s, 120'000));
        QVERIFY(!freshness.alDia(u"products"_s, 60'000));
    }
};

QTEST_GUILESS_MAIN(TestCatalogPulls)
#include "test_catalog_pulls.moc"
