/*
 * Registers a customer's return with the server or, failing that, in the local upload queue.
 * mutateAsync admits one return at a time and hands the work to a Books object in its own
 * coroutine frame. registerReturn then chooses the path: queue at once, post and confirm, queue
 * after a retryable failure or a refusal with a printed note, or throw. Both the queued and the
 * confirmed path write a local mirror and then lower prescription counts, and the client UUID ties
 * queue row, mirror and post together.
 */
#include "documents/returns.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/cash_session_keys.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/money.h"
#include "core/query_cache.h"
#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/prescriptions_repository.h"
#include "data/tickets_repository.h"
#include "data/till_values.h"
#include "db/database.h"
#include "payments/sale_registration.h"
#include "platform/clock.h"
#include "sync/connectivity.h"
#include "sync/synced_queries.h"
#include "sync/ticket_upload.h"

#include <QHash>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::documents {

Q_LOGGING_CATEGORY(lcReturns, "talmir.documents.returns")

namespace {

QString textOf(const QJsonObject& object, const QString& key)
{
    return data::jsonValueText(object.value(key));
}

// Records built here carry JSON null, not an empty string, for a reference or code that is absent.
QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The sale the return refers to: its server id, else its client UUID while it is still queued.
QString referenceIdOf(const ReturnPayload& payload)
{
    const QString ticket = textOf(payload, u"referenceTicketId"_s);
    return ticket.isEmpty() ? textOf(payload, u"referenceClientUuid"_s) : ticket;
}

// An emittedNote object without a document number does not count as printed. registerReturn relies
// on this to choose between queueing a refused return and throwing the refusal.
bool hasPrintedNote(const ReturnPayload& payload)
{
    const QJsonValue note = payload.value(u"emittedNote"_s);
    return note.isObject() && !textOf(note.toObject(), u"documentNumber"_s).isEmpty();
}

} // namespace

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString creditNotePrintedKey(const QString& saleTicketId)
{
    return u"nota-de-credito-impresa:"_s + saleTicketId;
}

QString creditNoteInDoubtKey(const QString& saleTicketId)
{
    return u"nota-de-credito-en-duda:"_s + saleTicketId;
}

// One query covers the queue and the ticket cache. The "<> ''" guards keep an empty argument from
// matching rows whose own field is empty, and a cached payload that is not valid JSON is read as
// NULL so that json_extract does not fail the whole query. The credit note counts only together
// with its sale, named by either server id or client UUID.
bool returnRegistered(
    db::Database& db, const QString& clientUuid, const QString& saleTicketId, const QString& noteNumber)
{
    // A pulled copy may carry the note number as a number, hence the text cast.
    static const QString sql = u"SELECT 1 FROM pending_tickets WHERE ?1 <> '' AND type = 'return' AND client_uuid = ?1 "
                               "UNION ALL "
                               "SELECT 1 FROM (SELECT id, CASE WHEN json_valid(payload_json) THEN payload_json END "
                               "AS p FROM local_sale_tickets WHERE type = 'return') "
                               "WHERE (?1 <> '' AND (id = ?1 OR json_extract(p, '$.clientUuid') = ?1)) "
                               "OR (?2 <> '' AND ?3 <> '' "
                               "AND CAST(json_extract(p, '$.fiscalDocumentNumber') AS TEXT) = ?3 "
                               "AND ?2 IN (json_extract(p, '$.referenceTicketId'), "
                               "json_extract(p, '$.referenceClientUuid'))) "
                               "LIMIT 1"_s;
    // Without a UUID, and without both sale and note number, no branch of the query could match,
    // so the database is not asked.
    if (clientUuid.isEmpty() && (saleTicketId.isEmpty() || noteNumber.isEmpty()))
        return false;
    return !db.select(sql, { clientUuid, saleTicketId, noteNumber.trimmed() }).isEmpty();
}

bool isDigitsOnly(const QString& text)
{
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[0-9]+"_s));
    return digits.match(text.trimmed()).hasMatch();
}

// An unreadable queue is logged and answered as false, so the caller goes on as if nothing were
// waiting.
bool saleDocumentRegistrationPending(db::Database& db, const QString& saleReferenceId)
{
    if (saleReferenceId.isEmpty())
        return false;
    try {
        for (const auto& row : data::listPendingNoteRegistrations(db)) {
            // Both the kind and the id must match; a queued registration of another kind with the
            // same id does not hold the return back.
            if (row.kind == u"sale_document"_s && row.noteId == saleReferenceId)
                return true;
        }
    } catch (const std::exception& error) {
        qCWarning(lcReturns) << "[returns] no se pudo leer la cola de notas:" << error.what();
    }
    return false;
}

QJsonObject returnCacheRecord(const ReturnPayload& payload)
{
    const QString uuid = textOf(payload, u"clientUuid"_s);
    const QJsonArray refunds = payload.value(u"refunds"_s).toArray();
    const QJsonValue noteValue = payload.value(u"emittedNote"_s);
    const std::optional<QJsonObject> note
        = noteValue.isObject() ? std::optional(noteValue.toObject()) : std::optional<QJsonObject>();

    double totalUsd = 0;
    double refundsBs = 0;
    QJsonArray payments;
    for (qsizetype i = 0; i < refunds.size(); ++i) {
        const QJsonObject refund = refunds.at(i).toObject();
        // Refund amounts are taken without their sign, then written negative on the payment lines
        // and positive in the totals. Refunds of 5 and 2.5 USD give payments of -5 and -2.5 and a
        // totalUsd of 7.5.
        const double usd = std::abs(data::jsonNumberOr(refund.value(u"amountUsd"_s)));
        totalUsd += usd;
        // The position makes each line id unique within the return and the same on every rebuild:
        // UUID "abc" gives "abc::ref::0", then "abc::ref::1". The item ids below follow the same
        // idea as "abc::0".
        QJsonObject payment { { u"id"_s, u"%1::ref::%2"_s.arg(uuid).arg(i) },
            { u"paymentMethod"_s, refund.value(u"paymentMethod"_s) }, { u"amountUsd"_s, -usd },
            { u"cardType"_s, textOrNull(textOf(refund, u"cardType"_s)) },
            { u"posTerminalCode"_s, textOrNull(textOf(refund, u"posTerminalCode"_s)) } };
        // The bolívar amount is optional: without a number the payment has no amountBs key at all
        // and adds nothing to the bolívar total.
        if (const auto bs = data::jsonNumber(refund.value(u"amountBs"_s))) {
            refundsBs += std::abs(*bs);
            payment.insert(u"amountBs"_s, -std::abs(*bs));
        }
        payments.append(payment);
    }

    QJsonArray items;
    const QJsonArray returned = payload.value(u"items"_s).toArray();
    for (qsizetype i = 0; i < returned.size(); ++i) {
        const QJsonObject item = returned.at(i).toObject();
        // Only the product, the sale line and the quantity come from the payload. Names, prices
        // and rates are blank or zero, so this record cannot serve as a source of line prices.
        items.append(
            QJsonObject { { u"id"_s, u"%1::%2"_s.arg(uuid).arg(i) }, { u"productId"_s, textOf(item, u"productId"_s) },
                { u"saleTicketItemId"_s, textOrNull(textOf(item, u"saleTicketItemId"_s)) },
                { u"lotId"_s, QJsonValue::Null }, { u"productSku"_s, QString() }, { u"productName"_s, QString() },
                { u"unitPriceUsd"_s, 0 }, { u"vatRate"_s, 0 }, { u"discountPercent"_s, 0 },
                { u"quantity"_s, data::jsonNumberOr(item.value(u"quantity"_s)) }, { u"requiresRx"_s, false },
                { u"prescriptionItemId"_s, QJsonValue::Null } });
    }

    // Null says that no note exists, which keeps that case apart from a note whose amount is zero.
    const auto noteNumber = [&](const QString& key) {
        return note ? QJsonValue(data::jsonNumberOr(note->value(key))) : QJsonValue(QJsonValue::Null);
    };
    // With a note the total is the sum of its parts, e.g. exempt 10 + taxable 100 + VAT 16 = 126,
    // whatever the refunds say. Without one it is the sum of the refunds' bolívar amounts.
    const double totalBs = note
        ? roundCents(data::jsonNumberOr(note->value(u"exemptBs"_s))
            + data::jsonNumberOr(note->value(u"taxableBaseBs"_s)) + data::jsonNumberOr(note->value(u"vatBs"_s)))
        : roundCents(refundsBs);
    // The client UUID serves as both id and clientUuid, since a queued return has no server id
    // yet. ticketNumber is null for the same reason.
    return QJsonObject {
        { u"id"_s, uuid },
        { u"clientUuid"_s, uuid },
        { u"referenceClientUuid"_s, textOrNull(textOf(payload, u"referenceClientUuid"_s)) },
        { u"referenceTicketId"_s, textOrNull(textOf(payload, u"referenceTicketId"_s)) },
        { u"ticketNumber"_s, QJsonValue::Null },
        { u"status"_s, u"finalized"_s },
        { u"type"_s, u"return"_s },
        { u"totalUsd"_s, roundCents(totalUsd) },
        { u"totalPaidUsd"_s, roundCents(totalUsd) },
        { u"changeUsd"_s, 0 },
        { u"igtfAmountUsd"_s, 0 },
        { u"vatAmountUsd"_s, 0 },
        { u"subtotalExemptBs"_s, noteNumber(u"exemptBs"_s) },
        { u"subtotalTaxableBs"_s, noteNumber(u"taxableBaseBs"_s) },
        { u"vatAmountBs"_s, noteNumber(u"vatBs"_s) },
        { u"totalBs"_s, totalBs },
        { u"createdAt"_s, payload.value(u"clientCreatedAt"_s) },
        { u"cashSessionId"_s, payload.value(u"cashSessionId"_s) },
        { u"terminalId"_s, payload.value(u"terminalId"_s) },
        { u"branchId"_s, payload.value(u"branchId"_s) },
        { u"exchangeRateUsdBs"_s, payload.value(u"exchangeRateUsdBs"_s) },
        { u"customerId"_s, QJsonValue::Null },
        { u"customer"_s, QJsonValue::Null },
        { u"fiscalDocumentNumber"_s, note ? textOrNull(textOf(*note, u"documentNumber"_s)) : QJsonValue::Null },
        { u"items"_s, items },
        { u"payments"_s, payments },
    };
}

CreateReturnMutation::CreateReturnMutation(ReturnsContext context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{ }

struct CreateReturnMutation::Books
{
    QCoro::Task<ReturnOutcome> registerReturn(ReturnPayload payload);
    QCoro::Task<QJsonValue> postReturn(QJsonObject body, QString idempotencyKey);
    // The answer is a return ticket of this return: an object with an id this till holds for no other.
    bool confirms(const QJsonValue& answer, const ReturnPayload& payload);
    ReturnOutcome queue(const ReturnPayload& payload, std::optional<QString> rechazadaPor);
    void mirrorPendingReturn(const ReturnPayload& payload);
    void mirrorConfirmedReturn(const ReturnPayload& payload, const QJsonObject& ticket);
    void lowerPrescriptionDispensing(const ReturnPayload& payload);
    QString nowIso() const;

    // A copy, but one holding references and plain pointers: the database, clock, client,
    // connectivity and cache must outlive a post in flight even though the mutation need not.
    ReturnsContext m_context;
    bool m_lowerPrescriptions = true; // this attempt registers the return for the first time
};

QString CreateReturnMutation::Books::nowIso() const
{
    return m_context.clock.now().toUTC().toString(Qt::ISODateWithMs);
}

// The signal is emitted only on a real change, so setting the same state twice stays silent.
void CreateReturnMutation::setPending(bool pending)
{
    if (m_pending == pending)
        return;
    m_pending = pending;
    emit pendingChanged(pending);
}

// Both checks throw before the flag is raised, so a refused second call leaves the running
// return's pending state alone. From then on the flag is lowered on success and on failure alike,
// provided the mutation still lives.
QCoro::Task<ReturnOutcome> CreateReturnMutation::mutateAsync(ReturnPayload payload)
{
    if (m_pending)
        throw std::logic_error("Ya hay una devolución registrándose.");
    if (textOf(payload, u"clientUuid"_s).isEmpty())
        throw std::invalid_argument("La devolución no trae su identificador.");
    setPending(true);
    // The return is finished here even when its screen went while it was posted: the caller still learns
    // the outcome, and only a living mutation is told it is free again.
    const auto watch = m_liveness.watch();
    // Lives in the coroutine frame and not in the mutation. After the co_await the object behind
    // "this" may be gone, which is why the code below reaches the cache through books and touches
    // members only after asking the watch.
    Books books { m_context };
    try {
        ReturnOutcome outcome = co_await books.registerReturn(payload);
        if (!watch.ended())
            setPending(false);
        // Runs for a confirmed and for a queued return, as both change what the till shows. A
        // thrown failure skips it.
        if (auto* cache = books.m_context.cache) {
            cache->invalidate(cash::cashSessionKeys::all());
            cache->invalidate(sync::pendingCountQueryKey);
            cache->invalidate(QueryKey { u"catalog-browse"_s });
        }
        co_return outcome;
    } catch (...) {
        if (!watch.ended())
            setPending(false);
        throw;
    }
}

QCoro::Task<QJsonValue> CreateReturnMutation::Books::postReturn(QJsonObject body, QString idempotencyKey)
{
    RequestOptions options;
    // The key is the return's client UUID, the same on each attempt, which lets the server
    // recognise a repeated post.
    options.headers.append({ "Idempotency-Key", idempotencyKey.toUtf8() });
    options.timeout = m_context.postTimeout;
    const QString path = endpoints.sales.returns;
    const QJsonValue value = body;
    const auto answer = co_await m_context.client.post(path, value, options);
    co_return answer.data;
}

// Checks the id against the local cache under this return's own identity, so an id that already
// belongs to this same return is no conflict. If the cache cannot be read, the answer's id is
// taken as enough and the return counts as confirmed.
bool CreateReturnMutation::Books::confirms(const QJsonValue& answer, const ReturnPayload& payload)
{
    const QString id = answer.isObject() ? textOf(answer.toObject(), u"id"_s) : QString();
    if (id.isEmpty())
        return false;
    try {
        return !data::serverIdHeldByAnotherDocument(m_context.db, id,
            { textOf(payload, u"clientUuid"_s), u"return"_s, QString(), textOf(payload, u"terminalId"_s) });
    } catch (const std::exception& error) {
        qCWarning(lcReturns) << "[returns] no se pudo leer el cache local:" << error.what();
    }
    return true;
}

// The order matters: what is already registered is read first, then the reasons not to post are
// checked, and only then is the server asked. Every path that does not throw ends in a local
// mirror attempt, either through queue() or through mirrorConfirmedReturn.
QCoro::Task<ReturnOutcome> CreateReturnMutation::Books::registerReturn(ReturnPayload payload)
{
    auto& db = m_context.db;
    const QString uuid = textOf(payload, u"clientUuid"_s);
    // A return already registered here under this key (queued, or answered before a restart) had its
    // prescriptions lowered then: a repeated attempt lowers nothing again.
    bool registeredBefore = false;
    try {
        // Must run before queue() or a mirror writes anything, since those rows would make this
        // very attempt look like a repeated one. If the read fails, the attempt is treated as the
        // first.
        registeredBefore = returnRegistered(db, uuid, QString(), QString());
    } catch (const std::exception& error) {
        qCWarning(lcReturns) << "[returns] no se pudo leer si la devolución ya estaba registrada:" << error.what();
    }
    m_lowerPrescriptions = !registeredBefore;

    // Either condition sends the return straight to the queue with no request made, and with no
    // refusal reason because the server was never asked.
    if (payments::aperturaPendiente(db, textOf(payload, u"terminalId"_s))
        || saleDocumentRegistrationPending(db, referenceIdOf(payload)))
        co_return queue(payload, std::nullopt);

    // Only this copy is changed for the server. The queue row and the mirrors keep using the
    // original payload, with the till's own cash session id.
    QJsonObject sent = sync::cuerpoQueSube(u"return"_s, payload);
    if (const auto server = sync::resolveServerSessionId(db, sent.value(u"cashSessionId"_s)))
        sent.insert(u"cashSessionId"_s, *server);

    // The failure is kept instead of handled in the catch, so that an unconfirmed answer, a
    // success and a failure can be told apart one after the other below.
    std::exception_ptr failure;
    QJsonValue answer;
    try {
        answer = co_await postReturn(sent, uuid);
    } catch (...) {
        failure = std::current_exception();
    }

    // A success that cannot be read, or that names another document's id, was sent but is not confirmed:
    // the return waits in the queue under its own key, never posted afresh under another.
    if (!failure && !confirms(answer, payload)) {
        qCWarning(lcReturns) << "[returns] respuesta ilegible del servidor a la devolución" << uuid
                             << ": queda en la cola";
        co_return queue(payload, std::nullopt);
    }

    if (!failure) {
        const QJsonObject ticket = answer.toObject();
        // The mirror logs its own database errors and does not throw them, so trouble with the
        // local cache does not turn a return the server accepted into a failure.
        mirrorConfirmedReturn(payload, ticket);
        lowerPrescriptionDispensing(payload);
        if (m_context.connectivity)
            m_context.connectivity->setServerResponsive(sync::ConnectivitySource::venta);
        ReturnOutcome online;
        online.online = true;
        online.ticket = ticket;
        co_return online;
    }

    // A retryable failure is queued whether or not a note was printed, and carries no refusal
    // reason. What remains below is a failure that repeating would not cure.
    if (isRetryableBackendError(failure))
        co_return queue(payload, std::nullopt);
    // A credit note on paper must not be lost: the return waits among the pending uploads.
    if (!hasPrintedNote(payload))
        std::rethrow_exception(failure);
    // The fallback text keeps the reason from being blank, so the caller can tell this outcome
    // from an ordinary queued one and has something to show.
    const QString message = errorMessage(failure).trimmed();
    co_return queue(payload, message.isEmpty() ? u"rechazo del servidor"_s : message);
}

// The queue row is written first because it is what keeps the return. An exception from that write
// goes on to the caller, so a return is not reported as queued without its row; the mirror after
// it is only a copy and may fail with a warning.
ReturnOutcome CreateReturnMutation::Books::queue(const ReturnPayload& payload, std::optional<QString> rechazadaPor)
{
    data::NewPendingTicket row;
    row.clientUuid = textOf(payload, u"clientUuid"_s);
    row.cashSessionId = textOf(payload, u"cashSessionId"_s);
    row.terminalId = textOf(payload, u"terminalId"_s);
    row.branchId = textOf(payload, u"branchId"_s);
    row.customerId = textOf(payload, u"storeCreditCustomerId"_s);
    row.exchangeRateUsdBs = data::jsonNumberOr(payload.value(u"exchangeRateUsdBs"_s));
    // The whole payload is stored as the screen built it, not the body adapted for posting.
    row.payload = payload;
    row.type = u"return"_s;
    // A repeated attempt under the same key finds its row already waiting: that is the return, queued.
    if (data::enqueuePendingTicket(m_context.db, row) == data::EnqueueOutcome::AlreadyQueued) {
        qCInfo(lcReturns).noquote() << "[returns] la devolución ya estaba en la cola:" << row.clientUuid;
        // A second guard against lowering twice: it also covers the case where the earlier look-up
        // could not be read and the attempt passed for the first. The mirror is still written
        // again.
        m_lowerPrescriptions = false;
    }
    mirrorPendingReturn(payload);
    lowerPrescriptionDispensing(payload);
    ReturnOutcome outcome;
    outcome.clientUuid = row.clientUuid;
    outcome.rechazadaPor = std::move(rechazadaPor);
    return outcome;
}

// Stored under the client UUID with status "pending", which is how returnRegistered can find the
// return by id. The row's columns repeat the few values that the JSON record also holds.
void CreateReturnMutation::Books::mirrorPendingReturn(const ReturnPayload& payload)
{
    try {
        const QJsonObject record = returnCacheRecord(payload);
        data::LocalSaleTicketRecord row;
        row.id = textOf(payload, u"clientUuid"_s);
        row.terminalId = textOf(payload, u"terminalId"_s);
        row.branchId = textOf(payload, u"branchId"_s);
        row.cashSessionId = textOf(payload, u"cashSessionId"_s);
        row.status = u"finalized"_s;
        row.type = u"return"_s;
        row.totalUsd = data::jsonNumberOr(record.value(u"totalUsd"_s));
        row.exchangeRateUsdBs = data::jsonNumberOr(payload.value(u"exchangeRateUsdBs"_s));
        row.createdAt = textOf(payload, u"clientCreatedAt"_s);
        // Only the row's column gets the clock's time; the record inside keeps the createdAt that
        // came with the payload.
        if (row.createdAt.isEmpty())
            row.createdAt = nowIso();
        row.payload = record;
        row.syncStatus = u"pending"_s;
        data::upsertLocalSaleTicket(m_context.db, m_context.clock, row);
    } catch (const std::exception& error) {
        qCWarning(lcReturns) << "[returns] no se pudo espejar la devolución en el cache local:" << error.what();
    }
}

// Starts from the server's ticket and fills in what later look-ups need from the payload: the sale
// line of each item, the sale's references, the client UUID and the note number.
void CreateReturnMutation::Books::mirrorConfirmedReturn(const ReturnPayload& payload, const QJsonObject& ticket)
{
    try {
        QJsonObject mirror = ticket;
        const QJsonArray serverItems = ticket.value(u"items"_s).toArray();
        const QJsonArray payloadItems = payload.value(u"items"_s).toArray();
        // The server's items win. An answer without items falls back to the payload's, so the
        // returned quantities are still on record.
        const QJsonArray source = serverItems.isEmpty() ? payloadItems : serverItems;
        QJsonArray items;
        for (qsizetype i = 0; i < source.size(); ++i) {
            QJsonObject item = source.at(i).toObject();
            QString reference = textOf(item, u"referenceItemId"_s);
            // Falls back by position: if the server's second item names no sale line, it takes
            // saleTicketItemId from the payload's second item. This holds only while the server
            // keeps the order sent, and extra server items stay null.
            if (reference.isEmpty() && i < payloadItems.size())
                reference = textOf(payloadItems.at(i).toObject(), u"saleTicketItemId"_s);
            item.insert(u"referenceItemId"_s, textOrNull(reference));
            items.append(item);
        }
        mirror.insert(u"items"_s, items);
        QString referenceTicket = textOf(ticket, u"referenceTicketId"_s);
        if (referenceTicket.isEmpty())
            referenceTicket = textOf(payload, u"referenceTicketId"_s);
        mirror.insert(u"referenceTicketId"_s, textOrNull(referenceTicket));
        mirror.insert(u"referenceClientUuid"_s, textOrNull(textOf(payload, u"referenceClientUuid"_s)));
        // The till's own name of the return, so that a repeated attempt finds it registered.
        if (textOf(mirror, u"clientUuid"_s).isEmpty())
            mirror.insert(u"clientUuid"_s, textOf(payload, u"clientUuid"_s));
        const QJsonObject note = payload.value(u"emittedNote"_s).toObject();
        // Replaces whatever the server sent, even with null when no note was printed.
        // returnRegistered searches this field, so it must hold the number of the note printed for
        // this return.
        mirror.insert(u"fiscalDocumentNumber"_s, textOrNull(textOf(note, u"documentNumber"_s)));

        data::LocalSaleTicketRecord row;
        // A confirmed return is stored under the server's id, unlike a pending one. That is why
        // the client UUID has to be inside the payload for returnRegistered to find it.
        row.id = textOf(ticket, u"id"_s);
        if (const auto number = data::jsonNumber(ticket.value(u"ticketNumber"_s)))
            row.ticketNumber = qint64(*number);
        row.terminalId = textOf(payload, u"terminalId"_s);
        row.branchId = textOf(payload, u"branchId"_s);
        row.cashSessionId = textOf(payload, u"cashSessionId"_s);
        row.status = textOf(ticket, u"status"_s);
        if (row.status.isEmpty())
            row.status = u"finalized"_s;
        row.type = u"return"_s;
        row.totalUsd = data::jsonNumberOr(ticket.value(u"totalUsd"_s));
        row.exchangeRateUsdBs = data::jsonNumberOr(payload.value(u"exchangeRateUsdBs"_s));
        // The time comes from the server's ticket, else from the payload, else from the clock, so
        // the column is filled in each case.
        row.createdAt = textOf(ticket, u"createdAt"_s);
        if (row.createdAt.isEmpty())
            row.createdAt = textOf(payload, u"clientCreatedAt"_s);
        if (row.createdAt.isEmpty())
            row.createdAt = nowIso();
        row.payload = mirror;
        row.syncStatus = u"synced"_s;
        data::upsertLocalSaleTicket(m_context.db, m_context.clock, row);
    } catch (const std::exception& error) {
        qCWarning(lcReturns) << "[returns] no se pudo guardar la devolución confirmada en el cache local:"
                             << error.what();
    }
}

// The payload names only sale lines, so the prescription items are found through the cached sale.
// If that sale is not in the cache or cannot be read, nothing is lowered and the return itself
// stands.
void CreateReturnMutation::Books::lowerPrescriptionDispensing(const ReturnPayload& payload)
{
    if (!m_lowerPrescriptions)
        return;
    const QString reference = referenceIdOf(payload);
    if (reference.isEmpty())
        return;
    std::optional<data::LocalSaleTicketRow> sale;
    try {
        sale = data::findLocalSaleTicketById(m_context.db, reference);
    } catch (const std::exception&) {
        return;
    }
    if (!sale)
        return;
    const auto salePayload = data::parseJsonObject(sale->payloadJson);
    if (!salePayload) {
        qCWarning(lcReturns) << "[returns] payload_json del ticket original inválido:" << sale->id;
        return;
    }
    // Maps a sale line's id to its prescription item. Lines sold without a prescription are left
    // out, and so are skipped below.
    QHash<QString, QString> prescriptionOf;
    for (const auto& entry : salePayload->value(u"items"_s).toArray()) {
        const QJsonObject line = entry.toObject();
        const QString id = textOf(line, u"id"_s);
        const QString prescription = textOf(line, u"prescriptionItemId"_s);
        if (!id.isEmpty() && !prescription.isEmpty())
            prescriptionOf.insert(id, prescription);
    }
    // If sale line L1 was dispensed on prescription item P1, returning 2 of L1 lowers P1 by 2,
    // while a returned line that is not in the map changes nothing.
    for (const auto& entry : payload.value(u"items"_s).toArray()) {
        const QJsonObject item = entry.toObject();
        const QString line = textOf(item, u"saleTicketItemId"_s);
        if (line.isEmpty() || !prescriptionOf.contains(line))
            continue;
        // Caught line by line, so a failure on one prescription item does not keep the others from
        // being lowered.
        try {
            data::decrementLocalPrescriptionItemDispensed(m_context.db, m_context.clock, prescriptionOf.value(line),
                data::jsonNumberOr(item.value(u"quantity"_s)));
        } catch (const std::exception& error) {
            qCWarning(lcReturns) << "[returns] no se pudo decrementar dispensación local:" << error.what();
        }
    }
}

} // namespace talmir::documents
