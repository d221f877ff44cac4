/*
 * Registers two GET routes on the simulator at construction and answers them from the customers
 * and balances a test fills in afterwards. Both handlers read the shared state at request time, so
 * anything added later shows in the next request. Customers and balances are not tied together: a
 * balance can exist for an id that no customer has.
 */
#pragma once

// The customer look-ups the back-end simulator does not serve by itself: a customer by document
// (with or without the deactivated ones) and a customer's receivable balance. Header-only: only test
// areas that link talmir_sim_backend include it.
//
//     test::CustomerDesk desk(fixture.server);
//     desk.add({ {"id", "c-1"}, {"documentType", "V"}, {"documentNumber", "12345678"}, ... });
//     desk.balances["c-1"] = 80;

#include "sim/backend/backend_simulator.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace talmir::test {

class CustomerDesk
{
public:
    explicit CustomerDesk(sim::BackendSimulator& server)
    {
        // The handlers hold their own share of the state rather than `this`, so a request that
        // comes after the desk is destroyed still finds live data.
        auto state = m_state;
        server.route("GET", QStringLiteral("/v1/customers/by-document/{type}/{number}"), sim::Access::Tenant,
            [state](sim::RequestContext& context) {
                const QString type = context.request.param(QStringLiteral("type"));
                const QString number = context.request.param(QStringLiteral("number"));
                const bool all = context.request.queryValue(QStringLiteral("conInactivos")) == u"true";
                for (const auto& value : std::as_const(state->customers)) {
                    const QJsonObject customer = value.toObject();
                    if (customer.value(QStringLiteral("documentType")).toString() != type
                        || customer.value(QStringLiteral("documentNumber")).toString() != number)
                        continue;
                    // Only a JSON false counts as deactivated; a record without isActive stays
                    // visible. Skipping does not end the search, so a later record with the same
                    // document can still answer.
                    if (!all && customer.value(QStringLiteral("isActive")) == QJsonValue(false))
                        continue;
                    return sim::HttpResponse::json(customer);
                }
                return sim::HttpResponse::error(404, QStringLiteral("Cliente no encontrado"));
            });
        server.route("GET", QStringLiteral("/v1/accounts-receivable/balance"), sim::Access::Tenant,
            [state](sim::RequestContext& context) {
                const QString id = context.request.queryValue(QStringLiteral("customerId"));
                // An id with no balance gets an empty object, not a 404; a stored 0 does send
                // balanceUsd.
                if (!state->balances.contains(id))
                    return sim::HttpResponse::json(QJsonObject {});
                return sim::HttpResponse::json(QJsonObject { { QStringLiteral("balanceUsd"), state->balances[id] } });
            });
    }

    // Duplicates are kept, and the look-up returns the earliest match.
    void add(const QJsonObject& customer) { m_state->customers.append(customer); }
    QHash<QString, double>& balances() { return m_state->balances; }

private:
    struct State
    {
        QJsonArray customers;
        QHash<QString, double> balances;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace talmir::test
