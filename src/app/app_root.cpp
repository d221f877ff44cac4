#include "app/app_root.h"

#include "app/app_services.h"
#include "app/current_cash_session.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcRoot, "talmir.root")

namespace {

// Starts a query without waiting for it; its failure is the query's own to report.
QCoro::Task<> prefetch(QueryCache& cache, QueryKey key, QueryFn fetcher)
{
    try {
        co_await cache.fetchQuery(std::move(key), std::move(fetcher));
    } catch (const std::exception& error) {
        qCInfo(lcRoot) << "prefetch failed:" << error.what();
    }
}

} // namespace

QString rootPageName(RootPage page)
{
    switch (page) {
    case RootPage::Loading:
        return u"loading"_s;
    case RootPage::Failed:
        return u"failed"_s;
    case RootPage::Pairing:
        return u"pairing"_s;
    case RootPage::Splash:
        return u"splash"_s;
    case RootPage::SignIn:
        return u"sign-in"_s;
    case RootPage::Dashboard:
        return u"dashboard"_s;
    case RootPage::NotFound:
        return u"not-found"_s;
    }
    return {};
}

AppRoot::AppRoot(AppServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
    Session& session = services.session();
    connect(&session, &Session::userChanged, this, &AppRoot::evaluate);
    // The server no longer takes the till's key: the front end starts again, on the pairing screen.
    connect(&services.client(), &BackendClient::terminalUnpaired, this, [this] { reload(); });
    // The upload loop works for the selected branch (its stock refresh needs one).
    connect(&services.terminalContext(), &TerminalContext::selectionChanged, this, [this] {
        if (m_paired)
            m_services.uploadLoop().start(selectedBranch());
    });
}

std::optional<QString> AppRoot::selectedBranch()
{
    const auto& selection = m_services.terminalContext().selection();
    if (!selection || selection->branch.id.isEmpty())
        return std::nullopt;
    return selection->branch.id;
}

AppRoot::~AppRoot()
{
    m_liveness.end();
    // The database outlives the root, but not for long: an open still running ends first.
    m_databaseOpen.waitForFinished();
}

PairingStatus AppRoot::pairingStatus() const
{
    return m_boot ? m_boot->status() : PairingStatus::Loading;
}

void AppRoot::start()
{
    if (m_started)
        return;
    m_started = true;
    openDatabase();
}

void AppRoot::retryDatabase()
{
    if (!m_databaseFailed || m_openingDatabase)
        return;
    m_databaseFailed = false;
    m_failure.reset();
    setPage(RootPage::Loading);
    openDatabase();
}

void AppRoot::openDatabase()
{
    m_openingDatabase = true;
    updateWaiting();
    openDatabaseFlow(this, m_liveness.watch());
}

QCoro::Task<> AppRoot::openDatabaseFlow(AppRoot* self, Liveness::Watch watch)
{
    // The first open applies the migrations, seconds on a large catalogue: off the window's thread, so the
    // splash keeps saying what is going on. Nothing else touches the database before the boot.
    db::Database* db = &self->m_services.db();
    self->m_databaseOpen = QtConcurrent::run([db] { return checkLocalDatabase(*db); });
    const LocalDbCheck check = co_await self->m_databaseOpen;
    if (watch.ended())
        co_return;
    self->m_openingDatabase = false;
    self->m_databaseCheck = check;
    if (!check.ok) {
        self->m_databaseFailed = true;
        self->m_failure = ScreenFailure { u"Base de datos local"_s, check.message, check.details };
        self->updateWaiting();
        self->setPage(RootPage::Failed);
        co_return;
    }
    self->boot();
}

void AppRoot::updateWaiting()
{
    QString text;
    if (m_openingDatabase)
        text = u"Preparando la base de datos de esta caja…"_s;
    else if (m_askingTerminal && m_askingSession)
        text = u"Consultando esta caja y la sesión del cajero con el servidor…"_s;
    else if (m_askingTerminal)
        text = u"Consultando esta caja con el servidor…"_s;
    else if (m_askingSession)
        text = u"Recuperando la sesión del cajero…"_s;
    if (text == m_waiting)
        return;
    m_waiting = text;
    emit waitingChanged(text);
}

void AppRoot::reload(const QString& address)
{
    if (!m_started || m_failure)
        return;
    m_address = address.isEmpty() ? paths::root : address;
    // Started from inside a flow or a signal of what is about to go: the restart comes right after.
    if (m_reloadQueued)
        return;
    m_reloadQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_reloadQueued = false;
        qCInfo(lcRoot).noquote() << "reload at" << m_address;
        // A reload is a new load: the splash counts from here. The first boot counts from the start.
        m_services.markLoaded();
        boot();
    });
}

void AppRoot::boot()
{
    ++m_generation;
    unmountPaired();
    m_gate.reset();
    m_sessionDecided = false;
    m_signInFlowDone = false;
    m_sessionStarted = false;
    m_askingSession = false;
    m_askingTerminal = false;
    updateWaiting();
    setPage(RootPage::Loading);

    m_boot = std::make_unique<BootSequence>(BootContext {
        m_services.pairing(), m_services.storage(), m_services.terminals(), m_services.db(), m_services.bootHooks() });
    connect(m_boot.get(), &BootSequence::statusChanged, this, &AppRoot::onPairingStatus);
    // The server is asked about the terminal, the session and the shift at once: a server that does not
    // answer costs one wait, not three in a row.
    connect(m_boot.get(), &BootSequence::keyFound, this, [this] {
        m_askingTerminal = true;
        startSession();
        prefetchCashSession();
        updateWaiting();
    });
    m_boot->start();
}

void AppRoot::startSession()
{
    if (m_sessionStarted)
        return;
    m_sessionStarted = true;
    m_askingSession = true;
    updateWaiting();
    decideSession(this, m_liveness.watch(), m_generation);
}

void AppRoot::prefetchCashSession()
{
    // Only for a cashier whose session comes back: the frame, and its shift, follow at once.
    const auto& selection = m_services.terminalContext().selection();
    if (!selection || selection->terminal.id.isEmpty() || !m_services.session().getAccessToken())
        return;
    const QString terminalId = selection->terminal.id;
    auto* client = &m_services.client();
    auto* db = &m_services.db();
    const std::function<QCoro::Task<QJsonObject>()> read = [client, db, terminalId]() -> QCoro::Task<QJsonObject> {
        const auto session = co_await fetchCurrentCashSession(*client, *db, terminalId);
        co_return session.value_or(QJsonObject());
    };
    // The frame's own query of the shift joins this one when it mounts.
    prefetch(m_services.cache(), currentCashSessionKey(terminalId), QueryCache::erase(read));
}

void AppRoot::onPairingStatus(PairingStatus status)
{
    m_askingTerminal = false;
    updateWaiting();
    if (status == PairingStatus::Unpaired) {
        // No session exists on this path: one left from before is dropped (its keys are gone already).
        m_services.session().start();
        m_services.terminalContext().clear();
        setPage(RootPage::Pairing);
        return;
    }
    if (status != PairingStatus::Paired)
        return;
    m_paired = true;
    m_gate = std::make_unique<SplashGate>(m_services.clock(), m_services.timers(), m_services.loadedAt());
    connect(m_gate.get(), &SplashGate::minimumReached, this, &AppRoot::evaluate);
    m_services.heartbeat().start();
    m_services.uploadLoop().start(selectedBranch());
    emit pairedMounted();
    startSession();
    evaluate();
}

QCoro::Task<> AppRoot::decideSession(AppRoot* self, Liveness::Watch watch, quint64 generation)
{
    try {
        co_await self->m_services.session().start();
    } catch (const std::exception& error) {
        qCWarning(lcRoot) << "session not restored:" << error.what();
    }
    if (watch.ended() || generation != self->m_generation)
        co_return;
    self->m_askingSession = false;
    self->updateWaiting();
    self->m_sessionDecided = true;
    self->evaluate();
}

void AppRoot::unmountPaired()
{
    if (!m_paired)
        return;
    m_paired = false;
    m_services.heartbeat().stop();
    m_services.uploadLoop().stop();
    emit pairedUnmounted();
}

void AppRoot::navigate(const QString& address)
{
    m_address = address;
    evaluate();
}

void AppRoot::signInFinished()
{
    m_signInFlowDone = true;
    // The flow that said so is still unwinding its emit: the guard looks right after.
    QTimer::singleShot(0, this, &AppRoot::evaluate);
}

void AppRoot::logout()
{
    logoutFlow(this, m_liveness.watch());
}

QCoro::Task<> AppRoot::logoutFlow(AppRoot* self, Liveness::Watch watch)
{
    Session& session = self->m_services.session();
    try {
        co_await session.logout();
        co_await session.checkUserSession();
    } catch (const std::exception& error) {
        qCWarning(lcRoot) << "Logout failed" << error.what();
    }
    if (!watch.ended())
        self->evaluate();
}

void AppRoot::fail(const ScreenFailure& failure)
{
    qCCritical(lcRoot).noquote() << "error page:" << failure.name << failure.message << failure.stack;
    m_failure = failure;
    setPage(RootPage::Failed);
}

void AppRoot::evaluate()
{
    if (m_failure || !m_paired)
        return;
    const RouteDecision route = resolveRoute(m_address, m_services.session().authenticated());
    if (route.page == RoutePage::NotFound) {
        setPage(RootPage::NotFound);
        return;
    }
    // The guards wait for the session's decision and the splash's minimum.
    if (!m_sessionDecided || m_services.session().loading() || !m_gate || !m_gate->passes(false)) {
        setPage(RootPage::Splash);
        return;
    }
    if (route.redirects()) {
        if (route.reload) {
            // A sign-in in progress finishes on its page before the front end starts again.
            if (m_page == RootPage::SignIn && !m_signInFlowDone)
                return;
            reload(route.redirect);
            return;
        }
        m_address = route.redirect;
        evaluate();
        return;
    }
    setPage(route.page == RoutePage::SignIn ? RootPage::SignIn : RootPage::Dashboard);
}

void AppRoot::setPage(RootPage page)
{
    if (m_page == page)
        return;
    m_page = page;
    qCInfo(lcRoot).noquote() << "page" << rootPageName(page) << m_address;
    emit pageChanged(page);
}

} // namespace talmir
