/*
 * Drives one queued shift through a table of server and network faults and checks both ends after
 * each try. A data row names the fault and the expected connectivity and refusal text; the test
 * fills the local queue, injects the fault on the posting paths, then repeats sync rounds until no
 * ticket is pending. After each round it compares the local tables with the simulated server's
 * books, and at the end it looks for exactly one copy of each record. The fixture holds the
 * database, clock and server that the helpers share, so the queue must be filled before the first
 * round.
 */
#include "sync_fixture.h"

#include "data/fiscal_journals_repository.h"
#include "data/sync_marks_repository.h"
#include "data/terminal_charges_repository.h"

#include <QTest>

using namespace talmir;
using namespace talmir::test;
using namespace Qt::StringLiterals;

namespace {

// Every path the till posts a shift's records to; each one fails once (twice for faults that cut
// the connection, which Qt's network access may send again by itself) before it works again.
const QStringList kPaths {
    u"/api/v1/fiscal-z-reports"_s,
    u"/api/v1/cash-sessions/open"_s,
    u"/api/v1/sales/tickets"_s,
    u"/api/v1/sales/returns"_s,
    u"/api/v1/cash-sessions/{session}/movements"_s,
    u"/api/v1/cash-sessions/{session}/close"_s,
    u"/api/v1/cash-bills/sync"_s,
    u"/api/v1/control-de-caja/sincronizar"_s,
};

// Keep these in ascending order: the final check sorts the uuids the server received and compares
// them with this list as it stands.
const QStringList kSales { u"venta-1"_s, u"venta-2"_s, u"venta-3"_s };
const QString kReturn = u"devolucion-1"_s;
const QString kRefusalText = u"Datos inválidos de prueba"_s;

// Pairs a fault with how many requests on each path it spoils. Faults that cut the connection use
// 2, so that a resend by Qt itself does not slip through.
struct FaultClass
{
    sim::Fault fault;
    int times = 1;
};

} // namespace

// Lets QVariant carry the type, which addColumn and QFETCH need. It has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(FaultClass)

// A shift worked offline (opening, sales, a return, a movement, banknotes, card charges, a fiscal Z
// and the closing) goes up through each class of failure. Whatever the failure, nothing queued is
// dropped, refusals keep their texts, the connectivity state says what happened, and in the end the
// server holds exactly one record per queued record.
class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void shiftGoesUpThroughEveryFault_data()
    {
        QTest::addColumn<FaultClass>("fault");
        QTest::addColumn<bool>("onlineAfter");
        QTest::addColumn<bool>("slowAfter");
        QTest::addColumn<QString>("refusal"); // the text refused records keep; empty: none is refused

        QTest::newRow("connection refused") << FaultClass { sim::Fault::refuse(), 2 } << false << false << QString();
        // A time-out and a 502, 503 or 504 count as a slow server that is still online. They
        // refuse no record, so no text is kept.
        QTest::newRow("time-out") << FaultClass { sim::Fault::delayed(kPastTheTimeout) } << true << true << QString();
        for (const int status : { 502, 503, 504 })
            QTest::addRow("%d", status) << FaultClass { sim::Fault::withStatus(status) } << true << true << QString();
        // Unlike the gateway statuses, a 500 marks records as refused, and the text kept is the
        // client's own message.
        QTest::newRow("500") << FaultClass { sim::Fault::withStatus(500) } << true << false
                             << u"Error del servidor. Intente de nuevo más tarde."_s;
        // Here the text comes from the server's answer, so it must reach the refused rows
        // unchanged.
        QTest::newRow("422") << FaultClass {
            sim::Fault::withStatus(422, QJsonObject { { u"message"_s, kRefusalText } })
        } << true << false << kRefusalText;
        QTest::newRow("401") << FaultClass { sim::Fault::withStatus(401) } << true << false << QString();
        QTest::newRow("429") << FaultClass { sim::Fault::withStatus(429, {}, 30) } << true << false << QString();
        // The server keeps the record but the till gets no answer, so the till sends it again and
        // the server must not end up with two.
        QTest::newRow("stored, then the connection dropped")
            << FaultClass { sim::Fault::storeThenDrop(), 2 } << false << false << QString();
    }

    void shiftGoesUpThroughEveryFault()
    {
        QFETCH(FaultClass, fault);
        QFETCH(bool, onlineAfter);
        QFETCH(bool, slowAfter);
        QFETCH(QString, refusal);
        const bool timesOut = fault.fault.kind == sim::Fault::Kind::Delay;
        // Only the delay fault runs with syncClientSettings; the others use the quick settings.
        SyncFixture f(timesOut ? syncClientSettings() : quickClientSettings());
        queueTheShift(f);
        for (const auto& path : kPaths)
            f.http().injectFault("POST", path, fault.fault, fault.times);

        QSet<QString> refusalTexts;
        // The limit of 30 rounds turns a queue that never empties into a failure of the check
        // after the loop, not an endless run.
        for (int round = 1; round <= 30 && data::countPendingTickets(f.db()) > 0; ++round) {
            await(f.round.syncPendingTickets(f.branchId));
            // Only the first round has a known outcome for connectivity, since later rounds may
            // meet paths that already work again.
            if (round == 1) {
                QCOMPARE(f.connectivity.state().online, onlineAfter);
                QCOMPARE(f.connectivity.state().servidorLento, slowAfter);
                if (slowAfter)
                    QCOMPARE(f.connectivity.state().servidorLentoPor, sync::ConnectivitySource::cola);
            }
            nothingDropped(f);
            // Collected round by round because a refusal's text can be gone once the record goes
            // up. The set folds equal texts, so many refused records still give one entry.
            refusalTexts.unite(refusalsKept(f));
            f.clock.advance(std::chrono::minutes(10)); // refused journal rows are due again
        }
        QCOMPARE(data::countPendingTickets(f.db()), 0);
        QCOMPARE(refusalTexts, refusal.isEmpty() ? QSet<QString> {} : QSet<QString> { refusal });

        oneServerRecordEach(f);
        QVERIFY(f.connectivity.state().online);
        QVERIFY(!f.connectivity.state().servidorLento);
        // Every refusal the server gave was one of the injected faults: no key ever came back with
        // another body, and nothing went up with a shift or customer the server did not know.
        for (const auto& entry : f.http().journal()) {
            if (entry.status >= 400)
                QVERIFY2(entry.fault.has_value(), entry.request.rawPath.constData());
        }
    }

private:
    // Queues under the local session id turno-local, which the server does not know; the uploads
    // have to replace it with the server's id.
    static void queueTheShift(SyncFixture& f)
    {
        f.openOffline(u"turno-local"_s, u"2026-01-15 08:00:00"_s, f.clock.now().toString(Qt::ISODateWithMs));
        for (int i = 0; i < kSales.size(); ++i) {
            // localDetail is for the till alone, and the final check makes sure it was stripped
            // before sending. The times run 09:00, 09:01 and 09:02.
            f.queueTicket(kSales.at(i), u"turno-local"_s, u"2026-01-15 09:0%1:00"_s.arg(i),
                { { u"localDetail"_s, QJsonObject { { u"lineas"_s, 2 } } } });
        }
        f.queueTicket(kReturn, u"turno-local"_s, u"2026-01-15 10:00:00"_s,
            { { u"storeCreditCustomerId"_s, f.knownCustomer() } }, u"return"_s);
        f.queueCashOp(u"retiro-1"_s, u"movement"_s, u"turno-local"_s,
            { { u"sessionId"_s, u"turno-local"_s }, { u"type"_s, u"payout"_s }, { u"amountUsd"_s, 20 } },
            u"2026-01-15 11:00:00"_s);
        f.queueCashOp(u"cierre-1"_s, u"close"_s, u"turno-local"_s,
            { { u"sessionId"_s, u"turno-local"_s }, { u"closingDeclaredUsd"_s, 130 } }, u"2026-01-15 18:00:00"_s);

        QList<data::NewCashBill> bills;
        // Five bills over three sales: i % 3 gives sales 1, 2, 3, 1, 2, and the denominations
        // alternate 20, 10, 20, 10, 20.
        for (int i = 0; i < 5; ++i) {
            data::NewCashBill bill;
            bill.id = u"billete-%1"_s.arg(i);
            bill.cashSessionId = u"turno-local"_s;
            bill.clientUuid = kSales.at(i % kSales.size());
            bill.denomination = i % 2 ? 10 : 20;
            bill.direction = u"in"_s;
            bill.reason = u"sale"_s;
            bills.append(bill);
        }
        data::recordCashBills(f.db(), bills);
        // Each charge is begun and settled against its own sale, so the server should end with
        // three settled charges.
        for (int i = 0; i < 3; ++i) {
            const auto id = u"cobro-%1"_s.arg(i);
            data::beginTerminalCharge(f.db(), f.clock,
                { id, kSales.at(i), u"%1"_s.arg(1000001 + i), u"sitef"_s, u"TDD"_s, u"debito"_s, 400 });
            data::settleTerminalCharges(f.db(), f.clock, { id }, kSales.at(i));
        }
        data::enqueueFiscalZ(f.db(), f.clock,
            { { u"machineSerial"_s, u"Z1A000001"_s }, { u"zNumber"_s, 31 }, { u"totalSalesGross"_s, 37.5 } });
    }

    // Every queued record is still queued, or the server has it.
    static void nothingDropped(SyncFixture& f)
    {
        auto& books = f.books();
        QSet<QString> onServer;
        for (const auto* list : { &books.sales, &books.returns })
            for (const auto& record : *list)
                onServer.insert(record.body.value(u"clientUuid"_s).toString());
        // A uuid may be in both places, as when the server stored it and the answer was lost. Only
        // being in neither is a loss.
        for (const auto& uuid : kSales + QStringList { kReturn })
            QVERIFY2(onServer.contains(uuid) || f.ticketStatus(uuid) != u"gone"_s, qPrintable(uuid));

        const auto pendingOps = data::listPendingCashOps(f.db());
        const auto queued = [&](const QString& uuid) {
            return std::any_of(
                pendingOps.begin(), pendingOps.end(), [&](const auto& op) { return op.clientUuid == uuid; });
        };
        QVERIFY(queued(u"open-turno-local"_s) || !books.sessions.isEmpty());
        // The emptiness test comes first because first() must not be called on an empty list.
        const bool movementUp = !books.sessions.isEmpty() && books.sessions.first().movements.size() == 1;
        QVERIFY(queued(u"retiro-1"_s) || movementUp);
        QVERIFY(queued(u"cierre-1"_s) || (!books.sessions.isEmpty() && !books.sessions.first().open));

        // Both values of the last flag are needed to count all unsent bills. The total may pass 5,
        // since a stored bill can still be unsent for the till, but must not fall below it.
        const auto unsentBills = data::billetesSinSubir(f.db(), f.clock, 100, false).size()
            + data::billetesSinSubir(f.db(), f.clock, 100, true).size();
        QVERIFY(unsentBills + books.bills.size() >= 5);
        // These rows are counted whatever their state, so uploading must mark them and not delete
        // them.
        QCOMPARE(f.db().select(u"SELECT COUNT(*) AS n FROM cash_bills"_s).first().value(u"n"_s).toInt(), 5);
        QCOMPARE(f.db().select(u"SELECT COUNT(*) AS n FROM terminal_charges"_s).first().value(u"n"_s).toInt(), 3);
        QCOMPARE(f.db().select(u"SELECT COUNT(*) AS n FROM pending_fiscal_z"_s).first().value(u"n"_s).toInt(), 1);
    }

    // The texts of the records marked refused right now.
    static QSet<QString> refusalsKept(SyncFixture& f)
    {
        // A failed ticket or cash operation without a text would add an empty string, and the
        // comparison after the loop would then fail.
        QSet<QString> texts;
        for (const auto& statement : { u"SELECT last_error AS t FROM pending_tickets WHERE sync_status = 'failed'"_s,
                 u"SELECT last_error AS t FROM pending_cash_ops WHERE sync_status = 'failed'"_s,
                 u"SELECT last_error AS t FROM pending_fiscal_z WHERE last_error IS NOT NULL AND status <> 'synced'"_s,
                 u"SELECT sync_error AS t FROM cash_bills WHERE sync_error IS NOT NULL"_s,
                 u"SELECT sync_error AS t FROM terminal_charges WHERE sync_error IS NOT NULL"_s }) {
            for (const auto& row : f.db().select(statement)) {
                const auto text = row.value(u"t"_s).toString();
                texts.insert(text);
            }
        }
        return texts;
    }

    static void oneServerRecordEach(SyncFixture& f)
    {
        auto& books = f.books();
        QCOMPARE(books.sessions.size(), 1);
        const auto& shift = books.sessions.first();
        QVERIFY(!shift.open);
        QCOMPARE(shift.movements.size(), 1);
        // The local id has to lead to the server's id, which the sales and bills below must carry.
        QCOMPARE(data::resolveSessionId(f.db(), u"turno-local"_s), shift.id);

        QStringList sales;
        for (const auto& record : books.sales) {
            sales.append(record.body.value(u"clientUuid"_s).toString());
            QCOMPARE(record.body.value(u"cashSessionId"_s).toString(), shift.id);
            QVERIFY(!record.body.contains(u"localDetail"_s));
            // The key is the sale's own uuid, so a resend carries the same key and can be
            // recognised as the same sale.
            QCOMPARE(record.idempotencyKey, sales.last());
        }
        // Retries can change the order of arrival. A sale stored twice would still show, as the
        // list would have more than three entries.
        sales.sort();
        QCOMPARE(sales, kSales);
        QCOMPARE(books.returns.size(), 1);
        QVERIFY(!books.returns.first().body.contains(u"storeCreditCustomerId"_s));

        QCOMPARE(books.bills.size(), 5);
        for (const auto& bill : books.bills)
            QCOMPARE(bill.value(u"cashSessionId"_s).toString(), shift.id);
        QCOMPARE(books.charges.size(), 3);
        for (const auto& charge : books.charges)
            QCOMPARE(charge.value(u"status"_s).toString(), u"settled"_s);
        QCOMPARE(books.zReports.size(), 1);
        // Nothing may still be due for upload, even though the charge and Z rows stay in their
        // tables.
        QVERIFY(data::cobrosPorSubir(f.db(), f.clock).isEmpty());
        QVERIFY(data::listPendingFiscalZ(f.db()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "test_fault_matrix.moc"
