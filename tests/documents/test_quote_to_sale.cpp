/*
 * Follows a saved quote on its way into a sale: finding it, deciding whether its price still
 * holds, finding out whether a sale has already used it, and handing it to the sales screen.
 * Quotes are saved through the real save call against a simulated backend that can be switched
 * offline, then loaded by way of a list row. The sales screen is a registered callback, so whether
 * one is registered decides if a load can succeed. A used quote still loads, but carries the sale
 * that used it.
 */
#include "cash_fixture.h"
#include "core_await.h"

#include "data/quotes_repository.h"
#include "documents/quote_to_sale.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::documents;
using test::await;

namespace {

// Builds the catalogue lines first, with products p-0, p-1 and so on, and then the free ones,
// which differ by having no productId. With 3 and 2 the result is five lines, the last two free.
QuotePayload payloadWith(const test::CashFixture& f, int catalogue, int free)
{
    QuotePayload p;
    p.branchId = f.branchId;
    p.terminalId = f.terminalId;
    p.recipientName = u"Ana Pérez"_s;
    p.exchangeRateUsdBs = 40;
    for (int i = 0; i < catalogue + free; ++i) {
        QuoteEditorLine line;
        line.description = u"Ítem %1"_s.arg(i);
        // The price is text, as the editor holds what was typed.
        line.unitPriceUsd = u"5"_s;
        if (i < catalogue)
            line.productId = u"p-%1"_s.arg(i);
        p.lines.append(line);
    }
    return p;
}

// The sales screen's slot, as a test sees it.
struct Cart
{
    // The callback captures this object, so while a Cart lives the sales screen counts as open and
    // its loads land in the list.
    Cart()
    {
        setQuoteLoader([this](const LoadedQuote& quote) { loaded.append(quote); });
    }
    // Clearing the callback keeps it from pointing at a destroyed Cart and leaves the screen
    // closed for the next test.
    ~Cart() { setQuoteLoader({}); }
    QList<LoadedQuote> loaded;
};

} // namespace

class TestQuoteToSale : public QObject
{
    Q_OBJECT

private slots:
    void quotedPrice_data();
    void quotedPrice();
    void expiry();
    void searchListsLocalAndServerQuotes();
    void loadingAndTheSecondLoad();
    void usedAtAnotherTill();
    void freeItemsAndAClosedScreen();
};

// The expected fraction is what must be taken off the current price to reach the quoted one:
// (10.00 - 9.00) / 10.00 = 0.1. A quote of 10.00 less 10 % also nets 9.00 and gives the same.
void TestQuoteToSale::quotedPrice_data()
{
    QTest::addColumn<double>("current");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<double>("quoted");
    QTest::addColumn<double>("discount");
    QTest::addColumn<double>("fraction");
    QTest::newRow("9.00 net against 10.00") << 10.0 << false << 9.0 << 0.0 << 0.1;
    QTest::newRow("10.00 less 10 % against 10.00") << 10.0 << false << 10.0 << 10.0 << 0.1;
    QTest::newRow("against 9.00") << 9.0 << false << 9.0 << 0.0 << 0.0;
    // A list price below the quoted one gives zero, not a negative discount, so the customer pays
    // the lower price.
    QTest::newRow("against 8.50") << 8.5 << false << 9.0 << 0.0 << 0.0;
    QTest::newRow("expired") << 10.0 << true << 9.0 << 0.0 << 0.0;
    // Without a current price there is nothing to take a fraction of, and the answer is zero.
    QTest::newRow("no current price") << 0.0 << false << 9.0 << 0.0 << 0.0;
}

void TestQuoteToSale::quotedPrice()
{
    QFETCH(double, current);
    QFETCH(bool, expired);
    QFETCH(double, quoted);
    QFETCH(double, discount);
    QFETCH(double, fraction);
    // An absolute tolerance is used because several rows expect exactly zero, where a relative
    // comparison has no room for rounding.
    QVERIFY(qAbs(quoteDiscountFraction({ current, expired, quoted, discount }) - fraction) < 1e-9);
}

// A quote holds through the whole of its last day in local time: at 23:59 on the 12th it is good,
// and one second into the 13th it has expired.
void TestQuoteToSale::expiry()
{
    const QDate day(2026, 3, 12);
    const QDateTime beforeMidnight(day, QTime(23, 59, 0), QTimeZone::systemTimeZone());
    const QDateTime afterMidnight(day.addDays(1), QTime(0, 0, 1), QTimeZone::systemTimeZone());
    QVERIFY(!isDateExpired(u"2026-03-12"_s, beforeMidnight));
    QVERIFY(isDateExpired(u"2026-03-12"_s, afterMidnight));
    // Neither an empty date nor text that is not a date counts as expired.
    QVERIFY(!isDateExpired(QString(), afterMidnight));
    QVERIFY(!isDateExpired(u"mañana"_s, afterMidnight));
    QCOMPARE(formatShortDate(u"2026-03-12"_s), u"12/03/2026"_s);
    QCOMPARE(formatShortDate(QString()), u"—"_s);
    QCOMPARE(parseLocalDate(u"2026-03-12"_s)->date(), day);
    QCOMPARE(quoteAlreadyUsedMessage(u"000123 de la caja CAJA-02"_s),
        u"Esta cotización ya se usó en la venta N.º 000123 de la caja CAJA-02: se cobra a precio de lista."_s);
}

void TestQuoteToSale::searchListsLocalAndServerQuotes()
{
    test::CashFixture f;
    const QuoteServices services { f.db(), f.backend.client, f.clock };
    // The switch acts on the fixture's backend, so the same services object serves both the
    // offline and the online half.
    f.offline();
    const auto offline = await(saveQuote(services, u"q-local"_s, payloadWith(f, 2, 0), f.terminalId, u"CAJA-01"_s));
    auto found = await(searchQuotes(services, f.branchId, QString()));
    QVERIFY(!found.serverReached);
    QCOMPARE(found.rows.size(), 1);
    QCOMPARE(found.rows.first().quoteNumber, offline.quote.quoteNumber);
    // The row comes from the till's own database and is marked as not yet uploaded.
    QVERIFY(found.rows.first().pending);

    f.offline(false);
    found = await(searchQuotes(services, f.branchId, QString()));
    QVERIFY(found.serverReached);
    QVERIFY(!found.rows.isEmpty());
    // Newest first; equal dates may follow each other. With a single row the loop checks nothing.
    for (int i = 1; i < found.rows.size(); ++i)
        QVERIFY(found.rows.at(i - 1).issueDate >= found.rows.at(i).issueDate);
}

void TestQuoteToSale::loadingAndTheSecondLoad()
{
    test::CashFixture f;
    const QuoteServices services { f.db(), f.backend.client, f.clock };
    const auto saved = await(saveQuote(services, u"q-1"_s, payloadWith(f, 3, 0), f.terminalId, u"CAJA-01"_s));
    QVERIFY(saved.online);
    // Saving online leaves a local copy too, and the list row is built from that copy.
    const auto row = quoteListRowFromLocal(*data::findLocalQuoteById(f.db(), saved.quote.id));

    // Must exist before the load, because loading needs a registered sales screen.
    Cart cart;
    auto outcome = await(cargarCotizacion(services, row, u"CAJA-01"_s));
    QVERIFY2(outcome.loaded, qPrintable(outcome.error));
    QCOMPARE(cart.loaded.size(), 1);
    QCOMPARE(cart.loaded.first().quote.items.size(), 3);
    QVERIFY(!cart.loaded.first().usadaEn);

    // The sale honours it; loading it again says which sale used it (the screen charges list prices).
    registrarUsoDeCotizacionEnLaVenta(
        f.db(), f.clock, { saved.quote.id, saved.quote.quoteNumber, u"sale-uuid-1"_s, u"000451"_s });
    // The second load is not refused: the quote reaches the cart again, now with the ticket number
    // in usadaEn.
    outcome = await(cargarCotizacion(services, row, u"CAJA-01"_s));
    QVERIFY(outcome.loaded);
    QCOMPARE(cart.loaded.size(), 2);
    QCOMPARE(cart.loaded.last().usadaEn.value_or(QString()), u"000451"_s);
    QCOMPARE(quoteAlreadyUsedMessage(*cart.loaded.last().usadaEn),
        u"Esta cotización ya se usó en la venta N.º 000451: se cobra a precio de lista."_s);
}

void TestQuoteToSale::usedAtAnotherTill()
{
    test::CashFixture f;
    const QuoteServices services { f.db(), f.backend.client, f.clock };
    const auto saved = await(saveQuote(services, u"q-2"_s, payloadWith(f, 1, 0), f.terminalId, u"CAJA-01"_s));
    // Taken by reference so the changes land in the server's own books; a copy would leave its
    // quote unconverted.
    auto& record = f.books().quotes.first().body;
    record.insert(u"status"_s, u"converted"_s);
    record.insert(
        u"convertedSale"_s, QJsonObject { { u"ticketNumber"_s, u"000777"_s }, { u"terminalCode"_s, u"CAJA-02"_s } });
    // Asked on behalf of CAJA-01 while the sale belongs to CAJA-02, so the answer names the till
    // as well as the ticket.
    const auto use = await(findQuoteUse(services, saved.quote, { {}, {}, u"CAJA-01"_s }));
    QCOMPARE(use.value_or(QString()), u"000777 de la caja CAJA-02"_s);

    // Unreachable and no local use: the quote's own status (issued) holds, so it loads with its prices.
    f.offline();
    QVERIFY(!await(findQuoteUse(services, saved.quote, { {}, {}, u"CAJA-01"_s })));
}

void TestQuoteToSale::freeItemsAndAClosedScreen()
{
    test::CashFixture f;
    const QuoteServices services { f.db(), f.backend.client, f.clock };
    const auto onlyFree = await(saveQuote(services, u"q-3"_s, payloadWith(f, 0, 2), f.terminalId, u"CAJA-01"_s));
    const auto mixed = await(saveQuote(services, u"q-4"_s, payloadWith(f, 3, 2), f.terminalId, u"CAJA-01"_s));
    // Reads the quote again on each call and dereferences the result, so it must be given the id
    // of a quote already saved.
    const auto rowOf = [&](const QString& id) { return quoteListRowFromLocal(*data::findLocalQuoteById(f.db(), id)); };

    // The sales screen is closed: nothing to load into.
    auto outcome = await(cargarCotizacion(services, rowOf(mixed.quote.id), u"CAJA-01"_s));
    QVERIFY(!outcome.loaded);
    QCOMPARE(outcome.error, u"El carrito no está disponible."_s);

    // Declared here and not at the top, since the check above needs the screen to be closed.
    Cart cart;
    outcome = await(cargarCotizacion(services, rowOf(onlyFree.quote.id), u"CAJA-01"_s));
    QCOMPARE(outcome.error, u"Esta cotización sólo tiene ítems libres: no hay productos del catálogo que cargar."_s);
    // Free items do not block the load: the three catalogue products go in and the two left out
    // are reported as a warning beside the success.
    outcome = await(cargarCotizacion(services, rowOf(mixed.quote.id), u"CAJA-01"_s));
    QVERIFY(outcome.loaded);
    QCOMPARE(outcome.warning, u"2 ítem(s) libre(s) de la cotización no se cargaron: no están en el catálogo."_s);

    // A quote that cannot be read anywhere.
    f.offline();
    // With just an id, no local copy and the server offline, neither source can supply the quote.
    QuoteListRow ghost;
    ghost.id = u"no-existe"_s;
    outcome = await(cargarCotizacion(services, ghost, u"CAJA-01"_s));
    QCOMPARE(outcome.error, u"No se pudo leer la cotización. Revise la conexión."_s);
}

// No window or font is needed here, so a core application is enough.
QTEST_GUILESS_MAIN(TestQuoteToSale)
#include "test_quote_to_sale.moc"
