/*
 * Drives the checkout from a filled sale session to a simulated server and checks what reaches
 * each side. SessionCheckout assembles the till, sellWithChange leaves a paid sale with its change
 * composed, and handleCheckout is awaited to its end. The assertions then read the server's sales,
 * the bills in the local database, the notices and the collected results. One slot follows a sale
 * that goes through; the other takes away one requirement per row and expects nothing to have
 * moved.
 */
#include "backend_fixture.h"
#include "core_await.h"
#include "pos_fixtures.h"
#include "temp_database.h"

#include "core/notices.h"
#include "core/query_cache.h"
#include "data/banknotes_repository.h"
#include "platform/local_storage.h"
#include "pos/checkout.h"
#include "pos/reference_queries.h"
#include "pos/sale_session.h"
#include "sim/backend/till_books.h"
#include "sync/connectivity.h"
#include "sync/timers.h"

#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// The checkout over the till's session and nothing of the screen: a pos.db with the day's rate and a dollar
// bill in the drawer, the shift open on the server, no fiscal printer and prompts that answer.
struct SessionCheckout
{
    // Builds from the bottom up. Pairing yields the terminal the shift is opened for, the shift's
    // id is needed to record the opening bill, and the session must exist before the checkout
    // services can refer to it.
    SessionCheckout()
        : clock(QDateTime::fromString(u"2026-01-15T14:00:00Z"_s, Qt::ISODate))
        , timers(clock)
        , connectivity(clock)
        , cache(clock)
        , notices(clock)
        , storage(backend.dir.filePath(u"till-storage.json"_s))
    {
        const sim::DemoTerminal& terminal = backend.pair();
        shift = sim::tillBooks(backend.server.tenant()).openSession(terminal.id, u"2026-01-15T12:00:00Z"_s).id;
        db::Database& db = temp.db();
        // Effective on the day the clock shows. The rate query reads this row, and its date is
        // what the registered sale must carry.
        db.execute(u"INSERT INTO exchange_rates (id, currency_from, currency_to, source, rate, effective_date) "
                   "VALUES ('r1', 'USD', 'VES', 'BCV', 40, '2026-01-15')"_s);
        // The drawer's single 5 dollar bill, the same one that sellWithChange later hands out as
        // change.
        data::NewCashBill five;
        five.cashSessionId = shift;
        five.denomination = 5;
        five.direction = u"in"_s;
        five.reason = u"apertura"_s;
        data::recordCashBills(db, { five });

        PosStoreContext store { clock };
        store.storage = &storage;
        store.db = &db;
        store.cache = &cache;
        // Numbered ids keep the run repeatable.
        store.newUuid = [this] { return u"uuid-%1"_s.arg(++uuids); };
        // The shift is handed over as a function that reads the member at each call, so clearing
        // it later looks to the session like a closed shift. It captures this, so the fixture must
        // stay where it was built.
        session = std::make_unique<SaleSession>(SaleSessionContext { store,
            PosStoreOptions { terminal.branchId, terminal.id, u"Ana"_s, false }, &db, [this] { return shift; } });
        rate = std::make_unique<RateQuery>(cache, db, clock, timers, u"USD"_s);
        session->setRateQuery(rate.get());
        // Set by hand to the same 40 as the database row, so the store can price a sale without
        // waiting for the query.
        session->store().setRate(40);

        CheckoutServices services { db, clock, backend.client, connectivity, notices, *session };
        services.branchId = terminal.branchId;
        services.terminalId = terminal.id;
        services.terminalCode = u"CAJA-01"_s;
        services.userId = u"u-1"_s;
        CheckoutPrompts prompts;
        // Answers at once with Defer, so the checkout never waits for a cashier. The lambda
        // captures nothing, which keeps its coroutine independent of the lambda's own lifetime.
        prompts.chooseDocument = [](QList<DocumentOption>) -> QCoro::Task<DocumentChoice> {
            co_return DocumentChoice { DocumentChoice::Kind::Defer, {} };
        };
        prompts.showResult = [this](SaleResult sale) { results << sale; };
        checkout = std::make_unique<Checkout>(services, prompts);
    }

    // Two units of 10 USD paid with 30 in cash: 10 of change, as the drawer's 5 bill and the rest by transfer.
    void sellWithChange(const QString& reference)
    {
        PosStore& store = session->store();
        store.tryAddProduct(catalogItem(u"A"_s, 10, 5), AddRequest { {}, {}, 2 });
        store.assignCustomerByDoc(u"V-1"_s);
        // 30 paid against 2 x 10 leaves 10 of change: one 5 bill, and the other 5 dollars as 200
        // Bs by transfer. A failed QVERIFY returns from this helper alone; the calling test
        // carries on.
        QVERIFY(store.addPayment(u"EFECTIVO_USD"_s, 30, u"billetes"_s));
        session->chooseUsdBills({ { 5, 1 } });
        session->chooseRestMethod(kRestTransferencia);
        session->editRestReference(reference);
    }

    // Picks out the errors, so notices of other kinds do not disturb the exact comparisons in the
    // tests.
    QStringList errors() const
    {
        QStringList found;
        for (const auto& notice : notices.all()) {
            if (notice.kind == NoticeKind::Error)
                found << notice.text;
        }
        return found;
    }

    // Returns a reference into the server's books, so a call after the checkout sees the sales as
    // they stand then.
    QList<sim::TillBooks::Record>& serverSales() { return sim::tillBooks(backend.server.tenant()).sales; }
    // Counts rows, not pieces. The opening bill went in with direction "in" and stays out of the
    // count.
    int billsOut()
    {
        return temp.db().select(u"SELECT 1 FROM cash_bills WHERE direction = 'out' AND reason = 'change'"_s).size();
    }

    // Declaration order is construction order: backend precedes storage, whose file lives in its
    // directory, and clock precedes the objects built on it. Destruction runs backwards, so the
    // checkout goes before the session, and the session before the rate query and the database it
    // uses.
    BackendFixture backend;
    ManualClock clock;
    sync::ManualTimers timers;
    sync::Connectivity connectivity;
    QueryCache cache;
    Notices notices;
    LocalStorage storage;
    TempDatabase temp;
    QString shift;
    int uuids = 0;
    std::unique_ptr<RateQuery> rate;
    std::unique_ptr<SaleSession> session;
    std::unique_ptr<Checkout> checkout;
    QList<SaleResult> results;
};

} // namespace

class TestCheckoutSession : public QObject
{
    Q_OBJECT

private slots:
    // F2 reads the sale from the session: the shift, the day's rate with its date, and the change as the
    // cashier composed it go into the record; the bill handed out leaves the drawer and the session is free.
    void saleGoesOutAsTheSessionHoldsIt()
    {
        SessionCheckout f;
        // The rate arrives asynchronously, and a checkout without one is refused, so the event
        // loop runs until it is there.
        QVERIFY(QTest::qWaitFor([&] { return f.rate->value().has_value(); }, 5000));
        f.sellWithChange(u"0042"_s);
        // Connected before the checkout starts; a later spy would miss the signal.
        QSignalSpy drawer(f.checkout.get(), &Checkout::drawerChanged);

        await(f.checkout->handleCheckout());
        QCOMPARE(f.errors(), QStringList());
        QCOMPARE(f.serverSales().size(), 1);
        const QJsonObject body = f.serverSales().first().body;
        QCOMPARE(body.value(u"cashSessionId"_s).toString(), f.shift);
        QCOMPARE(body.value(u"exchangeRateUsdBs"_s).toDouble(), 40.0);
        QCOMPARE(body.value(u"exchangeRateDate"_s).toString(), u"2026-01-15"_s);
        // Just the bill handed out; the other half of the change shows up as the rest method and
        // its reference.
        QCOMPARE(body.value(u"changeUsdGiven"_s).toDouble(), 5.0);
        QCOMPARE(body.value(u"changeRestMethod"_s).toString(), kRestTransferencia);
        QCOMPARE(body.value(u"changeRestReference"_s).toString(), u"0042"_s);
        QCOMPARE(f.billsOut(), 1);
        QCOMPARE(drawer.size(), 1);

        QCOMPARE(f.results.size(), 1);
        QVERIFY(!f.results.first().isPending);
        // The session must be empty and the checkout idle again, or the next sale would inherit
        // lines or change.
        QVERIFY(f.session->state().lines.isEmpty());
        QVERIFY(!f.session->change());
        QVERIFY(!f.checkout->processing());
    }

    // What the session lacks stops F2 before anything is asked, printed or queued, and keeps the sale.
    void sessionStopsTheCheckout_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("error");
        // The first value is a key that the slot compares to decide what to take away, so a new
        // row needs a matching branch there.
        QTest::newRow("reference") << u"reference"_s << u"Cargue la referencia de la transferencia."_s;
        QTest::newRow("rate") << u"rate"_s << u"No hay tasa USD/Bs vigente. Espere a que cargue antes de facturar."_s;
        QTest::newRow("shift") << u"shift"_s << u"No hay sesión de caja abierta."_s;
    }

    void sessionStopsTheCheckout()
    {
        QFETCH(QString, missing);
        QFETCH(QString, error);
        SessionCheckout f;
        // Only the query is detached. The store keeps its rate of 40, so the sale and its change
        // can still be composed and the refusal comes from the checkout.
        if (missing != u"rate")
            QVERIFY(QTest::qWaitFor([&] { return f.rate->value().has_value(); }, 5000));
        else
            f.session->setRateQuery(nullptr);
        if (missing == u"shift")
            f.shift.clear();
        // The rows for rate and shift get a good reference, so each one can fail for its own
        // reason alone.
        f.sellWithChange(missing == u"reference" ? QString() : u"0042"_s);

        await(f.checkout->handleCheckout());
        // The whole list is compared: one error, with no second complaint behind it.
        QCOMPARE(f.errors(), QStringList { error });
        QCOMPARE(f.serverSales().size(), 0);
        QCOMPARE(f.billsOut(), 0);
        QCOMPARE(f.results.size(), 0);
        // Two units share one line. Sale and change both remain, so the cashier can correct what
        // is lacking and press F2 again.
        QCOMPARE(f.session->state().lines.size(), 1);
        QVERIFY(f.session->change());
    }
};

QTEST_GUILESS_MAIN(TestCheckoutSession)
#include "test_checkout_session.moc"
