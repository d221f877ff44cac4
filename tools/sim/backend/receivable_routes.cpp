#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

// A customer's debt: the books' figure when a test set one, else the demo customer's outstanding balance.
HttpResponse balance(RequestContext& context)
{
    const auto customer = context.request.queryValue(u"customerId"_s);
    if (customer.isEmpty())
        return HttpResponse::error(400, u"Falta el cliente."_s);
    auto& books = tillBooks(*context.tenant);
    double usd = 0;
    bool known = books.receivableDebtUsd.contains(customer);
    if (known)
        usd = books.receivableDebtUsd.value(customer);
    for (const auto& value : context.tenant->data.customers) {
        const auto record = value.toObject();
        if (record.value(u"id"_s).toString() != customer)
            continue;
        if (!known)
            usd = record.value(u"outstandingBalanceUsd"_s).toDouble();
        known = true;
    }
    if (!known)
        return HttpResponse::error(404, u"El cliente no existe."_s);
    return HttpResponse::json(QJsonObject { { u"balanceUsd"_s, usd }, { u"balanceBs"_s, 0 }, { u"exchangeRate"_s, 0 } });
}

} // namespace

void addReceivableRoutes(BackendSimulator& simulator)
{
    simulator.route("GET", u"/v1/accounts-receivable/balance"_s, Access::UserOrTerminal, balance);
}

} // namespace talmir::sim
