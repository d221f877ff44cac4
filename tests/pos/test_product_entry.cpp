/*
 * Drives products into the cart by scan, pick, typed quantity and line buttons, then checks the
 * cart lines, notices, supervisor requests and lost-sale reports that result. An entry call looks
 * the product up in the seeded mirror, may ask a question through a prompt callback, may go on to
 * the supervisor, and then changes the store or posts a notice. The callbacks record what they
 * were asked and return answers held in the fixture. A test must therefore set those answers and
 * queue the supervisor's replies before the call that uses them.
 */
#include "backend_fixture.h"
#include "catalog_fixtures.h"
#include "supervisor_prompts.h"
#include "temp_database.h"

#include "core/notices.h"
#include "data/catalog_repository.h"
#include "pos/catalog_item.h"
#include "pos/product_entry.h"
#include "sync/connectivity.h"
#include "sync/freshness.h"
#include "sync/tax_settings.h"

#include <QJsonDocument>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

const QString kBranch = u"B1"_s;
const QString kLostSales = u"/api/v1/lost-sales"_s;

// A till with a few products in the mirror, a cart, scripted questions and a supervisor.
struct Fixture
{
    // The entry object receives the store, a query context and callbacks that answer with the
    // fixed session cs-1 and user u-1. The prescription callback only records the product id.
    Fixture()
        : connectivity(clock)
        , freshness(temp.db(), clock)
        , notices(clock)
        , store(PosStoreContext { clock, nullptr, &temp.db() }, PosStoreOptions { kBranch, u"T1"_s, u"Ana"_s })
        , entry(ProductEntryContext { store, { temp.db(), clock, backend.client, connectivity, freshness, tax },
              notices, prompts(), u"Centro"_s, [] { return u"cs-1"_s; }, [] { return u"u-1"_s; },
              [this](const CatalogItem& item, double) { prescriptionAsked << item.id; } })
    {
        backend.pair();
        // The server knows none of these products: its lots fail, so the mirror's are the ones sold.
        backend.server.http().injectFault("GET", u"/api/v1/inventory/stock-fefo"_s, sim::Fault::withStatus(500));
        // The mirror was pulled just now: prices, lots and promotions are read here.
        for (const char* table : { "products", "inventory_lots", "promotions" })
            temp.db().execute(
                u"INSERT INTO sync_metadata (table_name, last_pulled_at) VALUES (?, '2026-01-15 13:59:00')"_s,
                { QString::fromLatin1(table) });
        // The products differ by the rule they exercise: p1 has a barcode and 3 units, p2 has no
        // lot, p3 has 3 units and no barcode, p4 has no price and p5 is an antibiotic.
        product(u"p1"_s, u"Atamel 500"_s, 3, u"7590000000011"_s);
        product(u"p2"_s, u"Crema sin lotes"_s, 0);
        product(u"p3"_s, u"Jarabe"_s, 3);
        insertProduct(
            temp.db(), { u"p4"_s, u"Sin precio"_s, {}, u"INT-4"_s, {}, {}, {}, {}, {}, {}, {}, std::nullopt });
        // p4 and p5 have stock, so their refusals can only be about the price and the
        // prescription.
        insertLot(temp.db(), { u"l4"_s, u"p4"_s, kBranch, 5, u"2027-03-31"_s });
        product(u"p5"_s, u"Amoxicilina"_s, 5);
        temp.db().execute(u"UPDATE products SET is_antibiotic = 1 WHERE id = 'p5'"_s);
    }

    // Seeds a product priced at 2 USD with the internal code INT- plus its id, which scan() can
    // also look up. A stock of 0 creates no lot at all.
    void product(const QString& id, const QString& name, double stock, const QString& barcode = {})
    {
        ProductSeed seed;
        seed.id = id;
        seed.description = name;
        seed.internalCode = u"INT-"_s + id;
        seed.priceUsd = 2;
        if (!barcode.isEmpty())
            seed.barcodes = { barcode };
        insertProduct(temp.db(), seed);
        if (stock > 0)
            insertLot(temp.db(), { u"l-"_s + id, id, kBranch, stock, u"2027-03-31"_s });
    }

    // Builds the item that a caller hands to pickProduct(). The id must exist in the mirror,
    // because first() is taken without checking for an empty list.
    CatalogItem item(const QString& id)
    {
        const auto rows = data::findLocalProductsByIds(temp.db(), clock, { id }, kBranch);
        return toCatalogItem(rows.first(), tax);
    }

    // The lambdas read the fixture's answers when they are called, not when they are created, so a
    // test can change an answer between two entry calls.
    EntryPrompts prompts()
    {
        EntryPrompts p;
        p.confirmScanned = [this](CatalogItem item) -> QCoro::Task<bool> {
            scannedAsked << item.id;
            co_return confirmScan;
        };
        p.sellWithoutStock = [this](StockOverrideRequest request) -> QCoro::Task<std::optional<QString>> {
            overrides << request;
            // A copy: the promise takes what is returned by move.
            const std::optional<QString> reason = overrideReason;
            co_return reason;
        };
        p.forceQuantity = [this](QuantityOverrideRequest request) -> QCoro::Task<std::optional<ForcedQuantity>> {
            forced << request;
            // Copied like the override reason above, so that the scripted answer stays in place
            // for a later question.
            const std::optional<ForcedQuantity> answer = forcedAnswer;
            co_return answer;
        };
        p.manualDiscount = [this](DiscountRequest request) -> QCoro::Task<DiscountAnswer> {
            discounts << request;
            const DiscountAnswer answer = discountAnswer;
            co_return answer;
        };
        p.supervisor = supervisor.prompt();
        return p;
    }

    // Returns -1 when the cart has no such line, which keeps it apart from any real quantity.
    double quantityOf(const QString& id) const
    {
        const PosLine* line = findLine(store.state(), id);
        return line ? line->quantity : -1;
    }

    // The newest notice comes first, so first() is the message of the latest action.
    QStringList texts() const
    {
        QStringList list;
        for (const Notice& notice : notices.all())
            list << notice.text;
        return list;
    }

    // Reads the bodies the simulated server received. Reports may arrive after the entry call has
    // returned, so tests poll this with QTRY_COMPARE.
    QList<QJsonObject> lostSales()
    {
        QList<QJsonObject> bodies;
        for (const auto& entry : backend.server.http().requests("POST", kLostSales))
            bodies << entry.request.json().toObject();
        return bodies;
    }

    TempDatabase temp;
    ManualClock clock;
    BackendFixture backend;
    sync::Connectivity connectivity;
    sync::Freshness freshness;
    sync::TaxSettings tax;
    Notices notices;
    PosStore store;
    ScriptedSupervisor supervisor;
    bool confirmScan = true;
    // By default the cashier confirms a scan and gives a reason for selling without stock, so the
    // supervisor alone decides whether an override goes through.
    std::optional<QString> overrideReason = u"Llegó mercancía"_s;
    std::optional<ForcedQuantity> forcedAnswer;
    DiscountAnswer discountAnswer;
    QStringList scannedAsked;
    QStringList prescriptionAsked;
    QList<StockOverrideRequest> overrides;
    QList<QuantityOverrideRequest> forced;
    QList<DiscountRequest> discounts;
    // Declared last because its constructor takes the members above and calls prompts(), which
    // uses supervisor. Moving it up would hand it objects that do not exist yet.
    ProductEntry entry;
};

} // namespace

class ProductEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void scanAddsUnitsUpToTheStock();
    void offlineScanBeyondTheStockAfterThePin();
    void pickRefusals();
    void cappedPickRecordsTheShortfall();
    void removalsAskThePin();
    void quantityTypedAboveTheStock();
    void manualDiscountAndForcedQuantity();
};

// Follows one barcode from an unknown code to the stock limit of 3.
void ProductEntryTest::scanAddsUnitsUpToTheStock()
{
    Fixture f;
    // A reader that sends only Enter, or blanks, looks nothing up.
    await(f.entry.scan(u"   "_s));
    QVERIFY(f.notices.all().isEmpty());
    // A code that matches nothing is named in the notice.
    await(f.entry.scan(u"0000"_s));
    QCOMPARE(f.texts().first(), u"Código 0000 no encontrado en el catálogo."_s);

    // The first scan asks; the scanned unit counts at once.
    await(f.entry.scan(u" 7590000000011 "_s));
    // The blanks around the code were trimmed before the lookup, or p1 would not have been found.
    QCOMPARE(f.scannedAsked, QStringList { u"p1"_s });
    QCOMPARE(f.quantityOf(u"p1"_s), 1.0);
    QVERIFY(f.store.state().lines.first().scanRequired);
    // The next ones add a unit each, without asking.
    await(f.entry.scan(u"7590000000011"_s));
    await(f.entry.scan(u"7590000000011"_s));
    QCOMPARE(f.scannedAsked.size(), 1);
    QCOMPARE(f.quantityOf(u"p1"_s), 3.0);
    // Looked up by its key, the scan notice shows the running quantity, 3 after the third scan.
    QCOMPARE(f.notices.find(u"scan-p1"_s)->text, u"Atamel 500 · 3"_s);
    // Online, the stock holds: no override is offered.
    await(f.entry.scan(u"7590000000011"_s));
    QCOMPARE(f.quantityOf(u"p1"_s), 3.0);
    QVERIFY(f.overrides.isEmpty());
    QVERIFY(f.texts().contains(u"No hay más Atamel 500 para agregar (disponible 3)."_s));

    // A cancelled confirmation adds nothing.
    f.confirmScan = false;
    // p3 has no barcode, so it is reached by its internal code. The result of -1 means that no
    // line was created.
    await(f.entry.scan(u"INT-p3"_s));
    QCOMPARE(f.quantityOf(u"p3"_s), -1.0);
}

// Offline, the stock limit can be passed, but only after a reason and a supervisor's PIN.
void ProductEntryTest::offlineScanBeyondTheStockAfterThePin()
{
    Fixture f;
    f.connectivity.setConnectivityOffline();
    // Three scans use up the recorded stock without raising an override; the next one is the first
    // to go beyond it.
    for (int i = 0; i < 3; ++i)
        await(f.entry.scan(u"7590000000011"_s));
    QCOMPARE(f.quantityOf(u"p1"_s), 3.0);

    // Cancelled at the PIN: nothing changes.
    f.supervisor.cancels();
    await(f.entry.scan(u"7590000000011"_s));
    QCOMPARE(f.overrides.size(), 1);
    // Requested is the quantity the line would reach, 3 in the cart plus the scanned unit, not the
    // single unit added.
    QCOMPARE(f.overrides.first().requested, 4.0);
    QCOMPARE(f.overrides.first().stockLocal, 3.0);
    QVERIFY(f.overrides.first().scanned);
    QCOMPARE(f.quantityOf(u"p1"_s), 3.0);
    // The reason was given but the PIN was not, so no override may be left behind for later scans.
    QVERIFY(!f.store.hasStockOverride(u"p1"_s));

    // Authorised: the scanned unit joins without scanning again.
    f.supervisor.authorizes(u"sup-1"_s);
    await(f.entry.scan(u"7590000000011"_s));
    // The supervisor sees the cashier's reason after a fixed prefix, and the request uses the
    // discount override permission.
    QCOMPARE(f.supervisor.asked().last().reason, u"Sin stock registrado: Llegó mercancía"_s);
    QCOMPARE(f.supervisor.asked().last().permission, u"pos.discount.override"_s);
    QCOMPARE(f.quantityOf(u"p1"_s), 4.0);
    QVERIFY(f.store.hasStockOverride(u"p1"_s));
    QVERIFY(f.texts().contains(u"Atamel 500: se vende sin stock registrado. Queda anotado quién autorizó."_s));
}

// Each refusal must leave the cart empty, and the out-of-stock one must also be reported to the
// server.
void ProductEntryTest::pickRefusals()
{
    Fixture f;
    await(f.entry.pickProduct(u"nope"_s));
    QCOMPARE(f.texts().last(), u"Producto no disponible."_s);
    await(f.entry.pickProduct(u"p4"_s, f.item(u"p4"_s)));
    QCOMPARE(
        f.texts().first(), u"Sin precio no tiene precio publicado: no se puede vender hasta que se le asigne uno."_s);
    // No customer is attached to the sale, so the antibiotic is refused although 5 units are in
    // stock.
    await(f.entry.pickProduct(u"p5"_s, f.item(u"p5"_s)));
    QCOMPARE(f.texts().first(),
        u"Amoxicilina es antibiótico y exige récipe verde: asocie un cliente al ticket para vincularla."_s);
    QVERIFY(f.store.state().lines.isEmpty());

    // Online and out of stock: the error, a lost sale, and no override dialog.
    await(f.entry.pickProduct(u"p2"_s, f.item(u"p2"_s)));
    QCOMPARE(f.texts().first(), u"Crema sin lotes sin stock · 0 lotes con stock disponible en Centro."_s);
    QVERIFY(f.overrides.isEmpty());
    // Polls because the report may still be on its way when pickProduct() returns. The two
    // refusals before it must not be counted as lost sales.
    QTRY_COMPARE(f.lostSales().size(), 1);
    const QJsonObject lost = f.lostSales().first();
    QCOMPARE(lost.value(u"productId"_s).toString(), u"p2"_s);
    QCOMPARE(lost.value(u"availableQuantity"_s).toDouble(), 0.0);
    QCOMPARE(lost.value(u"source"_s).toString(), u"pos_out_of_stock"_s);
    // The session and the user come from the callbacks given to the fixture's entry object.
    QCOMPARE(lost.value(u"cashSessionId"_s).toString(), u"cs-1"_s);
    QCOMPARE(lost.value(u"userId"_s).toString(), u"u-1"_s);
    // isNull() is false for an absent key, so this also checks that customerId is sent explicitly
    // as null.
    QVERIFY(lost.value(u"customerId"_s).isNull());
}

// Asking for more than the stock while online adds what there is and reports the shortfall.
void ProductEntryTest::cappedPickRecordsTheShortfall()
{
    Fixture f;
    PickOptions five;
    five.quantity = 5;
    const auto added = await(f.entry.pickProduct(u"p3"_s, f.item(u"p3"_s), five));
    QVERIFY(added);
    // Of the 5 units asked for, 3 go in. The pick still counts as added, and the report carries
    // the 3 that were available, not 0.
    QCOMPARE(f.quantityOf(u"p3"_s), 3.0);
    QCOMPARE(f.texts().first(), u"Solicitó 5 × Jarabe, sólo había 3 disponibles. Carrito: 3."_s);
    QTRY_COMPARE(f.lostSales().size(), 1);
    QCOMPARE(f.lostSales().first().value(u"availableQuantity"_s).toDouble(), 3.0);

    // The multiplier is the quantity when none is given, and it goes back to 1.
    f.store.clearSale();
    f.store.setMultiplier(2);
    await(f.entry.pickProduct(u"p3"_s, f.item(u"p3"_s)));
    QCOMPARE(f.quantityOf(u"p3"_s), 2.0);
    // The multiplier serves a single pick; if it stayed at 2, the next product would be doubled as
    // well.
    QCOMPARE(f.store.multiplier(), 1);
    QCOMPARE(f.notices.find(u"cart-product-added"_s)->text, u"2 × Jarabe añadido al ticket."_s);
}

// All three ways of emptying a line must ask for the same permission, or one of them would get
// round the PIN.
void ProductEntryTest::removalsAskThePin()
{
    Fixture f;
    await(f.entry.pickProduct(u"p3"_s, f.item(u"p3"_s)));
    QCOMPARE(f.quantityOf(u"p3"_s), 1.0);

    // One unit less on a line of one, a quantity typed as 0, the remove button: each behind the PIN.
    f.supervisor.cancels().cancels().cancels();
    await(f.entry.decrement(u"p3"_s));
    await(f.entry.setQuantity(u"p3"_s, 0));
    QVERIFY(!await(f.entry.removeLine(u"p3"_s)));
    QCOMPARE(f.supervisor.asked().size(), 3);
    for (const auto& request : f.supervisor.asked()) {
        QCOMPARE(request.reason, u"eliminar un ítem del carrito"_s);
        QCOMPARE(request.permission, u"pos.line.remove"_s);
    }
    // The line is still whole after three refusals: neither the decrement nor the typed 0 touched
    // it.
    QCOMPARE(f.quantityOf(u"p3"_s), 1.0);

    f.supervisor.authorizes(u"sup-1"_s);
    QVERIFY(await(f.entry.removeLine(u"p3"_s)));
    QVERIFY(f.store.state().lines.isEmpty());
    QVERIFY(f.texts().contains(u"Ítem eliminado (autorizado por supervisor)."_s));
}

// Online, a quantity above the stock is lowered to it, with a notice and without the supervisor.
void ProductEntryTest::quantityTypedAboveTheStock()
{
    Fixture f;
    await(f.entry.pickProduct(u"p3"_s, f.item(u"p3"_s)));
    await(f.entry.setQuantity(u"p3"_s, 9));
    QCOMPARE(f.quantityOf(u"p3"_s), 3.0);
    QCOMPARE(f.texts().first(), u"Solicitado 9, ajustado a 3 (stock 3)."_s);
    // The line already stands at 3, so the increment changes nothing and only reports the maximum.
    await(f.entry.increment(u"p3"_s));
    QCOMPARE(f.texts().first(), u"Stock máximo: 3."_s);
    await(f.entry.decrement(u"p3"_s));
    QCOMPARE(f.quantityOf(u"p3"_s), 2.0);
    // Going from 3 to 2 keeps the line, so unlike a removal it asks for no PIN.
    QVERIFY(f.supervisor.asked().isEmpty());
}

// Both actions need a supervisor, whose id must end up on the cart line.
void ProductEntryTest::manualDiscountAndForcedQuantity()
{
    Fixture f;
    await(f.entry.pickProduct(u"p3"_s, f.item(u"p3"_s)));
    // The percentage is entered as 5 and the reason has blanks around it. The line must hold the
    // fraction 0.05 and the trimmed reason.
    f.discountAnswer = { DiscountAnswer::Kind::Apply, 5, u"  Cliente frecuente "_s };
    f.supervisor.authorizes(u"sup-1"_s);
    await(f.entry.requestDiscount(u"p3"_s));
    QCOMPARE(f.discounts.first().targetLabel, u"Jarabe"_s);
    QCOMPARE(f.supervisor.asked().last().reason, u"aplicar un descuento manual de 5%"_s);
    QCOMPARE(f.supervisor.asked().last().permission, u"pos.discount.override"_s);
    const PosLine* line = findLine(f.store.state(), u"p3"_s);
    QCOMPARE(line->manualDiscount, 0.05);
    QCOMPARE(line->discountAuthorizedByUserId, u"sup-1"_s);
    QCOMPARE(line->discountReason, u"Cliente frecuente"_s);

    // Taking the discount off asks no PIN.
    f.discountAnswer = { DiscountAnswer::Kind::Clear, 0, {} };
    await(f.entry.requestDiscount(u"p3"_s));
    // The dialog is given the current discount as a percentage again, 0.05 on the line becoming
    // 5.0.
    QCOMPARE(f.discounts.last().currentPercent, 5.0);
    // The line is looked up again instead of reusing the pointer from before the change.
    QVERIFY(!findLine(f.store.state(), u"p3"_s)->manualDiscount);
    // The count is still 1, the request made when the discount was applied.
    QCOMPARE(f.supervisor.asked().size(), 1);

    // A scan-required line forced to 2 units.
    await(f.entry.scan(u"7590000000011"_s));
    f.forcedAnswer = ForcedQuantity { 2, u"Código ilegible"_s };
    f.supervisor.authorizes(u"sup-2"_s);
    await(f.entry.forceQuantity(u"p1"_s));
    // The cap offered to the cashier is p1's stock of 3, so the forced 2 lies within it.
    QCOMPARE(f.forced.first().cap, 3.0);
    QCOMPARE(f.supervisor.asked().last().reason, u"forzar la cantidad de Atamel 500 sin escanear"_s);
    // The forced quantity replaces the one scanned unit instead of being added to it, giving 2 and
    // not 3.
    QCOMPARE(f.quantityOf(u"p1"_s), 2.0);
    // A different supervisor id from the discount's shows that this authorisation was asked for on
    // its own.
    QCOMPARE(findLine(f.store.state(), u"p1"_s)->quantityAuthorizedByUserId, u"sup-2"_s);
}

QTEST_MAIN(ProductEntryTest)
#include "test_product_entry.moc"
