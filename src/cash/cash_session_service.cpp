/*
 * Opens and closes a till's shift and records its cash movements, trying the server first and
 * falling back to a local queue. Each operation gets one client uuid, used as the idempotency key
 * online and as the name of the queued copy, so a repeat after a lost answer can be recognised. A
 * failure that is not retryable goes to the caller; a retryable one ends in a database transaction
 * that writes the local rows and the queue entry together. X reports come from the server or from
 * the local ledger, which detached snapshot refreshes supplement with the server's movements.
 * Screens follow all this through query observers, whose cache keys are invalidated when the
 * drawer changes.
 */
#include "cash/cash_session_service.h"

#include "cash/current_session.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "data/branches_repository.h"
#include "data/offline_drawer_documents.h"
#include "data/sync_marks_repository.h"
#include "data/till_values.h"
#include "sync/synced_queries.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcCash, "talmir.cash")

namespace talmir::cash {

namespace {

// The first three are written as the kind of a queued operation and the last two as the sync
// status of the mirrored shift. They are stored values, so changing one would leave existing rows
// unmatched.
const QString kOpen = u"open"_s;
const QString kClose = u"close"_s;
const QString kMovement = u"movement"_s;
const QString kSynced = u"synced"_s;
const QString kPending = u"pending"_s;

// Lets a task run on by itself; its failure is only logged. `running` counts it while it runs.
template <typename T> QCoro::Task<> runDetached(QCoro::Task<T> task, const char* what, std::shared_ptr<int> running)
{
    // The task and the counter are taken by value, so both live in this coroutine's frame and the
    // counter outlives the service if the task does.
    ++*running;
    try {
        co_await task;
    } catch (const std::exception& error) {
        qCInfo(lcCash) << what << "failed:" << error.what();
    }
    --*running;
}

// The key is the operation's client uuid. The queued copy must carry the same one, or the server
// would take the second sending for a new operation.
RequestOptions withKey(const QString& key)
{
    RequestOptions options;
    options.headers.append({ "Idempotency-Key", key.toUtf8() });
    return options;
}

RequestOptions forTerminal(const QString& terminalId)
{
    RequestOptions options;
    options.query.append({ u"terminalId"_s, terminalId });
    return options;
}

// What the log may carry of a failed request: status, message, code and the server's answer.
void logFailure(const char* what, const std::exception_ptr& failure)
{
    // Rethrown only to learn its type. Status 0 in the log means that no response came, and the
    // body is cut at 2000 bytes.
    try {
        std::rethrow_exception(failure);
    } catch (const BackendError& error) {
        const auto& response = error.response();
        qCWarning(lcCash).noquote() << what << "status" << (response ? response->status : 0) << "message"
                                    << error.message() << "code" << error.code() << "data"
                                    << (response ? QString::fromUtf8(response->body.left(2000)) : QString());
    } catch (const std::exception& error) {
        qCWarning(lcCash).noquote() << what << error.what();
    }
}

// Builds the error for a rule this service enforces itself; the message is the Spanish text meant
// for the cashier.
ChainedError refusal(const QString& message)
{
    return ChainedError(message);
}

// NaN and infinity have no JSON number, so a movement carrying one is refused before its body is
// built.
bool finite(double value)
{
    return std::isfinite(value);
}

} // namespace

// The first match wins and may stand anywhere in the text. adoptAfterConflict uses it to pull the
// open shift's id out of a conflict message.
QString firstUuidIn(const QString& text)
{
    static const QRegularExpression uuid(
        u"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"_s);
    const auto match = uuid.match(text);
    return match.hasMatch() ? match.captured(0) : QString();
}

// The current-shift query stores an empty object for "no shift", so that and a result not yet
// loaded both give none here.
std::optional<CashSession> currentSessionOf(const QueryObserver& observer)
{
    const auto record = observer.value<QJsonObject>();
    if (!record || record->isEmpty())
        return std::nullopt;
    return CashSession::fromJson(*record);
}

CashSessionService::CashSessionService(CashContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
{
    // Documents given by the caller win; the database-backed ones are only the default.
    if (!m_context.offlineDocuments)
        m_context.offlineDocuments = data::offlineDrawerDocuments(m_context.db);
}

CashSessionService::~CashSessionService() = default;

QString CashSessionService::newUuid() const
{
    if (m_context.newUuid)
        return m_context.newUuid();
    // QUuid puts braces around the text by default; they are dropped so the id has the plain
    // 8-4-4-4-12 form.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// UTC with milliseconds, from the injected clock, so the times sent and stored do not depend on
// the till's time zone.
QString CashSessionService::nowIso() const
{
    return m_context.clock.now().toUTC().toString(Qt::ISODateWithMs);
}

CurrentSessionContext CashSessionService::currentSessionContext()
{
    // The callback may run after the service is gone, so it holds a guarded pointer. The interval
    // it passes stops frequent reads of the current shift from fetching the snapshot each time.
    QPointer<CashSessionService> self(this);
    CurrentSessionContext current { m_context.db, m_context.client, m_context.clock };
    current.onServerShift = [self](const QString& sessionId) {
        if (self)
            self->startSnapshotRefresh(sessionId, kSnapshotEvery);
    };
    return current;
}

bool CashSessionService::hasQueuedClose(const QString& terminalId)
{
    // The cash:: prefix is needed: inside the class the bare name finds this member, which hides
    // the free function.
    return cash::hasQueuedClose(m_context.db, terminalId);
}

void CashSessionService::mirror(const CashSession& session, const QString& terminalId, const QString& syncStatus)
{
    mirrorCashSession(m_context.db, m_context.clock, session, terminalId, syncStatus);
}

void CashSessionService::invalidateDrawer()
{
    // An operation may change both the drawer and the number of pending uploads, so both keys go
    // stale together.
    m_context.cache.invalidate(cashSessionKeys::all());
    m_context.cache.invalidate(sync::pendingCountQueryKey);
}

// Starts the pass without waiting, so the caller can refuse at once while the queue goes up.
// Without an upload function nothing happens.
void CashSessionService::startUploadPass()
{
    if (m_context.syncPendingTickets)
        runDetached(m_context.syncPendingTickets(), "upload pass", m_detached);
}

// Counts only detached work, meaning upload passes and snapshot refreshes; an operation a caller
// is awaiting does not show here.
bool CashSessionService::isIdle() const
{
    return *m_detached == 0;
}

// ---- current session ------------------------------------------------------------------------------

QCoro::Task<std::optional<CashSession>> CashSessionService::fetchCurrentCashSession(QString terminalId)
{
    // Kept as a named local so that it stays in this coroutine's frame until the awaited call
    // ends.
    const CurrentSessionContext current = currentSessionContext();
    co_return co_await cash::fetchCurrentCashSession(current, terminalId);
}

// ---- opening --------------------------------------------------------------------------------------

QCoro::Task<OpenOutcome> CashSessionService::openCashSession(CashOpenRequest request)
{
    // The checks run before a uuid is made or anything is sent, so a refused opening leaves no
    // trace. A zero float is allowed; only negative amounts are refused.
    if (request.terminalId.trimmed().isEmpty())
        throw refusal(u"No hay una caja seleccionada para abrir la jornada."_s);
    if (request.openingAmountBs < 0)
        throw refusal(u"El monto en bolívares no puede ser negativo"_s);
    if (request.openingAmountUsd < 0 || request.openingAmountEur < 0)
        throw refusal(u"El fondo en divisa no puede ser negativo."_s);
    // Filled in before the body is built, so the online post and the queued copy state the same
    // moment.
    if (request.clientOpenedAt.isEmpty())
        request.clientOpenedAt = nowIso();

    // One name for the opening, online and in the queue: an opening the server kept before its answer
    // was lost is answered again, not made twice, when the queue sends it.
    const QString clientUuid = newUuid();
    QJsonObject body = request.toJson();
    // Marks only the body that is posted. If the post surely never reached the server, the queue
    // gets request.toJson() without this mark.
    body.insert(u"enLinea"_s, true);
    std::exception_ptr failure;
    try {
        // Arguments of an awaited call are named first: temporaries in a co_await are not safe with GCC 12.
        const QString path = endpoints.cashSessions.open;
        const QJsonValue value = body;
        const RequestOptions options = withKey(clientUuid);
        const auto answer = co_await m_context.client.post(path, value, options);
        const auto session = CashSession::fromJson(answer.data);
        if (!session) {
            // The server may have opened it; the next try meets the 409 and adopts that shift.
            throw refusal(u"El servidor no devolvió la jornada abierta. Vuelva a tocar «Abrir sesión»."_s);
        }
        // The mirror is written only after the reply was read as a shift, and under the till's own
        // id from the request.
        mirror(*session, request.terminalId, kSynced);
        co_return OpenOutcome { true, QString(), *session };
    } catch (...) {
        // The error is carried out of the handler because C++ forbids co_await inside a catch
        // block, and the 409 path below has to await.
        failure = std::current_exception();
    }
    logFailure("[open-cash-mutation] error", failure);

    // Tested before the retryable check: a conflict means the server already has a shift, so it is
    // neither queued nor simply thrown.
    if (getHttpStatus(failure) == 409)
        co_return co_await adoptAfterConflict(request, failure);
    if (!isRetryableBackendError(failure))
        std::rethrow_exception(failure);
    // A post that may have reached the server goes up again as it was sent, under the same key.
    co_return openOffline(request, clientUuid, mayHaveReachedServer(failure) ? body : request.toJson());
}

// Looks up the shift the server says is open and takes it over as this till's. If that cannot be
// done, the caller gets the original conflict, not the error of the lookup.
QCoro::Task<OpenOutcome> CashSessionService::adoptAfterConflict(CashOpenRequest request, std::exception_ptr conflict)
{
    m_context.cache.invalidate(cashSessionKeys::all());
    // With a closing still in the queue, the shift the server sees as open may be the one this
    // till already closed. Adopting it would bring it back, so the upload is started and the
    // cashier is told to wait.
    if (hasQueuedClose(request.terminalId)) {
        startUploadPass();
        throw refusal(CIERRE_ANTERIOR_SIN_SUBIR);
    }

    QString message;
    try {
        std::rethrow_exception(conflict);
    } catch (const ChainedError& error) {
        // Another kind of exception leaves the message empty, which leads to the lookup by
        // terminal below.
        message = error.message();
    } catch (...) { }
    // A message that names a uuid leads to that shift's own address; without one the server is
    // asked for the current shift of this terminal.
    const QString existing = firstUuidIn(message);
    try {
        const QString path
            = existing.isEmpty() ? endpoints.cashSessions.current : endpoints.cashSessions.byId(existing);
        const RequestOptions options = existing.isEmpty() ? forTerminal(request.terminalId) : RequestOptions();
        const auto answer = co_await m_context.client.get(path, options);
        // A reply with no terminal id is accepted too, since it does not name another till; one
        // that names a different till is not.
        const auto session = CashSession::fromJson(answer.data);
        // Only an open shift of this very till is adopted.
        if (session && session->isOpen()
            && (session->terminalId.isEmpty() || session->terminalId == request.terminalId)) {
            mirror(*session, request.terminalId, kSynced);
            co_return OpenOutcome { true, QString(), *session };
        }
        qCWarning(lcCash) << "[open-cash-mutation] 409 sin sesión resoluble";
    } catch (...) {
        // A failed lookup is only logged, so control still reaches the rethrow of the conflict.
        logFailure("[open-cash-mutation] recovery tras 409 falló:", std::current_exception());
    }
    std::rethrow_exception(conflict);
}

OpenOutcome CashSessionService::openOffline(
    const CashOpenRequest& request, const QString& clientUuid, const QJsonObject& queued)
{
    auto& db = m_context.db;
    // The request carries no branch, so it comes from the locally stored terminal. Without that
    // row the shift could not be placed in a branch and the opening is refused.
    const auto terminal = data::findLocalTerminal(db, request.terminalId);
    if (!terminal)
        throw refusal(TERMINAL_NO_CACHEADO);
    // Replacing the mirror's open shift would cut the till off a shift that may hold unsent sales.
    if (const auto row = data::findLocalCashSessionByTerminal(db, request.terminalId);
        row && row->status != SESSION_CLOSED) {
        throw refusal(u"Esta caja ya tiene una jornada abierta: ciérrela antes de abrir otra."_s);
    }

    CashSession session;
    // The client uuid serves as the shift's id until the server gives one; later calls translate
    // it through data::resolveSessionId.
    session.id = clientUuid;
    session.terminalId = request.terminalId;
    session.branchId = terminal->branchId;
    session.status = SESSION_OPEN;
    session.openedAt = nowIso();
    session.openingAmountUsd = fromCents(request.openingAmountUsd);
    session.openingAmountBs = fromCents(request.openingAmountBs);
    if (!request.notes.trimmed().isEmpty())
        session.notes = request.notes.trimmed();

    // The mirror and the queue land together: a shift is never half opened.
    db.transaction([&] {
        mirror(session, request.terminalId, kPending);
        // The uuid appears twice: first as the operation's own name, last as the shift it belongs
        // to. A closing or a movement puts its shift's id in that last place.
        data::enqueuePendingCashOp(
            db, m_context.clock, { clientUuid, kOpen, request.terminalId, terminal->branchId, queued, clientUuid });
    });
    return OpenOutcome { false, clientUuid, session };
}

// ---- closing --------------------------------------------------------------------------------------

QCoro::Task<CloseOutcome> CashSessionService::closeCashSession(CloseInput input)
{
    if (input.id.trimmed().isEmpty())
        throw refusal(u"No hay sesión de caja abierta."_s);
    auto& db = m_context.db;
    // Set before the body is built, so an online close and a queued one carry the same closing
    // time.
    if (input.payload.clientClosedAt.isEmpty())
        input.payload.clientClosedAt = nowIso();
    const QJsonObject body = input.payload.toJson();
    // The same name online and in the queue: a close the server kept before the answer was lost is
    // answered again, not refused, when the queue sends it.
    const QString clientUuid = newUuid();

    // Operations that change the count have to reach the server before the close. With 3 waiting
    // and all 3 uploaded the close goes online; if 1 remains, `behind` is true and the close is
    // queued without trying the server.
    bool behind = false;
    if (data::contarLoQueCambiaElArqueo(db) > 0) {
        if (m_context.syncPendingTickets) {
            try {
                co_await m_context.syncPendingTickets();
            } catch (const std::exception& error) {
                qCInfo(lcCash) << "upload pass before the close failed:" << error.what();
            }
        }
        // Counted again even when the pass failed, because part of the queue may have gone up
        // before the failure.
        behind = data::contarLoQueCambiaElArqueo(db) > 0;
    }

    if (!behind) {
        // A shift opened offline is known here by its client id, while the server's address needs
        // its own id. If no translation is stored, the given id is used as it is.
        const QString serverId = data::resolveSessionId(db, input.id).value_or(input.id);
        std::exception_ptr failure;
        try {
            const QString path = endpoints.cashSessions.close(serverId);
            const QJsonValue value = body;
            const RequestOptions options = withKey(clientUuid);
            const auto answer = co_await m_context.client.post(path, value, options);
            if (!answer.data.isObject())
                throw refusal(u"El servidor respondió el cierre de una forma que no se puede leer."_s);
            // Local state is cleared only after a readable reply; until then the till keeps its
            // shift and its authorisation.
            data::clearLocalCashSession(db, input.terminalId);
            if (m_context.clearShiftAuth)
                m_context.clearShiftAuth();
            invalidateDrawer();
            // The session may be none even though the close went through, when the reply is an
            // object without an id.
            co_return CloseOutcome { true, CashSession::fromJson(answer.data), QString(), false };
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isRetryableBackendError(failure))
            std::rethrow_exception(failure);
    }
    // Reached in two ways: operations are still waiting, or the post failed in a retryable way.
    // Both queue the same body under the same uuid.
    auto outcome = closeOffline(input, body, clientUuid, behind);
    invalidateDrawer();
    co_return outcome;
}

CloseOutcome CashSessionService::closeOffline(
    const CloseInput& input, const QJsonObject& body, const QString& clientUuid, bool behind)
{
    auto& db = m_context.db;
    // A shift can be known by a client id and a server id, and the mirror may hold either, so the
    // row is compared with all known names.
    const QStringList aliases = data::sessionAliases(db, input.id);
    db.transaction([&] {
        const auto row = data::findLocalCashSessionByTerminal(db, input.terminalId);
        // Only the mirror of this very shift is marked closed.
        if (row && aliases.contains(row->id)) {
            // The row keeps some values both in its columns and in its JSON payload; status,
            // closing time and the dollar count are set in both so that they agree.
            auto closed = *row;
            closed.status = SESSION_CLOSED;
            closed.closedAt = nowIso();
            closed.closingDeclaredUsd = fromCents(input.payload.closingDeclaredUsd);
            closed.closingDeclaredBs = fromCents(input.payload.closingDeclaredBs);
            closed.payload.insert(u"status"_s, SESSION_CLOSED);
            closed.payload.insert(u"closedAt"_s, closed.closedAt);
            closed.payload.insert(u"closingDeclaredUsd"_s, *closed.closingDeclaredUsd);
            const QString notes = input.payload.notes.trimmed();
            closed.payload.insert(u"notes"_s, notes.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(notes));
            closed.syncStatus = kPending;
            data::upsertLocalCashSession(db, m_context.clock, closed);
        }
        QJsonObject queued = body;
        // The online post names the shift in its address; the queued body has no address, so the
        // id travels inside it, as the caller knew it.
        queued.insert(u"sessionId"_s, input.id);
        data::enqueuePendingCashOp(
            db, m_context.clock, { clientUuid, kClose, input.terminalId, input.branchId, queued, input.id });
    });
    // Done after the transaction: if storing the close throws, the shift's authorisation is still
    // there for another try.
    if (m_context.clearShiftAuth)
        m_context.clearShiftAuth();
    return CloseOutcome { false, std::nullopt, clientUuid, behind };
}

// ---- movements ------------------------------------------------------------------------------------

QCoro::Task<MovementOutcome> CashSessionService::recordCashMovement(QString sessionId, CashMovementRequest request)
{
    // All checks come before the uuid and the ledger entry, so a refused movement writes nothing.
    // Amounts are not checked for sign here, since movements are signed.
    if (sessionId.trimmed().isEmpty())
        throw refusal(u"No hay sesión de caja abierta."_s);
    if (request.type != MovementType::deposit && request.type != MovementType::payout)
        throw refusal(u"El movimiento de caja debe ser una carga o un retiro."_s);
    if (!finite(request.amountUsd) || (request.exchangeRateUsed && !finite(*request.exchangeRateUsed)))
        throw refusal(u"El monto del movimiento no es un número."_s);
    auto& db = m_context.db;

    // This one uuid names the movement in the ledger, in the body, in the idempotency key and in
    // the queue.
    const QString clientUuid = newUuid();
    QJsonObject body = request.toJson();
    body.insert(u"clientCreatedAt"_s, nowIso());
    body.insert(u"clientUuid"_s, clientUuid);
    data::CashLedgerEntry entry;
    entry.id = clientUuid;
    entry.kind = request.type;
    entry.paymentMethod = request.paymentMethod;
    // Read back from the body so that the ledger holds the rounded amount that is sent: 2.739726
    // is noted as 2.7397.
    entry.amountUsd = body.value(u"amountUsd"_s).toDouble();
    entry.amountBs = fromCents(request.amountBs);

    // While the shift's opening is still waiting to go up, the server does not know the shift, so
    // the movement skips the post and goes straight to the queue.
    if (!data::aperturaSinSubir(db, sessionId)) {
        const QString serverId = data::resolveSessionId(db, sessionId).value_or(sessionId);
        QJsonObject online = body;
        online.insert(u"enLinea"_s, true);
        std::exception_ptr failure;
        try {
            // The movement's own name is also its key, online and in the queue.
            const QString path = endpoints.cashSessions.movements(serverId);
            const QJsonValue value = online;
            const RequestOptions options = withKey(clientUuid);
            co_await m_context.client.post(path, value, options);
            // On the online path the ledger is written only after the server took the movement, so
            // a refused one never counts in the drawer.
            data::anotarEnLaGaveta(db, m_context.clock, sessionId, entry);
            invalidateDrawer();
            co_return MovementOutcome { true, clientUuid };
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isRetryableBackendError(failure))
            std::rethrow_exception(failure);
        // A post that may have reached the server goes up again as it was sent, under the same key.
        if (mayHaveReachedServer(failure))
            body = online;
    }

    // Ledger and queue are written together: otherwise the drawer could show cash that never goes
    // up, or the queue could send cash the drawer does not show.
    db.transaction([&] {
        data::anotarEnLaGaveta(db, m_context.clock, sessionId, entry);
        // The mirrored shift is looked up only for its terminal and branch, and the first alias
        // with a row wins. Without a row the movement is still queued, with both ids empty.
        std::optional<data::LocalCashSession> session;
        for (const auto& alias : data::sessionAliases(db, sessionId)) {
            session = data::findLocalCashSessionById(db, alias);
            if (session)
                break;
        }
        QJsonObject queued = body;
        queued.insert(u"sessionId"_s, sessionId);
        data::enqueuePendingCashOp(db, m_context.clock,
            { clientUuid, kMovement, session ? session->terminalId : u""_s, session ? session->branchId : u""_s, queued,
                sessionId });
    });
    invalidateDrawer();
    co_return MovementOutcome { false, clientUuid };
}

// ---- X report and the drawer's snapshot -------------------------------------------------------------

std::optional<XReport> CashSessionService::localXReport(const QString& sessionId)
{
    // Worked out from local data and the offline documents. None means no local account exists,
    // and fetchXReport and gavetaDeLaCaja then rely on the server.
    const auto local = data::getLocalXReport(m_context.db, m_context.clock, sessionId, m_context.offlineDocuments);
    if (!local)
        return std::nullopt;
    return XReport::fromLocal(*local);
}

// Asks the server first. Only a retryable failure falls back to the local account, which comes
// marked as offline; any other error goes to the caller.
QCoro::Task<XReport> CashSessionService::fetchXReport(QString sessionId)
{
    std::exception_ptr failure;
    try {
        const QString path = endpoints.cashSessions.xReport(sessionId);
        const auto answer = co_await m_context.client.get(path);
        const auto report = XReport::fromJson(answer.data);
        if (!report)
            throw refusal(u"El servidor respondió un Reporte X que no se puede leer."_s);
        // No age limit is given, so the movements are refreshed along with the report however
        // recent the last snapshot is.
        startSnapshotRefresh(sessionId, std::nullopt);
        co_return *report;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isRetryableBackendError(failure))
        std::rethrow_exception(failure);
    const auto local = localXReport(sessionId);
    // With no local account either, the caller gets the server's original error.
    if (!local)
        std::rethrow_exception(failure);
    co_return *local;
}

// The reverse order of fetchXReport: the local account comes first and the server is asked only
// when that is missing or fails.
QCoro::Task<XReport> CashSessionService::gavetaDeLaCaja(QString sessionId)
{
    try {
        if (auto local = localXReport(sessionId))
            co_return *local;
    } catch (const std::exception& error) {
        qCInfo(lcCash) << "local drawer account failed:" << error.what();
    }
    co_return co_await fetchXReport(sessionId);
}

void CashSessionService::startSnapshotRefresh(
    const QString& sessionId, std::optional<std::chrono::milliseconds> siTieneMasDe)
{
    // Returns at once and gives the caller no result; isIdle() tells when such tasks have ended.
    runDetached(refrescarFotoDeLaGaveta(sessionId, siTieneMasDe), "snapshot refresh", m_detached);
}

QCoro::Task<> CashSessionService::refrescarFotoDeLaGaveta(
    QString sessionId, std::optional<std::chrono::milliseconds> siTieneMasDe)
{
    if (sessionId.isEmpty())
        co_return;
    // One flight per shift: callers that ask for the same shift at the same time share a single
    // request, while different shifts do not wait for each other.
    auto& flight = m_refreshes[sessionId];
    if (!flight)
        flight = std::make_shared<SingleFlight<void>>();
    // The age is checked only when no request is running; otherwise the caller joins that one.
    // With a limit of 60000 ms, a snapshot read 20 seconds ago ends the call here, and no limit
    // means always fetch.
    if (!flight->inFlight() && siTieneMasDe) {
        const auto last = m_lastRefresh.value(sessionId);
        if (last.isValid() && last.msecsTo(m_context.clock.now()) < siTieneMasDe->count())
            co_return;
    }
    // A copy of the shared pointer, so the flight stays alive through the await whatever happens
    // to m_refreshes meanwhile.
    auto keep = flight;
    QPointer<CashSessionService> self(this);
    try {
        // Kept as a named local: a coroutine lambda reads its captures from the closure, which
        // must live until the run ends.
        const SingleFlight<void>::Start start = [self, sessionId]() -> QCoro::Task<> {
            if (self)
                co_await self->refreshSnapshot(sessionId);
        };
        co_await keep->run(start);
    } catch (const std::exception& error) {
        // A failure goes no further than the log. The time of the last refresh is not updated, so
        // the next call tries again.
        qCInfo(lcCash) << "snapshot refresh failed:" << error.what();
    }
}

QCoro::Task<> CashSessionService::refreshSnapshot(QString sessionId)
{
    QPointer<CashSessionService> self(this);
    const QString path = endpoints.cashSessions.byId(sessionId);
    const auto answer = co_await m_context.client.get(path);
    // The service may have been destroyed during the request, so the pointer is checked before any
    // member is used.
    if (!self)
        co_return;
    const auto movements = answer.data.toObject().value(u"movements"_s);
    // A reply without a list of movements leaves the stored snapshot as it was; an empty list is
    // valid and replaces it.
    if (!movements.isArray())
        co_return;
    QList<data::ServerCashMovement> snapshot;
    for (const auto& value : movements.toArray()) {
        // One movement of the wrong shape makes the whole answer unusable: the old snapshot stays.
        if (!value.isObject())
            co_return;
        const auto object = value.toObject();
        auto movement = data::serverCashMovementFromJson(object);
        // A movement without an id is treated like one of the wrong shape: nothing is saved, not
        // even the movements already read.
        if (movement.id.isEmpty())
            co_return;
        // A movement with no client uuid of its own takes the one of its ticket, when the server
        // sends it.
        if (movement.clientUuid.isEmpty())
            movement.clientUuid = data::jsonString(object, u"ticketClientUuid"_s);
        snapshot.append(movement);
    }
    // The order matters: the snapshot is stored before the drawer's key is invalidated, so the new
    // reading finds it. The X report's key is left alone, because fetchXReport itself starts a
    // refresh and the two could keep setting each other off.
    data::guardarFotoDeLaGaveta(m_context.db, m_context.clock, sessionId, snapshot);
    m_lastRefresh.insert(sessionId, m_context.clock.now());
    m_context.cache.invalidate(cashSessionKeys::gaveta(sessionId));
}

// ---- what screens follow ----------------------------------------------------------------------------

QueryObserver* CashSessionService::useCurrentCashSessionQuery(const QString& terminalId, QObject* parent)
{
    QPointer<CashSessionService> self(this);
    const std::function<QCoro::Task<QJsonObject>()> read = [self, terminalId]() -> QCoro::Task<QJsonObject> {
        // An empty object stands for "no shift", here and in the normal path below;
        // currentSessionOf turns it back into none.
        if (!self)
            co_return QJsonObject();
        const auto session = co_await self->fetchCurrentCashSession(terminalId);
        co_return session ? session->toJson() : QJsonObject();
    };
    QueryObserverOptions options;
    options.staleTime = kCurrentSessionFresh;
    // Without a terminal there is nothing to ask for, so the query stays disabled.
    options.enabled = !terminalId.isEmpty();
    // The observer belongs to `parent`, as with any QObject; with a null parent the caller has to
    // delete it.
    return new QueryObserver(
        m_context.cache, cashSessionKeys::current(terminalId), QueryCache::erase(read), options, parent);
}

QueryObserver* CashSessionService::useXReportQuery(const QString& sessionId, QObject* parent)
{
    QPointer<CashSessionService> self(this);
    const std::function<QCoro::Task<XReport>()> read = [self, sessionId]() -> QCoro::Task<XReport> {
        // Throws instead of returning a blank report, which a screen would show as a drawer with
        // zero cash.
        if (!self)
            throw refusal(u"El servicio de caja ya no está disponible."_s);
        co_return co_await self->fetchXReport(sessionId);
    };
    QueryObserverOptions options;
    options.staleTime = kXReportFresh;
    options.enabled = !sessionId.isEmpty();
    return new QueryObserver(
        m_context.cache, cashSessionKeys::xReport(sessionId), QueryCache::erase(read), options, parent);
}

QueryObserver* CashSessionService::useGavetaDeLaCaja(const QString& sessionId, QObject* parent)
{
    QPointer<CashSessionService> self(this);
    const std::function<QCoro::Task<XReport>()> read = [self, sessionId]() -> QCoro::Task<XReport> {
        if (!self)
            throw refusal(u"El servicio de caja ya no está disponible."_s);
        co_return co_await self->gavetaDeLaCaja(sessionId);
    };
    QueryObserverOptions options;
    // Zero means that a result is stale at once. The account is normally read from the local
    // database and changes with the drawer, so an old figure is not held as fresh.
    options.staleTime = std::chrono::milliseconds(0);
    options.enabled = !sessionId.isEmpty();
    return new QueryObserver(
        m_context.cache, cashSessionKeys::gaveta(sessionId), QueryCache::erase(read), options, parent);
}

} // namespace talmir::cash
