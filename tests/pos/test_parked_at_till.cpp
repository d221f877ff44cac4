/*
 * Checks what surrounds a sale parked at the till: its reference and age, fresh prices when it is
 * taken up again, the quote and reservation kept with it, and the rule against discarding it. The
 * price test hands two lookup functions to fetchCurrentPrices(), and the product id decides
 * whether the first one answers, fails or is late. The quote test goes through a row and back
 * without a database, so it covers the conversion alone.
 */
#include "core_await.h"
#include "pos_fixtures.h"

#include "platform/awaiters.h"
#include "pos/parked_at_till.h"
#include "pos/parked_sale.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Takes the price by value, so the coroutine still owns it after the wait; a reference to the
// caller's temporary would dangle by then.
QCoro::Task<std::optional<ResolvedPrice>> priceAfter(std::chrono::milliseconds wait, std::optional<ResolvedPrice> price)
{
    co_await sleepFor(wait);
    co_return price;
}

QCoro::Task<std::optional<ResolvedPrice>> failing()
{
    throw std::runtime_error("red caída");
    // Never reached, but it makes the function a coroutine. Without it the exception would leave
    // the call itself instead of being stored in the task and thrown on await.
    co_return std::nullopt;
}

QCoro::Task<std::optional<ResolvedPrice>> answer(std::optional<ResolvedPrice> price)
{
    co_return price;
}

} // namespace

class TestParkedAtTill : public QObject
{
    Q_OBJECT

private slots:
    void referencesAndAges();
    void currentPricesFallBackWhenThePrimaryFailsOrIsLate();
    void quoteAndReservationSurviveTheStoredRow();
    void discardIsRefusedWhileTheSaleHoldsMoney();
};

void TestParkedAtTill::referencesAndAges()
{
    // What counts is the length after trimming: "x" alone is refused, while the two characters of
    // "v1" below are accepted. Accepted references are put in capitals.
    QCOMPARE(parkReference(u" x "_s), std::nullopt);
    QCOMPARE(parkReference(u"  sra camisa roja "_s), std::optional<QString>(u"SRA CAMISA ROJA"_s));
    QCOMPARE(parkReference(u"v1"_s), std::optional<QString>(u"V1"_s));
    // The suffix is the last four digits of the number passed in, here 1234.
    QCOMPARE(autoParkReference(1768485601234), u"PARQUEO-AUTO-1234"_s);

    // Ages are cut down, not rounded: 1439 minutes is 23 h 59 min and reads as 23 h, and 4325
    // minutes reads as 3 days.
    const QList<std::pair<qint64, QString>> ages { { 0, u"recién"_s }, { 1, u"hace 1 min"_s }, { 59, u"hace 59 min"_s },
        { 60, u"hace 1 h"_s }, { 24 * 60 - 1, u"hace 23 h"_s }, { 24 * 60, u"hace 1 día"_s },
        { 3 * 24 * 60 + 5, u"hace 3 días"_s } };
    for (const auto& [minutes, text] : ages)
        QCOMPARE(formatAge(minutes), text);
}

void TestParkedAtTill::currentPricesFallBackWhenThePrimaryFailsOrIsLate()
{
    QStringList fallbackAsked;
    // The lambda hands on the task of a helper and is no coroutine itself. A price of 0 is a
    // successful answer here, yet it must be treated like a failure.
    PriceLookup primary = [](QString id) -> QCoro::Task<std::optional<ResolvedPrice>> {
        if (id == u"late")
            return priceAfter(2s, ResolvedPrice { 9.0, std::nullopt });
        if (id == u"broken")
            return failing();
        if (id == u"zero")
            return answer(ResolvedPrice { 0, std::nullopt });
        if (id == u"none")
            return answer(std::nullopt);
        return answer(ResolvedPrice { 3.0, 0.16 });
    };
    PriceLookup fallback = [&fallbackAsked](QString id) -> QCoro::Task<std::optional<ResolvedPrice>> {
        fallbackAsked << id;
        if (id == u"none")
            return answer(std::nullopt);
        return answer(ResolvedPrice { 1.5, std::nullopt });
    };
    const QStringList ids { u"ok"_s, u"late"_s, u"broken"_s, u"zero"_s, u"none"_s, u"ok"_s };
    // The 2 s wait of "late" is far beyond this 50 ms limit, so the test need not sit through it.
    // The repeated "ok" leaves five entries from six ids.
    const PriceMap prices = await(fetchCurrentPrices(ids, primary, fallback, 50ms));
    QCOMPARE(prices.size(), 5);
    QCOMPARE(prices.value(u"ok"_s), std::optional(ResolvedPrice { 3.0, 0.16 }));
    for (const char* id : { "late", "broken", "zero" })
        QCOMPARE(prices.value(QString::fromLatin1(id)), std::optional(ResolvedPrice { 1.5, std::nullopt }));
    // The key must be there even without a price. value() returns an empty optional for an absent
    // key too, so the next check alone could not tell the two apart.
    QVERIFY(prices.contains(u"none"_s));
    QCOMPARE(prices.value(u"none"_s), std::nullopt);
    // The second source is asked once for each id the first could not price, in the order given,
    // and not at all for "ok".
    QCOMPARE(fallbackAsked, (QStringList { u"late"_s, u"broken"_s, u"zero"_s, u"none"_s }));
}

void TestParkedAtTill::quoteAndReservationSurviveTheStoredRow()
{
    QuoteContext quote;
    quote.quoteId = u"q-1"_s;
    quote.quoteNumber = u"COT-0007"_s;
    quote.byProduct.insert(u"A"_s, QuotedPrice { 2.25, 10 });
    quote.authorizedByName = u"Luis"_s;
    ParkedSale sale;
    sale.id = u"s-1"_s;
    sale.docRef = u"V-1"_s;
    sale.lines = { posLine(u"A"_s, 1, 2.5) };
    sale.context = parkContext(quote, u"res-9"_s);
    const auto row = toParkedRow(sale, { u"B1"_s, {}, u"T1"_s });
    // The second argument is the creation time to use when the row's own cannot be read; it plays
    // no part here.
    const auto back = parseParkedRow(row, 0);
    QVERIFY(back);
    const auto restored = quoteContextOf(back->context);
    QVERIFY(restored);
    QCOMPARE(restored->quoteNumber, u"COT-0007"_s);
    QCOMPARE(restored->byProduct.value(u"A"_s).unitPriceUsd, 2.25);
    QCOMPARE(restored->byProduct.value(u"A"_s).discountPercent, 10.0);
    // This field was never set, and it has to come back as absent and not as an empty text.
    QCOMPARE(restored->usadaEn, std::nullopt);
    QCOMPARE(reservationIdOf(back->context), u"res-9"_s);

    // Without a quote the context holds nulls, and nothing is made up from them.
    const QJsonObject bare = parkContext(std::nullopt, QString());
    QCOMPARE(quoteContextOf(bare), std::nullopt);
    QCOMPARE(reservationIdOf(bare), QString());
}

void TestParkedAtTill::discardIsRefusedWhileTheSaleHoldsMoney()
{
    ParkedSale sale;
    sale.docRef = u"SRA CAMISA"_s;
    sale.lines = { posLine(u"A"_s, 1, 2.5) };
    QCOMPARE(discardRefusal(sale), std::nullopt);
    // A single payment line is enough to turn the permission above into a refusal.
    sale.payments << payment(1, u"EFECTIVO_USD"_s, 5.0);
    const auto refusal = discardRefusal(sale);
    QVERIFY(refusal);
    QVERIFY(refusal->startsWith(u"La venta SRA CAMISA tiene "_s));
}

QTEST_MAIN(TestParkedAtTill)
#include "test_parked_at_till.moc"
