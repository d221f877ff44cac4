/*
 * Downloads the cashier list, stores it in the local database and tells listeners which ids it
 * held. The direct call and the probe both go through downloadCashiers(), so they share one flight
 * and one refresh time. Rows are written first, then the time is stamped, and listeners run last,
 * so a listener that reads the database finds the new rows.
 */
#include "sync/cashier_list.h"

#include "core/backend_client.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/users_repository.h"
#include "sync/pull_json.h"
#include "sync/upload_failure.h"

#include <QJsonArray>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCashiers, "talmir.sync.cashiers")

using namespace Qt::StringLiterals;

namespace talmir::sync {

CashierList::CashierList(const SyncContext& context)
    : m_context(context)
{ }

QCoro::Task<int> CashierList::downloadCashiers()
{
    // The lambda holds a bare this, so the list must outlive a running download.
    const SingleFlight<int>::Start start = [this] { return download(); };
    return m_flight.run(start);
}

QCoro::Task<int> CashierList::download()
{
    std::optional<BackendResponse> answer;
    try {
        answer = co_await getPath(m_context.client, endpoints.authPin.cashiers);
    } catch (const BackendError& error) {
        // A 404 leaves m_lastRefresh as it was, so the next probe asks again.
        if (getHttpStatus(error) != 404)
            throw;
        qCInfo(lcCashiers).noquote()
            << "[bootstrap] /v1/auth/cashiers no disponible en backend; login offline deshabilitado.";
        co_return 0;
    }
    if (!answer->data.isArray())
        throw ChainedError(CAJEROS_ILEGIBLES);
    // An entry without its id is nobody: it neither signs in nor stands in for the cashiers listed before.
    const auto list = entriesWithId(answer->data.toArray(), u"cajeros"_s);
    if (list.isEmpty()) {
        qCWarning(lcCashiers).noquote() << "[cajeros] el servidor respondió una lista vacía: se conserva la que había.";
        // The time is stamped although nothing was stored, which spaces out the next probe.
        // Listeners are not called, since an empty set would tell them that nobody is listed.
        m_lastRefresh = m_context.clock.now();
        co_return 0;
    }
    QList<data::LocalCashier> cashiers;
    QSet<QString> ids;
    for (const auto& value : list) {
        cashiers.append(data::cashierFromServer(value.toObject()));
        ids.insert(cashiers.last().id);
    }
    data::upsertLocalCashiers(m_context.db, m_context.clock, cashiers);
    m_lastRefresh = m_context.clock.now();
    notify(ids);
    co_return static_cast<int>(cashiers.size());
}

QCoro::Task<CashierProbe> CashierList::refrescarCajeros(bool forzar)
{
    return probe(forzar);
}

QCoro::Task<CashierProbe> CashierList::probe(bool forzar)
{
    CashierProbe result;
    // After a refresh at 10:00:00, a probe at 10:01:59 is skipped and one at 10:02:00 goes
    // through.
    if (!forzar && m_lastRefresh && m_lastRefresh->msecsTo(m_context.clock.now()) < CAJEROS_CADA_MS)
        co_return result;
    std::exception_ptr failure;
    try {
        co_await downloadCashiers();
    } catch (...) {
        failure = std::current_exception();
    }
    result.outcome = CashierProbe::Outcome::Reached;
    // Other failures stay Reached: they are logged and result.error remains null.
    if (failure && (isNetworkError(failure) || isServerTardando(failure))) {
        result.outcome = CashierProbe::Outcome::Unreachable;
        result.error = failure;
    } else if (failure) {
        qCWarning(lcCashiers).noquote() << "[cajeros] no se pudo refrescar la lista; se queda la que había:"
                                        << errorMessage(failure, u"sin detalle"_s);
    }
    co_return result;
}

std::function<void()> CashierList::alRefrescarCajeros(std::function<void(const QSet<QString>&)> listener)
{
    const auto id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return [this, id] { m_listeners.erase(id); };
}

void CashierList::notify(const QSet<QString>& ids)
{
    // Iterating a copy lets a listener remove itself; one removed during the round is still called
    // this once.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners) {
        try {
            listener(ids);
        } catch (const std::exception& error) {
            qCWarning(lcCashiers).noquote() << "[cajeros] un oyente falló:" << QString::fromUtf8(error.what());
        }
    }
}

} // namespace talmir::sync
