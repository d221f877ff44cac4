/*
 * Checks catalogue lookups other than the text search: alternatives to a product, products and
 * names by id, pmvp values, locations kept as text, and prices scheduled for later. Slots ending
 * in _data fill tables of inputs and expected results, and Qt Test runs the slot of the same name
 * once for each row. A slot that needs tables opens its own TempDatabase, so no case depends on
 * what another one wrote. Time comes from a ManualClock or a moment passed in, so the results do
 * not change with the day.
 */
#include "catalog_fixtures.h"
#include "data/catalog_repository.h"
#include "temp_database.h"

#include <QTest>

using namespace talmir;
using data::ProductLocation;

namespace {

// Keeps the order the query returned, so comparing the list checks sorting as well as membership,
// and a duplicate row shows up as a repeated id.
QStringList idsOf(const db::Rows& rows)
{
    QStringList ids;
    for (const auto& row : rows)
        ids << row.value("id").toString();
    return ids;
}

// The moments passed in end in Z, so they parse as UTC instants whatever the machine's time zone.
QDateTime at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

} // namespace

class TestCatalogLookup : public QObject
{
    Q_OBJECT

private slots:
    void alternatives_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("matchTypes");

        QTest::newRow("prescription product: same molecule only, cheapest first")
            << "rx"
            << "B1" << QStringList { "a2", "a1" } << QStringList { "ingredient", "ingredient" };
        // a7 has its only lot in B2, so it appears here but not in the B1 row above. At 9.0 it
        // follows a2 at 3.0 and a1 at 5.0.
        QTest::newRow("without a branch, stock anywhere counts")
            << "rx" << QString() << QStringList { "a2", "a1", "a7" }
            << QStringList { "ingredient", "ingredient", "ingredient" };
        // b2 costs 4.0 and b1 only 2.0, so the kind of match outranks the price.
        QTest::newRow("over the counter: ingredient before therapeutic use")
            << "otc"
            << "B1" << QStringList { "b2", "b1" } << QStringList { "ingredient", "therapeutic" };
        QTest::newRow("an empty ATC code pairs nothing") << "empty"
                                                         << "B1" << QStringList() << QStringList();
        QTest::newRow("unknown product") << "nope"
                                         << "B1" << QStringList() << QStringList();
    }

    void alternatives()
    {
        QFETCH(QString, product);
        QFETCH(QString, branch);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, matchTypes);

        test::TempDatabase temp;
        auto& db = temp.db();
        using test::insertLot;
        using test::insertProduct;
        const QString atc = "J01CR02";
        const QString amoxiclav = QStringLiteral("AMOXICILINA | ÁCIDO CLAVULÁNICO");
        insertProduct(db,
            { .id = "rx",
                .description = "Amoxiclav 500",
                .activeIngredients = amoxiclav,
                .therapeuticUses = QStringLiteral("ANTIBIÓTICO | ANTIINFECCIOSO"),
                .atcCode = atc,
                .requiresRecipe = true });
        insertProduct(db, { .id = "a1", .description = "Clavamox", .atcCode = atc, .priceUsd = 5.0 });
        // The ATC code differs from that of rx, so only the identical active ingredients can pair
        // the two.
        insertProduct(db,
            { .id = "a2",
                .description = "Amoxi-clav genérico",
                .activeIngredients = amoxiclav,
                .atcCode = "J01CR99",
                .priceUsd = 3.0 });
        // Shares just a therapeutic use with rx. It has stock in B1 and the lowest price, so it
        // would come first if a prescription product accepted that kind of match.
        insertProduct(db,
            { .id = "a3",
                .description = "Otro antibiótico",
                .therapeuticUses = QStringLiteral("ANTIBIÓTICO"),
                .priceUsd = 1.0 });
        // a4 to a8 all carry the ATC code of rx and would pair with it, but each fails one
        // condition: no lot, inactive, no price, stock only in B2, or a flagged lot.
        insertProduct(db, { .id = "a4", .description = "Sin lotes", .atcCode = atc });
        insertProduct(db, { .id = "a5", .description = "Inactivo", .atcCode = atc, .active = false });
        insertProduct(db, { .id = "a6", .description = "Sin precio", .atcCode = atc, .priceUsd = std::nullopt });
        insertProduct(db, { .id = "a7", .description = "Solo en B2", .atcCode = atc, .priceUsd = 9.0 });
        insertProduct(db, { .id = "a8", .description = "Lote vencido", .atcCode = atc });
        // a5 and a6 get stock too, so their absence comes from being inactive or unpriced and not
        // from an empty shelf.
        for (const char* id : { "a1", "a2", "a3", "a5", "a6" })
            insertLot(db, { QString(id) + "-L", id, "B1", 5, {} });
        insertLot(db, { "a7-L", "a7", "B2", 5, {} });
        // The date is still ahead of the clock, so the EXPIRED signal alone has to rule this lot
        // out.
        insertLot(db, { "a8-L", "a8", "B1", 5, "2026-03-01", "available", "EXPIRED" });

        insertProduct(db,
            { .id = "otc",
                .description = "Acetaminofén",
                .activeIngredients = "PARACETAMOL",
                .therapeuticUses = QStringLiteral("ANALGÉSICO | ANTIPIRÉTICO") });
        insertProduct(db,
            { .id = "b1", .description = "Dolex", .therapeuticUses = QStringLiteral("ANALGÉSICO"), .priceUsd = 2.0 });
        insertProduct(db,
            { .id = "b2", .description = "Paracetamol genérico", .activeIngredients = "PARACETAMOL", .priceUsd = 4.0 });
        // Shares the second use listed for otc, has stock and is the cheapest, yet the expected
        // rows leave it out, while b1, which shares the first use, is in.
        insertProduct(db,
            { .id = "b3",
                .description = "Antigripal",
                .therapeuticUses = QStringLiteral("ANTIPIRÉTICO"),
                .priceUsd = 1.0 });
        for (const char* id : { "b1", "b2", "b3" })
            insertLot(db, { QString(id) + "-L", id, "B1", 5, {} });

        insertProduct(
            db, { .id = "empty", .description = "Crema", .therapeuticUses = QStringLiteral("DERMATOLÓGICO") });
        insertProduct(db, { .id = "e1", .description = "Otra crema", .therapeuticUses = "OTRO" });
        // The therapeutic uses of these two differ and e1 has stock, so e1 would turn up as an
        // alternative if two empty codes counted as equal.
        db.execute("UPDATE products SET atc_code = '' WHERE id IN ('empty', 'e1')");
        insertLot(db, { "e1-L", "e1", "B1", 5, {} });

        ManualClock clock;
        const auto rows = data::findLocalAlternatives(db, clock, { product, branch });
        QCOMPARE(idsOf(rows), ids);
        QStringList types;
        for (const auto& row : rows) {
            types << row.value("match_type").toString();
            // Without a branch there is no "other" one, so the B2 lot of a7 does not count here
            // either.
            QCOMPARE(row.value("stock_other_branches").toLongLong(), 0);
        }
        QCOMPARE(types, matchTypes);
        // The third field of the query is a limit. It is tried only where there is something to
        // cut down.
        if (!ids.isEmpty())
            QCOMPARE(data::findLocalAlternatives(db, clock, { product, branch, 1 }).size(), 1);
    }

    void productsByIdsNamesAndPmvp()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::insertProduct(db, { .id = "p1", .description = "Uno", .pmvp = 2.5 });
        test::insertProduct(db, { .id = "p2", .description = "Dos", .pmvp = 0.0 });
        test::insertProduct(db, { .id = "p3", .description = "Tres", .active = false });
        test::insertLot(db, { "L1", "p1", "B1", 4, {} });
        test::insertLot(db, { "L2", "p1", "B2", 6, {} });
        test::insertLot(db, { "L3", "p1", "B1", 9, "2026-01-01" }); // expired
        ManualClock clock;

        // p1 is asked for twice and gives one row. The inactive p3 and the unknown zz are dropped
        // without an error.
        const auto rows = data::findLocalProductsByIds(db, clock, { "p1", "p1", "p3", "zz" }, "B1");
        QCOMPARE(idsOf(rows), QStringList { "p1" });
        QCOMPARE(rows[0].value("total_stock").toDouble(), 4.0);
        QCOMPARE(rows[0].value("search_text").toString(), QString("UNO"));
        // Without a branch the usable lots add up: 4 in B1 and 6 in B2 make 10, and the expired 9
        // stays out.
        QCOMPARE(data::findLocalProductsByIds(db, clock, { "p1" })[0].value("total_stock").toDouble(), 10.0);
        QVERIFY(data::findLocalProductsByIds(db, clock, {}).isEmpty());

        const auto names = data::findLocalProductNamesByIds(db, { "p1", "p3", "zz" });
        QCOMPARE(names.size(), 2);
        QCOMPARE(names.value("p3"), QString("Tres")); // inactive products keep their name

        // The 0.0 of p2 counts as no value, so p2 is missing from the map instead of mapping to
        // zero.
        const auto pmvp = data::pmvpLocalDe(db, { "p1", "p2", "p3", "p1" });
        QCOMPARE(pmvp.size(), 1);
        QCOMPARE(pmvp.value("p1"), 2.5);
        QVERIFY(data::pmvpLocalDe(db, {}).isEmpty());
    }

    void productLocation_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("codigos");
        QTest::addColumn<QString>("habitual");

        QTest::newRow("null") << QString() << false << QStringList() << QString();
        QTest::newRow("empty") << "" << false << QStringList() << QString();
        QTest::newRow("no habitual") << ";PRI-A-03-02" << true << QStringList { "PRI-A-03-02" } << QString();
        QTest::newRow("habitual and codes") << "PRI-A-03-02;PRI-A-03-02,PRI-B-01-01" << true
                                            << QStringList { "PRI-A-03-02", "PRI-B-01-01" } << "PRI-A-03-02";
        // With no semicolon the whole text is the list of codes. Pieces are trimmed, the empty one
        // is skipped and habitual stays null.
        QTest::newRow("no semicolon") << " A, B ,,C" << true << QStringList { "A", "B", "C" } << QString();
        QTest::newRow("blank habitual") << "  ;Y" << true << QStringList { "Y" } << QString();
        // A habitual location is not enough by itself: no code is left after trimming, so there is
        // no result despite the X.
        QTest::newRow("only empty codes") << "X;, ," << false << QStringList() << QString();
    }

    void productLocation()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(QStringList, codigos);
        QFETCH(QString, habitual);
        const auto location = data::parseProductLocation(text);
        // QCOMPARE leaves the slot on a mismatch, so the optional is dereferenced below only when
        // it holds a value.
        QCOMPARE(location.has_value(), found);
        if (found) {
            QCOMPARE(location->codigos, codigos);
            QCOMPARE(location->habitual, habitual);
            // A null and an empty QString compare equal, so the line above cannot tell them apart.
            QCOMPARE(location->habitual.isNull(), habitual.isNull());
        }
    }

    void scheduledPrices_data()
    {
        QTest::addColumn<QString>("moment");
        // Counts products, not schedule rows used up: at 12:15 both rows of p go, yet the count is
        // 1.
        QTest::addColumn<int>("changed");
        QTest::addColumn<double>("priceP");
        QTest::addColumn<double>("priceQ");
        QTest::addColumn<QStringList>("left");

        // 1.0 is the price insertProduct gives when none is passed.
        QTest::newRow("before any") << "2026-01-15T07:00:00.000Z" << 0 << 1.0 << 1.0
                                    << QStringList { "p 8.0", "p 12.0", "q 12.5" };
        QTest::newRow("at 10:00 the 08:00 price, only that row goes")
            << "2026-01-15T10:00:00.000Z" << 1 << 8.0 << 1.0 << QStringList { "p 12.0", "q 12.5" };
        // 08:30 in Caracas is 12:30 UTC: compared as text it would already be due at 12:15.
        QTest::newRow("an offset is read as an instant")
            << "2026-01-15T12:15:00.000Z" << 1 << 12.0 << 1.0 << QStringList { "q 12.5" };
        QTest::newRow("at 13:00 the 12:00 price, both rows go")
            << "2026-01-15T13:00:00.000Z" << 2 << 12.0 << 12.5 << QStringList();
    }

    void scheduledPrices()
    {
        QFETCH(QString, moment);
        QFETCH(int, changed);
        QFETCH(double, priceP);
        QFETCH(double, priceQ);
        QFETCH(QStringList, left);

        test::TempDatabase temp;
        auto& db = temp.db();
        test::insertProduct(db, { .id = "p", .description = "Producto" });
        test::insertProduct(db, { .id = "q", .description = "Otro" });
        data::guardarPreciosProgramados(db, { "p", "q" },
            { { "p", "2026-01-15T08:00:00.000Z", 8.0 }, { "p", "2026-01-15T12:00:00.000Z", 12.0 },
                { "q", "2026-01-15T08:30:00-04:00", 12.5 } });
        QCOMPARE(data::aplicarPreciosQueEntraronEnVigencia(db, at(moment.toLatin1().constData())), changed);
        const auto price = [&](const char* id) {
            return db.select("SELECT current_price_usd AS v FROM products WHERE id = ?", { id })[0]
                .value("v")
                .toDouble();
        };
        QCOMPARE(price("p"), priceP);
        QCOMPARE(price("q"), priceQ);
        QStringList remaining;
        // The sort uses the number, which puts 8.0 before 12.0; sorted as text they would swap.
        for (const auto& row :
            db.select("SELECT product_id || ' ' || price_usd AS r FROM scheduled_prices ORDER BY price_usd"))
            remaining << row.value("r").toString();
        QCOMPARE(remaining, left);
    }

    void savingScheduledPricesReplacesOnlyThoseProducts()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::insertProduct(db, { .id = "p", .description = "P" });
        test::insertProduct(db, { .id = "q", .description = "Q" });
        data::guardarPreciosProgramados(db, { "p", "q" }, { { "p", "2026-02-01", 1.0 }, { "q", "2026-02-01", 2.0 } });
        // Only p is named, so its February row gives way to this one and the row of q stays.
        data::guardarPreciosProgramados(db, { "p" }, { { "p", "2026-03-01", 3.0 } });
        data::guardarPreciosProgramados(db, {}, { { "q", "2026-04-01", 4.0 } }); // no ids: nothing at all
        QStringList rows;
        for (const auto& row :
            db.select("SELECT product_id || ' ' || effective_from AS r FROM scheduled_prices ORDER BY 1"))
            rows << row.value("r").toString();
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(rows, (QStringList { "p 2026-03-01", "q 2026-02-01" }));
    }
};

QTEST_GUILESS_MAIN(TestCatalogLookup)
#include "test_catalog_lookup.moc"
