/*
 * Checks the last two price controls before an invoice is printed: asking the server for current
 * prices, and comparing each price with the legal maximum. The re-check is run against a simulated
 * server with an answer set by the test, and ends in one of three states: equal, changed or no
 * answer. The rules for VAT, quotes and discounts are tested on repriceLines directly, with prices
 * made up in the test. The maximum-price check is run with a given list of limits and then with
 * the till's own catalogue.
 */
#include "backend_fixture.h"
#include "catalog_fixtures.h"
#include "pos_fixtures.h"
#include "temp_database.h"

#include "pos/price_checks.h"
#include "sync/connectivity.h"
#include "sync/freshness.h"
#include "sync/tax_settings.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

// Lets Qt Test hold these types in its data columns. The macro must stand outside any namespace
// and before the first use of the type, hence the full names here.
Q_DECLARE_METATYPE(talmir::pos::QuoteContext)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// The server that re-prices the cart at checkout, with the till's mirror beside it.
struct PricesRig
{
    // connectivity and freshness are built from clock and temp, so those two members must stay
    // declared above them.
    PricesRig()
        : connectivity(clock)
        , freshness(temp.db(), clock)
    {
        backend.pair();
        // The handler reads resolved when a request arrives, so a test can change the answer
        // between two calls. The route is given without the /api prefix that the fault and the
        // counter use.
        backend.server.route("POST", u"/v1/prices/resolver-varios"_s, sim::Access::UserOrTerminal,
            [this](sim::RequestContext&) { return sim::HttpResponse::json(resolved); });
    }

    PosQueryContext ctx() { return { temp.db(), clock, backend.client, connectivity, freshness, tax }; }
    // The re-check receives its question as a callback, so a test can put one that throws in place
    // of the server.
    PriceQuestion askServer()
    {
        return [this](QStringList ids) { return resolvePrices(ctx(), ids, u"B1"_s); };
    }
    // The tax type matches the VAT rate of the cart line. With another one, even an equal price
    // would count as a change.
    void serverPrice(double price)
    {
        resolved = QJsonObject { { u"precios"_s,
            QJsonArray { QJsonObject {
                { u"productId"_s, u"A"_s }, { u"priceUsd"_s, price }, { u"taxType"_s, u"exempt"_s } } } } };
    }
    PriceRecheck recheck(const QList<PosLine>& lines)
    {
        return await(recheckPricesBeforePrinting(lines, std::nullopt, 0, askServer()));
    }
    int asked() { return backend.server.http().count("POST", u"/api/v1/prices/resolver-varios"_s); }

    TempDatabase temp;
    ManualClock clock;
    BackendFixture backend;
    sync::Connectivity connectivity;
    sync::Freshness freshness;
    sync::TaxSettings tax;
    // A plain JSON value, not an object, so that a test can also answer with something that is no
    // price list at all.
    QJsonValue resolved;
};

// Neither expired nor used unless the test says so, which means that the quote holds. The discount
// is in percent here, 10 for 10 %, while the lines hold fractions.
QuoteContext quote(double quotedPrice, double quotedDiscountPercent = 0)
{
    QuoteContext q;
    q.quoteNumber = u"COT-7"_s;
    q.byProduct.insert(u"A"_s, { quotedPrice, quotedDiscountPercent });
    q.authorizedByUserId = u"sup-1"_s;
    q.authorizedByName = u"Supervisora"_s;
    return q;
}

PriceMap prices(double a, std::optional<double> vat = std::nullopt)
{
    return { { u"A"_s, ResolvedPrice { a, vat } } };
}

} // namespace

class TestPriceChecks : public QObject
{
    Q_OBJECT

private slots:
    void recheckAgainstTheServer()
    {
        PricesRig f;
        const QList<PosLine> cart { posLine(u"A"_s, 2, 3.0) };

        // Off by 0.00004, which is less than any amount that could be printed, so it doesn't stop
        // the sale.
        f.serverPrice(3.00004); // within the tolerance
        QCOMPARE(f.recheck(cart).estado, PriceRecheck::Estado::Iguales);

        f.serverPrice(3.5);
        const auto changed = f.recheck(cart);
        QCOMPARE(changed.estado, PriceRecheck::Estado::Cambiaron);
        QCOMPARE(changed.repricing.lineas.first().unitPrice, 3.5);
        QCOMPARE(priceRecheckMessage(changed),
            u"Cambió el precio antes de imprimir. Se cobra el vigente: Producto A: $3,00 → $3,50. No se imprimió "
            "nada: revise el total y el pago, y vuelva a cobrar para imprimir la factura."_s);

        // A server error is no answer, which is kept apart from equal prices: the caller must not
        // take silence for a confirmation.
        f.backend.server.http().injectFault("POST", u"/api/v1/prices/resolver-varios"_s, sim::Fault::withStatus(500));
        QCOMPARE(f.recheck(cart).estado, PriceRecheck::Estado::SinRespuesta);
        // The request now succeeds, but its body is a string where a price list is expected. It
        // ends in the same state as a failed request.
        f.resolved = u"<html>"_s;
        f.backend.server.http().clearFaults();
        QCOMPARE(f.recheck(cart).estado, PriceRecheck::Estado::SinRespuesta);

        // An empty cart is equal without asking: the number of requests is the same before and
        // after.
        const int asked = f.asked();
        QCOMPARE(f.recheck({}).estado, PriceRecheck::Estado::Iguales);
        QCOMPARE(f.asked(), asked);
        // An exception from the question is caught by the re-check and becomes "no answer", so it
        // can't escape into the printing.
        const PriceQuestion failing
            = [](QStringList) -> QCoro::Task<std::optional<PriceMap>> { throw std::runtime_error("sin red"); };
        QCOMPARE(await(recheckPricesBeforePrinting(cart, std::nullopt, 0, failing)).estado,
            PriceRecheck::Estado::SinRespuesta);
    }

    void vatChangeIsAChangeEvenAtTheSamePrice()
    {
        PosLine line = posLine(u"A"_s, 1, 10, 0.16);
        // The price stays at 10 and VAT goes from 16 % to none. The split on the invoice would
        // differ, so it is listed as a change and the message names both rates.
        const auto repriced = repriceLines({ line }, prices(10, 0.0), std::nullopt, 0);
        QCOMPARE(repriced.cambios.size(), 1);
        QCOMPARE(repriced.lineas.first().vatRate, 0.0);
        QCOMPARE(priceChangeText(repriced.cambios.first()), u"Producto A: $10,00 → $10,00 (IVA 16 % → exento)"_s);
        // A price that is not above 0, or a product the server did not price, leaves the line alone.
        QCOMPARE(repriceLines({ line }, prices(0), std::nullopt, 0).lineas.first(), line);
        QCOMPARE(repriceLines({ line }, {}, std::nullopt, 0).lineas.first(), line);
    }

    // A quoted line keeps its quoted price as an authorised discount while the quote holds.
    void quotedLines_data()
    {
        QTest::addColumn<QuoteContext>("quote");
        QTest::addColumn<double>("newPrice");
        QTest::addColumn<std::optional<double>>("manual");
        QTest::addColumn<bool>("listedAsQuoted");
        QuoteContext expired = quote(10);
        expired.expired = true;
        QuoteContext used = quote(10);
        used.usadaEn = u"1000007"_s;
        // To still charge 10 on a list price of 12.5, the discount must be 1 - 10 / 12.5 = 0.2.
        QTest::newRow("list price rose") << quote(10) << 12.5 << std::optional(0.2) << true;
        // The list price of 9 is below the quoted 10. The customer pays the lower one, so no
        // discount is left to authorise.
        QTest::newRow("list price fell") << quote(10) << 9.0 << std::optional<double>() << true;
        // Quoted at 10 less 10 %, that is 9. On a list price of 12 this takes 1 - 9 / 12 = 0.25.
        QTest::newRow("quoted with its own discount") << quote(10, 10) << 12.0 << std::optional(0.25) << true;
        // A quote that has expired or was already used protects nothing: the line is reported as
        // an ordinary price change.
        QTest::newRow("expired quote") << expired << 12.5 << std::optional<double>() << false;
        QTest::newRow("quote already used") << used << 12.5 << std::optional<double>() << false;
    }

    void quotedLines()
    {
        QFETCH(QuoteContext, quote);
        QFETCH(double, newPrice);
        QFETCH(std::optional<double>, manual);
        QFETCH(bool, listedAsQuoted);
        PosLine line = posLine(u"A"_s, 1, 11);
        line.manualDiscount = 1 - 10.0 / 11; // the quote's own discount, from when it was loaded
        // The text names the quote and marks the discount as belonging to it.
        // cashiersOwnDiscountIsNotTheQuotes has the same setup with another reason, and its
        // discount is left alone.
        line.discountReason = u"Precio cotizado en COT-7"_s;
        line.discount = *line.manualDiscount;
        const auto repriced = repriceLines({ line }, prices(newPrice), quote, 0.05);
        const auto& result = repriced.lineas.first();
        QCOMPARE(result.unitPrice, newPrice);
        QCOMPARE(repriced.cotizadas.size(), listedAsQuoted ? 1 : 0);
        if (listedAsQuoted) {
            QVERIFY(repriced.cambios.isEmpty());
            QCOMPARE(result.manualDiscount.has_value(), manual.has_value());
            if (manual) {
                // The discount is the result of a division, so it is compared with a small margin
                // and not for equality.
                QVERIFY(qAbs(*result.manualDiscount - *manual) < 1e-12);
                QCOMPARE(result.discountReason, u"Precio cotizado en COT-7"_s);
                QCOMPARE(result.discountAuthorizedByUserId, u"sup-1"_s);
            } else {
                // When the discount goes, its reason and the person who authorised it go too, or
                // the line would show an approval for nothing.
                QVERIFY(result.discountReason.isEmpty() && result.discountAuthorizedByUserId.isEmpty());
            }
            QVERIFY(priceRecheckMessage({ PriceRecheck::Estado::Cambiaron, repriced })
                        .startsWith(u"Producto A: cambió el precio de lista; se mantiene el de la cotización. No se "
                                    "imprimió nada"_s));
        } else {
            QCOMPARE(repriced.cambios.size(), 1);
        }
        // The customer's 5 % applies where it is the largest discount.
        QCOMPARE(result.discount, std::max(result.manualDiscount.value_or(0), 0.05));
    }

    void cashiersOwnDiscountIsNotTheQuotes()
    {
        PosLine line = posLine(u"A"_s, 1, 10);
        line.manualDiscount = 0.1;
        line.discountReason = u"Cliente frecuente"_s;
        const auto repriced = repriceLines({ line }, prices(12), quote(10), 0);
        // The product is in the quote, but the line wasn't sold at the quoted price. The new price
        // of 12 is a change to report, and the cashier's 10 % stays on top of it.
        QCOMPARE(repriced.cambios.size(), 1);
        QVERIFY(repriced.cotizadas.isEmpty());
        QCOMPARE(repriced.lineas.first().manualDiscount, std::optional(0.1));
        QCOMPARE(repriced.lineas.first().discount, 0.1);
    }

    void maximumRetailPrice_data()
    {
        QTest::addColumn<double>("unitPrice");
        QTest::addColumn<double>("discount");
        QTest::addColumn<bool>("refused");
        // The limit is 8.5 plus 16 % VAT, 8.5 × 1.16 = 9.86. A price equal to it is allowed.
        QTest::newRow("at the maximum") << 9.86 << 0.0 << false;
        QTest::newRow("a cent above") << 9.87 << 0.0 << true;
        QTest::newRow("above, discounted below") << 11.0 << 0.11 << false; // 9.79
        // 10 less 1.35 % is 9.865, which rounds to 9.87. What counts is the rounded price the
        // customer pays, not the exact product.
        QTest::newRow("discount rounding lands above") << 10.0 << 0.0135 << true; // 9.865 → 9.87
    }

    void maximumRetailPrice()
    {
        QFETCH(double, unitPrice);
        QFETCH(double, discount);
        QFETCH(bool, refused);
        PosLine line = posLine(u"A"_s, 1, unitPrice, 0.16);
        line.discount = discount;
        // B has no entry in the list of limits, so its price of 99 is not judged.
        const QList<PosLine> lines { line, posLine(u"B"_s, 1, 99) };
        const auto violations = pmvpViolations(lines, { { u"A"_s, 8.5 } });
        QCOMPARE(violations.size(), refused ? 1 : 0);
        if (refused) {
            QCOMPARE(violations.first().maximoUsd, 9.86);
            QCOMPARE(violations.first().pmvpUsd, 8.5);
            // Both refused rows come to 9,87, one directly and one by rounding, so a single text
            // fits them.
            QCOMPARE(pmvpViolationMessage(violations),
                u"No se puede cobrar por encima del precio máximo de venta al público (Ley Orgánica de Precios "
                "Justos, art. 49): «Producto A» a $ 9,87, y con el IVA se puede hasta $ 9,86. Pida que se ajuste "
                "el precio."_s);
        }
    }

    // The check reads the till's own catalogue: it needs no connection.
    void maximumPriceFromTheMirror()
    {
        TempDatabase temp;
        ProductSeed capped;
        capped.id = u"A"_s;
        capped.description = u"Producto A"_s;
        capped.pmvp = 8.5;
        insertProduct(temp.db(), capped);
        ProductSeed free;
        // No maximum is set for this product, which is why 500 passes below.
        free.id = u"B"_s;
        free.description = u"Producto B"_s;
        insertProduct(temp.db(), free);
        // B stands in two lines, as it may in a real cart. Only A is over its limit, by one cent.
        const QList<PosLine> lines { posLine(u"A"_s, 1, 9.87, 0.16), posLine(u"B"_s, 1, 500), posLine(u"B"_s, 1, 1) };
        const auto violations = localPmvpViolations(temp.db(), lines);
        QCOMPARE(violations.size(), 1);
        QCOMPARE(violations.first().nombre, u"Producto A"_s);
        QVERIFY(localPmvpViolations(temp.db(), {}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPriceChecks)
#include "test_price_checks.moc"
