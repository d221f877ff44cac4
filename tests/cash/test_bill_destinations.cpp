/*
 * Checks how the bills in a drawer are settled at closing: kept as float, sent to the strongbox or
 * found missing. distributeBills gives each candidate a state from the counts and the cashier's
 * choices, groupBillsForClose gathers bills by currency and face, and the problems, totals and
 * stored rows are derived from those two results. The last two tests cover the steps on either
 * side: choosing the candidates from a shift's entries and exits, and matching exits again once it
 * is known which bills are present. Everything runs on values in memory.
 */
#include "cash/bill_destinations.h"

#include "cash/cash_bill_entries.h"

#include <QTest>

using namespace talmir;
using namespace talmir::cash;
using namespace Qt::StringLiterals;

// Lets the data table below carry this list as a column. The macro has to stand outside any
// namespace, hence the full type name.
Q_DECLARE_METATYPE(QList<talmir::cash::CandidateBill>)

namespace {

// The serial is made from the id, so bills built here differ in both. The provisional flag marks a
// bill that an exit chosen by the system may already have taken.
CandidateBill usd(int denomination, const QString& id, bool provisional = false)
{
    return { USD, denomination, id, u"S-"_s + id, provisional };
}

// Nothing is cached: each call works the distribution out again from the three fields, so a test
// can change a choice and ask once more.
struct Closing
{
    QList<CandidateBill> candidates;
    ClosingCounts counts;
    ManualChoices manual;

    BillDistribution reparto() const { return distributeBills(candidates, counts, manual); }
    QList<BillGroup> groups() const { return groupBillsForClose(candidates, counts, reparto()); }
    QStringList problems() const { return closeBillProblems(groups(), reparto()); }
};

} // namespace

class TestBillDestinations : public QObject
{
    Q_OBJECT

private slots:
    void bulkModeFillsTheRoomAndMarksProvisionalBillsMissingFirst()
    {
        Closing c;
        c.candidates = { usd(20, u"a"_s, true), usd(20, u"b"_s), usd(20, u"c"_s) };
        // Two $20 counted against three candidates leaves room for two. The provisional bill a
        // gives way first and becomes noEsta, and b and c fill the room with the bulk state.
        c.counts.usd = { { 20, u"2"_s } };
        c.manual.modo = BillState::fondo;
        const auto reparto = c.reparto();
        QCOMPARE(reparto.estados.value(u"a"_s), BillState::noEsta);
        QCOMPARE(reparto.estados.value(u"b"_s), BillState::fondo);
        QCOMPARE(reparto.estados.value(u"c"_s), BillState::fondo);
        // States given by the bulk mode do not count as picked by the cashier.
        QVERIFY(reparto.elegidosPorElCajero.isEmpty());
        QVERIFY(c.problems().isEmpty());
        QCOMPARE(presentBillIds(reparto), (QSet<QString> { u"b"_s, u"c"_s }));

        // A manual choice takes its place in the room; the others follow the bulk mode.
        c.manual.estados = { { u"c"_s, BillState::cajaFuerte } };
        const auto mixed = c.reparto();
        QCOMPARE(mixed.estados.value(u"b"_s), BillState::fondo);
        QCOMPARE(mixed.estados.value(u"a"_s), BillState::noEsta);
        // With c in the strongbox one place is left, which b takes, so each destination gets one
        // $20, or 2000 cents. The missing a adds to neither.
        const auto totals = destinationTotals(c.groups(), mixed);
        QCOMPARE(totals.fondoUsd, Cents(2000));
        QCOMPARE(totals.cajaFuerteUsd, Cents(2000));
    }

    void problemsNameWhatIsStillUndecided_data()
    {
        QTest::addColumn<QList<CandidateBill>>("candidates");
        QTest::addColumn<QString>("usdCounts"); // "denomination=count,..."
        QTest::addColumn<QStringList>("manual"); // "id=state"
        QTest::addColumn<QStringList>("problems");

        QTest::newRow("undecided") << QList<CandidateBill> { usd(20, u"a"_s), usd(20, u"b"_s) } << u"20=2"_s
                                   << QStringList {}
                                   << QStringList { u"Falta decir qué pasa con 2 billetes de $20."_s };
        // Both bills are marked as present but one was counted. The choices are not overruled; the
        // cashier is asked which bill is not there.
        QTest::newRow("over-marked") << QList<CandidateBill> { usd(20, u"a"_s), usd(20, u"b"_s) } << u"20=1"_s
                                     << QStringList { u"a=fondo"_s, u"b=fondo"_s }
                                     << QStringList { u"De $20 contó 1 y marcó 2 en la gaveta: diga cuál no está."_s };
        QTest::newRow("one unregistered")
            << QList<CandidateBill> {} << u"10=1"_s << QStringList {}
            << QStringList { u"Diga adónde va el billete de $10 que contó sin registro."_s };
        // The three $10 have no candidate and share one problem, followed by the $5, which has a
        // candidate but no choice. The expected list fixes the order as well as the texts.
        QTest::newRow("several unregistered, one problem per group, dollars largest first")
            << QList<CandidateBill> { usd(5, u"e"_s) } << u"10=3,5=1"_s << QStringList {}
            << QStringList { u"Diga adónde van los 3 billetes de $10 que contó sin registro."_s,
                   u"Falta decir qué pasa con 1 billete de $5."_s };
        // One $20 counted and two registered is no conflict once one is marked missing: the other
        // matches the count.
        QTest::newRow("all decided") << QList<CandidateBill> { usd(20, u"a"_s), usd(20, u"b"_s) } << u"20=1"_s
                                     << QStringList { u"a=no_esta"_s, u"b=caja_fuerte"_s } << QStringList {};
    }

    void problemsNameWhatIsStillUndecided()
    {
        QFETCH(QList<CandidateBill>, candidates);
        QFETCH(QString, usdCounts);
        QFETCH(QStringList, manual);
        QFETCH(QStringList, problems);
        // The bulk mode keeps its default, so in the undecided case no state is filled in for the
        // cashier.
        Closing c;
        c.candidates = candidates;
        for (const auto& pair : usdCounts.split(u',', Qt::SkipEmptyParts))
            c.counts.usd.insert(pair.section(u'=', 0, 0).toInt(), pair.section(u'=', 1));
        for (const auto& pair : manual)
            c.manual.estados.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        QCOMPARE(c.problems(), problems);
    }

    void rowsOfTheClosing()
    {
        Closing c;
        c.candidates = { usd(20, u"a"_s), usd(20, u"b"_s), { EUR, 50, u"e"_s, {}, false } };
        // One $20 is counted for the two registered, and one $10 has no entry behind it. The $10
        // has no bill id to hang a choice on, so the choice below is keyed by currency and face.
        c.counts.usd = { { 20, u"1"_s }, { 10, u"1"_s } };
        c.counts.eur = { { 50, u"1"_s } };
        c.manual.estados = { { u"a"_s, BillState::noEsta }, { u"b"_s, BillState::cajaFuerte } };
        c.manual.modo.clear();
        c.manual.sinRegistro = { { u"USD:10"_s, BillState::fondo } };
        // The euro bill follows the bulk mode only when one is chosen: decide it by hand.
        c.manual.estados.insert(u"e"_s, BillState::fondo);
        QVERIFY(c.problems().isEmpty());

        // A counter in place of random ids makes the generated ones predictable, so the rows can
        // be checked for pointing at each other.
        int n = 0;
        const auto rows
            = closeBillRows(u"ses"_s, u"term"_s, c.groups(), c.reparto(), [&n] { return u"new-%1"_s.arg(++n); });
        // Four rows: the exit of b, an entry and an exit for the unregistered $10, and the exit of
        // the €50. The missing a gets none.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0).fromBillId, u"b"_s);
        QCOMPARE(rows.at(0).destination, BillDestination::cajaFuerte);
        QCOMPARE(rows.at(0).chosenBy, ChosenBy::cajero);
        QCOMPARE(rows.at(0).reason, BillReason::close);
        // The found bill is first entered and then taken out, and its exit names the entry's new
        // id. The entry therefore has to come before the exit and have its id by then.
        QCOMPARE(rows.at(1).id, u"new-1"_s);
        QCOMPARE(rows.at(1).direction, BillDirection::in);
        QCOMPARE(rows.at(1).reason, BillReason::found);
        QCOMPARE(rows.at(1).notes, u"Apareció en el conteo del cierre sin entrada registrada."_s);
        QCOMPARE(rows.at(2).fromBillId, u"new-1"_s);
        QCOMPARE(rows.at(2).destination, BillDestination::fondo);
        // The cashier chose where the $10 goes, yet its exit counts as the system's, unlike that
        // of b, which was picked by its id.
        QCOMPARE(rows.at(2).chosenBy, ChosenBy::sistema);
        QCOMPARE(rows.at(3).currency, EUR);
        QCOMPARE(rows.at(3).fromBillId, u"e"_s);

        const auto totals = destinationTotals(c.groups(), c.reparto());
        QCOMPARE(totals.fondoUsd, Cents(1000));
        QCOMPARE(totals.cajaFuerteUsd, Cents(2000));
        QCOMPARE(totals.fondoEur, Cents(5000));
    }

    void candidatesLeaveOutBillsTheCashierHandedOut()
    {
        data::ShiftBills shift;
        shift.entradas = { { u"a"_s, 20, u"A1"_s }, { u"b"_s, 20, u"B1"_s }, { u"c"_s, 5, {} } };
        // The cashier named a, so it is certainly gone and drops out. The system's pick of b is a
        // guess, so b stays as a candidate marked provisional, and c has no exit against it.
        shift.salidas = { { u"x"_s, 20, u"a"_s, ChosenBy::cajero }, { u"y"_s, 20, u"b"_s, ChosenBy::sistema } };
        const auto candidates = closingCandidates(USD, shift);
        QCOMPARE(candidates.size(), 2);
        QCOMPARE(candidates.at(0), (CandidateBill { USD, 20, u"b"_s, u"B1"_s, true }));
        QCOMPARE(candidates.at(1), (CandidateBill { USD, 5, u"c"_s, {}, false }));
    }

    void exitsAreRepointedToTheBillsFoundMissing()
    {
        data::ShiftBills shift;
        shift.entradas = { { u"f1"_s, 5, u"F1"_s }, { u"f2"_s, 5, u"F2"_s }, { u"t1"_s, 20, u"T1"_s } };
        // The exit of t1 was chosen by the cashier and is left as it stands. That is why the
        // absent $20 causes neither a new match nor a warning in the cases below.
        shift.salidas = { { u"out1"_s, 5, u"f2"_s, ChosenBy::sistema }, { u"out2"_s, 20, u"t1"_s, ChosenBy::cajero } };
        // f1 is missing, f2 is in the drawer: the system's exit really took f1.
        auto result = reconcileOutgoingBills(shift, { u"f2"_s });
        QCOMPARE(result.asignaciones.size(), 1);
        QCOMPARE(result.asignaciones.first().salidaId, u"out1"_s);
        QCOMPARE(result.asignaciones.first().fromBillId, u"f1"_s);
        QCOMPARE(result.asignaciones.first().serial, u"F1"_s);
        QVERIFY(result.sinExplicar.isEmpty());

        // Both $5 missing, one exit: one left unexplained.
        result = reconcileOutgoingBills(shift, {});
        // One exit can account for one of the two missing $5, which leaves the other unexplained.
        QCOMPARE(result.asignaciones.size(), 1);
        QCOMPARE(unexplainedWarnings(USD, result.sinExplicar),
            QStringList {
                u"1 billete(s) de $5 no están en la gaveta y ninguna salida los reclama: salieron sin registrarse."_s });

        // Everything present: the exit has no bill.
        result = reconcileOutgoingBills(shift, { u"f1"_s, u"f2"_s });
        QVERIFY(result.asignaciones.isEmpty());
        QCOMPARE(unexplainedWarnings(USD, result.sinExplicar),
            QStringList {
                u"1 salida(s) de $5 sin billete que las explique: el conteo dice que todos siguen en la gaveta."_s });
    }
};

QTEST_GUILESS_MAIN(TestBillDestinations)
#include "test_bill_destinations.moc"
