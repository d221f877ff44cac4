/*
 * Builds the services that the front end shares and wires them to each other. The constructor runs
 * in dependency order: storage and pairing come first, then the backend client, fiscal and sync
 * parts, and last the session, the terminal context and the cash sessions that lean on them.
 * Services reach each other through references or callbacks into this object, so those must not be
 * used after it is destroyed. The remaining methods pack such callbacks into contexts for the
 * fiscal X, the daily Z and the boot, so those callers need not know the services behind them.
 */
#include "app/app_services.h"

#include "native/native_commands.h"
#include "native/pinpad_commands.h"
#include "platform/json_store.h"
#include "platform/secret_protector.h"
#include "sync/till_journal_upload.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace talmir {

Q_LOGGING_CATEGORY(lcServices, "talmir.services")

namespace {

// Used only when the setup brings no installer. Outside Windows it needs a live QCoreApplication,
// because the path of the running program is the file to replace.
std::unique_ptr<UpdateInstaller> platformInstaller()
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsPassiveInstaller>();
#else
    return std::make_unique<ReplaceProgramInstaller>(QCoreApplication::applicationFilePath());
#endif
}

// Lets a task run on by itself; its failure is logged, never thrown.
template <typename T> QCoro::Task<> runInBackgroundImpl(QCoro::Task<T> task)
{
    // The task is a by-value parameter, so the coroutine's frame owns it until it ends. Its
    // exception comes out at the co_await, where the catch can log it.
    try {
        co_await task;
    } catch (const std::exception& error) {
        qCInfo(lcServices) << "background work failed:" << error.what();
    }
}

// Dropping the returned task is fine: a QCoro coroutine starts at once and runs on after its task
// object is gone.
template <typename T> void runInBackground(QCoro::Task<T>&& task)
{
    runInBackgroundImpl(std::move(task));
}

} // namespace

void NoticesSink::notify(const sync::SyncNotice& notice)
{
    // Any kind other than Warning is shown as plain information.
    if (notice.kind == sync::SyncNotice::Kind::Warning)
        m_notices.warning(notice.text, notice.duration, notice.id);
    else
        m_notices.info(notice.text, notice.duration, notice.id);
}

// A clock or timers given in the setup are borrowed and must outlive this object; otherwise owned
// ones are made. m_clock reads m_ownClock and m_loadedAt reads m_clock, so the members must stay
// declared in that order.
AppServices::AppServices(AppSetup setup)
    : m_config(std::move(setup.config))
    , m_ownClock(setup.clock ? nullptr : std::make_unique<SystemClock>())
    , m_clock(setup.clock ? setup.clock : m_ownClock.get())
    , m_ownTimers(setup.timers ? nullptr : std::make_unique<sync::QtTimers>())
    , m_timers(setup.timers ? setup.timers : m_ownTimers.get())
    , m_random(setup.random ? std::move(setup.random) : sync::systemRandom())
    , m_loadedAt(m_clock->now())
{
    const QDir folder(m_config.dataFolder);
    const auto protector = setup.protector ? setup.protector : defaultSecretProtector();

    m_db = std::make_unique<db::Database>(folder.filePath(u"pos.db"_s));
    m_storage = std::make_unique<LocalStorage>(
        folder.filePath(QString::fromLatin1(LocalStorage::defaultFileName)), protector);
    const QString pairingPath = folder.filePath(QString::fromLatin1(JsonStore::pairingFile));
    // The path and the protector are captured by value, because the constructor's locals are gone
    // if the store calls this later.
    m_pairing
        = std::make_unique<PairingStore>([pairingPath, protector] { return openPairingFile(pairingPath, protector); });
    m_client = std::make_unique<BackendClient>(m_config.serverUrl, *m_storage, *m_pairing, setup.client);
    m_notices = std::make_unique<Notices>(*m_clock);
    m_cache = std::make_unique<QueryCache>(*m_clock);
    m_bus = std::make_unique<EventBus>();
    m_connectivity = std::make_unique<sync::Connectivity>(*m_clock);

    m_dispatcher = std::make_unique<native::Dispatcher>();
    // Without device commands the dispatcher still exists, since the fiscal station and the ticket
    // printer take a reference to it.
    if (setup.deviceCommands) {
        native::registerNativeCommands(*m_dispatcher, native::systemNativeCommandContext());
        native::registerPinpadCommands(*m_dispatcher, native::systemPinpadCommandContext());
    }
    m_agent = std::make_unique<AgentHttpClient>(setup.agentPort);

    m_installer = setup.installer ? std::move(setup.installer) : platformInstaller();
    m_updater = std::make_unique<Updater>(
        UpdaterSettings { m_config.updater.endpoint, m_config.updater.publicKey, m_config.version }, *m_installer);
    m_relauncher = setup.relauncher ? std::move(setup.relauncher) : std::make_unique<ProcessRelauncher>();

    m_terminals = std::make_unique<PairingService>(*m_client, *m_pairing, *m_db, *m_clock);
    // The fiscal station reaches the server only through these callbacks, which go by way of
    // m_terminals, created just before.
    fiscal::FiscalBindingServer fiscalServer;
    fiscalServer.fetchMyTerminal = [this] { return m_terminals->fetchMyTerminal(); };
    fiscalServer.bindFiscalPrinter = [this](QString serial) { return m_terminals->bindFiscalPrinter(serial); };
    m_fiscal = std::make_unique<fiscal::FiscalStation>(fiscal::FiscalStationContext { *m_dispatcher, *m_db, *m_clock,
        *m_timers, folder.filePath(QString::fromLatin1(JsonStore::fiscalFile)), std::move(fiscalServer) });
    m_fiscalPrinter = std::make_unique<FiscalPrinterSettings>(m_fiscal->store());
    m_ticketPrinter = std::make_unique<fiscal::TicketPrinter>(fiscal::TicketPrinterContext { *m_dispatcher, *m_db,
        *m_clock, folder.filePath(QString::fromLatin1(JsonStore::thermalFile)),
        [this]() -> std::optional<QString> {
            const auto pairing = m_pairing->getTerminalPairing();
            return pairing ? std::optional<QString>(pairing->branchId) : std::nullopt;
        },
        [this] { return m_terminals->fetchMyTerminal(); } });

    m_syncNotices = std::make_unique<NoticesSink>(*m_notices);
    m_syncContext = std::make_unique<sync::SyncContext>(sync::SyncContext {
        *m_db, *m_client, *m_clock, *m_connectivity, *m_syncNotices, [this] { return pairedTerminalId(); } });
    m_lots = std::make_unique<sync::LotPulls>(*m_syncContext);
    // The lots need the context and the context's stock refresh needs the lots, so this field is
    // filled in once both exist.
    m_syncContext->refreshStock = sync::stockRefreshWith(*m_lots);
    m_uploadRound = std::make_unique<sync::UploadRound>(*m_syncContext);
    m_cashiers = std::make_unique<sync::CashierList>(*m_syncContext);
    m_bootstrap = std::make_unique<sync::Bootstrap>(sync::BootstrapContext {
        *m_syncContext, *m_cashiers, m_taxes, *m_lots, [this] { return m_pairing->getCachedTenantSubdomain(); } });
    m_reachability = setup.reachability ? std::move(setup.reachability) : std::make_unique<sync::SystemReachability>();
    m_heartbeat = std::make_unique<sync::Heartbeat>(
        sync::HeartbeatContext { *m_cashiers, *m_connectivity, *m_timers, *m_reachability });
    m_uploadLoop = std::make_unique<sync::UploadLoop>(
        sync::UploadLoopContext { *m_uploadRound, *m_connectivity, *m_timers, m_random, m_cache.get() });

    m_session = std::make_unique<Session>(
        SessionContext { *m_storage, *m_client, *m_pairing, *m_db, *m_clock, m_notices.get() });
    m_terminalContext = std::make_unique<TerminalContext>(TerminalContextServices {
        *m_storage, *m_db, *m_client, *m_pairing, *m_terminals, [this] { return lastBootstrapAt(); } });
    // Connected here, before AppRoot can connect to the same signal. Qt runs directly connected
    // slots in connection order, so the terminal context learns of the sign-in before the root
    // chooses a page.
    QObject::connect(m_session.get(), &Session::userChanged, m_terminalContext.get(),
        [this] { m_terminalContext->setSignedIn(m_session->authenticated()); });
    QObject::connect(
        m_session.get(), &Session::signedOut, m_terminalContext.get(), [this] { m_terminalContext->clear(); });
    // A cashier the server no longer lists for this till is signed out, after the sale under way.
    m_cashiers->alRefrescarCajeros([session = QPointer<Session>(m_session.get())](const QSet<QString>& ids) {
        // The cashier list is built before the session and keeps this callback. The QPointer turns
        // null when the session is destroyed, so a later refresh does nothing.
        if (session)
            session->alRefrescarCajeros(ids);
    });

    cash::CashContext cashContext { *m_db, *m_client, *m_clock, *m_cache };
    // The selection is read when the upload is asked for, not now. No selection or an empty branch
    // id gives nullopt. The branch is held in the coroutine's frame, so changing the selection
    // midway does not alter the upload under way.
    cashContext.syncPendingTickets = [this]() -> QCoro::Task<> {
        const auto& selection = m_terminalContext->selection();
        const std::optional<QString> branch
            = selection && !selection->branch.id.isEmpty() ? std::optional(selection->branch.id) : std::nullopt;
        co_await m_uploadRound->syncPendingTickets(branch);
    };
    // Both callbacks must be set before the context is moved into the service below.
    cashContext.clearShiftAuth = [this] { m_session->clearShiftAuth(); };
    m_cashSessions = std::make_unique<cash::CashSessionService>(std::move(cashContext));
}

AppServices::~AppServices() = default;

namespace {

// A disabled printer still gives a target, with enabled false, so callers must check that flag and
// not just whether a value came back.
std::optional<cash::FiscalPrinterTarget> fiscalTarget(fiscal::FiscalPrinterStore& store)
{
    const fiscal::FiscalPrinterConfig config = store.getFiscalPrinterConfig();
    return cash::FiscalPrinterTarget { config.enabled, config.port };
}

// The port is taken by value so that it survives the suspension. Success needs both ok and a
// report: ok without one gives no raw report, only the result's message.
QCoro::Task<cash::FiscalXPrint> printX(fiscal::FiscalStation* station, QString port)
{
    const fiscal::FiscalReportResult result = co_await station->reports().printFiscalX(port);
    if (result.ok && result.report)
        co_return cash::FiscalXPrint { result.report->raw, {} };
    co_return cash::FiscalXPrint { std::nullopt, result.message };
}

// Turns the station's report into a reading. If the result says ok but carries no report, the
// reading's ok is false and its message is set, so the totals count only when ok is true.
QCoro::Task<cash::XReading> readX(fiscal::FiscalStation* station, QString port)
{
    const QString kind = u"X"_s;
    const fiscal::FiscalReportResult result = co_await station->reports().readFiscalReport(port, kind);
    cash::XReading reading;
    reading.ok = result.ok && result.report.has_value();
    if (reading.ok) {
        reading.totalSalesGross = result.report->totalSalesGross;
        reading.totalDevolution = result.report->totalDevolution;
        reading.machineSerial = result.report->machineSerial;
    } else {
        reading.message = result.message;
    }
    co_return reading;
}

} // namespace

// The callbacks hold a plain pointer to the station, so the context must not be used after these
// services are gone. Settings are read at each call, so a changed port is picked up.
cash::FiscalXContext AppServices::fiscalXContext()
{
    fiscal::FiscalStation* station = m_fiscal.get();
    cash::FiscalXContext context;
    context.settings = [station] { return fiscalTarget(station->store()); };
    context.printFiscalX = [station](QString port) { return printX(station, port); };
    return context;
}

cash::DailyZContext AppServices::dailyZContext()
{
    fiscal::FiscalStation* station = m_fiscal.get();
    BackendClient* client = m_client.get();
    db::Database* database = m_db.get();
    cash::DailyZContext context;
    context.settings = [station] { return fiscalTarget(station->store()); };
    context.machineState = [client] { return cash::fetchEstadoMaquinaFiscal(*client); };
    context.readX = [station](QString port) { return readX(station, port); };
    context.pairedSerial = [station] { return station->store().getPairedFiscalSerial(); };
    // Looked up at each call, so a till paired again later reports its new terminal.
    context.terminalId = [this] { return pairedTerminalId(); };
    context.lastDocument
        = [database](const data::MachineFilter& machine) { return cash::lastRecordedDocument(*database, machine); };
    return context;
}

// Both parts are needed, and a key made only of spaces counts as missing: "  " trims to empty and
// gives false.
bool AppServices::updatesConfigured() const
{
    return !m_config.updater.publicKey.trimmed().isEmpty() && m_config.updater.endpoint.isValid();
}

BootHooks AppServices::bootHooks()
{
    BootHooks hooks;
    hooks.loadTaxRates = [this] { m_taxes.loadTaxRates(*m_db); };
    hooks.loadSellByWeight = [this] { m_taxes.loadSellByWeight(*m_db); };
    hooks.startTillUploads = [this] { sync::subirLoPendienteDeLaCaja(*m_syncContext); };
    hooks.setIgtfFiscalMedium = [this](const QJsonValue& medium) { m_fiscalPrinter->setIgtfFiscalMedium(medium); };
    // The boot does not wait for this pull. It runs in the background and a failure ends in the
    // log, so the till can open without it.
    hooks.startBackgroundPull = [this](const QString& branchId, const QString& terminalId) {
        sync::BootstrapOptions options;
        options.branchId = branchId;
        options.terminalId = terminalId;
        runInBackground(m_bootstrap->runBootstrap(options));
    };
    return hooks;
}

// A failed read looks the same as no recorded bootstrap: the caller gets nullopt, not an
// exception.
std::optional<QString> AppServices::lastBootstrapAt()
{
    try {
        return sync::Bootstrap::getLastBootstrapAt(*m_db);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A pairing that cannot be read counts as no pairing, so the sync and daily Z callbacks that use
// this need to handle only nullopt.
std::optional<QString> AppServices::pairedTerminalId()
{
    try {
        if (const auto record = m_pairing->getTerminalPairing())
            return record->terminalId;
    } catch (const std::exception&) { }
    return std::nullopt;
}

} // namespace talmir
