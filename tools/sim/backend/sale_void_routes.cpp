/*
 * Plays the server's part after a till has queued a sale: it tells what became of the sale,
 * accepts its discard or void, and lists the sales still without a fiscal invoice. State comes
 * from two places, the TillBooks with the sales registered and the SaleVoidDesk with what tests
 * force and the requests received. The handlers meet through them: a discard changes what
 * porCaja() answers next, and a void takes the sale off the list of pendingFiscal(). Intake routes
 * know a sale by its clientUuid, voids by its ticket id.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/backend_state.h"
#include "sim/backend/sale_void_desk.h"
#include "sim/backend/till_books.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::sim {

// The tenant holds the desk, so what one request notes is there for the next.
SaleVoidDesk& saleVoidDesk(TenantState& tenant)
{
    if (!tenant.saleVoidDesk)
        tenant.saleVoidDesk = std::make_shared<SaleVoidDesk>();
    return *tenant.saleVoidDesk;
}

namespace {

SaleVoidDesk& desk(RequestContext& context)
{
    return saleVoidDesk(*context.tenant);
}

// Points into the books themselves, so that voidTicket() can change the sale in place; null if no
// sale has the id. Use it before the list of sales changes.
TillBooks::Record* saleById(RequestContext& context, const QString& id)
{
    for (auto& record : tillBooks(*context.tenant).sales) {
        if (record.id == id)
            return &record;
    }
    return nullptr;
}

// What the server knows of a sale the till queued: forced intake state, else the books.
HttpResponse porCaja(RequestContext& context)
{
    const QString clientUuid = context.request.param(u"clientUuid"_s);
    if (const auto forced = desk(context).intake.find(clientUuid); forced != desk(context).intake.end())
        return HttpResponse::json(200, QJsonObject { { u"estado"_s, forced.value() } });
    auto& books = tillBooks(*context.tenant);
    qint64 number = 0;
    for (const auto& record : books.sales) {
        // Counted before the test, so it is the sale's position in the books from 1: the third
        // sale gets 3 as its ticket number if its body carries none.
        ++number;
        if (record.body.value(u"clientUuid"_s).toString() != clientUuid)
            continue;
        const auto documents = record.body.value(u"emittedDocuments"_s).toArray();
        QString fiscal;
        for (const auto& entry : documents) {
            const QString documentNumber = entry.toObject().value(u"documentNumber"_s).toString();
            // The first document with a number gives the invoice; later ones do not replace it.
            if (!documentNumber.isEmpty() && fiscal.isEmpty())
                fiscal = documentNumber;
        }
        QJsonObject venta { { u"id"_s, record.id },
            { u"ticketNumber"_s, record.body.value(u"ticketNumber"_s).toDouble(static_cast<double>(number)) },
            { u"status"_s, record.body.value(u"status"_s).toString(u"finalized"_s) },
            { u"conFactura"_s, !fiscal.isEmpty() } };
        if (!fiscal.isEmpty())
            venta.insert(u"documentoFiscal"_s, fiscal);
        return HttpResponse::json(200, QJsonObject { { u"estado"_s, u"registrada"_s }, { u"venta"_s, venta } });
    }
    // An unknown sale is an ordinary answer with status 200, not a 404: the till is asking whether
    // its sale arrived.
    return HttpResponse::json(200, QJsonObject { { u"estado"_s, u"desconocida"_s } });
}

HttpResponse descartar(RequestContext& context)
{
    const QString clientUuid = context.request.param(u"clientUuid"_s);
    auto body = context.body();
    body.insert(u"clientUuid"_s, clientUuid);
    // Noted whatever the answer will be, so a test can check the request even when the discard is
    // refused.
    desk(context).discards.append(body);
    const QString answer = desk(context).discardAnswer;
    // Only a discard that went through is remembered. porCaja() looks at this state before the
    // books, so it then answers "descartada"; with another `discardAnswer` the sale's state stays
    // as it was.
    if (answer == u"descartada"_s)
        desk(context).intake.insert(clientUuid, answer);
    return HttpResponse::json(200, QJsonObject { { u"estado"_s, answer } });
}

HttpResponse voidTicket(RequestContext& context)
{
    const QString id = context.request.param(u"ticketId"_s);
    auto* sale = saleById(context, id);
    // A test can put a sale on the desk's pending list without registering it in the books, so
    // either place is enough for the sale to exist.
    bool pending = false;
    for (const auto& entry : desk(context).pendingFiscal)
        pending = pending || entry.value(u"id"_s).toString() == id;
    if (!sale && !pending)
        return HttpResponse::error(404, u"La venta no existe."_s);
    if (sale && sale->body.value(u"status"_s).toString() == u"voided"_s)
        return HttpResponse::error(409, u"La venta ya está anulada."_s);
    // Changing the books makes porCaja() report the sale as voided and a second void answer 409.
    if (sale)
        sale->body.insert(u"status"_s, u"voided"_s);
    auto body = context.body();
    body.insert(u"ticketId"_s, id);
    // pendingFiscal() reads the ticket ids noted here, which is what removes a sale known only to
    // the desk from its list.
    desk(context).voids.append(body);
    return HttpResponse::json(200, QJsonObject { { u"id"_s, id }, { u"status"_s, u"voided"_s } });
}

// Whether the sale came with its invoice already issued, either as a number of its own or among
// its documents. Going through toVariant() lets a number sent as a JSON number count as well as a
// text; toString() on the value itself would give an empty text for it.
bool printedDocument(const QJsonObject& body)
{
    if (!body.value(u"fiscalDocumentNumber"_s).toVariant().toString().trimmed().isEmpty())
        return true;
    for (const auto& entry : body.value(u"emittedDocuments"_s).toArray()) {
        const QJsonObject document = entry.toObject();
        // A document marked "failed" does not count even if it has a number, so the sale goes on
        // waiting for a good one.
        if (!document.value(u"documentNumber"_s).toVariant().toString().trimmed().isEmpty()
            && document.value(u"status"_s).toString() != u"failed"_s)
            return true;
    }
    return false;
}

// A sale the till registered without its fiscal document, as GET pending-fiscal lists it.
QJsonObject pendingSaleOf(const TenantState& tenant, const TillBooks::Record& record, qint64 ticketNumber)
{
    const QJsonObject& body = record.body;
    const double rate = body.value(u"exchangeRateUsdBs"_s).toDouble();
    // Codes of the payment methods with "appliesIgtf"; a payment made with one of them is marked
    // "isFx" below.
    QSet<QString> foreign;
    for (const auto& method : tenant.data.paymentMethods) {
        const QJsonObject row = method.toObject();
        if (row.value(u"appliesIgtf"_s).toBool())
            foreign.insert(row.value(u"code"_s).toString());
    }
    // The lines as the server knows them: the posted items named and taxed from its catalogue.
    QHash<QString, QJsonObject> catalogue;
    // Indexed once by id, so that the lines of the sale need not each search the whole product
    // list.
    for (const auto& entry : tenant.data.products)
        catalogue.insert(entry.toObject().value(u"id"_s).toString(), entry.toObject());
    QJsonArray items;
    double totalUsd = 0;
    for (const auto& entry : body.value(u"items"_s).toArray()) {
        const QJsonObject item = entry.toObject();
        const QString productId = item.value(u"productId"_s).toString();
        const QJsonObject product = catalogue.value(productId);
        const QString taxType = product.value(u"taxType"_s).toString(u"general"_s).toLower();
        // Either spelling of exempt counts anywhere in the text, while "reduced" must match whole.
        // Anything else is taxed at 0.16, including a product that is not in the catalogue, whose
        // line also shows its id as its name.
        const double vat = taxType.contains(u"exempt"_s) || taxType.contains(u"exento"_s) ? 0.0
            : taxType == u"reduced"_s                                                     ? 0.08
                                                                                          : 0.16;
        // The price posted with the sale wins, as the catalogue's may have changed since; the
        // catalogue's is used only when none was posted.
        const double price = item.value(u"unitPriceUsd"_s).toDouble(product.value(u"currentPriceUsd"_s).toDouble());
        const double discount = item.value(u"discountPercent"_s).toDouble();
        const double quantity = item.value(u"quantity"_s).toDouble();
        // Left unrounded until the end so that the lines do not add up rounding errors. A price of
        // 10 with a 10 percent discount and a quantity of 3 adds 10 * 0.9 * 3 = 27.
        totalUsd += price * (1 - discount / 100) * quantity;
        items.append(QJsonObject { { u"productName"_s, product.value(u"description"_s).toString(productId) },
            { u"unitPriceUsd"_s, price }, { u"discountPercent"_s, discount }, { u"quantity"_s, quantity },
            { u"vatRate"_s, vat } });
    }
    QJsonArray payments;
    double totalBs = 0;
    for (const auto& entry : body.value(u"payments"_s).toArray()) {
        const QJsonObject payment = entry.toObject();
        const QString method = payment.value(u"paymentMethod"_s).toString();
        // The total in Bs is the sum of what was paid, not the lines' total converted at the rate.
        totalBs += payment.value(u"amountBs"_s).toDouble();
        payments.append(QJsonObject { { u"paymentMethod"_s, method }, { u"amountUsd"_s, payment.value(u"amountUsd"_s) },
            { u"amountBs"_s, payment.value(u"amountBs"_s) }, { u"isFx"_s, foreign.contains(method) } });
    }
    // Amounts are rounded to two decimals, halves upwards: 12.346 becomes floor(1235.1) / 100 =
    // 12.35. The IGTF rate is a fraction, so a base of 1000 at 0.03 gives 30; without a base or a
    // rate the amount is 0.
    QJsonObject sale { { u"id"_s, record.id }, { u"clientUuid"_s, body.value(u"clientUuid"_s) },
        { u"provisionalNumber"_s, body.value(u"provisionalNumber"_s) },
        { u"ticketNumber"_s, static_cast<double>(ticketNumber) },
        { u"totalUsd"_s, std::floor(totalUsd * 100 + 0.5) / 100 },
        { u"totalBs"_s, std::floor(totalBs * 100 + 0.5) / 100 }, { u"createdAt"_s, body.value(u"clientCreatedAt"_s) },
        { u"items"_s, items }, { u"payments"_s, payments }, { u"exchangeRateUsdBs"_s, rate },
        { u"igtfAmountBs"_s,
            std::floor(body.value(u"igtfBaseBs"_s).toDouble() * body.value(u"igtfRate"_s).toDouble() * 100 + 0.5)
                / 100 },
        { u"terminalId"_s, body.value(u"terminalId"_s) }, { u"branchId"_s, body.value(u"branchId"_s) },
        { u"cashSessionId"_s, body.value(u"cashSessionId"_s) } };
    // This field and the customer's id are left out when the sale did not carry them, and not sent
    // as null.
    if (body.contains(u"igtfBaseBs"_s))
        sale.insert(u"igtfBaseBs"_s, body.value(u"igtfBaseBs"_s));
    if (body.contains(u"customerId"_s))
        sale.insert(u"customerId"_s, body.value(u"customerId"_s));
    const QString customerId = body.value(u"customerId"_s).toString();
    for (const auto& entry : tenant.data.customers) {
        const QJsonObject customer = entry.toObject();
        // The customer's details are added only if the id is found among the tenant's customers;
        // otherwise the sale goes out with the id alone.
        if (!customerId.isEmpty() && customer.value(u"id"_s).toString() == customerId) {
            sale.insert(u"customer"_s,
                QJsonObject { { u"fullName"_s, customer.value(u"fullName"_s) },
                    { u"documentType"_s, customer.value(u"documentType"_s) },
                    { u"documentNumber"_s, customer.value(u"documentNumber"_s) } });
        }
    }
    return sale;
}

HttpResponse pendingFiscal(RequestContext& context)
{
    const QString branch = context.request.queryValue(u"branchId"_s);
    const TillBooks& books = tillBooks(*context.tenant);
    // Ids of the sales that no longer wait, because a document was attached later or the sale was
    // voided. They are checked at the end, against the desk's sales and the books' alike.
    QSet<QString> settled;
    for (const auto& record : books.saleDocuments)
        settled.insert(record.body.value(u"ticketId"_s).toString());
    for (const auto& body : desk(context).voids)
        settled.insert(body.value(u"ticketId"_s).toString());
    // A copy, so that adding the books' sales does not alter the list a test has set.
    QList<QJsonObject> waiting = desk(context).pendingFiscal;
    QSet<QString> listed;
    for (const auto& sale : waiting)
        listed.insert(sale.value(u"id"_s).toString());
    // The till's own sales registered without their invoice wait here too, as on the real server.
    qint64 number = 0;
    for (const auto& record : books.sales) {
        // Skipped sales are counted too, so the ticket number is the sale's position in the books,
        // as in porCaja(), and does not shift when an earlier sale gets its invoice.
        ++number;
        const QString status = record.body.value(u"status"_s).toString();
        // A sale that the desk already lists is not added again; the test's version of it is the
        // one sent.
        if (listed.contains(record.id) || status == u"voided"_s || printedDocument(record.body))
            continue;
        waiting.append(pendingSaleOf(*context.tenant, record, number));
    }
    QJsonArray list;
    for (const auto& sale : waiting) {
        const QString saleBranch = sale.value(u"branchId"_s).toString();
        if (settled.contains(sale.value(u"id"_s).toString()))
            continue;
        // A sale without a branch is listed for whichever branch asks, since "branchId" is
        // optional in what a test sets.
        if (!branch.isEmpty() && !saleBranch.isEmpty() && saleBranch != branch)
            continue;
        list.append(sale);
    }
    return HttpResponse::json(200, QJsonObject { { u"data"_s, list } });
}

} // namespace

void addSaleVoidRoutes(BackendSimulator& simulator)
{
    // Either kind of login may use these four routes, so the handlers do not count on the request
    // having a terminal.
    const auto till = Access::UserOrTerminal;
    simulator.route("GET", u"/v1/sales/tickets/pending-fiscal"_s, till, pendingFiscal);
    simulator.route("GET", u"/v1/sales/tickets/por-caja/{clientUuid}"_s, till, porCaja);
    simulator.route("POST", u"/v1/sales/tickets/por-caja/{clientUuid}/descartar"_s, till, descartar);
    simulator.route("POST", u"/v1/sales/tickets/{ticketId}/void"_s, till, voidTicket);
}

} // namespace talmir::sim
