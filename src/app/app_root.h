#pragma once

#include "app/boot_sequence.h"
#include "app/routes.h"
#include "app/screen_failure.h"
#include "app/splash_gate.h"
#include "core/liveness.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace talmir {

class AppServices;

// What the window shows.
enum class RootPage {
    Loading, // nothing yet
    Failed, // the error page
    Pairing, // an unpaired till: the pairing screen and nothing else
    Splash, // the guards wait for the session and the splash's minimum
    SignIn,
    Dashboard, // the main frame around the sales route
    NotFound,
};

QString rootPageName(RootPage page);

// The root of the front end: opens the local database, restores the pairing, and then keeps the page
// the window shows in step with the pairing, the session and the current address. A reload is a
// restart of the front end inside the process: the boot runs again and the splash counts afresh.
//
//     AppRoot root(services);
//     connect(&root, &AppRoot::pageChanged, view, &RootView::show);
//     root.start();
class AppRoot : public QObject
{
    Q_OBJECT

public:
    explicit AppRoot(AppServices& services, QObject* parent = nullptr);
    ~AppRoot() override;

    // Opens the database off the window's thread (a failure shows the error page, which offers to try
    // again) and runs the boot.
    void start();
    // The database could not be opened: the error page's "Reintentar".
    bool canRetryDatabase() const { return m_databaseFailed; }
    void retryDatabase();
    // Starts the front end again at `address`.
    void reload(const QString& address = paths::root);
    // Goes to `address` in place of the current one.
    void navigate(const QString& address);

    // The sign-in page's flow ended with a user: the guest guard may send them on now.
    void signInFinished();
    // The exit button: logout, the session check, and the route again (ends on the sign-in page).
    void logout();
    // The error page for a failure outside the frame's zones (logged with its details).
    void fail(const ScreenFailure& failure);

    RootPage page() const { return m_page; }
    const QString& address() const { return m_address; }
    PairingStatus pairingStatus() const;
    bool sessionDecided() const { return m_sessionDecided; }
    // The error page's texts: the failure's name (heading) and its message.
    const std::optional<ScreenFailure>& failure() const { return m_failure; }
    const LocalDbCheck& databaseCheck() const { return m_databaseCheck; }
    // What the splash says the front end is waiting for; empty when it waits for nothing in particular.
    const QString& waiting() const { return m_waiting; }
    AppServices& services() { return m_services; }

signals:
    void pageChanged(talmir::RootPage page);
    void waitingChanged(const QString& text);
    // The paired tree is up (heartbeat, upload loop) or down again.
    void pairedMounted();
    void pairedUnmounted();

private:
    void openDatabase();
    static QCoro::Task<> openDatabaseFlow(AppRoot* self, Liveness::Watch watch);
    void boot();
    void startSession();
    void prefetchCashSession();
    void updateWaiting();
    void onPairingStatus(PairingStatus status);
    void evaluate();
    void setPage(RootPage page);
    void unmountPaired();
    std::optional<QString> selectedBranch();
    static QCoro::Task<> decideSession(AppRoot* self, Liveness::Watch watch, quint64 generation);
    static QCoro::Task<> logoutFlow(AppRoot* self, Liveness::Watch watch);

    AppServices& m_services;
    std::unique_ptr<BootSequence> m_boot;
    std::unique_ptr<SplashGate> m_gate;
    QString m_address = paths::root;
    RootPage m_page = RootPage::Loading;
    LocalDbCheck m_databaseCheck;
    std::optional<ScreenFailure> m_failure;
    bool m_started = false;
    bool m_paired = false;
    bool m_sessionDecided = false;
    bool m_signInFlowDone = false;
    bool m_reloadQueued = false;
    // What the boot waits for, for the splash to say; the session and the terminal are asked together.
    bool m_openingDatabase = false;
    bool m_databaseFailed = false;
    bool m_askingTerminal = false;
    bool m_askingSession = false;
    bool m_sessionStarted = false;
    QString m_waiting;
    QFuture<LocalDbCheck> m_databaseOpen;
    quint64 m_generation = 0;
    Liveness m_liveness;
};

} // namespace talmir

Q_DECLARE_METATYPE(talmir::RootPage)
