/*
 * Checks the journals that keep fiscal printing consistent across failures: emission attempts, Z
 * reports and note registrations, each stored in its own table. An emission is written as in
 * flight before printing and is then settled as done, orphan (printed), or pending (not printed);
 * what may overwrite or close it depends on that status. Rows are also sent to the office, and
 * subida_rev records which state of the row went up. The tests drive these transitions through the
 * repository, move a ManualClock by hand and read the outcome from the lists or directly by SQL.
 */
#include "data/fiscal_journals_repository.h"
#include "raw_ticket_rows.h"
#include "temp_database.h"

#include <QTest>

using namespace talmir;
using namespace talmir::data;
using namespace std::chrono_literals;

namespace {

// The emission and its ticket share one uuid. The counter is the printer's reading before the
// attempt, so tests pass 101 for a second attempt to tell it apart from the first one's 100.
EmissionAttempt attempt(const QString& uuid, qint64 counter = 100)
{
    EmissionAttempt a;
    a.clientUuid = uuid;
    a.ticketClientUuid = uuid;
    a.methodKey = "hka_fiscal";
    a.port = "COM3";
    a.counterBefore = counter;
    a.counterKind = "invoice";
    a.machineSerial = "Z1A";
    a.salePayload = QJsonObject { { "clientUuid", uuid } };
    return a;
}

// Has commands and an error but no counter or sale payload, the reverse of attempt(). That
// contrast shows whether queueing a failure replaces the whole row or leaves parts of the earlier
// attempt in it.
FailedEmission failed(const QString& uuid)
{
    return { uuid, uuid, "hka_fiscal", "COM3", QJsonArray { "iS*Ana", "101" }, "La impresora no responde" };
}

// Serial and number together identify a report. The gross total only serves to tell two versions
// of the same report apart.
QJsonObject zReport(const QString& serial, int number, double gross = 10)
{
    return { { "machineSerial", serial }, { "zNumber", number }, { "totalSalesGross", gross } };
}

// Looks only in the in-flight and pending lists, so a row that neither of them returns gives
// nullopt even though it is still in the table. Use statusOf() or findEmission() for closed
// emissions.
std::optional<EmissionRow> emission(db::Database& db, const QString& uuid)
{
    for (const auto& list : { listInFlightEmissions(db), listPendingEmissions(db) }) {
        for (const auto& row : list) {
            if (row.clientUuid == uuid)
                return row;
        }
    }
    return std::nullopt;
}

// Reads the table directly, whatever the status. The result is empty when the uuid has no row,
// which is how the discard test recognises a deleted attempt.
QString statusOf(db::Database& db, const QString& uuid)
{
    return test::scalar(db, "SELECT status FROM pending_emissions WHERE client_uuid = ?", { uuid }).toString();
}

} // namespace

// Tests with a matching _data slot run once per row of that table, each time with a fresh
// database. The ManualClock starts at 2026-01-15 14:00:00, and the timestamps expected below are
// that time plus whatever the test has advanced.
class TestFiscalJournalsRepository : public QObject
{
    Q_OBJECT

private slots:
    void beginningAgainReplacesTheAttemptWhole()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        QCOMPARE(beginEmissionAttempt(db, clock, attempt("s1")), JournalWrite::Written);
        auto row = emission(db, "s1");
        QCOMPARE(row->status, QStringLiteral("in_flight"));
        QCOMPARE(row->commandsJson, QStringLiteral("[]"));
        QCOMPARE(row->counterBefore, std::optional<qint64>(100));
        QCOMPARE(row->salePayloadJson, QStringLiteral("{\"clientUuid\":\"s1\"}"));
        // Marks the row as uploaded and gives it a number by hand, so that there is something to
        // lose if a later write replaces it.
        db.execute("UPDATE pending_emissions SET subida_rev = updated_at, document_number = '9'");

        // An attempt whose outcome is not known is never written over: the printer's counter settles it first.
        clock.advance(5min);
        auto second = attempt("s1", 101);
        // Without a sale payload, the replacement must leave that column empty and not inherit the
        // first attempt's.
        second.salePayload.reset();
        QCOMPARE(beginEmissionAttempt(db, clock, second), JournalWrite::KeptPrinted);
        QCOMPARE(emission(db, "s1")->counterBefore, std::optional<qint64>(100));
        QCOMPARE(emission(db, "s1")->documentNumber, QStringLiteral("9"));

        // Settled as certainly not printed, the next attempt replaces it whole.
        QCOMPARE(enqueuePendingEmission(db, clock, failed("s1")), JournalWrite::Written);
        // Sets both columns again, because it is now the new attempt, not the queued failure, that
        // must be seen to clear them.
        db.execute("UPDATE pending_emissions SET subida_rev = updated_at, document_number = '9'");
        QCOMPARE(beginEmissionAttempt(db, clock, second), JournalWrite::Written);
        row = emission(db, "s1");
        // The creation time is that of the replacement, 14:00 plus the five minutes advanced. A
        // row updated in place with its old creation time would still say 14:00.
        QCOMPARE(row->createdAt, QStringLiteral("2026-01-15 14:05:00"));
        QVERIFY(row->subidaRev.isEmpty());
        QVERIFY(row->documentNumber.isEmpty());
        QVERIFY(row->salePayloadJson.isEmpty());
        QCOMPARE(row->counterBefore, std::optional<qint64>(101));
        // The uuid is the key: three writes for the same sale leave one row.
        QCOMPARE(countPendingEmissions(db), 1);
    }

    // Both states mean that paper came out: "done" with the sale closed, "orphan" with it still
    // open.
    void aPrintedDocumentsRowIsNeverOverwritten_data()
    {
        QTest::addColumn<QString>("status");
        QTest::newRow("done") << "done";
        QTest::newRow("orphan") << "orphan";
    }
    void aPrintedDocumentsRowIsNeverOverwritten()
    {
        QFETCH(QString, status);
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        QCOMPARE(beginEmissionAttempt(db, clock, attempt("s1")), JournalWrite::Written);
        if (status == u"done")
            markEmissionDone(db, clock, "s1", "00000101");
        else
            markEmissionOrphan(db, clock, "s1", "00000101");

        // Neither a new attempt nor a queued failure may touch the row. The status, the number and
        // the counter of 100 must all survive; a counter of 101 would mean the second attempt had
        // got through.
        QCOMPARE(beginEmissionAttempt(db, clock, attempt("s1", 101)), JournalWrite::KeptPrinted);
        QCOMPARE(enqueuePendingEmission(db, clock, failed("s1")), JournalWrite::KeptPrinted);
        QCOMPARE(statusOf(db, "s1"), status);
        QCOMPARE(
            test::scalar(db, "SELECT document_number FROM pending_emissions").toString(), QStringLiteral("00000101"));
        QCOMPARE(test::scalar(db, "SELECT counter_before FROM pending_emissions").toLongLong(), 100);
    }

    // Only a settled emission is closed when its sale registers: an unknown one stays in flight, and a
    // printed one never loses its number.
    void onlySettledEmissionsClose_data()
    {
        // Each row gives the state before the close, the number passed to it, and the state and
        // number expected afterwards. A close with no number is accepted for "pending", where
        // nothing was printed, but refused for "orphan", which keeps its 101.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("number"); // given at the close
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("numberAfter");
        QTest::newRow("unknown") << "in_flight"
                                 << ""
                                 << "in_flight"
                                 << "";
        QTest::newRow("certainly not printed") << "pending"
                                               << ""
                                               << "done"
                                               << "";
        QTest::newRow("printed, with its number") << "orphan"
                                                  << "101"
                                                  << "done"
                                                  << "101";
        QTest::newRow("printed, no number given") << "orphan"
                                                  << ""
                                                  << "orphan"
                                                  << "101";
        // The sale was documented on a paper form after the printer failed, so the form's number
        // is stored on an emission that had none.
        QTest::newRow("a contingency form over a failure") << "pending"
                                                           << "A-00000123"
                                                           << "done"
                                                           << "A-00000123";
    }
    void onlySettledEmissionsClose()
    {
        QFETCH(QString, status);
        QFETCH(QString, number);
        QFETCH(QString, after);
        QFETCH(QString, numberAfter);
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        QCOMPARE(beginEmissionAttempt(db, clock, attempt("s1")), JournalWrite::Written);
        // No branch is needed for "in_flight", the state in which beginEmissionAttempt leaves the
        // row.
        if (status == u"orphan")
            markEmissionOrphan(db, clock, "s1", "101");
        else if (status == u"pending")
            QCOMPARE(enqueuePendingEmission(db, clock, failed("s1")), JournalWrite::Written);
        // The return value tells the caller whether the row was closed. It is true exactly when
        // the expected state is "done", so a refusal can be told from a success without reading
        // the row again.
        QCOMPARE(closeSettledEmission(db, clock, "s1", number), after == u"done");
        QCOMPARE(statusOf(db, "s1"), after);
        QCOMPARE(findEmission(db, "s1")->documentNumber, numberAfter);
    }

    // Once an attempt is known to have failed, the row keeps the printer commands for a retry and
    // drops what only served to find out whether it had printed.
    void failedEmissionsWaitForAManualRetry()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        QCOMPARE(beginEmissionAttempt(db, clock, attempt("s1")), JournalWrite::Written);
        clock.advance(1min);
        auto emissionFailed = failed("s1");
        // Longer than the 500 characters kept, to show that the message is cut.
        emissionFailed.error = QString(800, QChar('x'));
        QCOMPARE(enqueuePendingEmission(db, clock, emissionFailed), JournalWrite::Written);
        auto row = emission(db, "s1");
        QCOMPARE(row->status, QStringLiteral("pending"));
        QCOMPARE(row->commandsJson, QStringLiteral("[\"iS*Ana\",\"101\"]"));
        QCOMPARE(row->lastError.size(), 500);
        // The counter and sale payload from the attempt are gone and the creation time has moved
        // to 14:01, so the failure replaced the in-flight row whole.
        QVERIFY(!row->counterBefore);
        QVERIFY(row->salePayloadJson.isEmpty());
        QCOMPARE(row->createdAt, QStringLiteral("2026-01-15 14:01:00"));

        QCOMPARE(enqueuePendingEmission(db, clock, failed("s2")), JournalWrite::Written);
        // A retry that fails turns "pending" into "failed" and adds one attempt. Both states
        // remain in the pending list and its count, so the emission can still be retried.
        markEmissionFailed(db, clock, "s1", "otra vez");
        row = emission(db, "s1");
        QCOMPARE(row->status, QStringLiteral("failed"));
        QCOMPARE(row->attempts, 1);
        QCOMPARE(listPendingEmissions(db).size(), 2);
        QVERIFY(listInFlightEmissions(db).isEmpty());
        QCOMPARE(countPendingEmissions(db), 2);
    }

    // What discarding does depends on who else knows of the attempt. A row the office never
    // received is deleted, one it has is kept as "descartada" so that the office learns of it, and
    // a printed one is left alone.
    void discardingAnAttempt()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        QCOMPARE(beginEmissionAttempt(db, clock, attempt("never-sent")), JournalWrite::Written);
        QCOMPARE(beginEmissionAttempt(db, clock, attempt("sent")), JournalWrite::Written);
        QCOMPARE(beginEmissionAttempt(db, clock, attempt("printed")), JournalWrite::Written);
        markEmissionOrphan(db, clock, "printed", "7");
        // Three minutes is enough for in-flight rows to be offered to the office, so this upload
        // covers all three emissions.
        clock.advance(3min);
        marcarEmisionesSubidas(db, emisionesParaLaOficina(db, clock));
        QVERIFY(emisionesParaLaOficina(db, clock).isEmpty());
        // Clearing the upload mark puts this row back in the state of one the office has never
        // received.
        db.execute("UPDATE pending_emissions SET subida_rev = NULL WHERE client_uuid = 'never-sent'");

        clock.advance(1min);
        discardEmissionAttempt(db, clock, "never-sent");
        discardEmissionAttempt(db, clock, "sent");
        discardEmissionAttempt(db, clock, "printed");
        QVERIFY(statusOf(db, "never-sent").isEmpty());
        QCOMPARE(statusOf(db, "sent"), QStringLiteral("descartada"));
        QCOMPARE(statusOf(db, "printed"), QStringLiteral("orphan"));
        const auto again = emisionesParaLaOficina(db, clock);
        // Only "sent" changed after its upload. "printed" is unaltered, so it is not offered
        // again.
        QCOMPARE(again.size(), 1);
        QCOMPARE(again.first().clientUuid, QStringLiteral("sent"));
    }

    // Follows one in-flight emission from too recent to report, through its first upload, to later
    // changes that must reach the office as well.
    void whatGoesToTheOffice()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        QCOMPARE(beginEmissionAttempt(db, clock, attempt("young")), JournalWrite::Written);
        QCOMPARE(enqueuePendingEmission(db, clock, failed("manual")), JournalWrite::Written);
        // At 90 seconds the attempt is still held back and at 120 it is offered, so an emission
        // that settles quickly is not reported as stuck. "manual" is not offered at either time: a
        // failure waiting for its retry stays at the till unless the office already has the row.
        clock.advance(90s);
        QVERIFY(emisionesParaLaOficina(db, clock).isEmpty());
        clock.advance(30s);
        auto sent = emisionesParaLaOficina(db, clock);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().clientUuid, QStringLiteral("young"));

        marcarEmisionesSubidas(db, sent);
        QVERIFY(emisionesParaLaOficina(db, clock).isEmpty());
        // Once the office has a row, its later changes follow it.
        clock.advance(1s);
        // A row the office already has does not wait again: the change is offered at once, in its
        // new state.
        markEmissionDone(db, clock, "young", "00000101");
        sent = emisionesParaLaOficina(db, clock);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().status, QStringLiteral("done"));
        // The last argument limits how many rows are returned, and zero returns none, even with a
        // row waiting.
        QCOMPARE(emisionesParaLaOficina(db, clock, 0).size(), 0);

        // A change within the same second as the read that went up is not lost under the old stamp.
        clock.advance(1s);
        markEmissionOrphan(db, clock, "young", "00000101");
        sent = emisionesParaLaOficina(db, clock);
        QCOMPARE(sent.first().status, QStringLiteral("orphan"));
        // The clock has not moved since the list was read, so both changes carry the same time to
        // the second. Confirming the upload of the "orphan" copy must not mark the "done" state as
        // sent. The confirmation therefore has to match the exact revision that was read, since
        // the time alone cannot tell the two apart.
        markEmissionDone(db, clock, "young", "00000101");
        marcarEmisionesSubidas(db, sent);
        sent = emisionesParaLaOficina(db, clock);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().status, QStringLiteral("done"));
        marcarEmisionesSubidas(db, sent);
        QVERIFY(emisionesParaLaOficina(db, clock).isEmpty());
    }

    // The key is serial and number, as in "Z1A:42". Queueing the same Z again is ignored and the
    // first version stays, so the gross total remains 10 and does not become 99.
    void zReportsQueueOnce()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        enqueueFiscalZ(db, clock, zReport("Z1A", 42, 10));
        enqueueFiscalZ(db, clock, zReport("Z1A", 42, 99));
        auto queued = listPendingFiscalZ(db);
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.first().id, QStringLiteral("Z1A:42"));
        QVERIFY(queued.first().payloadJson.contains("\"totalSalesGross\":10"));

        markFiscalZFailed(db, clock, "Z1A:42", QString(900, QChar('e')));
        queued = listPendingFiscalZ(db);
        // A failed upload goes back to "pending", not to a failed state of its own, and is retried
        // from the same list.
        QCOMPARE(queued.first().status, QStringLiteral("pending"));
        QCOMPARE(queued.first().attempts, 1);
        QCOMPARE(queued.first().lastError.size(), 500);
        markFiscalZSynced(db, clock, "Z1A:42");
        QVERIFY(listPendingFiscalZ(db).isEmpty());

        // Without a serial no key can be formed, so the call throws instead of storing a report
        // that could not be identified.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, enqueueFiscalZ(db, clock, { { "zNumber", 3 } }));
    }

    // The newest Z is the one with the highest number, not the one stored last: 42 arrives an hour
    // after 43 and must not replace it as the latest.
    void latestZIsTheHighestNumber()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        enqueueFiscalZ(db, clock, zReport("Z1A", 43));
        clock.advance(1h); // an older Z queued later
        enqueueFiscalZ(db, clock, zReport("Z1A", 42));
        // A different machine whose serial starts with "Z1A". Its 99 must not be taken for Z1A's,
        // and asking for "Z1" finds nothing: the serial has to match in full.
        enqueueFiscalZ(db, clock, zReport("Z1AB", 99));
        QCOMPARE(findLastLocalFiscalZ(db, "Z1A")->value("zNumber").toInt(), 43);
        QVERIFY(!findLastLocalFiscalZ(db, "Z1"));
        QVERIFY(!findLastLocalFiscalZ(db, ""));

        db.execute("INSERT INTO pending_fiscal_z (id, payload_json) VALUES ('Z9:5', '{bad')");
        // A stored body that cannot be parsed gives no result, and no exception either.
        QVERIFY(!findLastLocalFiscalZ(db, "Z9"));
    }

    // The server reports number 41 in every case, and it is stored only when it is ahead of the
    // local one. At 42 the till is ahead and at 41 it already has the report, so nothing is added.
    // Zero stands for a till with no Z at all.
    void theServersLastZ_data()
    {
        QTest::addColumn<int>("local");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("local ahead") << 42 << false;
        QTest::newRow("local same") << 41 << false;
        QTest::newRow("local behind") << 40 << true;
        QTest::newRow("no local") << 0 << true;
    }
    void theServersLastZ()
    {
        QFETCH(int, local);
        QFETCH(bool, recorded);
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        if (local > 0)
            enqueueFiscalZ(db, clock, zReport("Z1A", local));
        recordarUltimoZDelServidor(db, clock, "Z1A",
            { { "zNumber", 41 }, { "closedAt", "2026-01-14T23:00:00Z" }, { "lastInvoiceNumber", 900 } });
        // Local reports are queued as pending, so counting only synced rows isolates the one
        // recorded from the server.
        const qint64 synced
            = test::scalar(db, "SELECT count(*) FROM pending_fiscal_z WHERE status = 'synced'").toLongLong();
        QCOMPARE(synced, recorded ? 1 : 0);
        if (!recorded)
            return;
        // It is stored as already synced because it came from the server; a pending row would be
        // uploaded back to it.
        QCOMPARE(test::scalar(db, "SELECT status FROM pending_fiscal_z WHERE id = 'Z1A:41'").toString(),
            QStringLiteral("synced"));
        // The recorded row now answers the search for the latest Z, ahead of the local 40 where
        // there was one.
        const auto body = findLastLocalFiscalZ(db, "Z1A");
        QCOMPARE(body->value("zNumber").toInt(), 41);
        QCOMPARE(body->value("lastInvoiceNumber").toInt(), 900);
        QCOMPARE(body->value("totalTax").toInt(), 0);
        QVERIFY(body->contains("closedAt"));
    }

    // Incomplete data from the server is skipped without an exception, unlike enqueueFiscalZ,
    // which throws when the serial is missing.
    void serverZWithoutNumberOrSerialIsIgnored()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        recordarUltimoZDelServidor(db, clock, "Z1A", { { "closedAt", "x" } });
        recordarUltimoZDelServidor(db, clock, "", { { "zNumber", 3 } });
        QCOMPARE(test::scalar(db, "SELECT count(*) FROM pending_fiscal_z").toLongLong(), 0);
    }

    // Covers two ways in: registrations queued for the server, and documents the server already
    // has, which are only noted down.
    void noteRegistrations()
    {
        test::TempDatabase temp;
        auto& db = temp.db();
        ManualClock clock;
        enqueueNoteRegistration(db, clock, { "n1", "debit_pos", "", "00000012", { { "v", 1 } } });
        // Same uuid with another number and payload: the first registration stands, as the
        // 00000012 expected below shows.
        enqueueNoteRegistration(db, clock, { "n1", "debit_pos", "", "00000013", { { "v", 2 } } });
        // Stored with its synced time already set, so it is left out of the pending list. That is
        // why only n1 and n3 are waiting.
        anotarDocumentoYaRegistrado(db, clock, { "n2", "mark_emitted", "note-7", "00000014", {} });
        enqueueNoteRegistration(db, clock, { "n3", "sale_document", "", "00000015", {} });

        auto pending = listPendingNoteRegistrations(db);
        QCOMPARE(pending.size(), 2);
        QCOMPARE(pending.first().documentNumber, QStringLiteral("00000012"));
        QCOMPARE(
            test::scalar(db, "SELECT synced_at FROM pending_note_registrations WHERE client_uuid = 'n2'").toString(),
            QStringLiteral("2026-01-15 14:00:00"));
        // Three rows are stored but only two are returned, so this list is narrower than the
        // table. It is not the pending list either, which also has two here but leaves out n2.
        QCOMPARE(notasDeDebitoDeLaCaja(db).size(), 2);

        // One round is syncing followed by failed, and it counts as a single attempt. The failed
        // row stays in the pending list, still ahead of n3.
        markNoteRegistrationSyncing(db, "n1");
        // One character over the limit, to fix the cut at exactly 500.
        markNoteRegistrationFailed(db, "n1", QString(501, QChar('e')));
        pending = listPendingNoteRegistrations(db);
        QCOMPARE(pending.first().syncStatus, QStringLiteral("failed"));
        QCOMPARE(pending.first().syncAttempts, 1);
        QCOMPARE(pending.first().lastError.size(), 500);
        markNoteRegistrationSynced(db, clock, "n1");
        pending = listPendingNoteRegistrations(db);
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().clientUuid, QStringLiteral("n3"));
        // Success also clears the error of the earlier failure, so a synced row does not go on
        // showing an old message.
        QVERIFY(
            test::scalar(db, "SELECT last_error FROM pending_note_registrations WHERE client_uuid = 'n1'").isNull());
    }
};

QTEST_GUILESS_MAIN(TestFiscalJournalsRepository)
#include "test_fiscal_journals_repository.moc"
