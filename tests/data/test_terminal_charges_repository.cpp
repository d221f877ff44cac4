/*
 * Checks the journal of card-terminal charges and of the batch records that close them, using
 * functions that take the database and a clock. A charge begins in flight, is resolved with the
 * terminal's answer and then ends as settled, failed or voided; batch records decide which
 * approved charges still count as open. Small helpers write the common steps, and because the
 * clock moves only when a test moves it, stored times can be compared exactly. The upload tests
 * track a charge by its revision and a batch by the time it was sent.
 */
#include "data/terminal_charges_repository.h"
#include "repository_case.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;
using talmir::test::idsOf;

class TestTerminalChargesRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private:
    // Begins a charge on a fixed provider and terminal; the test chooses the card type, the ids of
    // the sale and the network. The row stays in flight until another call resolves or ends it.
    void charge(const QString& id, double amountBs, const QString& cardType = u"debito"_s,
        const QString& clientUuid = {}, const QString& provisional = {}, const QString& acquirer = {})
    {
        beginTerminalCharge(
            db(), clock, { id, clientUuid, provisional, u"sitef"_s, u"POS1"_s, cardType, amountBs, acquirer });
        // Gives each charge its own second, so no two in a test begin at the same time. Expected
        // times depend on it: from 14:00:00, four charges and one hour make 15:00:04.
        clock.advance(std::chrono::seconds(1));
    }

    // Resolves a charge as approved in the given batch. With txType left empty, the card type
    // named at the start tells debit from credit; a filled txType overrides it.
    void approve(const QString& id, const QString& batch, const QString& txType = {})
    {
        TerminalChargeResolution r;
        r.id = id;
        r.status = u"approved"_s;
        r.reference = u"ref-"_s + id;
        r.batch = batch;
        r.txType = txType;
        resolveTerminalCharge(db(), clock, r);
    }

    // Records a close made by the terminal. Unlike charge(), it leaves the clock alone, so closes
    // recorded in a row share one time. The default network also closes charges that name no
    // network, which is why many tests leave it out.
    void close(const QString& id, const QString& provider, const QString& batch, bool ok = true,
        const QString& acquirer = u"platco"_s)
    {
        TerminalBatchRecord b;
        b.id = id;
        b.kind = u"close"_s;
        b.provider = provider;
        b.acquirer = acquirer;
        b.ok = ok;
        b.batch = batch;
        recordTerminalBatch(db(), clock, b);
    }

private slots:
    // Qt Test runs this before each test function, so ids such as c1 can be reused and the clock
    // is back at its starting time.
    void init() { startAfresh(); }

    // Journalled before the terminal is asked: after a power cut the charge is still there to review.
    void chargeFollowsItsLife()
    {
        charge(u"c1"_s, 500);
        temp().reopen(); // the power goes off before the terminal answers
        QCOMPARE(idsOf(listUnresolvedTerminalCharges(db())), QStringList { u"c1"_s });
        QCOMPARE(listUnresolvedTerminalCharges(db()).first().status, u"in_flight"_s);

        TerminalChargeResolution r;
        r.id = u"c1"_s;
        r.status = u"approved"_s;
        r.reference = u"778899"_s;
        r.authCode = u"A1"_s;
        r.batch = u"12"_s;
        r.cardLast4 = u"4242"_s;
        // 700 characters, to prove that the stored message is cut to 500.
        r.message = QString(700, u'm');
        r.raw = QJsonObject { { u"codResp"_s, u"00"_s } };
        resolveTerminalCharge(db(), clock, r);
        // An approved charge is still unresolved: the terminal has answered, but no sale has
        // claimed the charge yet. Only settling it takes it off this list.
        auto row = listUnresolvedTerminalCharges(db()).first();
        QCOMPARE(row.status, u"approved"_s);
        QCOMPARE(row.reference, u"778899"_s);
        QCOMPARE(row.message.size(), 500);
        QCOMPARE(row.rawJson, u"{\"codResp\":\"00\"}"_s);

        // The charge was begun without a sale id. Settling writes venta-1 into the row, and that
        // is how the listing by sale finds it below.
        settleTerminalCharges(db(), clock, { u"c1"_s }, u"venta-1"_s);
        QVERIFY(listUnresolvedTerminalCharges(db()).isEmpty());
        row = listSaleTerminalCharges(db(), u"venta-1"_s, {}).first();
        QCOMPARE(row.status, u"settled"_s);
        QCOMPARE(row.clientUuid, u"venta-1"_s);

        // Three other endings, each reached straight from in flight: not charged, accounted for
        // with a note, and settled against a receivable instead of a sale.
        charge(u"c2"_s, 10);
        markTerminalChargeNotCharged(db(), clock, u"c2"_s, u"Fondos insuficientes"_s);
        charge(u"c3"_s, 10);
        markTerminalChargeAccounted(db(), clock, u"c3"_s, QString(501, u'x'));
        charge(u"c4"_s, 10);
        settleChargeForReceivable(db(), clock, u"c4"_s, u"abono-9"_s);
        // The newest charge comes first, so index 0 is c4, 1 is c3 and 2 is c2.
        const auto recent = listRecentTerminalCharges(db(), 3);
        QCOMPARE(idsOf(recent), (QStringList { u"c4"_s, u"c3"_s, u"c2"_s }));
        QCOMPARE(recent.at(0).status, u"settled"_s);
        QCOMPARE(recent.at(0).receivableRef, u"abono-9"_s);
        QCOMPARE(recent.at(1).message.size(), 500);
        QCOMPARE(recent.at(2).status, u"failed"_s);
        QCOMPARE(recent.at(2).message, u"Fondos insuficientes"_s);

        // c2 failed and is left out. The 500 of c1 plus 10 each from c3 and c4 give 520 over three
        // charges, so one marked as accounted for counts here too.
        const ChargesSum sum = sumSettledChargesBs(db());
        QCOMPARE(sum.count, 3);
        QCOMPARE(sum.totalBs, 520.0);
    }

    void voidedForAReturnWaitsUntilSettled()
    {
        charge(u"c1"_s, 100);
        charge(u"c2"_s, 100);
        // The last argument says that the void belongs to a return still to be registered. c2 is
        // voided without it and must not show up among the charges awaiting a return.
        markTerminalChargeVoided(db(), clock, u"c1"_s, true);
        markTerminalChargeVoided(db(), clock, u"c2"_s);
        QCOMPARE(idsOf(listChargesAwaitingReturn(db())), QStringList { u"c1"_s });
        // An empty list of ids settles nothing; it must not be taken to mean every waiting charge.
        settleVoidedForReturn(db(), clock, {});
        QCOMPARE(listChargesAwaitingReturn(db()).size(), 1);
        settleVoidedForReturn(db(), clock, { u"c1"_s });
        QVERIFY(listChargesAwaitingReturn(db()).isEmpty());
        // The newest row is c2, whose plain void stays as it was when c1 was settled.
        QCOMPARE(listRecentTerminalCharges(db(), 1).first().status, u"voided"_s);
    }

    // Each network numbers its batches: Platco's 15 and Consorcio's 15 are two batches, and "0015" is 15.
    // A charge that does not say its network (made before it was kept) is closed by either.
    void batchesOfTwoNetworks()
    {
        charge(u"p1"_s, 10, u"debito"_s, {}, {}, u"platco"_s);
        approve(u"p1"_s, u"0015"_s);
        charge(u"p2"_s, 5, u"debito"_s, {}, {}, u"platco"_s);
        approve(u"p2"_s, u"15"_s);
        charge(u"k1"_s, 20, u"credito"_s, {}, {}, u"consorcio"_s);
        approve(u"k1"_s, u"000015"_s, u"CREDITO"_s);
        charge(u"old"_s, 7);
        approve(u"old"_s, u"16"_s);
        // The key that makes batch numbers comparable: blanks and leading zeros go, a number made
        // of zeros alone keeps one, and text that is not a number stays whole, so "L-07" does not
        // become "L-7".
        QCOMPARE(batchKey(u" 000015 "_s), u"15"_s);
        QCOMPARE(batchKey(u"000"_s), u"0"_s);
        QCOMPARE(batchKey(u"L-07"_s), u"L-07"_s);

        // Four charges make three groups: p1 and p2 share one, as "0015" and "15" have the same
        // key, and their 10 and 5 add up to 15. The groups come in order of network, with the
        // unnamed one first, and the indexes below rely on that.
        auto groups = listOpenBatchGroups(db());
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups[0].acquirer, QString()); // the charge that does not say
        QCOMPARE(groups[0].batch, u"16"_s);
        QCOMPARE(groups[1].acquirer, u"consorcio"_s);
        QCOMPARE(groups[1].totalBs, 20.0);
        QCOMPARE(groups[1].creditCount, 1);
        QCOMPARE(groups[2].acquirer, u"platco"_s);
        QCOMPARE(groups[2].count, 2);
        QCOMPARE(groups[2].totalBs, 15.0);

        close(u"x1"_s, u"sitef"_s, u"000015"_s); // Platco's
        groups = listOpenBatchGroups(db());
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[1].acquirer, u"consorcio"_s);
        // k1 has the same batch number but another network, so this close does not reach it.
        QCOMPARE(listClosedBatchChargeIds(db(), { u"p1"_s, u"p2"_s, u"k1"_s }), (QSet<QString> { u"p1"_s, u"p2"_s }));
        // The old charge names no network, so a close of batch 16 from either one takes it. Only
        // k1's group is left.
        close(u"x2"_s, u"sitef"_s, u"16"_s, true, u"consorcio"_s);
        groups = listOpenBatchGroups(db());
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].acquirer, u"consorcio"_s);
        close(u"x3"_s, u"sitef"_s, u"15"_s, true, u"consorcio"_s);
        QVERIFY(listOpenBatchGroups(db()).isEmpty());
        QCOMPARE(listRecentTerminalCharges(db(), 4).last().acquirer, u"platco"_s);
    }

    // A transcribed close numbers its batches on its own; a pinpad close of the same number closes them all.
    void openBatchesAndTheirCloses()
    {
        charge(u"c1"_s, 100, u"debito"_s);
        // The charge began as debit, but the type in the terminal's answer wins. Its 100 is
        // therefore counted as credit below.
        approve(u"c1"_s, u"12"_s, u"CREDITO"_s); // the card was a credit card after all
        charge(u"c2"_s, 50.255, u"debito"_s);
        approve(u"c2"_s, u"12"_s);
        charge(u"c3"_s, 70, u"credito"_s);
        approve(u"c3"_s, u"13"_s);
        charge(u"c4"_s, 999); // in flight: not in any batch yet

        // A transcribed close of batch 12 for another terminal point. It must not close the
        // charges of batch 12, which are still grouped right after it.
        anotarCierreTranscrito(db(), clock, { u"t1"_s, u"POS2"_s, u"12"_s, 10.105, 20.1, u"caj-1"_s, 3, false });
        auto groups = listOpenBatchGroups(db());
        QCOMPARE(groups.size(), 2);
        const OpenBatchGroup& g = groups.first();
        QCOMPARE(g.batch, u"12"_s);
        QCOMPARE(g.provider, u"sitef"_s);
        QCOMPARE(g.methodCodes, u"POS1"_s);
        QCOMPARE(g.count, 2);
        QCOMPARE(g.creditCount, 1);
        QCOMPARE(g.creditBs, 100.0);
        QCOMPARE(g.debitCount, 1);
        // Amounts are rounded to cents: 50.255 becomes 50.26, and with the 100 of credit the group
        // comes to 150.26.
        QCOMPARE(g.debitBs, 50.26);
        QCOMPARE(g.totalBs, 150.26);

        close(u"k0"_s, u"sitef"_s, u"12"_s, false); // a refused close closes nothing
        QCOMPARE(listOpenBatchGroups(db()).size(), 2);
        // With neither a sale id nor a provisional number there is nothing to look for. The
        // charges here have both fields empty, and an empty value must not match them.
        QCOMPARE(listSaleTerminalCharges(db(), {}, {}).size(), 0);
        close(u"k1"_s, u"sitef"_s, u"12"_s);
        groups = listOpenBatchGroups(db());
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.first().batch, u"13"_s);
        // c3 is in batch 13, still open, and c4 was never given a batch, so only c1 counts as
        // closed.
        QCOMPARE(listClosedBatchChargeIds(db(), { u"c1"_s, u"c3"_s, u"c4"_s }), QSet<QString> { u"c1"_s });

        const auto transcribed = db().select(u"SELECT * FROM terminal_batches WHERE id = 't1'"_s).first();
        // Debit and credit are added and rounded to cents: 10.105 + 20.1 = 30.205, stored as
        // 30.21.
        QCOMPARE(transcribed.value(u"total_bs"_s).toDouble(), 30.21);
        QCOMPARE(transcribed.value(u"provider"_s).toString(), u"manual"_s);
        QCOMPARE(transcribed.value(u"raw_json"_s).toString(), u"{\"cajeroId\":\"caj-1\",\"cantidad\":3}"_s);
        QVERIFY(transcribed.value(u"synced_at"_s).isNull());
        // Repeating an id is harmless: the first record stays, with its batch number and its place
        // in the upload queue, even though this call says it was already uploaded.
        anotarCierreTranscrito(db(), clock, { u"t1"_s, u"POS2"_s, u"99"_s, 1, 1, {}, {}, true }); // same fact: kept
        clock.advance(std::chrono::hours(1));
        anotarCierreTranscrito(db(), clock, { u"t2"_s, u"POS2"_s, u"13"_s, 1, 1, {}, {}, true });
        // One entry for each terminal point, the latest. t2 was noted an hour after t1 and
        // replaces it here.
        const auto latest = ultimosCierresTranscritos(db());
        QCOMPARE(latest.size(), 1);
        QCOMPARE(latest.first().punto, u"POS2"_s);
        QCOMPARE(latest.first().at, u"2026-01-15 15:00:04"_s);
        // The three are t1, k0 and k1: a refused close is uploaded as well.
        QVERIFY(lotesPorSubir(db(), clock).size() == 3); // t2 was already uploaded
    }

    void saleChargesKnowIfTheirBatchClosed()
    {
        charge(u"c1"_s, 10, u"debito"_s, u"venta-1"_s, u"1000001"_s);
        approve(u"c1"_s, u"7"_s);
        charge(u"c2"_s, 20, u"debito"_s, {}, u"1000001"_s);
        approve(u"c2"_s, u"8"_s);
        charge(u"c3"_s, 30, u"debito"_s, u"venta-2"_s, u"1000002"_s);
        close(u"k1"_s, u"sitef"_s, u"7"_s);

        // Either id is enough to match. c1 carries both, while c2 has only the provisional number.
        // Only batch 7 was closed, so the flag differs between them.
        const auto byBoth = listSaleTerminalCharges(db(), u"venta-1"_s, u"1000001"_s);
        QCOMPARE(idsOf(byBoth), (QStringList { u"c1"_s, u"c2"_s }));
        QVERIFY(byBoth.at(0).batchClosed);
        QVERIFY(!byBoth.at(1).batchClosed);
        // The sale id is empty here, and so is c2's; searching by c3's provisional number must not
        // bring c2 along.
        QCOMPARE(idsOf(listSaleTerminalCharges(db(), {}, u"1000002"_s)), QStringList { u"c3"_s });
    }

    // A change made while an upload is under way is uploaded again.
    void uploadFollowsTheRevision()
    {
        charge(u"c1"_s, 10);
        charge(u"c2"_s, 20);
        // This copy keeps the revision each row had when it was read. Marking compares against
        // that revision, so it must be the same list that was sent.
        auto sent = cobrosPorSubir(db(), clock);
        QCOMPARE(idsOf(sent), (QStringList { u"c1"_s, u"c2"_s }));
        QCOMPARE(sent.first().syncRev, 1);

        approve(u"c1"_s, u"5"_s); // meanwhile
        // c1 went from revision 1 to 2 after it was read, so acknowledging revision 1 leaves it
        // pending. c2 did not change and is done.
        marcarCobrosSubidos(db(), sent);
        QCOMPARE(idsOf(cobrosPorSubir(db(), clock)), QStringList { u"c1"_s });

        // Each write raises the revision, even one that repeats the same answer: 1 at the start
        // plus two approvals gives 3.
        approve(u"c2"_s, u"5"_s);
        approve(u"c2"_s, u"5"_s);
        sent = cobrosPorSubir(db(), clock);
        QCOMPARE(sent.last().id, u"c2"_s);
        QCOMPARE(sent.last().syncRev, 3);
        marcarCobrosSubidos(db(), sent);
        QVERIFY(cobrosPorSubir(db(), clock).isEmpty());
        const auto row = db().select(u"SELECT sync_rev, synced_rev FROM terminal_charges WHERE id = 'c2'"_s).first();
        QCOMPARE(row.value(u"sync_rev"_s).toLongLong(), 3);
        QCOMPARE(row.value(u"synced_rev"_s).toLongLong(), 3);

        // A late, overlapping upload of an older revision neither lowers the mark nor makes it unsent.
        auto stale = sent;
        stale.last().syncRev = 2;
        marcarCobrosSubidos(db(), stale);
        marcarCobrosSubidos(db(), sent);
        QVERIFY(cobrosPorSubir(db(), clock).isEmpty());
    }

    void rejectedChargesAndBatchesGoToTheRetryRound()
    {
        charge(u"c1"_s, 10);
        close(u"k1"_s, u"sitef"_s, u"1"_s);
        // The clock stands at 14:00:01. The charge was refused about an hour ago and the batch
        // about five minutes ago: the retry round takes the first and leaves the second for later.
        // The normal round skips both.
        db().execute(u"UPDATE terminal_charges SET sync_error = 'no', sync_error_at = '2026-01-15 13:00:00'"_s);
        db().execute(u"UPDATE terminal_batches SET sync_error = 'no', sync_error_at = '2026-01-15 13:55:00'"_s);
        QVERIFY(cobrosPorSubir(db(), clock).isEmpty());
        QCOMPARE(cobrosPorSubir(db(), clock, 200, true).size(), 1);
        QVERIFY(lotesPorSubir(db(), clock).isEmpty());
        QVERIFY(lotesPorSubir(db(), clock, 200, true).isEmpty());

        marcarCobrosSubidos(db(), cobrosPorSubir(db(), clock, 200, true));
        // Marking goes by id and does not ask whether the retry was due. It clears the error and
        // stamps the current time.
        marcarLotesSubidos(db(), clock, { u"k1"_s });
        const auto c = db().select(u"SELECT sync_error, sync_error_at FROM terminal_charges"_s).first();
        QVERIFY(c.value(u"sync_error"_s).isNull() && c.value(u"sync_error_at"_s).isNull());
        const auto b = db().select(u"SELECT synced_at, sync_error FROM terminal_batches"_s).first();
        QCOMPARE(b.value(u"synced_at"_s).toString(), u"2026-01-15 14:00:01"_s);
        QVERIFY(b.value(u"sync_error"_s).isNull());
        QVERIFY(cobrosPorSubir(db(), clock, 200, true).isEmpty());
    }

    void batchRecordsKeepTheTillsFrozenTotals()
    {
        TerminalBatchRecord b;
        b.id = u"r1"_s;
        b.kind = u"report"_s;
        b.provider = u"sitef"_s;
        b.acquirer = u"consorcio"_s;
        b.ok = true;
        b.batch = u"12"_s;
        b.totalBs = 150.26;
        b.creditCount = 1;
        // One cent away from the terminal's own total on purpose: the two figures are stored side
        // by side, and neither is worked out from the other.
        b.systemTotalBs = 150.25;
        b.systemCount = 2;
        b.message = QString(800, u'z');
        recordTerminalBatch(db(), clock, b);
        const auto row = listRecentTerminalBatches(db()).first();
        QCOMPARE(row.systemTotalBs, 150.25);
        QCOMPARE(row.systemCount, 2);
        QCOMPARE(row.creditCount, 1);
        // A count that was not given stays unset, which is not the same as a count of zero.
        QCOMPARE(row.debitCount, std::nullopt);
        QCOMPARE(row.message.size(), 500);
        QVERIFY(row.rawJson.isNull());
    }
};

// Supplies a main() with a QCoreApplication and no GUI. The class is declared in a .cpp file, so
// its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestTerminalChargesRepository)
#include "test_terminal_charges_repository.moc"
