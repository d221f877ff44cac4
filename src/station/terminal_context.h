#pragma once

#include "core/server_problem.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {

class BackendClient;
class LocalStorage;
class PairingService;
class PairingStore;
namespace db {
class Database;
}

// The branch and terminal of this station.
struct TerminalSelection
{
    struct Branch
    {
        QString id;
        QString name;
        QString rif; // empty when the branch has none
        bool isActive = false;
        bool isWithholdingAgent = false;
        friend bool operator==(const Branch&, const Branch&) = default;
    } branch;

    struct Terminal
    {
        QString id;
        QString branchId;
        QString code;
        QString name;
        bool isActive = false;
        friend bool operator==(const Terminal&, const Terminal&) = default;
    } terminal;

    QJsonObject toJson() const;
    static std::optional<TerminalSelection> fromJson(const QJsonObject& stored);

    friend bool operator==(const TerminalSelection&, const TerminalSelection&) = default;
};

inline constexpr auto TERMINAL_SELECTION_KEY = "pos-terminal-selection";

// "pos-terminal-selection": unreadable JSON or storage reads as none; write failures are ignored.
std::optional<TerminalSelection> readStoredSelection(const LocalStorage& storage);
void writeStoredSelection(LocalStorage& storage, const std::optional<TerminalSelection>& selection);
void clearStoredSelection(LocalStorage& storage);

// What the terminal context uses.
struct TerminalContextServices
{
    LocalStorage& storage;
    db::Database& db;
    BackendClient& client;
    PairingStore& pairing;
    PairingService& terminals;
    // The oldest pull moment of the main reference tables (none before the first pull).
    std::function<std::optional<QString>()> lastBootstrapAt;
};

// Whether the selection's till and branch are still active: the local rows when both are there,
// else the server. A failing server call only says CAJA_DESACTIVADA when that is what it answered.
QCoro::Task<std::optional<ServerProblem>> checkSelectionStillActive(
    TerminalContextServices& services, const TerminalSelection& selection);

// Which branch and terminal this station is, resolved once a cashier is signed in (from the local
// mirror when it has them, else from the server), kept in the local storage, refreshed after pulls
// and every 30 s, and the ServerProblem that explains why there is none.
class TerminalContext : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds refreshPeriod { 30'000 };
    static const QString missingLocalDataSentence;

    explicit TerminalContext(TerminalContextServices services, QObject* parent = nullptr);
    ~TerminalContext() override;

    const std::optional<TerminalSelection>& selection() const { return m_selection; }
    void setSelection(const std::optional<TerminalSelection>& selection);
    void clear() { setSelection(std::nullopt); }
    // Given only while there is no selection.
    std::optional<ServerProblem> problema() const;

    // The session says whether a user is signed in (and done loading). Signing in resolves the
    // station and starts the periodic refreshes; signing out stops them and drops runs in flight.
    void setSignedIn(bool signedIn);
    bool signedIn() const { return m_signedIn; }

    // Resolves the station again and re-checks the selection.
    QCoro::Task<> reintentar();

    // The branch's data after a pull (every 30 s while signed in with a selection).
    void refreshBranchData();
    // The branch's withholding-agent condition from the server (every 30 s and when the window
    // regains focus, while signed in with a selection). Failures are silent.
    QCoro::Task<> refreshBranchCondition();
    void windowFocused();

signals:
    void selectionChanged();
    void problemChanged();

private:
    QCoro::Task<> run(quint64 generation);
    QCoro::Task<> resolve(quint64 generation);
    QCoro::Task<> recheck(quint64 generation);
    QCoro::Task<> branchConditionFlow();
    void setProblem(const std::optional<ServerProblem>& problem);
    bool current(quint64 generation) const { return generation == m_generation && m_signedIn; }
    void updateTimers();

    TerminalContextServices m_services;
    std::optional<TerminalSelection> m_selection;
    std::optional<ServerProblem> m_problem;
    bool m_signedIn = false;
    quint64 m_generation = 0;
    std::optional<QString> m_seenBootstrapAt;
    QString m_seenBranchId;
    QTimer m_refreshTimer;
};

} // namespace talmir
