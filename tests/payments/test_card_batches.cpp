/*
 * Drives batch reads, batch closes and voucher reprints against a simulated card agent, then
 * checks the returned result, the rows left in the terminal batch journal and the charge groups
 * still open. Charges enter the journal in one of two ways: charged through the simulator, so the
 * device's own batch holds them too, or written straight to the database, so the device knows
 * nothing of them. The system totals are a snapshot taken when an operation's input is built, so
 * the input has to come after the charges it should count. Each test builds its own fixtures,
 * while steps inside a test build on each other's state. The last two tests call the comparison
 * functions directly, with no agent or database.
 */
#include "card_terminal_fixture.h"
#include "sync_fixture.h"

#include "data/settings_repository.h"
#include "payments/card_batches.h"
#include "payments/card_journal_reads.h"
#include "sync/till_journal_upload.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace std::chrono_literals;
using namespace talmir;
using namespace talmir::payments;
using test::await;
using test::CardTerminalFixture;

namespace {

// The open groups are read at the moment of this call. An input built before a charge or a close
// and used after it would carry old system totals, so the tests build a fresh one for each
// operation.
BatchOperationInput operation(db::Database& db, Acquirer acquirer = Acquirer::Platco, bool forced = false)
{
    BatchOperationInput input;
    input.provider = QStringLiteral("sitef");
    input.acquirer = acquirer;
    input.methodCode = QStringLiteral("TDD");
    input.system = data::listOpenBatchGroups(db);
    input.forced = forced;
    return input;
}

// Reversed so that index 0 is the oldest row and last() is the row just written; the tests below
// index by that order. Up to 100 rows are fetched.
QList<data::TerminalBatchRow> journal(db::Database& db)
{
    auto rows = data::listRecentTerminalBatches(db, 100);
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// A charge already in the journal, "approved" in a batch (as an earlier day left it).
void journalled(CardTerminalFixture& f, const QString& id, const QString& batch, double amountBs,
    const QString& provider = QStringLiteral("sitef"))
{
    // Two writes tied by the same id: the first enters the charge with its amount, the second
    // marks it approved and puts it in the batch. The agent is not involved, so the simulator's
    // batch does not include it.
    data::beginTerminalCharge(
        f.temp.db(), f.clock, { id, {}, {}, provider, QStringLiteral("TDD"), QStringLiteral("debito"), amountBs });
    data::TerminalChargeResolution r;
    r.id = id;
    r.status = QStringLiteral("approved");
    r.outcome = QStringLiteral("approved");
    r.batch = batch;
    r.txType = QStringLiteral("DEBITO");
    data::resolveTerminalCharge(f.temp.db(), f.clock, r);
}

} // namespace

// Batch reads and closes against the agent simulator, journalled in a real pos.db.
class TestCardBatches : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test fills a table from a slot ending in _data and runs the slot of the same name once
    // per row; the _data slot is not a test itself.
    void settingsOfTheCardTerminal_data();
    void settingsOfTheCardTerminal();
    void readAndCloseFollowTheDaysCharges();
    void totalsPerAcquirer();
    void aReadFindsBatchesClosedElsewhere();
    void closesThatDoNotGoThrough();
    void aCloseIsUploadedOnce();
    void onlyItsOwnProviderClosesABatch();
    void providersWithoutTheOperation();
    void comparingTotals_data();
    void comparingTotals();
    void batchesBehindCompareAsNumbers();
};

void TestCardBatches::settingsOfTheCardTerminal_data()
{
    QTest::addColumn<QString>("asks"); // "-": absent
    QTest::addColumn<QString>("acquirer");
    QTest::addColumn<bool>("asksOnScreen");
    QTest::addColumn<bool>("consorcio");

    // With neither key stored, the till asks on screen and uses Platco.
    QTest::newRow("absent") << "-"
                            << "-" << true << false;
    // Only "false" turns asking off, and it is recognised after trimming and whatever its case.
    QTest::newRow("FALSE with blanks") << "  FALSE "
                                       << "consorcio" << false << true;
    // "no" is not "false", so it still asks. The acquirer is trimmed before it is compared.
    QTest::newRow("anything else asks") << "no"
                                        << " consorcio " << true << true;
    // Unlike "false", the acquirer name is matched with its case; an unmatched name falls back to
    // Platco.
    QTest::newRow("capital Consorcio is not it") << "true"
                                                 << "Consorcio" << true << false;
}

void TestCardBatches::settingsOfTheCardTerminal()
{
    QFETCH(QString, asks);
    QFETCH(QString, acquirer);
    QFETCH(bool, asksOnScreen);
    QFETCH(bool, consorcio);
    CardTerminalFixture f;
    // "-" skips the write, so the row tests a missing key and not a stored value.
    if (asks != QLatin1String("-"))
        data::setLocalSetting(f.temp.db(), f.clock, SETTING_ASKS_ACCOUNT, asks);
    if (acquirer != QLatin1String("-"))
        data::setLocalSetting(f.temp.db(), f.clock, SETTING_BATCH_ACQUIRER, acquirer);
    const auto settings = getCardTerminalSettings(f.temp.db());
    QCOMPARE(settings.asksAccountOnScreen, asksOnScreen);
    QCOMPARE(settings.batchAcquirer, consorcio ? Acquirer::Consorcio : Acquirer::Platco);

    // A database that cannot be read: the safe defaults.
    f.temp.execRaw(QStringLiteral("DROP TABLE app_settings;"));
    // Not the same result as a missing key: with the table readable but empty, asking is true,
    // while with the table gone it is false.
    QCOMPARE(getCardTerminalSettings(f.temp.db()), (CardTerminalSettings { false, Acquirer::Platco }));
}

void TestCardBatches::readAndCloseFollowTheDaysCharges()
{
    CardTerminalFixture f;
    // Two debits, a credit, and a debit voided: the till's totals are net of the void, as the device's amounts.
    f.chargeNow(f.charge(100.25, QStringLiteral("1")));
    f.chargeNow(f.charge(50, QStringLiteral("2")));
    f.chargeNow(f.charge(200, QStringLiteral("3"), QStringLiteral("credito")));
    // Kept because the void needs this charge's reference and id.
    const auto voided = f.chargeNow(f.charge(30, QStringLiteral("4")));
    QVERIFY(
        await(voidCardCharge(f.deps(),
                  { QStringLiteral("sitef"), 30, QStringLiteral("debito"), *voided.result.reference, voided.chargeId }))
            .approved);
    // Settling against a sale must not take a charge out of its batch: the system total is still
    // expected to be 350.25 below.
    data::settleTerminalCharges(f.temp.db(), f.clock, { QStringLiteral("id-1") }, QStringLiteral("sale-1"));
    // Anything printed up to here is dropped, so the later checks count only what the read and the
    // close print.
    f.printed.clear();

    const AgentResult read = await(readTerminalBatch(f.deps(), operation(f.temp.db())));
    QVERIFY2(read.approved, qPrintable(read.message));
    QCOMPARE(read.message, QStringLiteral("Reporte del lote (Platco)."));
    QVERIFY(read.batchTotals);
    const auto& device = *read.batchTotals;
    QCOMPARE(device.batch, QStringLiteral("000015"));
    // 100.25 + 50 = 150.25: the voided 30 is out of the amount, although it is still in the debit
    // count below.
    QCOMPARE(device.debitBs, 150.25);
    QCOMPARE(device.creditBs, 200.0);
    QCOMPARE(device.debitCount, 3); // the device counts the void
    const auto system = systemTotalsForBatch(data::listOpenBatchGroups(f.temp.db()), *device.batch);
    // Also 3, but counted another way: the two standing debits and the credit, without the void.
    // The device's 3 is debits only, so the two counts are not comparable.
    QCOMPARE(system.count, 3);
    QVERIFY(compareBatchTotals(system, device).matches);
    QVERIFY(!compareBatchTotals(system, device).splitMismatch);

    // One row keeps both sides, the device's total and the system's total at the time of the read,
    // so a difference can be seen later.
    const auto rows = journal(f.temp.db());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].kind, QStringLiteral("report"));
    QVERIFY(rows[0].ok);
    QCOMPARE(rows[0].acquirer, QStringLiteral("platco"));
    QCOMPARE(rows[0].methodCode, QStringLiteral("TDD"));
    QCOMPARE(rows[0].batch, QStringLiteral("000015"));
    QCOMPARE(rows[0].totalBs, 350.25);
    QCOMPARE(rows[0].systemTotalBs, 350.25);
    QCOMPARE(rows[0].systemCount, 3);
    QVERIFY(!rows[0].verifierCode.isEmpty());
    QVERIFY(f.printed.isEmpty()); // a read prints nothing

    // The groups are listed again and still hold the batch, because a read leaves it open. The
    // close adds a second row and does not change the report row.
    const AgentResult closed = await(closeTerminalBatch(f.deps(), operation(f.temp.db())));
    QVERIFY2(closed.approved, qPrintable(closed.message));
    const auto after = journal(f.temp.db());
    QCOMPARE(after.size(), 2);
    QCOMPARE(after[1].kind, QStringLiteral("close"));
    QVERIFY(after[1].ok);
    QCOMPARE(after[1].totalBs, 350.25);
    QCOMPARE(after[1].systemTotalBs, 350.25);
    QCOMPARE(f.printed.size(), 1);
    QCOMPARE(f.printed.first().title, QStringLiteral("CIERRE DE LOTE"));
    // Closed: the batch leaves the open groups, and the device starts the next one.
    QVERIFY(data::listOpenBatchGroups(f.temp.db()).isEmpty());
    // The device was on batch 15, so the close moves it to 16.
    QCOMPARE(f.agent.state().openBatch(QStringLiteral("platco")).number, 16);
}

void TestCardBatches::totalsPerAcquirer()
{
    sim::CardAgentState::Settings settings;
    // Both networks are affiliated because a terminal outside a network has no batch to read
    // there.
    settings.affiliated = { QStringLiteral("platco"), QStringLiteral("consorcio") };
    CardTerminalFixture f(settings);
    f.chargeNow(f.charge(10, QStringLiteral("1")));
    // Switching here splits the charges: the 10 stays in the earlier batch, while the credit of 20
    // and the debit of 5.5 go to consorcio, which should report 20, 5.5 and 25.5.
    f.agent.state().setSaleAcquirer(QStringLiteral("consorcio"));
    f.chargeNow(f.charge(20, QStringLiteral("2"), QStringLiteral("credito")));
    f.chargeNow(f.charge(5.5, QStringLiteral("3")));

    for (const auto& [acquirer, key] : { std::pair { Acquirer::Platco, QStringLiteral("platco") },
             { Acquirer::Consorcio, QStringLiteral("consorcio") } }) {
        const AgentResult read = await(readTerminalBatch(f.deps(), operation(f.temp.db(), acquirer)));
        QVERIFY(read.batchTotals);
        // The expected amounts are added up from the simulator's own charges, held in cents, so
        // they follow the way it assigned them to acquirers.
        double credit = 0, debit = 0;
        for (const auto& charge : f.agent.state().openBatch(key).charges)
            (charge.credit ? credit : debit) += charge.cents / 100.0;
        // Zero is a valid total here, as for a batch without credits, so a missing value is turned
        // into -1 to make it fail instead of passing as 0.
        QCOMPARE(read.batchTotals->creditBs.value_or(-1), credit);
        QCOMPARE(read.batchTotals->debitBs.value_or(-1), debit);
        QCOMPARE(read.batchTotals->totalBs.value_or(-1), credit + debit);
        QCOMPARE(journal(f.temp.db()).last().acquirer, key);
    }
}

void TestCardBatches::aReadFindsBatchesClosedElsewhere()
{
    CardTerminalFixture f;
    // Batches 13 and 14 exist only in the till's journal, with numbers below the device's 15. The
    // read takes that as proof that they were closed without the till.
    journalled(f, QStringLiteral("old-13"), QStringLiteral("13"), 70);
    journalled(f, QStringLiteral("old-14"), QStringLiteral("14"), 80);
    f.chargeNow(f.charge(90, QStringLiteral("1"))); // batch 000015, where the device is

    const AgentResult read = await(readTerminalBatch(f.deps(), operation(f.temp.db())));
    QVERIFY(read.approved);
    const auto rows = journal(f.temp.db());
    // One report for the current batch, then one close for each batch left behind, lowest number
    // first.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].kind, QStringLiteral("report"));
    QCOMPARE(rows[0].batch, QStringLiteral("000015"));
    QCOMPARE(rows[0].systemTotalBs, 90.0);
    for (int i = 1; i < 3; ++i) {
        QCOMPARE(rows[i].kind, QStringLiteral("close"));
        QVERIFY(rows[i].ok);
        // The rows count as successful closes, which is what takes the old batches out of the open
        // groups; the outcome tells them apart from closes made by the till.
        QCOMPARE(rows[i].outcome, QStringLiteral("closed_elsewhere"));
        QCOMPARE(rows[i].message, QStringLiteral("Cerrado fuera del POS: el equipo ya está en el lote 000015."));
        // The device never reported these batches, so its total stays empty. The system total is
        // still kept: 70 for batch 13.
        QVERIFY(!rows[i].totalBs);
    }
    QCOMPARE(rows[1].batch, QStringLiteral("13"));
    QCOMPARE(rows[1].systemTotalBs, 70.0);
    QCOMPARE(rows[2].batch, QStringLiteral("14"));
    const auto open = data::listOpenBatchGroups(f.temp.db());
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.first().batch, QStringLiteral("000015"));
}

// The first cases share one fixture and their order matters: the failed close must leave the batch
// open for the forced close to have something to close.
void TestCardBatches::closesThatDoNotGoThrough()
{
    CardTerminalFixture f;
    f.chargeNow(f.charge(10, QStringLiteral("1")));
    f.printed.clear();

    // The acquirer does not confirm: journalled as a failed close, the batch stays open.
    f.agent.state().setCloseFails(true);
    const AgentResult failed = await(closeTerminalBatch(f.deps(), operation(f.temp.db())));
    QVERIFY(!failed.approved);
    QCOMPARE(failed.outcome, QStringLiteral("terminal_error"));
    QCOMPARE(journal(f.temp.db()).last().kind, QStringLiteral("close"));
    QVERIFY(!journal(f.temp.db()).last().ok);
    QCOMPARE(data::listOpenBatchGroups(f.temp.db()).size(), 1);
    QVERIFY(f.printed.isEmpty());

    // Forced: "FORZADO" goes to the agent, the close is journalled and its voucher printed.
    const AgentResult forced = await(closeTerminalBatch(f.deps(), operation(f.temp.db(), Acquirer::Platco, true)));
    // The simulator was told to fail closes and the test has not undone that, so it is the forced
    // flag that gets this one through.
    QVERIFY(forced.approved);
    const auto body = QJsonDocument::fromJson(
        f.agent.http().requests("POST", QStringLiteral("/api/menuTransaccion")).last().request.body)
                          .object();
    QCOMPARE(body.value(QStringLiteral("doc")).toString(), QStringLiteral("FORZADO"));
    QCOMPARE(f.printed.size(), 1);
    QCOMPARE(f.printed.first().title, QStringLiteral("CIERRE DE LOTE"));
    QVERIFY(data::listOpenBatchGroups(f.temp.db()).isEmpty());

    // A network the terminal does not belong to: no failure, nothing to close there.
    const AgentResult elsewhere = await(closeTerminalBatch(f.deps(), operation(f.temp.db(), Acquirer::Consorcio)));
    QVERIFY(!elsewhere.approved);
    // This check lets a caller tell "not on this network" from a real failure, since both come
    // back unapproved.
    QVERIFY(isNotRegisteredOnNetwork(elsewhere));

    // A close that gets no answer in time is journalled as unknown.
    CardTerminalFixture late({}, { 400ms, 400ms });
    late.chargeNow(late.charge(10, QStringLiteral("1")));
    // Set after the charge, so that only the close is held up: the answer takes 2 s against limits
    // of 400 ms.
    late.agent.setFault(sim::CardAgentSimulator::Fault::ChargedButLate, 2s);
    const AgentResult unanswered = await(closeTerminalBatch(late.deps(), operation(late.temp.db())));
    QCOMPARE(unanswered.outcome, QStringLiteral("unknown"));
    QCOMPARE(journal(late.temp.db()).last().outcome, QStringLiteral("unknown"));
    // Without an answer the close may or may not have happened, so it is not recorded as
    // successful.
    QVERIFY(!journal(late.temp.db()).last().ok);
}

void TestCardBatches::aCloseIsUploadedOnce()
{
    test::SyncFixture sync;
    CardTerminalFixture f;
    int ids = 0;
    // Joins the two fixtures: the journal and clock come from the till that uploads, the providers
    // from the card fixture. The id source captures the counter by reference, so the counter must
    // outlive it. The charge takes row-1 and the close row-2, the id looked for in the uploads
    // below.
    const CardTerminalDeps deps { sync.db(), sync.clock, f.registry, {},
        [&ids] { return QStringLiteral("row-%1").arg(++ids); } };
    // The charge itself through the journal of the till that uploads.
    QVERIFY(await(chargeCard(deps, f.charge(25, QStringLiteral("1")))).result.approved);
    // The groups come from the uploading till's database, as that is where the charge was
    // journalled, not in the card fixture's own one.
    BatchOperationInput input = operation(sync.db());
    QVERIFY(await(closeTerminalBatch(deps, input)).approved);

    await(sync::subirLoDeLaCaja(sync.context));
    // The second pass has to find the close already marked as uploaded and leave it out.
    await(sync::subirLoDeLaCaja(sync.context));

    int sent = 0;
    for (const auto& entry : sync.http().requests("POST", QStringLiteral("/api/v1/control-de-caja/sincronizar"))) {
        // Looks through every upload request, as the close could be in either pass; each match
        // adds 1, so sending it twice would give 2.
        for (const QJsonValue& batch :
            QJsonDocument::fromJson(entry.request.body).object().value(QStringLiteral("lotes")).toArray())
            sent += batch.toObject().value(QStringLiteral("id")).toString() == QLatin1String("row-2");
    }
    QCOMPARE(sent, 1);
    QVERIFY(sync.books().batches.contains(QStringLiteral("row-2")));
    QVERIFY(data::lotesPorSubir(sync.db(), sync.clock).isEmpty());
}

void TestCardBatches::onlyItsOwnProviderClosesABatch()
{
    CardTerminalFixture f;
    // Two providers use the same batch number, 12, so the number alone cannot identify a batch.
    journalled(f, QStringLiteral("a"), QStringLiteral("12"), 10, QStringLiteral("sitef"));
    journalled(f, QStringLiteral("b"), QStringLiteral("12"), 20, QStringLiteral("otro"));
    // Written directly to the journal, so that the close belongs to a provider other than the one
    // the agent serves.
    data::TerminalBatchRecord close;
    close.id = QStringLiteral("c");
    close.kind = QStringLiteral("close");
    close.provider = QStringLiteral("otro");
    close.acquirer = QStringLiteral("platco");
    close.ok = true;
    close.batch = QStringLiteral("12");
    data::recordTerminalBatch(f.temp.db(), f.clock, close);
    // A wireless terminal's transcribed close numbers its batches on its own.
    data::anotarCierreTranscrito(
        f.temp.db(), f.clock, { QStringLiteral("m"), QStringLiteral("PV1"), QStringLiteral("12") });

    const auto open = data::listOpenBatchGroups(f.temp.db());
    // The close removed its own provider's 20, and neither it nor the transcribed close touched
    // the 10 under sitef.
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.first().provider, QStringLiteral("sitef"));
    QCOMPARE(open.first().totalBs, 10.0);
    // Groups handed in for another provider are not this provider's totals.
    BatchOperationInput input = operation(f.temp.db());
    input.system << data::OpenBatchGroup { QStringLiteral("otro"), QStringLiteral("000015"), {}, 1, 999 };
    const AgentResult read = await(readTerminalBatch(f.deps(), input));
    QVERIFY(read.approved);
    QVERIFY(!journal(f.temp.db()).first().systemTotalBs);
}

void TestCardBatches::providersWithoutTheOperation()
{
    CardTerminalFixture f;
    // The operations are stored as callables so that each one starts when the loop runs it. The
    // text beside each fills %1 in the expected message, as in "no permite leer el lote desde el
    // sistema".
    const struct
    {
        std::function<QCoro::Task<AgentResult>()> run;
        QString what;
    } cases[] = {
        { [&] {
             auto input = operation(f.temp.db());
             input.provider = QStringLiteral("megasoft");
             return readTerminalBatch(f.deps(), input);
         },
            QStringLiteral("leer el lote") },
        { [&] {
             auto input = operation(f.temp.db());
             input.provider = QStringLiteral("megasoft");
             return closeTerminalBatch(f.deps(), input);
         },
            QStringLiteral("cerrar el lote") },
        { [&] { return reprintTerminalVoucher(f.deps(), QStringLiteral("megasoft")); },
            QStringLiteral("reimprimir el comprobante") },
    };
    for (const auto& c : cases) {
        const AgentResult result = await(c.run());
        QCOMPARE(result.outcome, QStringLiteral("bad_request"));
        QCOMPARE(result.message,
            QStringLiteral("El punto de venta \"megasoft\" no permite %1 desde el sistema.").arg(c.what));
    }
    // The refusal comes before any work: no journal row is written and no request reaches the
    // agent.
    QVERIFY(journal(f.temp.db()).isEmpty());
    QCOMPARE(f.agent.http().journal().size(), 0);
}

void TestCardBatches::comparingTotals_data()
{
    QTest::addColumn<double>("systemTotal");
    QTest::addColumn<double>("systemDebit");
    QTest::addColumn<double>("deviceDebit");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<bool>("split");
    QTest::addColumn<double>("difference");

    // The difference is device minus system: 1000 - 999.99 = 0.01, the largest gap that still
    // matches. The debit side is also a cent off and is not flagged as a split.
    QTest::newRow("one cent off matches") << 999.99 << 999.99 << 1000.0 << true << false << 0.01;
    // The debit differs by 0.02 here, yet no split is expected: that flag is for totals that
    // agree.
    QTest::newRow("two cents off does not") << 999.98 << 999.98 << 1000.0 << false << false << 0.02;
    // System 500 + 500 against device 600 + 400: the totals agree, so it matches, and the split is
    // flagged separately.
    QTest::newRow("same total, debit and credit swapped") << 1000.0 << 500.0 << 600.0 << true << true << 0.0;
    QTest::newRow("the system is higher") << 1000.5 << 1000.5 << 1000.0 << false << false << -0.5;
}

void TestCardBatches::comparingTotals()
{
    QFETCH(double, systemTotal);
    QFETCH(double, systemDebit);
    QFETCH(double, deviceDebit);
    QFETCH(bool, matches);
    QFETCH(bool, split);
    QFETCH(double, difference);
    data::OpenBatchGroup system;
    system.totalBs = systemTotal;
    system.debitBs = systemDebit;
    // Credit is what remains of the total, so the row's debit alone decides how each side is
    // divided; the device total is fixed at 1000.
    system.creditBs = systemTotal - systemDebit;
    BatchTotals device;
    device.totalBs = 1000.0;
    device.debitBs = deviceDebit;
    device.creditBs = 1000.0 - deviceDebit;
    const auto comparison = compareBatchTotals(system, device);
    QCOMPARE(comparison.matches, matches);
    QCOMPARE(comparison.splitMismatch, split);
    // QCOMPARE allows a tiny relative error between doubles, so 0.01 need not be exact in binary,
    // but an expected 0.0 is met only by exactly zero.
    QCOMPARE(comparison.totalDiffBs, difference);
}

void TestCardBatches::batchesBehindCompareAsNumbers()
{
    const auto group = [](const QString& batch) { return data::OpenBatchGroup { QStringLiteral("sitef"), batch }; };
    const QList<data::OpenBatchGroup> groups { group(QStringLiteral("9")), group(QStringLiteral("10")),
        group(QStringLiteral("x")) };
    // As text "9" sorts after "10" and would be missed; as numbers 9 is behind 10. Batch 10 is not
    // behind itself, and "x", which is not a number, is skipped.
    const auto behind = batchesBehind(groups, QStringLiteral("10"));
    QCOMPARE(behind.size(), 1);
    QCOMPARE(behind.first().batch, QStringLiteral("9"));
    // If the device's own batch is not a number, nothing counts as behind, so no batch would be
    // taken as closed elsewhere.
    QVERIFY(batchesBehind(groups, QStringLiteral("lote")).isEmpty());
    // Leading zeros do not matter, so the device's padded number finds a batch journalled without
    // padding.
    QVERIFY(sameBatch(QStringLiteral("000015"), QStringLiteral("15")));
    // A batch with no group gives a count of zero, not an error.
    QCOMPARE(systemTotalsForBatch(groups, QStringLiteral("11")).count, 0);
}

// Runs the tests with a core application and no GUI. The moc include below is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCardBatches)
#include "test_card_batches.moc"
