#include "fiscal_fixtures.h"
#include "supervisor_prompts.h"

#include "core/notices.h"
#include "data/fiscal_journals_repository.h"
#include "fiscal/z_report_flow.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kSerial = u"Z1B8000001"_s;
const QString kZReports = u"/api/v1/fiscal-z-reports"_s;
const FiscalZStation kStation { u"branch-1"_s, u"term-1"_s, std::nullopt };

// The printer's day: three invoices, Bs 1.000,00 at 16 %.
void dayWithSales(test::FiscalRig& rig)
{
    rig.printer.updateState([](sim::FiscalPrinterState& s) {
        s.day.generalRate1Sale = 100000;
        s.day.generalRate1Tax = 16000;
        s.invoicesToday = 3;
        s.lastInvoice = 1523;
    });
}

// The server's account of that day, to the cent.
void serverAgrees(test::FiscalRig& rig)
{
    sim::tillBooks(rig.backend.server.tenant())
        .preZ.insert(kSerial,
            QJsonObject { { u"machineSerial"_s, kSerial },
                { u"period"_s,
                    QJsonObject { { u"invoiceCount"_s, 3 }, { u"firstInvoice"_s, 1521 }, { u"lastInvoice"_s, 1523 } } },
                { u"system"_s,
                    QJsonObject { { u"salesNetBs"_s, 1160 }, { u"salesGrossBs"_s, 1160 }, { u"taxableBaseBs"_s, 1000 },
                        { u"vatBs"_s, 160 }, { u"igtfExacto"_s, true }, { u"notesNet"_s, QJsonObject {} },
                        { u"notesBase"_s, QJsonObject {} } } } });
}

int zPapers(const test::FiscalRig& rig)
{
    int count = 0;
    for (const auto& paper : rig.printer.state().printed)
        count += paper.what == u"reporte Z"_s ? 1 : 0;
    return count;
}

bool noticed(const Notices& notices, const QString& text)
{
    for (const Notice& notice : notices.all()) {
        if (notice.text == text)
            return true;
    }
    return false;
}

// The Z flow over a rig, as the dialog wires it.
struct ZFlowRig
{
    explicit ZFlowRig(test::FiscalRigOptions options = {})
        : rig(options)
        , z({ rig.database.db(), rig.clock, rig.backend.client, rig.station->reports() })
        , notices(rig.clock)
    {
        supervisor.authorizes(u"sup-1"_s).authorizes(u"sup-1"_s);
        BackendClient* client = &rig.backend.client;
        db::Database* database = &rig.database.db();
        const Clock* clock = &rig.clock;
        FiscalPrinterStore* store = &rig.station->store();
        flow = std::make_unique<ZReportFlow>(ZReportFlowContext { rig.station->store(), rig.station->reports(), z,
            rig.database.db(), notices, supervisor.prompt(), [] { return kStation; },
            [client, database, clock, store](QString serial) {
                const PreZSummaryContext summaries { *client, *database, *clock, *store,
                    [] { return kStation.terminalId; } };
                return fetchPreZSummary(summaries, serial);
            } });
    }

    // Opens the flow and waits for its load to end.
    void open()
    {
        QSignalSpy settled(flow.get(), &ZReportFlow::settled);
        flow->open();
        QVERIFY(!settled.isEmpty() || settled.wait(30'000));
    }

    int posts() { return int(rig.backend.server.http().requests("POST", kZReports).size()); }

    test::FiscalRig rig;
    FiscalZ z;
    Notices notices;
    test::ScriptedSupervisor supervisor;
    std::unique_ptr<ZReportFlow> flow;
};

} // namespace

// The fiscal day closed through the real companion program against the printer simulator: once, with
// its record uploaded once; a closing whose answer is lost, recovered from the printer without closing a
// second day; and a closing whose outcome cannot be known, which forbids guessing.
class TestZReportFlow : public QObject
{
    Q_OBJECT

private slots:
    void closesTheDayOnce()
    {
        ZFlowRig f;
        dayWithSales(f.rig);
        serverAgrees(f.rig);
        f.open();
        const ZReportState& s = f.flow->state();
        QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
        QCOMPARE(s.preview->totalSalesGross, 1160.0);
        QCOMPARE(s.preview->lastZNumber, u"87"_s);
        QVERIFY(!s.summary->offline);
        QVERIFY(zClosingAllowed(s));

        test::await(f.flow->closeZ());
        QCOMPARE(f.supervisor.asked().size(), 1);
        QCOMPARE(f.supervisor.asked()[0].reason, u"cerrar el día fiscal (Reporte Z)"_s);
        QCOMPARE(f.supervisor.asked()[0].permission, u"cash.adjust"_s);
        QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
        QCOMPARE(s.made->report.lastZNumber, u"88"_s);
        QCOMPARE(s.made->report.totalSalesGross, 1160.0); // the closed day's figures, read back from the Z
        QVERIFY(s.made->upload.synced);
        QVERIFY(!zClosingAllowed(s));
        QVERIFY(noticed(f.notices, u"Cierre Z N° 88 realizado"_s));

        const sim::FiscalPrinterState printer = f.rig.printer.state();
        QCOMPARE(printer.zCounter, 88u);
        QCOMPARE(printer.day, sim::FiscalFigures {});
        QCOMPARE(zPapers(f.rig), 1);
        QCOMPARE(f.posts(), 1);
        QVERIFY(data::listPendingFiscalZ(f.rig.database.db()).isEmpty()); // nothing left for the uploader
        QVERIFY(!f.z.readZInProgress());

        // Opening again finds the Z already recorded and the new day empty.
        f.open();
        QVERIFY(!f.flow->state().made);
        QCOMPARE(f.flow->state().preview->totalSalesGross, 0.0);
        QVERIFY(!zClosingAllowed(f.flow->state()));
        QCOMPARE(f.posts(), 1);
        QCOMPARE(f.rig.printer.state().zCounter, 88u);
    }

    void lostAnswerIsRecoveredFromThePrinter()
    {
        test::FiscalRigOptions options;
        // The companion waits a minute for the lost answer; the till ends it well before.
        options.runTimings.plainBound = 6s;
        ZFlowRig f(options);
        dayWithSales(f.rig);
        serverAgrees(f.rig);
        f.open();
        QVERIFY(zClosingAllowed(f.flow->state()));
        sim::FiscalPrinterFaults faults;
        faults.document.replyLost = true;
        f.rig.printer.setFaults(faults);
        const QString startedAt = Clock::isoText(f.rig.clock.now());

        test::await(f.flow->closeZ());
        const ZReportState& s = f.flow->state();
        QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
        QCOMPARE(s.made->report.lastZNumber, u"88"_s);
        QVERIFY(s.made->upload.synced);
        QVERIFY(noticed(f.notices, u"El cierre Z N° 88 salió aunque la impresora no lo confirmó: quedó anotado."_s));
        QCOMPARE(f.rig.printer.state().zCounter, 88u); // one day closed, not two
        QCOMPARE(zPapers(f.rig), 1);
        QCOMPARE(f.posts(), 1);
        QVERIFY(!f.z.readZInProgress());
        const QJsonObject recorded = sim::tillBooks(f.rig.backend.server.tenant()).zReports.value(kSerial + u":88"_s);
        QCOMPARE(recorded.value(u"closedAt"_s).toString(), startedAt);
        QCOMPARE(recorded.value(u"totalSalesNet"_s).toDouble(), 1160.0);

        f.open();
        QVERIFY(!f.flow->state().made);
        QCOMPARE(f.posts(), 1);
    }

    void unknownOutcomeForbidsGuessing()
    {
        ZFlowRig f;
        dayWithSales(f.rig);
        serverAgrees(f.rig);
        f.open();
        f.rig.printer.holdPort(); // the printer is out of reach for the closing and for the question after it

        test::await(f.flow->closeZ());
        f.rig.printer.releasePort();
        const ZReportState& s = f.flow->state();
        QVERIFY(!s.made);
        QVERIFY2(s.error.startsWith(u"No se sabe si el cierre Z salió ("_s), qPrintable(s.error));
        QVERIFY(s.error.endsWith(u"No haga otro Z mientras tanto."_s));
        QCOMPARE(f.z.readZInProgress()->zAnterior, 87);
        QCOMPARE(f.posts(), 0);

        // With the printer back, the next opening asks it: no new Z, so the marker goes and the day is
        // still there to close.
        f.open();
        QVERIFY(!f.z.readZInProgress());
        QVERIFY(f.flow->state().error.isEmpty());
        QVERIFY(zClosingAllowed(f.flow->state()));
        QCOMPARE(f.rig.printer.state().zCounter, 87u);
    }

    void unansweredReportsAreUnknown_data()
    {
        QTest::addColumn<bool>("xReportRead");
        QTest::newRow("after the X report") << true;
        QTest::newRow("without an X report") << false;
    }

    // The printer closes the day but its report reads bring no report (EOT in its place): neither the
    // closing's figures nor the question after it say whether a Z came out, with or without a marker.
    void unansweredReportsAreUnknown()
    {
        QFETCH(bool, xReportRead);
        ZFlowRig f;
        dayWithSales(f.rig);
        serverAgrees(f.rig);
        sim::FiscalPrinterFaults eot;
        eot.report.eot = true;
        if (!xReportRead)
            f.rig.printer.setFaults(eot);
        f.open();
        if (xReportRead) {
            f.rig.printer.setFaults(eot);
        } else {
            // No report is not an empty day: no preview, and the closing stays possible.
            QCOMPARE(f.flow->state().error, u"La impresora no devolvió el reporte X."_s);
            QVERIFY(!f.flow->state().preview);
        }
        QVERIFY(zClosingAllowed(f.flow->state()));

        test::await(f.flow->closeZ());
        const ZReportState& s = f.flow->state();
        QVERIFY(!s.made);
        QVERIFY2(
            s.error.startsWith(u"No se sabe si el cierre Z salió (Se imprimió el reporte Z pero no se pudo leer"_s),
            qPrintable(s.error));
        QCOMPARE(f.z.readZInProgress().has_value(), xReportRead);
        QCOMPARE(f.posts(), 0);

        // With the printer answering again, the next opening records the Z it holds.
        f.rig.printer.setFaults({});
        f.open();
        QVERIFY(noticed(f.notices, u"El cierre Z N° 88 estaba en la máquina y no en este equipo: quedó anotado."_s));
        QVERIFY(!f.z.readZInProgress());
        QCOMPARE(f.rig.printer.state().zCounter, 88u);
        QCOMPARE(zPapers(f.rig), 1);
        QCOMPARE(f.posts(), 1);
        QVERIFY(!zClosingAllowed(f.flow->state()));
    }

    void closingRefusedByThePrinter()
    {
        ZFlowRig f;
        dayWithSales(f.rig);
        serverAgrees(f.rig);
        f.open();
        // An invoice left open on the printer: it refuses the Z.
        f.rig.printer.updateState([](sim::FiscalPrinterState& s) { sim::carryOutCommand("!000000100000001000X", s); });

        test::await(f.flow->closeZ());
        const ZReportState& s = f.flow->state();
        QVERIFY(!s.made);
        QVERIFY2(s.error.startsWith(u"La impresora rechazó imprimir el reporte Z"_s), qPrintable(s.error));
        QVERIFY(noticed(f.notices, s.error));
        QVERIFY(!f.z.readZInProgress()); // asked and answered: no Z came out
        QCOMPARE(f.rig.printer.state().zCounter, 87u);
        QCOMPARE(f.posts(), 0);
    }
};

QTEST_GUILESS_MAIN(TestZReportFlow)
#include "test_z_report_flow.moc"
