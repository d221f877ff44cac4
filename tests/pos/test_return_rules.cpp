/*
 * Checks the rules for giving money back on a return: which methods a sale allows and the note
 * about them, the returned share of the IGTF, whether a card charge can be voided, and whether a
 * refund plan holds. The functions are called with plain values, with no database or server behind
 * them. Except for the IGTF slot, a test is a pair: the slot ending in _data fills a table, and Qt
 * Test runs its partner once per row. Spanish messages are compared whole, so rewording one means
 * changing its row.
 */
#include "pos/return_rules.h"

#include <QTest>

using namespace talmir::pos;
using namespace Qt::StringLiterals;

class TestReturnRules : public QObject
{
    Q_OBJECT

private slots:
    // QCOMPARE on lists checks order as well as content, so the sequence in which methods are
    // offered is part of the rule. The first row gives CREDITO twice and expects it once.
    void refundMethods_data()
    {
        QTest::addColumn<QStringList>("sale");
        QTest::addColumn<QStringList>("allowed");
        QTest::newRow("credit only") << QStringList { u"CREDITO"_s, u"CREDITO"_s } << QStringList { u"CREDITO"_s };
        QTest::newRow("store credit only") << QStringList { u"CREDITO_FAVOR"_s } << QStringList { u"CREDITO_FAVOR"_s };
        // Credit leads the list when it is mixed with another tender, and the other bolívar
        // methods follow even though the sale used just cash.
        QTest::newRow("bs and credit") << QStringList { u"EFECTIVO_BS"_s,
            u"CREDITO"_s } << QStringList { u"CREDITO"_s, u"EFECTIVO_BS"_s, u"PAGO_MOVIL"_s, u"CREDITO_FAVOR"_s };
        // One dollar tender opens both dollar methods, cash and Zelle, ahead of the bolívar ones.
        // The card is not itself offered as a way to refund.
        QTest::newRow("zelle and card") << QStringList { u"ZELLE"_s, u"TDD"_s }
                                        << QStringList { u"EFECTIVO_USD"_s, u"ZELLE"_s, u"EFECTIVO_BS"_s,
                                               u"PAGO_MOVIL"_s, u"CREDITO_FAVOR"_s };
        // An empty payment list falls back to the bolívar methods instead of leaving nothing to
        // choose.
        QTest::newRow("no payments") << QStringList {}
                                     << QStringList { u"EFECTIVO_BS"_s, u"PAGO_MOVIL"_s, u"CREDITO_FAVOR"_s };
    }
    void refundMethods()
    {
        QFETCH(QStringList, sale);
        QFETCH(QStringList, allowed);
        QCOMPARE(allowedRefundMethods(sale), allowed);
    }

    // The payment column's note says how this sale's return is refunded.
    void refundNotes_data()
    {
        QTest::addColumn<QStringList>("sale");
        QTest::addColumn<QString>("note");
        QTest::newRow("credit only") << QStringList { u"CREDITO"_s }
                                     << u"Venta a crédito: la devolución reduce la deuda del cliente, no reembolsa "
                                        "efectivo."_s;
        QTest::newRow("store credit only") << QStringList { u"CREDITO_FAVOR"_s }
                                           << u"Pagó con crédito a favor: el reembolso vuelve a crédito a favor."_s;
        QTest::newRow("dollars")
            << QStringList { u"PAGO_MOVIL"_s, u"EFECTIVO_USD"_s }
            << u"Los dólares salen en billetes: lo que no cierre con un billete se completa en "
               "bolívares. El IGTF se reintegra completo, prorrateado a lo que vuelve, sin importar "
               "en qué moneda se pague."_s;
        // With both tenders present the bolívar note wins; the credit note in the first row
        // belongs to a sale with no other tender.
        QTest::newRow("bolívares and credit") << QStringList { u"EFECTIVO_BS"_s, u"CREDITO"_s }
                                              << u"El cliente pagó sólo en Bs — no se reembolsa USD efectivo."_s;
    }
    void refundNotes()
    {
        QFETCH(QStringList, sale);
        // QTEST fetches the expected text from the named column itself. The note is built from the
        // allowed methods, not from the raw payments, so the two functions are tested as a chain.
        QTEST(refundMethodsNote(allowedRefundMethods(sale)), "note");
        QVERIFY(refundMethodsNote({}).isEmpty());
    }

    void igtfShare()
    {
        // Half the goods of a sale whose IGTF was 30.00 Bs at 3 % with no stored base.
        const auto half = igtfRefundShare({ 30, 0, 2000, 1000, 0.03 });
        // With no stored base it is derived: 30 / 0.03 = 1000. Goods worth 1000 out of 2000 come
        // back, so half of the base and half of the tax are due: 500 and 15.
        QCOMPARE(half.baseBs, 500.0);
        QCOMPARE(half.igtfBs, 15.0);
        // The stored base wins, and more than the sale's goods is capped at the whole.
        const auto capped = igtfRefundShare({ 30, 1000, 2000, 5000, 0 });
        // 5000 out of 2000 would be 2.5 times the sale, so the share stops at 1. The rate of 0
        // does not matter here, because a stored base needs no division by it.
        QCOMPARE(capped.baseBs, 1000.0);
        QCOMPARE(capped.igtfBs, 30.0);
        const auto none = igtfRefundShare({ 0, 0, 2000, 1000, 0.03 });
        QCOMPARE(none.baseBs, 0.0);
        QCOMPARE(none.igtfBs, 0.0);
    }

    void cardVoids_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("batchClosed");
        QTest::addColumn<double>("pending");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("reason");
        // The charge is 365 Bs, which is 10.00 USD at 36.5. One cent above the pending amount is
        // tolerated; the next row, two cents above, is refused.
        QTest::newRow("covers exactly") << u"123"_s << false << 9.99 << 36.5 << QString();
        QTest::newRow("more than pending") << u"123"_s << false << 9.98 << 36.5
                                           << u"La anulación devuelve el cobro completo y eso es más de lo que falta "
                                              "reintegrar. Use otra vía por el monto que corresponde."_s;
        // Both obstacles hold in this row, and the missing reference is the one reported.
        QTest::newRow("no reference, closed batch")
            << u""_s << true << 10.0 << 36.5
            << u"Este cobro no tiene número de operación, así que no hay a cuál transacción pedirle la anulación."_s;
        QTest::newRow("closed batch without number")
            << u"123"_s << true << 10.0 << 36.5
            << u"El lote ya se cerró: el equipo no puede anularlo. La devolución del dinero se gestiona con el banco."_s;
        // With a rate of 0 the 365 Bs cannot be turned into dollars, so the check must stop before
        // dividing.
        QTest::newRow("no rate") << u"123"_s << false << 10.0 << 0.0
                                 << u"Sin tasa vigente no se puede calcular cuánto cubre esta anulación."_s;
    }
    void cardVoids()
    {
        QFETCH(QString, reference);
        QFETCH(bool, batchClosed);
        QFETCH(double, pending);
        QFETCH(double, rate);
        QFETCH(QString, reason);
        ReturnCardCharge charge;
        charge.id = u"c1"_s;
        charge.amountBs = 365;
        charge.reference = reference;
        charge.batchClosed = batchClosed;
        const auto verdict = cardVoidCheck(charge, pending, rate);
        // An empty reason in the table stands for an accepted void, so ok and reason have to
        // agree. For a list of one charge, anyCardNotVoidable must give the opposite answer.
        QCOMPARE(verdict.ok, reason.isEmpty());
        QCOMPARE(verdict.reason, reason);
        QCOMPARE(anyCardNotVoidable({ charge }, pending, rate), !reason.isEmpty());
    }

    void refundPlan_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<double>("usd");
        QTest::addColumn<double>("bs");
        QTest::addColumn<bool>("customer");
        QTest::addColumn<QString>("error");
        QTest::newRow("holds") << u"EFECTIVO_BS"_s << 10.0 << 365.0 << false << QString();
        // 9.50 at 36.5 is 346.75, so dollars and bolívares are both short; the dollar message is
        // the one given.
        QTest::newRow("short") << u"EFECTIVO_BS"_s << 9.5 << 346.75 << false
                               << u"El reembolso suma $9.50 y hay que devolver $10.00. Ajuste los montos del "
                                  "reembolso."_s;
        QTest::newRow("zelle on a bs sale") << u"ZELLE"_s << 10.0 << 0.0 << true
                                            << u"La venta se pagó sólo en bolívares: no se puede devolver en ZELLE."_s;
        QTest::newRow("store credit without customer")
            << u"CREDITO_FAVOR"_s << 10.0 << 365.0 << false
            << u"El crédito a favor requiere el cliente de la venta: sin él, nadie podría usarlo."_s;
        // CREDITO is not among the sale's methods either, yet the missing customer is what gets
        // reported.
        QTest::newRow("credit without customer")
            << u"CREDITO"_s << 10.0 << 365.0 << false
            << u"La venta se hizo a crédito: para descontarlo de la deuda hace falta el cliente de la venta."_s;
        QTest::newRow("bs off the note") << u"PAGO_MOVIL"_s << 10.0 << 360.0 << false
                                         << u"El reembolso equivale a Bs 360.00 y la nota reversa Bs 365.00. Ajuste "
                                            "los montos del reembolso."_s;
    }
    void refundPlan()
    {
        QFETCH(QString, method);
        QFETCH(double, usd);
        QFETCH(double, bs);
        QFETCH(bool, customer);
        QFETCH(QString, error);
        RefundPlan plan;
        // Baseline shared by the rows: 10 USD at 36.5 is exactly the 365 Bs of the note, so a row
        // is refused for what it changes and not for a mismatch here.
        plan.aDevolverUsd = 10;
        plan.metodosDeLaVenta = { u"EFECTIVO_BS"_s };
        plan.notaBs = 365;
        plan.tasa = 36.5;
        plan.tieneCliente = customer;
        // A bs of 0 in the table means the refund carries no bolívar amount at all, as in the
        // Zelle row.
        plan.refunds = { { method, usd, bs > 0 ? std::optional(bs) : std::nullopt } };
        QCOMPARE(validateRefundPlan(plan).value_or(QString()), error);
    }
};

QTEST_GUILESS_MAIN(TestReturnRules)
#include "test_return_rules.moc"
