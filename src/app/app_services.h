#pragma once

#include "app/application_config.h"
#include "app/boot_sequence.h"
#include "app/fiscal_printer_settings.h"
#include "cash/cash_session_service.h"
#include "cash/daily_z_check.h"
#include "cash/fiscal_x_print.h"
#include "core/backend_client.h"
#include "core/event_bus.h"
#include "core/notices.h"
#include "core/pairing_store.h"
#include "core/query_cache.h"
#include "db/database.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/ticket_printer.h"
#include "native/dispatcher.h"
#include "platform/agent_http_client.h"
#include "platform/clock.h"
#include "platform/local_storage.h"
#include "platform/relauncher.h"
#include "platform/updater.h"
#include "station/pairing.h"
#include "station/session.h"
#include "station/terminal_context.h"
#include "sync/bootstrap.h"
#include "sync/cashier_list.h"
#include "sync/connectivity.h"
#include "sync/heartbeat.h"
#include "sync/lot_pull.h"
#include "sync/notice_sink.h"
#include "sync/random_source.h"
#include "sync/reachability.h"
#include "sync/sync_context.h"
#include "sync/tax_settings.h"
#include "sync/timers.h"
#include "sync/upload_loop.h"
#include "sync/upload_round.h"

#include <memory>
#include <optional>

namespace talmir {

// How the program's services are made. The program takes the defaults; tests hand in their clock,
// timers, secrets and server.
struct AppSetup
{
    ApplicationConfig config;
    const Clock* clock = nullptr; // none: the system clock
    sync::Timers* timers = nullptr; // none: Qt's timers
    sync::RandomSource random; // empty: the process's generator
    BackendClientSettings client;
    std::shared_ptr<SecretProtector> protector; // empty: the platform's
    bool deviceCommands = true; // the 13 native commands on the dispatcher
    quint16 agentPort = AgentHttpClient::agentPort; // the card-terminal agent's port on the loopback
    std::unique_ptr<UpdateInstaller> installer; // empty: the platform's
    std::unique_ptr<Relauncher> relauncher; // empty: this program, started again
    std::unique_ptr<sync::NetworkReachability> reachability; // empty: the platform's network information
};

// The uploads' notices on the till's notices.
class NoticesSink final : public sync::NoticeSink
{
public:
    explicit NoticesSink(Notices& notices)
        : m_notices(notices)
    { }
    void notify(const sync::SyncNotice& notice) override;

private:
    Notices& m_notices;
};

// The till's services for the life of the process, made once and in this order: the database (opened
// at its first statement), the local storage, the pairing, the back-end client, the notices, the query
// cache, the event bus, the connectivity state, the device commands, the card-terminal agent client,
// the updater and the pairing calls; then the uploads and pulls with their loops, the session and the
// terminal context. Throws when the
// local storage cannot be read (StoreError), with its Spanish text.
class AppServices
{
public:
    explicit AppServices(AppSetup setup);
    ~AppServices();

    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    const ApplicationConfig& config() const { return m_config; }
    const Clock& clock() const { return *m_clock; }
    sync::Timers& timers() { return *m_timers; }
    const sync::RandomSource& random() const { return m_random; }
    // When the front end loaded (the splash counts from here); renewed by a reload.
    QDateTime loadedAt() const { return m_loadedAt; }
    void markLoaded() { m_loadedAt = m_clock->now(); }

    db::Database& db() { return *m_db; }
    LocalStorage& storage() { return *m_storage; }
    PairingStore& pairing() { return *m_pairing; }
    BackendClient& client() { return *m_client; }
    Notices& notices() { return *m_notices; }
    QueryCache& cache() { return *m_cache; }
    EventBus& bus() { return *m_bus; }
    sync::Connectivity& connectivity() { return *m_connectivity; }
    native::Dispatcher& dispatcher() { return *m_dispatcher; }
    AgentHttpClient& agent() { return *m_agent; }
    Updater& updater() { return *m_updater; }
    Relauncher& relauncher() { return *m_relauncher; }
    PairingService& terminals() { return *m_terminals; }
    FiscalPrinterSettings& fiscalPrinter() { return *m_fiscalPrinter; }
    // The fiscal printer's store, queue, binding, emission and recovery, shared by every screen.
    fiscal::FiscalStation& fiscal() { return *m_fiscal; }
    // The receipt printer: every paper that is not a fiscal document, under the branch's header.
    fiscal::TicketPrinter& ticketPrinter() { return *m_ticketPrinter; }
    sync::NoticeSink& syncNotices() { return *m_syncNotices; }
    sync::SyncContext& syncContext() { return *m_syncContext; }
    sync::UploadRound& uploadRound() { return *m_uploadRound; }
    sync::TaxSettings& taxes() { return m_taxes; }
    sync::CashierList& cashiers() { return *m_cashiers; }
    sync::LotPulls& lots() { return *m_lots; }
    sync::Bootstrap& bootstrap() { return *m_bootstrap; }
    sync::NetworkReachability& reachability() { return *m_reachability; }
    // Mounted while the till is paired: the probe of the server and the uploads of what is queued.
    sync::Heartbeat& heartbeat() { return *m_heartbeat; }
    sync::UploadLoop& uploadLoop() { return *m_uploadLoop; }
    // One session and one terminal context for the process: flows of the screens hold on to them, so
    // they outlive every screen. While unpaired the session holds nobody.
    Session& session() { return *m_session; }
    TerminalContext& terminalContext() { return *m_terminalContext; }
    // The drawer's shifts: opened, moved and closed online or queued; its uploads go with the round's.
    cash::CashSessionService& cashSessions() { return *m_cashSessions; }
    // The fiscal printer's X report as the drawer prints it, and the daily Z check's readings.
    cash::FiscalXContext fiscalXContext();
    cash::DailyZContext dailyZContext();

    // What the boot sets going once the till is known to be paired.
    BootHooks bootHooks();

    // The oldest pull moment of the main reference tables; none before the first pull.
    std::optional<QString> lastBootstrapAt();

    // Whether updates can be checked at all: a public key to check them with is configured.
    bool updatesConfigured() const;
    // The terminal id of the stored pairing; none while unpaired or unreadable.
    std::optional<QString> pairedTerminalId();

private:
    ApplicationConfig m_config;
    std::unique_ptr<SystemClock> m_ownClock;
    const Clock* m_clock;
    std::unique_ptr<sync::QtTimers> m_ownTimers;
    sync::Timers* m_timers;
    sync::RandomSource m_random;
    QDateTime m_loadedAt;

    std::unique_ptr<db::Database> m_db;
    std::unique_ptr<LocalStorage> m_storage;
    std::unique_ptr<PairingStore> m_pairing;
    std::unique_ptr<BackendClient> m_client;
    std::unique_ptr<Notices> m_notices;
    std::unique_ptr<QueryCache> m_cache;
    std::unique_ptr<EventBus> m_bus;
    std::unique_ptr<sync::Connectivity> m_connectivity;
    std::unique_ptr<native::Dispatcher> m_dispatcher;
    std::unique_ptr<AgentHttpClient> m_agent;
    std::unique_ptr<UpdateInstaller> m_installer;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<Relauncher> m_relauncher;
    std::unique_ptr<PairingService> m_terminals;
    std::unique_ptr<fiscal::FiscalStation> m_fiscal;
    std::unique_ptr<FiscalPrinterSettings> m_fiscalPrinter;
    std::unique_ptr<fiscal::TicketPrinter> m_ticketPrinter;
    std::unique_ptr<NoticesSink> m_syncNotices;
    std::unique_ptr<sync::SyncContext> m_syncContext;
    std::unique_ptr<sync::LotPulls> m_lots;
    std::unique_ptr<sync::UploadRound> m_uploadRound;
    sync::TaxSettings m_taxes;
    std::unique_ptr<sync::CashierList> m_cashiers;
    std::unique_ptr<sync::Bootstrap> m_bootstrap;
    std::unique_ptr<sync::NetworkReachability> m_reachability;
    std::unique_ptr<sync::Heartbeat> m_heartbeat;
    std::unique_ptr<sync::UploadLoop> m_uploadLoop;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<TerminalContext> m_terminalContext;
    std::unique_ptr<cash::CashSessionService> m_cashSessions;
};

} // namespace talmir
