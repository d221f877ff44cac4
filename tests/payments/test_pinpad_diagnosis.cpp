/*
 * Compares the port where the pinpad is seen with the port the SiTef agent is set to use, and
 * checks the verdict, the support text and the repair. The first tests feed the pure diagnosis
 * with made-up ports and agents. Later ones run the service through a dispatcher, mostly with a
 * real agent process, its .ini file and a settings table that remembers where the agent's program
 * lies. Detection may update that remembered path but must leave the .ini alone; a repair rewrites
 * the port, keeps a copy and restarts the agent.
 */
#include "core_await.h"
#include "sitef_agent_fixture.h"
#include "temp_database.h"

#include "data/settings_repository.h"
#include "payments/pinpad_diagnosis.h"
#include "sim/fiscal_printer/pseudo_terminal.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace talmir;
using namespace talmir::payments;
using talmir::test::await;

namespace {

// One argument fills both flags of the entry, so the ports made here are either plain or a pinpad
// in both respects.
PinpadPort port(const QString& name, bool pinpad, const QString& maker = {}, const QString& product = {})
{
    return { name, pinpad, maker, product, pinpad };
}

// An absent port and an empty one are different cases: nullopt stands for no port at all, an empty
// string for a port that is set to nothing, and the messages differ.
SitefAgentInfo agentAt(std::optional<QString> puerto, bool running = true)
{
    return { running, QStringLiteral("C:/SiTef/e-sitef.exe"), QStringLiteral("C:/SiTef/CliSitef.ini"), puerto };
}

// The shop line and the CRLF endings are there to be preserved: a repair may change the value of
// Porta and nothing else in the file.
const QByteArray kIniOnCom3 = QByteArrayLiteral("[Geral]\r\nLoja=00000001\r\n[PinPad]\r\nPorta=COM3\r\n");

} // namespace

// Qt Test columns need types known to Qt's meta-type system, and these macros must stand at global
// scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(talmir::payments::SitefAgentInfo)
Q_DECLARE_METATYPE(talmir::payments::PinpadPort)

// The pinpad's port against the agent's, worded for support staff; the repair through the real commands,
// the real agent process and its CliSitef.ini.
class TestPinpadDiagnosis : public QObject
{
    Q_OBJECT

private slots:
    void diagnoses_data();
    void diagnoses();
    void textListsPortsAndTheAgent();

    void pinpadOnTheConfiguredPort();
    void pinpadOnAnotherPortIsRepaired();
    void repairStartsAClosedAgentFoundByItsRememberedPath();
    void pinpadAbsentChangesNothing();
    void repairThatCannotRestartTheAgent();
    void malformedListingRejectsTheAction();

private:
    // The service works through the fixture's dispatcher, so the fixture must outlive it. Settings
    // and time come from this class, which lets a test set a remembered path beforehand and
    // predict the backup's name.
    PinpadPortService service(test::SitefAgentFixture& agent)
    {
        return PinpadPortService(*agent.dispatcher, m_db->db(), m_clock);
    }
    // Reads the stored path of the agent's program; nullopt means none has been remembered.
    std::optional<QString> remembered() { return data::getLocalSetting(m_db->db(), data::kSettingSitefAgent); }

    std::unique_ptr<test::TempDatabase> m_db;
    // The time stands still at this value, which makes the backup's suffix predictable:
    // .antes-1767225600.
    ManualClock m_clock { QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC) };

public slots:
    // Qt Test finds init by name and calls it before each test function and each data row, so no
    // remembered path carries over from one test to the next.
    void init() { m_db = std::make_unique<test::TempDatabase>(); }
};

void TestPinpadDiagnosis::diagnoses_data()
{
    QTest::addColumn<QList<PinpadPort>>("ports");
    QTest::addColumn<SitefAgentInfo>("agent");
    QTest::addColumn<bool>("coincide");
    QTest::addColumn<QString>("pinpad");
    QTest::addColumn<bool>("approved");
    QTest::addColumn<QString>("message");

    // Most rows share this list, with the pinpad on COM3 beside a plain port, so that the agent's
    // side alone varies.
    const QList<PinpadPort> one { port("COM1", false), port("COM3", true) };
    QTest::newRow("no ports") << QList<PinpadPort>() << agentAt(u"COM3"_s) << false << "" << false
                              << "No se ve ningún pinpad conectado. Revise el cable USB y que el driver del pinpad "
                                 "esté instalado.";
    // Two pinpads are refused even though one sits on the configured COM3, since nothing tells
    // which belongs to this till. No pinpad is named in the diagnosis.
    QTest::newRow("two pinpads") << QList<PinpadPort> { port("COM3", true), port("COM4", true) } << agentAt(u"COM3"_s)
                                 << false << "" << false
                                 << "Hay 2 pinpads conectados: deje sólo el de esta caja y vuelva a detectar.";
    QTest::newRow("no agent") << one << SitefAgentInfo { false, std::nullopt, std::nullopt, std::nullopt } << false
                              << "COM3" << false
                              << "El pinpad está en COM3, pero no se encuentra el programa de SiTef: ábralo una vez y "
                                 "vuelva a detectar.";
    // Ports are compared without regard to case or surrounding blanks, so " com3 " matches COM3.
    QTest::newRow("same port, other case and blanks")
        << one << agentAt(u" com3 "_s) << true << "COM3" << true << "El pinpad está en COM3 y SiTef lo busca ahí.";
    // Matching ports are not enough for approval: with the agent closed, coincide is true but the
    // result is still a failure, because no payment can be taken.
    QTest::newRow("same port, agent closed")
        << one << agentAt(u"COM3"_s, false) << true << "COM3" << false
        << "El pinpad está en COM3 y SiTef lo busca ahí. El programa de SiTef está cerrado: ábralo para cobrar.";
    QTest::newRow("other port") << one << agentAt(u"COM9"_s) << false << "COM3" << false
                                << "El pinpad está en COM3, pero SiTef lo busca en COM9. Use «Corregir el puerto del "
                                   "pinpad».";
    // An empty port leaves a gap in the sentence, whereas a missing one is worded as "ningún
    // puerto".
    QTest::newRow("empty port") << one << agentAt(u""_s) << false << "COM3" << false
                                << "El pinpad está en COM3, pero SiTef lo busca en . Use «Corregir el puerto del "
                                   "pinpad».";
    QTest::newRow("no port") << one << agentAt(std::nullopt) << false << "COM3" << false
                             << "El pinpad está en COM3, pero SiTef lo busca en ningún puerto. Use «Corregir el "
                                "puerto del pinpad».";
}

void TestPinpadDiagnosis::diagnoses()
{
    QFETCH(QList<PinpadPort>, ports);
    QFETCH(SitefAgentInfo, agent);
    QFETCH(bool, coincide);
    QFETCH(QString, pinpad);
    QFETCH(bool, approved);
    QFETCH(QString, message);

    const PinpadDiagnosis diagnosis = diagnosePinpadPort(ports, agent);
    QCOMPARE(diagnosis.coincide, coincide);
    // The diagnosis holds no pinpad when none or several are seen. That case is mapped to a null
    // string, which Qt compares as equal to the empty one in the table.
    QCOMPARE(diagnosis.pinpad ? diagnosis.pinpad->puerto : QString(), pinpad);
    QCOMPARE(diagnosis.resultado.approved, approved);
    QCOMPARE(diagnosis.resultado.outcome, approved ? u"approved"_s : u"terminal_error"_s);
    QCOMPARE(diagnosis.resultado.message, message);
    QVERIFY(diagnosis.resultado.raw.isNull());
}

void TestPinpadDiagnosis::textListsPortsAndTheAgent()
{
    // Three ports cover the wording: no description, maker with product, and product alone. The
    // arrow marks the pinpad's line.
    const QList<PinpadPort> ports { port("COM1", false), port("COM3", true, u"Gertec"_s, u"PPC930"_s),
        port("COM5", false, {}, u"USB Serial"_s) };
    QCOMPARE(*diagnosePinpadPort(ports, agentAt(std::nullopt)).resultado.voucher,
        u"Puertos del equipo:\n  COM1\n  COM3 — Gertec PPC930  ← pinpad\n  COM5 — USB Serial\n\n"
        "SiTef: C:/SiTef/CliSitef.ini\nBusca el pinpad en: (sin puerto)"_s);
    QCOMPARE(*diagnosePinpadPort({}, agentAt(u""_s)).resultado.voucher,
        u"El equipo no publica ningún puerto serie.\n\nSiTef: C:/SiTef/CliSitef.ini\nBusca el pinpad en: "_s);
    // No agent: no agent block at all.
    QCOMPARE(*diagnosePinpadPort({}, {}).resultado.voucher, u"El equipo no publica ningún puerto serie."_s);
}

void TestPinpadDiagnosis::pinpadOnTheConfiguredPort()
{
    test::SitefAgentFixture agent;
    sim::PseudoTerminal pinpad;
    sim::PseudoTerminal other;
    // Pseudo-terminals give the ports real paths on this machine, and the .ini names the pinpad's
    // own path, so there is nothing to repair.
    agent.lister->set({ test::plainEntry(other.portPath()), test::pinpadEntry(pinpad.portPath()) });
    agent.writeIni("[PinPad]\r\nPorta=" + pinpad.portPath().toUtf8() + "\r\n");
    QVERIFY(agent.startAgent());
    // An outdated path is stored on purpose, to show that the path of the running agent replaces
    // it.
    data::setLocalSetting(m_db->db(), m_clock, data::kSettingSitefAgent, u"/viejo/e-sitef"_s);

    auto pinpadService = service(agent);
    const AgentResult detected = await(pinpadService.detectPinpadPort());
    QVERIFY2(detected.approved, qPrintable(detected.message));
    QCOMPARE(detected.message, u"El pinpad está en %1 y SiTef lo busca ahí."_s.arg(pinpad.portPath()));
    QCOMPARE(*detected.voucher,
        u"Puertos del equipo:\n  %1\n  %2 — Gertec PPC930  ← pinpad\n\nSiTef: %3\nBusca el pinpad en: %2"_s.arg(
            other.portPath(), pinpad.portPath(), agent.ini));
    // The agent runs from a new path: remembered for when it is closed.
    QCOMPARE(remembered(), agent.agent);

    // A repair with nothing to repair touches nothing.
    const qint64 pid = agent.children.front()->processId();
    const AgentResult fixed = await(pinpadService.fixPinpadPort());
    QCOMPARE(fixed.message, detected.message);
    QCOMPARE(agent.children.front()->state(), QProcess::Running);
    QCOMPARE(agent.children.front()->processId(), pid);
    // A backup would be named CliSitef.ini followed by a suffix, so an empty match shows that the
    // file was not rewritten.
    QCOMPARE(QDir(agent.dir.path()).entryList({ u"CliSitef.ini.*"_s }), QStringList());
}

void TestPinpadDiagnosis::pinpadOnAnotherPortIsRepaired()
{
    test::SitefAgentFixture agent;
    sim::PseudoTerminal other;
    agent.lister->set({ test::plainEntry(other.portPath()), test::pinpadEntry(u"COM7"_s) });
    agent.writeIni(kIniOnCom3);
    QVERIFY(agent.startAgent());
    // The process running before the repair is kept at hand, to check later that this very one was
    // stopped.
    QProcess& before = *agent.children.front();

    auto pinpadService = service(agent);
    const AgentResult detected = await(pinpadService.detectPinpadPort());
    QCOMPARE(detected.approved, false);
    QCOMPARE(detected.message,
        u"El pinpad está en COM7, pero SiTef lo busca en COM3. Use «Corregir el puerto del pinpad»."_s);
    QCOMPARE(agent.readFile(agent.ini), kIniOnCom3); // detection changes nothing

    const AgentResult fixed = await(pinpadService.fixPinpadPort());
    QVERIFY2(fixed.approved, qPrintable(fixed.message));
    QCOMPARE(fixed.outcome, u"approved"_s);
    QCOMPARE(fixed.message,
        u"Listo: SiTef ahora busca el pinpad en COM7. Se reinició el programa de SiTef; espere unos segundos y use "
        "«Pruebas de comunicación»."_s);
    // The suffix is the manual clock's time in seconds, and the copy lies beside the .ini.
    const QString backup = agent.ini + u".antes-1767225600"_s;
    // The text tells the situation before the repair, then where the old file went.
    QVERIFY(fixed.voucher->endsWith(u"Busca el pinpad en: COM3\n\nCopia del .ini anterior:\n"_s + backup));
    QCOMPARE(agent.readFile(backup), kIniOnCom3);
    // Just COM3 became COM7. The shop line, the section headings and the CRLF endings are
    // unchanged.
    QCOMPARE(agent.readFile(agent.ini), QByteArray("[Geral]\r\nLoja=00000001\r\n[PinPad]\r\nPorta=COM7\r\n"));
    // The old agent was stopped and a new one started from the same program.
    QTRY_COMPARE_WITH_TIMEOUT(before.state(), QProcess::NotRunning, 10000);
    // Stopping and starting processes takes time after the repair has returned, so both checks
    // poll for up to ten seconds instead of looking once.
    QTRY_COMPARE_WITH_TIMEOUT(agent.runningAgent(), std::optional(agent.agent), 10000);

    // A fresh detection confirms the repair from outside: the pinpad on COM7 now matches what the
    // .ini holds.
    const AgentResult after = await(pinpadService.detectPinpadPort());
    QCOMPARE(after.message, u"El pinpad está en COM7 y SiTef lo busca ahí."_s);
}

// The agent is not started here, so the remembered path is the one lead to its program and its
// .ini. The repair must open a closed agent, not merely restart a running one.
void TestPinpadDiagnosis::repairStartsAClosedAgentFoundByItsRememberedPath()
{
    test::SitefAgentFixture agent;
    agent.lister->set({ test::pinpadEntry(u"COM7"_s) });
    agent.writeIni(kIniOnCom3);
    data::setLocalSetting(m_db->db(), m_clock, data::kSettingSitefAgent, agent.agent);

    const AgentResult fixed = await(service(agent).fixPinpadPort());
    QVERIFY2(fixed.approved, qPrintable(fixed.message));
    QTRY_COMPARE_WITH_TIMEOUT(agent.runningAgent(), std::optional(agent.agent), 10000);
    QCOMPARE(remembered(), agent.agent);
}

void TestPinpadDiagnosis::pinpadAbsentChangesNothing()
{
    test::SitefAgentFixture agent;
    sim::PseudoTerminal plain;
    agent.lister->set({ test::plainEntry(plain.portPath()) });
    agent.writeIni(kIniOnCom3);
    data::setLocalSetting(m_db->db(), m_clock, data::kSettingSitefAgent, agent.agent);

    auto pinpadService = service(agent);
    // The elements of a braced list are evaluated from left to right, so detection finishes before
    // the repair begins. Both must give the same message and text, since without a pinpad there is
    // no port to write.
    for (const AgentResult& result :
        { await(pinpadService.detectPinpadPort()), await(pinpadService.fixPinpadPort()) }) {
        QCOMPARE(result.approved, false);
        QCOMPARE(result.message,
            u"No se ve ningún pinpad conectado. Revise el cable USB y que el driver del pinpad esté instalado."_s);
        QCOMPARE(*result.voucher,
            u"Puertos del equipo:\n  %1\n\nSiTef: %2\nBusca el pinpad en: COM3"_s.arg(plain.portPath(), agent.ini));
    }
    QCOMPARE(agent.readFile(agent.ini), kIniOnCom3);
    // The agent was closed and must stay closed: a repair that has no port to set does not start
    // it either.
    QCOMPARE(agent.runningAgent(), std::nullopt);

    // No ports at all, no agent known: nothing but the first line.
    agent.lister->set({});
    // Emptying the settings removes the remembered path, and with no process running the agent
    // cannot be found by either way.
    m_db->db().execute(u"DELETE FROM app_settings"_s, {});
    QCOMPARE(*await(pinpadService.detectPinpadPort()).voucher, u"El equipo no publica ningún puerto serie."_s);
}

void TestPinpadDiagnosis::repairThatCannotRestartTheAgent()
{
    test::SitefAgentFixture agent;
    agent.lister->set({ test::pinpadEntry(u"COM7"_s) });
    agent.writeIni(kIniOnCom3);
    // Found by the remembered path, but the system will not run it.
    QFile::setPermissions(agent.agent, QFile::ReadOwner | QFile::WriteOwner);
    data::setLocalSetting(m_db->db(), m_clock, data::kSettingSitefAgent, agent.agent);

    const AgentResult fixed = await(service(agent).fixPinpadPort());
    QCOMPARE(fixed.approved, false);
    QCOMPARE(fixed.outcome, u"terminal_error"_s);
    // The check covers the beginning alone, because the reason at the end comes from the system
    // and its wording varies.
    QVERIFY2(
        fixed.message.startsWith(u"No se pudo corregir el puerto: No se pudo volver a abrir el agente de SiTef: "_s),
        qPrintable(fixed.message));
    // The text still describes the situation before the repair, with COM3 as the port, so support
    // staff can see what was found.
    QCOMPARE(*fixed.voucher,
        u"Puertos del equipo:\n  COM7 — Gertec PPC930  ← pinpad\n\nSiTef: %1\nBusca el pinpad en: COM3"_s.arg(
            agent.ini));
}

void TestPinpadDiagnosis::malformedListingRejectsTheAction()
{
    // Answers of the wrong shape from the native side: the action fails, and nothing is remembered.
    for (const char* ports : { "{\"puertos\":5}", "no json", "{\"puertos\":[{\"puerto\":3}]}" }) {
        native::Dispatcher dispatcher(2);
        const QString portsText = QString::fromLatin1(ports);
        dispatcher.registerCommand(
            u"pinpad_puertos"_s, [portsText](const native::CommandArgs&) { return native::CommandValue(portsText); });
        // The agent's answer is valid and names a running program, so its path could have been
        // remembered. The port list alone is at fault.
        dispatcher.registerCommand(u"sitef_agente"_s, [](const native::CommandArgs&) {
            return native::CommandValue(
                u"{\"corriendo\":true,\"ejecutable\":\"/x/e-sitef\",\"ini\":\"/x/CliSitef.ini\",\"puerto\":\"COM3\"}"_s);
        });
        PinpadPortService pinpadService(dispatcher, m_db->db(), m_clock);
        try {
            await(pinpadService.detectPinpadPort());
            // Reached when the bad listing was accepted; the message then shows which of the three
            // texts got through.
            QFAIL(ports);
        } catch (const PinpadSituationError& error) {
            QCOMPARE(error.message(), u"No se pudo leer la lista de puertos del equipo: la respuesta no es válida."_s);
        }
        // The failure must come before the agent's path is stored. All three passes share one
        // database, so a path saved in any of them would show here.
        QCOMPARE(remembered(), std::nullopt);
    }
}

// No window system is needed, but the dispatcher's answers and the agent's processes rely on the
// event support of a core application, which this macro sets up.
QTEST_GUILESS_MAIN(TestPinpadDiagnosis)
#include "test_pinpad_diagnosis.moc"
