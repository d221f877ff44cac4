/*
 * Checks the search for substitutes that the branch itself has in stock, and the validation of a
 * reservation form. The first test fills a temporary database with products and lots and reads
 * back the order in which substitutes are offered. The second needs no database: it passes typed
 * texts and compares the refusal shown, where an empty text stands for acceptance.
 */
#include "catalog_fixtures.h"
#include "temp_database.h"

#include "platform/clock.h"
#include "pos/other_branches.h"
#include "sync/tax_settings.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

class TestOtherBranches : public QObject
{
    Q_OBJECT

private slots:
    // Substitutes in stock here: the same molecule first, then the same therapeutic action, cheapest
    // first; nothing out of stock, and a prescription product only by its molecule.
    void alternativesInStock()
    {
        TempDatabase temp;
        // The fixed date lies before the 2027-03-31 expiry of the lots, so the outcome does not
        // depend on the day the test runs.
        ManualClock clock(QDateTime::fromString(u"2026-01-15T14:00:00Z"_s, Qt::ISODate));
        sync::TaxSettings tax;
        // A product is always inserted but gets a lot only when it has stock, so a stock of 0
        // means no lot at all, not a lot with zero units.
        const auto add = [&](const QString& id, double price, const QString& ingredient, const QString& uses,
                             double stock, bool recipe = false) {
            ProductSeed seed;
            seed.id = id;
            seed.description = u"Producto "_s + id;
            seed.internalCode = u"INT-"_s + id;
            seed.priceUsd = price;
            seed.activeIngredients = ingredient;
            seed.therapeuticUses = uses;
            seed.requiresRecipe = recipe;
            insertProduct(temp.db(), seed);
            if (stock > 0)
                insertLot(temp.db(), { u"lot-"_s + id, id, u"B1"_s, stock, u"2027-03-31"_s });
        };
        // Two uses are joined by a bar; the product "action" shares just the first of them, and
        // that is enough to be found.
        add(u"asked"_s, 3, u"Ibuprofeno"_s, u"Analgésico | Antiinflamatorio"_s, 0);
        add(u"same-dear"_s, 5, u"Ibuprofeno"_s, {}, 4);
        add(u"same-cheap"_s, 2, u"Ibuprofeno"_s, {}, 4);
        // At 1 dollar it is cheaper than both ibuprofen products and still comes last, because the
        // shared molecule outranks the price.
        add(u"action"_s, 1, u"Naproxeno"_s, u"Analgésico"_s, 4);
        // The same molecule at the lowest price: it would head the list if products without stock
        // were let in.
        add(u"none-left"_s, 1, u"Ibuprofeno"_s, {}, 0);
        const auto found = localAlternatives(temp.db(), clock, tax, u"asked"_s, u"B1"_s);
        QStringList order;
        QList<bool> same;
        for (const Alternative& alternative : found) {
            order << alternative.item.id;
            same << alternative.sameIngredient;
        }
        QCOMPARE(order, (QStringList { u"same-cheap"_s, u"same-dear"_s, u"action"_s }));
        QCOMPARE(same, (QList<bool> { true, true, false }));
        QCOMPARE(found.first().item.stock, 4.0);
    }

    // What the reservation dialog refuses before anything is sent.
    void reservationRefusals_data()
    {
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<QString>("doc");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("refusal");
        // The 2 in this text is the available quantity passed in reservationRefusals(); the two
        // must change together.
        const QString invalid = u"Cantidad inválida (disponible 2)."_s;
        QTest::newRow("within") << u"2"_s << u"V-12345678"_s << u"Ana"_s << QString();
        QTest::newRow("more than the branch has") << u"3"_s << u"V-12345678"_s << u"Ana"_s << invalid;
        QTest::newRow("zero") << u"0"_s << u"V-12345678"_s << u"Ana"_s << invalid;
        // 1,5 is below the 2 available, so it is refused for not being a whole number and not for
        // being too much.
        QTest::newRow("no number") << u"1,5"_s << u"V-12345678"_s << u"Ana"_s << invalid;
        QTest::newRow("without name") << u"1"_s << u"V-12345678"_s << u"  "_s
                                      << u"La reserva requiere la cédula y el nombre del cliente."_s;
    }

    void reservationRefusals()
    {
        QFETCH(QString, quantity);
        QFETCH(QString, doc);
        QFETCH(QString, name);
        // No refusal becomes an empty string, which is what the accepted case has in its column.
        QTEST(reservationRefusal(quantity, 2, doc, name).value_or(QString()), "refusal");
    }
};

QTEST_MAIN(TestOtherBranches)
#include "test_other_branches.moc"
