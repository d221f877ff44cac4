/*
 * Exercises reduce, which applies a PosAction to a PosState in place and returns whether anything
 * changed, along with helper rules such as clampQuantity, discountSource and lineLimit. The tests
 * build a small state, send it actions and read the result back through findLine, findCatalogItem
 * or the fields themselves. Several of them carry one state from start to end, so a step relies on
 * what the earlier ones left behind and cannot be moved freely. The table-driven tests start
 * afresh for each row.
 */
#include "pos_fixtures.h"

#include "pos/change_breakdown.h"
#include "pos/pos_reducer.h"

#include <QTest>

#include <cmath>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Everything but the catalog keeps its default: no lines, no customer, no return. Add looks
// products up in this catalog, so a test that adds one has to list it here first.
PosState withCatalog(std::initializer_list<CatalogItem> items)
{
    PosState state;
    state.catalog = QList<CatalogItem>(items);
    return state;
}

// A state whose cart holds one line of product "A" at `quantity` units (stock 10).
PosState oneLine(double quantity, bool returnMode = false, bool scanRequired = false)
{
    PosState state = withCatalog({ catalogItem(u"A"_s, 10, 10, scanRequired) });
    PosLine line = posLine(u"A"_s, quantity);
    line.scanRequired = scanRequired;
    // A return line remembers how many units were bought, here 5, whatever its current quantity.
    // That number is the ceiling for what can be given back.
    if (returnMode) {
        line.originalQuantity = 5;
        state.returnMode = ReturnMode { true, u"T-1"_s };
    }
    state.lines = { line };
    return state;
}

// An empty result means the line is gone, which is not the same as a line that stays at 0. The
// sale and return rows below depend on telling the two apart.
std::optional<double> quantityOf(const PosState& state, const QString& productId = u"A"_s)
{
    const PosLine* line = findLine(state, productId);
    return line ? std::optional(line->quantity) : std::nullopt;
}

} // namespace

// Test columns store their values through Qt's meta-type system, so the action variant and the
// optional are declared to it before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(talmir::pos::PosAction)
Q_DECLARE_METATYPE(std::optional<double>)

class TestPosReducer : public QObject
{
    Q_OBJECT

private slots:
    void rules()
    {
        // NaN fails every ordered comparison, so a plain minimum and maximum could let it through.
        // It has to count as 0, the same as a negative quantity.
        QCOMPARE(clampQuantity(std::nan(""), 5), 0.0);
        QCOMPARE(clampQuantity(-1, 5), 0.0);
        QCOMPARE(clampQuantity(7, 5), 5.0);
        QCOMPARE(customerDiscountFraction(customer(u"V-1"_s, 10)), 0.10);
        // Percentages become fractions held between 0 and 1: 250 % gives 1.0 and −5 % gives 0, so
        // a bad customer record can neither make a price negative nor raise it.
        QCOMPARE(customerDiscountFraction(customer(u"V-1"_s, 250)), 1.0);
        QCOMPARE(customerDiscountFraction(customer(u"V-1"_s, -5)), 0.0);
        QCOMPARE(customerDiscountFraction(std::nullopt), 0.0);

        PosLine line = posLine(u"A"_s, 1);
        line.manualDiscount = 0.2;
        line.promoDiscount = 0.1;
        line.discount = 0.2;
        // The manual 0.2 and the promotion 0.1 stay put while the effective discount moves. 0.2
        // matches the manual one, 0.1 the promotion, 0.05 neither, so it is put down to the
        // customer, and 0 has no source.
        QCOMPARE(discountSource(line), u"manual"_s);
        line.discount = 0.1;
        QCOMPARE(discountSource(line), u"promo"_s);
        line.discount = 0.05;
        QCOMPARE(discountSource(line), u"cliente"_s);
        line.discount = 0;
        QCOMPARE(discountSource(line), QString());
    }

    // Every quantity action from a sale and a return, on a plain line and a scan-locked one.
    void quantityActions_data()
    {
        QTest::addColumn<PosState>("start");
        QTest::addColumn<PosAction>("action");
        QTest::addColumn<std::optional<double>>("expected"); // none: the line is gone

        QTest::newRow("increment") << oneLine(2) << PosAction(act::Increment { u"A"_s, 10 }) << std::optional(3.0);
        // The second value of Increment is the cap sent by the caller. The line already holds 2 of
        // 2, so nothing moves, although the catalog has a stock of 10.
        QTest::newRow("increment at the cap")
            << oneLine(2) << PosAction(act::Increment { u"A"_s, 2 }) << std::optional(2.0);
        QTest::newRow("decrement") << oneLine(2) << PosAction(act::Decrement { u"A"_s }) << std::optional(1.0);
        QTest::newRow("decrement to 0 removes in a sale")
            << oneLine(1) << PosAction(act::Decrement { u"A"_s }) << std::optional<double>();
        // A return line at 0 means that none of its units come back. It stays in the cart so that
        // its quantity can still be raised.
        QTest::newRow("decrement to 0 stays in a return")
            << oneLine(1, true) << PosAction(act::Decrement { u"A"_s }) << std::optional(0.0);
        QTest::newRow("setQty") << oneLine(1) << PosAction(act::SetQty { u"A"_s, 4, 10 }) << std::optional(4.0);
        QTest::newRow("setQty capped") << oneLine(1) << PosAction(act::SetQty { u"A"_s, 40, 10 })
                                       << std::optional(10.0);
        QTest::newRow("setQty 0 removes in a sale")
            << oneLine(3) << PosAction(act::SetQty { u"A"_s, 0, 10 }) << std::optional<double>();
        // NaN is clamped to 0 first and then treated like any other 0, which removes the line in a
        // sale.
        QTest::newRow("setQty NaN removes in a sale")
            << oneLine(3) << PosAction(act::SetQty { u"A"_s, std::nan(""), 10 }) << std::optional<double>();
        QTest::newRow("setQty 0 keeps a return line at 0")
            << oneLine(3, true) << PosAction(act::SetQty { u"A"_s, 0, 5 }) << std::optional(0.0);
        // 9 is cut to the 5 units bought; giving back more than was sold must not be possible.
        QTest::newRow("setQty in a return is capped by the units bought")
            << oneLine(3, true) << PosAction(act::SetQty { u"A"_s, 9, 5 }) << std::optional(5.0);
        QTest::newRow("remove") << oneLine(3) << PosAction(act::Remove { u"A"_s }) << std::optional<double>();
        QTest::newRow("remove does nothing in a return")
            << oneLine(3, true) << PosAction(act::Remove { u"A"_s }) << std::optional(3.0);
        QTest::newRow("increment a scan-locked line: nothing")
            << oneLine(1, false, true) << PosAction(act::Increment { u"A"_s, 10 }) << std::optional(1.0);
        QTest::newRow("decrement a scan-locked line: nothing")
            << oneLine(1, false, true) << PosAction(act::Decrement { u"A"_s }) << std::optional(1.0);
        QTest::newRow("setQty a scan-locked line: nothing")
            << oneLine(1, false, true) << PosAction(act::SetQty { u"A"_s, 5, 10 }) << std::optional(1.0);
        // The lock holds in a sale only. In a return the same line goes from 1 to 2 by a plain
        // increment.
        QTest::newRow("a scan-locked line moves in a return")
            << oneLine(1, true, true) << PosAction(act::Increment { u"A"_s, 5 }) << std::optional(2.0);
        // ScanUnit is the way past the lock, as it stands for a unit that was really scanned. The
        // cap still applies to it, as the next row shows.
        QTest::newRow("scanUnit counts on a scan-locked line")
            << oneLine(1, false, true) << PosAction(act::ScanUnit { u"A"_s, 10 }) << std::optional(2.0);
        QTest::newRow("scanUnit at the cap")
            << oneLine(2) << PosAction(act::ScanUnit { u"A"_s, 2 }) << std::optional(2.0);
        QTest::newRow("unknown line") << oneLine(2) << PosAction(act::Increment { u"Z"_s, 10 }) << std::optional(2.0);
    }

    void quantityActions()
    {
        QFETCH(PosState, start);
        QFETCH(PosAction, action);
        QFETCH(std::optional<double>, expected);
        PosState state = start;
        // reduce edits its argument, so the work is done on a copy and the fetched start remains
        // available for comparison.
        const bool changed = reduce(state, action);
        QCOMPARE(quantityOf(state), expected);
        // The expected return value is derived from the row itself: true exactly when the quantity
        // differs or the line has gone.
        QCOMPARE(changed, quantityOf(start) != expected);
        // An action that reports no change must leave the whole state equal, not just the
        // quantity; otherwise a caller relying on the result would miss an edit.
        if (!changed)
            QVERIFY(state == start);
    }

    void scanRequiredProductWaitsForItsScans()
    {
        PosState state = withCatalog({ catalogItem(u"B"_s, 2, 4, true) });
        // Asking for 3 units of a product that needs scanning creates the line with quantity 0 and
        // target 3. Units count when they are scanned, not when they are requested.
        QVERIFY(reduce(state, act::Add { u"B"_s, 3 }));
        QCOMPARE(state.lines.size(), 1);
        QCOMPARE(state.lines.first().quantity, 0.0);
        QCOMPARE(state.lines.first().targetQuantity, std::optional(3.0));
        QVERIFY(state.lines.first().scanRequired);

        // An unscanned add of one more unit leaves the quantity; the target grows only for 2 or more.
        QVERIFY(!reduce(state, act::Add { u"B"_s, 1 }));
        // The target grows from 3 to 5, which is above the stock of 4: it records what was asked
        // for and is not capped here.
        QVERIFY(reduce(state, act::Add { u"B"_s, 2 }));
        QCOMPARE(state.lines.first().targetQuantity, std::optional(5.0));

        // Six scans are sent on purpose against a stock of 4, so the last two must be ignored.
        for (int scan = 0; scan < 6; ++scan)
            reduce(state, act::Add { u"B"_s, 1, true });
        QCOMPARE(state.lines.first().quantity, 4.0); // the stock caps the scans
        QVERIFY(!reduce(state, act::Add { u"B"_s, 1, true }));

        // A locked target does not move.
        PosState locked = withCatalog({ catalogItem(u"C"_s, 2, 9, true) });
        act::Add add { u"C"_s, 1 };
        // With the target locked at 1, neither a further add of 4 nor an explicit SetTarget of 7
        // may change it, although the stock of 9 would allow both.
        add.targetLocked = true;
        reduce(locked, add);
        QCOMPARE(locked.lines.first().targetQuantity, std::optional(1.0));
        reduce(locked, act::Add { u"C"_s, 4 });
        QCOMPARE(locked.lines.first().targetQuantity, std::optional(1.0));
        QVERIFY(!reduce(locked, act::SetTarget { u"C"_s, 7 }));
    }

    void addIsCappedByPrescriptionAndStock()
    {
        PosState state = withCatalog({ catalogItem(u"A"_s, 10, 10) });
        act::Add add { u"A"_s, 5 };
        add.prescriptionItemId = u"rx-1"_s;
        add.prescriptionAuthorizedQty = 3;
        add.authorizedByUserId = u"sup"_s;
        add.at = u"2026-01-15T14:00:00.000Z"_s;
        // The smallest figure wins: 5 requested, 3 authorised by the prescription, 10 in stock, so
        // 3 go in. The add still returns true because a line was created.
        QVERIFY(reduce(state, add));
        QCOMPARE(state.lines.first().quantity, 3.0);
        QCOMPARE(state.lines.first().authorizedAt, add.at);
        QVERIFY(!reduce(state, act::Add { u"A"_s, 4 })); // the line keeps its authorised quantity
        QCOMPARE(lineLimit(state, u"A"_s), 3.0);

        // A supervisor's override lifts the stock, not a prescription.
        PosState forced = withCatalog({ catalogItem(u"A"_s, 10, 2) });
        // The override is given before the product is in the cart. The state holds it by product,
        // and the line created next takes over its reason, so 7 units go in against a stock of 2.
        reduce(forced, act::AuthorizeStockOverride { u"A"_s, u"sup"_s, u"Conteo pendiente"_s, u"t1"_s });
        reduce(forced, act::Add { u"A"_s, 7 });
        QCOMPARE(forced.lines.first().quantity, 7.0);
        QCOMPARE(forced.lines.first().quantityReason, u"Conteo pendiente"_s);
        // With the stock lifted and no prescription there is no real ceiling, so the largest safe
        // integer stands in for one.
        QCOMPARE(lineLimit(forced, u"A"_s), kMaxSafeInteger);
        // A second authorisation joins its reason to the first with a dot, but replaces the user:
        // the line names the latest person who signed.
        reduce(forced, act::AuthorizeStockOverride { u"A"_s, u"sup2"_s, u"Llegó mercancía"_s, u"t2"_s });
        QCOMPARE(forced.lines.first().quantityReason, u"Conteo pendiente · Llegó mercancía"_s);
        QCOMPARE(forced.lines.first().quantityAuthorizedByUserId, u"sup2"_s);

        // Out of stock, unknown products and returns add nothing.
        PosState empty = withCatalog({ catalogItem(u"A"_s, 10, 0) });
        QVERIFY(!reduce(empty, act::Add { u"A"_s, 1 }));
        QVERIFY(!reduce(empty, act::Add { u"Z"_s, 1 }));
        // Product A has 10 in stock here, so the refusal comes from the return mode and not from
        // the stock.
        PosState inReturn = oneLine(1, true);
        QVERIFY(!reduce(inReturn, act::Add { u"A"_s, 1 }));
    }

    void newLineTakesTheProductAndCustomerDiscount()
    {
        CatalogItem item = catalogItem(u"A"_s, 4, 10);
        item.discount = 0.05;
        item.isChronicUse = true;
        item.dailyDose = 2;
        item.decimales = 3;
        PosState state = withCatalog({ item, catalogItem(u"B"_s) });
        state.customer = customer(u"V-1"_s, 10);
        reduce(state, act::Add { u"A"_s, 1.5 });
        reduce(state, act::Add { u"B"_s, 1 });
        QCOMPARE(state.lines.first().productId, u"B"_s); // newest first
        const PosLine& line = state.lines.at(1);
        QCOMPARE(line.quantity, 1.5);
        QCOMPARE(line.promoDiscount, 0.05);
        // Discounts do not add up: the product brings 0.05 and the customer 0.10, and the larger
        // one, 0.10, applies instead of 0.15. promoDiscount keeps its own 0.05, so the promotion
        // is not lost when another discount wins.
        QCOMPARE(line.discount, 0.10);
        QCOMPARE(line.decimales, 3);
        QVERIFY(line.isChronicUse);
        QCOMPARE(line.dailyDose, std::optional(2.0));
    }

    void customerChanges()
    {
        PosState state = withCatalog({});
        state.customer = customer(u"V-1"_s);
        // Three lines that should react differently to a new customer: one tied to a prescription,
        // a plain one, and one with a promotion of 0.15.
        PosLine rx = posLine(u"RX"_s, 1);
        rx.prescriptionItemId = u"item-1"_s;
        PosLine promo = posLine(u"P"_s, 1);
        promo.promoDiscount = 0.15;
        promo.discount = 0.15;
        state.lines = { rx, posLine(u"A"_s, 1), promo };

        QVERIFY(reduce(state, act::SetCustomer { customer(u"V-1"_s) }) == false); // same customer, same lines
        QCOMPARE(state.lines.size(), 3);

        // The prescription line leaves, so 3 lines become 2. The plain line takes the customer's
        // 10 %, while the promotion line keeps 0.15 because that is more than 0.10.
        reduce(state, act::SetCustomer { customer(u"V-2"_s, 10) });
        QCOMPARE(state.lines.size(), 2); // a prescription belongs to its patient
        QCOMPARE(findLine(state, u"A"_s)->discount, 0.10);
        QCOMPARE(findLine(state, u"P"_s)->discount, 0.15);

        reduce(state, act::SetCustomer { std::nullopt });
        // Without a customer the 10 % goes away again, so the discount is worked out anew and not
        // left over from V-2.
        QCOMPARE(findLine(state, u"A"_s)->discount, 0.0);
        QVERIFY(!state.customer);

        QVERIFY(!reduce(state, act::CacheCustomers { {} }));
        // Registering does two things at once: it files the customer under the document number and
        // makes that customer the current one.
        reduce(state, act::RegisterCustomer { customer(u"V-9"_s) });
        QVERIFY(state.customerDb.contains(u"V-9"_s));
        QCOMPARE(state.customer->doc, u"V-9"_s);
    }

    void discountsAndPromotions()
    {
        PosState state = withCatalog({});
        state.lines = { posLine(u"A"_s, 1), posLine(u"B"_s, 1) };
        // No productId is set, so the discount goes to every line in the cart. 1.7 is cut to 1.0,
        // a fully free line.
        act::SetManualDiscount all;
        all.fraction = 1.7;
        all.authorizedByUserId = u"sup"_s;
        all.authorizedByName = u"Ana"_s;
        all.reason = u"Cliente VIP"_s;
        all.at = u"t"_s;
        reduce(state, all);
        for (const PosLine& line : std::as_const(state.lines)) {
            QCOMPARE(line.manualDiscount, std::optional(1.0)); // clamped
            QCOMPARE(line.discount, 1.0);
            QCOMPARE(line.discountAuthorizedAt, u"t"_s);
        }
        act::SetManualDiscount unsigned_;
        unsigned_.productId = u"A"_s;
        unsigned_.fraction = 0.2;
        unsigned_.at = u"t"_s;
        // Line A still carries the time "t" from the signed discount before. A new discount
        // without a user has to wipe it, or the line would show an authorisation that belongs to
        // another discount.
        reduce(state, unsigned_);
        QCOMPARE(findLine(state, u"A"_s)->discountAuthorizedAt, QString()); // only with a user
        QCOMPARE(findLine(state, u"B"_s)->discount, 1.0);

        reduce(state, act::SetLinePromo { u"A"_s, 0.3, u"p1"_s, { u"p1"_s }, u"2x1"_s, 1 });
        // The promotion of 0.3 beats the manual 0.2 still on the line. Sending the very same
        // promotion again is no change.
        QCOMPARE(findLine(state, u"A"_s)->discount, 0.3);
        QVERIFY(!reduce(state, act::SetLinePromo { u"A"_s, 0.3, u"p1"_s, { u"p1"_s }, u"2x1"_s, 1 }));
        reduce(state, act::ClearManualDiscount { u"A"_s });
        QVERIFY(!findLine(state, u"A"_s)->manualDiscount);
        // Taking the manual discount away leaves the promotion in force, so the effective figure
        // stays at 0.3.
        QCOMPARE(findLine(state, u"A"_s)->discount, 0.3);

        PosLine priced = posLine(u"B"_s, 1, 12, 0.16);
        priced.discount = 0;
        // The priced line brings no manual discount, so the 1.0 that B still had is dropped along
        // with the old price and tax rate.
        reduce(state, act::AplicarPrecios { { priced } });
        QCOMPARE(findLine(state, u"B"_s)->unitPrice, 12.0);
        QCOMPARE(findLine(state, u"B"_s)->vatRate, 0.16);
        QVERIFY(!findLine(state, u"B"_s)->manualDiscount);

        // The dose may arrive as typed text with a decimal comma. "1,5" is read as 1.5, so sending
        // the number 1.5 afterwards changes nothing.
        QVERIFY(reduce(state, act::SetDailyDose { u"A"_s, u"1,5"_s }));
        QCOMPARE(findLine(state, u"A"_s)->dailyDose, std::optional(1.5));
        QVERIFY(!reduce(state, act::SetDailyDose { u"A"_s, 1.5 }));
        // Targets are whole units and are cut down, not rounded: 3.7 becomes 3. A target of 0
        // means no target at all.
        reduce(state, act::SetTarget { u"A"_s, 3.7 });
        QCOMPARE(findLine(state, u"A"_s)->targetQuantity, std::optional(3.0));
        reduce(state, act::SetTarget { u"A"_s, 0 });
        QVERIFY(!findLine(state, u"A"_s)->targetQuantity);
        // −4 is clamped to 0, and the line stays in the cart with the name of whoever signed.
        // SetQty with 0 would remove it in a sale.
        reduce(state, act::OverrideQty { u"A"_s, -4, 10, u"sup"_s, u"Inventario"_s, u"t"_s });
        QCOMPARE(findLine(state, u"A"_s)->quantity, 0.0);
        QCOMPARE(findLine(state, u"A"_s)->quantityAuthorizedByUserId, u"sup"_s);
    }

    void paymentsMergeOnlyWhenAlike()
    {
        PosState state;
        reduce(state, act::AddPayment { payment(1, u"EFECTIVO_USD"_s, 5.12345, true) });
        reduce(state, act::AddPayment { payment(2, u"EFECTIVO_USD"_s, 2.00005, true) });
        QCOMPARE(state.payments.size(), 1);
        QCOMPARE(state.payments.first().id, qint64(1));
        // The sum is taken first and rounded after: 5.12345 + 2.00005 = 7.1235. Rounding each half
        // upwards before adding would give 7.1236. The merged payment keeps the first id, so id 2
        // no longer exists on its own.
        QCOMPARE(state.payments.first().amountUSD, 7.1235); // summed at 4 decimals

        auto bs1 = payment(3, u"EFECTIVO_BS"_s, 1);
        bs1.enteredBs = 36.505;
        bs1.bills = { { 20, u"S1"_s } };
        auto bs2 = payment(4, u"EFECTIVO_BS"_s, 1);
        bs2.enteredBs = 10.10;
        bs2.bills = { { 10, u"S2"_s } };
        reduce(state, act::AddPayment { bs1 });
        reduce(state, act::AddPayment { bs2 });
        QCOMPARE(state.payments.size(), 2);
        // Amounts in Bs are kept to the cent: 36.505 + 10.10 = 46.605, rounded to 46.61. The bills
        // of both payments are joined, so each recorded serial survives the merge.
        QCOMPARE(state.payments.at(1).enteredBs, std::optional(46.61));
        QCOMPARE(state.payments.at(1).bills.size(), 2);

        auto bsTyped = payment(5, u"EFECTIVO_BS"_s, 1); // no typed Bs: another kind of payment
        reduce(state, act::AddPayment { bsTyped });
        QCOMPARE(state.payments.size(), 3);

        auto card1 = payment(6, u"TDD"_s, 10);
        card1.terminalChargeId = u"c1"_s;
        auto card2 = payment(7, u"TDD"_s, 10);
        card2.terminalChargeId = u"c2"_s;
        reduce(state, act::AddPayment { card1 });
        reduce(state, act::AddPayment { card2 });
        QCOMPARE(state.payments.size(), 5); // card charges never merge

        // Removal goes by id: 6 is the first card charge, and the second one stays. An id that is
        // not in the list changes nothing.
        reduce(state, act::RemovePayment { 6 });
        QCOMPARE(state.payments.size(), 4);
        QVERIFY(!reduce(state, act::RemovePayment { 999 }));
        reduce(state, act::ClearPayments {});
        QVERIFY(state.payments.isEmpty());
    }

    void parkingKeepsTheSaleAndItsIdentity()
    {
        PosState state = oneLine(2);
        PosState empty;
        // An empty cart cannot be parked, so no blank ticket reaches the list.
        QVERIFY(!reduce(empty, act::Suspend { u"s0"_s, u"X"_s, {}, 1 }));

        state.customer = customer(u"V-1"_s);
        state.payments = { payment(1, u"EFECTIVO_USD"_s, 5, true) };
        state.stockOverrides.insert(u"A"_s, StockOverride { u"sup"_s, u"r"_s, u"t"_s });
        state.saleIdentity = SaleIdentity { u"uuid-1"_s, u"7000123"_s };
        state.changeOutAttempt = ChangeOutAttempt { u"att-1"_s, 150.5 };
        // The caller's own context is kept, and the sale identity and the change attempt are added
        // to it under their Spanish keys. Parking clears both from the state, so the ticket is
        // what carries them on.
        reduce(state, act::Suspend { u"s1"_s, u"V-1"_s, QJsonObject { { u"reservationId"_s, u"r9"_s } }, 1000 });
        QVERIFY(state.lines.isEmpty() && state.payments.isEmpty() && !state.customer && state.stockOverrides.isEmpty());
        QVERIFY(!state.saleIdentity && !state.changeOutAttempt);
        QCOMPARE(state.suspendedTickets.size(), 1);
        const ParkedSale& parked = state.suspendedTickets.first();
        QCOMPARE(parked.context->value(u"reservationId"_s).toString(), u"r9"_s);
        QCOMPARE(parked.context->value(u"identidad"_s).toObject().value(u"clientUuid"_s).toString(), u"uuid-1"_s);
        QCOMPARE(parked.context->value(u"intentoDeVuelto"_s).toObject().value(u"montoBs"_s).toDouble(), 150.5);

        QVERIFY(!reduce(state, act::AddSuspended { parked })); // already listed
        QVERIFY(!reduce(state, act::Recover { u"nope"_s }));
        // The identity travels in the action and is put back into the state, so the recovered sale
        // goes on under the same clientUuid instead of starting a new one.
        reduce(state, act::Recover { u"s1"_s, std::nullopt, SaleIdentity { u"uuid-1"_s, u"7000123"_s }, std::nullopt });
        QCOMPARE(quantityOf(state), std::optional(2.0));
        QCOMPARE(state.payments.size(), 1);
        QCOMPARE(state.customer->doc, u"V-1"_s);
        QVERIFY(state.stockOverrides.isEmpty()); // overrides are not restored
        QCOMPARE(state.saleIdentity->clientUuid, u"uuid-1"_s);
        QVERIFY(state.suspendedTickets.isEmpty());

        reduce(state, act::HydrateSuspended { { parked, parked } });
        QCOMPARE(state.suspendedTickets.size(), 2);
        reduce(state, act::DiscardSuspended { u"s1"_s });
        QVERIFY(state.suspendedTickets.isEmpty());
    }

    void returnsAndClosing()
    {
        PosState state = withCatalog({ catalogItem(u"A"_s, 10, 10), catalogItem(u"B"_s, 5, 3) });
        state.customer = customer(u"V-7"_s);
        state.lines = { posLine(u"A"_s, 4), posLine(u"B"_s, 1) };
        state.saleIdentity = SaleIdentity { u"u"_s, u"n"_s };
        reduce(state, act::FinalizeSale { u"201"_s });
        // The counter follows the numeric id of the sale just registered. Stock falls by the units
        // sold: A from 10 to 6 and B from 3 to 2.
        QCOMPARE(state.invoiceCounter, qint64(201));
        QVERIFY(state.lines.isEmpty() && !state.customer && !state.saleIdentity);
        QCOMPARE(findCatalogItem(state, u"A"_s)->stock, 6.0);
        QCOMPARE(findCatalogItem(state, u"B"_s)->stock, 2.0);
        // Kept as a copy, since the stored invoice shrinks with each return and is finally
        // removed, while the last return below starts from the full one.
        const LocalInvoice invoice = state.invoicesDb.value(u"201"_s);
        QCOMPARE(invoice.customer.doc, u"V-7"_s);
        QCOMPARE(invoice.lines.first().originalQuantity, std::optional(4.0));

        reduce(state, act::FinalizeSale { u"venta-x"_s }); // empty cart, a non-numeric id
        QCOMPARE(state.invoiceCounter, qint64(201));
        QCOMPARE(state.invoicesDb.value(u"venta-x"_s).customer.doc, u"MOSTRADOR"_s);

        // The filed customer differs from the invoice in both name and type, to show which source
        // wins: the type comes from the file, the name stays as invoiced.
        state.customerDb.insert(u"V-7"_s, PosCustomer { u"V-7"_s, u"Otro"_s, u"Especial"_s, u"0414"_s });
        reduce(state, act::BeginReturn { invoice });
        QVERIFY(state.returnMode.active);
        QCOMPARE(state.returnMode.invoiceId, u"201"_s);
        // Return lines start at 0 and are raised by what comes back, with the 4 units sold as the
        // limit.
        QCOMPARE(quantityOf(state), std::optional(0.0));
        QCOMPARE(findLine(state, u"A"_s)->originalQuantity, std::optional(4.0));
        QCOMPARE(state.customer->type, u"Especial"_s);
        QCOMPARE(state.customer->name, u"Cliente V-7"_s);
        QCOMPARE(lineLimit(state, u"A"_s), 4.0);

        reduce(state, act::SetQty { u"A"_s, 3, 4 });
        // Three of the four units come back: the stock goes from 6 to 9 and the invoice keeps 4 −
        // 3 = 1, which is the limit for the next return. B was not touched, so its line remains.
        reduce(state, act::FinalizeReturn {});
        QVERIFY(!state.returnMode.active);
        QCOMPARE(findCatalogItem(state, u"A"_s)->stock, 9.0);
        QCOMPARE(state.invoicesDb.value(u"201"_s).lines.size(), 2);
        QCOMPARE(state.invoicesDb.value(u"201"_s).lines.first().quantity, 1.0);

        // The second return starts from the reduced invoice. Giving back the last unit of A and of
        // B leaves it with no lines, and so it is removed.
        reduce(state, act::BeginReturn { state.invoicesDb.value(u"201"_s) });
        reduce(state, act::SetQty { u"A"_s, 1, 1 });
        reduce(state, act::SetQty { u"B"_s, 1, 1 });
        reduce(state, act::FinalizeReturn {});
        QVERIFY(!state.invoicesDb.contains(u"201"_s)); // nothing left to return

        reduce(state, act::BeginReturn { invoice });
        reduce(state, act::CancelReturn {});
        QVERIFY(!state.returnMode.active && state.lines.isEmpty());

        state.lines = { posLine(u"A"_s, 1) };
        state.saleIdentity = SaleIdentity { u"u"_s, u"n"_s };
        state.changeOutResult = QJsonObject { { u"estado"_s, u"enviado"_s } };
        reduce(state, act::ClearSale {});
        QVERIFY(state.lines.isEmpty() && !state.saleIdentity && !state.changeOutResult);

        reduce(state, act::Reset {});
        QVERIFY(state == PosState {});
    }

    // How the change goes out belongs to one sale: whatever ends, parks, takes back or turns the cart
    // into a return drops it, so the next sale starts clean.
    void changeChoiceGoesWithTheSale_data()
    {
        QTest::addColumn<PosAction>("action");
        QTest::newRow("registered") << PosAction { act::FinalizeSale { u"201"_s } };
        QTest::newRow("cleared") << PosAction { act::ClearSale {} };
        QTest::newRow("parked") << PosAction { act::Suspend { u"s1"_s, u"X"_s, {}, 1 } };
        // p1 is the ticket that the test parks beforehand; without it Recover would find nothing
        // and change nothing.
        QTest::newRow("another taken back") << PosAction { act::Recover { u"p1"_s } };
        QTest::newRow("a return begun") << PosAction { act::BeginReturn { LocalInvoice { u"9"_s } } };
    }

    void changeChoiceGoesWithTheSale()
    {
        QFETCH(PosAction, action);
        PosState state = oneLine(2);
        ParkedSale other;
        other.id = u"p1"_s;
        other.lines = { posLine(u"A"_s, 1) };
        state.suspendedTickets = { other };
        const ChangeChoice choice { { { 5, 1 } }, { u"bill-1"_s }, kRestTransferencia, u"0042"_s };
        QVERIFY(reduce(state, act::SetChangeChoice { choice }));
        QCOMPARE(state.changeChoice, choice);
        // Choices are compared by value, so setting an equal one again reports no change.
        QVERIFY(!reduce(state, act::SetChangeChoice { choice }));
        // The action has to take effect for the check after it to mean anything, hence the test on
        // its return value.
        QVERIFY(reduce(state, action));
        QVERIFY(state.changeChoice.isEmpty());
    }

    void cacheProductsReplacesById()
    {
        PosState state = withCatalog({ catalogItem(u"A"_s, 1), catalogItem(u"B"_s, 2) });
        QVERIFY(!reduce(state, act::CacheProducts { {} }));
        // B is replaced where it stands, so it stays second with its price going from 2 to 9. C is
        // unknown and goes to the end, and A is left alone.
        reduce(state, act::CacheProducts { { catalogItem(u"B"_s, 9), catalogItem(u"C"_s, 3) } });
        QCOMPARE(state.catalog.size(), 3);
        QCOMPARE(state.catalog.at(1).price, 9.0);
        QCOMPARE(state.catalog.at(2).id, u"C"_s);
    }
};

QTEST_GUILESS_MAIN(TestPosReducer)
#include "test_pos_reducer.moc"
