/*
 * Drives a PosStore through whole till operations and checks what it keeps, refuses and reports.
 * Each test builds a StoreFixture, opens a store from it, calls the store as a cashier's actions
 * would and reads state() back. The open cart is kept as JSON text under kPosStateKey in a local
 * storage file, while parked sales are rows in a database table, so tests of survival look at both
 * places. The fixture outlives every store it opens: a store is destroyed or replaced, restart()
 * reads the file again, and the second store shows what was really saved.
 */
#include "pos_fixtures.h"
#include "temp_database.h"

#include "core/query_cache.h"
#include "data/parked_sales_repository.h"
#include "platform/local_storage.h"
#include "pos/change_breakdown.h"
#include "pos/parked_sale.h"
#include "pos/pos_persistence.h"
#include "pos/pos_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Everything a store depends on, made predictable: a clock moved by hand, a constant random draw
// and numbered uuids. What the store sends outward ends up in errors and uploads, where a test can
// count it.
struct StoreFixture
{
    StoreFixture()
        : storage(std::make_unique<LocalStorage>(dir.filePath(u"local-storage.json"_s)))
        , cache(clock)
    { }

    // The store gets raw pointers to the fixture's members and lambdas that capture this. The
    // fixture therefore has to be declared before the store in a test, so that it is destroyed
    // after it.
    PosStoreContext context()
    {
        PosStoreContext c { clock };
        c.storage = storage.get();
        c.db = &temp.db();
        c.cache = &cache;
        // With a clock that stands still, a constant draw means that time plus chance can't tell
        // two generated ids apart. paymentIdsNeverCollide depends on this.
        c.random = [this] { return randomDraw; };
        // The counter is raised before use, so the first uuid is "uuid-1". It belongs to the
        // fixture, not to the store, and goes on counting across restart().
        c.newUuid = [this] { return u"uuid-%1"_s.arg(++uuids); };
        c.notifyError = [this](const QString& text) { errors << text; };
        c.uploadSnapshots = [this] { ++uploads; };
        return c;
    }

    // The last option is off here. configuredMethodsDecideLabelAndCurrency switches it on before
    // it expects an IGTF amount.
    std::unique_ptr<PosStore> open(const QString& terminal = u"T1"_s)
    {
        return std::make_unique<PosStore>(context(), PosStoreOptions { u"B1"_s, terminal, u"Ana"_s, false });
    }

    // A new start of the program: the storage file is read again.
    std::unique_ptr<PosStore> restart()
    {
        // The new LocalStorage is built before the assignment destroys the old one. What a test
        // has written must already be in the file at this moment to be seen by the next store.
        storage = std::make_unique<LocalStorage>(dir.filePath(u"local-storage.json"_s));
        return open();
    }

    // Members are initialised in this order, whatever the constructor's list says: dir must come
    // before storage, which takes a path in it, and clock before cache. Destruction runs
    // backwards, so the directory is removed last.
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<LocalStorage> storage;
    TempDatabase temp;
    QueryCache cache;
    double randomDraw = 0.5;
    int uuids = 0;
    QStringList errors;
    int uploads = 0;
};

} // namespace

// Qt Test runs each private slot as a test of its own. A slot ending in _data fills a table, and
// the slot of the same name without the ending then runs once for each row, with a fresh fixture.
class TestPosStore : public QObject
{
    Q_OBJECT

private slots:
    // Fills every part of a sale that has to outlive a crash or a closed program, destroys the
    // store at the end of the inner block, and compares the parts one by one in a second store.
    void restartRestoresTheSaleWithItsIdentity()
    {
        StoreFixture f;
        {
            auto store = f.open();
            store->tryAddProduct(catalogItem(u"A"_s, 10, 5));
            store->assignCustomerByDoc(u"V-1"_s);
            QVERIFY(store->addPayment(u"EFECTIVO_USD"_s, 4, u"billetes"_s));
            store->authorizeStockOverride(u"A"_s, Authorization { {}, u"sup"_s, {}, u"conteo"_s });
            // The callback supplies the provisional number and the store adds a uuid from newUuid.
            // Both together are the identity that must not change for the rest of this sale.
            const auto identity = store->ensureSaleIdentity([] { return std::optional<QString>(u"7000042"_s); });
            QCOMPARE(identity->provisionalNumber, u"7000042"_s);
            store->setChangeOut(
                ChangeOutAttempt { u"att-9"_s, 87.6 }, QJsonObject { { u"estado"_s, u"no_se_sabe"_s } });
            // No event loop ran: the identity and the attempt were written before returning.
            QVERIFY(f.storage->getItem(kPosStateKey)->contains(u"att-9"_s));
            // The choice of change is followed by an explicit flush(), unlike the identity and the
            // attempt above, whose text is looked for in storage before any flush.
            store->setChangeChoice(ChangeChoice { { { 5, 1 } }, { u"bill-7"_s }, u"TRANSFERENCIA"_s, u"0042"_s });
            store->flush();
        }
        auto store = f.restart();
        const PosState& state = store->state();
        QCOMPARE(state.lines.size(), 1);
        QCOMPARE(state.customer->doc, u"V-1"_s);
        QCOMPARE(state.payments.size(), 1);
        QVERIFY(state.stockOverrides.contains(u"A"_s));
        // "uuid-1" shows that the identity took the first uuid of the fixture: none of the calls
        // before it had drawn one.
        QCOMPARE(state.saleIdentity, std::optional(SaleIdentity { u"uuid-1"_s, u"7000042"_s }));
        QCOMPARE(state.changeOutAttempt->clientUuid, u"att-9"_s);
        QCOMPARE(state.changeOutResult->value(u"estado"_s).toString(), u"no_se_sabe"_s);
        QCOMPARE(state.changeChoice, (ChangeChoice { { { 5, 1 } }, { u"bill-7"_s }, u"TRANSFERENCIA"_s, u"0042"_s }));
        QVERIFY(state.catalog.isEmpty()); // caches are not stored

        // The held identity is the sale's: no second number is drawn.
        bool drew = false;
        // The callback would hand out 7000043 and set drew. Neither may happen, because a second
        // number for the same sale would leave 7000042 used by nothing.
        store->ensureSaleIdentity([&drew] {
            drew = true;
            return std::optional<QString>(u"7000043"_s);
        });
        QVERIFY(!drew);
        QCOMPARE(store->state().saleIdentity->provisionalNumber, u"7000042"_s);
    }

    // Each row breaks the stored text at another depth: the schema number, the JSON syntax, the
    // type of the state, the type of one field, and the range of a number.
    void unreadableStoredStateStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("older schema") << QByteArray(
            R"({"schemaVersion":1,"state":{"lines":[{"productId":"A","quantity":1}]}})");
        QTest::newRow("not JSON") << QByteArray("{lines:");
        QTest::newRow("state not an object") << QByteArray(R"({"schemaVersion":2,"state":[]})");
        QTest::newRow("a line of the wrong shape")
            << QByteArray(R"({"schemaVersion":2,"state":{"lines":[{"productId":"A","quantity":"uno"}]}})");
        QTest::newRow("payments not a list") << QByteArray(R"({"schemaVersion":2,"state":{"payments":{}}})");
        // 1e300 is valid JSON but far beyond qint64, and converting such a double to an integer is
        // undefined in C++. The value has to be refused by its range, not by what a cast makes of
        // it.
        QTest::newRow("a counter no integer holds")
            << QByteArray(R"({"schemaVersion":2,"state":{"invoiceCounter":1e300}})");
    }

    // One unreadable part rejects the whole state, unlike restoredSaleIsCheckedAsTyped, where the
    // text has the right shape and only the offending line or payment goes.
    void unreadableStoredStateStartsEmpty()
    {
        QFETCH(QByteArray, stored);
        StoreFixture f;
        f.storage->setItem(kPosStateKey, QString::fromUtf8(stored));
        auto store = f.restart();
        QVERIFY(store->state().lines.isEmpty());
        // 200 is where the counter starts when nothing was restored, which makes the first invoice
        // 201, as changeSignalSaysWhat shows.
        QCOMPARE(store->state().invoiceCounter, qint64(200));
        // QTRY_COMPARE runs the event loop until the lists match or time is up. The notice need
        // not have been given when the constructor returns.
        QTRY_COMPARE(f.errors, QStringList { kUnreadableSaleText });
    }

    // A hand-edited or damaged saved sale is held to the rules of what is typed: what fails them is dropped
    // with a notice, what passes comes back, and a payment's currency is its method's again.
    void restoredSaleIsCheckedAsTyped_data()
    {
        // The columns lines and payments are the counts expected after loading, 1 or 0. No row
        // spoils both parts, so each one also shows that a bad line leaves the payment alone and
        // the other way round.
        QTest::addColumn<QJsonObject>("line");
        QTest::addColumn<QJsonObject>("payment");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("payments");
        const QJsonObject line { { u"productId"_s, u"A"_s }, { u"name"_s, u"Atamel"_s }, { u"unitPrice"_s, 2.5 },
            { u"vatRate"_s, 0.16 }, { u"quantity"_s, 2 }, { u"discount"_s, 0.1 }, { u"promoDiscount"_s, 0.1 } };
        const QJsonObject payment { { u"id"_s, 1 }, { u"method"_s, u"EFECTIVO_USD"_s }, { u"amountUSD"_s, 5 },
            { u"isFx"_s, true } };
        // The object is taken by value, so each row changes a copy and the sound line and payment
        // stay as they are for the next rows.
        const auto with = [](QJsonObject o, const QString& key, const QJsonValue& value) {
            o.insert(key, value);
            return o;
        };
        QTest::newRow("sound") << line << payment << 1 << 1;
        QTest::newRow("unknown method") << line << with(payment, u"method"_s, u"BITCOIN_X"_s) << 1 << 0;
        QTest::newRow("negative payment") << line << with(payment, u"amountUSD"_s, -5) << 1 << 0;
        // Both keys are set on purpose: the method is now one paid in bolívares and the dollar
        // amount is still a valid 5, so the typed -100 is the only thing to refuse.
        QTest::newRow("negative Bs typed")
            << line << with(with(payment, u"method"_s, u"EFECTIVO_BS"_s), u"enteredBs"_s, -100) << 1 << 0;
        QTest::newRow("negative line") << with(line, u"quantity"_s, -2) << payment << 0 << 1;
        QTest::newRow("negative price") << with(line, u"unitPrice"_s, -2.5) << payment << 0 << 1;
        QTest::newRow("discount above 100 %") << with(line, u"discount"_s, 1.5) << payment << 0 << 1;
        QTest::newRow("absurd quantity") << with(line, u"quantity"_s, 1e9) << payment << 0 << 1;
        // 1.5 is refused because nothing in the stored line says that the product is sold by
        // weight. A fraction alone is not wrong.
        QTest::newRow("half a unit not sold by weight") << with(line, u"quantity"_s, 1.5) << payment << 0 << 1;
        // 5 units against an authorisation for 2: the limit of the prescription is applied on
        // loading too, and the line is dropped, not cut down to 2.
        QTest::newRow("beyond its prescription")
            << with(with(line, u"quantity"_s, 5), u"prescriptionAuthorizedQty"_s, 2) << payment << 0 << 1;
        // Expected to come back 1 and 1: a wrong currency flag doesn't cost the payment. The flag
        // is worked out again from EFECTIVO_USD and ends up true.
        QTest::newRow("currency flag edited") << line << with(payment, u"isFx"_s, false) << 1 << 1;
    }

    void restoredSaleIsCheckedAsTyped()
    {
        QFETCH(QJsonObject, line);
        QFETCH(QJsonObject, payment);
        QFETCH(int, lines);
        QFETCH(int, payments);
        StoreFixture f;
        const QJsonObject stored { { u"schemaVersion"_s, 2 },
            { u"state"_s,
                QJsonObject { { u"lines"_s, QJsonArray { line } }, { u"payments"_s, QJsonArray { payment } } } } };
        // The damaged sale goes in through the storage, below the store, since the store's own
        // methods would refuse to build it.
        f.storage->setItem(kPosStateKey, QString::fromUtf8(QJsonDocument(stored).toJson()));
        auto store = f.restart();
        QCOMPARE(store->state().lines.size(), lines);
        QCOMPARE(store->state().payments.size(), payments);
        if (payments > 0)
            QCOMPARE(store->state().payments.first().isFx, true);
        const bool dropped = lines == 0 || payments == 0;
        if (dropped) {
            // One message, however the sale was damaged. It arrives through the event loop, hence
            // the waiting form of the comparison.
            QTRY_COMPARE(f.errors.size(), 1);
            QVERIFY2(f.errors.first().startsWith(u"La venta que quedó guardada traía datos que no son válidos"_s),
                qPrintable(f.errors.first()));
            // What is stored now is the checked sale: the next start has nothing more to say.
            store.reset();
            // Emptied between the two runs, so that the messages of the first start don't mix with
            // those of the second.
            f.errors.clear();
            auto again = f.restart();
            QCOMPARE(again->state().lines.size(), lines);
            QCOMPARE(again->state().payments.size(), payments);
        }
        // Lets pending events run once. For the rows that drop nothing, a message queued while
        // loading would have arrived by now, and the next line expects none.
        QTest::qWait(0);
        QVERIFY(f.errors.isEmpty() || dropped);
    }

    // A stored change choice no panel could have made is dropped; the sale itself comes back.
    void strangeChangeChoiceIsDropped()
    {
        StoreFixture f;
        // There is no 3-dollar bill, so a count of such bills can't have come from the change
        // panel.
        f.storage->setItem(kPosStateKey,
            uR"({"schemaVersion":2,"state":{"lines":[],"changeChoice":{"usdBills":{"3":1},"restMethod":"ZELLE"}}})"_s);
        auto store = f.restart();
        QVERIFY(store->state().changeChoice.isEmpty());
        f.storage->setItem(kPosStateKey,
            uR"({"schemaVersion":2,"state":{"invoiceCounter":250,"changeChoice":{"restMethod":"BITCOIN"}}})"_s);
        store = f.restart();
        QVERIFY(store->state().changeChoice.isEmpty());
        // 250 and not the starting 200: the state was read and only the choice was thrown away, so
        // an unknown method there doesn't make the whole sale unreadable.
        QCOMPARE(store->state().invoiceCounter, qint64(250));
    }

    // Only another customer drops prescription lines, and only then is it said; a sale that ends does not.
    void prescriptionLinesDroppedByAnotherCustomer()
    {
        StoreFixture f;
        auto store = f.open();
        QSignalSpy dropped(store.get(), &PosStore::prescriptionLinesDropped);
        store->assignCustomerByDoc(u"V-1"_s);
        // The prescription item id is what ties line A to the customer's prescription. B is added
        // without a request and is an ordinary line.
        AddRequest rx;
        rx.prescriptionItemId = u"rx-1"_s;
        store->tryAddProduct(catalogItem(u"A"_s, 10, 5), rx);
        store->tryAddProduct(catalogItem(u"B"_s, 10, 5));
        // The same document again is no change of customer, so the prescription line stays and no
        // signal is sent.
        store->assignCustomerByDoc(u"V-1"_s);
        QCOMPARE(dropped.size(), 0);
        // V-2 may not buy on V-1's prescription: A goes, B stays, and the signal is sent once.
        store->assignCustomerByDoc(u"V-2"_s);
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(store->state().lines.size(), 1);
        // Puts a prescription line back, now for V-2, so that finalizeSale() has one to clear. The
        // count stays at 1 because clearing after a sale is not a loss to report.
        store->tryAddProduct(catalogItem(u"A"_s, 10, 5), rx);
        store->finalizeSale();
        QCOMPARE(dropped.size(), 1);
    }

    // Works on the two conversion functions directly, with no store and no file, so a failure here
    // points at the format and not at the timing of writes.
    void slicesOnlyWhatTheScreenNeedsBack()
    {
        PosState state;
        state.lines = { posLine(u"A"_s, 2) };
        state.returnMode = ReturnMode { true, u"T-9"_s };
        state.invoiceCounter = 321;
        // Catalogue and customers are filled in first. Found empty afterwards, they were left out
        // of the text and not merely empty from the start.
        state.catalog = { catalogItem(u"A"_s) };
        state.customerDb.insert(u"V-1"_s, customer(u"V-1"_s));
        const auto restored = restoredState(persistedStateText(state));
        QVERIFY(restored);
        QCOMPARE(restored->lines, state.lines);
        QCOMPARE(restored->returnMode, state.returnMode);
        QCOMPARE(restored->invoiceCounter, qint64(321));
        QVERIFY(restored->catalog.isEmpty() && restored->customerDb.isEmpty());
    }

    // Follows the limits on quantity in turn: stock, what is already in the cart, scanning, the
    // authorised amount of a prescription, and the multiplier that is used up by an add.
    void addingProducts()
    {
        StoreFixture f;
        auto store = f.open();
        store->setMultiplier(3);
        // 3 asked for with 2 in stock: the add succeeds with 2 and says so through capped. The
        // multiplier falls back to 1, so the next product isn't tripled by accident.
        AddOutcome outcome = store->tryAddProduct(catalogItem(u"A"_s, 10, 2));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.added, 2.0);
        QCOMPARE(outcome.finalQty, 2.0);
        QVERIFY(outcome.capped);
        QCOMPARE(store->multiplier(), 1);
        // Stock is still 2, but the cart holds both. The refusal is "sin-cupo" with the quantity
        // already held, while a product with no stock at all gives "agotado" further down.
        outcome = store->tryAddProduct(catalogItem(u"A"_s, 10, 2));
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.reason, u"sin-cupo"_s);
        QCOMPARE(outcome.current, 2.0);

        store->setMultiplier(3);
        // With the last argument true the add only opens the line: 0 units count so far, the 3 are
        // kept as the target, and the line is listed as unscanned.
        outcome = store->tryAddProduct(catalogItem(u"B"_s, 1, 10, true));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.added, 0.0);
        QCOMPARE(findLine(store->state(), u"B"_s)->targetQuantity, std::optional(3.0));
        QCOMPARE(store->unscannedLines().size(), 1);

        outcome = store->tryAddProduct(catalogItem(u"C"_s, 1, 0));
        QCOMPARE(outcome.reason, u"agotado"_s);

        // 5 requested, 10 in stock, 3 authorised: the smallest of the three wins, so 3 are added.
        // The time of authorisation is taken from the fixture's clock.
        AddRequest rx;
        rx.quantity = 5;
        rx.authorizedQty = 3;
        rx.prescriptionItemId = u"item-1"_s;
        rx.authorizingUserId = u"regente"_s;
        outcome = store->tryAddProduct(catalogItem(u"D"_s, 1, 10), rx);
        QCOMPARE(outcome.added, 3.0);
        QCOMPARE(findLine(store->state(), u"D"_s)->authorizedAt, u"2026-01-15T14:00:00.000Z"_s);

        // D has 7 units left in stock, but its 3 authorised ones are in the cart, so there is no
        // room. These refused adds still leave the multiplier at 1.
        store->setMultiplier(2);
        QCOMPARE(store->tryAdd(u"D"_s).reason, u"sin-cupo"_s);
        QCOMPARE(store->tryAdd(u"Z"_s).reason, u"no-product"_s);
        QCOMPARE(store->multiplier(), 1);

        // desired is what the step would give, 2 + 1 = 3, and applied is what the stock of 2
        // allows. The caller can tell the cashier both.
        const QuantityOutcome more = store->increment(u"A"_s);
        QCOMPARE(more.desired, 3.0);
        QCOMPARE(more.applied, 2.0);
        QVERIFY(more.capped);
        QCOMPARE(store->setQty(u"D"_s, 2).applied, 2.0);
    }

    // Too large a value is cut to 500, whereas 0 and NaN are ignored and leave the former value in
    // place. A fraction is cut off, not rounded: 2.9 gives 2.
    void multiplierBounds()
    {
        StoreFixture f;
        auto store = f.open();
        store->setMultiplier(750);
        QCOMPARE(store->multiplier(), 500);
        store->setMultiplier(0);
        QCOMPARE(store->multiplier(), 500);
        store->setMultiplier(std::nan(""));
        QCOMPARE(store->multiplier(), 500);
        store->setMultiplier(2.9);
        QCOMPARE(store->multiplier(), 2);
        store->clearSale();
        QCOMPARE(store->multiplier(), 1);
    }

    void paymentIdsNeverCollide()
    {
        StoreFixture f;
        auto store = f.open();
        // The same millisecond and the same random draw, three times.
        QVERIFY(store->addPayment(u"PAGO_MOVIL"_s, 1, u"ref 1"_s, PaymentExtra { .referenceNumber = u"1"_s }));
        QVERIFY(store->addPayment(u"PAGO_MOVIL"_s, 1, u"ref 2"_s, PaymentExtra { .referenceNumber = u"2"_s }));
        QVERIFY(store->addPayment(u"PAGO_MOVIL"_s, 1, u"ref 3"_s, PaymentExtra { .referenceNumber = u"3"_s }));
        const auto& paid = store->state().payments;
        QCOMPARE(paid.size(), 3);
        QSet<qint64> ids;
        for (const auto& p : paid)
            ids.insert(p.id);
        QCOMPARE(ids.size(), 3);
        // Removal goes by id. Had two payments shared one, this call would take both away and
        // leave 1 instead of 2.
        store->removePayment(paid.at(1).id);
        QCOMPARE(store->state().payments.size(), 2); // only that one

        // After a restart the counter goes on from the stored payments.
        store.reset();
        // Clock and random draw are the same as before the restart, so the larger id of the ZELLE
        // payment can only come from looking at the payments that were read back.
        store = f.restart();
        QVERIFY(store->addPayment(u"ZELLE"_s, 2, u"z"_s));
        QVERIFY(store->state().payments.last().id > store->state().payments.at(1).id);
        QVERIFY(store->state().payments.last().isFx); // a foreign method by its code
        QCOMPARE(store->state().payments.last().methodLabel, data::paymentMethodLabel(u"ZELLE"_s));

        QVERIFY(!store->addPayment(u"ZELLE"_s, 0, u"z"_s));
        QVERIFY(!store->addPayment(u"ZELLE"_s, std::nan(""), u"z"_s));
    }

    void configuredMethodsDecideLabelAndCurrency()
    {
        StoreFixture f;
        auto store = f.open();
        PaymentMethodConfig method;
        method.code = u"DIVISAS"_s;
        method.label = u"Divisas en caja"_s;
        method.isFx = true;
        store->setPaymentMethods({ method });
        // The first three values repeat those of open(), because the options are replaced as a
        // whole. Only the last one changes.
        store->setOptions(PosStoreOptions { u"B1"_s, u"T1"_s, u"Ana"_s, true });
        store->setRate(40);
        store->tryAddProduct(catalogItem(u"A"_s, 10, 5));
        // 10 USD at a rate of 40 is 400 Bs, and 3 % of that is 12 Bs or 0.30 USD, which gives the
        // total of 10.30. The tax is on the 10 of goods: on the 10.30 handed over it would be
        // 12.36 Bs.
        store->addPayment(u"DIVISAS"_s, 10.30, {});
        QCOMPARE(store->state().payments.first().methodLabel, u"Divisas en caja"_s);
        QCOMPARE(store->totals().igtfBs, std::optional(12.0));
        QCOMPARE(store->totals().totalUSD, 10.30);
        QVERIFY(store->isPayable());
    }

    // Parks a sale, reads the table directly, and takes the sale back in a new store, so the row
    // in between is the only carrier of lines and identity.
    void parkedSalesLiveInTheTable()
    {
        StoreFixture f;
        {
            auto store = f.open();
            QVERIFY(store->suspendedReady());
            // An entry must exist before it can be marked invalid. Parking has to mark it, since
            // the money held in parked sales has just changed.
            f.cache.setData({ u"parked-money"_s, u"T1"_s }, 0.0);
            store->tryAddProduct(catalogItem(u"A"_s, 1.25, 5));
            store->setQty(u"A"_s, 3);
            store->assignCustomerByDoc(u"V-12.345.678"_s);
            store->addPayment(u"EFECTIVO_USD"_s, 1, {});
            store->ensureSaleIdentity([] { return std::optional<QString>(u"9000001"_s); });
            store->suspend(u"V-12.345.678"_s);
            QVERIFY(store->state().lines.isEmpty());
            QVERIFY(!store->state().saleIdentity);
            QCOMPARE(f.uploads, 1);
            QVERIFY(f.cache.state({ u"parked-money"_s, u"T1"_s }).invalidated);
        }
        const auto rows = data::listSuspendedTickets(f.temp.db(), u"T1"_s);
        QCOMPARE(rows.size(), 1);
        // The reference is kept without hyphen and dots, V-12.345.678 as V12345678. The total of
        // 3.75 is 3 units at 1.25.
        QCOMPARE(rows.first().refCompact, u"V12345678"_s);
        QCOMPARE(rows.first().totalUsd, 3.75);
        QCOMPARE(rows.first().cashierName, u"Ana"_s);

        auto store = f.restart();
        QCOMPARE(store->state().suspendedTickets.size(), 1);
        const QString id = store->state().suspendedTickets.first().id;
        // Taking a sale back also deletes its row, so it can't be opened a second time from the
        // tray.
        store->recover(id);
        QCOMPARE(store->state().lines.first().quantity, 3.0);
        QCOMPARE(store->state().saleIdentity->provisionalNumber, u"9000001"_s);
        QVERIFY(data::listSuspendedTickets(f.temp.db(), u"T1"_s).isEmpty());

        // A sale taken from another till's tray gets no identity of that till.
        store->suspend(u"REF"_s);
        // Copied by value, since recover() takes the entry out of the list it comes from. The sale
        // parked here still had the number 9000001, so its absence below is due to the last
        // argument.
        const ParkedSale parked = store->state().suspendedTickets.first();
        store->recover(parked.id, parked, true);
        QVERIFY(!store->state().saleIdentity);
    }

    void aFailedParkedSaveTellsTheCashier()
    {
        StoreFixture f;
        auto store = f.open();
        // Dropped after the store has opened, so reading the tray has already worked and only the
        // save can fail.
        f.temp.execRaw(u"DROP TABLE local_suspended_tickets"_s);
        store->tryAddProduct(catalogItem(u"A"_s, 1, 5));
        store->suspend(u"X1"_s);
        // Compared without waiting: the cashier is told before suspend() returns.
        QCOMPARE(f.errors, QStringList { kParkedSaveFailedText });
        QCOMPARE(store->state().suspendedTickets.size(), 1); // kept in memory
    }

    void resetForgetsTheCartButNotTheParkedRows()
    {
        StoreFixture f;
        auto store = f.open();
        store->tryAddProduct(catalogItem(u"A"_s, 1, 5));
        store->suspend(u"X1"_s);
        store->tryAddProduct(catalogItem(u"B"_s, 1, 5));
        // Clears the cart and the tray in memory. The row stays, and the restart below brings the
        // tray back from the table while the cart stays empty.
        store->resetData();
        QVERIFY(store->state().lines.isEmpty() && store->state().suspendedTickets.isEmpty());
        QCOMPARE(data::listSuspendedTickets(f.temp.db(), u"T1"_s).size(), 1);
        store.reset();
        store = f.restart();
        QVERIFY(store->state().lines.isEmpty());
        QCOMPARE(store->state().suspendedTickets.size(), 1);
    }

    void changeSignalSaysWhat()
    {
        StoreFixture f;
        auto store = f.open();
        // Attached after opening, so signals sent while the store was loading are not in the
        // count.
        QSignalSpy spy(store.get(), &PosStore::changed);
        store->tryAddProduct(catalogItem(u"A"_s, 1, 5));
        QVERIFY(!spy.isEmpty());
        const auto what = spy.last().first().value<PosChanges>();
        QVERIFY(what.testFlag(PosChange::Lines));
        QVERIFY(!what.testFlag(PosChange::Payments));
        spy.clear();
        store->increment(u"Z"_s); // nothing changes: nothing said
        QVERIFY(spy.isEmpty());
        // Looking at the next number doesn't use it: finalizeSale() still returns 201, and only
        // then does the next one become 202.
        QCOMPARE(store->peekNextInvoiceId(), u"201"_s);
        QCOMPARE(store->finalizeSale(), u"201"_s);
        QCOMPARE(store->peekNextInvoiceId(), u"202"_s);
        // 201 was just sold in this store and can be returned. 999 is no known invoice, and the
        // call answers false.
        QVERIFY(store->beginReturn(u"201"_s));
        QVERIFY(!store->beginReturn(u"999"_s));
    }
};

// Starts a QCoreApplication, which has the event loop the waiting comparisons need and no window
// system. The .moc include has to follow, because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPosStore)
#include "test_pos_store.moc"
