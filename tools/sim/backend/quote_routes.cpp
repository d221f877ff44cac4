#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/reference_feed.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

// Quotes the till saved here and those of the reference feed (other branches' among them).
QList<QJsonObject> knownQuotes(RequestContext& context)
{
    QList<QJsonObject> quotes;
    for (const auto& record : tillBooks(*context.tenant).quotes)
        quotes.append(record.body);
    for (const auto& value : referenceFeed(*context.tenant).quotes)
        quotes.append(value.toObject());
    return quotes;
}

HttpResponse quoteById(RequestContext& context)
{
    const auto id = context.request.param(u"quoteId"_s);
    for (const auto& quote : knownQuotes(context)) {
        if (quote.value(u"id"_s).toString() == id)
            return HttpResponse::json(quote);
    }
    return HttpResponse::error(404, u"La cotización no existe."_s);
}

// Which branch a quote number belongs to.
HttpResponse quoteBranch(RequestContext& context)
{
    const auto number = context.request.queryValue(u"numero"_s).trimmed();
    for (const auto& quote : knownQuotes(context)) {
        if (quote.value(u"quoteNumber"_s).toString() != number)
            continue;
        const auto branchId = quote.value(u"branchId"_s).toString();
        QString branchName = quote.value(u"branchName"_s).toString();
        for (const auto& value : context.tenant->data.branches) {
            if (value.toObject().value(u"id"_s).toString() == branchId)
                branchName = value.toObject().value(u"name"_s).toString();
        }
        return HttpResponse::json(
            QJsonObject { { u"branchId"_s, branchId }, { u"branchName"_s, branchName }, { u"quoteNumber"_s, number } });
    }
    return HttpResponse::error(404, u"La cotización no existe."_s);
}

} // namespace

void addQuoteRoutes(BackendSimulator& simulator)
{
    simulator.route("GET", u"/v1/quotes/sucursal"_s, Access::UserOrTerminal, quoteBranch);
    simulator.route("GET", u"/v1/quotes/{quoteId}"_s, Access::UserOrTerminal, quoteById);
}

} // namespace talmir::sim
