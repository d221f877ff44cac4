#pragma once

// The cashiers the till keeps for signing in without a connection: downloaded by the bootstrap and
// by the heartbeat's probe (at most every 2 minutes unless forced), with listeners told which
// cashiers are listed after every refresh (the session signs out a cashier no longer listed).

#include "core/single_flight.h"
#include "sync/sync_context.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <map>
#include <optional>

namespace talmir::sync {

inline const QString CAJEROS_ILEGIBLES
    = QStringLiteral("La lista de cajeros llegó ilegible: se conserva la que había.");
inline constexpr qint64 CAJEROS_CADA_MS = 120'000;

// What one probe of the cashier list found.
struct CashierProbe
{
    enum class Outcome {
        Skipped, // the list is fresh enough: no call
        Reached, // the server answered (with the list, or with a refusal)
        Unreachable, // no answer, or a slow or unavailable server
    };
    Outcome outcome = Outcome::Skipped;
    std::exception_ptr error; // the failure of an unreachable server

    // null when skipped, true when the server was reached, false when not.
    std::optional<bool> reached() const
    {
        if (outcome == Outcome::Skipped)
            return std::nullopt;
        return outcome == Outcome::Reached;
    }
};

class CashierList
{
public:
    explicit CashierList(const SyncContext& context);

    // Stores the server's list; returns how many were stored. Not a list: throws CAJEROS_ILEGIBLES. An
    // empty list keeps the one the till had (count 0). A 404 counts 0 (the server cannot give it).
    // Single flight: a call made while one runs gets that one.
    QCoro::Task<int> downloadCashiers();

    // The heartbeat's probe: skipped while the last stored (or accepted) list is younger than 2
    // minutes, unless forced.
    QCoro::Task<CashierProbe> refrescarCajeros(bool forzar = false);

    // Called with the ids listed after every stored list; the function returned removes the listener.
    std::function<void()> alRefrescarCajeros(std::function<void(const QSet<QString>&)> listener);

    std::optional<QDateTime> lastRefresh() const { return m_lastRefresh; }

private:
    QCoro::Task<int> download();
    QCoro::Task<CashierProbe> probe(bool forzar);
    void notify(const QSet<QString>& ids);

    SyncContext m_context;
    SingleFlight<int> m_flight;
    std::optional<QDateTime> m_lastRefresh;
    std::map<quint64, std::function<void(const QSet<QString>&)>> m_listeners;
    quint64 m_nextListener = 0;
};

} // namespace talmir::sync
