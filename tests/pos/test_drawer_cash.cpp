/*
 * Checks what the till believes is in the cash drawer and what it does with that figure.
 * expectedDrawerCash derives it from the shift's opening amounts and movements, cashForChange adds
 * the cash of the current sale, and refundCashWarning compares it with a refund. Dollars and
 * bolívares are kept as separate amounts throughout. Only the first test needs a database; the
 * others work on payment lines made by paid.
 */
#include "temp_database.h"

#include "data/cash_repository.h"
#include "platform/clock.h"
#include "pos/drawer_cash.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace Qt::StringLiterals;

using Payments = QList<payments::PaymentLine>;
// Lets refundWarning_data use a list of payments as a column.
Q_DECLARE_METATYPE(Payments)

namespace {

// Without bs the line has no entered bolívares, and their amount has to be derived from the
// dollars and the rate.
payments::PaymentLine paid(const QString& method, double usd, std::optional<double> bs = std::nullopt)
{
    payments::PaymentLine line;
    line.method = method;
    line.amountUSD = usd;
    line.enteredBs = bs;
    return line;
}

} // namespace

class TestDrawerCash : public QObject
{
    Q_OBJECT

private slots:
    // The drawer's account: the opening amounts, then what the shift's own movements put in or took out;
    // a shift the till does not know has none.
    void expectedFromTheShift()
    {
        test::TempDatabase temp;
        ManualClock clock(QDateTime::fromString(u"2026-01-15T14:00:00Z"_s, Qt::ISODate));
        // Before the shift is stored there is no value at all, which differs from a drawer holding
        // zero.
        QVERIFY(!expectedDrawerCash(temp.db(), clock, u"ses-1"_s));
        data::LocalCashSession session;
        session.id = u"ses-1"_s;
        session.terminalId = u"T1"_s;
        session.branchId = u"B1"_s;
        session.status = u"open"_s;
        session.openedAt = u"2026-01-15T12:00:00.000Z"_s;
        session.openingAmountUsd = 40;
        session.openingAmountBs = 1500;
        data::upsertLocalCashSession(temp.db(), clock, session);
        QCOMPARE(expectedDrawerCash(temp.db(), clock, u"ses-1"_s), (DrawerCash { 40, 1500 }));
        // The movement names bolívares in cash, so it adds to that side: 1500 + 500 = 2000.
        data::CashLedgerEntry deposit;
        deposit.id = u"mov-1"_s;
        deposit.kind = u"deposit"_s;
        deposit.paymentMethod = u"EFECTIVO_BS"_s;
        deposit.amountBs = 500;
        data::anotarEnLaGaveta(temp.db(), clock, u"ses-1"_s, deposit);
        QCOMPARE(expectedDrawerCash(temp.db(), clock, u"ses-1"_s)->bs, 2000.0);
    }

    // Change may also use the cash this very sale brought in.
    void changeDrawsOnTheSale()
    {
        // Dollars: 10 + 20 = 30. Bolívares: 100 + 365.50 as entered + 2 x 36.50 = 538.50. The
        // entered figure wins over 10 x 36.50 = 365.00, and the mobile payment never touches the
        // drawer.
        const Payments payments { paid(u"EFECTIVO_USD"_s, 20), paid(u"EFECTIVO_BS"_s, 10, 365.5),
            paid(u"EFECTIVO_BS"_s, 2), paid(u"PAGO_MOVIL"_s, 5, 182.5) };
        QCOMPARE(cashForChange({ 10, 100 }, payments, 36.5), (DrawerCash { 30, 100 + 365.5 + 73 }));
    }

    // A cash refund asking more than the drawer should hold (less the cash refunds already entered) warns.
    void refundWarning_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<double>("usd");
        QTest::addColumn<Payments>("before");
        QTest::addColumn<QString>("warning");
        // The rows assume the slot's drawer of 20 dollars and 400 Bs at a rate of 36.50. Here 10 x
        // 36.50 = 365 fits into 400.
        QTest::newRow("bolívares within") << u"EFECTIVO_BS"_s << 10.0 << Payments {} << QString();
        // An earlier refund line already takes 200 of the 400, counted as entered and not as 5 x
        // 36.50. 200 remain, so a refund of 365 falls 165 short.
        QTest::newRow("bolívares over what is left")
            << u"EFECTIVO_BS"_s << 10.0 << Payments { paid(u"EFECTIVO_BS"_s, 5, 200) }
            << u"El sistema ve Bs. 200,00 en la gaveta y el reembolso pide Bs. 365,00. Si la gaveta sí los tiene, "
               "reembolse y registre la carga de efectivo (Caja → Carga / retiro): hasta entonces, el arqueo va a "
               "mostrar un faltante de Bs. 165,00."_s;
        // The earlier line is a mobile payment and leaves the 20 dollars untouched, so 25 exceeds
        // them by 5.
        QTest::newRow("dollars over")
            << u"EFECTIVO_USD"_s << 25.0 << Payments { paid(u"PAGO_MOVIL"_s, 50, 1825) }
            << u"El sistema ve $20,00 en efectivo en la gaveta y el reembolso pide $25,00. Si la gaveta sí los tiene, "
               "reembolse y registre la carga de efectivo (Caja → Carga / retiro): hasta entonces, el arqueo va a "
               "mostrar un faltante de $5,00."_s;
        // One cent over the 20 dollars is tolerated, so rounding alone does not raise a warning.
        QTest::newRow("a cent over is no shortage") << u"EFECTIVO_USD"_s << 20.01 << Payments {} << QString();
        QTest::newRow("other methods are not drawer cash") << u"PAGO_MOVIL"_s << 500.0 << Payments {} << QString();
    }

    void refundWarning()
    {
        QFETCH(QString, method);
        QFETCH(double, usd);
        QFETCH(Payments, before);
        const DrawerCash drawer { 20, 400 };
        // No warning is an empty optional, which value_or turns into the empty text of the table.
        // No bolívares are passed as entered, so the amount comes from dollars times rate.
        QTEST(refundCashWarning(method, usd, std::nullopt, 36.5, drawer, before).value_or(QString()), "warning");
        // Without a rate the bolívares cannot be weighed.
        QVERIFY(!refundCashWarning(u"EFECTIVO_BS"_s, 100, std::nullopt, std::nullopt, drawer, {}));
    }
};

QTEST_MAIN(TestDrawerCash)
#include "test_drawer_cash.moc"
