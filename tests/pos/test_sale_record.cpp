/*
 * Checks the JSON body built for a finished sale: amounts in bolívares and dollars, change,
 * customer, lines, payments and the localDetail part beside them. record() runs the real totals
 * arithmetic over the lines and payments a test gives, then fills in fixed identity, shift, rate
 * and time. A test may alter that input before buildSaleTicketPayload turns it into the body, and
 * some build it again after a further change to see one field move. Two worked sales fix the
 * figures, and the rest cover which fields are left out, rounding, and what goes in localDetail
 * alone.
 */
#include "pos_fixtures.h"

#include "pos/sale_record.h"

#include <QJsonArray>
#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// The first digit of the third group is the UUID version: 4 in this one, 7 in the next.
const QString kUuidV4 = u"3f2b8c1e-6d4a-4b7e-9c2d-1a2b3c4d5e6f"_s;
const QString kUuidV7 = u"01890a5d-ac96-774b-bcce-b302099a8057"_s;

payments::PaymentLine bsPayment(qint64 id, const QString& method, double usd, double enteredBs)
{
    // The payment called here is the fixture's maker of payment lines, not the JSON reader of the
    // same name declared further down.
    auto p = payment(id, method, usd);
    p.enteredBs = enteredBs;
    return p;
}

// A sale as the checkout would record it: the totals come from the cart through the landed arithmetic.
SaleRecordInput record(QList<PosLine> lines, QList<payments::PaymentLine> paid, double rate, bool percibeIgtf = false)
{
    // Lines and payments are copied into the totals input first and moved into the record
    // afterwards. Moving them before computeSaleTotals has its copies would leave the totals with
    // nothing to add up.
    SaleTotalsInput totalsInput;
    totalsInput.lines = lines;
    totalsInput.payments = paid;
    totalsInput.rate = rate;
    totalsInput.percibeIgtf = percibeIgtf;
    SaleRecordInput input;
    input.identity = { u"venta-uuid"_s, u"435000001"_s };
    input.cashierUserId = u"cajero-1"_s;
    input.cashSessionId = u"ses-1"_s;
    input.terminalId = u"term-1"_s;
    input.branchId = u"suc-1"_s;
    // Both flags are off, so the body carries the rate's date, cut down to 2026-01-15, and no
    // provisional mark.
    input.rate = { rate, false, u"2026-01-15T00:00:00-04:00"_s, false };
    input.totals = computeSaleTotals(totalsInput);
    input.lines = std::move(lines);
    input.payments = std::move(paid);
    input.now = QDateTime::fromString(u"2026-01-15T14:00:00Z"_s, Qt::ISODate);
    return input;
}

// Keep this below bsPayment: once declared, it hides the fixture's payment from code inside this
// unnamed namespace.
QJsonObject payment(const QJsonObject& body, int index)
{
    // A missing array, index or key reads as undefined and ends up as an empty object, whose
    // numbers read as 0. Telling absent from zero therefore needs contains().
    return body.value(u"payments"_s).toArray().at(index).toObject();
}

QJsonObject item(const QJsonObject& body, int index)
{
    return body.value(u"items"_s).toArray().at(index).toObject();
}

} // namespace

class TestSaleRecord : public QObject
{
    Q_OBJECT

private slots:
    // Mobile payment in Bs and Zelle with IGTF at 40 Bs/USD: the Bs line takes what the document and the
    // IGTF leave once the foreign part is converted.
    void workedSaleWithIgtf()
    {
        // 10 USD at 40 is a document of 400 Bs. Zelle brings 5.15 × 40 = 206, the IGTF base, and 3
        // % of it is 6.18, so 406.18 is due.
        auto input = record({ posLine(u"A"_s, 1, 10) },
            { bsPayment(1, u"PAGO_MOVIL"_s, 5, 200), payment(2, u"ZELLE"_s, 5.15, true) }, 40, true);
        const auto body = buildSaleTicketPayload(input);

        QCOMPARE(body.value(u"subtotalExemptBs"_s).toDouble(), 400.0);
        QCOMPARE(body.value(u"subtotalTaxableBs"_s).toDouble(), 0.0);
        QCOMPARE(body.value(u"vatAmountBs"_s).toDouble(), 0.0);
        QCOMPARE(body.value(u"igtfBaseBs"_s).toDouble(), 206.0);
        QCOMPARE(body.value(u"igtfRate"_s).toDouble(), 0.03);
        // 406.18 less the 206 of Zelle leaves 200.18, not the 200 typed in. The difference is the
        // IGTF not covered by the foreign part, while the line's dollars stay at 5.
        QCOMPARE(payment(body, 0).value(u"amountBs"_s).toDouble(), 200.18);
        QCOMPARE(payment(body, 0).value(u"amountUsd"_s).toDouble(), 5.0);
        // A dollar payment carries its value in amountUsd and leaves the bolívares at 0.
        QCOMPARE(payment(body, 1).value(u"amountBs"_s).toDouble(), 0.0);
        QCOMPARE(payment(body, 1).value(u"amountUsd"_s).toDouble(), 5.15);
        const auto local = body.value(u"localDetail"_s).toObject();
        // 6.18 / 40 is 0.1545 and 406.18 / 40 is 10.1545. The dollar total is rounded up to 10.16
        // so that it covers the debt, and the tax is shown as the 0.16 above the 10 USD of goods.
        QCOMPARE(local.value(u"igtfAmountUsd"_s).toDouble(), 0.16);
        // The dollars that cover Bs 406,18 at 40: the total the screen shows.
        QCOMPARE(local.value(u"totalUsd"_s).toDouble(), 10.16);
        QCOMPARE(body.value(u"exchangeRateDate"_s).toString(), u"2026-01-15"_s);
        QCOMPARE(body.value(u"clientCreatedAt"_s).toString(), u"2026-01-15T14:00:00.000Z"_s);
        QCOMPARE(body.value(u"provisionalNumber"_s).toString(), u"435000001"_s);
    }

    // Three VAT classes at 36.5 Bs/USD, as the fiscal printer adds them up; cash dollars over the total.
    void workedSaleWithVatAndChange()
    {
        // Prices include VAT: 1 + 2 × 1.5 + 3 makes 7 USD, so a 10 USD note leaves about 3 of
        // change. Two go out in dollars and the rest by mobile payment.
        auto input = record({ posLine(u"A"_s, 1, 1, 0.16), posLine(u"B"_s, 2, 1.5, 0.08), posLine(u"C"_s, 1, 3) },
            { payment(1, u"EFECTIVO_USD"_s, 10, true) }, 36.5);
        input.change = computeChangeBreakdown(input.totals.changeUSD, 36.5, {}, 2, kRestPagoMovil);
        input.changeOut = QJsonObject { { u"id"_s, u"vuelto-9"_s }, { u"referenciaDelBanco"_s, u"0001234"_s },
            { u"factura"_s, u"F-1"_s } };
        input.typedChangeReference = u"escrita"_s;
        const auto body = buildSaleTicketPayload(input);

        QCOMPARE(body.value(u"subtotalExemptBs"_s).toDouble(), 109.5);
        QCOMPARE(body.value(u"subtotalTaxableBs"_s).toDouble(), 132.85);
        // Compared with the computed totals and not with a literal: the body must repeat that
        // figure, not work it out again.
        QCOMPARE(body.value(u"vatAmountBs"_s).toDouble(), *input.totals.vatBs);
        const auto byRate = body.value(u"taxableBaseByRateBs"_s).toObject();
        // A is 36.50 / 1.16 = 31.47. B is rounded per unit before multiplying: 54.75 / 1.08 =
        // 50.69, twice is 101.38, where dividing the line's 109.50 would give 101.39.
        QCOMPARE(byRate.value(u"0.16"_s).toDouble(), 31.47);
        QCOMPARE(byRate.value(u"0.08"_s).toDouble(), 101.38);
        QCOMPARE(body.value(u"changeBs"_s).toDouble(), *input.totals.changeBs);
        QCOMPARE(body.value(u"changeUsdGiven"_s).toInt(), 2);
        QCOMPARE(body.value(u"changeRestMethod"_s).toString(), kRestPagoMovil);
        QCOMPARE(body.value(u"changeRestReference"_s).toString(), u"0001234"_s);
        QCOMPARE(body.value(u"changeValidationId"_s).toString(), u"vuelto-9"_s);
        // Rounding is sent from half a cent upwards; a smaller amount leaves the key out.
        QCOMPARE(body.contains(u"changeRoundingBs"_s), std::abs(input.change->roundingBs) >= 0.005);

        // The reference has an order of preference: the bank's own, then the invoice number of the
        // transfer, then what the cashier typed. The steps below take away one source at a time.
        input.changeOut = QJsonObject { { u"factura"_s, u"F-1"_s } };
        QCOMPARE(buildSaleTicketPayload(input).value(u"changeRestReference"_s).toString(), u"F-1"_s);
        input.changeOut.reset();
        const auto typed = buildSaleTicketPayload(input);
        QCOMPARE(typed.value(u"changeRestReference"_s).toString(), u"escrita"_s);
        // The validation id comes from the transfer result, so a typed reference has none.
        QVERIFY(!typed.contains(u"changeValidationId"_s));
    }

    // What the sale does not have is absent, never null.
    void absentFieldsStayAbsent()
    {
        auto input = record({ posLine(u"A"_s, 1, 10) }, { bsPayment(1, u"EFECTIVO_BS"_s, 10, 365) }, 36.5);
        input.customer = customer(u"MOSTRADOR"_s);
        const auto body = buildSaleTicketPayload(input);
        for (const auto& key : { u"customerId"_s, u"quoteId"_s, u"quoteNumber"_s, u"reservationId"_s,
                 u"changeUsdGiven"_s, u"changeRestMethod"_s, u"changeRestReference"_s, u"changeValidationId"_s,
                 u"changeRoundingBs"_s, u"redondeoBs"_s, u"emittedDocuments"_s, u"exchangeRateProvisional"_s })
            QVERIFY2(!body.contains(key), qPrintable(key));
        // An undefined value does not count as null in QJsonValue, so this requires the key to be
        // there holding null. localDetail differs from the body in this.
        QVERIFY(body.value(u"localDetail"_s).toObject().value(u"customer"_s).isNull());
        for (const auto& key :
            { u"discountPercent"_s, u"promotionId"_s, u"manualDiscountPct"_s, u"dailyDose"_s, u"prescriptionItemId"_s })
            QVERIFY2(!item(body, 0).contains(key), qPrintable(key));
        for (const auto& key : { u"cardType"_s, u"referenceNumber"_s, u"paymentValidationId"_s })
            QVERIFY2(!payment(body, 0).contains(key), qPrintable(key));

        // Emptying the totals leaves the sale itself intact; the bolívar fields must then vanish
        // instead of going out as 0.
        input.totals = {}; // no Bs totals known
        const auto bare = buildSaleTicketPayload(input);
        for (const auto& key : { u"subtotalExemptBs"_s, u"subtotalTaxableBs"_s, u"vatAmountBs"_s, u"changeBs"_s,
                 u"igtfBaseBs"_s, u"taxableBaseByRateBs"_s })
            QVERIFY2(!bare.contains(key), qPrintable(key));
    }

    void customerIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("sent");
        QTest::newRow("random (version 4)") << kUuidV4 << true;
        QTest::newRow("time-ordered (version 7)") << kUuidV7 << true;
        QTest::newRow("upper case") << kUuidV7.toUpper() << true;
        QTest::newRow("server id of another form") << u"cli-srv-12"_s << true;
        // A made-up version digit, to show that the id is passed on without judging its version.
        QTest::newRow("version 9") << u"01890a5d-ac96-974b-bcce-b302099a8057"_s << true;
        QTest::newRow("registered locally") << u"local-1699999"_s << true;
        // Blanks count as no id at all, just like the null string in the next row.
        QTest::newRow("blank") << u"  "_s << false;
        QTest::newRow("none") << QString() << false;
    }

    // A registered customer goes with the sale whatever the form of the server's id, and only then the
    // daily doses; a document typed but not registered leaves the sale anonymous.
    void customerIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, sent);
        PosLine dosed = posLine(u"A"_s, 1, 10);
        // A dose is sent with three decimals, 2.12345 as 2.123. The 150 of the second line is out
        // of range and is left out even for a registered customer.
        dosed.dailyDose = 2.12345;
        PosLine overdosed = posLine(u"B"_s, 1, 10);
        overdosed.dailyDose = 150;
        auto input = record({ dosed, overdosed }, { payment(1, u"EFECTIVO_USD"_s, 20, true) }, 36.5);
        auto c = customer(u"V-12345678"_s);
        c.id = id;
        c.name = u"Ana Pérez"_s;
        input.customer = c;
        const auto body = buildSaleTicketPayload(input);
        QCOMPARE(body.contains(u"customerId"_s), sent);
        // A key that is not there reads as Undefined, so one comparison covers both the sent dose
        // and the withheld one.
        QCOMPARE(item(body, 0).value(u"dailyDose"_s), sent ? QJsonValue(2.123) : QJsonValue(QJsonValue::Undefined));
        QVERIFY(!item(body, 1).contains(u"dailyDose"_s));
        // The document and name stay in localDetail for every row, the document split at its dash,
        // even when the body names no customer.
        QCOMPARE(body.value(u"localDetail"_s).toObject().value(u"customer"_s).toObject(),
            (QJsonObject { { u"documentType"_s, u"V"_s }, { u"documentNumber"_s, u"12345678"_s },
                { u"fullName"_s, u"Ana Pérez"_s } }));
    }

    void linesAndPaymentsCarryWhatTheyHave()
    {
        // The two lines take opposite paths. The first has a promotion discount; the second has a
        // promotion too, but its manual discount takes over and the promotion is not sent.
        PosLine promo = posLine(u"A"_s, 3, 2.123456);
        promo.promoDiscount = 0.1;
        promo.discount = 0.1;
        promo.promotionId = u"promo-1"_s;
        promo.promotionIds = { u"promo-1"_s, u"promo-2"_s };
        promo.prescriptionItemId = u"rx-item-1"_s;
        promo.requiresRx = true;
        PosLine manual = posLine(u"B"_s, 1, 5);
        manual.manualDiscount = 0.123456;
        manual.discount = 0.123456;
        manual.promotionId = u"promo-9"_s;
        manual.promoDiscount = 0.05;
        manual.discountAuthorizedByUserId = u"sup-1"_s;
        manual.discountReason = u"Daño en el empaque"_s;
        auto card = payment(1, u"TDD"_s, 12, false);
        card.cardType = u"debito"_s;
        card.posTerminalCode = u"PT-1"_s;
        card.referenceNumber = u"000123"_s;
        card.cardLast4 = u"4242"_s;
        auto input = record({ promo, manual }, { card }, 36.5);
        input.emittedDocuments = { QJsonObject { { u"documentType"_s, u"hka_fiscal"_s } } };
        input.quoteId = u"q-1"_s;
        input.quoteNumber = u"COT-7"_s;
        input.reservationId = u"res-1"_s;
        input.rate = { 36.5, true, u"2026-01-15"_s, true }; // a return's rate: no date, no provisional flag
        const auto body = buildSaleTicketPayload(input);

        // The body rounds the unit price to four decimals, while localDetail below keeps the full
        // 2.123456.
        QCOMPARE(item(body, 0).value(u"unitPriceUsd"_s).toDouble(), 2.1235);
        QCOMPARE(item(body, 0).value(u"discountPercent"_s).toDouble(), 10.0);
        QCOMPARE(item(body, 0).value(u"promotionIds"_s).toArray().size(), 2);
        QCOMPARE(item(body, 0).value(u"prescriptionItemId"_s).toString(), u"rx-item-1"_s);
        QVERIFY(!item(body, 1).contains(u"promotionId"_s));
        // The fraction 0.123456 goes out as a percentage with four decimals, 12.3456.
        QCOMPARE(item(body, 1).value(u"manualDiscountPct"_s).toDouble(), 12.3456);
        QCOMPARE(item(body, 1).value(u"discountReason"_s).toString(), u"Daño en el empaque"_s);
        const auto local = body.value(u"localDetail"_s).toObject();
        const auto localItem = local.value(u"items"_s).toArray().at(0).toObject();
        QCOMPARE(localItem.value(u"unitPriceUsd"_s).toDouble(), 2.123456);
        QCOMPARE(localItem.value(u"requiresRx"_s).toBool(), true);
        QVERIFY(local.value(u"items"_s).toArray().at(1).toObject().value(u"prescriptionItemId"_s).isNull());
        QCOMPARE(payment(body, 0).value(u"cardLast4"_s).toString(), u"4242"_s);
        // The card is the one bolívar payment, so it takes the document's whole total, whatever
        // its 12 USD would convert to.
        QCOMPARE(payment(body, 0).value(u"amountBs"_s).toDouble(), *input.totals.totalBs);
        QVERIFY(!payment(body, 0).contains(u"batchNumber"_s));
        const auto localPayment = local.value(u"payments"_s).toArray().at(0).toObject();
        QCOMPARE(localPayment.value(u"posTerminalCode"_s).toString(), u"PT-1"_s);
        // The terminal code is in localDetail, and the reference, already in the body's payment,
        // is not repeated there.
        QVERIFY(!localPayment.contains(u"referenceNumber"_s));
        QCOMPARE(body.value(u"emittedDocuments"_s).toArray().size(), 1);
        QCOMPARE(body.value(u"quoteNumber"_s).toString(), u"COT-7"_s);
        QCOMPARE(body.value(u"reservationId"_s).toString(), u"res-1"_s);
        QVERIFY(!body.contains(u"exchangeRateDate"_s) && !body.contains(u"exchangeRateProvisional"_s));

        // The provisional flag was set all along; while heldByScreen was true it kept that flag,
        // and the date, out of the body.
        input.rate.heldByScreen = false;
        QCOMPARE(buildSaleTicketPayload(input).value(u"exchangeRateProvisional"_s), QJsonValue(true));
    }
};

QTEST_GUILESS_MAIN(TestSaleRecord)
#include "test_sale_record.moc"
