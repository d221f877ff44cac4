/*
 * Exercises the session around a sale: the cart store, the planned change, the refund picks, and
 * the rules for clearing a sale or removing a payment. SessionFixture wires a real store to a
 * temporary database, with fixed ids for branch, till and shift. Tests act on the store or on the
 * session and then read the session's answers, since a change made in the store must show up in
 * the change plan. The drawer is the exception: bills written to the database stay unseen until
 * the session reads it again. Permissions and refusals are asked for as values, with no dialogs.
 */
#include "core_await.h"
#include "pos_fixtures.h"
#include "temp_database.h"

#include "core/notices.h"
#include "core/query_cache.h"
#include "data/banknotes_repository.h"
#include "platform/local_storage.h"
#include "pos/sale_session.h"

#include <QTemporaryDir>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// A round rate, so that 10 USD is 400 Bs.
constexpr double kRate = 40;
// Used both as the session's current shift and as the shift of the bills put in the drawer. If the
// two differed, the stock read would not find them.
const QString kShift = u"S1"_s;

// Members are built from the top and destroyed from the bottom. The session comes last because it
// holds pointers to the storage, database and cache above it, and so must go first.
struct SessionFixture
{
    SessionFixture()
        : storage(dir.filePath(u"local-storage.json"_s))
        , cache(clock)
        , notices(clock)
    {
        PosStoreContext store { clock };
        store.storage = &storage;
        store.db = &temp.db();
        store.cache = &cache;
        // Counted ids, uuid-1, uuid-2 and so on, make a run repeatable.
        store.newUuid = [this] { return u"uuid-%1"_s.arg(++uuids); };
        session = std::make_unique<SaleSession>(SaleSessionContext {
            store, PosStoreOptions { u"B1"_s, u"T1"_s, u"Ana"_s, false }, &temp.db(), [] { return kShift; } });
        session->store().setRate(kRate);
    }

    // Writes one incoming row per bill straight to the database. The session is not told, so a
    // test that wants the new stock seen must call drawerChanged().
    void putInDrawer(double denomination, int count)
    {
        QList<data::NewCashBill> bills;
        for (int i = 0; i < count; ++i) {
            data::NewCashBill bill;
            bill.cashSessionId = kShift;
            bill.denomination = denomination;
            bill.direction = u"in"_s;
            bill.reason = u"apertura"_s;
            bills << bill;
        }
        data::recordCashBills(temp.db(), bills);
    }

    // Two units of 10 USD paid with 30 in cash: 10 of change, to go out as one 5 bill and the rest by transfer.
    void sellWithChange()
    {
        // The order matters: the change exists only after the payment, and bills and rest method
        // are choices about that change. One 5 bill leaves 5 USD, 200 Bs at 40, for the transfer.
        PosStore& store = session->store();
        store.tryAddProduct(catalogItem(u"A"_s, 10, 5), AddRequest { {}, {}, 2 });
        store.assignCustomerByDoc(u"V-1"_s);
        // A failed check here leaves just this helper; the test is marked as failed, but its
        // caller runs on.
        QVERIFY(store.addPayment(u"EFECTIVO_USD"_s, 30, u"billetes"_s));
        store.ensureSaleIdentity([] { return std::optional<QString>(u"7000042"_s); });
        session->chooseUsdBills({ { 5, 1 } });
        session->chooseRestMethod(kRestTransferencia);
        session->editRestReference(u"0042"_s);
    }

    QTemporaryDir dir;
    ManualClock clock;
    LocalStorage storage;
    TempDatabase temp;
    QueryCache cache;
    Notices notices;
    int uuids = 0;
    std::unique_ptr<SaleSession> session;
};

} // namespace

class TestSaleSession : public QObject
{
    Q_OBJECT

private slots:
    // Every way a sale ends or comes back leaves the sale's parts in one agreed state.
    void endingsKeepOrResetTheWholeSale_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("saleKept"); // lines, payments, customer
        QTest::addColumn<bool>("identityKept");
        QTest::addColumn<bool>("changePlanned");
        QTest::addColumn<int>("parked");
        QTest::addColumn<int>("invoices");

        QTest::newRow("complete") << u"complete"_s << false << false << false << 0 << 1;
        QTest::newRow("clear") << u"clear"_s << false << false << false << 0 << 0;
        // changePlanned is true because the restored sale still owes change, so a plan exists, but
        // with none of the earlier choices in it.
        QTest::newRow("park") << u"park"_s << false << false << false << 1 << 0;
        // A sale parked here comes back with its identity; the way the change goes is chosen again.
        QTest::newRow("restore") << u"restore"_s << true << true << true << 0 << 0;
    }

    void endingsKeepOrResetTheWholeSale()
    {
        QFETCH(QString, ending);
        QFETCH(bool, saleKept);
        QFETCH(bool, identityKept);
        QFETCH(bool, changePlanned);
        QFETCH(int, parked);
        QFETCH(int, invoices);

        SessionFixture f;
        f.sellWithChange();
        SaleSession& session = *f.session;
        PosStore& store = session.store();
        // The starting point must hold all the parts, or finding them empty at the end would prove
        // nothing.
        QVERIFY(session.change());
        QCOMPARE(session.change()->usdBills, (QMap<int, int> { { 5, 1 } }));
        QCOMPARE(session.change()->restReference, u"0042"_s);

        if (ending == u"complete") {
            store.setChangeOut(std::nullopt, std::nullopt);
            store.finalizeSale();
        } else if (ending == u"clear") {
            session.clear();
        } else {
            // Restoring needs a parked sale, so that row parks first and then brings back the
            // first suspended ticket. That is why it expects 0 parked at the end.
            session.park(u"SRA ANA"_s);
            if (ending == u"restore")
                QVERIFY(await(session.restore(f.notices, {}, {}, store.state().suspendedTickets.first().id)));
        }

        const PosState& state = store.state();
        QCOMPARE(!state.lines.isEmpty(), saleKept);
        QCOMPARE(!state.payments.isEmpty(), saleKept);
        QCOMPARE(state.customer.has_value(), saleKept);
        QCOMPARE(state.saleIdentity.has_value(), identityKept);
        // No ending keeps the choices or a record of change paid out, not even the one that brings
        // the sale back.
        QVERIFY(state.changeChoice.isEmpty());
        QVERIFY(!state.changeOutAttempt && !state.changeOutResult);
        QCOMPARE(session.change().has_value(), changePlanned);
        if (changePlanned) {
            QVERIFY(session.change()->usdBills.isEmpty());
            QVERIFY(session.change()->restReference.isEmpty());
            // The transfer chosen before parking is gone, and the rest falls back to cash in
            // bolívares.
            QCOMPARE(session.change()->plan.restMethod, kRestEfectivoBs);
        }
        QCOMPARE(state.suspendedTickets.size(), parked);
        QCOMPARE(state.invoicesDb.size(), invoices);
        QVERIFY(session.refundPicks().isEmpty());
    }

    // The refund picks belong to the return: none outside it, gone when it ends either way.
    void refundPicksLiveOnlyInAReturn_data()
    {
        QTest::addColumn<bool>("finish");
        QTest::newRow("registered") << true;
        QTest::newRow("cancelled") << false;
    }

    void refundPicksLiveOnlyInAReturn()
    {
        QFETCH(bool, finish);
        SessionFixture f;
        SaleSession& session = *f.session;
        // With no return active the pick is dropped without a word, and it does not come back once
        // a return begins.
        session.pickRefundBills({ u"bill-1"_s });
        QVERIFY(session.refundPicks().isEmpty());

        // Two units are loaded so that the quantity can go down to 1 below without emptying the
        // return.
        session.store().beginReturnWithInvoice(
            LocalInvoice { u"201"_s, InvoiceCustomer { u"V-1"_s, u"Ana"_s }, { posLine(u"A"_s, 2) } });
        session.pickRefundBills({ u"bill-1"_s });
        QCOMPARE(session.refundPicks(), QStringList { u"bill-1"_s });
        // A change of the return's lines keeps them.
        session.store().setQty(u"A"_s, 1);
        QCOMPARE(session.refundPicks(), QStringList { u"bill-1"_s });

        if (finish)
            session.store().finalizeReturn();
        else
            session.store().cancelReturn();
        QVERIFY(!session.state().returnMode.active);
        QVERIFY(session.refundPicks().isEmpty());
    }

    // The drawer is read when a sale first owes change and when it is said to have moved, never on every
    // change of the cart; bills chosen for a larger change stop going out once a payment leaves.
    void changePlanFollowsTheSaleAndTheDrawer()
    {
        SessionFixture f;
        // Two 5 bills are recorded before the sale starts, so they are what the first reading
        // finds.
        f.putInDrawer(5, 2);
        SaleSession& session = *f.session;
        PosStore& store = session.store();
        QVERIFY(!session.change());
        f.sellWithChange();
        QVERIFY(session.change());
        // Stock and choice are different maps: two 5 bills lie in the drawer, and one of them is
        // planned to go out.
        QCOMPARE(session.change()->usdStock, (QMap<int, int> { { 5, 2 } }));
        QCOMPARE(session.change()->plan.usdGiven, 5);
        QCOMPARE(session.change()->plan.restMethod, kRestTransferencia);

        // The new 20 bill must not appear after the edit that follows. The reference changes at
        // once, while the stock stays as first read until drawerChanged().
        f.putInDrawer(20, 1);
        session.editRestReference(u"0043"_s);
        QCOMPARE(session.change()->restReference, u"0043"_s);
        QCOMPARE(session.change()->usdStock, (QMap<int, int> { { 5, 2 } }));
        session.drawerChanged();
        QCOMPARE(session.change()->usdStock, (QMap<int, int> { { 5, 2 }, { 20, 1 } }));

        // What the panel reads beside the sale: the drawer's expected cash and the rounding.
        session.setChangeInputs({ ChangeRoundingConfig {}, DrawerCash { 3, 0 }, false });
        QCOMPARE(session.change()->availableUsd, 33.0);
        QVERIFY(!session.change()->online);

        // 4 of change now: the 5 bill chosen for 10 no longer goes out.
        const qint64 cash = store.state().payments.first().id;
        store.removePayment(cash);
        // 24 paid for 20 leaves 4. A 5 bill would give back too much, so the choice is dropped,
        // not just left out of the sum.
        QVERIFY(store.addPayment(u"EFECTIVO_USD"_s, 24, u"billetes"_s));
        QCOMPARE(session.change()->plan.usdGiven, 0);
        QVERIFY(session.change()->usdBills.isEmpty());

        // With no payment left nothing is owed back, and the plan disappears instead of turning
        // into a zero.
        store.removePayment(store.state().payments.first().id);
        QVERIFY(!session.change());
    }

    // Clearing: what stops it, which permission lets it go, and a payment that arrived during the PIN.
    void clearingRules_data()
    {
        QTest::addColumn<QString>("sale");
        QTest::addColumn<bool>("checkoutRunning");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("text");

        // An empty sale and a return are refused with an empty text: nothing is to be done, and
        // there is nothing to tell the cashier.
        QTest::newRow("empty") << u"empty"_s << false << true << QString();
        QTest::newRow("return") << u"return"_s << false << true << QString();
        QTest::newRow("cash") << u"cash"_s << false << false << QString();
        QTest::newRow("checkout running")
            << u"cash"_s << true << true << u"Espere: se está emitiendo el documento fiscal."_s;
        QTest::newRow("card charge") << u"card"_s << false << true
                                     << u"Esta venta tiene cobros con tarjeta o pagos validados: quítelos de la "
                                        "lista de pagos (se anulan) antes de limpiar la venta."_s;
        QTest::newRow("change out") << u"changeOut"_s << false << true << kChangeAlreadyOutText;
    }

    void clearingRules()
    {
        QFETCH(QString, sale);
        QFETCH(bool, checkoutRunning);
        QFETCH(bool, refused);
        QFETCH(QString, text);

        SessionFixture f;
        SaleSession& session = *f.session;
        PosStore& store = session.store();
        if (sale == u"return")
            store.beginReturnWithInvoice(LocalInvoice { u"201"_s, {}, { posLine(u"A"_s, 1) } });
        // The cash, card and change-out rows share this base of one line and 5 USD in cash; the
        // blocks below add what makes a row refuse.
        if (sale != u"empty" && sale != u"return") {
            store.tryAddProduct(catalogItem(u"A"_s));
            QVERIFY(store.addPayment(u"EFECTIVO_USD"_s, 5, {}));
        }
        if (sale == u"card") {
            PaymentExtra extra;
            // The charge id is what marks a payment as taken by the card terminal.
            extra.terminalChargeId = u"ch-1"_s;
            QVERIFY(store.addPayment(u"TDD"_s, 5, {}, extra));
        }
        if (sale == u"changeOut")
            store.setChangeOut(ChangeOutAttempt { u"att-1"_s, 40 }, QJsonObject { { u"estado"_s, u"enviado"_s } });

        // The second argument says whether the sale is stuck. It is false throughout this table;
        // the next test covers the other case.
        const auto refusal = session.clearRefusal(checkoutRunning, false);
        QCOMPARE(refusal.has_value(), refused);
        if (refusal)
            QCOMPARE(refusal->text, text);
        else
            QCOMPARE(session.clearPinRequest(false).permission, u"pos.line.remove"_s);
    }

    void stuckSaleIsLetGoOnlyBehindTheVoidPermission()
    {
        SessionFixture f;
        SaleSession& session = *f.session;
        PosStore& store = session.store();
        store.tryAddProduct(catalogItem(u"A"_s));
        store.setChangeOut(ChangeOutAttempt { u"att-1"_s, 40 }, QJsonObject { { u"estado"_s, u"enviado"_s } });
        // The same change-out that blocks clearing in the table above lets the sale go once it is
        // stuck, at the price of a different permission.
        QVERIFY(!session.clearRefusal(false, true));
        QCOMPARE(session.clearPinRequest(true).permission, u"pos.void"_s);
        // The last two arguments are whether the sale was stuck when the PIN was asked and whether
        // it still is. The state is checked again because it can move while the supervisor types.
        QVERIFY(session.stillClearable(false, true, true));
        // The server took the sale while the PIN was asked: it is no longer stuck, and stays.
        QVERIFY(!session.stillClearable(false, true, false));
        // A card charge that arrived meanwhile keeps the sale.
        PaymentExtra extra;
        extra.terminalChargeId = u"ch-1"_s;
        QVERIFY(store.addPayment(u"TDD"_s, 5, {}, extra));
        QVERIFY(!session.stillClearable(false, true, true));

        // clear() applies none of these rules itself: it empties the sale just found not
        // clearable, change record included. Callers have to ask first.
        session.clear();
        QVERIFY(store.state().lines.isEmpty());
        QVERIFY(!store.state().changeOutResult);
    }

    // Which way each payment leaves the sale.
    void paymentRemoval_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("changeOut");
        QTest::addColumn<bool>("stuck");
        QTest::addColumn<int>("removal");

        // The enum travels as an int, so a mismatch is printed as the number of the enumerator.
        const auto row = [](const char* name, const QString& kind, bool changeOut, bool stuck, PaymentRemoval r) {
            QTest::newRow(name) << kind << changeOut << stuck << int(r);
        };
        row("cash", u"cash"_s, false, false, PaymentRemoval::Drop);
        row("card", u"card"_s, false, false, PaymentRemoval::VoidOnTerminal);
        row("validated", u"validated"_s, false, false, PaymentRemoval::LeaveValidated);
        // Once change has gone out, cash and card payments are held, because the change was worked
        // out from them. Being stuck frees the card and the validated payment, but never the cash.
        row("cash after change", u"cash"_s, true, false, PaymentRemoval::Refused);
        row("card after change", u"card"_s, true, false, PaymentRemoval::Refused);
        row("cash of a stuck sale", u"cash"_s, true, true, PaymentRemoval::Refused);
        row("card of a stuck sale", u"card"_s, true, true, PaymentRemoval::VoidOnTerminal);
        row("validated of a stuck sale", u"validated"_s, true, true, PaymentRemoval::LeaveValidated);
    }

    void paymentRemoval()
    {
        QFETCH(QString, kind);
        QFETCH(bool, changeOut);
        QFETCH(bool, stuck);
        QFETCH(int, removal);

        SessionFixture f;
        SaleSession& session = *f.session;
        PosStore& store = session.store();
        store.tryAddProduct(catalogItem(u"A"_s));
        PaymentExtra extra;
        // The ids decide, not the method: the card and validated rows are both TDD and differ just
        // in which id they carry.
        if (kind == u"card")
            extra.terminalChargeId = u"ch-1"_s;
        if (kind == u"validated")
            extra.paymentValidationId = u"val-1"_s;
        QVERIFY(store.addPayment(kind == u"cash" ? u"EFECTIVO_USD"_s : u"TDD"_s, 5, {}, extra));
        if (changeOut)
            store.setChangeOut(ChangeOutAttempt { u"att-1"_s, 40 }, QJsonObject { { u"estado"_s, u"enviado"_s } });
        const qint64 id = store.state().payments.first().id;
        QCOMPARE(int(session.paymentRemoval(id, stuck)), removal);
        // The sale has one payment, so the next id belongs to none. NotFound is expected in each
        // row, even after change went out, so the lookup comes before the other rules.
        QCOMPARE(int(session.paymentRemoval(id + 1, stuck)), int(PaymentRemoval::NotFound));
    }
};

QTEST_GUILESS_MAIN(TestSaleSession)
#include "test_sale_session.moc"
