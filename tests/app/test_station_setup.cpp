/*
 * Covers the page a station shows once after pairing, from the small functions that word its items
 * to a whole station driven through its windows. FreshStation bundles the services, a hand-driven
 * clock and timers, and the shell, and talks to a back-end simulator inside the same process. The
 * usual order is to start the simulator, set its feed, build the station, pair it on screen or
 * directly through the services, and then open the shell. Results arrive through the event loop,
 * so the tests poll with the QTRY macros or wait on signal counts.
 */
#include "backend_fixture.h"
#include "screenshots.h"
#include "supervisor_prompts.h"

#include "app/app_root.h"
#include "app/app_services.h"
#include "app/gui/app_shell.h"
#include "app/gui/main_frame.h"
#include "app/gui/main_window.h"
#include "app/gui/root_view.h"
#include "app/gui/station_equipment_dialog.h"
#include "app/gui/station_setup_checklist.h"
#include "app/station_setup.h"
#include "core/gui/caps_lock.h"
#include "data/settings_repository.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/ticket_printer.h"
#include "fiscal/ticket_printer_store.h"
#include "payments/gui/punto_de_venta_settings_dialog.h"
#include "payments/payment_services.h"
#include "sim/backend/reference_feed.h"
#include "station/pairing.h"
#include "sync/reachability.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

// Gives a definite "off", so the state of the real keyboard cannot add a warning to the pages or
// their pictures.
class NoCapsLock : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override { return false; }
};

// A fresh station: its own data folder, never paired, against the back-end simulator.
struct FreshStation
{
    // Builds the services but no window; open() does that. A test can therefore pair or sign in
    // beforehand and choose what the shell finds when it starts.
    explicit FreshStation(const QUrl& server)
        : timers(clock)
    {
        AppSetup setup;
        setup.config.dataFolder = dir.path();
        setup.config.serverUrl = server;
        setup.config.window.fullscreen = false;
        setup.config.window.maximized = false;
        // The services get pointers to this object's own members, so the clock and timers must
        // outlive them.
        setup.clock = &clock;
        setup.timers = &timers;
        setup.client = test::quickClientSettings();
        setup.deviceCommands = false;
        setup.reachability = std::make_unique<sync::ManualReachability>();
        // The setup owns the reachability object through a unique_ptr, so it can be moved but not
        // copied.
        services.emplace(std::move(setup));
    }

    // Waits up to ten seconds for a running bootstrap while the members still exist, since it
    // would otherwise be cut off by their destruction. The result is dropped: a timeout does not
    // fail the test.
    ~FreshStation()
    {
        if (services) {
            [[maybe_unused]] const bool settled
                = QTest::qWaitFor([this] { return !services->bootstrap().isRunning(); }, 10'000);
        }
    }

    // Has to be called before shownName() or checklist(), which reach through the shell. Without
    // an argument the supervisor prompt is empty, which suits tests that need no authorisation.
    void open(payments::SupervisorPinPrompt supervisor = {})
    {
        AppShellOptions options;
        options.supervisor = std::move(supervisor);
        options.capsLock = std::make_shared<NoCapsLock>();
        options.checkForUpdates = false;
        shell.emplace(*services, std::move(options));
        shell->show();
    }

    // Gives an empty string while there is no current page, so it can be polled during a change of
    // page.
    QString shownName() { return shell->view().current() ? shell->view().current()->objectName() : QString(); }
    // Null when another page is showing.
    StationSetupChecklist* checklist() { return qobject_cast<StationSetupChecklist*>(shell->view().current()); }

    // Order matters here. Members are destroyed from the bottom up: the shell goes before the
    // services it refers to, the services before the timers and clock, and the data folder last.
    QTemporaryDir dir;
    ManualClock clock;
    sync::ManualTimers timers;
    std::optional<AppServices> services;
    std::optional<AppShell> shell;
};

// Reads a label by object name. An absent one gives "(none)", so a polling check can go on trying
// and a failure prints something readable instead of crashing on a null pointer.
QString chip(QWidget* page, const QString& name)
{
    auto* label = page->findChild<QLabel*>(name);
    return label ? label->text() : u"(none)"_s;
}

// The same fallback as chip(), for buttons.
QString buttonText(QWidget* page, const QString& name)
{
    auto* button = page->findChild<QPushButton*>(name);
    return button ? button->text() : u"(none)"_s;
}

// The page as the window shows it, at both widths; written to docs/ only when pictures are asked for.
void shoot(QWidget* page, const QString& name)
{
    // The height keeps a ratio of 16 to 10, which gives 1280 by 800 and 1440 by 900.
    for (const int width : { 1280, 1440 }) {
        QWidget* window = page->window();
        // A failed QVERIFY here returns from this helper alone. The test is marked as failed, but
        // the calling slot runs on.
        if (qEnvironmentVariableIsSet("TALMIR_SHOTS_DIR")) {
            QVERIFY(!test::saveScreenshot(*window, name, width, width * 10 / 16).isEmpty());
        } else {
            window->resize(width, width * 10 / 16);
            // Painting into an image exercises the page's drawing even when no picture is saved.
            QVERIFY(!window->grab().isNull());
        }
    }
}

} // namespace

// Needed at file scope, before the type is used as a column in a test table.
Q_DECLARE_METATYPE(std::optional<QString>)

// The page a station shows once after pairing: what each item says, and a fresh station taken through
// pairing, its printers and "Listo" to the paired boot.
class TestStationSetup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so the pages are built with the till's look
    // already applied.
    void initTestCase() { test::useTillLook(); }

    // The rows show that the serial alone decides whether the item is done. A port without a
    // serial is unfinished, while a serial without a port is done and shows a dash for the port.
    void fiscalItem_data()
    {
        QTest::addColumn<std::optional<QString>>("port");
        QTest::addColumn<std::optional<QString>>("serial");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("detail");
        const std::optional<QString> none;
        QTest::newRow("nothing") << none << none << false << "Sin configurar";
        QTest::newRow("port, not bound") << std::optional(u"COM4"_s) << none << false
                                         << "Puerto COM4 · falta vincular la impresora";
        QTest::newRow("bound") << std::optional(u"COM4"_s) << std::optional(u"Z1B8000001"_s) << true
                               << "Puerto COM4 · vinculada al serial Z1B8000001";
        QTest::newRow("bound, no port") << none << std::optional(u"Z1B8000001"_s) << true
                                        << "Puerto — · vinculada al serial Z1B8000001";
        // A serial that is present but empty counts as not bound, the same as no serial.
        QTest::newRow("empty serial") << std::optional(u"COM4"_s) << std::optional(u""_s) << false
                                      << "Puerto COM4 · falta vincular la impresora";
    }

    void fiscalItem()
    {
        QFETCH(std::optional<QString>, port);
        QFETCH(std::optional<QString>, serial);
        QFETCH(bool, done);
        QFETCH(QString, detail);
        QCOMPARE(fiscalItemStatus(port, serial), (ChecklistItemStatus { done, detail }));
    }

    void receiptItemAndProvider()
    {
        // A name of blanks is the same as no name, and a real one is trimmed: " Ticketera "
        // becomes "Ticketera".
        QCOMPARE(receiptItemStatus(u"   "_s), ChecklistItemStatus {});
        QCOMPARE(receiptItemStatus(std::nullopt), ChecklistItemStatus {});
        QCOMPARE(receiptItemStatus(u" Ticketera "_s), (ChecklistItemStatus { true, u"Ticketera"_s }));

        // The baseline answer from the server. The cases below take away one condition at a time.
        const QJsonObject sitef { { u"proveedor"_s,
                                      QJsonObject { { u"clave"_s, u"sitef"_s }, { u"nombre"_s, u"SiTef"_s } } },
            { u"servicios"_s, QJsonArray { u"pinpad"_s, u"vuelto_pago_movil"_s } } };
        QCOMPARE(pinpadProviderOf(sitef),
            (StationPinpadProvider { u"sitef"_s, u"SiTef"_s, { u"pinpad"_s, u"vuelto_pago_movil"_s } }));
        QJsonObject noPinpad = sitef;
        noPinpad.insert(u"servicios"_s, QJsonArray { u"vuelto_pago_movil"_s });
        // There is a pinpad provider only if the answer is an object, lists the "pinpad" service
        // and names a provider. Lacking any of these gives nullopt.
        QCOMPARE(pinpadProviderOf(noPinpad), std::nullopt);
        QCOMPARE(pinpadProviderOf(QJsonValue(u"pinpad"_s)), std::nullopt);
        QCOMPARE(pinpadProviderOf(QJsonObject { { u"servicios"_s, QJsonArray { u"pinpad"_s } } }), std::nullopt);

        // The name is left empty at first to show that the label then ends at the code, without a
        // dangling separator.
        MyTerminal terminal;
        terminal.code = u"CAJA-01"_s;
        QCOMPARE(stationLabel(terminal), u"Estación CAJA-01"_s);
        terminal.name = u"Caja principal"_s;
        QCOMPARE(stationLabel(terminal), u"Estación CAJA-01 · Caja principal"_s);
    }

    void freshStationIsSetUpAndOpens()
    {
        // Declared before the station, so it is destroyed after it and still answers while the
        // station settles.
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        // Set before the station exists, so its first question about payment providers already
        // gets this answer.
        sim::referenceFeed(server.tenant()).paymentProviders
            = QJsonObject { { u"proveedor"_s, QJsonObject { { u"clave"_s, u"sitef"_s }, { u"nombre"_s, u"SiTef"_s } } },
                  { u"servicios"_s, QJsonArray { u"pinpad"_s } } };
        const auto* terminal = server.tenant().terminalByCode(u"CAJA-01"_s);
        FreshStation station(server.url());
        station.open();
        QTRY_COMPARE(station.shownName(), u"pairingScreen"_s);

        // Pairing as the installer does it.
        QWidget* pairing = station.shell->view().current();
        auto* subdomain = pairing->findChild<QLineEdit*>(u"subdomainField"_s);
        auto* code = pairing->findChild<QLineEdit*>(u"codeField"_s);
        subdomain->setFocus();
        // Cleared because keyClicks adds to whatever the field already holds.
        subdomain->clear();
        QTest::keyClicks(subdomain, server.tenant().data.tenantSubdomain);
        QTest::keyClicks(code, terminal->pairingCode);
        QTest::keyClick(code, Qt::Key_Return);

        QTRY_COMPARE_WITH_TIMEOUT(station.shownName(), u"stationSetupChecklist"_s, 10000);
        // The current page was just confirmed by name, so the cast finds the checklist.
        StationSetupChecklist* checklist = station.checklist();
        // Still not paired for the root: no session and no routes until "Listo".
        QCOMPARE(station.shell->root().page(), RootPage::Pairing);
        // The page appears before the server's answers do, so the provider and the caption are
        // polled, while the printer items, which come from local settings, are compared at once
        // below.
        QTRY_VERIFY(chip(checklist, u"pinpadChip"_s) == u"SiTef"_s);
        QTRY_VERIFY(checklist->findChild<QLabel*>(u"stationCaption"_s)
                        ->text()
                        .startsWith(u"Estación CAJA-01 · %1. Ahora ajusta las impresoras"_s.arg(terminal->name)));
        QCOMPARE(chip(checklist, u"fiscalChip"_s), u"Sin configurar"_s);
        QCOMPARE(chip(checklist, u"receiptChip"_s), u"Sin configurar"_s);
        QCOMPARE(buttonText(checklist, u"fiscalButton"_s), u"Configurar"_s);
        QCOMPARE(buttonText(checklist, u"pinpadButton"_s), u"Configurar"_s);
        shoot(checklist, u"station-setup-checklist"_s);

        // The receipt printer's dialog from its item; what it saved shows once it closes.
        QTest::mouseClick(checklist->findChild<QPushButton*>(u"receiptButton"_s), Qt::LeftButton);
        QDialog* receipt = nullptr;
        // Accepts the dialog either as a named child of the shell or as the active modal window.
        // The assignments inside the condition leave the pointer set for the lines that follow.
        QTRY_VERIFY((receipt = station.shell->findChild<QDialog*>(u"ticketPrinterDialog"_s)) != nullptr
            || (receipt = qobject_cast<QDialog*>(QApplication::activeModalWidget())) != nullptr);
        // Writes to the store directly while the dialog is open, in place of filling in its
        // fields.
        station.services->ticketPrinter().store().saveTicketPrinterConfig(
            true, u"network"_s, u"192.168.1.50:9100"_s, fiscal::defaultBusinessHeader());
        // Connected before the dialog closes, or the refresh could be missed. Rejecting is enough:
        // the page reads the printers again however the dialog ends.
        QSignalSpy refreshed(checklist, &StationSetupChecklist::printersRefreshed);
        receipt->reject();
        QTRY_COMPARE(refreshed.size(), 1);
        QCOMPARE(chip(checklist, u"receiptChip"_s), u"192.168.1.50:9100"_s);
        // The button's wording follows the state of the item: "Configurar" until it is done,
        // "Revisar" afterwards.
        QCOMPARE(buttonText(checklist, u"receiptButton"_s), u"Revisar"_s);

        // The fiscal printer bound, as its set-up leaves it.
        fiscal::FiscalPrinterSettingsInput fiscalSettings;
        fiscalSettings.port = u"COM4"_s;
        station.services->fiscal().store().saveFiscalPrinterConfig(fiscalSettings);
        // The port alone would leave the item waiting to be bound; the serial is what completes
        // it.
        station.services->fiscal().store().setPairedFiscalSerial(u"Z1B8000001"_s);
        // No dialog closes this time, so the page is asked to read the printers again. The same
        // spy keeps counting, hence two.
        QMetaObject::invokeMethod(checklist, [checklist] { checklist->refreshPrinters(); });
        QTRY_COMPARE(refreshed.size(), 2);
        QCOMPARE(chip(checklist, u"fiscalChip"_s), u"Puerto COM4 · vinculada al serial Z1B8000001"_s);
        QVERIFY(checklist->fiscalStatus().hecho && checklist->receiptStatus().hecho);
        shoot(checklist, u"station-setup-checklist-ready"_s);

        // "Listo, abrir la caja": the front end starts again, now on the paired path.
        auto* listo = checklist->findChild<QPushButton*>(u"listoButton"_s);
        QVERIFY(listo->isEnabled());
        QTest::mouseClick(listo, Qt::LeftButton);
        // Either page proves that the paired path was taken. Which of them is seen depends on how
        // far the start has got when it is polled.
        QTRY_VERIFY_WITH_TIMEOUT(
            station.shell->root().page() == RootPage::Splash || station.shell->root().page() == RootPage::SignIn,
            10000);
    }

    void stationEquipmentOpensThePinpadMenu()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        sim::referenceFeed(server.tenant()).paymentProviders
            = QJsonObject { { u"proveedor"_s, QJsonObject { { u"clave"_s, u"sitef"_s }, { u"nombre"_s, u"SiTef"_s } } },
                  { u"servicios"_s, QJsonArray { u"pinpad"_s } } };
        FreshStation station(server.url());
        // Pairs through the services without any screen. await returns once the pairing is
        // finished, so the steps below find a paired station.
        test::await(station.services->terminals().redeemPairingCode(
            server.tenant().terminalByCode(u"CAJA-01"_s)->pairingCode, server.tenant().data.tenantSubdomain));
        // Puts the provider in the local settings, in the same form as the server's answer, before
        // the shell opens.
        data::setLocalSetting(station.services->db(), station.clock, payments::SETTING_PAYMENT_SERVICES,
            u"{\"proveedor\":{\"clave\":\"sitef\",\"nombre\":\"SiTef\"},\"servicios\":[\"pinpad\"]}"_s);
        // Signing in before the shell opens is what leads from the splash to the dashboard instead
        // of the sign-in page.
        test::await(station.services->session().login(u"maria.gonzalez"_s, u"caja1234"_s));
        test::ScriptedSupervisor supervisor;
        // The answer is scripted before open() takes the prompt, so no person has to authorise the
        // equipment dialog.
        supervisor.authorizes(u"soporte-1"_s, { u"equipos.install"_s });
        station.open(supervisor.prompt());
        QTRY_COMPARE(station.shell->root().page(), RootPage::Splash);
        // The splash runs on the manual timers, so it ends when they are advanced and not after a
        // real wait. The check for Splash comes first, so that the page is up before time moves.
        station.timers.advance(std::chrono::milliseconds(2'600));
        QTRY_COMPARE(station.shell->root().page(), RootPage::Dashboard);

        QTest::keyClick(&station.shell->window(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        StationEquipmentDialog* equipment = nullptr;
        QTRY_VERIFY((equipment = station.shell->window().findChild<StationEquipmentDialog*>()));
        auto* pinpad = equipment->findChild<QPushButton*>(u"pinpadButton"_s);
        QVERIFY(pinpad->isEnabled());
        QTest::mouseClick(pinpad, Qt::LeftButton);
        payments::PuntoDeVentaSettingsDialog* menu = nullptr;
        QTRY_VERIFY((menu = station.shell->window().findChild<payments::PuntoDeVentaSettingsDialog*>()));
        QCOMPARE(menu->windowTitle(), u"Pinpad del punto de venta"_s);
        QVERIFY(menu->findChild<QPushButton*>(u"action-detectar-puerto"_s));
        QVERIFY(menu->findChild<QPushButton*>(u"action-corregir-puerto"_s));
        // From here the menu offers the port actions but no sale, since this is set-up and not
        // charging.
        QVERIFY(!menu->findChild<QPushButton*>(u"action-venta"_s));
        menu->reject();
    }

    void listoWorksWithNothingConfiguredOffline()
    {
        // Held in an optional so that the test can destroy it midway, which is how the server
        // disappears.
        std::optional<sim::BackendSimulator> server(std::in_place, test::quickSimulatorOptions());
        QVERIFY(server->listen());
        FreshStation station(server->url());
        // Needs the server, so it has to come before the reset below.
        test::await(station.services->terminals().redeemPairingCode(
            server->tenant().terminalByCode(u"CAJA-01"_s)->pairingCode, server->tenant().data.tenantSubdomain));
        server.reset(); // the server is gone: no station label, no pinpad item
        // Built directly, without the shell, because just the page and its signals are of
        // interest.
        StationSetupChecklist checklist(*station.services, test::useTillLook());
        QSignalSpy answered(&checklist, &StationSetupChecklist::serverAnswered);
        // Two answers are expected even though the server is gone: a failed request also counts as
        // answered, so the page does not wait for good.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 15000);
        QVERIFY(!checklist.findChild<QPushButton*>(u"pinpadButton"_s));
        // Without a station label the caption starts straight at the instruction, where the paired
        // test above has the label in front.
        QVERIFY(checklist.findChild<QLabel*>(u"stationCaption"_s)->text().startsWith(u"Ahora ajusta"_s));
        QSignalSpy listo(&checklist, &StationSetupChecklist::listo);
        QTest::mouseClick(checklist.findChild<QPushButton*>(u"listoButton"_s), Qt::LeftButton);
        // Neither printer is configured, and the button still lets the installer go on, with one
        // signal for one click.
        QCOMPARE(listo.size(), 1);
    }
};

// These tests show real widgets, so they need a full QApplication.
QTEST_MAIN(TestStationSetup)
#include "test_station_setup.moc"
