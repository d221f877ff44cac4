/*
 * Checks how local stock is read, planned and written, lot by lot, on a fresh temporary database
 * and a clock the test sets by hand. Finding usable lots feeds the allocation, which turns a
 * quantity into a LotPlan or throws with the missing amount. Planning a sale repeats that per
 * product without writing, and applying or consuming a plan is what lowers the quantities. Steps
 * inside a test build on each other, so moving or adding a write shifts the quantities expected
 * further down.
 */
#include "catalog_fixtures.h"
#include "data/catalog_repository.h"
#include "data/lots_repository.h"
#include "temp_database.h"

#include <QTest>

using namespace talmir;
using data::LotPlan;
using data::LotPlanEntry;

// QTest keeps column values in a QVariant, so LotPlan has to be a known metatype before addColumn
// and QFETCH can use it. The macro must stand at global scope, hence the full name.
Q_DECLARE_METATYPE(talmir::data::LotPlan)

namespace {

// Now is 2026-01-15T14:00:00Z. Lots of 3 (March), 5 (June) and 10 (no expiry) in B1.
void threeLots(db::Database& db)
{
    // The lots go in out of expiry order on purpose: a plan of march, june, none can then only
    // come from sorting, not from the order of insertion.
    test::insertProduct(db, { .id = "amox", .description = "Amoxicilina" });
    test::insertLot(db, { "june", "amox", "B1", 5, "2026-06-30" });
    test::insertLot(db, { "none", "amox", "B1", 10, {} });
    test::insertLot(db, { "march", "amox", "B1", 3, "2026-03-31" });
}

// Takes the first row without checking that there is one, so the lot must exist in the database.
double quantityOf(db::Database& db, const char* lot)
{
    return db.select("SELECT quantity_available AS q FROM inventory_lots WHERE id = ?", { lot })[0]
        .value("q")
        .toDouble();
}

// Keeps the order of the rows, which lets a comparison check the sorting as well as the selection.
QStringList lotIds(const db::Rows& rows)
{
    QStringList ids;
    for (const auto& row : rows)
        ids << row.value("id").toString();
    return ids;
}

} // namespace

class TestLots : public QObject
{
    Q_OBJECT

private slots:
    void allocation_data()
    {
        QTest::addColumn<double>("quantity");
        QTest::addColumn<LotPlan>("plan");
        QTest::addColumn<double>("faltan"); // 0: no shortfall

        // March expires first and gives all of its 3; the other 4 of the 7 come out of June, which
        // keeps 1.
        QTest::newRow("first expiry first") << 7.0 << LotPlan { { "march", "amox", 3 }, { "june", "amox", 4 } } << 0.0;
        QTest::newRow("undated lots last")
            << 18.0 << LotPlan { { "march", "amox", 3 }, { "june", "amox", 5 }, { "none", "amox", 10 } } << 0.0;
        // The three lots hold 18, so 0.0005 is left over. That is under the tolerance: no
        // exception, and the plan takes 18.
        QTest::newRow("a remainder within 0.001 is rounding")
            << 18.0005 << LotPlan { { "march", "amox", 3 }, { "june", "amox", 5 }, { "none", "amox", 10 } } << 0.0;
        // 18.5 against 18 leaves 0.5, well over the tolerance. The empty plan is a filler, since
        // this row ends in the exception.
        QTest::newRow("short by half a unit") << 18.5 << LotPlan() << 0.5;
    }

    void allocation()
    {
        QFETCH(double, quantity);
        QFETCH(LotPlan, plan);
        QFETCH(double, faltan);

        test::TempDatabase temp;
        threeLots(temp.db());
        ManualClock clock;
        // The allocation gets this list and no database, so the order and quantities found here
        // are all it works with.
        const auto lots = data::findLocalLotsFefo(temp.db(), clock, "amox", "B1");
        if (faltan > 0) {
            try {
                data::allocateLotsFefo(lots, "amox", quantity);
                QFAIL("a shortfall was allowed");
            } catch (const data::SinStockSuficiente& error) {
                QCOMPARE(error.productId, QString("amox"));
                QCOMPARE(error.faltan, faltan);
                QCOMPARE(QString::fromUtf8(error.what()),
                    QStringLiteral("Sin stock suficiente: faltan 0.5 unidades en esta sucursal."));
            }
        } else {
            QCOMPARE(data::allocateLotsFefo(lots, "amox", quantity), plan);
        }
    }

    // Stock is what a sale can take: the same lots count in the search, the total and the allocation.
    void usableLots()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        test::insertProduct(db, { .id = "p", .description = "Producto" });
        // The lots that must count hold different powers of two, so a wrong total tells which one
        // was left out or let in. Those that must not count in B1 hold 1 or 0, and a stray 1 makes
        // the total odd.
        const QList<test::LotSeed> lots = {
            { "past-date", "p", "B1", 1, "2026-01-10" },
            { "flagged", "p", "B1", 1, "2026-05-01", "available", "EXPIRED" },
            { "sold-out", "p", "B1", 1, {}, "sold_out" },
            { "empty", "p", "B1", 0, {} },
            { "two-hours-ago", "p", "B1", 1, "2026-01-15T12:00:00Z" }, // "T" sorts after " " as text
            { "no-date", "p", "B1", 2, QStringLiteral("") },
            { "tonight", "p", "B1", 4, "2026-01-15T16:00:00-04:00" }, // 20:00 UTC
            { "z-march", "p", "B1", 8, "2026-03-31" },
            { "a-march", "p", "B1", 16, "2026-03-31T00:00:00Z" }, // the same instant written otherwise
            { "yellow", "p", "B1", 32, "2026-04-01", "available", "YELLOW" },
            { "elsewhere", "p", "B2", 64, {} },
        };
        for (const auto& lot : lots)
            test::insertLot(db, lot);
        ManualClock clock;

        // z-march was inserted before a-march and both expire at the same instant, so the tie is
        // not settled by insertion or by the text of the date. The empty date counts as undated
        // and goes last.
        QCOMPARE(lotIds(data::findLocalLotsFefo(db, clock, "p", "B1")),
            (QStringList { "tonight", "a-march", "z-march", "yellow", "no-date" }));
        // 4 + 16 + 8 + 32 + 2 = 62, the five lots listed above.
        QCOMPARE(data::getLocalStockTotal(db, clock, "p", "B1"), 62.0);
        const auto shown = data::searchLocalProducts(db, clock, { "producto", "B1" }).data;
        QCOMPARE(shown[0].value("total_stock").toDouble(), 62.0);
        QCOMPARE(shown[0].value("stock_other_branches").toDouble(), 64.0);
        QCOMPARE(data::getLocalStockTotal(db, clock, "p", "B9"), 0.0);

        // The clock lands exactly on the expiry, 16:00 at -04:00 being 20:00 UTC. A lot is already
        // unusable at that instant, so its 4 units go: 62 - 4 = 58.
        clock.set(QDateTime::fromString("2026-01-15T20:00:00Z", Qt::ISODate)); // tonight's lot is due now
        QCOMPARE(data::getLocalStockTotal(db, clock, "p", "B1"), 58.0);
        QCOMPARE(
            data::searchLocalProducts(db, clock, { "producto", "B1" }).data[0].value("total_stock").toDouble(), 58.0);
    }

    void planningASale()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        threeLots(db);
        test::insertProduct(db, { .id = "svc", .description = "Consulta", .productType = "service" });
        test::insertProduct(db, { .id = "bare", .description = "Sin lotes" });
        ManualClock clock;

        // Two lines of one product are one demand; a service takes no lots.
        const auto plan = data::planLocalSaleLots(db, clock, { { "amox", 2 }, { "svc", 1000 }, { "amox", 3 } }, "B1");
        // 2 + 3 = 5 amox: March gives 3 and June 2. Planned line by line, both lines would count
        // on the same March units.
        QCOMPARE(plan, (LotPlan { { "march", "amox", 3 }, { "june", "amox", 2 } }));

        // A supervisor's authorisation lets a line go beyond the stock; the rest is only logged.
        QTest::ignoreMessage(QtWarningMsg,
            "[stock] se despacharon 2 unidades de bare sin lote local que las respalde; el conteo "
            "real lo reconcilia el backend.");
        QCOMPARE(data::planLocalSaleLots(db, clock, { { "bare", 2, "sup-1" } }, "B1"), LotPlan());

        // 19.5 asked against 18 held leaves 1.5. A message announced here that never arrives fails
        // the test, so this also proves that the warning is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("se despacharon 1.5 unidades de amox"));
        // The option lets the shortfall pass without a supervisor on the line; what there is still
        // gets planned, from all three lots.
        QCOMPARE(data::planLocalSaleLots(db, clock, { { "amox", 19.5 } }, "B1", { .allowShortfall = true }).size(), 3);

        // The message names the product by its description. "ghost" was never inserted, so it has
        // none and the general wording takes its place.
        struct Short
        {
            QString product;
            QString message;
        };
        for (const Short& c : { Short { "amox",
                                    QStringLiteral("Sin stock suficiente de «Amoxicilina»: faltan 0.5 "
                                                   "unidades en esta sucursal.") },
                 Short { "ghost",
                     QStringLiteral("Sin stock suficiente de «un producto de la venta»: "
                                    "faltan 1 unidades en esta sucursal.") } }) {
            try {
                // 18.5 exceeds the 18 in stock by 0.5; the unknown product has no lots, so its
                // whole 1 is missing.
                data::planLocalSaleLots(db, clock, { { c.product, c.product == "amox" ? 18.5 : 1.0 } }, "B1");
                QFAIL("the shortfall went through");
            } catch (const data::SaleStockShortfall& error) {
                QCOMPARE(QString::fromUtf8(error.what()), c.message);
            }
        }
        QCOMPARE(quantityOf(db, "march"), 3.0); // planning wrote nothing

        // NaN makes any comparison false, so a plain check for too much or too little would let it
        // through; it is refused as an argument instead.
        QVERIFY_THROWS_EXCEPTION(
            std::invalid_argument, data::planLocalSaleLots(db, clock, { { "amox", qQNaN() } }, "B1"));
    }

    void applyingAndRestocking()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        threeLots(db);
        ManualClock clock;

        // Unlike planning, this writes: March goes from 3 to 0 and June from 5 to 4.
        const auto consumed = data::consumeLocalLotsFefo(db, clock, { "amox", "B1", 4 });
        QCOMPARE(consumed, (LotPlan { { "march", "amox", 3 }, { "june", "amox", 1 } }));
        QCOMPARE(quantityOf(db, "march"), 0.0);
        QCOMPARE(quantityOf(db, "june"), 4.0);

        // One lot named twice loses both quantities.
        data::applyLotPlan(db, { { "june", "amox", 1 }, { "none", "amox", 2 }, { "june", "amox", 0.5 } });
        // June loses 1 and 0.5, 4 - 1.5 = 2.5, and the undated lot 2 of its 10.
        QCOMPARE(quantityOf(db, "june"), 2.5);
        QCOMPARE(quantityOf(db, "none"), 8.0);

        // "gone" matches no row, so one of the two planned lots is touched. That is a warning and
        // not an error: the other lot still goes from 8 to 7.
        QTest::ignoreMessage(QtWarningMsg, "[stock] el consumo tocó 1 lotes de 2 planificados");
        data::applyLotPlan(db, { { "none", "amox", 1 }, { "gone", "amox", 1 } });
        QCOMPARE(quantityOf(db, "none"), 7.0);

        // Restocking by id reaches a lot that stands at 0. With 2 units March is usable again,
        // which the next call depends on.
        data::restockLocalLot(db, "march", 2);
        QCOMPARE(quantityOf(db, "march"), 2.0);
        data::restockLocalProduct(db, clock, "amox", "B1", 1); // the first usable lot: March again
        QCOMPARE(quantityOf(db, "march"), 3.0);
        data::restockLocalProduct(db, clock, "amox", "B9", 1); // nothing there: nothing written
        // 3 in March, 2.5 in June and 7 undated make 12.5, so the restock in B9 added nothing
        // anywhere.
        QCOMPARE(db.select("SELECT SUM(quantity_available) AS s FROM inventory_lots")[0].value("s").toDouble(), 12.5);

        try {
            // 100 - 12.5 = 87.5 missing. The undated lot still holding 7 afterwards shows that a
            // failed consumption does not take what there was.
            data::consumeLocalLotsFefo(db, clock, { "amox", "B1", 100 });
            QFAIL("consumed beyond the stock");
        } catch (const data::SinStockSuficiente& error) {
            QCOMPARE(error.faltan, 87.5);
        }
        QCOMPARE(quantityOf(db, "none"), 7.0);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, data::restockLocalLot(db, "march", qInf()));
    }
};

QTEST_GUILESS_MAIN(TestLots)
#include "test_lots.moc"
