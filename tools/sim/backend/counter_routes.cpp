// What the till asks while it sells and takes things back: prices, stock in other branches, customers by
// document, their credit, the sales it finds for a return, the float a closing left, the card batches it
// closes by hand and the sales lost for want of stock. Each answer is made from the demo data and from
// what the till uploaded (till_books.h).

#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/reference_feed.h"
#include "sim/backend/sale_void_desk.h"
#include "sim/backend/till_books.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

// Uses the simulator's clock, not the system's. UTC with milliseconds has a fixed width, so these
// strings sort in time order as plain text, which cardFiguresSince relies on.
QString isoNow(RequestContext& context)
{
    return context.state.now().toUTC().toString(Qt::ISODateWithMs);
}

double cents(double value)
{
    return std::floor(value * 100 + 0.5) / 100;
}

// An empty object means the product is unknown; callers test for it with isEmpty().
QJsonObject productById(RequestContext& context, const QString& id)
{
    for (const auto& value : context.tenant->data.products) {
        const auto product = value.toObject();
        if (product.value(u"id"_s).toString() == id)
            return product;
    }
    return {};
}

// The list price in force now: the latest announced price whose day has come, else the current one.
double priceInForce(RequestContext& context, const QJsonObject& product)
{
    // With a current price of 10 and announced prices of 12 from 1 March and 13 from 1 April, 15
    // March gives 12. The order of the announced prices does not matter, because the latest start
    // that has come is kept.
    double price = product.value(u"currentPriceUsd"_s).toDouble();
    QString latest;
    const auto now = context.state.now().toUTC();
    for (const auto& value : product.value(u"proximosPrecios"_s).toArray()) {
        const auto next = value.toObject();
        const auto from = next.value(u"desde"_s).toString();
        // Start dates are compared with each other as text, so they must share one ISO form. An
        // entry without a date never passes, since empty text is not greater than `latest`; of two
        // equal dates the first one holds.
        if (QDateTime::fromString(from, Qt::ISODateWithMs) <= now && from > latest) {
            latest = from;
            price = next.value(u"priceUsd"_s).toDouble();
        }
    }
    return price;
}

// The price depends on the product and the clock alone. The branch in the query is only echoed
// back, and the product's own id serves as the price id.
HttpResponse effectivePrice(RequestContext& context)
{
    const auto product = productById(context, context.request.queryValue(u"productId"_s));
    if (product.isEmpty())
        return HttpResponse::error(404, u"El producto no existe."_s);
    return HttpResponse::json(QJsonObject {
        { u"productId"_s, product.value(u"id"_s) },
        { u"priceUsd"_s, priceInForce(context, product) },
        { u"source"_s, u"list"_s },
        { u"priceId"_s, product.value(u"id"_s) },
        { u"effectiveFrom"_s, product.value(u"updatedAt"_s) },
        { u"branchId"_s, context.request.queryValue(u"branchId"_s) },
        { u"resolvedAt"_s, isoNow(context) },
        { u"taxType"_s, product.value(u"taxType"_s) },
    });
}

// Unknown products are left out without an error, so the answer can be shorter than the request
// and must be matched by productId, not by position. An empty list is valid and gives no prices;
// only a value that is not an array is refused.
HttpResponse resolvePrices(RequestContext& context)
{
    const auto ids = context.body().value(u"productIds"_s);
    if (!ids.isArray())
        return HttpResponse::error(422, u"Faltan los productos."_s);
    QJsonArray prices;
    for (const auto& id : ids.toArray()) {
        const auto product = productById(context, id.toString());
        if (product.isEmpty())
            continue;
        prices.append(QJsonObject { { u"productId"_s, product.value(u"id"_s) },
            { u"priceUsd"_s, priceInForce(context, product) }, { u"taxType"_s, product.value(u"taxType"_s) } });
    }
    return HttpResponse::json(QJsonObject { { u"precios"_s, prices } });
}

// The till's own engine holds the same promotions, pulled from here, and asks only when it found none
// that applies: none applies here either.
HttpResponse applicablePromotions(RequestContext&)
{
    return HttpResponse::json(QJsonArray {});
}

// Units of a product per branch, in its lots that can be sold.
HttpResponse stockByBranch(RequestContext& context)
{
    const auto productId = context.request.queryValue(u"productId"_s);
    // The map adds up the lots of each branch and keeps the rows in order of branch id. A branch
    // without a sellable lot gets no row at all, not a zero.
    QMap<QString, double> byBranch;
    for (const auto& value : context.tenant->data.lots) {
        const auto lot = value.toObject();
        if (lot.value(u"productId"_s).toString() != productId || lot.value(u"status"_s).toString() != u"available"_s)
            continue;
        byBranch[lot.value(u"branchId"_s).toString()] += lot.value(u"quantityAvailable"_s).toDouble();
    }
    QJsonArray rows;
    for (auto it = byBranch.cbegin(); it != byBranch.cend(); ++it)
        rows.append(QJsonObject {
            { u"branchId"_s, it.key() }, { u"productId"_s, productId }, { u"totalQuantity"_s, it.value() } });
    // The total counts the rows, that is the branches, not the units.
    return HttpResponse::json(QJsonObject { { u"data"_s, rows }, { u"total"_s, double(rows.size()) } });
}

// The demo's customers and those the till registered.
QList<QJsonObject> allCustomers(RequestContext& context)
{
    // Demo customers come first, so a search that stops at the first match prefers them over one
    // registered by a till.
    QList<QJsonObject> all;
    for (const auto& value : context.tenant->data.customers)
        all.append(value.toObject());
    for (const auto& created : tillBooks(*context.tenant).customers)
        all.append(created.body);
    return all;
}

QJsonObject customerById(RequestContext& context, const QString& id)
{
    for (const auto& customer : allCustomers(context)) {
        if (customer.value(u"id"_s).toString() == id)
            return customer;
    }
    return {};
}

HttpResponse customerByDocument(RequestContext& context)
{
    // The document type is compared without regard to case, the number exactly as typed, leading
    // zeros included.
    const auto type = context.request.param(u"docType"_s).toUpper();
    const auto number = context.request.param(u"document"_s);
    const bool withInactive = context.request.queryValue(u"conInactivos"_s) == u"true"_s;
    for (const auto& customer : allCustomers(context)) {
        if (customer.value(u"documentType"_s).toString().toUpper() != type
            || customer.value(u"documentNumber"_s).toString() != number)
            continue;
        // A customer without the flag counts as active. An inactive one is passed over and the
        // search goes on, so an active customer with the same document further down is still
        // found.
        if (!withInactive && !customer.value(u"isActive"_s).toBool(true))
            continue;
        return HttpResponse::json(customer);
    }
    return HttpResponse::error(404, u"Cliente no encontrado."_s);
}

HttpResponse clinicalProfile(RequestContext& context)
{
    const auto customer = customerById(context, context.request.param(u"customerId"_s));
    if (customer.isEmpty())
        return HttpResponse::error(404, u"Cliente no encontrado."_s);
    QJsonArray allergies;
    QJsonArray chronic;
    // Conditions of type "allergy" go to one list and all others to the chronic one. The full,
    // unsplit list is sent as well.
    for (const auto& value : customer.value(u"clinicalConditions"_s).toArray()) {
        const auto condition = value.toObject();
        (condition.value(u"type"_s).toString() == u"allergy"_s ? allergies : chronic).append(condition);
    }
    QJsonArray alerts;
    // The conditions only decide whether there is an alert; its wording comes from the customer's
    // separate `allergies` text.
    if (!allergies.isEmpty())
        alerts.append(u"Alergias: "_s + customer.value(u"allergies"_s).toString());
    return HttpResponse::json(QJsonObject { { u"customerId"_s, customer.value(u"id"_s) }, { u"allergies"_s, allergies },
        { u"chronicConditions"_s, chronic },
        { u"clinicalConditions"_s, customer.value(u"clinicalConditions"_s).toArray() }, { u"alerts"_s, alerts },
        { u"birthDate"_s, customer.value(u"birthDate"_s) } });
}

// What a customer owes: the debt the demo gave it, plus what it bought on credit, less what it paid on account.
HttpResponse receivableBalance(RequestContext& context)
{
    const auto id = context.request.queryValue(u"customerId"_s);
    const auto customer = customerById(context, id);
    if (customer.isEmpty())
        return HttpResponse::error(404, u"Cliente no encontrado."_s);
    auto& b = tillBooks(*context.tenant);
    double owed = customer.value(u"outstandingBalanceUsd"_s).toDouble();
    // A debt set for this customer in the till books replaces the whole sum, and uploaded sales
    // and payments then change nothing. Without it, a demo debt of 20, a sale with 15 on credit
    // and a payment of 10 give 25.
    if (b.receivableDebtUsd.contains(id)) {
        owed = b.receivableDebtUsd.value(id);
    } else {
        for (const auto& sale : b.sales) {
            if (sale.body.value(u"customerId"_s).toString() != id)
                continue;
            for (const auto& payment : sale.body.value(u"payments"_s).toArray()) {
                // Only the part of a sale paid by CREDITO is owed; its other payments were settled
                // at the till.
                if (payment.toObject().value(u"paymentMethod"_s).toString() == u"CREDITO"_s)
                    owed += payment.toObject().value(u"amountUsd"_s).toDouble();
            }
        }
        for (const auto& payment : b.receivablePayments) {
            if (payment.body.value(u"customerId"_s).toString() == id)
                owed -= payment.body.value(u"amountUsd"_s).toDouble();
        }
    }
    // Someone who paid more than the debt shows a balance of 0, not a negative one.
    return HttpResponse::json(QJsonObject { { u"customerId"_s, id }, { u"balanceUsd"_s, cents(std::max(0.0, owed)) },
        { u"balanceBs"_s, 0 }, { u"exchangeRate"_s, 0 } });
}

HttpResponse storeCreditBalance(RequestContext& context)
{
    const auto id = context.request.queryValue(u"customerId"_s);
    const auto customer = customerById(context, id);
    if (customer.isEmpty())
        return HttpResponse::error(404, u"Cliente no encontrado."_s);
    // The movements are a running difference on top of the demo's balance: 30 in the demo and -12
    // moved give 18. A customer without movements adds 0, and the answer never falls below 0.
    const double balance
        = customer.value(u"storeCreditUsd"_s).toDouble() + tillBooks(*context.tenant).storeCreditMovedUsd.value(id);
    return HttpResponse::json(
        QJsonObject { { u"customerId"_s, id }, { u"balanceUsd"_s, cents(std::max(0.0, balance)) } });
}

// --- sales found for a return ------------------------------------------------------------------------

QString fiscalNumberOf(TillBooks& b, const TillBooks::Record& sale)
{
    // The sources are tried in order: the number on the sale itself, then its first emitted
    // document, then documents attached to it later. Among the attached ones the last with a
    // number wins, so a later attachment replaces an earlier one.
    const auto own = sale.body.value(u"fiscalDocumentNumber"_s).toString();
    if (!own.isEmpty())
        return own;
    const auto emitted = sale.body.value(u"emittedDocuments"_s).toArray();
    if (!emitted.isEmpty())
        return emitted.first().toObject().value(u"documentNumber"_s).toString();
    QString attached;
    for (const auto& document : b.saleDocuments) {
        if (document.body.value(u"ticketId"_s).toString() == sale.id) {
            const auto number = document.body.value(u"documentNumber"_s).toString();
            if (!number.isEmpty())
                attached = number;
        }
    }
    return attached;
}

// A sold line as the server shows it: the till sends the product and its units; the server adds the
// product's description, code and VAT rate from its catalogue.
QJsonObject namedItem(RequestContext& context, QJsonObject item)
{
    // Works on its own copy of the line and fills only keys that are absent, so a name, code or
    // rate the till sent is kept. A product missing from the catalogue leaves the line as it came.
    const QString productId = item.value(u"productId"_s).toString();
    for (const auto& entry : context.tenant->data.products) {
        const QJsonObject product = entry.toObject();
        if (product.value(u"id"_s).toString() != productId)
            continue;
        if (!item.contains(u"productName"_s))
            item.insert(u"productName"_s, product.value(u"description"_s));
        if (!item.contains(u"productSku"_s)) {
            // The first barcode stands for the code; a product without barcodes falls back to its
            // internal code.
            const QJsonArray barcodes = product.value(u"barcodes"_s).toArray();
            item.insert(u"productSku"_s,
                barcodes.isEmpty() ? product.value(u"internalCode"_s)
                                   : barcodes.first().toObject().value(u"barcode"_s));
        }
        if (!item.contains(u"vatRate"_s)) {
            // A product without a tax type counts as "general". Anything containing "exempt" or
            // "exento" gives 0, exactly "reduced" gives 0.08, and every other value, "general"
            // included, gives 0.16.
            const QString taxType = product.value(u"taxType"_s).toString(u"general"_s).toLower();
            item.insert(u"vatRate"_s,
                taxType.contains(u"exempt"_s) || taxType.contains(u"exento"_s) ? 0.0
                    : taxType == u"reduced"_s                                  ? 0.08
                                                                               : 0.16);
        }
        break;
    }
    return item;
}

// A sale as the server shows it: what the till sent, with the server's id, number and line ids.
QJsonObject saleTicket(RequestContext& context, const TillBooks::Record& sale)
{
    auto& b = tillBooks(*context.tenant);
    // A copy, so the server's additions never reach the stored upload.
    QJsonObject ticket = sale.body;
    ticket.insert(u"id"_s, sale.id);
    ticket.insert(u"type"_s, u"sale"_s);
    bool voided = false;
    // The void desk may not exist for this tenant, in which case no sale is shown as voided.
    // Otherwise one void that names the ticket is enough.
    if (context.tenant->saleVoidDesk) {
        for (const auto& voidBody : context.tenant->saleVoidDesk->voids)
            voided = voided || voidBody.value(u"ticketId"_s).toString() == sale.id;
    }
    ticket.insert(u"status"_s, voided ? u"voided"_s : u"finalized"_s);
    const auto number = b.ticketNumbers.constFind(sale.id);
    // A sale the books hold no number for shows null rather than 0, so it cannot be mistaken for a
    // numbered ticket.
    ticket.insert(u"ticketNumber"_s,
        number == b.ticketNumbers.cend() ? QJsonValue(QJsonValue::Null) : QJsonValue(double(*number)));
    const auto fiscal = fiscalNumberOf(b, sale);
    ticket.insert(u"fiscalDocumentNumber"_s, fiscal.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(fiscal));
    if (!ticket.contains(u"createdAt"_s))
        ticket.insert(u"createdAt"_s, sale.body.value(u"clientCreatedAt"_s));
    // The till sends the customer's id; the server shows who the customer is.
    const QString customerId = sale.body.value(u"customerId"_s).toString();
    // Neither loop stops at a match, so a customer registered by a till replaces a demo one with
    // the same id. Only the identity fields are copied, and an unknown id leaves the ticket
    // without a customer.
    if (!ticket.contains(u"customer"_s) && !customerId.isEmpty()) {
        QJsonObject known;
        for (const auto& entry : context.tenant->data.customers) {
            if (entry.toObject().value(u"id"_s).toString() == customerId)
                known = entry.toObject();
        }
        for (const auto& created : b.customers) {
            if (created.id == customerId)
                known = created.body;
        }
        if (!known.isEmpty())
            ticket.insert(u"customer"_s,
                QJsonObject { { u"id"_s, customerId }, { u"documentType"_s, known.value(u"documentType"_s) },
                    { u"documentNumber"_s, known.value(u"documentNumber"_s) },
                    { u"fullName"_s, known.value(u"fullName"_s) } });
    }
    // Lines without an id get one from the sale's id and their position: in sale "s1" the first
    // item becomes "s1-l1" and the second payment "s1-p2". Asking again gives the same ids, so a
    // later request can refer to a line. Ids the till sent are kept.
    for (const auto& [key, prefix] : { std::pair { u"items"_s, u"-l"_s }, std::pair { u"payments"_s, u"-p"_s } }) {
        QJsonArray lines = ticket.value(key).toArray();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QJsonObject line = lines[i].toObject();
            if (line.value(u"id"_s).toString().isEmpty())
                line.insert(u"id"_s, sale.id + prefix + QString::number(i + 1));
            if (key == u"items"_s)
                line = namedItem(context, line);
            lines[i] = line;
        }
        // Written back even when the till sent no such list, so a ticket has both arrays, empty if
        // need be.
        ticket.insert(key, lines);
    }
    return ticket;
}

// Trims blanks and strips leading zeros but leaves other characters in place: "00001234" becomes
// "1234" and "A-0012" stays as it is. The last character is never removed, so "000" becomes "0".
QString digitsOnly(const QString& text)
{
    QString trimmed = text.trimmed();
    while (trimmed.size() > 1 && trimmed.startsWith(u'0'))
        trimmed.remove(0, 1);
    return trimmed;
}

QString branchOfTerminal(RequestContext& context, const QString& terminalId)
{
    const auto* terminal = context.tenant->terminal(terminalId);
    return terminal ? terminal->branchId : QString();
}

// The sales that match, newest first; `terminalId` empty: any till of the branch.
template <typename Match>
QList<const TillBooks::Record*> salesWhere(RequestContext& context, const QString& branchId, Match match)
{
    // The pointers lead into the stored sales and hold only while that list is unchanged, so use
    // them within the request and before adding a sale.
    QList<const TillBooks::Record*> found;
    const auto& sales = tillBooks(*context.tenant).sales;
    // Walks the uploads backwards; newest therefore means uploaded last, whatever date the sale
    // itself carries.
    for (auto it = sales.crbegin(); it != sales.crend(); ++it) {
        const auto saleBranch = it->body.value(u"branchId"_s).toString();
        // An empty branch in the query accepts every sale, and a sale that names no branch is
        // accepted for any branch.
        if (!branchId.isEmpty() && !saleBranch.isEmpty() && saleBranch != branchId)
            continue;
        if (match(*it))
            found.append(&*it);
    }
    return found;
}

// When several sales match, the one uploaded last is shown, because salesWhere puts it first.
HttpResponse oneSale(RequestContext& context, const QList<const TillBooks::Record*>& found)
{
    if (found.isEmpty())
        return HttpResponse::error(404, u"No se encontró la venta."_s);
    return HttpResponse::json(saleTicket(context, *found.first()));
}

bool ofTerminal(const TillBooks::Record& sale, const QString& terminalId)
{
    return terminalId.isEmpty() || sale.body.value(u"terminalId"_s).toString() == terminalId;
}

HttpResponse saleById(RequestContext& context)
{
    const auto id = context.request.param(u"id"_s);
    return oneSale(context, salesWhere(context, {}, [&](const TillBooks::Record& sale) {
        // Either the server's id or the till's own clientUuid finds the sale.
        return sale.id == id || sale.body.value(u"clientUuid"_s).toString() == id;
    }));
}

HttpResponse saleByNumber(RequestContext& context)
{
    const auto terminalId = context.request.param(u"terminalId"_s);
    const auto number = context.request.param(u"number"_s).toLongLong();
    auto& b = tillBooks(*context.tenant);
    return oneSale(context, salesWhere(context, {}, [&](const TillBooks::Record& sale) {
        // A number in the path that cannot be read becomes 0, while a sale without a number counts
        // as -1, so the two do not meet.
        return ofTerminal(sale, terminalId) && b.ticketNumbers.value(sale.id, -1) == number;
    }));
}

HttpResponse saleByProvisional(RequestContext& context)
{
    const auto provisional = context.request.param(u"provisional"_s).trimmed();
    return oneSale(
        context, salesWhere(context, context.request.param(u"branchId"_s), [&](const TillBooks::Record& sale) {
            // Goes through a variant because the till may send this as a number or as text; both
            // end up as text to compare.
            return sale.body.value(u"provisionalNumber"_s)
                       .toVariant()
                       .toString()
                       .compare(provisional, Qt::CaseInsensitive)
                == 0;
        }));
}

// The branch's number is the server's ticket number, which runs across the tenant's tills.
HttpResponse saleByBranchNumber(RequestContext& context)
{
    const auto number = context.request.param(u"number"_s).toLongLong();
    auto& b = tillBooks(*context.tenant);
    return oneSale(context,
        salesWhere(context, context.request.param(u"branchId"_s),
            [&](const TillBooks::Record& sale) { return b.ticketNumbers.value(sale.id, -1) == number; }));
}

HttpResponse saleByFiscal(RequestContext& context)
{
    const auto wanted = digitsOnly(context.request.param(u"fiscalNumber"_s));
    auto& b = tillBooks(*context.tenant);
    return oneSale(
        context, salesWhere(context, context.request.param(u"branchId"_s), [&](const TillBooks::Record& sale) {
            const auto fiscal = fiscalNumberOf(b, sale);
            // Both sides lose their leading zeros, so "1234" finds "00001234". Sales without a
            // fiscal number are ruled out first.
            return !fiscal.isEmpty() && digitsOnly(fiscal) == wanted;
        }));
}

HttpResponse searchSales(RequestContext& context)
{
    const auto branchId = context.request.queryValue(u"branchId"_s);
    // The terminal does not narrow the search. It only decides which results are marked
    // deEstaCaja.
    const auto terminalId = context.request.queryValue(u"terminalId"_s);
    const auto typed = context.request.queryValue(u"numero"_s).trimmed();
    // One typed text is tried as three kinds of number. "0045" becomes "45" for the fiscal and
    // ticket comparisons, so it finds invoice "00000045" and ticket 45, while the provisional
    // number is compared with "0045" as typed. A sale that matches in several ways appears once,
    // with each reason in coincidePor.
    const auto wanted = digitsOnly(typed);
    auto& b = tillBooks(*context.tenant);
    QJsonArray matches;
    for (const auto* sale : salesWhere(context, branchId, [](const TillBooks::Record&) { return true; })) {
        QJsonArray why;
        const auto fiscal = fiscalNumberOf(b, *sale);
        if (!fiscal.isEmpty() && digitsOnly(fiscal) == wanted)
            why.append(u"factura"_s);
        if (QString::number(b.ticketNumbers.value(sale->id, -1)) == wanted)
            why.append(u"ticket"_s);
        const auto provisional = sale->body.value(u"provisionalNumber"_s).toVariant().toString();
        if (!provisional.isEmpty() && provisional.compare(typed, Qt::CaseInsensitive) == 0)
            why.append(u"provisional"_s);
        if (why.isEmpty())
            continue;
        // The customer's name, the status and the date come from the completed ticket, since the
        // raw upload may carry only a customer id and its own creation time.
        const auto ticket = saleTicket(context, *sale);
        const auto customer = ticket.value(u"customer"_s).toObject();
        const auto docNumber = customer.value(u"documentNumber"_s).toString();
        // A terminal the tenant does not know leaves code and name empty but keeps the sale in the
        // results.
        const auto* terminal = context.tenant->terminal(ticket.value(u"terminalId"_s).toString());
        matches.append(QJsonObject {
            { u"id"_s, sale->id },
            { u"coincidePor"_s, why },
            { u"fiscalDocumentNumber"_s, ticket.value(u"fiscalDocumentNumber"_s) },
            { u"ticketNumber"_s, ticket.value(u"ticketNumber"_s) },
            { u"provisionalNumber"_s, provisional },
            { u"deEstaCaja"_s, ticket.value(u"terminalId"_s).toString() == terminalId },
            { u"pendiente"_s, false },
            { u"type"_s, u"sale"_s },
            { u"status"_s, ticket.value(u"status"_s) },
            { u"terminalId"_s, ticket.value(u"terminalId"_s) },
            { u"terminalCode"_s, terminal ? terminal->code : QString() },
            { u"terminalName"_s, terminal ? terminal->name : QString() },
            { u"fecha"_s, ticket.value(u"createdAt"_s) },
            { u"customerName"_s, customer.value(u"fullName"_s) },
            { u"customerDocument"_s,
                docNumber.isEmpty() ? QString() : customer.value(u"documentType"_s).toString() + u'-' + docNumber },
            { u"totalUsd"_s, ticket.value(u"totalUsd"_s).toDouble() },
        });
    }
    return HttpResponse::json(matches);
}

// The lots a sale's units came from, first expiry first, in the sale's branch.
HttpResponse lotsOfSale(RequestContext& context)
{
    const auto id = context.request.param(u"ticketId"_s);
    // The lots are worked out anew on each request from the quantities in the demo data; this
    // handler neither records its result nor reduces the lots.
    const auto found = salesWhere(context, {}, [&](const TillBooks::Record& sale) { return sale.id == id; });
    if (found.isEmpty())
        return HttpResponse::error(404, u"No se encontró la venta."_s);
    const auto& sale = *found.first();
    const auto branchId = sale.body.value(u"branchId"_s).toString();
    QJsonArray taken;
    for (const auto& value : sale.body.value(u"items"_s).toArray()) {
        const auto item = value.toObject();
        const auto productId = item.value(u"productId"_s).toString();
        double missing = item.value(u"quantity"_s).toDouble();
        QList<QJsonObject> lots;
        for (const auto& lotValue : context.tenant->data.lots) {
            const auto lot = lotValue.toObject();
            if (lot.value(u"productId"_s).toString() == productId && lot.value(u"branchId"_s).toString() == branchId
                && lot.value(u"status"_s).toString() == u"available"_s)
                lots.append(lot);
        }
        // The expiry dates are compared as text, which needs year-first dates. The sort is stable,
        // so lots with the same date keep their order in the data and the answer does not vary
        // between calls.
        std::stable_sort(lots.begin(), lots.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a.value(u"expirationDate"_s).toString() < b.value(u"expirationDate"_s).toString();
        });
        for (const auto& lot : lots) {
            if (missing <= 0)
                break;
            // Takes what each lot can give until the line is covered: 5 units against lots of 3
            // and 10 give 3 from the first to expire and 2 from the next. If the lots run out, the
            // units still missing are not reported.
            const double units = std::min(missing, lot.value(u"quantityAvailable"_s).toDouble());
            // An empty lot is stepped over so that it leaves no row with zero units.
            if (units <= 0)
                continue;
            taken.append(QJsonObject { { u"productId"_s, productId }, { u"cantidad"_s, units },
                { u"lote"_s, lot.value(u"lotNumber"_s) }, { u"vence"_s, lot.value(u"expirationDate"_s) } });
            missing -= units;
        }
    }
    // Products whose lots the server does not keep (a test's own): the till shows its checkout's plan.
    if (taken.isEmpty())
        return HttpResponse::error(404, u"La venta no tiene lotes registrados."_s);
    return HttpResponse::json(taken);
}

// --- the drawer and the card terminals -----------------------------------------------------------------

// The bills the till's last closing left as float and that no opening took in yet.
HttpResponse pendingFloat(RequestContext& context)
{
    if (!context.terminal)
        return HttpResponse::error(401, u"Terminal API key required"_s);
    const auto& bills = tillBooks(*context.tenant).bills;
    // Two passes are needed. A bill that takes another in may come before or after it in the map,
    // so the taken ids and the last closing must be complete before any bill is chosen.
    QSet<QString> taken;
    QString lastShift;
    QString lastAt;
    for (const auto& bill : bills) {
        const auto from = bill.value(u"fromBillId"_s).toString();
        // Collected from the bills of every till, so a bill counts as taken in whichever till
        // names it in fromBillId.
        if (!from.isEmpty())
            taken.insert(from);
        if (bill.value(u"terminalId"_s).toString() == context.terminal->id && bill.value(u"reason"_s) == u"close"_s) {
            // Bills without their own time use the time they were created.
            const auto at = bill.value(u"occurredAt"_s).toString(bill.value(u"createdAt"_s).toString());
            // Every bill of a closing is considered here, not just the float. If the latest
            // closing left no float, the answer is empty instead of falling back to an older one.
            // With equal times, the bill later in the map decides.
            if (at >= lastAt) {
                lastAt = at;
                lastShift = bill.value(u"cashSessionId"_s).toString();
            }
        }
    }
    QJsonArray fondo;
    for (auto it = bills.cbegin(); it != bills.cend(); ++it) {
        const auto& bill = it.value();
        // A bill stored without an id inside is known by its key in the map, so it can still be
        // matched against the taken ones.
        const auto id = bill.value(u"id"_s).toString(it.key());
        // If the last closing left three bills as float and an opening names one of them in
        // fromBillId, the other two are returned.
        if (bill.value(u"terminalId"_s).toString() != context.terminal->id || bill.value(u"reason"_s) != u"close"_s
            || bill.value(u"destination"_s) != u"fondo"_s || bill.value(u"cashSessionId"_s).toString() != lastShift
            || taken.contains(id))
            continue;
        fondo.append(QJsonObject { { u"id"_s, id }, { u"cashSessionId"_s, lastShift },
            { u"currency"_s, bill.value(u"currency"_s) }, { u"denomination"_s, bill.value(u"denomination"_s) },
            { u"occurredAt"_s, bill.value(u"occurredAt"_s).toString(bill.value(u"createdAt"_s).toString()) },
            { u"serial"_s, bill.value(u"serial"_s) } });
    }
    return HttpResponse::json(fondo);
}

// The count covers single payments, not sales: a sale split over two cards on the same terminal
// adds 2 to cobros.
struct CardFigures
{
    int cobros = 0;
    double debitoBs = 0;
    double creditoBs = 0;
};

// The card payments charged on a terminal since its last batch close.
CardFigures cardFiguresSince(RequestContext& context, const QString& terminalCode, const QString& since)
{
    CardFigures figures;
    for (const auto& sale : tillBooks(*context.tenant).sales) {
        // Compared as text, so both times need the same UTC form that isoNow writes. A sale at the
        // very moment of the close belongs to the closed batch, and so does one without a time.
        // When there was no close yet, `since` is empty and every sale counts.
        if (!since.isEmpty() && sale.body.value(u"clientCreatedAt"_s).toString() <= since)
            continue;
        for (const auto& value : sale.body.value(u"payments"_s).toArray()) {
            const auto payment = value.toObject();
            if (payment.value(u"posTerminalCode"_s).toString() != terminalCode)
                continue;
            // Only a card type of exactly "credito" adds to the credit sum; any other value, or
            // none, counts as debit.
            const double bs = payment.value(u"amountBs"_s).toDouble();
            ++figures.cobros;
            (payment.value(u"cardType"_s).toString() == u"credito"_s ? figures.creditoBs : figures.debitoBs) += bs;
        }
    }
    // Rounded once after adding up, which removes the small binary residue that summing decimals
    // leaves.
    figures.debitoBs = cents(figures.debitoBs);
    figures.creditoBs = cents(figures.creditoBs);
    return figures;
}

QJsonObject lastPointClose(RequestContext& context, const QString& method)
{
    // Closes are appended as they happen, so the last match is the newest. An empty object means
    // the point was never closed, and callers then get an empty `since`.
    QJsonObject last;
    for (const auto& close : tillBooks(*context.tenant).pointCloses) {
        if (close.value(u"metodo"_s).toString() == method)
            last = close;
    }
    return last;
}

// Changes nothing, so it can be asked repeatedly. It takes its figures the same way closePoint
// does, so with no sale or close in between both show the same system amounts.
HttpResponse pointSummary(RequestContext& context)
{
    const auto method = context.request.param(u"punto"_s);
    const auto last = lastPointClose(context, method);
    const auto since = last.value(u"cerradoEl"_s).toString();
    const auto figures = cardFiguresSince(context, method, since);
    return HttpResponse::json(QJsonObject {
        { u"desde"_s, since.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(since) },
        { u"ultimoLote"_s, last.isEmpty() ? QJsonValue(QJsonValue::Null) : last.value(u"lote"_s) },
        { u"sistema"_s,
            QJsonObject { { u"cobros"_s, figures.cobros }, { u"debitoBs"_s, figures.debitoBs },
                { u"creditoBs"_s, figures.creditoBs } } },
    });
}

HttpResponse closePoint(RequestContext& context)
{
    auto body = context.body();
    const auto method = body.value(u"metodo"_s).toString();
    if (method.isEmpty() || body.value(u"lote"_s).toString().isEmpty())
        return HttpResponse::error(422, u"Falta el punto de venta o el lote."_s);
    // Must be read before the new close is appended; otherwise that close would be its own
    // starting point and the sales of the batch would be left out.
    const auto last = lastPointClose(context, method);
    const auto since = last.value(u"cerradoEl"_s).toString();
    const auto figures = cardFiguresSince(context, method, since);
    // The differences are the typed amount minus the system's, so a positive one means more was
    // typed than was charged.
    const double debit = cents(body.value(u"debitoBs"_s).toDouble() - figures.debitoBs);
    const double credit = cents(body.value(u"creditoBs"_s).toDouble() - figures.creditoBs);
    const double total = cents(debit + credit);
    // The parts are already rounded to cents, so a real difference is at least 0.01 and half a
    // cent only absorbs binary noise. Typing 110 debit and 40 credit against 100 and 50 gives +10
    // and -10: the total is 0 and cuadra is true, but desgloseTorcido is true too, because the
    // split is wrong.
    const bool cuadra = std::abs(total) < 0.005;
    // Replaces any time the till sent. The next summary of this point starts from this moment, so
    // it has to come from the same clock as the rest of the simulator.
    body.insert(u"cerradoEl"_s, isoNow(context));
    // The close is stored even when the amounts do not match; the comparison is only reported
    // back.
    tillBooks(*context.tenant).pointCloses.append(body);
    return HttpResponse::json(201,
        QJsonObject {
            { u"lote"_s, body.value(u"lote"_s) },
            { u"comparacion"_s,
                QJsonObject { { u"debitoBs"_s, debit }, { u"creditoBs"_s, credit }, { u"totalBs"_s, total },
                    { u"cuadra"_s, cuadra },
                    { u"desgloseTorcido"_s, cuadra && (std::abs(debit) >= 0.005 || std::abs(credit) >= 0.005) } } },
            { u"sistemaCobros"_s, figures.cobros },
            { u"sistemaDebitoBs"_s, figures.debitoBs },
            { u"sistemaCreditoBs"_s, figures.creditoBs },
            { u"desde"_s, since.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(since) },
        });
}

// The product need not exist in the catalogue; only an empty or missing id is refused.
HttpResponse lostSale(RequestContext& context)
{
    auto body = context.body();
    if (body.value(u"productId"_s).toString().isEmpty())
        return HttpResponse::error(422, u"Falta el producto."_s);
    auto& b = tillBooks(*context.tenant);
    // The id and the time replace any in the body, and the answer returns the record as stored, so
    // the till learns both.
    body.insert(u"id"_s, b.newId(u"faltante"_s));
    body.insert(u"createdAt"_s, isoNow(context));
    b.lostSales.append(body);
    return HttpResponse::json(201, body);
}

} // namespace

void addCounterRoutes(BackendSimulator& simulator)
{
    // The routes under `till` work on one terminal's own cash drawer or card points, while those
    // under `any` also answer a signed-in user. Handlers under `any` should therefore not count on
    // context.terminal being set.
    const auto any = Access::UserOrTerminal;
    const auto till = Access::Terminal;
    simulator.route("GET", u"/v1/prices/effective"_s, any, effectivePrice);
    simulator.route("POST", u"/v1/prices/resolver-varios"_s, any, resolvePrices);
    simulator.route("GET", u"/v1/promotions/applicable"_s, any, applicablePromotions);
    simulator.route("GET", u"/v1/inventory/stock"_s, any, stockByBranch);
    simulator.route("GET", u"/v1/customers/by-document/{docType}/{document}"_s, any, customerByDocument);
    simulator.route("GET", u"/v1/customers/{customerId}/clinical-profile"_s, any, clinicalProfile);
    simulator.route("GET", u"/v1/accounts-receivable/balance"_s, any, receivableBalance);
    simulator.route("GET", u"/v1/store-credit/balance"_s, any, storeCreditBalance);

    // After the routes with a fixed last segment ("pending-fiscal", "buscar"), which go first.
    simulator.route("GET", u"/v1/sales/tickets/buscar"_s, any, searchSales);
    simulator.route("GET", u"/v1/sales/tickets/by-number/{terminalId}/{number}"_s, any, saleByNumber);
    simulator.route("GET", u"/v1/sales/tickets/by-provisional/{branchId}/{provisional}"_s, any, saleByProvisional);
    simulator.route("GET", u"/v1/sales/tickets/by-branch-number/{branchId}/{number}"_s, any, saleByBranchNumber);
    simulator.route("GET", u"/v1/sales/tickets/by-fiscal/{branchId}/{fiscalNumber}"_s, any, saleByFiscal);
    simulator.route("GET", u"/v1/sales/tickets/{ticketId}/lotes"_s, any, lotsOfSale);
    simulator.route("GET", u"/v1/sales/tickets/{id}"_s, any, saleById);

    simulator.route("GET", u"/v1/cash-bills/fondo-pendiente"_s, till, pendingFloat);
    simulator.route("GET", u"/v1/control-de-caja/lote-del-punto/{punto}"_s, till, pointSummary);
    simulator.route("POST", u"/v1/control-de-caja/lote-del-punto"_s, till, closePoint);
    simulator.route("POST", u"/v1/lost-sales"_s, any, lostSale);
}

} // namespace talmir::sim
