#include "cash_fixture.h"
#include "catalog_fixtures.h"
#include "pos_fixtures.h"

#include "cash/cash_closing.h"
#include "data/payment_methods_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/tickets_repository.h"
#include "payments/sale_registration.h"
#include "pos/change_breakdown.h"
#include "pos/sale_record.h"

#include <QTest>
#include <QUuid>

using namespace talmir;
using namespace talmir::pos;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

constexpr double kRate = 36.5;

data::PaymentMethodRow method(const QString& code, const QString& currency, bool foreign, int order)
{
    data::PaymentMethodRow m;
    m.id = u"pm-"_s + code;
    m.code = code;
    m.label = code;
    m.currency = currency;
    m.kind = u"efectivo"_s;
    m.appliesIgtf = foreign;
    m.sortOrder = order;
    return m;
}

// A sale as the checkout registers it: totals from the cart, the change panel's plan, the record.
QCoro::Task<payments::SaleRegistrationResult> sell(CashFixture& f, const QString& sessionId, const QString& uuid,
    double price, QList<payments::PaymentLine> paid, std::optional<ChangeRoundingConfig> rounding = std::nullopt)
{
    // A product of that price with a unit in stock at the branch.
    const QString product = u"p-"_s + uuid;
    ProductSeed seed;
    seed.id = product;
    seed.description = u"Producto "_s + uuid.left(4);
    seed.priceUsd = price;
    insertProduct(f.db(), seed);
    insertLot(f.db(), { u"lot-"_s + uuid, product, f.branchId, 5, u"2027-03-31"_s });
    SaleTotalsInput totalsInput;
    totalsInput.lines = { posLine(product, 1, price) };
    totalsInput.payments = paid;
    totalsInput.rate = kRate;
    SaleRecordInput input;
    static int numbers = 0;
    input.identity = { uuid, QString::number(435000000 + ++numbers) };
    input.cashierUserId = u"cajero-1"_s;
    input.cashSessionId = sessionId;
    input.terminalId = f.terminalId;
    input.branchId = f.branchId;
    input.rate = { kRate, false, u"2026-01-15"_s, false };
    input.totals = computeSaleTotals(totalsInput);
    input.lines = totalsInput.lines;
    input.payments = paid;
    input.now = f.clock.now();
    // The change in bolívares, none of it in dollar bills, rounded down to what the drawer can hand over.
    if (rounding && input.totals.changeUSD > 0.005)
        input.change = computeChangeBreakdown(input.totals.changeUSD, kRate, *rounding, 0, kRestEfectivoBs);
    payments::CreateSaleMutation registration({ f.db(), f.clock, f.backend.client, f.connectivity });
    co_return co_await registration.mutateAsync(buildSaleTicketPayload(input));
}

} // namespace

// What the drawer should hold is the float plus the cash the sales kept: a dollar bill handed over for a
// smaller sale leaves its change in bolívares, and a voided sale leaves nothing. An honest count of the
// drawer squares, with the server's X and with the till's own when the server cannot be reached.
class TestHonestCount : public QObject
{
    Q_OBJECT

private slots:
    void anHonestCountSquares_data()
    {
        QTest::addColumn<bool>("serverAnswers");
        QTest::newRow("the server's X") << true;
        QTest::newRow("the till's own X, offline") << false;
    }

    void anHonestCountSquares()
    {
        QFETCH(bool, serverAnswers);
        CashFixture f;
        data::replaceLocalPaymentMethods(
            f.db(), { method(u"EFECTIVO_BS"_s, u"VES"_s, false, 1), method(u"EFECTIVO_USD"_s, u"USD"_s, true, 2) });
        const auto opened = await(f.cash().openCashSession(f.openingOf(4000, 100000))); // $40 and Bs 1.000
        const QString session = opened.session.id;
        if (!serverAnswers)
            f.offline();

        // $14,50 paid with a $20 bill: $5,50 of change is Bs 200,75, and the drawer hands Bs 200.
        const auto uuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
        auto usd = payment(1, u"EFECTIVO_USD"_s, 20, true);
        const auto first = await(sell(f, session, uuid(), 14.5, { usd }, ChangeRoundingConfig { u"store"_s, 10 }));
        QCOMPARE(first.online, serverAnswers);
        // $10 paid in bolívares, exactly.
        auto bs = payment(2, u"EFECTIVO_BS"_s, 10);
        bs.enteredBs = 365;
        await(sell(f, session, uuid(), 10, { bs }));
        // $5 in bolívares, voided afterwards: the money went back to the customer.
        auto voided = payment(3, u"EFECTIVO_BS"_s, 5);
        voided.enteredBs = 182.5;
        const QString voidedUuid = uuid();
        const auto third = await(sell(f, session, voidedUuid, 5, { voided }));
        if (serverAnswers) {
            const QString ticketId = third.ticket.value(u"id"_s).toString();
            for (auto& record : f.books().sales) {
                if (record.id == ticketId)
                    record.body.insert(u"status"_s, u"voided"_s);
            }
            data::markLocalSaleTicketVoided(f.db(), ticketId);
        } else {
            QVERIFY(data::discardLocalPendingTicket(f.db(), voidedUuid));
        }

        const cash::XReport report = await(f.cash().fetchXReport(session));
        QCOMPARE(report.offline, !serverAnswers);
        QCOMPARE(report.totals.salesUsd, 24.5); // the sales, not the money handed over
        QCOMPARE(report.totals.expectedUsd, 60.0);
        QCOMPARE(report.totals.expectedBs, 1165.0); // 1.000 − 200 + 365

        // The cashier counts three $20 and Bs 1.165,00.
        cash::ArqueoInput count;
        count.report = report;
        count.methods = data::findActiveLocalPaymentMethods(f.db());
        count.usd = { { 20, u"3"_s } };
        count.declaredBs = u"1165,00"_s;
        count.usdRate = kRate;
        const auto rows = cash::arqueoRows(count);
        for (const auto& row : rows)
            QVERIFY2(row.square(), qPrintable(cash::differenceLine(row)));
    }
};

QTEST_GUILESS_MAIN(TestHonestCount)
#include "test_honest_count.moc"
