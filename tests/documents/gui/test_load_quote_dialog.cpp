/*
 * Drives the dialog that loads a saved quote into the sales cart, over a working sales screen.
 * storeQuote writes the quote to the local database, LoadFixture builds the screen and then the
 * dialog on top of it, and the tests press Enter in the dialog and read the outcome from the
 * cart's lines, the notices and the stored record of the quote in progress. The database and the
 * storage are shared with the screens that stand for a restart, so each step sees what the one
 * before it left. The quote has to be stored before start() lists it.
 */
#include "pos_screen_fixture.h"
#include "screenshots.h"

#include "data/quotes_repository.h"
#include "documents/gui/load_quote_dialog.h"
#include "pos/pos_store.h"
#include "pos/quote_in_cart.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::documents;

namespace {

// A quote saved at this till: Atamel quoted below its list price, the cream at its list price, and a
// free line that is not in the catalogue.
void storeQuote(test::PosScreenFixture& f, const QString& validUntil = u"2026-01-20"_s)
{
    // The id is fixed, so a second call with another validity updates the same quote instead of
    // adding one. The expiry test relies on this.
    Quote quote;
    quote.id = u"cot-srv-1"_s;
    quote.quoteNumber = u"COT-2026-000012"_s;
    quote.branchId = test::kScreenBranch;
    quote.issueDate = u"2026-01-14"_s;
    quote.validUntil = validUntil;
    quote.recipientName = u"Seguros La Previsora"_s;
    quote.exchangeRateUsdBs = 36.5;
    quote.discountAuthorizedByUserId = u"sup-1"_s;
    quote.discountAuthorizedByName = u"Supervisora"_s;
    quote.items = { { u"i1"_s, u"p-atamel"_s, {}, u"Atamel 500 mg"_s, 3, 2.0, 0, 0.16, 6.0 },
        { u"i2"_s, u"p-crema"_s, {}, u"Crema Nivea 200 ml"_s, 1, 6.75, 0, 0.16, 6.75 },
        { u"i3"_s, {}, {}, u"Entrega a domicilio"_s, 1, 3, 0, 0.16, 3 } };
    // The sum of the three line totals: 6.00 + 6.75 + 3.00.
    quote.totalUsd = 15.75;
    // The row repeats some fields of the quote beside its full JSON payload. They are copied from
    // the quote, so the list and the loaded content agree.
    data::LocalQuote row;
    row.id = quote.id;
    row.quoteNumber = quote.quoteNumber;
    row.branchId = quote.branchId;
    row.recipientName = quote.recipientName;
    row.issueDate = quote.issueDate;
    row.validUntil = quote.validUntil;
    row.totalUsd = quote.totalUsd;
    row.payload = quoteToJson(quote);
    row.syncStatus = u"synced"_s;
    data::upsertLocalQuote(f.temp.db(), f.clock, row);
}

// Returns null when the product has no line in the cart. The pointer goes into the cart's own
// list, so look the line up again after a step that changes the cart.
const pos::PosLine* lineOf(test::PosScreenFixture& f, const QString& productId)
{
    for (const auto& line : f.screen().store().state().lines) {
        if (line.productId == productId)
            return &line;
    }
    return nullptr;
}

// A sales screen on show, one stored quote and a dialog that is built but not yet opened.
struct LoadFixture
{
    LoadFixture()
    {
        storeQuote(f);
        f.screen().resize(1280, 800);
        f.screen().show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.screen()));
        dialog = std::make_unique<gui::LoadQuoteDialog>(
            gui::LoadQuoteContext { QuoteServices { f.temp.db(), f.backend.client, f.clock }, f.notices,
                test::kScreenBranch, u"CAJA-01"_s },
            test::useTillLook(), &f.screen());
    }

    // Opens the dialog, waits for its list and loads the first row with Enter.
    void loadFirst()
    {
        // The spy has to exist before start(), or a search that ends early would be missed.
        QSignalSpy searched(dialog.get(), &gui::LoadQuoteDialog::searched);
        dialog->show();
        dialog->activateWindow();
        // Some platforms do not activate a window on request. Forcing it gives the dialog the
        // keyboard focus.
        if (!QTest::qWaitForWindowActive(dialog.get()))
            QApplication::setActiveWindow(dialog.get());
        dialog->start();
        QVERIFY(searched.wait(20'000));
        auto* field = dialog->findChild<QLineEdit*>(u"loadQuoteField"_s);
        // This signal comes from the cart's side of the load. The closed-screen test listens to
        // the dialog's own loadEnded instead.
        QSignalSpy loaded(f.screen().quote(), &pos::QuoteInCart::loadEnded);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(loaded.wait(20'000));
        // Polled, since the dialog may hide a moment after the cart reports the end of the load.
        QTRY_VERIFY(!dialog->isVisible());
    }

    // The sales screen as the till makes it again after a restart, over the same pos.db and storage.
    std::unique_ptr<pos::gui::PosScreen> restartedScreen()
    {
        // The first screen is still alive, but the new one has its own store and QuoteInCart. What
        // it knows of the quote can therefore only come from what was saved.
        pos::gui::PosScreenContext context { f.temp.db(), f.clock, f.backend.client, f.connectivity, f.tax, f.cache,
            f.notices, f.timers, &f.storage };
        context.supervisor = f.supervisor.prompt();
        context.branchId = test::kScreenBranch;
        context.branchName = u"Centro"_s;
        context.terminalId = u"T1"_s;
        context.cashierName = u"Ana Pérez"_s;
        context.userId = u"u-1"_s;
        return std::make_unique<pos::gui::PosScreen>(std::move(context), f.theme);
    }

    // No value means that the key is gone, which the tests tell apart from a record with other
    // content.
    std::optional<QString> stored() const { return f.storage.getItem(pos::kQuoteInProgressKey); }

    test::PosScreenFixture f;
    // Declared after the fixture so that it is destroyed first. The sales screen is its Qt parent
    // and would otherwise delete a dialog that this pointer also owns.
    std::unique_ptr<gui::LoadQuoteDialog> dialog;
};

} // namespace

class TestLoadQuoteDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::useTillLook(); }

    void loadedSoldAndRefusedTheSecondTime()
    {
        LoadFixture l;
        auto& f = l.f;
        {
            // A first opening only to look at the list. It is hidden again at the end of the block
            // because loadFirst() opens the dialog anew with its own spy.
            QSignalSpy searched(l.dialog.get(), &gui::LoadQuoteDialog::searched);
            l.dialog->show();
            l.dialog->activateWindow();
            if (!QTest::qWaitForWindowActive(l.dialog.get()))
                QApplication::setActiveWindow(l.dialog.get());
            l.dialog->start();
            QVERIFY(searched.wait(20'000));
            // The field has the focus from the start, so a cashier can press Enter at once to load
            // the first row, as loadFirst() does.
            QCOMPARE(QApplication::focusWidget(), l.dialog->findChild<QLineEdit*>(u"loadQuoteField"_s));
            auto* list = l.dialog->findChild<QListWidget*>(u"loadQuoteList"_s);
            QCOMPARE(list->count(), 1);
            QVERIFY(list->item(0)->text().startsWith(u"COT-2026-000012"_s));
            QVERIFY(list->item(0)->text().contains(
                u"Seguros La Previsora · emitida 14/01/2026 · vigente hasta 20/01/2026"_s));
            QVERIFY(test::saveDialogShots(l.dialog.get(), u"cargar-proforma"_s));
            l.dialog->hide();
        }

        l.loadFirst();
        // Its catalogue products are targets to scan; the quoted price holds where it is below the list price.
        const auto* atamel = lineOf(f, u"p-atamel"_s);
        QVERIFY(atamel);
        // The 3 quoted units become the target to scan. A missing target reads as 0 and fails the
        // comparison.
        QCOMPARE(atamel->targetQuantity.value_or(0), 3.0);
        QVERIFY(atamel->targetLocked);
        QVERIFY(atamel->manualDiscount);
        // Compared with a tolerance because 0.2 has no exact binary form.
        QVERIFY(qAbs(*atamel->manualDiscount - 0.2) < 1e-9);
        const auto* crema = lineOf(f, u"p-crema"_s);
        QVERIFY(crema);
        // The cream was quoted at its list price, so there is nothing to discount.
        QVERIFY(!crema->manualDiscount);
        const auto texts = f.noticeTexts();
        // Two of the three quoted items are in the catalogue. The delivery has no product id and
        // is reported in the next notice.
        QVERIFY2(texts.contains(u"Cotización COT-2026-000012 cargada · 2 producto(s) por escanear."_s),
            qPrintable(texts.join(u" | "_s)));
        QVERIFY(texts.contains(u"1 ítem(s) libre(s) de la cotización no se cargaron: no están en el catálogo."_s));

        // The sale carries the reference; once registered, the checkout marks the quote used.
        const auto reference = f.screen().quote()->quoteReferenceForSale();
        QVERIFY(reference);
        QCOMPARE(reference->quoteNumber, u"COT-2026-000012"_s);
        // Stands in for the checkout: it records the use with the number of the sale, which the
        // second load shows to the cashier.
        registrarUsoDeCotizacionEnLaVenta(
            f.temp.db(), f.clock, { reference->quoteId, reference->quoteNumber, u"sale-uuid-1"_s, u"0000123"_s });
        f.screen().store().clearSale();
        // Emptying the cart has to drop the quote as well, or the next sale would carry its
        // reference.
        QVERIFY(!f.screen().quote()->context());

        // Loaded again: it still enters, at list prices, and the cashier is told which sale used it.
        l.loadFirst();
        QVERIFY(lineOf(f, u"p-atamel"_s));
        QVERIFY(!lineOf(f, u"p-atamel"_s)->manualDiscount);
        QVERIFY(f.noticeTexts().contains(
            u"Esta cotización ya se usó en la venta N.º 0000123: se cobra a precio de lista."_s));
        // Without a reference the second sale cannot claim the quote again.
        QVERIFY(!f.screen().quote()->quoteReferenceForSale());
    }

    void aRestartKeepsTheCartsQuote()
    {
        LoadFixture l;
        l.loadFirst();
        l.f.screen().store().flush(); // the cart's own save waits for a pause
        const auto text = l.stored();
        QVERIFY(text);
        const QJsonObject record = QJsonDocument::fromJson(text->toUtf8()).object();
        QCOMPARE(record.value(u"quoteNumber"_s).toString(), u"COT-2026-000012"_s);
        QVERIFY(record.value(u"byProduct"_s).isArray()); // kept as [product id, price] pairs

        // The till restarts with the cart restored: the quote and its prices come back with it.
        {
            // The block ends this screen before the record is overwritten, so restarted screens do
            // not overlap on the same storage.
            const auto screen = l.restartedScreen();
            const auto& context = screen->quote()->context();
            QVERIFY(context);
            QCOMPARE(context->quoteId, u"cot-srv-1"_s);
            QCOMPARE(context->authorizedByUserId, u"sup-1"_s);
            QCOMPARE(context->byProduct.value(u"p-atamel"_s).unitPriceUsd, 2.0);
            QCOMPARE(screen->quote()->quoteReferenceForSale()->quoteNumber, u"COT-2026-000012"_s);
        }

        // A record this screen did not write is dropped, never guessed.
        for (const QString& wrong : { u"no es json"_s, u"{\"quoteNumber\":5,\"byProduct\":[]}"_s,
                 u"{\"quoteNumber\":\"COT-1\",\"byProduct\":[[\"p-atamel\",{\"unitPriceUsd\":\"2\"}]]}"_s }) {
            // In turn: text that is not JSON, a quote number that is not a string, and a price
            // given as text inside a pair. The cart still has lines here, so it is the record
            // itself that is refused.
            l.f.storage.setItem(pos::kQuoteInProgressKey, wrong);
            const auto screen = l.restartedScreen();
            QVERIFY2(!screen->quote()->context(), qPrintable(wrong));
            // The record is removed from storage too, so the next start does not meet it again.
            QVERIFY(!l.stored());
        }

        // An emptied cart forgets it; a record left over from another run goes at start when the cart is empty.
        l.f.storage.setItem(pos::kQuoteInProgressKey, *text);
        l.f.screen().store().clearSale();
        // The clearing is saved at once, so the database holds an empty cart when the screen below
        // starts from it.
        l.f.screen().store().flush();
        QVERIFY(!l.stored());
        l.f.storage.setItem(pos::kQuoteInProgressKey, *text);
        const auto screen = l.restartedScreen();
        QVERIFY(!screen->quote()->context());
        QVERIFY(!l.stored());
    }

    void expiredAndClosedScreen()
    {
        LoadFixture l;
        auto& f = l.f;
        // Replaces the quote stored by the fixture with an expired one, before the dialog reads
        // it.
        storeQuote(f, u"2026-01-10"_s);
        l.loadFirst();
        QVERIFY(!lineOf(f, u"p-atamel"_s)->manualDiscount);
        QVERIFY(f.noticeTexts().contains(u"La cotización COT-2026-000012 está vencida: se cobra a precio de lista."_s));
        QVERIFY(!f.screen().quote()->quoteReferenceForSale());

        // With the sales screen closed the dialog refuses and stays open.
        f.screen().hide();
        QSignalSpy searched(l.dialog.get(), &gui::LoadQuoteDialog::searched);
        l.dialog->show();
        l.dialog->start();
        QVERIFY(searched.wait(20'000));
        // The sales screen is hidden, so the end of the attempt is awaited on the dialog and not
        // on the cart.
        QSignalSpy ended(l.dialog.get(), &gui::LoadQuoteDialog::loadEnded);
        QTest::keyClick(l.dialog->findChild<QLineEdit*>(u"loadQuoteField"_s), Qt::Key_Return);
        QVERIFY(ended.wait(20'000));
        QVERIFY(l.dialog->isVisible());
        QVERIFY(f.noticeTexts().contains(u"El carrito no está disponible."_s));

        // Nothing matches.
        QTest::keyClicks(l.dialog->findChild<QLineEdit*>(u"loadQuoteField"_s), u"ZZZ-999"_s);
        // Typing alone starts a new search, without another start(). The spy is reused, as wait()
        // looks only at signals that arrive after it is called.
        QVERIFY(searched.wait(20'000));
        QCOMPARE(l.dialog->findChild<QLabel*>(u"loadQuoteMessage"_s)->text(), u"Ninguna cotización coincide."_s);
    }
};

QTEST_MAIN(TestLoadQuoteDialog)
#include "test_load_quote_dialog.moc"
