/*
 * Checks how parked sales are measured, stored, read back and summed up as money. Sales built by
 * the helpers become rows with toParkedRow(), are saved in a temporary database and come back
 * through loadParkedSales(), which leaves out rows it cannot use. The money totals combine the
 * payments on those sales with the journal of card charges and batch closings, and a cached query
 * offers the same figures per terminal. The quoted prices kept with a sale are checked for
 * surviving their stored form.
 */
#include "pos_fixtures.h"
#include "temp_database.h"

#include "core/query_cache.h"
#include "data/terminal_charges_repository.h"
#include "pos/parked_sale.h"
#include "pos/pos_json.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// The lines come to 3 × 1.25 + 2 × 0.5 = 4.75 dollars and 5 units, the numbers expected of the
// sale and its row below.
ParkedSale parked(const QString& id, QList<payments::PaymentLine> paid = {})
{
    ParkedSale sale;
    sale.id = id;
    sale.docRef = u"Sra Camisa Roja"_s;
    sale.lines = { posLine(u"A"_s, 3, 1.25), posLine(u"B"_s, 2, 0.5) };
    sale.payments = std::move(paid);
    sale.createdAt = QDateTime::fromString(u"2026-01-15T13:00:00Z"_s, Qt::ISODate).toMSecsSinceEpoch();
    return sale;
}

// The charge id is what ties a payment to its record in terminal_charges; without it the payment
// could not be matched to a closed batch.
payments::PaymentLine cardPayment(qint64 id, double usd, const QString& chargeId)
{
    auto p = payment(id, u"TDD"_s, usd);
    p.terminalChargeId = chargeId;
    return p;
}

} // namespace

class TestParkedSale : public QObject
{
    Q_OBJECT

private slots:
    void measures()
    {
        QCOMPARE(parkedTotalUsd(parked(u"p"_s).lines), 4.75);
        PosLine discounted = posLine(u"C"_s, 3, 0.335);
        // The discount is a fraction, not a percentage: 3 × 0.335 = 1.005, less a tenth is 0.9045.
        discounted.discount = 0.1;
        QCOMPARE(parkedTotalUsd({ discounted }), 0.90); // 0.9045 to the cent
        // Weighed goods make the count fractional: 1.2346 + 1 = 2.2346, rounded to three decimals.
        QCOMPARE(parkedItemCount({ posLine(u"A"_s, 1.2346), posLine(u"B"_s, 1) }), 2.235);

        const qint64 at = 1'000'000;
        // The current time lies a minute before the parking time, as after a clock change, and the
        // age stops at 0 instead of going negative.
        QCOMPARE(minutesParked(at, at - 60'000), qint64(0));
        QVERIFY(!isParkedTooLong(at, at + 239 * 60'000));
        // The limit of 240 minutes is inclusive: 239 is still fine and 240 is already too long.
        QVERIFY(isParkedTooLong(at, at + 240 * 60'000));

        QCOMPARE(compactRef(u"v-12.345 678"_s), u"V12345678"_s);
        QVERIFY(docRefMatches(u"V-12.345.678"_s, u"12345678"_s));
        QVERIFY(docRefMatches(u"Sra Camisa Roja"_s, u"camisa"_s));
        // Every text contains the empty one, so an empty search needs its own rule or it would
        // match all references.
        QVERIFY(!docRefMatches(u"Sra Camisa Roja"_s, u""_s));
    }

    void rowRoundTrip()
    {
        ParkedSale sale = parked(u"p1"_s, { payment(1, u"EFECTIVO_USD"_s, 2, true) });
        sale.customer = customer(u"V-1"_s);
        sale.context = QJsonObject { { u"reservationId"_s, u"r1"_s } };
        const data::SuspendedTicket row = toParkedRow(sale, { u"B1"_s, u"Ana"_s, u"T1"_s });
        QCOMPARE(row.refCompact, u"SRACAMISAROJA"_s);
        QCOMPARE(row.customerDoc, u"V-1"_s);
        QCOMPARE(row.itemCount, 5.0);
        QCOMPARE(row.totalUsd, 4.75);
        // The time is kept as UTC text with milliseconds, while the sale itself holds milliseconds
        // since the epoch.
        QCOMPARE(row.createdAt, u"2026-01-15T13:00:00.000Z"_s);

        TempDatabase temp;
        ManualClock clock;
        data::saveSuspendedTicket(temp.db(), clock, row);
        const auto loaded = loadParkedSales(temp.db(), clock, u"T1"_s);
        QCOMPARE(loaded.size(), 1);
        // Comparing whole sales also covers the customer, the context, the payment and the
        // reference in its original case, which the compact form alone could not restore.
        QCOMPARE(loaded.first(), sale);
    }

    void unreadableRowsAreSkipped()
    {
        TempDatabase temp;
        ManualClock clock;
        data::saveSuspendedTicket(temp.db(), clock, toParkedRow(parked(u"good"_s), { u"B1"_s, {}, u"T1"_s }));
        auto empty = toParkedRow(parked(u"empty"_s), { u"B1"_s, {}, u"T1"_s });
        // This payload is valid JSON but has no lines, a different reason for skipping than the
        // broken text below.
        empty.payload.insert(u"lines"_s, QJsonArray {});
        data::saveSuspendedTicket(temp.db(), clock, empty);
        data::saveSuspendedTicket(temp.db(), clock, toParkedRow(parked(u"broken"_s), { u"B1"_s, {}, u"T1"_s }));
        // The JSON is cut off directly in the table, because saving through the repository writes
        // a well-formed object.
        temp.db().execute(u"UPDATE local_suspended_tickets SET payload_json = '{\"lines\": [' WHERE id = 'broken'"_s);
        const auto loaded = loadParkedSales(temp.db(), clock, u"T1"_s);
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().id, u"good"_s);

        data::SuspendedTicket odd = toParkedRow(parked(u"odd"_s), { u"B1"_s, {}, u"T1"_s });
        odd.createdAt = u"ayer"_s;
        QCOMPARE(parseParkedRow(odd, 42)->createdAt, qint64(42)); // unreadable time: now
    }

    void moneyOnParkedSales()
    {
        const QList<ParkedSale> sales {
            parked(u"p1"_s, { payment(1, u"EFECTIVO_USD"_s, 10, true), cardPayment(2, 5, u"c-closed"_s) }),
            parked(u"p2"_s)
        };
        const ParkedMoney money = parkedMoney(sales, { u"c-closed"_s });
        // Only p1 holds money, so the count is 1 although two sales are parked. Its 10 in cash and
        // 5 by card make 15, and the 5 is also locked because its charge id is in the closed set.
        QCOMPARE(money, (ParkedMoney { 1, 15.0, 10.0, 5.0, 5.0 }));
        QCOMPARE(paidOnParkedSale(sales.first()), 15.0);
        QCOMPARE(chargeIdsOf(sales), QSet<QString> { u"c-closed"_s });

        // One NaN would turn the whole sum into NaN, so such an amount has to count as 0.
        auto odd = payment(3, u"PAGO_MOVIL"_s, std::nan(""));
        QCOMPARE(parkedMoney({ parked(u"p3"_s, { odd }) }).totalUsd, 0.0);
    }

    void parkedMoneyAsksTheCardJournal()
    {
        TempDatabase temp;
        ManualClock clock;
        const ParkedSale sale = parked(u"p1"_s, { cardPayment(2, 5, u"charge-1"_s) });
        data::saveSuspendedTicket(temp.db(), clock, toParkedRow(sale, { u"B1"_s, {}, u"T1"_s }));
        // The journal is still empty, so nothing says the charge was closed and no money is
        // locked.
        QCOMPARE(loadParkedMoney(temp.db(), clock, u"T1"_s).cardLockedUsd, 0.0);
        temp.db().execute(u"INSERT INTO terminal_charges (id, provider, card_type, amount_bs, status, batch)"
                          " VALUES ('charge-1', 'sitef', 'debito', 182.5, 'approved', '17')"_s);
        // This successful close has the same provider and batch 17 as the charge above; once both
        // records are there, the 5 dollars count as locked.
        temp.db().execute(u"INSERT INTO terminal_batches (id, kind, provider, acquirer, ok, batch)"
                          " VALUES ('close-1', 'close', 'sitef', 'banco', 1, '17')"_s);
        QCOMPARE(loadParkedMoney(temp.db(), clock, u"T1"_s), (ParkedMoney { 1, 5.0, 0.0, 5.0, 5.0 }));
        QCOMPARE(getParkedChargeIds(temp.db(), clock, u"T1"_s), QSet<QString> { u"charge-1"_s });
        // Without a terminal there is no answer to give, not the charges of every terminal.
        QVERIFY(getParkedChargeIds(temp.db(), clock, {}).isEmpty());

        QueryCache cache(clock);
        QObject owner;
        auto* observer = useParkedMoneyQuery(cache, temp.db(), clock, u"T1"_s, &owner);
        QCOMPARE(observer->key(), (QueryKey { u"parked-money"_s, u"T1"_s }));
        // The query delivers its result through the event loop, so the test has to wait for it, up
        // to 5 seconds, before reading the value.
        QVERIFY(QTest::qWaitFor([&] { return observer->state().hasData; }, 5000));
        QCOMPARE(observer->value<ParkedMoney>()->cardLockedUsd, 5.0);
        // An empty terminal id leaves the query disabled.
        QVERIFY(!useParkedMoneyQuery(cache, temp.db(), clock, {}, &owner)->isEnabled());
    }

    void quotedPricingKeepsItsMap()
    {
        const QJsonObject quote { { u"numero"_s, u"COT-1"_s },
            { u"byProduct"_s, QJsonObject { { u"A"_s, QJsonObject { { u"price"_s, 2.5 } } } } } };
        const QJsonValue stored = serializeQuotedPricing(quote);
        // The map by product is stored as an array and must turn back into an object on reading; a
        // quote of null stays null.
        QVERIFY(stored.toObject().value(u"byProduct"_s).isArray());
        QCOMPARE(deserializeQuotedPricing(stored).toObject(), quote);
        QVERIFY(serializeQuotedPricing(QJsonValue::Null).isNull());
    }
};

QTEST_GUILESS_MAIN(TestParkedSale)
#include "test_parked_sale.moc"
