/*
 * Exercises the decision on whether a till may emit, with a simulated server and printer. The
 * quick check looks at the stored serial and then asks the server, without needing the printer.
 * The full check reads the connected printer's serial, compares it with the server's binding and,
 * within the pairing window, binds a new one; a success is stored and remembered until a check is
 * forced. The remaining tests cover the rate fields and the commands that program the printer for
 * IGTF. The outcome depends on state shared by the server's terminal, the station's store and the
 * rig's clock, so the tests set these before asking.
 */
#include "fiscal_fixtures.h"

#include "fiscal/fiscal_binding.h"

#include <QTest>

using namespace talmir;
using namespace talmir::fiscal;
using namespace std::chrono_literals;
using talmir::sim::Fault;

namespace {

// Requests to these two paths are counted to show whether the server was asked about the terminal
// and whether a binding was sent.
const QString kMe = QStringLiteral("/api/v1/terminals/me");
const QString kBind = QStringLiteral("/api/v1/terminals/me/fiscal-printer");

// Names the connected serial first and the bound one second, so it fits only a row whose terminal
// is bound to Z1B7000099.
const QString kMismatch = QStringLiteral(
    "La impresora conectada (serial Z1B8000001) no es la vinculada a esta caja (Z1B7000099). Si se reemplazó la "
    "impresora, pida al administrador que pulse «Re-emparejar» en el administrativo (Empresa → Estaciones de venta → "
    "esta estación, «Impresora fiscal») y después «Verificar y vincular» acá, con Ctrl+Alt+I → «Impresora fiscal».");
const QString kNoPairing = QStringLiteral(
    "Esta caja no tiene impresora fiscal vinculada. Pida al administrador que pulse «Habilitar emparejamiento» en el "
    "administrativo (Empresa → Estaciones de venta → esta estación, «Impresora fiscal») y después «Verificar y "
    "vincular» acá, con Ctrl+Alt+I → «Impresora fiscal».");

QJsonValue armedAgo(const Clock& clock, std::chrono::minutes ago)
{
    // addSecs() takes seconds, so 29 minutes become 1740. The time comes from the rig's clock, the
    // same one the binding judges the window by.
    return Clock::isoText(clock.now().addSecs(-std::chrono::seconds(ago).count()));
}

int printerReads(const test::FiscalRig& rig)
{
    // A verification that goes to the printer adds one U0X to its log, and one answered from
    // memory adds none.
    return static_cast<int>(rig.printer.commands().count(QByteArrayLiteral("U0X")));
}

} // namespace

// Whether this till may emit, and on which printer: the server's binding, its pairing window, the
// connected printer's serial, and the programming of the printer for IGTF.
class TestFiscalBinding : public QObject
{
    Q_OBJECT

private slots:
    void rateFields_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("field");
        // A field is a 1 followed by the percentage in hundredths, padded to four digits: 16 gives
        // 1600 and so 11600, while 7.5 gives 0750 and so 10750.
        QTest::newRow("16") << 16.0 << "11600";
        QTest::newRow("8") << 8.0 << "10800";
        QTest::newRow("31") << 31.0 << "13100";
        QTest::newRow("3") << 3.0 << "10300";
        QTest::newRow("7.5") << 7.5 << "10750";
        // The field has no room for a sign, so a negative rate becomes zero.
        QTest::newRow("negative") << -2.0 << "10000";
    }

    void rateFields()
    {
        QFETCH(double, percent);
        QFETCH(QString, field);
        QCOMPARE(rateField(percent), field);
    }

    void programmingCommands()
    {
        // PT carries four fields of five digits, in the order general, reduced, additional and
        // IGTF: 11600, 10800, 13100 and 10300.
        QCOMPARE(buildIgtfProgrammingCommands(), QStringList({ "PJ5001", "PJ6316", "PT11600108001310010300", "Pt" }));
        // Settings hold fractions and the fields need percentages, so 0.075 becomes 7.5.
        const FiscalRates configured = configuredFiscalRates({ 0.15, 0.075, 0.02 });
        QCOMPARE(configured.general, 15.0);
        QCOMPARE(configured.reduced, 7.5);
        QCOMPARE(configured.igtf, 2.0);
        // The settings passed in have no additional rate, so the default of 31 stays.
        QCOMPARE(configured.additional, 31.0);
        QCOMPARE(buildIgtfProgrammingCommands(configured)[2], QStringLiteral("PT11500107501310010200"));
    }

    void quickCheckWithoutTheServer()
    {
        test::FiscalRig rig;
        rig.station->store().setPairedFiscalSerial(QStringLiteral("Z1B8000001"));
        // Drops what the set-up may have requested, so the count of zero speaks for the check
        // alone.
        rig.backend.server.http().clearJournal();
        QVERIFY(test::await(rig.station->binding().ensurePairedFiscalSerial()));
        QCOMPARE(rig.backend.server.http().count("GET", kMe), 0);
    }

    void quickCheckAsksTheServer_data()
    {
        QTest::addColumn<QJsonValue>("serial");
        QTest::addColumn<int>("armedMinutesAgo"); // -1: never armed
        QTest::addColumn<bool>("may");
        QTest::addColumn<QString>("stored");
        // The server's serial is trimmed and put in upper case before it is stored, so later
        // comparisons don't depend on how it was typed.
        QTest::newRow("bound, with blanks") << QJsonValue(QStringLiteral(" abc123 ")) << -1 << true << "ABC123";
        // An open window lets the till go on but stores no serial, as none is bound yet. It is
        // open at 29 minutes and closed at 31.
        QTest::newRow("window open") << QJsonValue() << 29 << true << QString();
        QTest::newRow("window closed") << QJsonValue() << 31 << false << QString();
        QTest::newRow("never armed") << QJsonValue() << -1 << false << QString();
    }

    void quickCheckAsksTheServer()
    {
        QFETCH(QJsonValue, serial);
        QFETCH(int, armedMinutesAgo);
        QFETCH(bool, may);
        QFETCH(QString, stored);
        test::FiscalRig rig({ .bound = false });
        rig.terminal->fiscalPrinterSerial = serial;
        if (armedMinutesAgo >= 0)
            rig.terminal->fiscalPairingArmedAt = armedAgo(rig.clock, std::chrono::minutes(armedMinutesAgo));
        QCOMPARE(test::await(rig.station->binding().ensurePairedFiscalSerial()), may);
        QCOMPARE(rig.station->store().getPairedFiscalSerial().value_or(QString()), stored);
    }

    void quickCheckGivesUpOnASlowServer()
    {
        test::FiscalRig rig;
        // Timers moved by hand let the time limit run out without waiting for it; the station's
        // own binding is not used because these timers must be passed in.
        sync::ManualTimers timers(rig.clock);
        FiscalBinding binding({ rig.station->store(), rig.station->reports(), rig.station->queue(),
            { [&rig] { return test::fetchTerminalOf(&rig.backend.client); }, {} }, rig.clock, timers });
        rig.backend.server.http().injectFault("GET", kMe, Fault::delayed(300ms));

        std::optional<bool> answer;
        // The pointers are parameters, not captures: the lambda object is gone after this
        // statement while the coroutine is still suspended. Parameters are copied into the
        // coroutine's frame and stay valid.
        auto asking = [](FiscalBinding* binding, std::optional<bool>* answer) -> QCoro::Task<> {
            answer->emplace(co_await binding->ensurePairedFiscalSerial());
        }(&binding, &answer);
        // The request has to be under way before the timers move, or the limit would not be tested
        // against a pending answer.
        QTRY_COMPARE(rig.backend.server.http().count("GET", kMe), 1);
        QVERIFY(!answer);
        timers.advance(1500ms);
        // An optional keeps "not answered yet" apart from the answer false.
        QTRY_COMPARE(answer, std::optional(false));
        // The late answer, with the bound serial, changes nothing.
        QTRY_COMPARE(rig.backend.server.http().requests("GET", kMe).first().status, 200);
        // Gives the event loop time to deliver the late reply before checking that nothing was
        // stored.
        QTest::qWait(50);
        QCOMPARE(rig.station->store().getPairedFiscalSerial(), std::nullopt);
    }

    void quickCheckFailsQuietly()
    {
        test::FiscalRig rig;
        rig.backend.server.http().injectFault("GET", kMe, Fault::withStatus(500));
        // A server error counts as a refusal and does not reach the caller as an exception.
        QCOMPARE(test::await(rig.station->binding().ensurePairedFiscalSerial()), false);
    }

    void boundPrinterIsVerifiedOnce()
    {
        test::FiscalRig rig;
        rig.terminal->fiscalIgtfEnabled = true;
        FiscalBinding& binding = rig.station->binding();
        const BindingOutcome outcome = test::await(binding.verifyFiscalPrinterBinding(rig.port()));
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.serial, QStringLiteral("Z1B8000001"));
        // bound reports a binding made by this very call; here the server already had the serial.
        QVERIFY(!outcome.bound);
        QCOMPARE(rig.station->store().getPairedFiscalSerial(), QStringLiteral("Z1B8000001"));
        // The server's IGTF flag is taken into the settings.
        QVERIFY(rig.station->store().getFiscalPrinterConfig().igtfEnabled);
        QCOMPARE(printerReads(rig), 1);

        // From memory, without touching the printer; a forced check reads it again.
        QVERIFY(test::await(binding.verifyFiscalPrinterBinding(rig.port())).ok);
        QCOMPARE(printerReads(rig), 1);
        QVERIFY(test::await(binding.verifyFiscalPrinterBinding(rig.port(), true)).ok);
        QCOMPARE(printerReads(rig), 2);
    }

    void bindsWithinThePairingWindow_data()
    {
        QTest::addColumn<QJsonValue>("bound");
        QTest::addColumn<int>("armedMinutesAgo"); // -1: never armed
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        // An open window allows both replacing the printer bound before and binding the first one.
        QTest::newRow("new printer, window open")
            << QJsonValue(QStringLiteral("Z1B7000099")) << 29 << true << QString() << QString();
        QTest::newRow("first printer, window open") << QJsonValue() << 1 << true << QString() << QString();
        QTest::newRow("new printer, window closed")
            << QJsonValue(QStringLiteral("Z1B7000099")) << 31 << false << "mismatch" << kMismatch;
        QTest::newRow("no pairing") << QJsonValue() << -1 << false << "no-pairing" << kNoPairing;
    }

    void bindsWithinThePairingWindow()
    {
        QFETCH(QJsonValue, bound);
        QFETCH(int, armedMinutesAgo);
        QFETCH(bool, ok);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        test::FiscalRig rig({ .bound = false });
        rig.terminal->fiscalPrinterSerial = bound;
        if (armedMinutesAgo >= 0)
            rig.terminal->fiscalPairingArmedAt = armedAgo(rig.clock, std::chrono::minutes(armedMinutesAgo));

        const BindingOutcome outcome = test::await(rig.station->binding().verifyFiscalPrinterBinding(rig.port()));
        QCOMPARE(outcome.ok, ok);
        QCOMPARE(outcome.bound, ok);
        // The serial that was read is reported on a refusal too.
        QCOMPARE(outcome.serial, QStringLiteral("Z1B8000001"));
        QCOMPARE(outcome.reason, reason);
        QCOMPARE(outcome.message, message);
        QCOMPARE(rig.backend.server.http().count("POST", kBind), ok ? 1 : 0);
        // A new binding has to reach three places: the server's terminal, the station's store and
        // the memory of the binding object.
        if (ok) {
            QCOMPARE(rig.terminal->fiscalPrinterSerial.toString(), QStringLiteral("Z1B8000001"));
            QCOMPARE(rig.station->store().getPairedFiscalSerial(), QStringLiteral("Z1B8000001"));
            QCOMPARE(rig.station->binding().verifiedSerial(), QStringLiteral("Z1B8000001"));
        } else {
            // Nothing is remembered after a refusal, so a later check cannot pass from memory.
            QCOMPARE(rig.station->binding().verifiedSerial(), std::nullopt);
        }
    }

    void offlineFallsBackOnTheStoredSerial()
    {
        test::FiscalRig rig;
        rig.backend.server.http().setRefusingConnections(true);
        rig.station->store().setPairedFiscalSerial(QStringLiteral("Z1B8000001"));
        QVERIFY(test::await(rig.station->binding().verifyFiscalPrinterBinding(rig.port())).ok);

        rig.station->store().setPairedFiscalSerial(std::nullopt);
        // Forced, because the success just before is remembered and would answer without looking
        // at the emptied store.
        const BindingOutcome none = test::await(rig.station->binding().verifyFiscalPrinterBinding(rig.port(), true));
        QCOMPARE(none.reason, QStringLiteral("no-pairing"));
        QCOMPARE(none.message, kNoPairing);
    }

    void refusedBindingNamesTheServersReason()
    {
        test::FiscalRig rig({ .bound = false });
        rig.terminal->fiscalPairingArmedAt = armedAgo(rig.clock, 5min);
        rig.backend.server.http().injectFault("POST", kBind,
            Fault::withStatus(409, QJsonObject { { "message", "Ese serial ya está vinculado a otra caja." } }));
        const BindingOutcome outcome = test::await(rig.station->binding().verifyFiscalPrinterBinding(rig.port()));
        QVERIFY(!outcome.ok);
        // A refusal by the server shares its reason code with a missing pairing; only the message
        // tells them apart.
        QCOMPARE(outcome.reason, QStringLiteral("no-pairing"));
        QCOMPARE(outcome.message, QStringLiteral("Ese serial ya está vinculado a otra caja."));
    }

    void unreadablePrinter()
    {
        // Shortened timings keep the wait for a printer that never answers brief.
        test::FiscalRig rig({ .hkaTimings = test::fastHkaTimings() });
        sim::FiscalPrinterFaults silent;
        silent.status.silent = true;
        rig.printer.setFaults(silent);
        const BindingOutcome outcome = test::await(rig.station->binding().verifyFiscalPrinterBinding(rig.port()));
        // The terminal is bound in this rig, so the silent printer is the only cause of failure,
        // and it has a reason code of its own.
        QCOMPARE(outcome.reason, QStringLiteral("read-failed"));
        QCOMPARE(outcome.message, QStringLiteral("La impresora no respondió al status S1."));
    }

    void programsThePrinterForIgtfOnce()
    {
        test::FiscalRig rig;
        const QJsonObject reply = test::await(rig.station->binding().programPrinterForIgtf(rig.port()));
        QVERIFY2(reply.value("ok").toBool(), qPrintable(reply.value("message").toString()));
        QCOMPARE(reply.value("sent").toInt(), 4);
        const sim::FiscalPrinterState state = rig.printer.state();
        QVERIFY(state.igtfClosing());
        // PJ6316 holds the flag number 63 and its value 16, which is read back here.
        QCOMPARE(state.flags.value(63), 16);
        QCOMPARE(state.rates, sim::FiscalRates {});
        // Exactly one of each: nothing was sent twice or left out.
        for (const char* command : { "PJ5001", "PJ6316", "PT11600108001310010300", "Pt" })
            QCOMPARE(rig.printer.commands().count(command), 1);
        QCOMPARE(state.printed.size(), 1);
        QCOMPARE(state.printed.first().what, QStringLiteral("tasas"));
    }
};

QTEST_GUILESS_MAIN(TestFiscalBinding)
#include "test_fiscal_binding.moc"
