#include "backend_fixture.h"
#include "platform_http_stub.h"
#include "platform_minisign.h"

#include "app/app_root.h"
#include "app/app_services.h"
#include "app/auto_update.h"
#include "app/gui/app_shell.h"
#include "app/gui/guarded_application.h"
#include "app/gui/header_bar.h"
#include "app/gui/header_menu.h"
#include "app/gui/main_frame.h"
#include "app/gui/main_window.h"
#include "app/gui/root_view.h"
#include "app/gui/zone_boundary.h"
#include "app/screen_failure.h"
#include "core/gui/caps_lock.h"
#include "sim/backend/till_books.h"
#include "sync/reachability.h"
#include "ui/shortcuts_help_dialog.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <stdexcept>

using namespace talmir;
using namespace Qt::StringLiterals;

namespace {

class NoCapsLock : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override { return false; }
};

class CountingInstaller final : public UpdateInstaller
{
public:
    explicit CountingInstaller(int* count)
        : m_count(count)
    { }
    void install(const QByteArray&, const ReleaseInfo&) override { ++*m_count; }

private:
    int* m_count;
};

class CountingRelauncher final : public Relauncher
{
public:
    explicit CountingRelauncher(int* count)
        : m_count(count)
    { }
    void relaunch() override { ++*m_count; }

private:
    int* m_count;
};

// What the till needs to look for updates: where the manifest is, its key, and who installs.
struct UpdateSetup
{
    UpdaterConfig config;
    int* installs = nullptr;
    int* relaunches = nullptr;
};

// A till with its own data folder, talking to the back-end simulator over loopback, on a manual clock.
struct Till
{
    explicit Till(const QUrl& server, std::optional<UpdateSetup> update = std::nullopt)
        : timers(clock)
    {
        AppSetup setup;
        setup.config.dataFolder = dir.path();
        setup.config.serverUrl = server;
        setup.config.window.fullscreen = false;
        setup.config.window.maximized = false;
        setup.clock = &clock;
        setup.timers = &timers;
        setup.client = test::quickClientSettings();
        setup.deviceCommands = false;
        setup.reachability = std::make_unique<sync::ManualReachability>();
        if (update) {
            setup.config.updater = update->config;
            setup.installer = std::make_unique<CountingInstaller>(update->installs);
            setup.relauncher = std::make_unique<CountingRelauncher>(update->relaunches);
        }
        services.emplace(std::move(setup));
    }

    void pair(sim::BackendSimulator& server, const QString& code = u"CAJA-01"_s)
    {
        const QString pairingCode = server.tenant().terminalByCode(code)->pairingCode;
        const QString tenant = server.tenant().data.tenantSubdomain;
        test::await(services->terminals().redeemPairingCode(pairingCode, tenant));
    }

    void open(AppShellOptions options = {}, bool checkForUpdates = false)
    {
        options.capsLock = std::make_shared<NoCapsLock>();
        options.checkForUpdates = checkForUpdates;
        shell.emplace(*services, std::move(options));
        shell->show();
    }

    RootPage page() { return shell->root().page(); }
    QString shownName() { return shell->view().current() ? shell->view().current()->objectName() : QString(); }

    // Past the splash's minimum.
    void passSplash() { timers.advance(std::chrono::milliseconds(2'600)); }

    QTemporaryDir dir;
    ManualClock clock;
    sync::ManualTimers timers;
    std::optional<AppServices> services;
    std::optional<AppShell> shell;
};

} // namespace

class TestAppShell : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { test::trustPlatformTlsCertificate(); }

    void updateFoundOnThePairingScreenOffersARestart_data()
    {
        QTest::addColumn<bool>("signedByUs");
        QTest::newRow("signed release") << true;
        QTest::newRow("signature of a stranger") << false;
    }

    void updateFoundOnThePairingScreenOffersARestart()
    {
        QFETCH(bool, signedByUs);
        test::HttpStub releases;
        QVERIFY(releases.listenTls(test::platformTlsServerConfiguration()));
        const test::MinisignTestKey key;
        const test::MinisignTestKey stranger;
        const QByteArray package("package of 1.0.1");
        const QJsonObject manifest { { u"version"_s, u"1.0.1"_s },
            { u"url"_s, releases.url(u"/pkg/talmir_1.0.1.deb"_s).toString() },
            { u"signature"_s, QString::fromLatin1((signedByUs ? key : stranger).manifestSignature(package)) } };
        releases.setResponse("/latest.json", { 200, QJsonDocument(manifest).toJson(), {} });
        releases.setResponse("/pkg/talmir_1.0.1.deb", { 200, package, {} });

        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        int installs = 0;
        int relaunches = 0;
        UpdateSetup update { { releases.url(u"/latest.json"_s), key.publicKeySetting(), u"passive"_s }, &installs,
            &relaunches };
        Till till(server.url(), update);
        till.open({}, true);
        QTRY_COMPARE(till.page(), RootPage::Pairing);

        const QString title = AutoUpdate::noticeTitle(u"1.0.1"_s);
        auto offer = [&] {
            for (const Notice& notice : till.services->notices().visible()) {
                if (notice.text == title)
                    return std::optional<Notice>(notice);
            }
            return std::optional<Notice>();
        };
        if (!signedByUs) {
            // Only the log hears of a refused update: the package came and went no further.
            QTRY_COMPARE(releases.requests().size(), 2);
            QTest::qWait(100);
            QVERIFY(!offer());
            QCOMPARE(installs, 0);
            return;
        }
        QTRY_VERIFY(offer());
        QCOMPARE(installs, 1);
        QCOMPARE(offer()->description, AutoUpdate::noticeDescription);
        QVERIFY(!offer()->duration.has_value());
        QCOMPARE(offer()->action->label, u"Reiniciar ahora"_s);
        till.services->notices().runAction(offer()->id);
        QCOMPARE(relaunches, 1);
    }

    void cashierNoLongerListedIsSignedOut()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        till.pair(server);
        auto& session = till.services->session();
        test::await(session.login(u"maria.gonzalez"_s, u"caja1234"_s));
        test::await(session.checkUserSession());
        QVERIFY(session.authenticated());

        for (auto& user : server.tenant().data.users) {
            if (user.username == u"maria.gonzalez"_s)
                user.isActive = false;
        }
        test::await(till.services->cashiers().downloadCashiers());
        QTRY_VERIFY(session.unauthenticated());
        QCOMPARE(till.services->storage().getItem(QLatin1String(Session::expiredReasonKey)), u"revocado"_s);
    }

    void unpairedStartShowsPairingAndDropsTheOldSession()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        till.services->storage().setItem(u"pos-jwt-access-token"_s, u"left-from-before"_s);
        till.services->storage().setItem(u"pos-jwt-user-cache"_s, u"{}"_s);

        till.open();

        QTRY_COMPARE(till.page(), RootPage::Pairing);
        QCOMPARE(till.shownName(), u"pairingScreen"_s);
        QVERIFY(!till.services->storage().getItem(u"pos-jwt-access-token"_s).has_value());
        QVERIFY(!till.services->storage().getItem(u"pos-jwt-user-cache"_s).has_value());
        // The splash never counts on this path.
        till.passSplash();
        QCOMPARE(till.page(), RootPage::Pairing);
    }

    void pairedAndOfflineShowsSignInOnceTheCheckFails()
    {
        std::optional<sim::BackendSimulator> server(std::in_place, test::quickSimulatorOptions());
        QVERIFY(server->listen());
        Till till(server->url());
        till.pair(*server);
        // The server goes away: the terminal request at boot is refused.
        server.reset();

        till.open();
        QCOMPARE(till.page(), RootPage::Loading);
        QTRY_COMPARE(till.page(), RootPage::Splash);
        QCOMPARE(till.shownName(), u"splashScreen"_s);
        till.passSplash();
        QTRY_COMPARE(till.page(), RootPage::SignIn);
        QCOMPARE(till.shownName(), u"signInPage"_s);
        QCOMPARE(till.shell->root().address(), u"/auth/jwt/sign-in?returnTo=%2Fdashboard"_s);
    }

    void failureInTheSalesZoneLeavesTheHeaderAndLogsOnce()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        till.pair(server);
        test::await(till.services->session().login(u"maria.gonzalez"_s, u"caja1234"_s));

        QPointer<QLabel> sales;
        AppShellOptions options;
        options.screen = [&sales](QWidget* parent) -> QWidget* {
            sales = new QLabel(u"ventas"_s, parent);
            return sales;
        };
        till.open(options);
        QTRY_COMPARE(till.page(), RootPage::Splash);
        till.passSplash();
        QTRY_COMPARE(till.page(), RootPage::Dashboard);
        MainFrame* frame = till.shell->view().frame();
        QVERIFY(frame);
        QVERIFY(sales);

        // What the application object does with a handler that throws inside the zone.
        QVERIFY(routeFailure(sales, std::make_exception_ptr(std::runtime_error("forced failure"))));
        QVERIFY(frame->screenZone()->hasFailed());
        QVERIFY(frame->screenZone()->findChild<QWidget*>(u"zoneFailure"_s)->isVisibleTo(frame));
        // A second failure while the panel is up is only logged.
        frame->screenZone()->fail(ScreenFailure { u"std::runtime_error"_s, u"again"_s, {} });

        auto& books = sim::tillBooks(server.tenant());
        QTRY_COMPARE(books.errorLogs.size(), 1);
        const QJsonObject entry = books.errorLogs.first();
        QCOMPARE(entry.value(u"level"_s).toString(), u"fatal"_s);
        QCOMPARE(entry.value(u"source"_s).toString(), u"frontend"_s);
        QVERIFY(entry.value(u"message"_s).toString().startsWith(u"La pantalla se cayó (pantalla de la caja): "_s));
        QVERIFY(entry.value(u"message"_s).toString().endsWith(u"forced failure"_s));

        // The header still answers: its shortcut-help button opens the help.
        QVERIFY(!frame->headerZone()->hasFailed());
        HeaderBar* header = frame->header();
        QVERIFY(header);
        HeaderMenuButton* shortcuts = header->menuButton(u"atajos"_s);
        QVERIFY(shortcuts);
        QTest::mouseClick(shortcuts, Qt::LeftButton);
        QTRY_VERIFY(till.shell->window().findChild<ui::ShortcutsHelpDialog*>());
        QVERIFY(till.shell->window().findChild<ui::ShortcutsHelpDialog*>()->isVisible());

        QTest::qWait(200);
        QCOMPARE(books.errorLogs.size(), 1);
    }
};

QTEST_MAIN(TestAppShell)
#include "test_app_shell.moc"
