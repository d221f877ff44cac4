/*
 * Checks the arithmetic that splits a sale's change into whole dollars, bolívares and a rest
 * method, and the gate that decides whether the composed change may leave. computeChangeBreakdown
 * produces a plan from amounts and a rate; a ChangeComposer wraps such a plan with the drawer's
 * cash, and isChangeReady and changeNotReadyReason judge the whole. A slot with a _data twin runs
 * once per row of that table. The inputs are plain values, without database, server or window.
 */
#include "pos/change_breakdown.h"

#include <QTest>

using namespace talmir;
using namespace talmir::pos;
using namespace Qt::StringLiterals;

// addColumn and QFETCH look a column's type up in the meta-type system. The macro specialises a
// template, so it stays outside the namespaces and names the type in full.
Q_DECLARE_METATYPE(talmir::pos::ChangeComposer)

namespace {

// Builds a composer whose drawer has plenty of both currencies, so a row fails just for what it
// changes afterwards. Reference, customer and provider change keep their defaults. With 2.40 of
// change and 2 dollars given, 0.40 x 36.50 = 14.60 Bs are left for the rest method.
ChangeComposer composer(double changeUsd, int usdGiven, const QString& restMethod, double rate = 36.5)
{
    ChangeComposer c;
    c.plan = computeChangeBreakdown(changeUsd, rate, ChangeRoundingConfig {}, usdGiven, restMethod);
    c.availableUsd = 100;
    c.availableBs = 10'000;
    return c;
}

} // namespace

class TestChangeBreakdown : public QObject
{
    Q_OBJECT

private slots:
    void rounding_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("minBs");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<double>("given");

        // 12.34 is 2.468 notes of 5: down gives 2 notes (10), up gives 3 (15), and the nearest is
        // 2 again.
        QTest::newRow("store rounds down") << 12.34 << 5.0 << u"store"_s << 10.0;
        QTest::newRow("customer rounds up") << 12.34 << 5.0 << u"customer"_s << 15.0;
        QTest::newRow("nearest") << 12.34 << 5.0 << u"nearest"_s << 10.0;
        // 12.30 is 24.6 notes of 0.50, so the nearest is 25 notes, 12.50.
        QTest::newRow("nearest, half a note up") << 12.30 << 0.5 << u"nearest"_s << 12.5;
        // Exactly 2.5 notes: the tie goes up to 15, where rounding down would give 10.
        QTest::newRow("an unknown policy is nearest") << 12.5 << 5.0 << u"otra"_s << 15.0;
        // Exact multiples must survive the division in doubles. For instance 0.70 / 0.10 comes out
        // just under 7, and a bare floor would hand out 0.60.
        QTest::newRow("exact multiple of 0.10 stays") << 12.30 << 0.1 << u"store"_s << 12.30;
        QTest::newRow("exact multiple of 0.10, customer") << 12.30 << 0.1 << u"customer"_s << 12.30;
        QTest::newRow("0.70 in notes of 0.10") << 0.70 << 0.1 << u"store"_s << 0.70;
        // Without a minimum note the store policy no longer rounds down: 12.345 goes to the
        // nearest cent, not to 12.34.
        QTest::newRow("no minimum: to the cent") << 12.345 << 0.0 << u"store"_s << 12.35;
        QTest::newRow("nothing owed") << 0.0 << 5.0 << u"customer"_s << 0.0;
    }

    void rounding()
    {
        QFETCH(double, amount);
        QFETCH(double, minBs);
        QFETCH(QString, policy);
        QTEST(roundChangeBs(amount, minBs, policy), "given");
    }

    void breakdown()
    {
        // Rounds down in notes of 5, so a wrong order of steps shows up as a multiple of 5 where
        // the exact amount was expected.
        const ChangeRoundingConfig store { u"store"_s, 5 };
        // 12.40 USD at 36.50: 452.60 Bs owed; 10 dollars out leave 87.60, handed as 85.00.
        ChangeBreakdown plan = computeChangeBreakdown(12.40, 36.5, store, 10);
        // QCOMPARE compares doubles by relative difference, so tiny arithmetic noise passes.
        // Against 0.0 that leaves no slack: the zeros expected further down have to be exact.
        QCOMPARE(plan.owedBs, 452.60);
        // The whole dollars contained in 12.40, a ceiling that does not depend on the 10 handed
        // out.
        QCOMPARE(plan.maxUsdGivable, 12);
        QCOMPARE(plan.usdGiven, 10);
        QCOMPARE(plan.restUsd, 2.40);
        QCOMPARE(plan.bsRemainderExact, 87.60);
        QCOMPARE(plan.givenBs, 85.0);
        // What the rounding keeps back: 87.60 exact less 85.00 given.
        QCOMPARE(plan.roundingBs, 2.60);

        // The owed Bs of the sale's totals win over change × rate; dollars above the maximum are cut.
        plan = computeChangeBreakdown(12.40, 36.5, store, 50, kRestEfectivoBs, 452.61);
        QCOMPARE(plan.owedBs, 452.61);
        QCOMPARE(plan.usdGiven, 12);
        // 452.61 less 12 x 36.50 = 438.00 leaves 14.61; starting from change × rate it would be
        // 14.60.
        QCOMPARE(plan.bsRemainderExact, 14.61);

        // Electronic change goes to the cent.
        plan = computeChangeBreakdown(12.40, 36.5, store, 0, kRestPagoMovil);
        // No dollars go out, so the remainder is the full 452.60. In notes of 5 it would have been
        // cut to 450.00; the rest method is what switches that rounding off.
        QCOMPARE(plan.givenBs, plan.bsRemainderExact);
        QCOMPARE(plan.roundingBs, 0.0);
        QCOMPARE(plan.restMethod, kRestPagoMovil);

        // A hair under 8 counts as 8 dollars, since plain truncation would lose one to
        // floating-point noise.
        QCOMPARE(computeChangeBreakdown(7.999999999, 36.5, store).maxUsdGivable, 8);
        // Negative change is clamped to zero, yet the chosen rest method survives in the plan.
        plan = computeChangeBreakdown(-1, 36.5, store, 0, kRestTransferencia);
        QCOMPARE(plan.changeUsd, 0.0);
        QCOMPARE(plan.owedBs, 0.0);
        QCOMPARE(plan.restMethod, kRestTransferencia);
        // A zero rate yields zero bolívares owed, even with 3 dollars of change.
        QCOMPARE(computeChangeBreakdown(3, 0, store).owedBs, 0.0);
    }

    void bills()
    {
        // Maps each denomination to the number of bills in the drawer. For 12.40 the greedy pass
        // takes two fives, as a third would overshoot, then two ones; the 0.40 cannot be paid in
        // bills.
        const QMap<int, int> stock { { 5, 3 }, { 1, 4 } };
        QCOMPARE(greedyUsdBills(12.40, stock), (QMap<int, int> { { 5, 2 }, { 1, 2 } }));
        QCOMPARE(greedyUsdValue(12.40, stock), 12);
        QCOMPARE(greedyUsdValue(100, {}), 0);
        // 20 + 10 + 5 + 1 + 1: a second ten would reach 40, so the pass moves on to smaller bills
        // although more tens are in stock.
        QCOMPARE(greedyUsdValue(37, { { 20, 1 }, { 10, 5 }, { 5, 1 }, { 1, 9 } }), 37);
    }

    void readiness_data()
    {
        QTest::addColumn<ChangeComposer>("composer");
        QTest::addColumn<bool>("ready");
        // What the panel and the refused F2 say; empty when the change may go out.
        QTest::addColumn<QString>("reason");

        QTest::newRow("Bs cash") << composer(2.4, 0, kRestEfectivoBs) << true << QString();
        ChangeComposer c = composer(2.4, 2, kRestEfectivoBs);
        // Two dollars are to be handed out against one in the drawer; the message quotes what is
        // available, not what was asked.
        c.availableUsd = 1;
        QTest::newRow("more dollars than the drawer has")
            << c << false << u"No hay tantos dólares en caja (disponible $1,00)."_s;
        QTest::newRow("transfer without reference")
            << composer(2.4, 0, kRestTransferencia) << false << u"Cargue la referencia de la transferencia."_s;
        c = composer(2.4, 0, kRestTransferencia);
        c.restReference = u"123456"_s;
        QTest::newRow("transfer with reference") << c << true << QString();
        QTest::newRow("store credit without customer")
            << composer(2.4, 0, kRestCreditoFavor) << false << u"El crédito a favor requiere un cliente registrado."_s;
        c = composer(2.4, 0, kRestCreditoFavor);
        c.hasCustomer = true;
        QTest::newRow("store credit to a registered customer") << c << true << QString();
        // The 2 dollars cover the whole change, so the transfer has nothing to carry and its
        // reference is not demanded.
        QTest::newRow("whole dollars leave no rest") << composer(2.0, 2, kRestTransferencia) << true << QString();

        // The rows from here on take one provider change through successive states. Each << stores
        // a copy in its row, so later edits leave earlier rows alone, but a row depends on the
        // edits made above it.
        c = composer(2.4, 0, kRestPagoMovil);
        c.vueltoProveedor = ProviderChange {};
        // No dollars are given, so the provider sends the full 2.40 x 36.50 = 87.60 Bs.
        c.vueltoProveedor->montoBs = c.plan.bsRemainderExact;
        c.vueltoProveedor->telefono = u"0414123"_s;
        QTest::newRow("provider change without a phone")
            << c << false << u"Falta el teléfono del cliente: 11 dígitos, 04…"_s;
        c.vueltoProveedor->telefono = u"04141234567"_s;
        c.vueltoProveedor->documento = u"V12345678"_s;
        c.vueltoProveedor->banco = u"0102 - Banco de Venezuela"_s;
        QTest::newRow("provider change complete") << c << true << QString();
        c.vueltoProveedor->conexion = u"sin_conexion"_s;
        QTest::newRow("provider change without connection")
            << c << false << u"Sin conexión con el servidor: el vuelto por SiTef no se puede mandar."_s;
        // The connection is still down here. A stored answer outranks that, even one whose estado
        // is no_se_sabe.
        c.vueltoProveedor->enviado = QJsonObject { { u"estado"_s, u"no_se_sabe"_s } };
        QTest::newRow("provider change already out") << c << true << QString();
        // In manual mode the lost connection is no longer the reason given; the empty reference
        // is.
        c.vueltoProveedor->modo = u"manual"_s;
        c.vueltoProveedor->enviado.reset();
        QTest::newRow("manual mobile payment needs the reference")
            << c << false << u"Cargue la referencia de la pago móvil."_s;
    }

    void readiness()
    {
        // The flag and the text are judged on the same composer, so a row also proves that they
        // agree: a ready change has an empty reason.
        QFETCH(ChangeComposer, composer);
        QTEST(isChangeReady(composer), "ready");
        QTEST(changeNotReadyReason(composer), "reason");
    }

    void providerTexts()
    {
        // The status text names the first obstacle it meets: connection, then amount, then the
        // customer's data. Each step below clears one obstacle and expects the next.
        ProviderChange change;
        change.conexion = u"probando"_s;
        QCOMPARE(vueltoStatusText(change), u"Probando la conexión con el servidor…"_s);
        change.conexion = u"lista"_s;
        QCOMPARE(vueltoStatusText(change), u"No hay vuelto que mandar."_s);
        change.montoBs = 10;
        change.telefono = u"04141234567"_s;
        change.documento = u"V-123"_s;
        QCOMPARE(vueltoStatusText(change), u"Falta la cédula del cliente: letra y números."_s);
        change.documento = u"V1234567"_s;
        QCOMPARE(vueltoStatusText(change), u"Falta el banco del cliente."_s);
    }

    void restMethodsOffered()
    {
        QCOMPARE(restMethods().size(), 4);
        // An empty list restricts nothing. A list that does not name mobile payment hides it,
        // while bolívares in cash stay on offer even when unnamed.
        QVERIFY(restMethodOffered(kRestPagoMovil, {}));
        QVERIFY(!restMethodOffered(kRestPagoMovil, { u"EFECTIVO_USD"_s }));
        QVERIFY(restMethodOffered(kRestEfectivoBs, { u"EFECTIVO_USD"_s }));
        QCOMPARE(restMethodLabel(kRestCreditoFavor), u"Crédito a favor"_s);
    }
};

QTEST_GUILESS_MAIN(TestChangeBreakdown)
#include "test_change_breakdown.moc"
