/*
 * Checks the arithmetic of a quote and the three ways saving one can end. When the server accepts
 * it, the till keeps a synced copy; when it cannot be reached, the quote takes the till's next
 * number and waits as pending for the upload; when the server refuses it, nothing is kept. The
 * caller supplies the identifier used as the idempotency key, which lets a queued quote go up
 * without being registered twice. One shared payload with good and unusable lines feeds these
 * saves.
 */
#include "cash_fixture.h"
#include "core_await.h"

#include "data/numbering_repository.h"
#include "data/quotes_repository.h"
#include "documents/quote_to_sale.h"
#include "documents/quotes.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::documents;
using test::await;

namespace {

// The numeric fields are text, as typed in the editor. The description doubles as the key, so
// lines of one quote need different descriptions to keep their keys apart.
QuoteEditorLine line(const QString& description, const QString& quantity, const QString& price,
    const QString& discount = u"0"_s, const QString& vat = u"0.16"_s, const QString& productId = {})
{
    QuoteEditorLine l;
    l.key = description;
    l.productId = productId;
    l.description = description;
    l.quantity = quantity;
    l.unitPriceUsd = price;
    l.discountPercent = discount;
    l.vatRate = vat;
    return l;
}

QuotePayload payloadFor(const test::CashFixture& f)
{
    QuotePayload p;
    p.branchId = f.branchId;
    p.terminalId = f.terminalId;
    p.cashierUserId = u"cajero-1"_s;
    // Padded with spaces on purpose: the online test expects the name trimmed in what the server
    // receives.
    p.recipientName = u"  Seguros La Previsora  "_s;
    p.recipientDoc = u"J-000000001"_s;
    p.validUntil = u"2026-12-31"_s;
    p.exchangeRateUsdBs = 40;
    p.notes = u"Precios sujetos a disponibilidad."_s;
    // Two of the four lines survive saving: 3 x 10 less 10 % is 27.00 with VAT, and 2 x 1.50 is
    // 3.00 exempt. The third has a blank description and the fourth a quantity of zero.
    p.lines = { line(u"Acetaminofén 500 mg"_s, u"3"_s, u"10"_s, u"10"_s, u"0.16"_s, u"p-1"_s),
        line(u"Curas"_s, u"2"_s, u"1.5"_s, u"0"_s, u"0"_s), line(u"  "_s, u"1"_s, u"4"_s),
        line(u"Sin cantidad"_s, u"0"_s, u"4"_s) };
    p.discountReason = u"Convenio con el seguro"_s;
    p.discountAuthorizedByUserId = u"sup-1"_s;
    return p;
}

} // namespace

class TestQuotes : public QObject
{
    Q_OBJECT

private slots:
    void totals_data();
    void totals();
    void validity();
    void onlineSaveKeepsTheServersQuote();
    void offlineSaveTakesTheTillsNextNumber();
    void refusedSaveStoresNothing();
};

// Prices include VAT, so the base is found by dividing: 27.00 / 1.16 = 23.28, leaving 3.72 of tax.
// At 8 %, 10.80 / 1.08 = 10.00 leaves 0.80, and an exempt line is all base.
void TestQuotes::totals_data()
{
    QTest::addColumn<QList<double>>("line"); // quantity, price, discount, vat
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("tax");
    QTest::addColumn<double>("base");
    QTest::newRow("3 x 10.00 at 10 %, VAT 16 %") << QList<double> { 3, 10, 10, 0.16 } << 27.0 << 3.72 << 23.28;
    QTest::newRow("exempt") << QList<double> { 2, 1.5, 0, 0 } << 3.0 << 0.0 << 3.0;
    QTest::newRow("8 %") << QList<double> { 1, 10.8, 0, 0.08 } << 10.8 << 0.8 << 10.0;
}

void TestQuotes::totals()
{
    // This local variable hides the helper function of the same name, which is why the calls
    // further down are written ::line.
    QFETCH(QList<double>, line);
    QFETCH(double, total);
    QFETCH(double, tax);
    QFETCH(double, base);
    const auto totals = quoteTotals({ { line[0], line[1], line[2], line[3] } });
    QCOMPARE(totals.totalUsd, total);
    QCOMPARE(totals.taxUsd, tax);
    QCOMPARE(totals.subtotalUsd, base);
    QCOMPARE(quoteLineSubtotal(::line(u"x"_s, u"3"_s, u"10"_s, u"10"_s)), 27.0);
    // A quantity that is not a number counts as zero instead of failing.
    QCOMPARE(quoteLineSubtotal(::line(u"x"_s, u"abc"_s, u"10"_s)), 0.0);
}

// The default validity is seven days after the issue date. The two cases cross the end of a 28-day
// February and the end of a year.
void TestQuotes::validity()
{
    QCOMPARE(defaultQuoteValidity(u"2026-02-25"_s), u"2026-03-04"_s);
    QCOMPARE(defaultQuoteValidity(u"2026-12-28"_s), u"2027-01-04"_s);
}

void TestQuotes::onlineSaveKeepsTheServersQuote()
{
    test::CashFixture f;
    const QuoteServices services { f.db(), f.backend.client, f.clock };
    const auto saved = await(
        saveQuote(services, u"11111111-1111-4111-8111-111111111111"_s, payloadFor(f), f.terminalId, u"CAJA-01"_s));
    QVERIFY(saved.online);
    QCOMPARE(f.books().quotes.size(), 1);
    const auto& record = f.books().quotes.first();
    // The identifier given to saveQuote travels as the idempotency key, so a repeat of the same
    // save can be recognised.
    QCOMPARE(record.idempotencyKey, u"11111111-1111-4111-8111-111111111111"_s);
    const auto body = record.body;
    QCOMPARE(body.value(u"recipientName"_s).toString(), u"Seguros La Previsora"_s);
    QCOMPARE(body.value(u"enLinea"_s).toBool(), true);
    QCOMPARE(body.value(u"lines"_s).toArray().size(), 2); // the blank and the empty lines are dropped
    QCOMPARE(body.value(u"discountAuthorizedByUserId"_s).toString(), u"sup-1"_s);

    const auto local = data::findLocalQuoteById(f.db(), saved.quote.id);
    // The copy kept by the till carries the server's number and is already synced, so the pending
    // list stays empty and no upload sends it again.
    QVERIFY(local);
    QCOMPARE(local->syncStatus, u"synced"_s);
    QCOMPARE(local->quoteNumber, saved.quote.quoteNumber);
    QVERIFY(data::listPendingQuotes(f.db()).isEmpty());
}

void TestQuotes::offlineSaveTakesTheTillsNextNumber()
{
    test::CashFixture f;
    // Set before saving, so the quote never reaches the server and the till has to number it.
    f.offline();
    const QuoteServices services { f.db(), f.backend.client, f.clock };
    const QString uuid = u"22222222-2222-4222-8222-222222222222"_s;
    const auto saved = await(saveQuote(services, uuid, payloadFor(f), f.terminalId, u"CAJA-01"_s));
    QVERIFY(!saved.online);
    QVERIFY(saved.quote.quoteNumber.startsWith(u"COT-"_s));
    // Drops the four characters of "COT-" to leave the bare number.
    const QString number = saved.quote.quoteNumber.mid(4);
    // The next sale gets the following number.
    QCOMPARE(data::nextProvisionalNumber(f.db(), f.terminalId, u"CAJA-01"_s).toLongLong(), number.toLongLong() + 1);

    QCOMPARE(saved.quote.id, uuid);
    QCOMPARE(saved.quote.items.size(), 2);
    // Offline there is no server to name the items, so an item's id is the quote's id, two colons
    // and its position from zero.
    QCOMPARE(saved.quote.items.first().id, uuid + u"::0"_s);
    QCOMPARE(saved.quote.items.first().subtotalUsd, 27.0);
    QCOMPARE(saved.quote.totalUsd, 30.0);
    // The tax comes from the 27.00 line alone, as the 3.00 line is exempt.
    QCOMPARE(saved.quote.taxUsd, 3.72);
    const auto local = data::findLocalQuoteById(f.db(), uuid);
    QVERIFY(local);
    QCOMPARE(local->syncStatus, u"pending"_s);
    QCOMPARE(local->provisionalNumber, saved.quote.quoteNumber);
    // While the quote is pending its number sits in provisionalNumber, and the field for the
    // server's number stays empty.
    QVERIFY(local->quoteNumber.isEmpty());
    // The stored payload reads back as the same quote.
    const auto back = quoteFromJson(local->payload);
    QVERIFY(back);
    QCOMPARE(back->quoteNumber, saved.quote.quoteNumber);
    QCOMPARE(back->items.size(), 2);

    // It goes up once, under its own key.
    f.offline(false);
    // Uploading twice must still leave one quote on the server.
    f.upload();
    f.upload();
    QCOMPARE(f.books().quotes.size(), 1);
    QCOMPARE(f.books().quotes.first().idempotencyKey, uuid);
}

void TestQuotes::refusedSaveStoresNothing()
{
    test::CashFixture f;
    // The simulated server answers 422 with a message: it was reached and said no, which differs
    // from being offline.
    f.http().injectFault("POST", u"/api/v1/quotes"_s,
        sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"Destinatario inválido"_s } }));
    const QuoteServices services { f.db(), f.backend.client, f.clock };
    bool refused = false;
    try {
        await(
            saveQuote(services, u"33333333-3333-4333-8333-333333333333"_s, payloadFor(f), f.terminalId, u"CAJA-01"_s));
    } catch (const BackendError& error) {
        // The server's own message has to survive into the exception, because that is what tells
        // the cashier what to correct.
        refused = error.message().contains(u"Destinatario inválido"_s);
    }
    QVERIFY(refused);
    // A refused quote must not stay behind as pending, or the till would list a quote that the
    // server has rejected.
    QVERIFY(data::searchLocalQuotes(f.db(), f.branchId).isEmpty());
}

QTEST_GUILESS_MAIN(TestQuotes)
#include "test_quotes.moc"
