/*
 * Starts the whole till application against a simulated server and opens both printer set-ups from
 * the equipment menu by keyboard. SignedInTill pairs the terminal, signs in and shows the shell;
 * onDashboard() must then succeed before setUp() is used. Time comes from a manual clock and
 * manual timers, and the supervisor's answers from a script, so the run needs no real delay or
 * person.
 */
#include "backend_fixture.h"
#include "supervisor_prompts.h"

#include "app/app_root.h"
#include "app/app_services.h"
#include "app/gui/app_shell.h"
#include "app/gui/main_frame.h"
#include "app/gui/main_window.h"
#include "app/gui/root_view.h"
#include "app/gui/station_equipment_dialog.h"
#include "core/gui/caps_lock.h"
#include "fiscal/gui/fiscal_printer_setup_dialog.h"
#include "fiscal/gui/ticket_printer_dialog.h"
#include "sync/reachability.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace talmir;

namespace {

// A fixed answer, so the result does not depend on the keyboard of the machine running the test.
class NoCapsLock : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override { return false; }
};

// A paired till signed in as a cashier, on the dashboard, whose supervisor prompt answers from a script.
struct SignedInTill
{
    explicit SignedInTill(sim::BackendSimulator& server, const SupervisorPrompt& supervisor)
        : timers(clock)
    {
        AppSetup setup;
        setup.config.dataFolder = dir.path();
        setup.config.serverUrl = server.url();
        setup.config.window.fullscreen = false;
        setup.config.window.maximized = false;
        // The services receive pointers to the clock and timers held here, so both are declared
        // before services and destroyed after it.
        setup.clock = &clock;
        setup.timers = &timers;
        setup.client = test::quickClientSettings();
        setup.deviceCommands = false;
        setup.reachability = std::make_unique<sync::ManualReachability>();
        services.emplace(std::move(setup));
        const QString code = server.tenant().terminalByCode(QStringLiteral("CAJA-01"))->pairingCode;
        const QString tenant = server.tenant().data.tenantSubdomain;
        // Pairing comes before the login, and both are awaited so that the shell is built over a
        // session already open.
        test::await(services->terminals().redeemPairingCode(code, tenant));
        test::await(services->session().login(QStringLiteral("maria.gonzalez"), QStringLiteral("caja1234")));
        AppShellOptions options;
        options.capsLock = std::make_shared<NoCapsLock>();
        options.checkForUpdates = false;
        options.supervisor = supervisor;
        shell.emplace(*services, std::move(options));
        shell->show();
    }

    // Keeps the event loop running until the bootstrap has stopped, for at most 10 seconds, while
    // the members it may use still exist. A timeout is ignored and destruction goes on.
    ~SignedInTill()
    {
        [[maybe_unused]] const bool settled
            = QTest::qWaitFor([this] { return !services->bootstrap().isRunning(); }, 10'000);
    }

    bool onDashboard()
    {
        if (!QTest::qWaitFor([&] { return shell->root().page() == RootPage::Splash; }))
            return false;
        // Manual timers move only when told to, so the splash has to be on screen before the 2.6
        // seconds are stepped.
        timers.advance(std::chrono::milliseconds(2'600));
        return QTest::qWaitFor([&] { return shell->root().page() == RootPage::Dashboard; });
    }

    // Ctrl+Alt+I, then the device's button pressed with Enter; the set-up that opens.
    template <typename Dialog> Dialog* setUp(const char* device)
    {
        QTest::keyClick(&shell->window(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        StationEquipmentDialog* equipment = nullptr;
        // The lambda stores the lookup in equipment and tests it in one go; a dialog that never
        // appears ends in a null return.
        if (!QTest::qWaitFor([&] { return (equipment = shell->window().findChild<StationEquipmentDialog*>()); }))
            return nullptr;
        auto* button = equipment->findChild<QPushButton*>(QLatin1String(device));
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        Dialog* dialog = nullptr;
        // The outcome of the wait is dropped: after a timeout the caller gets whatever the last
        // lookup found, null if there was none, and so has to check it.
        [[maybe_unused]] const bool opened = QTest::qWaitFor([&] {
            dialog = shell->window().findChild<Dialog*>();
            return dialog && dialog->isVisible();
        });
        return dialog;
    }

    QTemporaryDir dir;
    ManualClock clock;
    sync::ManualTimers timers;
    std::optional<AppServices> services;
    std::optional<AppShell> shell;
};

} // namespace

// The station's printers open from the frame's equipment menu, behind the supervisor's PIN.
class TestStationPrintersFromFrame : public QObject
{
    Q_OBJECT

private slots:
    void bothPrintersOpenFromTheEquipmentMenu()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        test::ScriptedSupervisor supervisor;
        // One approval for each device. The count of 2 at the end shows that the first is not
        // reused for the second.
        supervisor.authorizes(QStringLiteral("soporte-1")).authorizes(QStringLiteral("soporte-1"));
        // Declared after the server and the supervisor, so it is destroyed before them and its
        // closing wait still has a server to talk to.
        SignedInTill till(server, supervisor.prompt());
        QVERIFY(till.onDashboard());

        auto* fiscal = till.setUp<fiscal::FiscalPrinterSetupDialog>("fiscalPrinterButton");
        QVERIFY(fiscal);
        QVERIFY(fiscal->isModal());
        QCOMPARE(fiscal->findChild<QLineEdit*>(QStringLiteral("portField"))->text(), QStringLiteral("COM3"));
        QTest::keyClick(fiscal, Qt::Key_Escape);
        // findChild also returns hidden dialogs, so closing is not enough: this passes once the
        // set-up has left the window's object tree.
        QTRY_VERIFY(!till.shell->window().findChild<fiscal::FiscalPrinterSetupDialog*>());

        auto* tickets = till.setUp<fiscal::TicketPrinterDialog>("ticketPrinterButton");
        QVERIFY(tickets);
        QVERIFY(tickets->isModal());
        QTest::keyClick(tickets, Qt::Key_Escape);
        QTRY_VERIFY(!till.shell->window().findChild<fiscal::TicketPrinterDialog*>());

        QCOMPARE(supervisor.asked().size(), 2);
        QCOMPARE(supervisor.asked().first().permission, QStringLiteral("equipos.install"));
        // Nothing says "not available" any more.
        for (const Notice& notice : till.services->notices().visible())
            QVERIFY2(!notice.text.contains(QStringLiteral("todavía no está disponible")), qPrintable(notice.text));
    }
};

QTEST_MAIN(TestStationPrintersFromFrame)
#include "test_station_printers_from_frame.moc"
