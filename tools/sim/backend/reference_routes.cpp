/*
 * Serves the data a till downloads, reading the tenant's demo data and its ReferenceFeed; the one
 * route that writes adds a clinical condition. addReferenceRoutes() binds each path to a handler,
 * which filters records by the query's parameters and usually passes the rows to page(). Products
 * and lot changes are too large for that: they keep the indices of the matching records between
 * requests and join record texts already written. Page 1 makes that selection afresh and later
 * pages reuse it while its key still matches, so a download starts at page 1. Moments are compared
 * as texts, which works only in serverMoment()'s form.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/reference_feed.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

// The reference data the till pulls: catalogue, stock, customers, prescriptions, tickets and the
// smaller lists of the bootstrap. Paged lists answer {data, total, asOf}; deltas take "updatedSince"
// (or "since" for stock) and compare it with each record's "updatedAt".

namespace talmir::sim {

namespace {

// Read from the same clock that quotes() counts its days back from, so a test that sets the
// simulator's time moves both.
QString asOf(RequestContext& context)
{
    return serverMoment(context.state.now());
}

// The moment of a query parameter in the server's own form, so that texts compare as moments.
std::optional<QString> momentParameter(RequestContext& context, const QString& name)
{
    const auto text = context.request.queryValue(name);
    // No value means that the caller leaves the filter out altogether, which is how a full
    // download differs from a delta.
    if (text.isEmpty())
        return std::nullopt;
    const auto moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        return QString(); // unreadable: matches nothing newer than the epoch's start
    return serverMoment(moment);
}

// True only for a record changed strictly later than `since`; one stamped at that very moment is
// not sent again. A record whose "updatedAt" is missing or unreadable does not count as changed
// when `since` is a full moment.
bool changedAfter(const QJsonObject& record, const QString& since)
{
    const auto updated = record.value(u"updatedAt"_s).toString();
    // Texts of equal length are taken to be in the same form, where text order is time order, and
    // this spares parsing a date for each record. Other lengths must be parsed:
    // "2026-01-15T14:00:00Z" would sort after "2026-01-15T14:00:00.000Z", since 'Z' is greater
    // than '.', though both are one moment.
    if (updated.size() == since.size())
        return updated > since;
    const auto moment = QDateTime::fromString(updated, Qt::ISODateWithMs);
    return moment.isValid() && serverMoment(moment) > since;
}

// The result is at least 1 as long as the fallback is: a missing, unreadable, zero or negative
// value gives the fallback. The callers rely on it, as offsets then never go below zero and
// prescribers() can divide by the limit. There is no upper bound.
int intParameter(RequestContext& context, const QString& name, int fallback)
{
    bool ok = false;
    const int value = context.request.queryValue(name).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

// Only the exact text "true" switches a filter on; "1", "TRUE" or a missing parameter leave it
// off.
bool isTrue(RequestContext& context, const QString& name)
{
    return context.request.queryValue(name) == u"true"_s;
}

// Cuts one page out of rows that are already filtered, so "total" counts the matches and not the
// whole list. A page past the end has empty "data" and still the full total, which lets the till
// see that it is done.
QJsonObject page(RequestContext& context, const QJsonArray& rows, int defaultLimit = 50)
{
    const int number = intParameter(context, u"page"_s, 1);
    const int limit = intParameter(context, u"limit"_s, defaultLimit);
    // Pages count from 1: page 3 with a limit of 50 starts at row 100, and of 120 rows it gets the
    // last 20. The cast comes before the multiplication so that the product is worked out in
    // qsizetype, not int.
    const qsizetype from = qsizetype(number - 1) * limit;
    QJsonArray slice;
    for (qsizetype i = from; i < std::min<qsizetype>(rows.size(), from + limit); ++i)
        slice.append(rows[i]);
    return QJsonObject { { u"data"_s, slice }, { u"total"_s, static_cast<double>(rows.size()) }, { u"page"_s, number },
        { u"limit"_s, limit }, { u"asOf"_s, asOf(context) } };
}

// A branch named in the query wins over the terminal's own. A user's request with neither gives an
// empty text, which the callers compare like any other branch id instead of dropping the filter.
QString branchOf(RequestContext& context)
{
    const auto branch = context.request.queryValue(u"branchId"_s);
    if (!branch.isEmpty())
        return branch;
    return context.terminal ? context.terminal->branchId : QString();
}

// --- catalogue ----------------------------------------------------------------------------------

// A JSON object answer written from its fields' texts.
HttpResponse objectAnswer(const QList<QPair<QByteArray, QByteArray>>& fields)
{
    // Each field's second part must already be JSON, since it is copied in as it stands; a plain
    // text has to go through toJson() first, as "asOf" does. Only the names are quoted here.
    HttpResponse response;
    response.status = 200;
    response.body = "{";
    for (const auto& [name, text] : fields) {
        // The body holds just the opening brace before the first field, so a longer one means that
        // a comma is due.
        if (response.body.size() > 1)
            response.body += ',';
        response.body += toJson(QString::fromUtf8(name)) + ':' + text;
    }
    response.body += '}';
    response.setHeader("Content-Type", "application/json; charset=utf-8");
    return response;
}

// The selection of one product download: made for its first page and reused by the next ones, as a
// server's snapshot of a paged read (and so that 100,000 products are not scanned for every page).
struct ProductSelection
{
    // The filters and the list's size for which the indices were made. Indices are positions in
    // the tenant's list, so they must not outlive a change of its size.
    QString key;
    QList<qsizetype> indices;
};

// Picks the matching products as indices, then joins the texts of the page's share of them. Which
// products belong to the download is settled on page 1, while their texts come from the current
// list: a product edited between two pages keeps its place and shows its new content.
HttpResponse products(RequestContext& context, ProductSelection& selection)
{
    const auto& all = context.tenant->data.products;
    const auto since = momentParameter(context, u"updatedSince"_s);
    const bool onlyActive = isTrue(context, u"isActive"_s);
    // For example "-|1|100000" for the active products of a list of 100,000 with no
    // "updatedSince".
    const QString key = u"%1|%2|%3"_s.arg(since.value_or(u"-"_s)).arg(onlyActive).arg(all.size());
    const int number = intParameter(context, u"page"_s, 1);
    // The route has one selection for its requests, so a download with other filters replaces it;
    // the next page of the earlier one then finds a foreign key and selects again.
    if (number == 1 || selection.key != key) {
        selection.key = key;
        selection.indices.clear();
        for (qsizetype i = 0; i < all.size(); ++i) {
            // With no filter each index is taken without opening its product, which keeps the
            // first page of a full download cheap.
            if (!onlyActive && !since) {
                selection.indices.append(i);
                continue;
            }
            const auto product = all[i].toObject();
            // A product without "isActive" counts as active, as do the records in the other lists
            // here.
            if (onlyActive && !product.value(u"isActive"_s).toBool(true))
                continue;
            if (since && !changedAfter(product, *since))
                continue;
            selection.indices.append(i);
        }
    }
    const int limit = intParameter(context, u"limit"_s, 50);
    // Held to the selection's size, so a page past the end asks for an empty range and not for one
    // that starts beyond it.
    const qsizetype from = std::min<qsizetype>(qsizetype(number - 1) * limit, selection.indices.size());
    auto& texts = referenceFeed(*context.tenant).productTexts;
    // Must come before list(): the indices refer to this version of the list, and the texts have
    // to be of the same one.
    texts.follow(all);
    return objectAnswer(
        { { "data", texts.list(selection.indices, from, std::min<qsizetype>(selection.indices.size(), from + limit)) },
            { "total", QByteArray::number(selection.indices.size()) }, { "page", QByteArray::number(number) },
            { "limit", QByteArray::number(limit) }, { "asOf", toJson(asOf(context)) } });
}

// Keeps the order of the tenant's list and does not sort by product as stockChanges() does. A null
// `onlyProducts` lets every product through, whereas an empty set would let none through.
QJsonArray lotsOf(RequestContext& context, const QString& branchId, const QSet<QString>* onlyProducts)
{
    const bool sellable = isTrue(context, u"sellableOnly"_s);
    QJsonArray list;
    for (const auto& value : context.tenant->data.lots) {
        const auto lot = value.toObject();
        if (lot.value(u"branchId"_s).toString() != branchId)
            continue;
        if (sellable && lot.value(u"status"_s).toString() != u"available"_s)
            continue;
        if (onlyProducts && !onlyProducts->contains(lot.value(u"productId"_s).toString()))
            continue;
        list.append(lot);
    }
    return list;
}

// The lots of one read of the changes, in product order: made for its first page and reused by the next
// ones, as a server's snapshot of a paged read.
struct LotSelection
{
    QString key;
    // The ids of the changed products, or null for a read without "since". Kept with the indices
    // so that each page of one read repeats the same ids.
    QJsonValue productIds;
    QList<qsizetype> indices;
};

// Paged like the other lists when the request asks for a page ("page", "limit"): {productIds, lots, total,
// page, limit, asOf}, every product's lots together. Without them, the whole answer at once.
HttpResponse stockChanges(RequestContext& context, LotSelection& selection)
{
    auto& feed = referenceFeed(*context.tenant);
    if (!feed.lotChangesEndpoint)
        return HttpResponse::error(404, u"Cannot GET /api/v1/inventory/stock-fefo/changes"_s);
    const auto branchId = branchOf(context);
    const auto since = momentParameter(context, u"since"_s);
    const bool sellable = isTrue(context, u"sellableOnly"_s);
    // Either parameter is enough: "limit" alone gives page 1 of that size, and "page" alone gives
    // pages of 50.
    const bool paged = context.request.hasQuery(u"page"_s) || context.request.hasQuery(u"limit"_s);
    const int number = intParameter(context, u"page"_s, 1);
    const auto& all = context.tenant->data.lots;
    // The count of noted products is part of the key because replacing lots can leave their number
    // as it was; a product noted for the first time still makes a new key.
    const QString key = u"%1|%2|%3|%4|%5"_s.arg(branchId, since.value_or(u"-"_s))
                            .arg(sellable)
                            .arg(all.size())
                            .arg(feed.lotsChangedAt.size());
    // A whole answer is selected anew each time and also replaces what a paged read had stored.
    if (!paged || number == 1 || selection.key != key) {
        selection.key = key;
        selection.indices.clear();
        std::optional<QSet<QString>> changed;
        if (since) {
            changed.emplace();
            for (auto it = feed.lotsChangedAt.cbegin(); it != feed.lotsChangedAt.cend(); ++it) {
                // Strictly later, as in changedAfter(). Changes are noted by product and not by
                // branch, so an id can be listed with no lot in this branch; that is also how a
                // product whose lots are all gone reaches the till.
                if (serverMoment(it.value()) > *since)
                    changed->insert(it.key());
            }
            QStringList ids(changed->begin(), changed->end());
            // A QSet has no fixed order; sorting makes equal requests give equal answers.
            std::sort(ids.begin(), ids.end());
            selection.productIds = QJsonArray::fromStringList(ids);
        } else {
            // Null marks a full list, while an empty array means that nothing changed since the
            // moment given.
            selection.productIds = QJsonValue::Null;
        }
        // lotOrder gives the lots of one product side by side, and each entry carries what the
        // filters need, so no lot's JSON is opened. The index stored is the lot's position in the
        // tenant's list, which texts.list() expects, not its place in this order.
        for (const auto& lot : feed.lotOrder.of(all)) {
            if (lot.branchId != branchId || (sellable && !lot.available))
                continue;
            if (changed && !changed->contains(lot.productId))
                continue;
            selection.indices.append(lot.index);
        }
    }
    auto& texts = feed.lotTexts;
    texts.follow(all);
    QList<QPair<QByteArray, QByteArray>> answer { { "productIds", toJson(selection.productIds) },
        { "asOf", toJson(asOf(context)) } };
    if (!paged) {
        answer.append({ "lots", texts.list(selection.indices, 0, selection.indices.size()) });
    } else {
        const int limit = intParameter(context, u"limit"_s, 50);
        const qsizetype from = std::min<qsizetype>(qsizetype(number - 1) * limit, selection.indices.size());
        answer.append({ "lots",
            texts.list(selection.indices, from, std::min<qsizetype>(selection.indices.size(), from + limit)) });
        answer.append({ "total", QByteArray::number(selection.indices.size()) });
        answer.append({ "page", QByteArray::number(number) });
        answer.append({ "limit", QByteArray::number(limit) });
    }
    return objectAnswer(answer);
}

// The full read of a branch's stock: a bare array, with no paging, total or "asOf".
HttpResponse stockFefo(RequestContext& context)
{
    return HttpResponse::json(lotsOf(context, branchOf(context), nullptr));
}

// The till sends back the "huella" of the list it holds; when it equals the current one, the
// answer is just "sinCambios" and the list is not sent. A branch with no locations is treated as
// having an empty list, with a fingerprint of its own.
HttpResponse locations(RequestContext& context)
{
    const auto branchId = branchOf(context);
    const auto list = referenceFeed(*context.tenant).locations.value(branchId);
    const auto fingerprint = locationsFingerprint(list);
    if (context.request.queryValue(u"huella"_s) == fingerprint)
        return HttpResponse::json(QJsonObject { { u"sinCambios"_s, true } });
    return HttpResponse::json(
        QJsonObject { { u"sinCambios"_s, false }, { u"productos"_s, list }, { u"huella"_s, fingerprint } });
}

// --- customers, prescriptions, tickets -----------------------------------------------------------

HttpResponse customers(RequestContext& context)
{
    // The filters run over the customers in id order, which the cursor below depends on; the
    // numbered pages then come out in that order too.
    auto& feed = referenceFeed(*context.tenant);
    const auto id = context.request.queryValue(u"id"_s);
    const auto activeFilter = context.request.queryValue(u"isActive"_s);
    const auto since = momentParameter(context, u"updatedSince"_s);
    QList<QJsonObject> rows;
    for (const auto& customer : feed.customerOrder.of(context.tenant->data.customers)) {
        if (!id.isEmpty() && customer.value(u"id"_s).toString() != id)
            continue;
        // Only "true" filters; with any other value the inactive customers stay in.
        if (activeFilter == u"true"_s && !customer.value(u"isActive"_s).toBool(true))
            continue;
        if (since && !changedAfter(customer, *since))
            continue;
        rows.append(customer);
    }

    // The parameter's presence chooses this form, so an empty "afterId" asks for the first
    // stretch. With the switch off it is ignored and the numbered pages below answer, as on a
    // server that does not know it.
    if (context.request.hasQuery(u"afterId"_s) && feed.customersByCursor) {
        const auto after = context.request.queryValue(u"afterId"_s);
        const int limit = intParameter(context, u"limit"_s, 1000);
        QJsonArray slice;
        qsizetype i = 0;
        // Skips by comparison and does not look for the id itself, so the cursor still works if
        // that customer no longer passes the filters. With ids c1 to c5 and a limit of 2, after
        // "c2" come c3 and c4 with "siguiente" c4; after "c4" comes c5 with null.
        while (i < rows.size() && rows[i].value(u"id"_s).toString() <= after)
            ++i;
        for (; i < rows.size() && slice.size() < limit; ++i)
            slice.append(rows[i]);
        // If rows remain, the slice is full, and the limit is at least 1, so last() has an element
        // to read.
        const bool more = i < rows.size();
        const QJsonValue next = more ? QJsonValue(slice.last().toObject().value(u"id"_s)) : QJsonValue::Null;
        return HttpResponse::json(
            QJsonObject { { u"data"_s, slice }, { u"siguiente"_s, next }, { u"asOf"_s, asOf(context) } });
    }
    QJsonArray list;
    for (const auto& row : rows)
        list.append(row);
    return HttpResponse::json(page(context, list));
}

// A filter applies only when its parameter is given, and a prescription must pass all those given.
// Rows keep the feed's order.
HttpResponse prescriptions(RequestContext& context)
{
    const auto status = context.request.queryValue(u"status"_s);
    const auto customerId = context.request.queryValue(u"customerId"_s);
    const auto since = momentParameter(context, u"updatedSince"_s);
    QJsonArray rows;
    for (const auto& value : referenceFeed(*context.tenant).prescriptions) {
        const auto prescription = value.toObject();
        if (!status.isEmpty() && prescription.value(u"status"_s).toString() != status)
            continue;
        if (!customerId.isEmpty() && prescription.value(u"customerId"_s).toString() != customerId)
            continue;
        if (since && !changedAfter(prescription, *since))
            continue;
        rows.append(prescription);
    }
    return HttpResponse::json(page(context, rows));
}

HttpResponse tickets(RequestContext& context)
{
    // Read straight from the query, without falling back on the terminal's branch: a request that
    // names none gets the tickets of all branches.
    const auto branchId = context.request.queryValue(u"branchId"_s);
    const auto from = momentParameter(context, u"from"_s);
    const auto since = momentParameter(context, u"updatedSince"_s);
    QJsonArray rows;
    for (const auto& value : referenceFeed(*context.tenant).tickets) {
        const auto ticket = value.toObject();
        if (!branchId.isEmpty() && ticket.value(u"branchId"_s).toString() != branchId)
            continue;
        // "from" is inclusive, so a ticket created at that very moment stays, unlike the strict
        // "updatedSince". "createdAt" is rewritten in the server's form first, as the texts could
        // not be compared otherwise.
        if (from
            && serverMoment(QDateTime::fromString(ticket.value(u"createdAt"_s).toString(), Qt::ISODateWithMs)) < *from)
            continue;
        if (since && !changedAfter(ticket, *since))
            continue;
        rows.append(ticket);
    }
    return HttpResponse::json(page(context, rows));
}

// --- the bootstrap's smaller lists -------------------------------------------------------------

HttpResponse quotes(RequestContext& context)
{
    const auto branchId = branchOf(context);
    const int sinceDays = intParameter(context, u"sinceDays"_s, 90);
    // Whole days in UTC, with the oldest day included: on 2026-01-15 a "sinceDays" of 10 gives
    // 2026-01-05, and a quote issued that day is still listed.
    const auto oldest = context.state.now().toUTC().date().addDays(-sinceDays);
    QJsonArray rows;
    for (const auto& value : referenceFeed(*context.tenant).quotes) {
        const auto quote = value.toObject();
        if (quote.value(u"branchId"_s).toString() != branchId)
            continue;
        if (QDate::fromString(quote.value(u"issueDate"_s).toString(), Qt::ISODate) < oldest)
            continue;
        rows.append(quote);
    }
    return HttpResponse::json(page(context, rows));
}

// Its answer differs from the other paged lists: the total sits in a "pagination" object together
// with the number of pages, and not at the top.
HttpResponse prescribers(RequestContext& context)
{
    QJsonArray rows;
    for (const auto& value : context.tenant->data.prescribers) {
        if (isTrue(context, u"isActive"_s) && !value.toObject().value(u"isActive"_s).toBool(true))
            continue;
        rows.append(value);
    }
    const int limit = intParameter(context, u"limit"_s, 50);
    // The limit is passed on as the default so that page() cuts by the same number that the page
    // count below uses.
    auto answer = page(context, rows, limit);
    // Rounded up: 101 rows at 50 a page give (101 + 49) / 50 = 3. An empty list still has one
    // page.
    const int pages = rows.isEmpty() ? 1 : static_cast<int>((rows.size() + limit - 1) / limit);
    answer.remove(u"total"_s);
    answer.insert(u"pagination"_s,
        QJsonObject { { u"page"_s, answer.value(u"page"_s) }, { u"limit"_s, limit }, { u"totalPages"_s, pages },
            { u"total"_s, static_cast<double>(rows.size()) } });
    return HttpResponse::json(answer);
}

// Without "isActive=true" the promotions that are switched off are listed too.
HttpResponse promotions(RequestContext& context)
{
    QJsonArray rows;
    for (const auto& value : referenceFeed(*context.tenant).promotions) {
        if (isTrue(context, u"isActive"_s) && !value.toObject().value(u"isActive"_s).toBool(true))
            continue;
        rows.append(value);
    }
    return HttpResponse::json(page(context, rows));
}

HttpResponse exchangeRates(RequestContext& context)
{
    const auto from = context.request.queryValue(u"currencyFrom"_s);
    const auto to = context.request.queryValue(u"currencyTo"_s);
    QList<QJsonObject> rows;
    for (const auto& value : context.tenant->data.exchangeRates) {
        const auto rate = value.toObject();
        if (!from.isEmpty() && rate.value(u"currencyFrom"_s).toString() != from)
            continue;
        if (!to.isEmpty() && rate.value(u"currencyTo"_s).toString() != to)
            continue;
        rows.append(rate);
    }
    // Latest first, as the server lists them.
    std::stable_sort(rows.begin(), rows.end(), [](const QJsonObject& a, const QJsonObject& b) {
        // Compared as texts, which gives date order while the dates share one ISO form. The sort
        // is stable, so rates of the same date keep the order of the demo data.
        return a.value(u"effectiveDate"_s).toString() > b.value(u"effectiveDate"_s).toString();
    });
    // There are no pages here: of 25 matching rates the default gives the 20 latest, with a
    // "total" of 25.
    const int limit = intParameter(context, u"limit"_s, 20);
    QJsonArray list;
    for (qsizetype i = 0; i < std::min<qsizetype>(rows.size(), limit); ++i)
        list.append(rows[i]);
    return HttpResponse::json(QJsonObject { { u"data"_s, list }, { u"total"_s, static_cast<double>(rows.size()) } });
}

// For the lists whose parameter is "activeOnly" and not "isActive"; without it the list goes out
// whole.
QJsonArray activeOnly(RequestContext& context, const QJsonArray& all)
{
    if (!isTrue(context, u"activeOnly"_s))
        return all;
    QJsonArray rows;
    for (const auto& value : all) {
        if (value.toObject().value(u"isActive"_s).toBool(true))
            rows.append(value);
    }
    return rows;
}

HttpResponse branches(RequestContext& context)
{
    return HttpResponse::json(QJsonObject { { u"data"_s, context.tenant->data.branches } });
}

// A bare array, whereas branches() wraps its list in "data"; the till reads each in its own shape.
HttpResponse terminals(RequestContext& context)
{
    QJsonArray list;
    for (const auto& terminal : context.tenant->data.terminals)
        list.append(terminal.record());
    return HttpResponse::json(list);
}

} // namespace

void addReferenceRoutes(BackendSimulator& simulator)
{
    const auto any = Access::UserOrTerminal;
    // Shared pointers, so that copies of the handler still work on one selection and it lasts from
    // one page's request to the next.
    auto selection = std::make_shared<ProductSelection>();
    simulator.route(
        "GET", u"/v1/products"_s, any, [selection](RequestContext& context) { return products(context, *selection); });
    auto lotSelection = std::make_shared<LotSelection>();
    simulator.route("GET", u"/v1/inventory/stock-fefo/changes"_s, any,
        [lotSelection](RequestContext& context) { return stockChanges(context, *lotSelection); });
    simulator.route("GET", u"/v1/inventory/stock-fefo"_s, any, stockFefo);
    // Open to terminals only, like the payment providers below: both answer for the till itself.
    simulator.route("GET", u"/v1/caja/ubicaciones"_s, Access::Terminal, locations);

    simulator.route("GET", u"/v1/customers"_s, any, customers);
    simulator.route("GET", u"/v1/prescriptions"_s, any, prescriptions);
    simulator.route("GET", u"/v1/sales/tickets"_s, any, tickets);

    simulator.route("GET", u"/v1/branches"_s, any, branches);
    simulator.route("GET", u"/v1/terminals"_s, any, terminals);
    simulator.route("GET", u"/v1/quotes"_s, any, quotes);
    simulator.route("GET", u"/v1/prescribers"_s, any, prescribers);
    simulator.route("GET", u"/v1/clinical-conditions"_s, any,
        [](RequestContext& context) { return HttpResponse::json(context.tenant->data.clinicalConditions); });
    simulator.route("POST", u"/v1/clinical-conditions"_s, any, [](RequestContext& context) {
        const auto body = context.body();
        const auto name = body.value(u"name"_s).toString().trimmed();
        const auto type = body.value(u"type"_s).toString();
        // The name is trimmed before this test, so one made of blanks is refused like a missing
        // one. The type must match one of the two texts exactly.
        if (name.isEmpty() || (type != u"allergy" && type != u"chronic"))
            return HttpResponse::error(422, u"Falta el tipo o el nombre de la condición."_s);
        auto& all = context.tenant->data.clinicalConditions;
        // The number comes from the list's size: with 12 conditions stored, the new one is
        // "cond-new-13". This route only appends, so its ids do not repeat.
        const QJsonObject condition { { u"id"_s, u"cond-new-%1"_s.arg(all.size() + 1) }, { u"type"_s, type },
            { u"name"_s, name }, { u"isSeed"_s, false }, { u"isActive"_s, true } };
        // Stored in the tenant's data, so the next GET of the conditions lists it.
        all.append(condition);
        return HttpResponse::json(201, condition);
    });
    simulator.route("GET", u"/v1/promotions"_s, any, promotions);
    simulator.route("GET", u"/v1/config"_s, any,
        [](RequestContext& context) { return HttpResponse::json(context.tenant->data.config); });
    simulator.route("GET", u"/v1/exchange-rates"_s, any, exchangeRates);
    simulator.route("GET", u"/v1/exchange-rates/feriados-bancarios"_s, any,
        [](RequestContext& context) { return HttpResponse::json(context.tenant->data.bankHolidays); });
    simulator.route("GET", u"/v1/payment-methods"_s, any, [](RequestContext& context) {
        return HttpResponse::json(activeOnly(context, context.tenant->data.paymentMethods));
    });
    simulator.route("GET", u"/v1/bank-accounts"_s, any, [](RequestContext& context) {
        return HttpResponse::json(activeOnly(context, context.tenant->data.bankAccounts));
    });
    simulator.route("GET", u"/v1/payment-providers/mi-caja"_s, Access::Terminal,
        [](RequestContext& context) { return HttpResponse::json(referenceFeed(*context.tenant).paymentProviders); });
}

} // namespace talmir::sim
