#pragma once

// The layer between the drawer's screens and everything that stores a shift: the back-end server,
// the till's mirror of the terminal's shift, the queue of cash operations done without a connection,
// the till's ledger of drawer movements and its snapshot of the movements the server holds. It opens,
// moves and closes shifts and gives the X report, online when the server answers and offline when it
// cannot be reached (no answer, or status 500 and above); any other refusal shows the server's message.
//
//     const auto opened = co_await cash.openCashSession(request);      // {online, clientUuid, session}
//     co_await cash.recordCashMovement(opened.session.id, deposit);   // {online}
//     const auto closed = co_await cash.closeCashSession({ id, terminal, branch, closing });
//
// Every operation takes the shift's id as the till knows it: the server's, or the client id of a shift
// opened offline, which the upload of its opening re-keys.

#include "cash/cash_session.h"
#include "cash/current_session.h"
#include "core/cash_session_keys.h"
#include "core/query_cache.h"
#include "core/single_flight.h"
#include "data/cash_repository.h"

#include <QDateTime>
#include <QHash>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace talmir {
class BackendClient;
namespace db {
class Database;
}
} // namespace talmir

namespace talmir::cash {

inline const QString TERMINAL_NO_CACHEADO
    = QStringLiteral("Terminal no cacheado localmente; primer arranque requiere internet.");
inline const QString CIERRE_ANTERIOR_SIN_SUBIR = QStringLiteral(
    "El cierre del turno anterior de esta caja todavía no subió al servidor. Se está enviando ahora: espere unos "
    "segundos y vuelva a tocar «Abrir sesión».");

inline constexpr std::chrono::milliseconds kCurrentSessionFresh { 10'000 };
inline constexpr std::chrono::milliseconds kXReportFresh { 5'000 };
// The current-session query refreshes the drawer's snapshot at most this often.
inline constexpr std::chrono::milliseconds kSnapshotEvery { 300'000 };

// What the service works with, handed in once. Everything referred to outlives the service.
struct CashContext
{
    db::Database& db;
    BackendClient& client;
    const Clock& clock;
    QueryCache& cache;
    // A new random UUID (version 4) for each client-made id; none: the platform's generator.
    std::function<QString()> newUuid {};
    // One upload pass of every queue, shared with one already running; none: nothing is uploaded.
    std::function<QCoro::Task<>()> syncPendingTickets {};
    // Clears the shift's authorisation stamp; every close calls it.
    std::function<void()> clearShiftAuth {};
    // The shift's offline documents for the local X report; none: the till's own (cached and queued).
    data::OfflineDocumentsLoader offlineDocuments {};
};

// The closing of one shift.
struct CloseInput
{
    QString id; // the shift as the till knows it
    QString terminalId;
    QString branchId;
    CashCloseRequest payload;
};

class CashSessionService : public QObject
{
    Q_OBJECT

public:
    explicit CashSessionService(CashContext context, QObject* parent = nullptr);
    ~CashSessionService() override;

    // The terminal's open shift, or none. The server's answer is mirrored ("synced"); a shift the
    // server no longer reports is forgotten unless it was opened offline and has not gone up; a close
    // done offline and waiting to go up makes the server's shift count as closed. Without the server
    // the mirror answers.
    QCoro::Task<std::optional<CashSession>> fetchCurrentCashSession(QString terminalId);

    // Opens a shift: online (mirrored "synced"), adopting the server's open shift after a 409, or
    // offline with a client id (mirrored "pending" and queued). Nothing is invalidated on success: the
    // opening screen does it once the opening bills are recorded.
    QCoro::Task<OpenOutcome> openCashSession(CashOpenRequest request);

    // Closes a shift online, or offline behind the queue when what changes its totals has not gone up
    // after one upload pass, or offline when the server cannot be reached.
    QCoro::Task<CloseOutcome> closeCashSession(CloseInput input);

    // A cash deposit or payout. It lands in the till's ledger exactly once, online or queued; a shift
    // whose opening is still queued queues it without asking the server.
    QCoro::Task<MovementOutcome> recordCashMovement(QString sessionId, CashMovementRequest request);

    // The shift's X report from the server; the till's own computation (offline) when the server cannot
    // be reached and the till knows the shift.
    QCoro::Task<XReport> fetchXReport(QString sessionId);

    // The drawer's account for the payment screens: the till's own computation, else the server's report
    // (whose failure is thrown).
    QCoro::Task<XReport> gavetaDeLaCaja(QString sessionId);

    // Refreshes the server's snapshot of the shift's movements: one flight per shift; with `siTieneMasDe`,
    // nothing when the last good refresh of that shift is younger. Never fails.
    QCoro::Task<> refrescarFotoDeLaGaveta(
        QString sessionId, std::optional<std::chrono::milliseconds> siTieneMasDe = std::nullopt);

    // A close of the terminal that still has to go up (pending or syncing). A close the server refused
    // is not one: it must not hold the till's next shift. A failing read counts as none.
    bool hasQueuedClose(const QString& terminalId);

    // Screens follow these; the current session is cached as its JSON record (empty: none), the
    // reports as XReport.
    QueryObserver* useCurrentCashSessionQuery(const QString& terminalId, QObject* parent);
    QueryObserver* useXReportQuery(const QString& sessionId, QObject* parent);
    QueryObserver* useGavetaDeLaCaja(const QString& sessionId, QObject* parent);

    CashContext& context() { return m_context; }
    // No refresh or upload pass that the service started by itself is still running.
    bool isIdle() const;

private:
    CurrentSessionContext currentSessionContext();
    QString newUuid() const;
    QString nowIso() const;
    void mirror(const CashSession& session, const QString& terminalId, const QString& syncStatus);
    QCoro::Task<OpenOutcome> adoptAfterConflict(CashOpenRequest request, std::exception_ptr conflict);
    // The shift under the opening's own id, queued with `queued` as the body the queue sends.
    OpenOutcome openOffline(const CashOpenRequest& request, const QString& clientUuid, const QJsonObject& queued);
    CloseOutcome closeOffline(const CloseInput& input, const QJsonObject& body, const QString& clientUuid, bool behind);
    void startUploadPass();
    void startSnapshotRefresh(const QString& sessionId, std::optional<std::chrono::milliseconds> siTieneMasDe);
    QCoro::Task<> refreshSnapshot(QString sessionId);
    std::optional<XReport> localXReport(const QString& sessionId);
    void invalidateDrawer();

    CashContext m_context;
    QHash<QString, std::shared_ptr<SingleFlight<void>>> m_refreshes;
    QHash<QString, QDateTime> m_lastRefresh;
    std::shared_ptr<int> m_detached = std::make_shared<int>(0);
};

// The session a current-session observer holds, or none.
std::optional<CashSession> currentSessionOf(const QueryObserver& observer);

// The first UUID (8-4-4-4-12 hexadecimal digits, either case) in a text, or an empty text.
QString firstUuidIn(const QString& text);

} // namespace talmir::cash
