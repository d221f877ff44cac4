/*
 * Follows a daily closing from the report's figures to the JSON body, the row in pending_fiscal_z
 * and the report in the simulated server's books. A Z is identified by machine serial and number,
 * as in Z1B8000001:88, and both the local row and the server's entry are looked up by that text.
 * The recovery tests set up a printer, a local record and a marker that disagree in chosen ways,
 * then check which of them recoverUncertainZ believes. A manual clock fixes the times, so closing
 * times compare as exact text.
 */
#include "fiscal_fixtures.h"

#include "data/fiscal_journals_repository.h"
#include "data/sync_marks_repository.h"
#include "fiscal/fiscal_z.h"
#include "sim/backend/till_books.h"

#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Has to match the serial the simulated printer reports, because recovery looks up the local
// record and builds the row id with the serial it reads there.
const QString kSerial = u"Z1B8000001"_s;
const QString kZReports = u"/api/v1/fiscal-z-reports"_s;
// Carries no closing time, so the body falls back to the clock, or to the marker's time during a
// recovery.
const FiscalZStation kStation { u"branch-1"_s, u"term-1"_s, std::nullopt };

// Wires a FiscalZ to the rig's own database, clock, server client and printer reports, so the
// helpers below see what it does. Declare it after the rig, so that it is destroyed first.
FiscalZ zOf(test::FiscalRig& rig)
{
    return FiscalZ({ rig.database.db(), rig.clock, rig.backend.client, rig.station->reports() });
}

// The printer's last Z is `number`, taken on a day with sales.
void closedDays(test::FiscalRig& rig, quint64 number)
{
    // closeDay moves the counter on by one, so it is set one short first: for 58 it starts at 57.
    // The number is unsigned and must be at least 1, since 0 would wrap around.
    rig.printer.updateState([number](sim::FiscalPrinterState& s) {
        s.zCounter = number - 1;
        s.day.generalRate1Sale = 100000;
        s.day.generalRate1Tax = 16000;
        s.invoicesToday = 3;
        s.closeDay();
    });
}

// Puts a Z in the local queue without posting it, as if this station had recorded it before. Its
// row is not sent, and the server's books stay empty.
void recordLocally(test::FiscalRig& rig, const QString& zNumber)
{
    data::enqueueFiscalZ(rig.database.db(), rig.clock,
        QJsonObject { { u"machineSerial"_s, kSerial }, { u"zNumber"_s, zNumber },
            { u"closedAt"_s, u"2026-01-14T23:00:00.000Z"_s } });
}

// Counts rows whatever their status. COUNT gives back one row even for an empty table, so first()
// has something to read.
qint64 queuedRows(test::FiscalRig& rig)
{
    return rig.database.db().select(u"SELECT COUNT(*) AS n FROM pending_fiscal_z"_s).first().value(u"n"_s).toLongLong();
}

// An id without a row gives an empty text, so a missing record fails the comparison instead of
// reading from an empty list.
QString statusOf(test::FiscalRig& rig, const QString& id)
{
    const auto rows = rig.database.db().select(u"SELECT status FROM pending_fiscal_z WHERE id = ?"_s, { id });
    return rows.isEmpty() ? QString() : rows.first().value(u"status"_s).toString();
}

// Returns a reference to the server's live books, so each call sees the uploads made so far.
sim::TillBooks& booksOf(test::FiscalRig& rig)
{
    return sim::tillBooks(rig.backend.server.tenant());
}

// Builds figures whose net total is 10.00 + 100.00 + 16.00 - 2.50 = 123.50. The printer time and
// credit note number are present but empty, and the debit note number is absent, so both forms of
// a missing text reach the body.
FiscalReportFigures zReport(const QString& number)
{
    return toFiscalReportFigures(QJsonObject { { u"ok"_s, true }, { u"report"_s, u"Z"_s },
        { u"machine_serial"_s, kSerial }, { u"last_z_number"_s, number }, { u"printer_datetime"_s, QString() },
        { u"z_report_date"_s, u"140326"_s }, { u"free_sales"_s, u"10.00"_s }, { u"free_devolution"_s, u"2.50"_s },
        { u"general_rate1_sale"_s, u"100.00"_s }, { u"general_rate1_tax"_s, u"16.00"_s },
        { u"igtf_base"_s, u"40.00"_s }, { u"igtf_value"_s, u"1.20"_s }, { u"last_invoice_number"_s, u"1523"_s },
        { u"last_credit_note_number"_s, QString() }, { u"raw_frame"_s, u"02 30 03 33"_s } });
}

} // namespace

// The record of a Z: its body, its queue row and upload, the marker, and the recovery that asks the
// printer after a closing whose answer was lost.
class TestFiscalZ : public QObject
{
    Q_OBJECT

private slots:
    void bodyOfAZ()
    {
        ManualClock clock;
        const FiscalReportFigures report = zReport(u"88"_s);
        const QJsonObject body = buildFiscalZBody(report, kStation, clock);
        QCOMPARE(body.value(u"machineSerial"_s).toString(), kSerial);
        QCOMPARE(body.value(u"zNumber"_s).toString(), u"88"_s);
        QCOMPARE(body.value(u"terminalId"_s).toString(), u"term-1"_s);
        QCOMPARE(body.value(u"branchId"_s).toString(), u"branch-1"_s);
        // No closing time was given, so this is the manual clock's starting time.
        QCOMPARE(body.value(u"closedAt"_s).toString(), u"2026-01-15T14:00:00.000Z"_s);
        QCOMPARE(body.value(u"zReportDate"_s).toString(), u"140326"_s);
        QCOMPARE(body.value(u"exemptSales"_s).toDouble(), 7.5); // net of the exempt devolutions
        QCOMPARE(body.value(u"generalRate1Sale"_s).toDouble(), 100.0);
        QCOMPARE(body.value(u"igtfBase"_s).toDouble(), 40.0);
        QCOMPARE(body.value(u"igtfValue"_s).toDouble(), 1.2);
        // The exempt devolution is taken off once, and the 1.20 of IGTF is not part of the total.
        QCOMPARE(body.value(u"totalSalesNet"_s).toDouble(), 123.5);
        QCOMPARE(body.value(u"lastInvoiceNumber"_s).toString(), u"1523"_s);
        // The untouched reply travels inside the body, so figures without a field of their own are
        // not lost.
        QCOMPARE(body.value(u"rawJson"_s).toObject(), report.raw);
        // Empty texts are left out.
        QVERIFY(!body.contains(u"printerDatetime"_s));
        QVERIFY(!body.contains(u"lastCreditNoteNumber"_s));
        QVERIFY(!body.contains(u"lastDebitNoteNumber"_s));

        // A closing time that is given wins over the clock, which still stands at 14:00.
        FiscalZStation given = kStation;
        given.closedAt = u"2026-01-15T03:59:00.000Z"_s;
        QCOMPARE(buildFiscalZBody(report, given, clock).value(u"closedAt"_s).toString(), given.closedAt);
    }

    void uploadIsQueuedFirstAndKeptOnce()
    {
        test::FiscalRig rig;
        FiscalZ z = zOf(rig);
        const FiscalZUploadResult sent = test::await(z.uploadFiscalZ(zReport(u"88"_s), kStation));
        QVERIFY(sent.synced);
        QVERIFY(!sent.rechazo);
        QCOMPARE(statusOf(rig, u"Z1B8000001:88"_s), u"synced"_s);
        QCOMPARE(booksOf(rig).zReports.size(), 1);
        const auto posted = rig.backend.server.http().requests("POST", kZReports);
        QCOMPARE(posted.size(), 1);
        // The upload sends no idempotency key. Serial and number are what keep a repeated Z from
        // becoming a second report.
        QVERIFY(posted[0].request.header("Idempotency-Key").isEmpty());

        // The same Z again: one row, one report on the server.
        QVERIFY(test::await(z.uploadFiscalZ(zReport(u"88"_s), kStation)).synced);
        QCOMPARE(queuedRows(rig), 1);
        QCOMPARE(booksOf(rig).zReports.size(), 1);

        // Refused: the reason comes back and the row waits for the uploader.
        rig.backend.server.http().injectFault("POST", kZReports,
            sim::Fault::withStatus(400, QJsonObject { { u"message"_s, u"El Z ya está cerrado en otra caja"_s } }), 1);
        // A refusal with a 400 is told apart from an outage by rechazo, which carries the server's
        // message. The row stays pending in both cases.
        const FiscalZUploadResult refused = test::await(z.uploadFiscalZ(zReport(u"89"_s), kStation));
        QVERIFY(!refused.synced);
        QCOMPARE(refused.rechazo, u"El Z ya está cerrado en otra caja"_s);
        QCOMPARE(statusOf(rig, u"Z1B8000001:89"_s), u"pending"_s);

        // No server: kept for later, without a reason.
        rig.backend.server.http().injectFault("POST", kZReports, sim::Fault::withStatus(502), 1);
        const FiscalZUploadResult offline = test::await(z.uploadFiscalZ(zReport(u"90"_s), kStation));
        QVERIFY(!offline.synced);
        QVERIFY(!offline.rechazo);
        QCOMPARE(statusOf(rig, u"Z1B8000001:90"_s), u"pending"_s);

        // A Z that cannot be queued is not posted either.
        FiscalReportFigures anonymous = zReport(u"91"_s);
        // Without a serial the Z has no identity to be queued under. The exception has to come
        // before the request, which is why the number of posts is compared before and after.
        anonymous.machineSerial.clear();
        const int before = rig.backend.server.http().requests("POST", kZReports).size();
        QVERIFY_THROWS_EXCEPTION(std::exception, test::await(z.uploadFiscalZ(anonymous, kStation)));
        QCOMPARE(rig.backend.server.http().requests("POST", kZReports).size(), before);

        // Another day's Z is another report.
        QVERIFY(test::await(z.uploadFiscalZ(zReport(u"92"_s), kStation)).synced);
        // 89 and 90 are still waiting: uploading 92 sends that Z alone and does not push the
        // earlier pending rows.
        QCOMPARE(booksOf(rig).zReports.keys(), (QStringList { u"Z1B8000001:88"_s, u"Z1B8000001:92"_s }));
    }

    void marker()
    {
        test::FiscalRig rig;
        FiscalZ z = zOf(rig);
        QVERIFY(!z.readZInProgress());
        z.markZInProgress(kSerial, 57);
        const auto marked = z.readZInProgress();
        // The marker takes its time from the injected clock. Recovery later uses that time as the
        // closing time.
        QCOMPARE(marked->at, u"2026-01-15T14:00:00.000Z"_s);
        QCOMPARE(marked->machineSerial, kSerial);
        QCOMPARE(marked->zAnterior, 57);
        // zClosingState finds the same marker through the database alone, without the FiscalZ that
        // wrote it.
        QCOMPARE(zClosingState(rig.database.db(), kSerial).enCurso->zAnterior, 57);
        z.clearZInProgress();
        QVERIFY(!z.readZInProgress());
        QCOMPARE(data::leerMarca(rig.database.db(), MARCA_Z_EN_CURSO), QString(u""_s)); // the row stays, empty

        // Text cut off in the middle of its JSON counts as no marker instead of throwing.
        data::guardarMarca(rig.database.db(), rig.clock, MARCA_Z_EN_CURSO, u"{cortado"_s);
        QVERIFY(!z.readZInProgress());
    }

    void recovery_data()
    {
        QTest::addColumn<int>("marker"); // zAnterior of the marker; -1: none
        QTest::addColumn<int>("printerZ"); // the printer's last Z; 0: it never closed a day
        QTest::addColumn<int>("localZ"); // the last Z recorded here; 0: none
        QTest::addColumn<QString>("printer"); // "ok", "held" (another program has the port), "silent report"
        QTest::addColumn<QString>("estado");
        QTest::addColumn<bool>("markerStays");

        // With a marker the printer's last Z is compared with zAnterior: 58 after 57 means the
        // closing happened, while 57 again means it did not. Both settle the question and remove
        // the marker. Without an answer nothing is settled, so the marker stays for another try.
        QTest::newRow("answer lost, the Z came out") << 57 << 58 << 57 << u"ok"_s << u"recuperado"_s << false;
        QTest::newRow("the Z did not come out") << 57 << 57 << 57 << u"ok"_s << u"no-salio"_s << false;
        QTest::newRow("printer out of reach") << 57 << 58 << 57 << u"held"_s << u"desconocido"_s << true;
        // Nothing came after the report command: the zeros of such a reply say nothing about the Z.
        QTest::newRow("report unanswered") << 57 << 58 << 57 << u"silent report"_s << u"desconocido"_s << true;
        // Without a marker the comparison is with the local record instead: printer at 12 and
        // nothing recorded here means the Z is fetched and uploaded.
        QTest::newRow("a Z this station never recorded") << -1 << 12 << 0 << u"ok"_s << u"recuperado"_s << false;
        QTest::newRow("already recorded") << -1 << 12 << 12 << u"ok"_s << u"nada"_s << false;
        QTest::newRow("never closed a day") << -1 << 0 << 0 << u"ok"_s << u"nada"_s << false;
        // The same unreachable printer gives desconocido when a closing was in progress, but nada
        // here, since no closing is in doubt.
        QTest::newRow("unreadable without a marker") << -1 << 12 << 0 << u"held"_s << u"nada"_s << false;
    }

    void recovery()
    {
        QFETCH(int, marker);
        QFETCH(int, printerZ);
        QFETCH(int, localZ);
        QFETCH(QString, printer);
        QFETCH(QString, estado);
        QFETCH(bool, markerStays);

        test::FiscalRigOptions options;
        options.hkaTimings.reportAnswer = 1500ms; // the wait a silent report costs
        test::FiscalRig rig(options);
        FiscalZ z = zOf(rig);
        // A row with 0 leaves the printer in its initial state, and also keeps closedDays from
        // counting down below zero.
        if (printerZ > 0)
            closedDays(rig, quint64(printerZ));
        if (localZ > 0)
            recordLocally(rig, QString::number(localZ));
        if (marker >= 0)
            z.markZInProgress(kSerial, marker);
        // Read before the clock moves, so the marker's 14:00 and the recovery's 14:10 can be told
        // apart in the closing time checked below.
        const QString markedAt = Clock::isoText(rig.clock.now());
        rig.clock.advance(10min);
        if (printer == u"held")
            rig.printer.holdPort();
        if (printer == u"silent report") {
            sim::FiscalPrinterFaults faults;
            faults.report.silent = true;
            rig.printer.setFaults(faults);
        }

        const ZRecoveryOutcome outcome = test::await(z.recoverUncertainZ(rig.port(), kStation));
        // Released before the first check, because a failing QCOMPARE returns at once and would
        // leave the port held.
        if (printer == u"held")
            rig.printer.releasePort();
        QCOMPARE(zRecoveryName(outcome.estado), estado);
        QCOMPARE(z.readZInProgress().has_value(), markerStays);
        // Asking never closes a day.
        QCOMPARE(rig.printer.state().zCounter, quint64(printerZ > 0 ? printerZ : 87));

        if (estado == u"recuperado"_s) {
            QCOMPARE(outcome.report->lastZNumber, QString::number(printerZ));
            QVERIFY(outcome.upload.synced);
            const QString id = kSerial + u':' + QString::number(printerZ);
            QCOMPARE(statusOf(rig, id), u"synced"_s);
            // The recovered Z is now the station's last one, so a later recovery finds printer and
            // record in agreement.
            QCOMPARE(zClosingState(rig.database.db(), kSerial).lastZNumber, QString::number(printerZ));
            // Closed when the closing started (the marker's time), else now.
            const QString closedAt = booksOf(rig).zReports.value(id).value(u"closedAt"_s).toString();
            QCOMPARE(closedAt, marker >= 0 ? markedAt : Clock::isoText(rig.clock.now()));
        } else {
            // At most the row from recordLocally is there. Recovery adds none and does not upload
            // that pending row either.
            QCOMPARE(queuedRows(rig), localZ > 0 ? 1 : 0);
            QVERIFY(booksOf(rig).zReports.isEmpty());
        }
    }

    // A reply that says ok but brings no report block (nothing came after the report command) is no
    // answer about the Z: with a closing in progress the outcome stays unknown.
    void replyWithoutAReportBlock()
    {
        test::TempDatabase database;
        ManualClock clock;
        test::BackendFixture backend;
        native::Dispatcher dispatcher(1);
        // Answers in place of the printer with ok true, a last Z of 0 and an empty raw_frame.
        // Taken at face value, 0 against the marker's 57 would read as a Z that did not come out.
        dispatcher.registerCommand(u"hka_report"_s, [](const native::CommandArgs&) -> native::CommandValue {
            return u"{\"last_z_number\":\"0\",\"machine_serial\":\"Z1B8000001\",\"ok\":true,\"raw_frame\":\"\","
                   u"\"report\":\"Z\"}"_s;
        });
        sync::QtTimers timers;
        FiscalQueue queue(dispatcher, timers);
        FiscalReports reports(queue);
        FiscalZ z({ database.db(), clock, backend.client, reports });
        z.markZInProgress(kSerial, 57);
        const ZRecoveryOutcome outcome = test::await(z.recoverUncertainZ(u"COM3"_s, kStation));
        QCOMPARE(outcome.estado, ZRecovery::Desconocido);
        QVERIFY(!outcome.printerRead);
        // The marker must survive unchanged, since it is what lets a later recovery decide.
        QCOMPARE(z.readZInProgress()->zAnterior, 57);
    }
};

QTEST_GUILESS_MAIN(TestFiscalZ)
#include "test_fiscal_z.moc"
