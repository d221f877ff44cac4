/*
 * Checks how local product rows, prices, promotions and lots become the catalogue items the till
 * sells, and how daily doses are read and shown. CatalogFixture writes products to a temporary
 * database and reads them back through the same repository query and conversion each time, so a
 * changed column shows on the next read. The pricing, lot and dose tests need no database and pass
 * their records straight to the functions.
 */
#include "catalog_fixtures.h"
#include "temp_database.h"

#include "data/catalog_repository.h"
#include "data/settings_repository.h"
#include "pos/catalog_item.h"
#include "pos/catalog_queries.h"
#include "sync/tax_settings.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

// Lets optional doses be columns of a data-driven test. It has to stand outside any namespace and
// before the first use of the type as a column.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

struct CatalogFixture
{
    // Reads the row again on each call, with the stock of branch B1. An unknown id gives a default
    // item, so a mistyped id shows up as wrong fields and not as an error.
    CatalogItem item(const QString& id)
    {
        const auto rows = data::findLocalProductsByIds(temp.db(), clock, { id }, u"B1"_s);
        if (rows.isEmpty())
            return {};
        return toCatalogItem(rows.first(), tax);
    }

    // The assignments become part of the SQL as written, so one call can set several columns, and
    // text values bring their own quotes. Only the id is bound.
    void set(const QString& id, const QString& assignments)
    {
        temp.db().execute(u"UPDATE products SET %1 WHERE id = ?"_s.arg(assignments), { id });
    }

    TempDatabase temp;
    ManualClock clock;
    sync::TaxSettings tax;
};

LotRecord lot(const QString& number, double units, const QString& expiry = {}, const QString& signal = u"GREEN"_s)
{
    LotRecord l;
    l.lotNumber = number;
    l.quantityAvailable = units;
    l.expirationDate = expiry;
    l.expirySignal = signal;
    return l;
}

} // namespace

class TestCatalogItem : public QObject
{
    Q_OBJECT

private slots:
    void codesAndScanRule()
    {
        CatalogFixture f;
        ProductSeed seed;
        seed.id = u"p-0000001"_s;
        seed.description = u"Acetaminofén 500 mg"_s;
        seed.internalCode = u"INT-9"_s;
        seed.ean = u"7590000000002"_s;
        // The first code is padded with spaces to show that codes are trimmed.
        seed.barcodes = { u" 7591111111111 "_s, u"7592222222222"_s };
        seed.priceUsd = 2.5;
        insertProduct(f.temp.db(), seed);
        insertLot(f.temp.db(), LotSeed { u"l1"_s, seed.id, u"B1"_s, 12 });
        // The blank piece between the two bars must not become a tag, and the dose has one decimal
        // more than is kept.
        f.set(seed.id,
            u"tax_type = 'reduced', therapeutic_uses = 'Analgésico |  | Antipirético', is_chronic_use = 1, daily_dose = 1.2345"_s);

        CatalogItem item = f.item(seed.id);
        // The first barcode wins over the EAN and the internal code, which come after the barcodes
        // in the list of codes.
        QCOMPARE(item.sku, u"7591111111111"_s);
        QCOMPARE(
            item.codigos, (QStringList { u"7591111111111"_s, u"7592222222222"_s, u"7590000000002"_s, u"INT-9"_s }));
        QVERIFY(item.hasBarcode);
        QCOMPARE(item.price, 2.5);
        QVERIFY(item.hasPrice);
        QCOMPARE(item.vatRate, 0.08);
        QCOMPARE(item.stock, 12.0);
        QCOMPARE(item.tags, (QStringList { u"Analgésico"_s, u"Antipirético"_s }));
        QCOMPARE(item.accionTerapeutica, u"Analgésico · Antipirético"_s);
        // Rounded to three decimals: 1.2345 becomes 1.235.
        QCOMPARE(item.dailyDose, std::optional(1.235));
        QCOMPARE(item.emoji, u"📦"_s);

        f.set(seed.id, u"sells_fractioned = 1"_s);
        // False although the codes are still there: hasBarcode tells whether the product has to be
        // scanned, and one sold in fractions does not.
        QVERIFY(!f.item(seed.id).hasBarcode);

        // By weight only when the till sells by weight and the unit is one of weight or volume.
        f.set(seed.id, u"sells_fractioned = 0, unit_of_measure = 'KG'"_s);
        // The unit KG changes nothing by itself while the till does not sell by weight.
        QVERIFY(f.item(seed.id).hasBarcode);
        data::setLocalSetting(f.temp.db(), f.clock, u"pos_sell_by_weight"_s, u" Sí "_s);
        // Writing the setting is not enough: the items follow the loaded tax settings, so these
        // must be read again. The value " Sí " counts as yes despite its spaces, capital and
        // accent.
        f.tax.loadSellByWeight(f.temp.db());
        item = f.item(seed.id);
        QCOMPARE(item.decimales, 3);
        QVERIFY(!item.hasBarcode);
    }

    void servicesAndMissingFields()
    {
        CatalogFixture f;
        ProductSeed service;
        service.id = u"s-1234567"_s;
        service.description = u"Inyección"_s;
        service.productType = u"service"_s;
        service.priceUsd.reset();
        insertProduct(f.temp.db(), service);
        // A lot of 3 units that must be ignored: a service shows kServiceStock whatever its lots
        // say.
        insertLot(f.temp.db(), LotSeed { u"l1"_s, service.id, u"B1"_s, 3 });
        const CatalogItem item = f.item(service.id);
        QVERIFY(item.esServicio);
        QCOMPARE(item.stock, kServiceStock);
        QCOMPARE(item.sku, u"s-1234"_s); // no code at all: the id's first characters
        // A missing price reads as 0.0, so hasPrice is what tells it apart from a real zero.
        QVERIFY(!item.hasPrice);
        QCOMPARE(item.price, 0.0);
        QVERIFY(!item.hasBarcode);
        QCOMPARE(item.presentation, u""_s);
        QVERIFY(item.tags.isEmpty());

        // The catalogue panel's browse: the same items, with the branch's stock.
        QueryCache cache(f.clock);
        QObject owner;
        auto* browse = useCatalogBrowseQuery(cache, f.temp.db(), f.clock, f.tax, u"  inyec "_s, u"B1"_s, &owner);
        // The text is trimmed before it enters the key, so the same search with or without spaces
        // shares one cache entry.
        QCOMPARE(browse->key(), (QueryKey { u"catalog-browse"_s, u"inyec"_s, u"B1"_s, u"30"_s }));
        QVERIFY(QTest::qWaitFor([&] { return browse->state().hasData; }, 5000));
        const auto found = browse->value<CatalogBrowse>();
        QCOMPARE(found->total, qint64(1));
        // Compares whole items, so the browse and the lookup by id have to build them alike.
        QCOMPARE(found->products.first(), item);
        QCOMPARE(found->stockByProductId.value(service.id), kServiceStock);
    }

    // Each row pairs what was typed, as text or number, with the dose expected; an empty optional
    // means it is not accepted.
    void dailyDose_data()
    {
        QTest::addColumn<QVariant>("typed");
        QTest::addColumn<std::optional<double>>("dose");
        QTest::newRow("decimal comma") << QVariant(u"1,5"_s) << std::optional(1.5);
        QTest::newRow("leading point") << QVariant(u".5"_s) << std::optional(0.5);
        QTest::newRow("trailing point") << QVariant(u" 2. "_s) << std::optional(2.0);
        QTest::newRow("three decimals") << QVariant(1.2345) << std::optional(1.235);
        QTest::newRow("zero") << QVariant(0) << std::optional<double>();
        QTest::newRow("above 100") << QVariant(101) << std::optional<double>();
        // 0.0004 rounds to 0.000 at three decimals and is then treated like a typed zero.
        QTest::newRow("rounds to nothing") << QVariant(0.0004) << std::optional<double>();
        QTest::newRow("two points") << QVariant(u"1.2.3"_s) << std::optional<double>();
        QTest::newRow("words") << QVariant(u"dos"_s) << std::optional<double>();
        QTest::newRow("null") << QVariant() << std::optional<double>();
    }

    void dailyDose()
    {
        QFETCH(QVariant, typed);
        QTEST(parseDailyDose(typed), "dose");
    }

    // The line is chronic and has a dose, so only the flags decide. Without a customer the dose is
    // neither shown nor sent with the sale, and the last flag hides it even with one.
    void doseShownOnlyWithACustomer()
    {
        PosLine line;
        line.isChronicUse = true;
        line.dailyDose = 1.5;
        QVERIFY(showsDailyDose(line, true, false));
        QVERIFY(!showsDailyDose(line, false, false));
        QVERIFY(!showsDailyDose(line, true, true));
        QCOMPARE(dailyDoseForSale(line, true), std::optional(1.5));
        QVERIFY(!dailyDoseForSale(line, false));
        QCOMPARE(formatDailyDose(1.5), u"1,5"_s);
        QCOMPARE(formatDailyDose(QVariant()), u""_s);
    }

    void pricedItem()
    {
        CatalogItem base;
        base.id = u"A"_s;
        base.price = 10;
        base.stock = 99;
        // The expired lot of 2 is left out of the stock: 3 + 1.5 = 4.5, which also replaces the 99
        // of the base item.
        PricedItemInput input { base, std::nullopt, std::nullopt,
            { lot(u"L1"_s, 2, {}, u"EXPIRED"_s), lot(u"L2"_s, 3), lot(u"L3"_s, 1.5) } };
        CatalogItem item = pricedCatalogItem(input);
        QCOMPARE(item.price, 10.0);
        QCOMPARE(item.stock, 4.5);
        QVERIFY(!item.discount);

        PriceRecord price;
        price.priceUsd = 12;
        input.resolvedPrice = price;
        data::LinePromotion promo;
        promo.promotionName = u"Semana de la salud"_s;
        promo.discountUsd = 3;
        promo.grossTotalUsd = 12;
        input.promo = promo;
        item = pricedCatalogItem(input);
        QCOMPARE(item.price, 12.0);
        // The discount is a fraction of the gross total: 3 / 12 = 0.25. The price stays at the
        // resolved 12, before the discount.
        QCOMPARE(item.discount, std::optional(0.25));
        QCOMPARE(item.promoName, u"Semana de la salud"_s);

        input.resolvedPrice->priceUsd.reset(); // does not parse: the base price
        input.base.esServicio = true;
        item = pricedCatalogItem(input);
        QCOMPARE(item.price, 10.0);
        // A service keeps the stock of its base item, 99, and does not add up the lots.
        QCOMPARE(item.stock, 99.0);
    }

    void lotAllocation()
    {
        // Asks for 5 units. The expired lot is skipped, the next two give 3 and 1 in the order
        // listed, and 1 is left over as falta.
        LotAllocation allocation
            = allocateLots({ lot(u"E"_s, 2, u"2025-01-01"_s, u"EXPIRED"_s),
                               lot(u" L-3 "_s, 3, u"2026-03-31T00:00:00Z"_s), lot(u""_s, 1, u"2099-12-31"_s) },
                5);
        QCOMPARE(allocation.lotes.size(), 2);
        // The lot number is trimmed and the timestamp cut down to its date.
        QCOMPARE(allocation.lotes.at(0), (LotTaken { u"L-3"_s, u"2026-03-31"_s, 3 }));
        // An empty number gets a readable label, and the date 2099-12-31 comes out as no date at
        // all.
        QCOMPARE(allocation.lotes.at(1), (LotTaken { u"Sin número"_s, QString(), 1 }));
        QCOMPARE(allocation.falta, 1.0);

        // A lot larger than the request gives only what was asked, so 0.5 of 0.7505 is taken and
        // nothing is missing.
        allocation = allocateLots({ lot(u"K"_s, 0.7505) }, 0.5);
        QCOMPARE(allocation.lotes.first().cantidad, 0.5);
        QCOMPARE(allocation.falta, 0.0);
        QVERIFY(allocateLots({ lot(u"K"_s, 5) }, 0).lotes.isEmpty());
    }
};

// No widgets are used, so a core application is enough; it still has the event loop the browse
// query needs.
QTEST_GUILESS_MAIN(TestCatalogItem)
#include "test_catalog_item.moc"
