/*
 * Runs the whole till against a back-end simulator on loopback and checks what the cashier sees
 * from start-up to the dashboard, including updates, failures and recovery after a crash. Each
 * test fills a simulator with the state it needs, builds a Till on its address, and then opens the
 * shell. Order matters: pairing and signing in come before opening, because the boot reads both to
 * choose its page. The splash and its minimum run on a manual clock that the test advances, while
 * network answers, database opening and layout take real time and are waited for with QTRY or
 * qWaitFor. A plain QCOMPARE right after a step therefore claims that the effect is immediate, or
 * that nothing has changed yet.
 */
#include "backend_fixture.h"
#include "platform_http_stub.h"
#include "platform_minisign.h"
#include "supervisor_prompts.h"

#include "app/app_root.h"
#include "app/app_services.h"
#include "app/auto_update.h"
#include "app/frame_actions.h"
#include "app/frame_state_source.h"
#include "app/gui/app_shell.h"
#include "app/gui/guarded_application.h"
#include "app/gui/header_bar.h"
#include "app/gui/header_menu.h"
#include "app/gui/main_frame.h"
#include "app/gui/main_window.h"
#include "app/gui/root_view.h"
#include "app/gui/station_equipment_dialog.h"
#include "app/gui/zone_boundary.h"
#include "app/screen_failure.h"
#include "core/event_bus.h"
#include "core/gui/caps_lock.h"
#include "data/fiscal_journals_repository.h"
#include "data/payment_methods_repository.h"
#include "data/terminal_charges_repository.h"
#include "fiscal/gui/emission_recovery_dialog.h"
#include "sim/backend/till_books.h"
#include "sync/reachability.h"
#include "ui/plain_text.h"
#include "ui/shortcuts_help_dialog.h"

#include <QAbstractItemView>
#include <QDir>
#include <QJsonArray>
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

// Answers a definite "off" instead of an empty optional, so the sign-in screens do not depend on
// the keyboard of the machine that runs the tests.
class NoCapsLock : public CapsLockProbe
{
public:
    std::optional<bool> capsLockOn() const override { return false; }
};

// Stands where the real installer would and only counts. The counter belongs to the test and must
// outlive the Till, whose services own this object; the update test declares its counters before
// the Till for that reason.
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

// Counts restarts instead of making them, so the test process lives on and can check the number
// after the notice's button has run. The counter has the same lifetime rule as the installer's.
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
    // Both counters must point at real integers by the time an update set-up is handed to a Till:
    // the counting classes dereference them without a check.
    int* installs = nullptr;
    int* relaunches = nullptr;
};

// A till with its own data folder, talking to the back-end simulator over loopback, on a manual clock.
struct Till
{
    // Builds the services but no window, so a test can still plant storage, pair or sign in before
    // open(). Without an update set-up, the installer and the relauncher are left unset.
    explicit Till(const QUrl& server, std::optional<UpdateSetup> update = std::nullopt)
        : timers(clock)
    {
        AppSetup setup;
        setup.config.dataFolder = dir.path();
        setup.config.serverUrl = server;
        // A plain window keeps the size a test gives it; the header test resizes to 1280 and 1440
        // and depends on that.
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
        // The services are built here and not in the initialiser list because the set-up has to be
        // filled first. It is moved because it owns its parts through unique pointers.
        services.emplace(std::move(setup));
    }

    // A pull started at boot would go on after its database is gone.
    ~Till()
    {
        // The wait runs the event loop, so the pull can finish while the members are still alive.
        // After ten seconds the teardown goes on anyway; a destructor has no way to fail the test,
        // so the result is dropped.
        if (services) {
            [[maybe_unused]] const bool settled
                = QTest::qWaitFor([this] { return !services->bootstrap().isRunning(); }, 10'000);
        }
    }

    // Takes the pairing code straight from the simulator's tenant, as if an administrator had read
    // it out, and redeems it over HTTP. The terminal code must exist in that tenant, because the
    // lookup is dereferenced unchecked. Call it before open() for a till that starts as paired.
    void pair(sim::BackendSimulator& server, const QString& code = u"CAJA-01"_s)
    {
        const QString pairingCode = server.tenant().terminalByCode(code)->pairingCode;
        const QString tenant = server.tenant().data.tenantSubdomain;
        test::await(services->terminals().redeemPairingCode(pairingCode, tenant));
    }

    // Overwrites the caps-lock probe and the update flag whatever the caller put in the options;
    // the other options pass through. The boot goes on in the event loop after this returns, so
    // callers wait for the page they expect.
    void open(AppShellOptions options = {}, bool checkForUpdates = false)
    {
        options.capsLock = std::make_shared<NoCapsLock>();
        options.checkForUpdates = checkForUpdates;
        shell.emplace(*services, std::move(options));
        shell->show();
    }

    // Signed in as a cashier, on the dashboard past the splash.
    MainFrame* openDashboard(AppShellOptions options = {})
    {
        test::await(services->session().login(u"maria.gonzalez"_s, u"caja1234"_s));
        open(std::move(options));
        if (!QTest::qWaitFor([&] { return page() == RootPage::Splash; }))
            return nullptr;
        passSplash();
        if (!QTest::qWaitFor([&] { return page() == RootPage::Dashboard; }))
            return nullptr;
        return shell->view().frame();
    }

    QStringList noticeTexts()
    {
        QStringList texts;
        for (const Notice& notice : services->notices().visible())
            texts << notice.text;
        return texts;
    }

    RootPage page() { return shell->root().page(); }
    // Empty while the root view has no current page, so a comparison fails with a readable value
    // instead of a crash.
    QString shownName() { return shell->view().current() ? shell->view().current()->objectName() : QString(); }

    // Past the splash's minimum.
    void passSplash() { timers.advance(std::chrono::milliseconds(2'600)); }

    // The order of these members is a rule. They are destroyed from the bottom up: the shell goes
    // before the services it refers to, the services before the timers and clock they were given
    // by pointer, and the folder last, once nothing has the database open.
    QTemporaryDir dir;
    ManualClock clock;
    sync::ManualTimers timers;
    std::optional<AppServices> services;
    std::optional<AppShell> shell;
};

// Needs a page to be showing. A page without the label gives the placeholder, which matches no
// expected text, so the test fails with a message that tells why.
QString splashStatus(Till& till)
{
    const auto* label = till.shell->view().current()->findChild<QLabel*>(u"splashStatus"_s);
    return label ? label->text() : u"(no status)"_s;
}

} // namespace

// Each test has its own simulator, declared before its Till so that the till is torn down while
// the server still exists. What the tests share is the trusted test certificate.
class TestAppShell : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the first test. The update test serves its manifest and
    // package over TLS, and the client would refuse the stub's certificate without it.
    void initTestCase() { test::trustPlatformTlsCertificate(); }

    void updateFoundOnThePairingScreenOffersARestart_data()
    {
        QTest::addColumn<bool>("signedByUs");
        QTest::newRow("signed release") << true;
        QTest::newRow("signature of a stranger") << false;
    }

    // Serves a manifest and a package from an HTTPS stub to an unpaired till. Both rows are
    // configured with the same public key and differ only in who signed the package.
    void updateFoundOnThePairingScreenOffersARestart()
    {
        QFETCH(bool, signedByUs);
        test::HttpStub releases;
        QVERIFY(releases.listenTls(test::platformTlsServerConfiguration()));
        const test::MinisignTestKey key;
        // This key makes a well-formed signature of the right package, so the refusal in the
        // second row rests on whose key it is and not on a damaged file.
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
        // Finds the notice by its title, which is built from the version, and returns a copy, so
        // the result stays usable when the list of notices changes.
        auto offer = [&] {
            for (const Notice& notice : till.services->notices().visible()) {
                if (notice.text == title)
                    return std::optional<Notice>(notice);
            }
            return std::optional<Notice>();
        };
        // Two requests mean that the manifest and the package were both fetched, so the refusal
        // comes after the download. The short wait after them gives a wrongly made offer time to
        // appear before its absence is checked.
        if (!signedByUs) {
            // Only the log hears of a refused update: the package came and went no further.
            QTRY_COMPARE(releases.requests().size(), 2);
            QTest::qWait(100);
            QVERIFY(!offer());
            QCOMPARE(installs, 0);
            return;
        }
        QTRY_VERIFY(offer());
        // Compared without waiting: by the time the notice is visible the installation has already
        // happened, and the button only restarts.
        QCOMPARE(installs, 1);
        QCOMPARE(offer()->description, AutoUpdate::noticeDescription);
        // With no duration the notice has no time limit of its own, so a cashier who is busy does
        // not miss it.
        QVERIFY(!offer()->duration.has_value());
        QCOMPARE(offer()->action->label, u"Reiniciar ahora"_s);
        till.services->notices().runAction(offer()->id);
        QCOMPARE(relaunches, 1);
    }

    // Signs in online first, then withdraws the cashier on the server. The till learns of it from
    // the next download of the list and not from a failed request.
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

        // Iterates by reference: the change has to reach the simulator's own user, or the download
        // below would still list the cashier.
        for (auto& user : server.tenant().data.users) {
            if (user.username == u"maria.gonzalez"_s)
                user.isActive = false;
        }
        test::await(till.services->cashiers().downloadCashiers());
        QTRY_VERIFY(session.unauthenticated());
        // The reason is left in storage, where it can still be read after the session itself has
        // ended.
        QCOMPARE(till.services->storage().getItem(QLatin1String(Session::expiredReasonKey)), u"revocado"_s);
    }

    // Plants a token and a cached user as a former pairing would have left them. Both must be gone
    // once the pairing page shows, so that they cannot sign anybody in after the next pairing.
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
        // Held in an optional so that it can be destroyed halfway: pairing needs a live server,
        // and the boot needs a dead one.
        std::optional<sim::BackendSimulator> server(std::in_place, test::quickSimulatorOptions());
        QVERIFY(server->listen());
        Till till(server->url());
        till.pair(*server);
        // The server goes away: the terminal request at boot is refused.
        server.reset();

        till.open();
        // Read before the event loop has had a turn to deliver the refusal, so the page is still
        // the loading one. The splash follows once the check has failed, and sign-in only after
        // the splash's minimum.
        QCOMPARE(till.page(), RootPage::Loading);
        QTRY_COMPARE(till.page(), RootPage::Splash);
        QCOMPARE(till.shownName(), u"splashScreen"_s);
        till.passSplash();
        QTRY_COMPARE(till.page(), RootPage::SignIn);
        QCOMPARE(till.shownName(), u"signInPage"_s);
        // The page wanted at first travels percent-encoded: "%2Fdashboard" is "/dashboard".
        QCOMPARE(till.shell->root().address(), u"/auth/jwt/sign-in?returnTo=%2Fdashboard"_s);
    }

    // A database that will not open (busy, locked, in the way) is not a dead end: "Reintentar" opens it again.
    void databaseThatWillNotOpenCanBeTriedAgain()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        QDir data(till.dir.path());
        // A directory under the database's file name makes the open fail without touching file
        // permissions, and removing it is all the repair needed.
        QVERIFY(data.mkdir(u"pos.db"_s));

        till.open();
        // The open runs on another thread and may already have failed by now.
        if (till.page() != RootPage::Failed) {
            QCOMPARE(till.shownName(), u"loadingPage"_s);
            QCOMPARE(splashStatus(till), u"Preparando la base de datos de esta caja…"_s);
        }
        QTRY_COMPARE(till.page(), RootPage::Failed);
        auto* retry = till.shell->view().current()->findChild<QPushButton*>(u"retryButton"_s);
        QVERIFY(retry);
        // The button must take the focus by itself, so that a till without a mouse can retry with
        // the space bar, as the key press below does.
        QTRY_VERIFY(retry->hasFocus());

        // rmdir removes only an empty directory, so this also checks that the failed open left
        // nothing inside.
        QVERIFY(data.rmdir(u"pos.db"_s));
        QTest::keyClick(retry, Qt::Key_Space);
        QTRY_COMPARE(till.page(), RootPage::Pairing);
        QVERIFY(till.shell->root().databaseCheck().ok);
    }

    // A server that takes the connection and never answers: the splash shows from the first frame and says
    // what it waits for, and the terminal, the session and the shift are asked together, not one after another.
    void frozenServerIsWaitedForOnce()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        till.pair(server);
        test::await(till.services->session().login(u"maria.gonzalez"_s, u"caja1234"_s));
        test::await(till.services->session().checkUserSession());
        // The station is known from the last run.
        QTRY_VERIFY(till.services->terminalContext().selection());

        // The login and session check above have already sent requests; clearing the journal makes
        // the counts below speak for the boot alone.
        server.http().clearJournal();
        server.http().injectFault({}, u"/api/*"_s, sim::Fault::delayed(std::chrono::seconds(30)));
        till.open();
        QCOMPARE(till.shownName(), u"loadingPage"_s);
        // The database opens on another thread and may be ready by the first look.
        const QString firstStatus = splashStatus(till);
        QVERIFY2(firstStatus == u"Preparando la base de datos de esta caja…"_s
                || firstStatus == u"Consultando esta caja y la sesión del cajero con el servidor…"_s,
            qPrintable(firstStatus));
        const auto asked = [&server](const QString& path) { return server.http().count("GET", path) > 0; };
        // QTRY gives up after five seconds by default and every answer takes thirty. Requests sent
        // one after another would leave the second and third missing here, so this passes only if
        // none waits for another.
        QTRY_VERIFY(asked(u"/api/v1/terminals/me"_s) && asked(u"/api/v1/auth/me"_s)
            && asked(u"/api/v1/cash-sessions/current"_s));
        // All three went out while the terminal's answer was still awaited.
        QCOMPARE(till.shell->root().pairingStatus(), PairingStatus::Loading);
        QCOMPARE(till.shownName(), u"loadingPage"_s);
        QCOMPARE(splashStatus(till), u"Consultando esta caja y la sesión del cajero con el servidor…"_s);
    }

    // Long names give way; the figures of the rate chip always show whole.
    void longNamesGiveWayToTheRate()
    {
        // The long names go into the simulator before the till pairs, so the till gets them with
        // its first data.
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        const QString longName = u"Farmacia Santa Elena de los Altos Mirandinos, Centro Comercial Las Américas"_s;
        QJsonArray branches = server.tenant().data.branches;
        // Qt's JSON values are copied on reading, so the changed object has to be put back into
        // the array, and the array into the tenant.
        for (qsizetype i = 0; i < branches.size(); ++i) {
            QJsonObject branch = branches[i].toObject();
            branch.insert(u"name"_s, longName);
            branches[i] = branch;
        }
        server.tenant().data.branches = branches;
        server.tenant().terminalByCode(u"CAJA-01"_s)->name
            = u"Caja principal de la entrada del pasillo de medicamentos controlados"_s;
        server.tenant().userByName(u"maria.gonzalez"_s)->fullName
            = u"María Alejandra de los Ángeles González Rodríguez de Mendoza"_s;
        Till till(server.url());
        till.pair(server);
        MainFrame* frame = till.openDashboard();
        QVERIFY(frame);
        QTRY_VERIFY(frame->header()->view().station.label.contains(u"pasillo"_s));

        // One width on each side of the header's change: at 1280 the station's label leaves out
        // the long name, at 1440 it carries it and has to be shortened when drawn.
        for (int width : { 1280, 1440 }) {
            till.shell->window().resize(width, 800);
            QTRY_COMPARE(frame->header()->view().station.label.contains(u"pasillo"_s), width >= 1440);
            QTest::qWait(50);
            auto* rate = frame->header()->findChild<QPushButton*>(u"rateChip"_s);
            const QString rateLabel = frame->header()->view().rate.label;
            QVERIFY(rateLabel.contains(u"EUR"_s));
            // A button reads "&" as the mark of a shortcut key, so its text is compared with the
            // escaped label and not with the raw one.
            QCOMPARE(rate->text(), ui::escapeMnemonic(rateLabel));
            // At least as wide as its size hint means that no figure is cut. The rectangle below,
            // in the header's coordinates, also proves that the chip was not pushed past the
            // header's edge.
            QVERIFY2(rate->width() >= rate->sizeHint().width(), qPrintable(QString::number(width)));
            const QRect inHeader(rate->mapTo(frame->header(), QPoint()), rate->size());
            QVERIFY(frame->header()->rect().contains(inHeader));

            auto* branch = frame->header()->findChild<QLabel*>(u"brandSubtitle"_s);
            // The ellipsis shows that this name gave up the room, and the tooltip must still hold
            // it whole.
            QVERIFY2(branch->text().endsWith(u"…"_s), qPrintable(branch->text()));
            QVERIFY(branch->toolTip().contains(longName));
            if (width >= 1440) {
                auto* station = frame->header()->findChild<QPushButton*>(u"stationChip"_s);
                QVERIFY2(station->text().endsWith(u"…"_s), qPrintable(station->text()));
                QVERIFY(station->toolTip().contains(frame->header()->view().station.label));
                auto* user = frame->header()->findChild<QLabel*>(u"userName"_s);
                QVERIFY2(user->text().endsWith(u"…"_s), qPrintable(user->text()));
                QVERIFY(user->toolTip().contains(frame->header()->view().user.name));
            }
        }
    }

    void splashCountsFromTheStartOfTheProgram()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        till.pair(server);
        test::await(till.services->session().login(u"maria.gonzalez"_s, u"caja1234"_s));
        // Two seconds go between the program's start and the root's (a long first migration).
        till.clock.advance(std::chrono::milliseconds(2'000));

        till.open();
        QTRY_COMPARE(till.page(), RootPage::Splash);
        // Together with the two seconds before opening this makes 2,400 ms, and the splash stays;
        // 200 more make 2,600 and it ends. Counted from the opening it would be only 600 ms, and
        // the splash would still be up.
        till.timers.advance(std::chrono::milliseconds(400));
        QCOMPARE(till.page(), RootPage::Splash);
        till.timers.advance(std::chrono::milliseconds(200));
        QTRY_COMPARE(till.page(), RootPage::Dashboard);
    }

    void failureInTheSalesZoneLeavesTheHeaderAndLogsOnce()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        till.pair(server);
        test::await(till.services->session().login(u"maria.gonzalez"_s, u"caja1234"_s));

        // A QPointer turns null if the frame deletes the label, so the check before the failure
        // proves that the screen is still there to fail.
        QPointer<QLabel> sales;
        AppShellOptions options;
        // The frame calls this to build its sales screen. It captures the local pointer by
        // reference, so the pointer has to exist for as long as the shell may call it.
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

        // A reference into the simulator's live books: a copy would not show entries that arrive
        // later.
        auto& books = sim::tillBooks(server.tenant());
        // The entry travels over HTTP, hence the wait. Two failures were reported by now, and only
        // the first may reach the server.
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

        // Time for a late second entry to arrive; without it the last count could pass too early.
        QTest::qWait(200);
        QCOMPARE(books.errorLogs.size(), 1);
    }

    void failureOutsideTheZonesShowsTheErrorPage_data()
    {
        QTest::addColumn<bool>("exception");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("line");
        QTest::newRow("an exception") << true << u"Error inesperado de la aplicación"_s
                                      << u"std::runtime_error: el lector se desconectó"_s;
        QTest::newRow("something else thrown") << false << u"Error desconocido"_s << QString();
    }

    // Throws at the pairing screen, which has no frame and no zone around it, so the whole page is
    // replaced.
    void failureOutsideTheZonesShowsTheErrorPage()
    {
        QFETCH(bool, exception);
        QFETCH(QString, heading);
        QFETCH(QString, line);
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        till.open();
        QTRY_COMPARE(till.page(), RootPage::Pairing);

        // An int has no type name or text to show, so that row expects the general heading, no
        // message label and no stack.
        const auto error = exception ? std::make_exception_ptr(std::runtime_error("el lector se desconectó"))
                                     : std::make_exception_ptr(42);
        QVERIFY(routeFailure(till.shell->view().current(), error));
        QTRY_COMPARE(till.shownName(), u"errorPage"_s);
        QWidget* page = till.shell->view().current();
        QCOMPARE(page->findChild<QLabel*>(u"errorHeading"_s)->text(), heading);
        auto* message = page->findChild<QLabel*>(u"errorMessage"_s);
        // A missing label counts as an empty line, which is what the row without an exception
        // expects.
        QCOMPARE(message ? message->text() : QString(), line);
        // Where it happened goes with the exception, for support.
        QCOMPARE(page->findChild<QWidget*>(u"errorStack"_s) != nullptr, exception);
    }

    void unknownAddressLeadsHome_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("the logo") << u"homeLogo"_s;
        QTest::newRow("the button") << u"homeButton"_s;
    }

    // Each row names the object that is clicked, and both must lead to the same page and address.
    void unknownAddressLeadsHome()
    {
        QFETCH(QString, way);
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        till.pair(server);
        QVERIFY(till.openDashboard());

        till.shell->root().navigate(u"/auth"_s);
        QCOMPARE(till.page(), RootPage::NotFound);
        auto* home = till.shell->view().current()->findChild<QPushButton*>(way);
        QVERIFY(home);
        QTest::mouseClick(home, Qt::LeftButton);
        QTRY_COMPARE(till.page(), RootPage::Dashboard);
        QCOMPARE(till.shell->root().address(), u"/dashboard"_s);
    }

    // Writes an emission and a card charge for the same sale straight into the database, neither
    // with an outcome, as a crash in mid-sale would leave them. This has to happen before the
    // frame exists, because the offer is made when it mounts.
    void halfDoneWorkOfACrashIsOfferedWhenTheFrameMounts()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        Till till(server.url());
        till.pair(server);
        db::Database& db = till.services->db();
        data::EmissionAttempt emission;
        emission.clientUuid = u"em-1"_s;
        emission.ticketClientUuid = u"sale-1"_s;
        emission.methodKey = u"impresora_fiscal"_s;
        QCOMPARE(data::beginEmissionAttempt(db, till.clock, emission), data::JournalWrite::Written);
        data::beginTerminalCharge(
            db, till.clock, { u"charge-1"_s, u"sale-1"_s, {}, u"sitef"_s, u"TDD"_s, u"debito"_s, 10 });

        MainFrame* frame = till.openDashboard();
        QVERIFY(frame);
        QTRY_VERIFY(frame->emissionRecovery() && frame->emissionRecovery()->isVisible());
        QCOMPARE(frame->emissionRecovery()->windowTitle(), u"Documentos que quedaron a medias"_s);
        // The card charges' list opens over the frame, with the charge that got no answer.
        QWidget* charges = nullptr;
        QTRY_VERIFY([&] {
            // Searches the application's top-level widgets because the dialog is a window of its
            // own. QTRY runs the lambda again on each attempt, so the pointer is set as soon as
            // the dialog is visible.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == u"cardChargesDialog"_s && widget->isVisible())
                    charges = widget;
            }
            return charges != nullptr;
        }());
        QCOMPARE(charges->findChild<QAbstractItemView*>(u"chargesTable"_s)->model()->rowCount(), 1);
        charges->close();

        // The window's event opens the emissions' review again.
        QTRY_VERIFY(!frame->emissionRecovery()->isReviewing());
        // The old dialog has to be gone before the event is sent; otherwise the check after it
        // could find that one and prove nothing.
        frame->emissionRecovery()->reject();
        QTRY_VERIFY(!frame->emissionRecovery());
        emit till.services->bus().openEmissionRecovery();
        QVERIFY(frame->emissionRecovery() && frame->emissionRecovery()->isVisible());
    }

    // The provider is taken away on both sides, in the simulator's methods and in the till's own
    // table, so a pull during boot cannot bring a pinpad back.
    void stationEquipmentPinpadNeedsAPinpadProvider()
    {
        sim::BackendSimulator server(test::quickSimulatorOptions());
        QVERIFY(server.listen());
        // The debit card runs on a stand-alone card terminal: a batch close, but no pinpad.
        data::PaymentMethodRow standAlone;
        standAlone.id = u"pm-tdd"_s;
        standAlone.code = u"TDD"_s;
        standAlone.label = u"Tarjeta de débito"_s;
        standAlone.kind = u"punto_venta"_s;
        QJsonArray methods = server.tenant().data.paymentMethods;
        for (qsizetype i = 0; i < methods.size(); ++i) {
            QJsonObject method = methods[i].toObject();
            if (method.value(u"kind"_s).toString() == u"punto_venta"_s) {
                method.insert(u"posDriver"_s, QJsonValue::Null);
                methods[i] = method;
            }
        }
        server.tenant().data.paymentMethods = methods;
        Till till(server.url());
        till.pair(server);
        data::replaceLocalPaymentMethods(till.services->db(), { standAlone });

        test::ScriptedSupervisor supervisor;
        supervisor.authorizes(u"supervisor-1"_s);
        AppShellOptions options;
        options.supervisor = supervisor.prompt();
        MainFrame* frame = till.openDashboard(options);
        QVERIFY(frame);
        QTRY_VERIFY(frame->state().state().batchCloseAvailable);
        QVERIFY(frame->header()->menuButton(u"caja"_s));

        QTest::keyClick(&till.shell->window(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        // Comparing the whole list checks the wording and the permission, and also that the
        // supervisor was asked exactly once.
        QCOMPARE(supervisor.asked(),
            (QList<SupervisorRequest> { { u"ajustar los equipos de esta estación"_s, u"equipos.install"_s } }));
        StationEquipmentDialog* dialog = nullptr;
        // The assignment inside the condition keeps the pointer from the attempt that succeeded;
        // the second pair of parentheses marks it as meant and keeps the macro's argument in one
        // piece.
        QTRY_VERIFY((dialog = till.shell->window().findChild<StationEquipmentDialog*>()));
        QVERIFY(!dialog->findChild<QPushButton*>(u"pinpadButton"_s)->isEnabled());
        QVERIFY(dialog->findChild<QLabel*>(u"pinpadMissingText"_s));
        dialog->close();

        // The batch close opens with the stand-alone terminal's card to transcribe.
        frame->runAction(MenuAction::BatchClose);
        QWidget* batchClose = nullptr;
        QTRY_VERIFY((batchClose = till.shell->window().findChild<QWidget*>(u"batchCloseDialog"_s)));
        QVERIFY(batchClose->isVisible());
        // The card for typing in the terminal's figures must be there and the integrated one must
        // not: the method closes a batch, but no driver can do it from here.
        QVERIFY(batchClose->findChild<QWidget*>(u"transcribedCloseCard"_s));
        QVERIFY(!batchClose->findChild<QWidget*>(u"integratedCard"_s));
    }
};

// Makes a main function with a QApplication, which the widgets need. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestAppShell)
#include "test_app_shell.moc"
