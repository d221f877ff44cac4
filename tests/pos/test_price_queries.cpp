/*
 * Checks how the till's price, promotion, lot, branch-stock, store-credit, clinical-profile and
 * discount-cap lookups behave when the local mirror is fresh or stale and the server answers,
 * fails or is out of reach. A test builds a fixture with a temporary database, a hand-set clock
 * and a simulated backend, sets the mirror's age and the server's reply, then awaits a query. The
 * values returned tell which side answered, and request counts tell whether the server was asked.
 * Order matters within a test, because replies, mirror age and the offline state carry over to the
 * queries that follow.
 */
#include "backend_fixture.h"
#include "catalog_fixtures.h"
#include "temp_database.h"

#include "core/backend_error.h"
#include "data/settings_repository.h"
#include "pos/catalog_queries.h"
#include "pos/price_queries.h"
#include "sync/connectivity.h"
#include "sync/freshness.h"
#include "sync/tax_settings.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kProduct = u"p-0000001"_s;

// One seeded product and lot in the mirror, plus a server whose replies are plain fields that a
// test can overwrite.
struct QueriesFixture
{
    QueriesFixture()
        : connectivity(clock)
        , freshness(std::make_unique<sync::Freshness>(temp.db(), clock))
    {
        backend.pair();
        ProductSeed seed;
        seed.id = kProduct;
        seed.description = u"Ibuprofeno 400 mg"_s;
        seed.priceUsd = 3.0;
        insertProduct(temp.db(), seed);
        // Eight units in branch B1 expiring 2027-01-01; the lot test's arithmetic depends on this
        // quantity.
        insertLot(temp.db(), LotSeed { u"l1"_s, kProduct, u"B1"_s, 8, u"2027-01-01"_s });
        auto& sim = backend.server;
        // The handlers read the fixture's fields when a request arrives, so assigning serverPrice
        // later changes the next answer. They capture this, so the fixture must stay where it was
        // built. Routes are registered under /v1, while request counts and faults use the full
        // path under /api/v1.
        sim.route("GET", u"/v1/prices/effective"_s, sim::Access::UserOrTerminal,
            [this](sim::RequestContext&) { return sim::HttpResponse::json(serverPrice); });
        sim.route("POST", u"/v1/prices/resolver-varios"_s, sim::Access::UserOrTerminal,
            [this](sim::RequestContext&) { return sim::HttpResponse::json(resolved); });
        sim.route("GET", u"/v1/promotions/applicable"_s, sim::Access::UserOrTerminal,
            [this](sim::RequestContext&) { return sim::HttpResponse::json(serverPromotions); });
        sim.route("GET", u"/v1/inventory/stock"_s, sim::Access::UserOrTerminal,
            [this](sim::RequestContext&) { return sim::HttpResponse::json(otherBranches); });
        // Echoes the id taken from the path, so a test can tell that the requested customer
        // reached the server.
        sim.route("GET", u"/v1/customers/{id}/clinical-profile"_s, sim::Access::UserOrTerminal,
            [](sim::RequestContext& context) {
                return sim::HttpResponse::json(QJsonObject {
                    { u"customer"_s, QJsonObject { { u"id"_s, context.request.params.value(u"id"_s) } } } });
            });
        sim.route("GET", u"/v1/store-credit/balance"_s, sim::Access::UserOrTerminal,
            [this](sim::RequestContext&) { return sim::HttpResponse::json(balance); });
    }

    // Built anew for each query, so it takes the Freshness that pulled() installed last.
    PosQueryContext ctx() { return { temp.db(), clock, backend.client, connectivity, *freshness, tax }; }

    // The table was pulled `minutes` ago (a new Freshness reads it at once).
    void pulled(const QString& table, int minutes)
    {
        // Replaces the earlier row, so a test can age the same table twice. The age is counted
        // back from the manual clock, not from real time.
        temp.db().execute(u"INSERT OR REPLACE INTO sync_metadata (table_name, last_pulled_at) VALUES (?, ?)"_s,
            { table, clock.now().addSecs(-60 * minutes).toString(u"yyyy-MM-dd HH:mm:ss"_s) });
        freshness = std::make_unique<sync::Freshness>(temp.db(), clock);
    }

    int requests(const QByteArray& method, const QString& path) { return backend.server.http().count(method, path); }

    // Members are initialised in declaration order: the database and the clock must come before
    // connectivity and freshness, which are constructed from them.
    TempDatabase temp;
    ManualClock clock;
    BackendFixture backend;
    sync::Connectivity connectivity;
    std::unique_ptr<sync::Freshness> freshness;
    sync::TaxSettings tax;
    // 3.40 differs from the mirror's 3.0, so the price alone shows which side answered. It is sent
    // as text, which the query must turn into a number.
    QJsonValue serverPrice
        = QJsonObject { { u"productId"_s, kProduct }, { u"priceUsd"_s, u"3.40"_s }, { u"source"_s, u"branch"_s } };
    QJsonValue resolved;
    QJsonValue serverPromotions = QJsonArray {};
    QJsonValue otherBranches = QJsonArray {};
    QJsonValue balance = QJsonObject { { u"balanceUsd"_s, 10 } };
};

} // namespace

class TestPriceQueries : public QObject
{
    Q_OBJECT

private slots:
    // Walks one query through a fresh mirror, a forced server read, a stale mirror, bad answers
    // and no connection.
    void effectivePrice()
    {
        QueriesFixture f;
        f.pulled(u"products"_s, 2);
        auto price = await(getEffectivePrice(f.ctx(), kProduct, u"B1"_s));
        QCOMPARE(price->priceUsd, std::optional(3.0)); // fresh mirror: no request
        QCOMPARE(price->source, u"global"_s);
        QCOMPARE(f.requests("GET", u"/api/v1/prices/effective"_s), 0);

        // The last argument skips the mirror even though it is only 2 minutes old. This is the
        // first request counted.
        price = await(getEffectivePrice(f.ctx(), kProduct, u"B1"_s, true));
        QCOMPARE(price->priceUsd, std::optional(3.4)); // asked without the copy

        // At 4 minutes the products copy is too old to be trusted, so the server is asked without
        // being forced, which brings the count to 2.
        f.pulled(u"products"_s, 4);
        price = await(getEffectivePrice(f.ctx(), kProduct, u"B1"_s));
        QCOMPARE(price->priceUsd, std::optional(3.4));
        QCOMPARE(f.requests("GET", u"/api/v1/prices/effective"_s), 2);

        // Text and an array both arrive with a success status but are not a price object. The
        // stale local price of 3.0 is used instead of failing the sale.
        for (const QJsonValue& answer : { QJsonValue(u"<html>"_s), QJsonValue(QJsonArray { 1 }) }) {
            f.serverPrice = answer; // an unreadable answer counts as a failure
            QCOMPARE(await(getEffectivePrice(f.ctx(), kProduct, u"B1"_s))->priceUsd, std::optional(3.0));
        }
        f.backend.server.http().injectFault("GET", u"/api/v1/prices/effective"_s, sim::Fault::withStatus(500));
        QCOMPARE(await(getEffectivePrice(f.ctx(), kProduct, u"B1"_s))->priceUsd, std::optional(3.0));

        // Being offline outweighs the forced server read: the local price comes back and the
        // request count does not move.
        f.connectivity.setConnectivityOffline();
        const int before = f.requests("GET", u"/api/v1/prices/effective"_s);
        QCOMPARE(await(getEffectivePrice(f.ctx(), kProduct, u"B1"_s, true))->priceUsd, std::optional(3.0));
        QCOMPARE(f.requests("GET", u"/api/v1/prices/effective"_s), before);
    }

    // Covers reading the price from the mirror and turning a price record into a price with its
    // tax rate.
    void localPriceAndNormalisation()
    {
        QueriesFixture f;
        f.temp.db().execute(u"UPDATE products SET tax_type = 'general' WHERE id = ?"_s, { kProduct });
        const auto local = localEffectivePrice(f.ctx(), kProduct, u"B1"_s);
        QCOMPARE(local->taxType, std::optional(u"general"_s));
        // The 'general' tax type becomes the rate 0.16 under the default tax settings.
        QCOMPARE(normalizeResolvedPrice(f.ctx(), kProduct, local), std::optional(ResolvedPrice { 3.0, 0.16 }));

        // The test sets no tax type on this record, yet the rate is still 0.16, so it is found
        // through the product id.
        PriceRecord server;
        server.priceUsd = 4;
        QCOMPARE(normalizeResolvedPrice(f.ctx(), kProduct, server), std::optional(ResolvedPrice { 4.0, 0.16 }));
        // A price of zero gives no resolved price at all, so nothing can be sold for free by this
        // path.
        server.priceUsd = 0;
        QVERIFY(!normalizeResolvedPrice(f.ctx(), kProduct, server));

        // In the mirror too, a zero price counts as no price, with the same empty result as an
        // unknown product.
        f.temp.db().execute(u"UPDATE products SET current_price_usd = 0 WHERE id = ?"_s, { kProduct });
        QVERIFY(!localEffectivePrice(f.ctx(), kProduct, u"B1"_s));
        QVERIFY(!localEffectivePrice(f.ctx(), u"missing"_s, u"B1"_s));
    }

    void resolvePricesWithinTheLimit()
    {
        QueriesFixture f;
        // Three answers for three outcomes: exempt gives a rate of 0.0, a missing tax type leaves
        // the rate empty, and a negative price is rejected.
        f.resolved = QJsonObject { { u"precios"_s,
            QJsonArray {
                QJsonObject { { u"productId"_s, kProduct }, { u"priceUsd"_s, 3.5 }, { u"taxType"_s, u"exempt"_s } },
                QJsonObject { { u"productId"_s, u"b"_s }, { u"priceUsd"_s, 2 } },
                QJsonObject { { u"productId"_s, u"c"_s }, { u"priceUsd"_s, -1 } } } } };
        // Five ids go in, but the repeated product and the empty id are dropped, so three are
        // sent.
        auto prices = await(resolvePrices(f.ctx(), { kProduct, kProduct, u"b"_s, u""_s, u"c"_s }, u"B1"_s));
        QVERIFY(prices);
        QCOMPARE(prices->value(kProduct), std::optional(ResolvedPrice { 3.5, 0.0 }));
        QCOMPARE(prices->value(u"b"_s), std::optional(ResolvedPrice { 2, std::nullopt }));
        // The rejected product keeps its key with an empty value. The contains() check is needed
        // because value() would also return empty for an absent key.
        QVERIFY(prices->contains(u"c"_s) && !prices->value(u"c"_s));
        const auto sent = f.backend.server.http().requests("POST", u"/api/v1/prices/resolver-varios"_s);
        QCOMPARE(sent.last().request.json().toObject().value(u"productIds"_s).toArray().size(), 3);

        // A reply whose list is not an array, like an empty list of products, gives no result
        // instead of an empty map.
        f.resolved = QJsonObject { { u"precios"_s, u"none"_s } };
        QVERIFY(!await(resolvePrices(f.ctx(), { kProduct }, u"B1"_s)));
        QVERIFY(!await(resolvePrices(f.ctx(), {}, u"B1"_s)));

        // The server takes 3 s and the caller allows 300 ms. The 2500 ms bound leaves room for a
        // slow machine but still fails if the full delay is waited out.
        f.backend.server.http().injectFault("POST", u"/api/v1/prices/resolver-varios"_s, sim::Fault::delayed(3s));
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!await(resolvePrices(f.ctx(), { kProduct }, u"B1"_s, 300ms)));
        QVERIFY(waited.elapsed() < 2500); // the sale does not wait for the slow server

        f.connectivity.setConnectivityOffline();
        QVERIFY(!await(resolvePrices(f.ctx(), { kProduct }, u"B1"_s)));
    }

    void promotionsPreferTheLocalEngine()
    {
        QueriesFixture f;
        // The list comes wrapped in a data object and the discount is text, so both the unwrapping
        // and the conversion to 1.5 are exercised.
        f.serverPromotions = QJsonObject { { u"data"_s,
            QJsonArray { QJsonObject { { u"promotionId"_s, u"srv"_s }, { u"discountUsd"_s, u"1.5"_s },
                { u"grossTotalUsd"_s, 6 }, { u"type"_s, u"fixed_amount"_s } } } } };
        const PromotionLineRequest line { kProduct, u"B1"_s, 2, 3 };

        // At 5 minutes the promotions copy is trusted. It holds no promotions, and that empty
        // result is taken as final without asking the server.
        f.pulled(u"promotions"_s, 5);
        QVERIFY(await(findPromotionsForLine(f.ctx(), line)).isEmpty());
        QCOMPARE(f.requests("GET", u"/api/v1/promotions/applicable"_s), 0);

        // At 20 minutes the copy is too old, so the same line now goes to the server.
        f.pulled(u"promotions"_s, 20);
        const auto promos = await(findPromotionsForLine(f.ctx(), line));
        // The size is compared first because a failed comparison leaves the test, so first() is
        // not reached on an empty list.
        QCOMPARE(promos.size(), 1);
        QCOMPARE(promos.first().discountUsd, 1.5);
        const auto asked = f.backend.server.http().requests("GET", u"/api/v1/promotions/applicable"_s);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().request.query.queryItemValue(u"quantity"_s), u"2"_s);

        // An unreadable reply and a refused connection both end as no promotions, not as an
        // exception.
        f.serverPromotions = u"no"_s;
        QVERIFY(await(findPromotionsForLine(f.ctx(), line)).isEmpty());
        f.backend.server.http().injectFault("GET", u"/api/v1/promotions/applicable"_s, sim::Fault::refuse());
        QVERIFY(await(findPromotionsForLine(f.ctx(), line)).isEmpty());
    }

    void lotsWithAMargin()
    {
        QueriesFixture f;
        // For 3 units the copy needs 3 + max(5, 3) = 8, exactly what the lot holds, so no request
        // is made. One unit more crosses the limit.
        f.pulled(u"inventory_lots"_s, 1);
        // 8 local units: 4 + max(5, 4) = 9 are needed to trust the copy.
        QCOMPARE(await(findFefoLots(f.ctx(), kProduct, u"B1"_s, 3)).size(), 1);
        QCOMPARE(f.requests("GET", u"/api/v1/inventory/stock-fefo"_s), 0);
        await(findFefoLots(f.ctx(), kProduct, u"B1"_s, 4));
        QCOMPARE(f.requests("GET", u"/api/v1/inventory/stock-fefo"_s), 1);

        // The server is asked again for 4 units, but a 503 makes the query fall back to the local
        // lot it did not trust at first.
        f.backend.server.http().injectFault("GET", u"/api/v1/inventory/stock-fefo"_s, sim::Fault::withStatus(503));
        const auto lots = await(findFefoLots(f.ctx(), kProduct, u"B1"_s, 4));
        QCOMPARE(lots.size(), 1); // the local ones
        QCOMPARE(lots.first().quantityAvailable, 8.0);
        QCOMPARE(lots.first().expirySignal, u"GREEN"_s);

        f.connectivity.setConnectivityOffline();
        // Without a branch there are no local lots to offer, even though the product has one in
        // B1.
        QVERIFY(await(findFefoLots(f.ctx(), kProduct, QString(), 1)).isEmpty());

        // Ten units against a lot of eight leave 2 in falta.
        const auto plan = allocateLocalLots(f.ctx(), { PosLine { .productId = kProduct, .quantity = 10 } }, u"B1"_s);
        QCOMPARE(plan.value(kProduct).falta, 2.0);
    }

    void otherBranchesAndStoreCredit()
    {
        QueriesFixture f;
        f.temp.db().execute(u"INSERT INTO local_branches (id, name) VALUES ('B2', 'Sucursal Norte')"_s);
        // B3 has no local name and gets the generic one, B2's quantity is text, and B4 has nothing
        // to offer and is left out. B2 with 7 comes out ahead of B3 with 2, the reverse of the
        // server's order.
        f.otherBranches = QJsonArray { QJsonObject { { u"branchId"_s, u"B3"_s }, { u"totalQuantity"_s, 2 } },
            QJsonObject { { u"branchId"_s, u"B2"_s }, { u"totalQuantity"_s, u"7"_s } },
            QJsonObject { { u"branchId"_s, u"B4"_s }, { u"totalQuantity"_s, 0 } } };
        const auto branches = await(stockInOtherBranches(f.ctx(), kProduct));
        QCOMPARE(branches, (QList<BranchStock> { { u"B2"_s, u"Sucursal Norte"_s, 7 }, { u"B3"_s, u"Sucursal"_s, 2 } }));
        f.otherBranches = QJsonObject { { u"error"_s, true } };
        QVERIFY(await(stockInOtherBranches(f.ctx(), kProduct)).isEmpty());

        QCOMPARE(await(fetchStoreCreditBalance(f.ctx(), u"c1"_s)), 10.0);
        // A successful reply without balanceUsd throws, so a malformed answer is not mistaken for
        // a balance of zero.
        f.balance = QJsonObject { { u"saldo"_s, 10 } };
        QVERIFY_THROWS_EXCEPTION(std::exception, await(fetchStoreCreditBalance(f.ctx(), u"c1"_s)));
        f.backend.server.http().injectFault("GET", u"/api/v1/store-credit/balance"_s, sim::Fault::withStatus(502));
        QCOMPARE(await(fetchStoreCreditBalance(f.ctx(), u"unknown"_s)), 0.0); // no local record: 0
        // The 502 is removed first, so that the 403 is the fault under test. A 403 is a real
        // refusal by the server and must reach the caller, not be hidden by a local balance.
        f.backend.server.http().clearFaults();
        f.backend.server.http().injectFault("GET", u"/api/v1/store-credit/balance"_s, sim::Fault::withStatus(403));
        QVERIFY_THROWS_EXCEPTION(BackendError, await(fetchStoreCreditBalance(f.ctx(), u"c1"_s)));
    }

    void clinicalProfileFallsBackOnlyWhenTheServerCannotAnswer()
    {
        QueriesFixture f;
        data::LocalCustomer customer;
        customer.id = u"c-1"_s;
        customer.fullName = u"Ana Pérez"_s;
        customer.document = u"12345678"_s;
        customer.docType = u"V"_s;
        customer.allergies = u"Penicilina"_s;
        // The local copy that the 503 case below falls back on.
        data::upsertLocalCustomers(f.temp.db(), f.clock, { customer });

        auto answer = await(fetchClinicalProfile(f.ctx(), u"c-1"_s));
        QCOMPARE(answer.online.value(u"customer"_s).toObject().value(u"id"_s).toString(), u"c-1"_s);
        QVERIFY(!answer.offline);

        // The wildcard covers both customer ids. With the server failing, the known customer comes
        // from the mirror, while the unknown one has no copy and the error is thrown.
        f.backend.server.http().injectFault("GET", u"/api/v1/customers/*"_s, sim::Fault::withStatus(503));
        answer = await(fetchClinicalProfile(f.ctx(), u"c-1"_s));
        QCOMPARE(answer.offline->customer.allergies, u"Penicilina"_s);
        QVERIFY_THROWS_EXCEPTION(BackendError, await(fetchClinicalProfile(f.ctx(), u"unknown"_s)));
        f.backend.server.http().clearFaults();
        // A 404 is an answer, so it is thrown even though a local copy of this customer exists.
        f.backend.server.http().injectFault("GET", u"/api/v1/customers/*"_s, sim::Fault::withStatus(404));
        QVERIFY_THROWS_EXCEPTION(BackendError, await(fetchClinicalProfile(f.ctx(), u"c-1"_s)));
    }

    // A missing setting and a negative one both mean that there is no cap; 10 is read as 10
    // percent, not as a fraction.
    void lineCapSetting()
    {
        QueriesFixture f;
        QVERIFY(!lineDiscountCapPct(f.temp.db()));
        data::setLocalSetting(f.temp.db(), f.clock, kSettingLineDiscountCap, u"-1"_s);
        QVERIFY(!lineDiscountCapPct(f.temp.db()));
        data::setLocalSetting(f.temp.db(), f.clock, kSettingLineDiscountCap, u"10"_s);
        QCOMPARE(lineDiscountCapPct(f.temp.db()), std::optional(10.0));
    }
};

QTEST_MAIN(TestPriceQueries)
#include "test_price_queries.moc"
