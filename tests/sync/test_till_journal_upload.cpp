/*
 * Sends a till's journals to a simulated server and checks what arrives, what is marked as sent
 * and what goes again. subirBilletesPendientes posts cash bills to kBills; subirLoDeLaCaja posts
 * card charges, uncertain emissions, the queue summary and the parked-sales snapshot to kReport;
 * subirLoPendienteDeLaCaja covers both. The tests record rows through the data functions, await an
 * upload and compare the request bodies with the server's books and the local rows. Retry waits
 * and the age of an emission follow f.clock, which the tests advance by hand.
 */
#include "sync_fixture.h"

#include "data/fiscal_journals_repository.h"
#include "data/parked_sales_repository.h"
#include "data/terminal_charges_repository.h"
#include "sync/till_journal_upload.h"

#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Both paths lack the /api prefix. Code that compares raw request paths or injects faults has to
// add it.
const QString kBills = u"/v1/cash-bills/sync"_s;
const QString kReport = u"/v1/control-de-caja/sincronizar"_s;

// The ids depend only on the position, so bills(5, s) repeats the ids of bills(3, s) and adds
// bill-003 and bill-004. Padding to three digits keeps text order equal to number order up to
// bill-999.
QList<data::NewCashBill> bills(int count, const QString& session)
{
    QList<data::NewCashBill> list;
    for (int i = 0; i < count; ++i) {
        data::NewCashBill bill;
        bill.id = u"bill-%1"_s.arg(i, 3, 10, QLatin1Char('0'));
        bill.cashSessionId = session;
        bill.denomination = 20;
        bill.direction = u"in"_s;
        bill.reason = u"sale"_s;
        list.append(bill);
    }
    return list;
}

// Records a charge and approves it at once, so it is ready to upload. Everything that identifies
// it comes from n: 57 gives cobro-057, venta-57 and ref-57. Two calls with the same n would use
// the same id.
QString charge(SyncFixture& f, int n)
{
    const auto id = u"cobro-%1"_s.arg(n, 3, 10, QLatin1Char('0'));
    data::beginTerminalCharge(f.db(), f.clock,
        { id, u"venta-%1"_s.arg(n), u"%1"_s.arg(1000000 + n), u"sitef"_s, u"TDD"_s, u"debito"_s, 100.0 + n });
    data::TerminalChargeResolution resolution;
    resolution.id = id;
    resolution.status = u"approved"_s;
    resolution.reference = u"ref-%1"_s.arg(n);
    data::resolveTerminalCharge(f.db(), f.clock, resolution);
    return id;
}

// Gives one number per request to the path, in sending order. A body without the key counts as 0,
// so a 0 under "cobros" is a request that carried no charges.
QList<int> sizesOf(SyncFixture& f, const QString& path, const QString& key)
{
    QList<int> sizes;
    for (const auto& body : f.bodies(path))
        sizes.append(static_cast<int>(body.value(key).toArray().size()));
    return sizes;
}

QStringList unsentBills(SyncFixture& f)
{
    QStringList ids;
    // 1000 is more than the 450 bills of the largest test here, so none is missed.
    for (const auto& row : data::billetesSinSubir(f.db(), f.clock, 1000))
        ids.append(row.id);
    return ids;
}

} // namespace

class TestTillJournalUpload : public QObject
{
    Q_OBJECT

private slots:
    // 450 bills: pages of 200, 200 and 50, each sent in batches of 100.
    void billsGoInPagesAndBatches()
    {
        SyncFixture f;
        const auto server = f.books().openSession(f.terminalId, u"2026-01-15T10:00:00.000Z"_s).id;
        // The bills are recorded under the till's own shift id; this link to the server's id is
        // what lets the upload replace it, as checked on bill-000 below.
        data::rememberSessionId(f.db(), f.clock, u"turno-local"_s, server);
        data::recordCashBills(f.db(), bills(450, u"turno-local"_s));

        const auto counts = await(sync::subirBilletesPendientes(f.context));
        QCOMPARE(counts.subidas, 450);
        QCOMPARE(counts.rechazadas, 0);
        QCOMPARE(sizesOf(f, kBills, u"bills"_s), (QList<int> { 100, 100, 100, 100, 50 }));
        // The books hold bills by id, so this proves that each bill arrived; a bill posted twice
        // would show in the batch sizes above instead.
        QCOMPARE(f.books().bills.size(), 450);
        QVERIFY(unsentBills(f).isEmpty());
        const auto sent = f.books().bills.value(u"bill-000"_s);
        QCOMPARE(sent.value(u"cashSessionId"_s).toString(), server);
        QVERIFY(!sent.contains(u"serial"_s)); // empty columns are left out
        QCOMPARE(sent.value(u"denomination"_s).toDouble(), 20.0);
        QVERIFY(sent.value(u"occurredAt"_s).toString().endsWith(u'Z'));
        QVERIFY(f.connectivity.state().online);
        QVERIFY(f.connectivity.hasState());
    }

    // Charge 57 of 200 is refused: the bisection narrows down to it, it alone is set aside and
    // reported once; ten minutes later it goes alone, and a second refusal only renews its text.
    void refusedChargeIsSetAsideAndRetriedAlone()
    {
        SyncFixture f;
        f.pairedTerminal.reset(); // no parked-sales snapshot in the way
        QStringList ids;
        for (int n = 1; n <= 200; ++n)
            ids.append(charge(f, n));
        // Index 56 holds the charge with n = 57, cobro-057, because n starts at 1.
        const auto refused = ids.at(56);
        f.books().refusedIds.insert(refused);

        const auto first = await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(first.subidas, 199 + 1); // the queue summary went too
        QCOMPARE(first.rechazadas, 1);
        // A refused batch is halved, larger half first. Charges 1-100 are refused, 1-50 pass,
        // 51-100 are refused, then 51-75 (25), 51-63 (13) and 51-57 (7). 51-54 (4) pass, 55-57 (3)
        // are refused, 55-56 (2) pass and 57 is refused alone. The halves left over follow: 58-63
        // (6), 64-75 (12) and 76-100 (25). The second batch of 100 passes, and the final 0 is the
        // queue summary.
        QCOMPARE(
            sizesOf(f, kReport, u"cobros"_s), (QList<int> { 100, 50, 50, 25, 13, 7, 4, 3, 2, 1, 6, 12, 25, 100, 0 }));
        QCOMPARE(f.books().charges.size(), 199);
        const auto reason = f.column(u"terminal_charges"_s, u"id"_s, refused, u"sync_error"_s).toString();
        QCOMPARE(reason, u"El cobro %1 no es válido."_s.arg(refused));
        QCOMPARE(f.books().errorLogs.size(), 1);
        QCOMPARE(f.books().errorLogs.first().value(u"message"_s).toString(),
            u"El servidor no aceptó un cobro con tarjeta: "_s + reason);
        QCOMPARE(f.books().errorLogs.first().value(u"context"_s).toObject(),
            (QJsonObject { { u"id"_s, refused }, { u"tabla"_s, u"terminal_charges"_s } }));
        // The refused charge is still unsent, but it is not offered for upload until its wait is
        // over.
        QCOMPARE(data::cobrosPorSubir(f.db(), f.clock, 500).size(), 0);

        f.http().clearJournal();
        f.clock.advance(std::chrono::minutes(9));
        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(sizesOf(f, kReport, u"cobros"_s), QList<int> { 0 }); // only the summary, which now counts it
        f.http().clearJournal();

        // Nine minutes were not enough; this one completes the ten, and the charge is due again.
        f.clock.advance(std::chrono::minutes(1));
        const auto retry = await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(retry.rechazadas, 1);
        QCOMPARE(sizesOf(f, kReport, u"cobros"_s), QList<int> { 1 });
        // The second refusal moves sync_error_at to now, which starts another ten-minute wait.
        // That is why the clock advances by ten again below.
        QCOMPARE(
            f.column(u"terminal_charges"_s, u"id"_s, refused, u"sync_error_at"_s).toString(), data::sqliteNow(f.clock));
        QCOMPARE(f.books().errorLogs.size(), 1);

        f.books().refusedIds.clear();
        f.clock.advance(std::chrono::minutes(10));
        QCOMPARE(await(sync::subirLoDeLaCaja(f.context)).subidas, 1);
        QCOMPARE(f.books().charges.size(), 200);
        // Acceptance clears the stored error, so the row no longer counts as set aside.
        QVERIFY(f.column(u"terminal_charges"_s, u"id"_s, refused, u"sync_error"_s).isNull());
    }

    // A bill re-pointed at the closing and a charge voided for a return while their upload was in
    // flight are not marked sent: they go again, with their new content.
    void rowsChangedInFlightGoAgain()
    {
        SyncFixture f;
        f.pairedTerminal.reset();
        auto three = bills(3, QString());
        // bill-001 leaves the drawer as change, which makes it a bill the closing can later
        // re-point, here at bill-000 with serial AB123.
        three[1].direction = u"out"_s;
        three[1].reason = u"change"_s;
        data::recordCashBills(f.db(), three);
        const auto chargeId = charge(f, 1);
        QString changeOn; // the path whose request changes the rows once it was handled
        // The handler runs when the server has dealt with the request, so the server holds the old
        // content while the local row already has the new one. The upload must notice this before
        // it marks the row as sent.
        QObject::connect(&f.http(), &sim::HttpServer::requestHandled, [&](const sim::JournalEntry& entry) {
            if (entry.status != 200 || entry.request.rawPath != (u"/api"_s + changeOn).toUtf8())
                return;
            if (changeOn == kBills)
                data::asentarEleccionDelCierre(f.db(), { { u"bill-001"_s, u"bill-000"_s, u"AB123"_s } });
            else
                data::markTerminalChargeVoided(f.db(), f.clock, chargeId, true);
            // Cleared so that the change is made once; otherwise the repeat upload would find its
            // row changed again.
            changeOn.clear();
        });

        changeOn = kBills;
        // The count covers what the server accepted, so it is 3 although bill-001 stays unsent.
        QCOMPARE(await(sync::subirBilletesPendientes(f.context)).subidas, 3);
        QCOMPARE(unsentBills(f), QStringList { u"bill-001"_s });
        changeOn = kReport;
        QCOMPARE(await(sync::subirLoDeLaCaja(f.context)).subidas, 2); // the charge and the queue summary
        QCOMPARE(data::cobrosPorSubir(f.db(), f.clock).size(), 1);
        // The server still has the charge as it was before the void.
        QVERIFY(!f.books().charges.value(chargeId).value(u"awaitingReturn"_s).toBool());

        await(sync::subirLoPendienteDeLaCaja(f.context));
        QVERIFY(unsentBills(f).isEmpty());
        QCOMPARE(f.books().bills.value(u"bill-001"_s).value(u"serial"_s).toString(), u"AB123"_s);
        QCOMPARE(f.books().bills.value(u"bill-001"_s).value(u"chosenBy"_s).toString(), u"cierre"_s);
        QVERIFY(data::cobrosPorSubir(f.db(), f.clock).isEmpty());
        QVERIFY(f.books().charges.value(chargeId).value(u"awaitingReturn"_s).toBool());
        QCOMPARE(f.books().charges.value(chargeId).value(u"status"_s).toString(), u"voided"_s);
    }

    // Every registration starts a round: rounds started together post each bill once, and what was
    // recorded while one ran still goes up.
    void roundsStartedTogetherPostEachBillOnce()
    {
        SyncFixture f;
        f.pairedTerminal.reset();
        data::recordCashBills(f.db(), bills(3, QString()));
        auto first = sync::subirLoPendienteDeLaCaja(f.context);
        // mid(3) leaves only bill-003 and bill-004, the two that the running round could not have
        // seen when it started.
        data::recordCashBills(f.db(), bills(5, QString()).mid(3));
        auto second = sync::subirLoPendienteDeLaCaja(f.context);
        // The later round is awaited first: the result must not depend on which one the caller
        // waits for.
        await(std::move(second));
        await(std::move(first));
        // Counts how often each id was posted over all requests. Five ids with a count of 1 rule
        // out both a lost bill and a repeated one.
        QHash<QString, int> posted;
        for (const auto& body : f.bodies(kBills))
            for (const auto& bill : body.value(u"bills"_s).toArray())
                ++posted[bill.toObject().value(u"id"_s).toString()];
        QCOMPARE(posted.size(), 5);
        for (auto it = posted.cbegin(); it != posted.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QVERIFY(unsentBills(f).isEmpty());
    }

    // The parked-sales snapshot goes when it changed, once: a new parked sale sends the whole list,
    // the last one resumed sends the empty list, an unpaired till sends none.
    void parkedSnapshotGoesWhenItChanges()
    {
        SyncFixture f;
        const auto park = [&](const QString& id) {
            data::SuspendedTicket ticket;
            ticket.id = id;
            ticket.terminalId = f.terminalId;
            ticket.branchId = f.branchId;
            ticket.docRef = u"V-123"_s;
            ticket.itemCount = 2;
            ticket.totalUsd = 15;
            // The amount is text and there is no label or reference, to exercise the translation
            // checked below: "5.5" becomes the number 5.5 and the two absent values become null.
            ticket.payload = { { u"payments"_s,
                QJsonArray { QJsonObject { { u"method"_s, u"TDD"_s }, { u"amountUSD"_s, u"5.5"_s },
                    { u"terminalChargeBs"_s, 220 }, { u"terminalChargeId"_s, u"cobro-9"_s } } } } };
            data::saveSuspendedTicket(f.db(), f.clock, ticket);
        };
        // Tells three cases apart: a size, 0 for a snapshot with an empty list, and -1 for a
        // request that carries no snapshot. Clearing the journal makes each call report only the
        // requests since the last one.
        const auto parkedSent = [&] {
            QList<int> sizes;
            for (const auto& body : f.bodies(kReport))
                sizes.append(body.contains(u"parqueadas"_s)
                        ? static_cast<int>(body.value(u"parqueadas"_s).toArray().size())
                        : -1);
            f.http().clearJournal();
            return sizes;
        };

        park(u"p-1"_s);
        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(parkedSent(), QList<int> { 1 });
        const auto pago = f.books().parked->first().toObject().value(u"pagos"_s).toArray().first().toObject();
        QCOMPARE(pago,
            (QJsonObject { { u"metodo"_s, u"TDD"_s }, { u"etiqueta"_s, QJsonValue::Null }, { u"montoUsd"_s, 5.5 },
                { u"montoBs"_s, 220 }, { u"referencia"_s, QJsonValue::Null }, { u"cobroId"_s, u"cobro-9"_s } }));

        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(parkedSent(), QList<int> {}); // unchanged: nothing to send at all

        park(u"p-2"_s);
        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(parkedSent(), QList<int> { 2 });

        data::deleteSuspendedTicket(f.db(), u"p-1"_s);
        data::deleteSuspendedTicket(f.db(), u"p-2"_s);
        // Two uploads but a single request expected: the first sends the empty list, the second
        // finds it unchanged.
        await(sync::subirLoDeLaCaja(f.context));
        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(parkedSent(), QList<int> { 0 });

        f.pairedTerminal.reset();
        park(u"p-3"_s);
        // The charge gives the unpaired till something to send. Without it there might be no
        // request at all, and the missing snapshot would prove nothing.
        charge(f, 1);
        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(parkedSent(), QList<int> { -1 });
    }

    // An emission left "in_flight" goes to the office once it is 2 minutes old, and again with each
    // later change.
    void uncertainEmissionGoesAfterTwoMinutes()
    {
        SyncFixture f;
        f.pairedTerminal.reset();
        QVERIFY(data::beginEmissionAttempt(f.db(), f.clock,
                    { u"venta-1"_s, u"venta-1"_s, u"hka_fiscal"_s, u"COM3"_s, 41, u"factura"_s, u"Z1A000001"_s,
                        QJsonObject { { u"totalUsd"_s, 9 } } })
            == data::JournalWrite::Written);
        // Lists the state of each emission sent since the last call, then clears the journal for
        // the next check.
        const auto emissionsSent = [&] {
            QStringList states;
            for (const auto& body : f.bodies(kReport)) {
                for (const auto& e : body.value(u"emisiones"_s).toArray())
                    states.append(e.toObject().value(u"estado"_s).toString());
            }
            f.http().clearJournal();
            return states;
        };

        f.clock.advance(std::chrono::seconds(90));
        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(emissionsSent(), QStringList {});
        // 90 + 30 seconds make exactly the two minutes, so the limit itself already counts as old
        // enough.
        f.clock.advance(std::chrono::seconds(30));
        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(emissionsSent(), QStringList { u"in_flight"_s });
        const auto sent = f.books().emissions.value(u"venta-1"_s);
        QCOMPARE(sent.value(u"venta"_s).toObject(), (QJsonObject { { u"totalUsd"_s, 9 } }));
        QCOMPARE(sent.value(u"contadorAntes"_s).toInt(), 41);

        // Once it is done the emission does not wait another two minutes: five seconds later the
        // change goes up, and the upload after that sends nothing.
        f.clock.advance(std::chrono::seconds(5));
        data::markEmissionDone(f.db(), f.clock, u"venta-1"_s, u"00000042"_s);
        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(emissionsSent(), QStringList { u"done"_s });
        await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(emissionsSent(), QStringList {});
    }

    // Refusals of the items that are not journal rows: the queue summary just takes its mark, an
    // emission is reported and counted as sent.
    void refusedSummaryAndEmission()
    {
        SyncFixture f;
        f.pairedTerminal.reset();
        QVERIFY(data::beginEmissionAttempt(
                    f.db(), f.clock, { u"venta-2"_s, u"venta-2"_s, u"hka_fiscal"_s, u"COM3"_s, 7, {}, {}, {} })
            == data::JournalWrite::Written);
        // An orphan goes up at once: the clock has not moved since the attempt began.
        data::markEmissionOrphan(f.db(), f.clock, u"venta-2"_s, u"00000008"_s);
        // A page of two items, refused; then each alone, refused too.
        for (int i = 0; i < 3; ++i) {
            // Each fault serves one request, so three of them cover exactly the joint request and
            // the two single ones.
            f.http().injectFault("POST", u"/api"_s + kReport,
                sim::Fault::withStatus(422, QJsonObject { { u"message"_s, u"No se pudo validar"_s } }), 1);
        }

        const auto counts = await(sync::subirLoDeLaCaja(f.context));
        QCOMPARE(counts.rechazadas, 2);
        // The emission with the summary, then the emission alone, then the summary alone.
        QCOMPARE(sizesOf(f, kReport, u"emisiones"_s), (QList<int> { 1, 1, 0 }));
        // The summary is not sent again until it changes.
        QCOMPARE(data::leerMarca(f.db(), sync::MARCA_COLA).value_or(QString()),
            data::jsonText(f.bodies(kReport).last().value(u"cola"_s).toObject()));
        // Two refusals but one log entry: only the emission is reported.
        QCOMPARE(f.books().errorLogs.size(), 1);
        QCOMPARE(f.books().errorLogs.first().value(u"message"_s).toString(),
            u"El servidor no aceptó una factura sin confirmar: No se pudo validar"_s);
        QVERIFY(data::emisionesParaLaOficina(f.db(), f.clock).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTillJournalUpload)
#include "test_till_journal_upload.moc"
