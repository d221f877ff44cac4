/*
 * Takes in what a till uploads, such as documents, shifts, journals, customers, quotes and fiscal
 * reports, and answers from the same books. A handler typically checks the body, takes an id from
 * the shared counter, files the record under the tenant's TillBooks and replies, so a refused
 * request leaves the books as they were. Later readings are worked out from those records: a
 * shift's movements and X report through shift_drawer, and the pre-Z summary from sales, returns,
 * debit notes and earlier Z reports. Documents name shifts and customers by id, so these have to
 * be known first.
 */
#include "sim/backend/backend_routes.h"
#include "sim/backend/backend_simulator.h"
#include "sim/backend/shift_drawer.h"
#include "sim/backend/till_books.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::sim {

// Finds a shift by id, open or closed, or gives null. The pointer leads into the list itself, so
// it must not be kept across the opening of another shift, which may move the elements.
TillBooks::CashSession* TillBooks::session(const QString& id)
{
    for (auto& session : sessions) {
        if (session.id == id)
            return &session;
    }
    return nullptr;
}

// Gives the first open shift of the terminal, or null. openShift asks this before it opens one,
// and so keeps a terminal to one open shift at a time.
TillBooks::CashSession* TillBooks::openSessionOf(const QString& terminalId)
{
    for (auto& session : sessions) {
        if (session.open && session.terminalId == terminalId)
            return &session;
    }
    return nullptr;
}

// Adds the shift without looking for one already open; that check belongs to openShift. The branch
// starts empty and is filled in by the caller. The reference is good until the list next changes.
TillBooks::CashSession& TillBooks::openSession(
    const QString& terminalId, const QString& openedAtIso, const QJsonObject& opening)
{
    sessions.append({ newId(u"ses"_s), terminalId, openedAtIso, opening, true, {}, {}, {}, {} });
    return sessions.last();
}

// One counter serves every prefix, so the number alone is unique within the tenant's books: a
// shift may get ses-srv-1 and the next sale tk-srv-2.
QString TillBooks::newId(const QString& prefix)
{
    return u"%1-srv-%2"_s.arg(prefix).arg(++m_nextId);
}

// The same books come back on each later call, so handlers can hold the reference while they work.
TillBooks& tillBooks(TenantState& tenant)
{
    if (!tenant.tillBooks)
        tenant.tillBooks = std::make_shared<TillBooks>();
    return *tenant.tillBooks;
}

namespace {

TillBooks& books(RequestContext& context)
{
    return tillBooks(*context.tenant);
}

QString keyOf(RequestContext& context)
{
    return QString::fromUtf8(context.request.header("Idempotency-Key"));
}

// The time comes from the simulator's state, not the machine's clock, and is written in UTC with
// milliseconds.
QString isoNow(RequestContext& context)
{
    return context.state.now().toUTC().toString(Qt::ISODateWithMs);
}

// A customer is known from the tenant's own data or from an earlier createCustomer call, so a sale
// can name one the till has just created.
bool knowsCustomer(RequestContext& context, const QString& id)
{
    for (const auto& customer : context.tenant->data.customers) {
        if (customer.toObject().value(u"id"_s).toString() == id)
            return true;
    }
    for (const auto& created : books(context).customers) {
        if (created.id == id)
            return true;
    }
    return false;
}

// Returns count as tickets here, so saleDocument can attach a document to either.
bool knowsTicket(RequestContext& context, const QString& id)
{
    auto& b = books(context);
    for (const auto* list : { &b.sales, &b.returns }) {
        for (const auto& record : *list) {
            if (record.id == id)
                return true;
        }
    }
    return false;
}

// A document names a shift and a customer the server must know.
std::optional<HttpResponse> unknownReferences(RequestContext& context, const QJsonObject& body)
{
    // An empty or missing id passes, since a document need not name a shift or a customer; only an
    // id that is given has to exist. A closed shift is accepted, so a sale uploaded late still
    // goes in.
    const auto session = body.value(u"cashSessionId"_s).toString();
    if (!session.isEmpty() && !books(context).session(session))
        return HttpResponse::error(422, u"El turno de caja del documento no existe en el servidor."_s);
    const auto customer = body.value(u"customerId"_s).toString();
    if (!customer.isEmpty() && !knowsCustomer(context, customer))
        return HttpResponse::error(422, u"El cliente del documento no existe en el servidor."_s);
    return std::nullopt;
}

// A sale paid with store credit takes it from its customer; change left as store credit gives it to
// that customer, and a return refunded in it to the customer of the sale it returns.
void moveStoreCredit(TillBooks& b, const QJsonObject& body, bool isReturn)
{
    // Adds up the store credit lines as a positive number, whatever sign the till used; the caller
    // decides which way it moves.
    const auto sumOf = [](const QJsonArray& lines) {
        double usd = 0;
        for (const auto& value : lines) {
            const auto line = value.toObject();
            if (line.value(u"paymentMethod"_s).toString() == u"CREDITO_FAVOR"_s)
                usd += std::abs(line.value(u"amountUsd"_s).toDouble());
        }
        return usd;
    };
    if (isReturn) {
        const QString ticketId = body.value(u"referenceTicketId"_s).toString();
        const QString clientUuid = body.value(u"referenceClientUuid"_s).toString();
        QString customer;
        // The sale is matched by its server id or by its client UUID. Both tests skip an empty
        // reference; without that, a return with no UUID would match a sale that has none either.
        // If several match, the last one gives the customer.
        for (const auto& sale : b.sales) {
            if ((!ticketId.isEmpty() && sale.id == ticketId)
                || (!clientUuid.isEmpty() && sale.body.value(u"clientUuid"_s).toString() == clientUuid))
                customer = sale.body.value(u"customerId"_s).toString();
        }
        // Only "refunds" is read for a return, and its credit is added to the customer's. Without
        // a matching sale, or with no customer on it, nothing moves.
        const double given = sumOf(body.value(u"refunds"_s).toArray());
        if (!customer.isEmpty() && given > 0)
            b.storeCreditMovedUsd[customer] += given;
        return;
    }
    const QString customer = body.value(u"customerId"_s).toString();
    if (customer.isEmpty())
        return;
    double moved = -sumOf(body.value(u"payments"_s).toArray());
    const double rate = body.value(u"exchangeRateUsdBs"_s).toDouble();
    if (body.value(u"changeRestMethod"_s).toString() == u"CREDITO_FAVOR"_s && rate > 0) {
        // The credit is the change less the dollars handed over: 365 bolívares at 36.5 are 10
        // dollars, and with 4 given the customer gains 6.00. The rate was checked above zero, so
        // the division holds.
        const double changeUsd = body.value(u"changeBs"_s).toDouble() / rate;
        moved += std::floor((changeUsd - body.value(u"changeUsdGiven"_s).toDouble()) * 100 + 0.5) / 100;
    }
    // Skipping zero avoids creating an entry for a customer whose credit did not move, as
    // operator[] would.
    if (moved != 0)
        b.storeCreditMovedUsd[customer] += moved;
}

// Files a sale or a return; the type picks the list and the id prefix. The checks come before the
// id is taken and the record filed, so a refused document uses up no number and moves no credit.
HttpResponse document(RequestContext& context, const QString& type)
{
    const auto body = context.body();
    if (body.isEmpty())
        return HttpResponse::error(400, u"Bad Request"_s);
    if (const auto refusal = unknownReferences(context, body))
        return *refusal;
    auto& b = books(context);
    const auto id = b.newId(type == u"return"_s ? u"dev"_s : u"tk"_s);
    (type == u"return"_s ? b.returns : b.sales).append({ id, body, keyOf(context) });
    moveStoreCredit(b, body, type == u"return"_s);
    QJsonObject answer {
        { u"id"_s, id },
        { u"type"_s, type },
        { u"status"_s, u"finalized"_s },
        { u"totalUsd"_s, body.value(u"totalUsd"_s) },
        { u"clientUuid"_s, body.value(u"clientUuid"_s) },
        { u"createdAt"_s, isoNow(context) },
    };
    // Sales and returns draw from one run of ticket numbers: after sale 7 a return gets 8. With
    // the switch on, the field is missing from the answer, the counter stays put and no number is
    // filed for the id.
    if (!b.ticketsWithoutNumber) {
        answer.insert(u"ticketNumber"_s, static_cast<double>(++b.lastTicketNumber));
        b.ticketNumbers.insert(id, b.lastTicketNumber);
    }
    return HttpResponse::json(201, answer);
}

// Builds the answer for a shift from its opening body and its state. The branch in the opening
// body comes before the one set from the terminal. The closing time and declared dollars are null
// while the shift is open, and notes are null when the opening had none.
QJsonObject sessionRecord(const TillBooks::CashSession& session)
{
    const auto& opening = session.opening;
    const auto amount = [](const QJsonObject& body, const QString& key) { return body.value(key).toDouble(); };
    return QJsonObject {
        { u"id"_s, session.id },
        { u"terminalId"_s, session.terminalId },
        { u"branchId"_s, opening.value(u"branchId"_s).toString(session.branchId) },
        { u"openedAt"_s, session.openedAt },
        { u"status"_s, session.open ? u"open"_s : u"closed"_s },
        { u"closedAt"_s, session.open ? QJsonValue(QJsonValue::Null) : QJsonValue(session.closedAt) },
        { u"openingAmountUsd"_s, amount(opening, u"openingAmountUsd"_s) },
        { u"openingAmountBs"_s, amount(opening, u"openingAmountBs"_s) },
        { u"closingDeclaredUsd"_s,
            session.open ? QJsonValue(QJsonValue::Null) : session.closing.value(u"closingDeclaredUsd"_s) },
        { u"notes"_s, opening.contains(u"notes"_s) ? opening.value(u"notes"_s) : QJsonValue(QJsonValue::Null) },
    };
}

QJsonArray sessionMovements(RequestContext& context, const TillBooks::CashSession& session)
{
    return shiftMovements(books(context), session, context.tenant->data.paymentMethods);
}

HttpResponse openShift(RequestContext& context)
{
    const auto body = context.body();
    // A terminal opens a shift only for itself: its own id wins over one in the body. The body's
    // id counts when the request comes without a terminal.
    const auto terminalId = context.terminal ? context.terminal->id : body.value(u"terminalId"_s).toString();
    if (terminalId.isEmpty())
        return HttpResponse::error(422, u"Falta la caja del turno."_s);
    auto& b = books(context);
    if (const auto* open = b.openSessionOf(terminalId))
        return HttpResponse::error(409, u"Esta caja ya tiene un turno abierto (%1)."_s.arg(open->id));
    const auto clientOpenedAt = body.value(u"clientOpenedAt"_s).toString();
    // The till's own opening time is kept when it sent one, so a shift opened offline and uploaded
    // later keeps its real start.
    auto& session = b.openSession(terminalId, clientOpenedAt.isEmpty() ? isoNow(context) : clientOpenedAt, body);
    if (context.terminal)
        session.branchId = context.terminal->branchId;
    return HttpResponse::json(201, sessionRecord(session));
}

// The terminal in the query comes first, then the one making the request. With neither, the search
// is for an empty id, and a shift that does not exist answers 404.
HttpResponse currentShift(RequestContext& context)
{
    auto terminalId = context.request.queryValue(u"terminalId"_s);
    if (terminalId.isEmpty() && context.terminal)
        terminalId = context.terminal->id;
    const auto* session = books(context).openSessionOf(terminalId);
    if (!session)
        return HttpResponse::error(404, u"No hay un turno abierto en esta caja."_s);
    return HttpResponse::json(sessionRecord(*session));
}

// The answer of `work` on the shift named in the path; refused when that shift is unknown or closed.
template <typename Work> HttpResponse onOpenShift(RequestContext& context, Work work)
{
    // The work gets the shift by reference and changes it in place. Movements and closing both
    // pass through here, so neither can touch a shift once it is closed.
    auto* session = books(context).session(context.request.param(u"sessionId"_s));
    if (!session)
        return HttpResponse::error(404, u"El turno no existe."_s);
    if (!session->open)
        return HttpResponse::error(409, u"El turno ya está cerrado."_s);
    return work(*session);
}

HttpResponse movement(RequestContext& context)
{
    return onOpenShift(context, [&context](TillBooks::CashSession& session) {
        auto body = context.body();
        // The movement's client UUID names it: sent again, it is the same movement.
        const auto clientUuid = body.value(u"clientUuid"_s).toString();
        // A repeat answers 200 with the first id and adds nothing, even if its amount differs; a
        // new movement answers 201. Without a client UUID there is nothing to compare, so each
        // send is a new movement.
        for (const auto& kept : session.movements) {
            if (!clientUuid.isEmpty() && kept.value(u"clientUuid"_s).toString() == clientUuid)
                return HttpResponse::json(QJsonObject { { u"id"_s, kept.value(u"id"_s) } });
        }
        const auto id = books(context).newId(u"mov"_s);
        body.insert(u"idempotencyKey"_s, keyOf(context));
        // The server's id and time replace any the body carried. shiftMovements later reads both
        // from this stored body, so they have to be in it.
        body.insert(u"id"_s, id);
        body.insert(u"createdAt"_s, isoNow(context));
        session.movements.append(body);
        return HttpResponse::json(201, QJsonObject { { u"id"_s, id } });
    });
}

// Sets the closing body and time together with the flag, since sessionRecord reads them once the
// shift is no longer open. A second close is refused with 409 and keeps the first closing.
HttpResponse closeShift(RequestContext& context)
{
    return onOpenShift(context, [&context](TillBooks::CashSession& session) {
        session.open = false;
        session.closing = context.body();
        session.closedAt = isoNow(context);
        return HttpResponse::json(sessionRecord(session));
    });
}

// Works for closed shifts too. The movements are worked out at each request, so they include
// documents that came in after the close.
HttpResponse shiftById(RequestContext& context)
{
    auto& b = books(context);
    const auto* session = b.session(context.request.param(u"sessionId"_s));
    if (!session)
        return HttpResponse::error(404, u"El turno no existe."_s);
    auto record = sessionRecord(*session);
    record.insert(u"movements"_s, sessionMovements(context, *session));
    return HttpResponse::json(record);
}

// Uses the same movements as shiftById, so the report and the list agree for the same state of the
// books.
HttpResponse xReport(RequestContext& context)
{
    auto& b = books(context);
    const auto* session = b.session(context.request.param(u"sessionId"_s));
    if (!session)
        return HttpResponse::error(404, u"El turno no existe."_s);
    return HttpResponse::json(shiftXReport(*session, sessionMovements(context, *session), isoNow(context)));
}

HttpResponse receivablePayment(RequestContext& context)
{
    const auto body = context.body();
    if (const auto refusal = unknownReferences(context, body))
        return *refusal;
    auto& b = books(context);
    const auto id = b.newId(u"abono"_s);
    b.receivablePayments.append({ id, body, keyOf(context) });
    const auto customer = body.value(u"customerId"_s).toString();
    const double amount = body.value(u"amountUsd"_s).toDouble();
    double surplus = 0;
    double remaining = 0;
    // With a debt of 30, a payment of 50 leaves a surplus of 20, applies 30 and leaves 0 owing.
    // The surplus must be taken before the debt is lowered. A customer without an entry here owes
    // no known amount, so the payment counts as applied in full, with no surplus.
    if (b.receivableDebtUsd.contains(customer)) {
        auto& debt = b.receivableDebtUsd[customer];
        surplus = std::max(0.0, amount - debt);
        debt = std::max(0.0, debt - amount);
        remaining = debt;
    }
    QJsonArray notes;
    // The notes exist only as ids in the answer; nothing is added to the debit notes, so they do
    // not show in the pre-Z summary.
    for (int i = 0; i < b.fxNotesPerPayment; ++i)
        notes.append(b.newId(u"nd"_s));
    return HttpResponse::json(201,
        QJsonObject { { u"id"_s, id }, { u"excedenteUsd"_s, surplus }, { u"fxNoteIds"_s, notes },
            { u"appliedUsd"_s, amount - surplus }, { u"appliedBs"_s, body.value(u"amountBs"_s).toDouble() },
            { u"remainingBalanceUsd"_s, remaining }, { u"remainingBalanceBs"_s, 0 },
            { u"exchangeRate"_s, body.value(u"exchangeRate"_s).toDouble() },
            { u"fxDiffBs"_s, notes.isEmpty() ? 0.0 : 1.0 } });
}

// A batch with a row the server refuses is refused whole, naming that row.
std::optional<HttpResponse> refusedRow(TillBooks& b, const QJsonArray& rows, const QString& idKey, const QString& what)
{
    // The first bad row settles the answer, and a row without an id is as bad as a refused one. An
    // empty batch passes.
    for (const auto& value : rows) {
        const auto id = value.toObject().value(idKey).toString();
        if (id.isEmpty())
            return HttpResponse::error(422, u"%1 sin identificador."_s.arg(what));
        if (b.refusedIds.contains(id))
            return HttpResponse::error(422, u"%1 %2 no es válido."_s.arg(what, id));
    }
    return std::nullopt;
}

// A row sent again replaces the earlier one with the same id, and the last wins within a batch. It
// does not check ids, so refusedRow has to run first or rows without one would share the empty
// key.
void keep(QMap<QString, QJsonObject>& journal, const QJsonArray& rows, const QString& idKey)
{
    for (const auto& value : rows) {
        const auto row = value.toObject();
        journal.insert(row.value(idKey).toString(), row);
    }
}

// The count answered is of the rows received, repeats included, not of the bills held afterwards.
HttpResponse cashBills(RequestContext& context)
{
    auto& b = books(context);
    const auto bills = context.body().value(u"bills"_s).toArray();
    if (const auto refusal = refusedRow(b, bills, u"id"_s, u"El billete"_s))
        return *refusal;
    keep(b.bills, bills, u"id"_s);
    return HttpResponse::json(QJsonObject { { u"recibidos"_s, bills.size() } });
}

HttpResponse controlDeCaja(RequestContext& context)
{
    auto& b = books(context);
    const auto body = context.body();
    const auto charges = body.value(u"cobros"_s).toArray();
    const auto batches = body.value(u"lotes"_s).toArray();
    const auto authorizations = body.value(u"autorizaciones"_s).toArray();
    const auto emissions = body.value(u"emisiones"_s).toArray();
    // All four lists are checked before anything is stored, so a bad emission also keeps the
    // charges sent with it out of the books. When several lists have a bad row, charges are named
    // first, then batches, authorizations and emissions.
    for (const auto& check :
        { refusedRow(b, charges, u"id"_s, u"El cobro"_s), refusedRow(b, batches, u"id"_s, u"El lote"_s),
            refusedRow(b, authorizations, u"id"_s, u"La autorización"_s),
            refusedRow(b, emissions, u"clientUuid"_s, u"La emisión"_s) }) {
        if (check)
            return *check;
    }
    keep(b.charges, charges, u"id"_s);
    keep(b.batches, batches, u"id"_s);
    keep(b.authorizations, authorizations, u"id"_s);
    keep(b.emissions, emissions, u"clientUuid"_s);
    // These two are whole snapshots, not rows to merge. A report without the key keeps the earlier
    // snapshot, while an empty list replaces it and says that nothing is parked.
    if (body.contains(u"parqueadas"_s))
        b.parked = body.value(u"parqueadas"_s).toArray();
    if (body.contains(u"cola"_s))
        b.queueSummary = body.value(u"cola"_s).toObject();
    ++b.controlReports;
    return HttpResponse::json(QJsonObject { { u"ok"_s, true } });
}

HttpResponse errorLog(RequestContext& context)
{
    const auto body = context.body();
    // Only a missing message is refused; an empty one is logged, because the second test asks for
    // the key.
    if (body.value(u"message"_s).toString().isEmpty() && !body.contains(u"message"_s))
        return HttpResponse::error(422, u"Falta el mensaje."_s);
    books(context).errorLogs.append(body);
    return HttpResponse::json(201, QJsonObject { { u"ok"_s, true } });
}

// Stores the body with the server's id inside it and answers that same record. A document number
// of blanks alone counts as missing.
HttpResponse createCustomer(RequestContext& context)
{
    const auto body = context.body();
    if (body.value(u"documentNumber"_s).toString().trimmed().isEmpty())
        return HttpResponse::error(422, u"Falta el documento del cliente."_s);
    auto& b = books(context);
    auto record = body;
    const auto id = b.newId(u"cli"_s);
    record.insert(u"id"_s, id);
    b.customers.append({ id, record, keyOf(context) });
    return HttpResponse::json(201, record);
}

// Notes the id in a list and answers as active; the customer's own record is not changed.
HttpResponse restoreCustomer(RequestContext& context)
{
    const auto id = context.request.param(u"customerId"_s);
    if (!knowsCustomer(context, id))
        return HttpResponse::error(404, u"Not Found"_s);
    books(context).restoredCustomers.append(id);
    return HttpResponse::json(QJsonObject { { u"id"_s, id }, { u"isActive"_s, true } });
}

// The edit is filed apart from the customer, under the customer's id, and the record itself stays
// as it was. The answer is the body sent plus the id, not a merged customer.
HttpResponse editCustomer(RequestContext& context)
{
    const auto id = context.request.param(u"id"_s);
    if (!knowsCustomer(context, id))
        return HttpResponse::error(404, u"Not Found"_s);
    books(context).customerEdits.append({ id, context.body(), {} });
    auto answer = context.body();
    answer.insert(u"id"_s, id);
    return HttpResponse::json(answer);
}

HttpResponse fiscalZ(RequestContext& context)
{
    const auto body = context.body();
    const auto serial = body.value(u"machineSerial"_s).toString();
    // Read as a raw value so that a missing number can be told from zero: Z number 0 is accepted,
    // while absent and null are refused.
    const auto number = body.value(u"zNumber"_s);
    if (serial.isEmpty() || number.isUndefined() || number.isNull())
        return HttpResponse::error(422, u"El reporte Z no indica la máquina o su número."_s);
    // The till sends the number as the printer wrote it, as text; "58" and 58 are the same Z.
    const auto numberText
        = number.isString() ? number.toString().trimmed() : QString::number(number.toDouble(), 'g', 12);
    // Catches a number sent as text that was empty or only blanks, which the test above lets
    // through.
    if (numberText.isEmpty())
        return HttpResponse::error(422, u"El reporte Z no indica la máquina o su número."_s);
    const auto key = serial + u':' + numberText;
    auto& b = books(context);
    // The same Z twice is the same report: the server keeps the first.
    if (b.zReports.contains(key))
        return HttpResponse::json(b.zReports.value(key));
    // Reached only for a new Z, answered with 201; the repeat above answered 200 with the stored
    // report and used up no id.
    auto record = body;
    record.insert(u"id"_s, b.newId(u"z"_s));
    b.zReports.insert(key, record);
    return HttpResponse::json(201, record);
}

// Half a cent goes up: 0.125 becomes 0.13. The summary rounds each document's figures where it
// derives them and the sums again at the end, so that binary fractions do not show in the totals.
double roundedCents(double amount)
{
    return std::floor(amount * 100 + 0.5) / 100;
}

// The machine's last Z in the books, by number.
QJsonObject lastZOf(const TillBooks& b, const QString& serial)
{
    // Z numbers are compared as numbers because the map is ordered by text, where "10" comes
    // before "9". Going through a variant reads both 58 and "58". A machine without a Z gives an
    // empty object, which preZSummary takes as no lower limit in time.
    QJsonObject last;
    double highest = -1;
    for (auto it = b.zReports.begin(); it != b.zReports.end(); ++it) {
        if (it.value().value(u"machineSerial"_s).toString() != serial)
            continue;
        const double number = it.value().value(u"zNumber"_s).toVariant().toDouble();
        if (number > highest) {
            highest = number;
            last = QJsonObject { { u"zNumber"_s, number }, { u"closedAt"_s, it.value().value(u"closedAt"_s) },
                { u"lastInvoiceNumber"_s, it.value().value(u"lastInvoiceNumber"_s) } };
        }
    }
    return last;
}

// The fiscal number a sale got: the one it was posted with, else the one registered for it later.
QString fiscalNumberOfSale(const TillBooks& b, const TillBooks::Record& sale)
{
    // The order sets the priority: the number in the sale itself, then its emitted documents, then
    // the ones filed later by saleDocument. Each loop stops taking values once one is found, so
    // the first non-empty number wins. An empty result means that the sale has no invoice yet.
    QString number = sale.body.value(u"fiscalDocumentNumber"_s).toVariant().toString();
    for (const auto& entry : sale.body.value(u"emittedDocuments"_s).toArray()) {
        if (number.isEmpty())
            number = entry.toObject().value(u"documentNumber"_s).toVariant().toString();
    }
    for (const auto& document : b.saleDocuments) {
        if (number.isEmpty() && document.body.value(u"ticketId"_s).toString() == sale.id)
            number = document.body.value(u"documentNumber"_s).toVariant().toString();
    }
    return number.trimmed();
}

// The machine a document was printed on: the one it names, else the one its till is bound to.
QString machineOf(RequestContext& context, const QJsonObject& body)
{
    // Serials are compared in capitals without outer blanks, so " z1a " and "Z1A" are one machine.
    // A document that names no machine and whose terminal is unknown gives an empty serial.
    const QString own = body.value(u"fiscalMachineSerial"_s).toString().trimmed();
    if (!own.isEmpty())
        return own.toUpper();
    const auto* terminal = context.tenant->terminal(body.value(u"terminalId"_s).toString());
    return terminal ? terminal->fiscalPrinterSerial.toString().trimmed().toUpper() : QString();
}

// The per-rate bases of documents added up; false when one with a taxable base does not say them.
bool addBasesByRate(QJsonObject& sum, const QJsonObject& document, const QString& taxableKey)
{
    // Without a split by rate the document is still complete if its taxable base rounds to zero,
    // as there is nothing to split. Otherwise the caller's sums would not add up to the total
    // base, and false says so.
    const QJsonObject byRate = document.value(u"taxableBaseByRateBs"_s).toObject();
    if (byRate.isEmpty())
        return roundedCents(std::fabs(document.value(taxableKey).toDouble())) == 0;
    for (auto it = byRate.begin(); it != byRate.end(); ++it) {
        // Writing the rate again as a number joins different spellings: "0.16" and "0.160" both
        // add to the key "0.16".
        const QString key = QString::number(it.key().toDouble(), 'g', 12);
        sum.insert(key, roundedCents(sum.value(key).toDouble() + std::fabs(it.value().toDouble())));
    }
    return true;
}

// The server's pre-Z summary of a machine: the invoices printed on it since its last Z (a sale voided
// before it was invoiced has none), the credit notes of the returns and the debit notes printed on it, in
// bolívares as the machine counts them, so that they compare with its X report.
HttpResponse preZSummary(RequestContext& context)
{
    const auto serial = context.request.queryValue(u"machineSerial"_s);
    if (serial.isEmpty())
        return HttpResponse::error(422, u"Falta el serial de la máquina."_s);
    auto& b = books(context);
    // A summary set in the books for this serial is answered as it is, before anything is worked
    // out.
    if (b.preZ.contains(serial))
        return HttpResponse::json(b.preZ.value(serial));
    const QString machine = serial.trimmed().toUpper();

    const QJsonObject lastZ = lastZOf(b, serial);
    const QDateTime since = QDateTime::fromString(lastZ.value(u"closedAt"_s).toString(), Qt::ISODateWithMs);
    // Only documents strictly later than the last Z count. When there is no last Z, or either time
    // cannot be read, the document is counted rather than dropped.
    const auto afterLastZ = [&](const QString& at) {
        const QDateTime moment = QDateTime::fromString(at, Qt::ISODateWithMs);
        return !since.isValid() || !moment.isValid() || moment > since;
    };
    double exempt = 0, taxable = 0, vat = 0, gross = 0, igtf = 0;
    QJsonObject salesByRate;
    QJsonObject creditByRate;
    bool complete = true;
    QList<qint64> numbers;
    QMap<QString, QJsonObject> sessions;
    for (const auto& sale : b.sales) {
        const QJsonObject& body = sale.body;
        const QString number = fiscalNumberOfSale(b, sale);
        // A sale counts only with a fiscal number, on this machine and after the last Z. An
        // invoice is placed by the time the till created the sale, not by the time it was
        // uploaded.
        if (number.isEmpty() || machineOf(context, body) != machine
            || !afterLastZ(body.value(u"clientCreatedAt"_s).toString()))
            continue;
        const double saleExempt = body.value(u"subtotalExemptBs"_s).toDouble();
        const double saleTaxable = body.value(u"subtotalTaxableBs"_s).toDouble();
        const double saleVat = body.value(u"vatAmountBs"_s).toDouble();
        const double saleIgtf
            = roundedCents(body.value(u"igtfBaseBs"_s).toDouble() * body.value(u"igtfRate"_s).toDouble());
        // The sale's own total wins when it was sent. Otherwise it is the sum of the parts: 100
        // exempt, 200 taxable and 32 of tax give 332.00, plus the IGTF if there is any.
        const double saleTotal = body.contains(u"totalBs"_s)
            ? body.value(u"totalBs"_s).toDouble()
            : roundedCents(saleExempt + saleTaxable + saleVat + saleIgtf);
        exempt += saleExempt;
        taxable += saleTaxable;
        vat += saleVat;
        gross += saleTotal;
        igtf += saleIgtf;
        // The call stands on the left of && because it also adds to the sums. With the operands
        // swapped, the first incomplete document would stop the later ones from being added.
        complete = addBasesByRate(salesByRate, body, u"subtotalTaxableBs"_s) && complete;
        bool ok = false;
        // Numbers that are not plain digits still count in the money but stay out of the list used
        // for ranges and gaps. Leading zeros fall away: "00000123" becomes 123.
        const qint64 invoice = number.toLongLong(&ok);
        if (ok)
            numbers.append(invoice);
        const QString sessionId = body.value(u"cashSessionId"_s).toString();
        const TillBooks::CashSession* shift = b.session(sessionId);
        // A shift that is not in the books, or not named, is shown as open; only one known to be
        // closed is shown as closed.
        const QString status = shift && !shift->open ? u"closed"_s : u"open"_s;
        // value() gives a copy, either of the shift's line so far or of a fresh one with zeros, so
        // it has to be put back with insert after the count and total are raised.
        QJsonObject session = sessions.value(sessionId,
            QJsonObject { { u"sessionId"_s, sessionId }, { u"status"_s, status }, { u"invoiceCount"_s, 0 },
                { u"totalBs"_s, 0 } });
        session.insert(u"invoiceCount"_s, session.value(u"invoiceCount"_s).toInt() + 1);
        session.insert(u"totalBs"_s, roundedCents(session.value(u"totalBs"_s).toDouble() + saleTotal));
        sessions.insert(sessionId, session);
    }

    // Returns: a credit note counts once it is printed; one still to print is pending.
    double creditExempt = 0, creditTaxable = 0, creditVat = 0, devolution = 0, creditIgtf = 0;
    int creditNotes = 0, creditNotesPending = 0;
    for (const auto& devolucion : b.returns) {
        const QJsonObject& body = devolucion.body;
        if (machineOf(context, body) != machine || !afterLastZ(body.value(u"clientCreatedAt"_s).toString()))
            continue;
        const QJsonObject note = body.value(u"emittedNote"_s).toObject();
        // A pending note is only counted: its amounts stay out of the sums because the machine has
        // not printed it and its own report cannot hold them.
        if (note.value(u"documentNumber"_s).toVariant().toString().isEmpty()) {
            ++creditNotesPending;
            continue;
        }
        ++creditNotes;
        // Amounts are taken as positive whichever sign they were sent with; the subtraction
        // happens once, in the final totals.
        const double noteExempt = std::fabs(note.value(u"exemptBs"_s).toDouble());
        const double noteTaxable = std::fabs(note.value(u"taxableBaseBs"_s).toDouble());
        const double noteVat = std::fabs(note.value(u"vatBs"_s).toDouble());
        creditExempt += noteExempt;
        creditTaxable += noteTaxable;
        creditVat += noteVat;
        // The note's IGTF is summed apart and is not part of the devolution. It uses a fixed 0.03
        // of the base, so a base of 100 gives 3.00, while a sale brings its own rate.
        devolution += roundedCents(noteExempt + noteTaxable + noteVat);
        creditIgtf += roundedCents(std::fabs(note.value(u"igtfBaseBs"_s).toDouble()) * 0.03);
        QJsonObject noteWithBases = note;
        complete = addBasesByRate(creditByRate, noteWithBases, u"taxableBaseBs"_s) && complete;
    }

    // Debit notes printed on the machine (the ones written on a pre-printed form have a lettered number).
    double debitExempt = 0, debitTaxable = 0, debitVat = 0, debit = 0, debitIgtf = 0;
    int debitNotes = 0;
    QJsonObject debitByRate;
    for (const auto& nota : b.debitNotes) {
        const QJsonObject& body = nota.body;
        const QJsonObject emitted = body.value(u"emitted"_s).toObject();
        const QString number = emitted.value(u"documentNumber"_s).toVariant().toString().trimmed();
        bool numeric = false;
        number.toLongLong(&numeric);
        const QString printedOn = body.value(u"affectedMachineSerial"_s).toString().trimmed().toUpper();
        // The machine of the affected document comes first, and the usual machineOf search is used
        // only when none is named. The time compared is that of the note's emission, not of its
        // creation.
        if (!numeric || (printedOn.isEmpty() ? machineOf(context, body) : printedOn) != machine
            || !afterLastZ(emitted.value(u"emittedAt"_s).toString()))
            continue;
        ++debitNotes;
        const double noteExempt = std::fabs(body.value(u"exemptBs"_s).toDouble());
        const double noteTaxable = std::fabs(body.value(u"taxableBaseBs"_s).toDouble());
        const double noteVat = std::fabs(body.value(u"vatBs"_s).toDouble());
        const double noteIgtf = roundedCents(std::fabs(body.value(u"igtfBs"_s).toDouble()));
        debitExempt += noteExempt;
        debitTaxable += noteTaxable;
        debitVat += noteVat;
        debitIgtf += noteIgtf;
        // Unlike a credit note, a debit note has its IGTF inside its total. It is also summed
        // apart, so that it can be reported with the rest of the IGTF.
        debit += roundedCents(noteExempt + noteTaxable + noteVat + noteIgtf);
        complete = addBasesByRate(debitByRate, body, u"taxableBaseBs"_s) && complete;
    }

    // Sorting comes first because std::unique drops only neighbours that are equal, and because
    // the first and last entries serve as the range.
    std::sort(numbers.begin(), numbers.end());
    QList<qint64> distinct = numbers;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // For invoices 101, 102, 102 and 105 the count is 4 and 3 are distinct. The range holds 105 -
    // 101 + 1 = 5 numbers, so there are 2 gaps, and 4 - 3 = 1 duplicate. With no numbers the gaps
    // are 0, since there is no first or last to read.
    QJsonObject period { { u"invoiceCount"_s, numbers.size() },
        { u"invoiceGaps"_s, numbers.isEmpty() ? 0 : numbers.last() - numbers.first() + 1 - distinct.size() },
        { u"invoiceDuplicates"_s, numbers.size() - distinct.size() }, { u"creditNoteCount"_s, creditNotes },
        { u"creditNotesPending"_s, creditNotesPending }, { u"debitNoteCount"_s, debitNotes },
        { u"ticketsWithoutMachineBs"_s, 0 } };
    // The two ends of the range are left out of the answer when no numbered invoice was found,
    // rather than sent as zero.
    if (!numbers.isEmpty()) {
        period.insert(u"firstInvoice"_s, numbers.first());
        period.insert(u"lastInvoice"_s, numbers.last());
    }
    const double salesGross = roundedCents(gross);
    const double devolutionBs = roundedCents(devolution);
    const double debitBs = roundedCents(debit);
    // The net is sales plus debit notes less credit notes: 1000 + 50 - 200 gives 850. It is worked
    // out from figures already rounded, so a reader can add up the parts and get the same. The net
    // of the notes is debit less credit, and so is negative when credit notes weigh more.
    const QJsonObject system { { u"salesGrossBs"_s, salesGross },
        { u"salesNetBs"_s, roundedCents(salesGross + debitBs - devolutionBs) }, { u"exemptBs"_s, roundedCents(exempt) },
        { u"taxableBaseBs"_s, roundedCents(taxable) }, { u"vatBs"_s, roundedCents(vat) },
        { u"devolutionBs"_s, devolutionBs }, { u"debitBs"_s, debitBs },
        { u"igtfBs"_s, roundedCents(roundedCents(igtf) + roundedCents(debitIgtf) - roundedCents(creditIgtf)) },
        { u"igtfExacto"_s, false },
        { u"notesNet"_s,
            QJsonObject { { u"exemptBs"_s, roundedCents(debitExempt - creditExempt) },
                { u"taxableBaseBs"_s, roundedCents(debitTaxable - creditTaxable) },
                { u"vatBs"_s, roundedCents(debitVat - creditVat) } } },
        { u"notesBase"_s,
            QJsonObject { { u"creditExemptBs"_s, roundedCents(creditExempt) },
                { u"creditTaxableBaseBs"_s, roundedCents(creditTaxable) },
                { u"debitExemptBs"_s, roundedCents(debitExempt) },
                { u"debitTaxableBaseBs"_s, roundedCents(debitTaxable) } } },
        { u"basePorAlicuota"_s,
            QJsonObject { { u"ventas"_s, salesByRate }, { u"debito"_s, debitByRate }, { u"credito"_s, creditByRate },
                { u"completo"_s, complete } } } };
    QJsonArray bySession;
    for (const auto& session : sessions)
        bySession.append(session);
    QJsonObject answer { { u"machineSerial"_s, serial }, { u"bySession"_s, bySession },
        { u"byMedium"_s, QJsonArray {} }, { u"period"_s, period }, { u"system"_s, system } };
    // The key is sent even without a Z, as an explicit null, so the till can tell a machine with
    // no Z from an answer lacking the field.
    answer.insert(u"lastZ"_s, lastZ.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(lastZ));
    return HttpResponse::json(answer);
}

// Files the body as it came in the list the member pointer names, and answers with just the new
// id. Prescriptions and debit notes share it; a record that needs more than the body has its own
// handler.
HttpResponse created(RequestContext& context, QList<TillBooks::Record> TillBooks::*list, const QString& prefix)
{
    auto& b = books(context);
    const auto id = b.newId(prefix);
    (b.*list).append({ id, context.body(), keyOf(context) });
    return HttpResponse::json(201, QJsonObject { { u"id"_s, id } });
}

// A prescription may come without a customer, but one that is named has to be known.
HttpResponse prescription(RequestContext& context)
{
    const auto customer = context.body().value(u"customerId"_s).toString();
    if (!customer.isEmpty() && !knowsCustomer(context, customer))
        return HttpResponse::error(422, u"El cliente del récipe no existe en el servidor."_s);
    return created(context, &TillBooks::prescriptions, u"rx"_s);
}

HttpResponse quote(RequestContext& context)
{
    auto& b = books(context);
    const auto id = b.newId(u"cot"_s);
    // The number follows the count of quotes, apart from the id counter: the first is P-000001
    // whatever id it gets. This relies on quotes never being removed, or a number would come up
    // again.
    const auto number = u"P-%1"_s.arg(b.quotes.size() + 1, 6, 10, QLatin1Char('0'));
    auto record = context.body();
    record.insert(u"id"_s, id);
    record.insert(u"quoteNumber"_s, number);
    // The answer is the whole quote: its items and totals as the server works them out.
    QJsonArray items;
    double total = 0;
    double tax = 0;
    for (const auto& value : record.value(u"lines"_s).toArray()) {
        auto item = value.toObject();
        // Each line is rounded to cents before it is added: 3 units at 2.50 with a 10 percent
        // discount are 6.75. The total is therefore the sum of the line amounts shown.
        const double subtotal
            = std::floor(item.value(u"quantity"_s).toDouble() * item.value(u"unitPriceUsd"_s).toDouble()
                      * (1 - item.value(u"discountPercent"_s).toDouble() / 100) * 100
                  + 0.5)
            / 100;
        const double vat = item.value(u"vatRate"_s).toDouble();
        total += subtotal;
        // The price already holds the tax, so the tax is taken out of it and not added on top:
        // 11.60 at a rate of 0.16 is 10.00 plus 1.60. The rate is a fraction, unlike the discount,
        // which is a percentage.
        tax += vat > 0 ? subtotal - subtotal / (1 + vat) : 0;
        item.insert(u"id"_s, u"%1-item-%2"_s.arg(id).arg(items.size()));
        item.insert(u"subtotalUsd"_s, subtotal);
        items.append(item);
    }
    const auto cents = [](double x) { return std::floor(x * 100 + 0.5) / 100; };
    record.insert(u"items"_s, items);
    record.insert(u"totalUsd"_s, cents(total));
    record.insert(u"taxUsd"_s, cents(tax));
    // Found by subtraction from the rounded figures, so that subtotal and tax always add up to the
    // total shown.
    record.insert(u"subtotalUsd"_s, cents(cents(total) - cents(tax)));
    record.insert(u"status"_s, u"issued"_s);
    record.insert(u"issueDate"_s, context.state.now().toUTC().date().toString(Qt::ISODate));
    record.insert(u"createdAt"_s, isoNow(context));
    b.quotes.append({ id, record, keyOf(context) });
    return HttpResponse::json(201, record);
}

HttpResponse saleDocument(RequestContext& context)
{
    if (!knowsTicket(context, context.request.param(u"ticketId"_s)))
        return HttpResponse::error(404, u"La venta no existe."_s);
    auto body = context.body();
    // The ticket id comes from the path and replaces any in the body. fiscalNumberOfSale looks for
    // this field, so a sale invoiced later enters the pre-Z summary through it.
    body.insert(u"ticketId"_s, context.request.param(u"ticketId"_s));
    auto& b = books(context);
    const auto id = b.newId(u"doc"_s);
    b.saleDocuments.append({ id, body, keyOf(context) });
    return HttpResponse::json(201, QJsonObject { { u"id"_s, id } });
}

// The note's id is filed as the path gives it, without a search for that note in the books. The
// record gets an id of its own, and that one is answered.
HttpResponse emittedNote(RequestContext& context)
{
    auto body = context.body();
    body.insert(u"noteId"_s, context.request.param(u"noteId"_s));
    auto& b = books(context);
    const auto id = b.newId(u"nota"_s);
    b.emittedNotes.append({ id, body, keyOf(context) });
    return HttpResponse::json(201, QJsonObject { { u"id"_s, id } });
}

} // namespace

// Ties the handlers to their paths. The names in braces must match the ones the handlers ask for
// with param(): restoreCustomer reads customerId, while editCustomer reads id.
void addTillUploadRoutes(BackendSimulator& simulator)
{
    const auto till = Access::UserOrTerminal;
    simulator.route("POST", u"/v1/sales/tickets"_s, till, [](RequestContext& c) { return document(c, u"sale"_s); });
    simulator.route("POST", u"/v1/sales/returns"_s, till, [](RequestContext& c) { return document(c, u"return"_s); });
    simulator.route("POST", u"/v1/sales/tickets/{ticketId}/documents"_s, till, saleDocument);

    simulator.route("POST", u"/v1/cash-sessions/open"_s, till, openShift);
    simulator.route("GET", u"/v1/cash-sessions/current"_s, till, currentShift);
    simulator.route("POST", u"/v1/cash-sessions/{sessionId}/movements"_s, till, movement);
    simulator.route("POST", u"/v1/cash-sessions/{sessionId}/close"_s, till, closeShift);
    simulator.route("GET", u"/v1/cash-sessions/{sessionId}"_s, till, shiftById);
    simulator.route("GET", u"/v1/cash-sessions/{sessionId}/x-report"_s, till, xReport);
    simulator.route("POST", u"/v1/accounts-receivable/pos-payment"_s, till, receivablePayment);

    simulator.route("POST", u"/v1/cash-bills/sync"_s, till, cashBills);
    simulator.route("POST", u"/v1/control-de-caja/sincronizar"_s, till, controlDeCaja);
    // Error logs ask only for tenant access, unlike the other routes here, and errorLog
    // accordingly reads neither a user nor a terminal.
    simulator.route("POST", u"/v1/error-logs"_s, Access::Tenant, errorLog);

    simulator.route("POST", u"/v1/customers"_s, till, createCustomer);
    simulator.route("PATCH", u"/v1/customers/{customerId}/restore"_s, till, restoreCustomer);
    simulator.route("PUT", u"/v1/customers/{id}"_s, till, editCustomer);
    simulator.route("POST", u"/v1/prescriptions"_s, till, prescription);
    simulator.route("POST", u"/v1/quotes"_s, till, quote);

    simulator.route("POST", u"/v1/fiscal-z-reports"_s, till, fiscalZ);
    simulator.route("GET", u"/v1/fiscal-z-reports/pre-z"_s, till, preZSummary);
    simulator.route("POST", u"/v1/fiscal-notes/debit-pos"_s, till,
        [](RequestContext& c) { return created(c, &TillBooks::debitNotes, u"nd"_s); });
    simulator.route("POST", u"/v1/fiscal-notes/{noteId}/emit"_s, till, emittedNote);
}

} // namespace talmir::sim
