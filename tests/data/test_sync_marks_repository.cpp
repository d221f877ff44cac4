/*
 * Covers what the till still has to send: marks, rejections, the list and counts of unsent
 * records, and the check that holds back a change of terminal while work is waiting. A record
 * starts out unsent; anotarRechazo() stamps it with an error and a time, which takes it off the
 * first-send list and, after a wait, puts it on the retry list. The counts and the pairing check
 * look at the waiting queues. Some tables are filled by direct SQL, and the manual clock drives
 * the waits.
 */
#include "data/banknotes_repository.h"
#include "data/sync_marks_repository.h"
#include "data/terminal_charges_repository.h"
#include "data/users_repository.h"
#include "repository_case.h"

#include <QtTest>

using namespace talmir;
using namespace talmir::data;
using namespace Qt::StringLiterals;

class TestSyncMarksRepository : public QObject, private test::RepositoryCase
{
    Q_OBJECT

private:
    void bill(const QString& id, const QString& serial = {})
    {
        // Fields are set by position, so a field inserted in NewCashBill would shift these values.
        // The currency, the 20 and the serial come back in the description of an unsent bill.
        recordCashBills(db(),
            { NewCashBill { id, u"ses-1"_s, {}, {}, {}, {}, u"USD"_s, 20, serial, u"in"_s, u"sale"_s, {}, {}, {}, {},
                u"caja-1"_s } });
    }

    // With retry false this lists bills not yet rejected; with true, rejected ones whose wait is
    // over. The tests below expect a bill in one list at most.
    QStringList unsentBillIds(bool retry)
    {
        QStringList ids;
        for (const auto& b : billetesSinSubir(db(), clock, 200, retry))
            ids.append(b.id);
        return ids;
    }

private slots:
    void init() { startAfresh(); }

    void marksAreReplacedInPlace()
    {
        QCOMPARE(leerMarca(db(), u"cola"_s), std::nullopt);
        guardarMarca(db(), clock, u"cola"_s, u"{\"pendientes\":1}"_s);
        guardarMarca(db(), clock, u"cola"_s, u"{\"pendientes\":0}"_s);
        QCOMPARE(leerMarca(db(), u"cola"_s), u"{\"pendientes\":0}"_s);
    }

    // A rejected bill waits 10 minutes before a retry round takes it again; the retry action takes it at once.
    void rejectedRowsWaitTenMinutes()
    {
        bill(u"b1"_s);
        bill(u"b2"_s);
        anotarRechazo(db(), clock, TillJournal::CashBills, u"b1"_s, u"Serial repetido"_s);

        QCOMPARE(unsentBillIds(false), QStringList { u"b2"_s });
        QCOMPARE(unsentBillIds(true), QStringList());
        clock.advance(std::chrono::minutes(9));
        QCOMPARE(unsentBillIds(true), QStringList());
        // Ten minutes exactly are enough: the limit is inclusive.
        clock.advance(std::chrono::minutes(1));
        QCOMPARE(unsentBillIds(true), QStringList { u"b1"_s });

        anotarRechazo(db(), clock, TillJournal::CashBills, u"b1"_s, u"otra vez"_s);
        // A second rejection restarts the wait from its own time, 14:10 here.
        QCOMPARE(unsentBillIds(true), QStringList());
        reintentarRechazadosDeLaCaja(db());
        QCOMPARE(unsentBillIds(true), QStringList { u"b1"_s });
        // Ending the wait doesn't erase the rejection, so b1 stays out of the first-send list.
        QCOMPARE(unsentBillIds(false), QStringList { u"b2"_s });
    }

    // The journal is chosen from a closed set; each one marks its own table's row, cut to 500 characters.
    void rejectionLandsOnTheNamedJournal()
    {
        // All four tables get a row with the id x, so a mark that lands in the wrong table shows
        // up as a missing one in the right table.
        bill(u"x"_s);
        beginTerminalCharge(db(), clock, { u"x"_s, {}, {}, u"sitef"_s, u"POS1"_s, u"debito"_s, 10 });
        recordTerminalBatch(db(), clock, { u"x"_s, u"close"_s, u"sitef"_s, u"platco"_s });
        db().execute(u"INSERT INTO local_authorizations (id, reason) VALUES ('x', 'descuento')"_s);

        const QString reason = QString(600, u'e');
        const QList<TillJournal> journals { TillJournal::CashBills, TillJournal::TerminalCharges,
            TillJournal::TerminalBatches, TillJournal::LocalAuthorizations };
        for (const TillJournal journal : journals) {
            // A table name can't be bound as an SQL parameter and has to go into the query text;
            // here it comes from the enum.
            const QString table = tillJournalTable(journal);
            anotarRechazo(db(), clock, journal, u"x"_s, reason);
            const auto rows = db().select(u"SELECT sync_error, sync_error_at FROM %1 WHERE id = 'x'"_s.arg(table));
            QCOMPARE(rows.first().value(u"sync_error"_s).toString().size(), 500);
            QCOMPARE(rows.first().value(u"sync_error_at"_s).toString(), u"2026-01-15 14:00:00"_s);
        }
        QCOMPARE(tillJournalTable(TillJournal::CashBills), u"cash_bills"_s);
        QCOMPARE(tillJournalTable(TillJournal::TerminalCharges), u"terminal_charges"_s);
        QCOMPARE(tillJournalTable(TillJournal::TerminalBatches), u"terminal_batches"_s);
        QCOMPARE(tillJournalTable(TillJournal::LocalAuthorizations), u"local_authorizations"_s);
        // The rejection of a charge is a change of it: it stays unsent.
        QCOMPARE(db().select(u"SELECT sync_rev FROM terminal_charges"_s).first().value(u"sync_rev"_s).toLongLong(), 2);
    }

    void unsentRecordsAreListedWithTheirDescription()
    {
        bill(u"b-sin-serial"_s);
        bill(u"b-con-serial"_s, u"AB1234"_s);
        beginTerminalCharge(db(), clock, { u"c1"_s, {}, {}, u"sitef"_s, u"POS1"_s, u"debito"_s, 1234.5 });
        // The same charge is updated, not added, and gains the reference shown in its description.
        resolveTerminalCharge(db(), clock, { u"c1"_s, u"approved"_s, {}, u"778899"_s });
        recordTerminalBatch(
            db(), clock, { u"l1"_s, u"close"_s, u"sitef"_s, u"platco"_s, {}, true, {}, {}, {}, u"12"_s });
        recordTerminalBatch(db(), clock, { u"l2"_s, u"report"_s, u"sitef"_s, u"platco"_s });
        // No id is given here, so the last check finds this record by table and detail instead of
        // through the hash.
        anotarAutorizacion(db(), clock, { u"pos.void"_s, u"anular línea"_s, u"sup-1"_s, u"caj-1"_s });
        clock.advance(std::chrono::minutes(1));
        anotarRechazo(db(), clock, TillJournal::TerminalBatches, u"l2"_s, u"no"_s);

        // Two bills, one charge, two batches and one authorization.
        QCOMPARE(contarLoDeLaCajaSinSubir(db()), 6);
        QHash<QString, QString> detail;
        const auto records = listarLoDeLaCajaSinSubir(db());
        QCOMPARE(records.size(), 6);
        QCOMPARE(records.first().id, u"l2"_s); // rejected first
        QCOMPARE(records.first().syncError, u"no"_s);
        for (const auto& r : records)
            detail.insert(r.id, r.detalle);
        QCOMPARE(detail.value(u"b-sin-serial"_s), u"USD 20"_s);
        QCOMPARE(detail.value(u"b-con-serial"_s), u"USD 20 · AB1234"_s);
        // The amount gets a decimal comma and two decimals, with no thousands separator: 1234.5
        // becomes 1234,50.
        QCOMPARE(detail.value(u"c1"_s), u"Bs 1234,50 · ref. 778899"_s);
        QCOMPARE(detail.value(u"l1"_s), u"Lote 12"_s);
        // l2 was recorded without a batch number, so its description falls back to sitef.
        QCOMPARE(detail.value(u"l2"_s), u"sitef"_s);
        QVERIFY(std::any_of(records.cbegin(), records.cend(), [](const UnsentTillRecord& r) {
            return r.tabla == u"local_authorizations"_s && r.detalle == u"anular línea"_s;
        }));
    }

    void everyQueueCountsAsPending()
    {
        QCOMPARE(countPendingTickets(db()), 0);
        test::queueTicket(db(), u"v1"_s, u"caja-A"_s);
        test::queueTicket(db(), u"v2"_s, u"caja-A"_s, u"failed"_s, u"2026-01-15 09:00:00"_s);
        db().execute(u"INSERT INTO local_quotes (id, branch_id, recipient_name, issue_date, payload_json, sync_status)"
                     " VALUES ('q1', 'suc-1', 'Ana', '2026-01-15', '{}', 'failed'),"
                     " ('q2', 'suc-1', 'Ana', '2026-01-15', '{}', 'synced')"_s);
        db().execute(u"INSERT INTO pending_fiscal_z (id, payload_json, status) VALUES ('Z1:1', '{}', 'pending'),"
                     " ('Z1:0', '{}', 'synced')"_s);
        db().execute(u"INSERT INTO pending_cash_ops (client_uuid, op_type, terminal_id, branch_id, payload_json,"
                     " local_session_id, created_at) VALUES ('op1', 'movement', 'caja-A', 'suc-1', '{}', 'ses-1',"
                     " '2026-01-15 08:00:00')"_s);
        db().execute(u"INSERT INTO pending_note_registrations (client_uuid, kind, payload_json, sync_status)"
                     " VALUES ('n1', 'debit_pos', '{}', 'synced')"_s);
        bill(u"b1"_s);
        // A rejected bill is still waiting, so it counts once in the total and once among the
        // rejected.
        anotarRechazo(db(), clock, TillJournal::CashBills, u"b1"_s, u"no"_s);

        // Two sales, the failed quote, the pending Z, the cash operation and the bill.
        QCOMPARE(countPendingTickets(db()), 6);
        // These two count narrower sets of the same six waiting records, so they needn't add up to
        // the total.
        QCOMPARE(contarLoQueCambiaElArqueo(db()), 3);
        QCOMPARE(contarDocumentosSinSubir(db()), 2);
        const QueueSummary summary = resumenDeLaCola(db());
        QCOMPARE(summary.pendientes, 6);
        QCOMPARE(summary.rechazados, 3); // failed sale, failed quote, rejected bill
        // The oldest waiting record sets this time: the cash operation of 08:00 comes before v2 at
        // 09:00.
        QCOMPARE(summary.desde, u"2026-01-15 08:00:00"_s);
    }

    void pairingWaitsForTheOtherTillsQueue()
    {
        // An empty queue blocks nothing, even for a terminal that has no row in local_terminals.
        QCOMPARE(motivoParaNoEmparejar(db(), u"caja-B"_s), std::nullopt);
        db().execute(u"INSERT INTO local_terminals (id, branch_id, code) VALUES ('caja-A', 'suc-1', 'C-07')"_s);
        test::queueTicket(db(), u"v1"_s, u"caja-A"_s);
        test::queueTicket(db(), u"v2"_s, u"caja-A"_s);

        // The waiting sales are caja-A's own, so pairing with it is allowed; that is also the way
        // out which the message for caja-B describes.
        QCOMPARE(motivoParaNoEmparejar(db(), u"caja-A"_s), std::nullopt);
        QCOMPARE(motivoParaNoEmparejar(db(), u"caja-B"_s),
            u"Este equipo tiene 2 operación(es) sin subir de la caja C-07. Suba primero lo pendiente: empareje de "
            "nuevo con la caja C-07, espere a que la cola quede vacía y después empareje con la otra."_s);

        // The paired terminal comes first, and a terminal of unknown code is named generically.
        db().execute(u"INSERT INTO app_settings (key, value) VALUES ('pos_caja_emparejada', 'caja-X')"_s);
        // caja-A was accepted above with the same queue. Now the stored pairing with caja-X
        // decides, and since caja-X has no row in local_terminals the message can't give its code.
        QVERIFY(motivoParaNoEmparejar(db(), u"caja-A"_s)->contains(u"de la caja con que estaba emparejado."_s));
    }
};

QTEST_GUILESS_MAIN(TestSyncMarksRepository)
#include "test_sync_marks_repository.moc"
