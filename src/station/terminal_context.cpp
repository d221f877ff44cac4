/*
 * Works out which branch and till this station is, keeps that selection in memory and local
 * storage, and withdraws it when a recheck finds either inactive. Signing in starts a run: resolve
 * goes from the paired ids to the local rows, or to the server when a row is missing, and recheck
 * then tests whatever selection stands. A generation number lets a run that resumes after a wait
 * see that it is out of date. A timer meanwhile refreshes the branch's data. After construction
 * the selection changes only through setSelection, which stores it, adjusts the timer and signals.
 */
#include "station/terminal_context.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/json_fields.h"
#include "core/pairing_store.h"
#include "data/branches_repository.h"
#include "platform/local_storage.h"
#include "station/pairing.h"

#include <QJsonDocument>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir {

namespace {

Q_LOGGING_CATEGORY(lcTerminal, "talmir.core.terminal")

TerminalSelection selectionOf(const data::LocalBranch& branch, const data::LocalTerminal& terminal)
{
    TerminalSelection selection;
    selection.branch = { branch.id, branch.name, branch.rif.isNull() ? u""_s : branch.rif, branch.isActive,
        branch.isWithholdingAgent };
    selection.terminal = { terminal.id, terminal.branchId, terminal.code, terminal.name, terminal.isActive };
    return selection;
}

// Serves both the stored JSON and the server's answers, so the two must share field names. A
// missing or non-boolean isActive reads as false, that is, as inactive.
TerminalSelection selectionOf(const QJsonObject& branch, const QJsonObject& terminal)
{
    TerminalSelection selection;
    selection.branch = { stringField(branch, u"id"_s), stringField(branch, u"name"_s), stringField(branch, u"rif"_s),
        branch.value(u"isActive"_s).toBool(false), branch.value(u"isWithholdingAgent"_s).toBool(false) };
    selection.terminal
        = { stringField(terminal, u"id"_s), stringField(terminal, u"branchId"_s), stringField(terminal, u"code"_s),
              stringField(terminal, u"name"_s), terminal.value(u"isActive"_s).toBool(false) };
    return selection;
}

// The selection comes by value so that the coroutine's frame holds its own copy across the waits;
// `services` is only pointed to and must outlive the task. One local row alone, or a failed read,
// is not enough to decide: the server is then asked for both.
QCoro::Task<std::optional<ServerProblem>> stillActive(TerminalContextServices* services, TerminalSelection selection)
{
    try {
        const auto branch = data::findLocalBranch(services->db, selection.branch.id);
        const auto terminal = data::findLocalTerminal(services->db, selection.terminal.id);
        if (branch && terminal)
            co_return inactiveProblem(terminal->isActive, branch->isActive);
    } catch (const std::exception& error) {
        qCWarning(lcTerminal) << "local branch and terminal not read:" << error.what();
    }

    std::exception_ptr failure;
    std::optional<ServerProblem> problem;
    try {
        // Both calls are made before the first wait, so the two requests can overlap.
        auto branchCall = services->client.get(endpoints.branches.byId(selection.branch.id));
        auto terminalCall = services->client.get(endpoints.terminals.byId(selection.terminal.id));
        const auto branch = (co_await branchCall).data.toObject();
        const auto terminal = (co_await terminalCall).data.toObject();
        problem
            = inactiveProblem(terminal.value(u"isActive"_s).toBool(false), branch.value(u"isActive"_s).toBool(false));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const auto kind = classifyServerProblem(failure);
        // Any other failure, such as a lost connection, gives no problem, and recheck then leaves
        // the selection standing.
        co_return kind.tipo == CAJA_DESACTIVADA.tipo ? std::optional(CAJA_DESACTIVADA) : std::nullopt;
    }
    co_return problem;
}

} // namespace

// The keys must stay the same as those selectionOf reads from JSON; a field renamed on one side
// only would not survive a restart.
QJsonObject TerminalSelection::toJson() const
{
    return QJsonObject {
        { u"branch"_s,
            QJsonObject {
                { u"id"_s, branch.id },
                { u"name"_s, branch.name },
                { u"rif"_s, branch.rif },
                { u"isActive"_s, branch.isActive },
                { u"isWithholdingAgent"_s, branch.isWithholdingAgent },
            } },
        { u"terminal"_s,
            QJsonObject {
                { u"id"_s, terminal.id },
                { u"branchId"_s, terminal.branchId },
                { u"code"_s, terminal.code },
                { u"name"_s, terminal.name },
                { u"isActive"_s, terminal.isActive },
            } },
    };
}

// Only the two outer objects are required. A field missing inside them does not reject the stored
// value.
std::optional<TerminalSelection> TerminalSelection::fromJson(const QJsonObject& stored)
{
    if (!stored.value(u"branch"_s).isObject() || !stored.value(u"terminal"_s).isObject())
        return std::nullopt;
    return selectionOf(stored.value(u"branch"_s).toObject(), stored.value(u"terminal"_s).toObject());
}

std::optional<TerminalSelection> readStoredSelection(const LocalStorage& storage)
{
    // The TerminalContext constructor calls this, so an exception let through would keep the
    // context from being built.
    try {
        const auto stored = storage.getItem(QLatin1String(TERMINAL_SELECTION_KEY));
        if (!stored)
            return std::nullopt;
        const auto document = QJsonDocument::fromJson(stored->toUtf8());
        if (!document.isObject())
            return std::nullopt;
        return TerminalSelection::fromJson(document.object());
    } catch (...) {
        return std::nullopt;
    }
}

void writeStoredSelection(LocalStorage& storage, const std::optional<TerminalSelection>& selection)
{
    // A failed write leaves the selection in memory in force; the next start reads whatever
    // storage still holds.
    try {
        if (selection) {
            storage.setItem(QLatin1String(TERMINAL_SELECTION_KEY),
                QString::fromUtf8(QJsonDocument(selection->toJson()).toJson(QJsonDocument::Compact)));
        } else {
            storage.removeItem(QLatin1String(TERMINAL_SELECTION_KEY));
        }
    } catch (const std::exception& error) {
        qCWarning(lcTerminal) << "terminal selection not stored:" << error.what();
    }
}

void clearStoredSelection(LocalStorage& storage)
{
    writeStoredSelection(storage, std::nullopt);
}

QCoro::Task<std::optional<ServerProblem>> checkSelectionStillActive(
    TerminalContextServices& services, const TerminalSelection& selection)
{
    // Copied here, in a plain function, before the coroutine starts: recheck passes
    // `*m_selection`, which setSelection can replace while the answer is awaited.
    TerminalSelection own = selection;
    return stillActive(&services, own);
}

// Ends in a space because resolve puts it directly before the problem's own queHacer text.
const QString TerminalContext::missingLocalDataSentence
    = u"Esta caja todavía no tiene sus datos guardados y necesita el servidor para pedirlos. "_s;

// A stored selection is in force at once, before anyone signs in. The timer is only prepared here;
// updateTimers starts it when there is a signed-in user as well as a selection.
TerminalContext::TerminalContext(TerminalContextServices services, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_selection(readStoredSelection(services.storage))
{
    m_refreshTimer.setInterval(refreshPeriod);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        refreshBranchData();
        refreshBranchCondition();
    });
}

TerminalContext::~TerminalContext() = default;

// Storage and timer are brought up to date before the signals go out. The value is written even
// when it is unchanged, so callers that refresh compare first.
void TerminalContext::setSelection(const std::optional<TerminalSelection>& selection)
{
    const bool changed = selection != m_selection;
    m_selection = selection;
    writeStoredSelection(m_services.storage, m_selection);
    updateTimers();
    if (changed) {
        emit selectionChanged();
        if (m_problem)
            emit problemChanged(); // a problem shows only while there is no selection
    }
}

// The problem is hidden, not cleared: it shows again once the selection goes.
std::optional<ServerProblem> TerminalContext::problema() const
{
    return m_selection ? std::nullopt : m_problem;
}

void TerminalContext::setProblem(const std::optional<ServerProblem>& problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    emit problemChanged();
}

// Signing out keeps the selection and the problem. Signing in with a stored selection starts its
// refreshes before the station is resolved again.
void TerminalContext::setSignedIn(bool signedIn)
{
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    // Needed besides `m_signedIn`: after a quick sign-out and sign-in that flag is true again, and
    // only the number tells an old run that it is stale.
    ++m_generation;
    updateTimers();
    if (signedIn)
        reintentar();
}

void TerminalContext::updateTimers()
{
    if (m_signedIn && m_selection) {
        // A running timer is left alone, so a selection changed meanwhile waits for the next tick
        // instead of refreshing at once.
        if (m_refreshTimer.isActive())
            return;
        // Started before the refreshes, because refreshBranchData can come back here through
        // setSelection and must find the timer active, or it would refresh again from within.
        m_refreshTimer.start();
        // The first refresh comes at once, not a period later: a branch whose condition changed
        // while nobody was signed in must not sell with the old one for 30 s.
        refreshBranchData();
        refreshBranchCondition();
    } else {
        m_refreshTimer.stop();
    }
}

// Each call supersedes the run before it: with `m_generation` at 4 this run gets 5, and one still
// waiting with 4 stops at its next current() check. With nobody signed in, run ends at once.
QCoro::Task<> TerminalContext::reintentar()
{
    return run(++m_generation);
}

QCoro::Task<> TerminalContext::run(quint64 generation)
{
    if (!current(generation))
        co_return;
    co_await resolve(generation);
    // Also reached when resolve failed, since a selection read from storage may still stand and
    // needs its own test.
    if (current(generation) && m_selection)
        co_await recheck(generation);
}

QCoro::Task<> TerminalContext::resolve(quint64 generation)
{
    setProblem(std::nullopt);
    std::optional<PairingRecord> pairing;
    std::optional<data::LocalBranch> localBranch;
    std::optional<data::LocalTerminal> localTerminal;
    try {
        pairing = m_services.pairing.getTerminalPairing();
        // An unpaired station ends here with no problem set and any stored selection untouched.
        if (!pairing)
            co_return;
        localBranch = data::findLocalBranch(m_services.db, pairing->branchId);
        localTerminal = data::findLocalTerminal(m_services.db, pairing->terminalId);
    } catch (const std::exception& error) {
        qCWarning(lcTerminal) << "station not resolved:" << error.what();
        if (current(generation))
            setProblem(CAJA_SIN_RESOLVER);
        co_return;
    }

    // Two local rows settle the matter without the server, so a station that has them resolves
    // offline. An inactive one sets the problem but does not drop a standing selection; that is
    // left to recheck.
    if (localBranch && localTerminal) {
        if (const auto problem = inactiveProblem(localTerminal->isActive, localBranch->isActive))
            setProblem(problem);
        else
            setSelection(selectionOf(*localBranch, *localTerminal));
        co_return;
    }

    std::exception_ptr failure;
    MyTerminal terminal;
    QJsonObject branch;
    try {
        auto terminalCall = m_services.terminals.fetchMyTerminal();
        auto branchCall = m_services.client.get(endpoints.branches.byId(pairing->branchId));
        terminal = co_await terminalCall;
        branch = (co_await branchCall).data.toObject();
    } catch (...) {
        failure = std::current_exception();
    }
    // During the wait the cashier may have signed out or another run begun; neither the answer nor
    // the failure may then be applied.
    if (!current(generation))
        co_return;
    if (failure) {
        auto problem = classifyServerProblem(failure);
        // Reaching this point means a local row was missing, which is why the server was needed;
        // the added sentence explains that when the failure is marked pasajero.
        if (problem.pasajero)
            problem.queHacer = missingLocalDataSentence + problem.queHacer;
        setProblem(problem);
        co_return;
    }
    if (const auto problem = inactiveProblem(terminal.isActive, branch.value(u"isActive"_s).toBool(false)))
        setProblem(problem);
    else
        setSelection(selectionOf(branch, terminal.record));
}

// Needs a selection on entry: run tests for one immediately before the call, with no wait between.
QCoro::Task<> TerminalContext::recheck(quint64 generation)
{
    const auto problem = co_await checkSelectionStillActive(m_services, *m_selection);
    if (!current(generation) || !problem)
        co_return;
    // The selection goes first because problema() gives nothing while one stands. If resolve
    // already set the same problem, setProblem stays silent and the problemChanged from
    // setSelection announces it.
    setSelection(std::nullopt);
    setProblem(problem);
}

void TerminalContext::refreshBranchData()
{
    if (!m_signedIn || !m_selection || !m_services.lastBootstrapAt)
        return;
    try {
        const auto moment = m_services.lastBootstrapAt();
        const auto branchId = m_selection->branch.id;
        if (!moment || branchId.isEmpty())
            return;
        // A tick that finds the same pull moment and the same branch ends here, without reading
        // the database.
        if (moment == m_seenBootstrapAt && branchId == m_seenBranchId)
            return;
        // Marked as seen before the read, so a read that fails or finds no row is not repeated
        // until the moment or the branch changes.
        m_seenBootstrapAt = moment;
        m_seenBranchId = branchId;
        const auto branch = data::findLocalBranch(m_services.db, branchId);
        if (!branch || !m_selection || m_selection->branch.id != branchId)
            return;
        auto updated = *m_selection;
        updated.branch.name = branch->name;
        updated.branch.rif = branch->rif.isNull() ? u""_s : branch->rif;
        updated.branch.isActive = branch->isActive;
        updated.branch.isWithholdingAgent = branch->isWithholdingAgent;
        // setSelection writes to storage even for an equal value, so unchanged data stops here.
        if (updated != *m_selection)
            setSelection(updated);
    } catch (const std::exception& error) {
        qCWarning(lcTerminal) << "branch data not refreshed:" << error.what();
    }
}

QCoro::Task<> TerminalContext::refreshBranchCondition()
{
    if (!m_signedIn || !m_selection)
        co_return;
    co_await branchConditionFlow();
}

void TerminalContext::windowFocused()
{
    // A QCoro task starts at once and runs on after its handle is dropped, so nothing has to await
    // it.
    refreshBranchCondition();
}

QCoro::Task<> TerminalContext::branchConditionFlow()
{
    std::optional<QJsonObject> sucursal;
    try {
        const auto terminal = co_await m_services.terminals.fetchMyTerminal();
        sucursal = terminal.sucursal;
    } catch (const std::exception& error) {
        qCDebug(lcTerminal) << "branch condition not read:" << errorMessage(error);
        co_return;
    }
    // A new resolution does not make this answer stale: it is about the branch, checked below.
    if (!sucursal || !m_signedIn || !m_selection)
        co_return;
    const auto id = stringField(*sucursal, u"id"_s);
    const bool especial = sucursal->value(u"isWithholdingAgent"_s).toBool(false);
    // The selection may have moved to another branch during the wait; this answer must not be
    // written into it.
    if (id.isEmpty() || id != m_selection->branch.id)
        co_return;
    try {
        // Kept in the local rows too, because refreshBranchData copies the flag from them and
        // could otherwise put the old value back. If storing fails, the selection is still updated
        // below.
        data::guardarCondicionDeLaSucursal(m_services.db, id, especial);
    } catch (const std::exception& error) {
        qCWarning(lcTerminal) << "branch condition not stored:" << error.what();
    }
    if (m_selection && m_selection->branch.isWithholdingAgent != especial) {
        auto updated = *m_selection;
        updated.branch.isWithholdingAgent = especial;
        setSelection(updated);
    }
}

} // namespace talmir
