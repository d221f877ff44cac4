#include "app/app_root.h"

#include "app/app_services.h"

#include <QLoggingCategory>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcRoot, "talmir.root")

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
    *m_alive = false;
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
    m_databaseCheck = checkLocalDatabase(m_services.db());
    if (!m_databaseCheck.ok) {
        m_failure = ScreenFailure { u"Base de datos local"_s, m_databaseCheck.message, m_databaseCheck.details };
        setPage(RootPage::Failed);
        return;
    }
    boot();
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
    setPage(RootPage::Loading);

    m_boot = std::make_unique<BootSequence>(BootContext {
        m_services.pairing(), m_services.storage(), m_services.terminals(), m_services.db(), m_services.bootHooks() });
    connect(m_boot.get(), &BootSequence::statusChanged, this, &AppRoot::onPairingStatus);
    m_boot->start();
}

void AppRoot::onPairingStatus(PairingStatus status)
{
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
    decideSession(this, m_alive, m_generation);
    evaluate();
}

QCoro::Task<> AppRoot::decideSession(AppRoot* self, std::shared_ptr<bool> alive, quint64 generation)
{
    try {
        co_await self->m_services.session().start();
    } catch (const std::exception& error) {
        qCWarning(lcRoot) << "session not restored:" << error.what();
    }
    if (!*alive || generation != self->m_generation)
        co_return;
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
    logoutFlow(this, m_alive);
}

QCoro::Task<> AppRoot::logoutFlow(AppRoot* self, std::shared_ptr<bool> alive)
{
    Session& session = self->m_services.session();
    try {
        co_await session.logout();
        co_await session.checkUserSession();
    } catch (const std::exception& error) {
        qCWarning(lcRoot) << "Logout failed" << error.what();
    }
    if (*alive)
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
