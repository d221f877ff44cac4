/*
 * Registers a finished sale: posts it to the server, or keeps it in the local queue when the
 * server does not confirm it, and updates the till's own copy, stock and dispensing counts.
 * mutateAsync admits one sale at a time and hands it to registerSale, which, unless the sale is
 * already queued, ends in keepOnline, in keepInQueue or in an exception. The sale's clientUuid
 * ties the path together as idempotency key, queue key and id of the queued mirror. mirroredBefore
 * has to be asked before a mirror is written, because its answer keeps stock from being taken
 * twice.
 */
#include "payments/sale_registration.h"

#include "core/backend_client.h"
#include "core/cash_session_keys.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/money.h"
#include "core/query_cache.h"
#include "data/cash_repository.h"
#include "data/lots_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/prescriptions_repository.h"
#include "data/tickets_repository.h"
#include "platform/clock.h"
#include "sync/connectivity.h"
#include "sync/synced_queries.h"
#include "sync/ticket_upload.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStringList>

#include <cmath>
#include <functional>

Q_LOGGING_CATEGORY(lcSales, "talmir.payments.sales")

using namespace Qt::StringLiterals;

namespace talmir::payments {

namespace {

// Matches a row whatever its sync_status: that the sale was ever queued is what matters to
// registerSale.
const QString kQueueRowOf = u"SELECT sync_status FROM pending_tickets WHERE client_uuid = ?"_s;

// A document number written as text or as a number; empty for anything else.
QString numberText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString().trimmed();
    // The 'f' format with no decimals keeps all the digits: 1234567 gives "1234567", where the
    // default format would give "1.23457e+06".
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return QString::number(value.toDouble(), 'f', 0);
    return {};
}

// Returns the first usable number of one kind: documents marked failed and those without a number
// are passed over. With a failed invoice 10 followed by a good invoice 11, the fiscal number is
// 11.
std::optional<QString> firstNumber(const QJsonArray& documents, bool contingency)
{
    for (const auto& entry : documents) {
        const auto document = entry.toObject();
        if (document.value(u"status"_s).toString() == u"failed"_s)
            continue;
        const bool isContingency = document.value(u"documentType"_s).toString() == u"factura_contingencia"_s;
        if (isContingency != contingency)
            continue;
        const auto number = numberText(document.value(u"documentNumber"_s));
        if (!number.isEmpty())
            return number;
    }
    return std::nullopt;
}

// Only real JSON numbers count; a figure sent as text, such as "12.5", gives the fallback.
double numberOr(const QJsonValue& value, double fallback)
{
    return value.isDouble() && std::isfinite(value.toDouble()) ? value.toDouble() : fallback;
}

QJsonValue textOrNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// An entry without a numeric amountUsd adds 0, so payments of 10 and 5.25 plus one unreadable
// entry make 15.25.
double paymentsUsd(const SaleTicketPayload& body)
{
    double sum = 0;
    for (const auto& entry : body.value(u"payments"_s).toArray())
        sum += numberOr(entry.toObject().value(u"amountUsd"_s), 0);
    return round4(sum);
}

// The fields of the change the mirror keeps, copied when the body has them.
void copyChange(const SaleTicketPayload& body, QJsonObject& into)
{
    // Keys the body lacks are left untouched, so keepOnline does not wipe a value that came in the
    // server's ticket.
    for (const auto& key : { u"changeBs"_s, u"changeRestMethod"_s, u"changeRoundingBs"_s, u"changeUsdGiven"_s }) {
        if (body.contains(key))
            into.insert(key, body.value(key));
    }
}

// The server's ticket number, as a number or digits; none for anything else.
std::optional<qint64> ticketNumberOf(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Fractions and negatives are refused, and above this bound a double can no longer tell
        // neighbouring integers apart, so a larger number might not be the one sent.
        if (std::isfinite(number) && number >= 0 && number == std::floor(number) && number <= 9007199254740991.0)
            return static_cast<qint64>(number);
        return std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        const auto number = value.toString().trimmed().toLongLong(&ok);
        if (ok && number >= 0)
            return number;
    }
    return std::nullopt;
}

// The server's id of an accepted ticket; empty when the answer does not carry one.
QString ticketIdOf(const QJsonObject& ticket)
{
    const auto id = ticket.value(u"id"_s);
    if (id.isString())
        return id.toString().trimmed();
    // A numeric id becomes its digits, 42 giving "42". An empty result matters to registerSale,
    // which does not take such an answer as confirmation.
    if (id.isDouble() && std::isfinite(id.toDouble()))
        return QString::number(id.toDouble(), 'f', 0);
    return {};
}

// Drops items without a product or with a quantity that is not above zero; a missing or
// non-numeric quantity reads as 0 and goes the same way.
QList<data::SaleLine> saleLinesOf(const SaleTicketPayload& body)
{
    QList<data::SaleLine> lines;
    for (const auto& entry : body.value(u"items"_s).toArray()) {
        const auto item = entry.toObject();
        data::SaleLine line;
        line.productId = item.value(u"productId"_s).toString();
        line.quantity = numberOr(item.value(u"quantity"_s), 0);
        line.quantityAuthorizedByUserId = item.value(u"quantityAuthorizedByUserId"_s).toString();
        if (!line.productId.isEmpty() && line.quantity > 0)
            lines.append(line);
    }
    return lines;
}

QString quantityText(double quantity)
{
    return shortestDecimalText(quantity);
}

// Plans the sale's lots and takes them from the local stock, in one statement. A shortage throws
// data::SaleStockShortfall unless a shortfall is allowed.
void consumeLocalStock(db::Database& db, const Clock& clock, const SaleTicketPayload& body, bool allowShortfall)
{
    const auto branch = body.value(u"branchId"_s).toString();
    const auto lines = saleLinesOf(body);
    // A sale with no stock lines needs no plan and leaves the stock untouched.
    if (lines.isEmpty())
        return;
    data::PlanOptions options;
    options.allowShortfall = allowShortfall;
    // Planning comes before any change, so a shortage that throws here leaves the lots as they
    // were. The log below shows what was asked for and which lots answer it, with ids cut to eight
    // characters.
    const auto plan = data::planLocalSaleLots(db, clock, lines, branch, options);
    QStringList order;
    for (const auto& line : lines)
        order.append(line.productId.left(8) + u'×' + quantityText(line.quantity));
    QStringList taken;
    for (const auto& entry : plan)
        taken.append(entry.lotId.left(8) + u'×' + quantityText(entry.quantity));
    qCInfo(lcSales).noquote() << "[stock] consumo local de la venta" << branch << order.join(u", "_s)
                              << taken.join(u", "_s);
    data::applyLotPlan(db, plan);
}

// The server's id names a document this till holds for something else. A failed read says nothing
// against the answer.
bool answerNamesAnotherDocument(db::Database& db, const QString& ticketId, const SaleTicketPayload& body)
{
    try {
        // The sale's own identifiers go along so that a copy of this same sale is not mistaken for
        // another document.
        return data::serverIdHeldByAnotherDocument(db, ticketId,
            { body.value(u"clientUuid"_s).toString().trimmed(), u"sale"_s,
                body.value(u"provisionalNumber"_s).toString(), body.value(u"terminalId"_s).toString() });
    } catch (const std::exception& error) {
        qCWarning(lcSales).noquote() << "[sales] no se pudo leer la copia local de la venta:" << error.what();
    }
    return false;
}

// A sale this till registered before (a restart between its registration and the cleared cart) has its
// mirror already; its stock and dispensing were counted then.
bool mirroredBefore(db::Database& db, const QString& clientUuid, const QString& ticketId)
{
    // Looks under both ids because a mirror made by keepInQueue is stored under the clientUuid and
    // one made by keepOnline under the server's id. Empty ids are skipped; keepInQueue passes no
    // ticket id and so asks by clientUuid alone. A failed read counts as not mirrored, and the
    // stock is then taken.
    try {
        return (!ticketId.isEmpty() && data::findLocalSaleByAnyId(db, ticketId))
            || (!clientUuid.isEmpty() && data::findLocalSaleByAnyId(db, clientUuid));
    } catch (const std::exception& error) {
        qCWarning(lcSales).noquote() << "[sales] no se pudo leer la copia local de la venta:" << error.what();
    }
    return false;
}

// The customer of the local detail, as the mirror shows it.
QJsonValue mirrorCustomer(const SaleTicketPayload& body)
{
    // The id comes from the sale itself and the rest from its local detail; without a customer
    // object there the mirror shows none, even if the sale has a customerId.
    const auto customer = body.value(u"localDetail"_s).toObject().value(u"customer"_s);
    if (!customer.isObject())
        return QJsonValue::Null;
    const auto object = customer.toObject();
    return QJsonObject {
        { u"id"_s, body.value(u"customerId"_s).toString() },
        { u"documentType"_s, object.value(u"documentType"_s) },
        { u"documentNumber"_s, object.value(u"documentNumber"_s) },
        { u"fullName"_s, object.value(u"fullName"_s) },
    };
}

// QJsonDocument writes only objects and arrays, so text, numbers and booleans are converted apart.
// Null gives an empty text.
QString jsonText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isDouble())
        return shortestDecimalText(value.toDouble());
    if (value.isBool())
        return value.toBool() ? u"true"_s : u"false"_s;
    return {};
}

// Runs its function when the scope ends, by return or by exception, so mutateAsync cannot stay
// pending after a failed registration. It must not be copied, as each copy would run the function
// again.
struct PendingReset
{
    std::function<void()> reset;
    ~PendingReset() { reset(); }
};

} // namespace

std::optional<QString> fiscalNumberOf(const QJsonArray& documents)
{
    return firstNumber(documents, false);
}

std::optional<QString> contingencyNumberOf(const QJsonArray& documents)
{
    return firstNumber(documents, true);
}

// Adds the Bs subtotals and VAT to the IGTF converted at the sale's rate. Exempt 100, taxable 200,
// VAT 32 and 0.5 USD of IGTF at rate 40 give 100 + 200 + 32 + 20 = 352.
double localTotalBs(const SaleTicketPayload& body)
{
    const double exempt = numberOr(body.value(u"subtotalExemptBs"_s), 0);
    const double taxable = numberOr(body.value(u"subtotalTaxableBs"_s), 0);
    const double vat = numberOr(body.value(u"vatAmountBs"_s), 0);
    // With no Bs breakdown at all the total is 0, rather than an amount made of the IGTF alone.
    if (exempt == 0 && taxable == 0 && vat == 0)
        return 0;
    const double igtfUsd = numberOr(body.value(u"localDetail"_s).toObject().value(u"igtfAmountUsd"_s), 0);
    const double rate = numberOr(body.value(u"exchangeRateUsdBs"_s), 0);
    return roundCents(exempt + taxable + vat + igtfUsd * rate);
}

// Builds the ticket as the till shows it before the server has given its own, from the sale body
// and its localDetail. keepInQueue stores it as the mirror's payload; a sale confirmed online
// keeps the server's ticket instead.
QJsonObject localSaleFromPayload(const SaleTicketPayload& body, const std::optional<QString>& fiscalNumber,
    const QString& nowIso, std::optional<bool> subidaIncierta)
{
    const auto uuid = body.value(u"clientUuid"_s).toString();
    const auto detail = body.value(u"localDetail"_s).toObject();
    const auto documents = body.value(u"emittedDocuments"_s).toArray();
    const double paid = paymentsUsd(body);

    QJsonArray items;
    const auto localItems = detail.value(u"items"_s).toArray();
    for (qsizetype i = 0; i < localItems.size(); ++i) {
        auto item = localItems.at(i).toObject();
        // Lines get ids made from the sale's uuid and their position, "<uuid>::0" for an item and
        // "<uuid>::pay::0" for a payment, so building the mirror again from the same body gives
        // the same ids.
        item.insert(u"id"_s, u"%1::%2"_s.arg(uuid).arg(i));
        item.insert(u"lotId"_s, QJsonValue::Null);
        items.append(item);
    }
    QJsonArray payments;
    const auto localPayments = detail.value(u"payments"_s).toArray();
    for (qsizetype i = 0; i < localPayments.size(); ++i) {
        auto payment = localPayments.at(i).toObject();
        payment.insert(u"id"_s, u"%1::pay::%2"_s.arg(uuid).arg(i));
        // Added as null only when absent, so a card type or terminal code already in the detail
        // survives.
        for (const auto& key : { u"cardType"_s, u"posTerminalCode"_s }) {
            if (!payment.contains(key))
                payment.insert(key, QJsonValue::Null);
        }
        payments.append(payment);
    }

    // The date is taken from the first document that carries a number. When none does, the sale's
    // clientCreatedAt stands in, or null if that is not text.
    QJsonValue documentDate = QJsonValue::Null;
    for (const auto& entry : documents) {
        const auto document = entry.toObject();
        if (!numberText(document.value(u"documentNumber"_s)).isEmpty()) {
            documentDate = document.value(u"emittedAt"_s);
            break;
        }
    }
    if (documentDate.isNull() && body.value(u"clientCreatedAt"_s).isString())
        documentDate = body.value(u"clientCreatedAt"_s);

    // A missing key reads as Undefined, and QJsonObject drops a key given that value; turning it
    // into null keeps the key in the mirror.
    const auto orNull
        = [&body](const QString& key) { return body.contains(key) ? body.value(key) : QJsonValue(QJsonValue::Null); };
    // totalUsd is the detail's figure when it is a number, and otherwise the sum of the payments.
    // The ticket number stays null because only the server assigns one.
    QJsonObject sale {
        { u"id"_s, uuid },
        { u"ticketNumber"_s, QJsonValue::Null },
        { u"status"_s, u"finalized"_s },
        { u"type"_s, u"sale"_s },
        { u"totalUsd"_s, detail.contains(u"totalUsd"_s) ? numberOr(detail.value(u"totalUsd"_s), paid) : paid },
        { u"totalPaidUsd"_s, paid },
        { u"changeUsd"_s, 0 },
        { u"igtfAmountUsd"_s, numberOr(detail.value(u"igtfAmountUsd"_s), 0) },
        { u"vatAmountUsd"_s, 0 },
        { u"subtotalExemptBs"_s, orNull(u"subtotalExemptBs"_s) },
        { u"subtotalTaxableBs"_s, orNull(u"subtotalTaxableBs"_s) },
        { u"vatAmountBs"_s, orNull(u"vatAmountBs"_s) },
        { u"totalBs"_s, localTotalBs(body) },
        { u"createdAt"_s,
            body.value(u"clientCreatedAt"_s).isString() ? body.value(u"clientCreatedAt"_s) : QJsonValue(nowIso) },
        { u"cashSessionId"_s, body.value(u"cashSessionId"_s) },
        { u"terminalId"_s, body.value(u"terminalId"_s) },
        { u"branchId"_s, body.value(u"branchId"_s) },
        { u"customerId"_s, orNull(u"customerId"_s) },
        { u"exchangeRateUsdBs"_s, body.value(u"exchangeRateUsdBs"_s) },
        { u"items"_s, items },
        { u"payments"_s, payments },
        { u"customer"_s, mirrorCustomer(body) },
        { u"fiscalDocumentNumber"_s, textOrNull(fiscalNumber) },
        { u"fiscalDocumentDate"_s, documentDate },
        { u"facturaDeContingencia"_s, textOrNull(contingencyNumberOf(documents)) },
    };
    copyChange(body, sale);
    // Written only when a post was tried: true if the server may hold the sale, false if it does
    // not. A sale queued without posting has no such key.
    if (subidaIncierta)
        sale.insert(u"subidaIncierta"_s, *subidaIncierta);
    return sale;
}

// Tells whether the terminal's cash session still waits to be synced, in which case registerSale
// queues the sale without posting it. An empty terminal id or a failed read answers false, so the
// sale is posted as usual.
bool aperturaPendiente(db::Database& db, const QString& terminalId)
{
    if (terminalId.isEmpty())
        return false;
    try {
        const auto session = data::findLocalCashSessionByTerminal(db, terminalId);
        return session && session->syncStatus == u"pending"_s;
    } catch (const std::exception& error) {
        qCWarning(lcSales).noquote() << "[sales] no se pudo leer la sesión de caja local:" << error.what();
    }
    return false;
}

// A null error answers false. registerSale treats a post that did not fail but confirmed nothing
// as uncertain by itself, without this function.
bool isUploadUncertain(const std::exception_ptr& error)
{
    return error && mayHaveReachedServer(error);
}

// Takes the most specific explanation there is: the server's field errors, then its message, then
// the client's own text. The error must not be null, since it is rethrown here to find its type.
QString saleRegistrationFailureText(const std::exception_ptr& error)
{
    QString detail;
    try {
        std::rethrow_exception(error);
    } catch (const BackendError& backend) {
        const auto data = backend.response() ? backend.response()->data.toObject() : QJsonObject();
        const auto errors = data.value(u"errors"_s);
        if (errors.isObject() && !errors.toObject().isEmpty()) {
            // Fields are joined in key order: {"fecha":"inválida","items":["vacío"]} reads as
            // fecha: inválida · items: ["vacío"].
            QStringList pairs;
            const auto object = errors.toObject();
            for (auto it = object.begin(); it != object.end(); ++it)
                pairs.append(it.key() + u": "_s + jsonText(it.value()));
            detail = pairs.join(u" · "_s);
        } else if (data.value(u"message"_s).isString() && !data.value(u"message"_s).toString().trimmed().isEmpty()) {
            detail = data.value(u"message"_s).toString().trimmed();
        } else {
            detail = backend.message();
        }
    } catch (const std::exception& e) {
        detail = errorMessage(e);
    } catch (...) { }
    // With no detail found the trim removes the trailing space and the general sentence stands
    // alone.
    return (u"No se pudo registrar la venta. "_s + detail).trimmed();
}

CreateSaleMutation::CreateSaleMutation(SaleRegistrationContext context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{ }

// Signals only real changes, so listeners are not told twice of the same state.
void CreateSaleMutation::setPending(bool pending)
{
    if (m_pending == pending)
        return;
    m_pending = pending;
    emit pendingChanged(pending);
}

// The registration itself, apart from the QObject that started it. It works on its own copy of the
// context, so it can go on after the mutation is destroyed while the post is being awaited.
struct CreateSaleMutation::Books
{
    QCoro::Task<SaleRegistrationResult> registerSale(SaleTicketPayload body);
    QCoro::Task<QJsonValue> postSale(QJsonObject body, QString idempotencyKey);
    SaleRegistrationResult keepInQueue(const SaleTicketPayload& body, const std::optional<QString>& fiscalNumber,
        bool documented, std::optional<bool> uncertain, const QJsonObject& queuedBody);
    void keepOnline(
        const SaleTicketPayload& body, const QJsonObject& ticket, const std::optional<QString>& fiscalNumber);
    void countDispensing(const SaleTicketPayload& body);
    QString nowIso() const;

    SaleRegistrationContext m_context;
};

QString CreateSaleMutation::Books::nowIso() const
{
    return Clock::isoText(m_context.clock.now());
}

// Takes the body by value because the coroutine keeps using it after the caller's copy may be
// gone. Refuses a second sale while one is under way, and rethrows whatever registerSale throws.
QCoro::Task<SaleRegistrationResult> CreateSaleMutation::mutateAsync(SaleTicketPayload body)
{
    // Nothing is awaited between this check and setPending(true), so two calls on the same thread
    // cannot both get through.
    if (m_pending)
        throw ChainedError(u"Ya se está registrando una venta: espere a que termine."_s);
    // Without the clientUuid there would be no key for the queue row or the post, and a repeated
    // sale could not be recognised.
    if (body.value(u"clientUuid"_s).toString().trimmed().isEmpty())
        throw ChainedError(u"La venta no trae su identificador: no se registra."_s);
    setPending(true);
    // The sale is finished here even when the checkout went while it was posted: the caller still learns
    // the outcome, and only a living mutation is told it is free again.
    const auto watch = m_liveness.watch();
    const PendingReset reset { [this, watch] {
        if (!watch.ended())
            setPending(false);
    } };
    Books books { m_context };
    // From here on `this` may be gone: only `books` and the watched reset are used. If this
    // throws, the caches below are left as they are.
    auto result = co_await books.registerSale(body);
    // The cache is optional. A registered sale can change the cash session, the count of sales
    // waiting and the stock shown in the catalog, so all three are read again.
    if (auto* cache = books.m_context.cache) {
        cache->invalidate(cash::cashSessionKeys::all());
        cache->invalidate(sync::pendingCountQueryKey);
        cache->invalidate(QueryKey { u"catalog-browse"_s });
    }
    co_return result;
}

// Sends the sale's uuid as the idempotency key, so that a repeat of the same sale carries the same
// key and can be recognised as such. Failures leave as exceptions for registerSale to sort.
QCoro::Task<QJsonValue> CreateSaleMutation::Books::postSale(QJsonObject body, QString idempotencyKey)
{
    RequestOptions options;
    options.headers.append({ "Idempotency-Key", idempotencyKey.toUtf8() });
    options.timeout = m_context.postTimeout;
    const QString path = endpoints.sales.tickets;
    const QJsonValue value = body;
    const auto answer = co_await m_context.client.post(path, value, options);
    co_return answer.data;
}

QCoro::Task<SaleRegistrationResult> CreateSaleMutation::Books::registerSale(SaleTicketPayload body)
{
    auto& db = m_context.db;
    const QString uuid = body.value(u"clientUuid"_s).toString().trimmed();
    const auto documents = body.value(u"emittedDocuments"_s).toArray();
    // The contingency number counts only when there is no fiscal one. Either makes the sale
    // documented, and that decides below whether a refusal is thrown back and whether a stock
    // shortage can stop the sale.
    const auto fiscalNumber = fiscalNumberOf(documents);
    const auto documentNumber = fiscalNumber ? fiscalNumber : contingencyNumberOf(documents);
    const bool documented = documentNumber.has_value();

    // A sale already waiting in the queue was registered by an earlier try (a restart between the queue
    // and the cleared cart): it is not posted, nor its stock taken, a second time.
    if (!db.select(kQueueRowOf, { uuid }).isEmpty()) {
        qCInfo(lcSales).noquote() << "[sales] la venta ya estaba en la cola:" << uuid;
        SaleRegistrationResult queued;
        queued.clientUuid = uuid;
        co_return queued;
    }

    // The server is not asked while the session's opening is still waiting. The empty uncertainty
    // records that no post was tried, and the queued body goes without the online mark.
    if (aperturaPendiente(db, body.value(u"terminalId"_s).toString()))
        co_return keepInQueue(body, fiscalNumber, documented, std::nullopt, body);

    // The same body the queue would send: without the mirror's detail and with the server's session id.
    QJsonObject sent = sync::cuerpoQueSube(u"sale"_s, body);
    if (const auto server = sync::resolveServerSessionId(db, sent.value(u"cashSessionId"_s)))
        sent.insert(u"cashSessionId"_s, *server);
    // Marks the body as posted online. The queued copy gets the same mark only if this post may
    // have arrived, so both requests match under one key.
    sent.insert(u"enLinea"_s, true);

    std::exception_ptr failure;
    QJsonObject ticket;
    // The error is kept rather than handled here, because an answer that came but confirms nothing
    // has to go through the same decisions further down.
    try {
        const auto answer = co_await postSale(sent, uuid);
        ticket = answer.toObject();
    } catch (...) {
        failure = std::current_exception();
    }

    // An id this till already holds for another document is not this sale's: taken as it stands it would
    // overwrite that document's copy and skip this sale's stock. Such an answer confirms nothing.
    const QString ticketId = ticketIdOf(ticket);
    bool confirmed = !failure && !ticketId.isEmpty();
    if (confirmed && answerNamesAnotherDocument(db, ticketId, body)) {
        qCWarning(lcSales).noquote() << "[sales] el servidor respondió la venta" << uuid << "con el id" << ticketId
                                     << "de otro documento de esta caja: queda en la cola";
        confirmed = false;
    }

    if (confirmed) {
        // The till's books are written before the result is handed back, and their failures are
        // only logged: a confirmed sale is reported online even if the local copy could not be
        // saved.
        keepOnline(body, ticket, fiscalNumber);
        m_context.connectivity.setServerResponsive(sync::ConnectivitySource::venta);
        SaleRegistrationResult online;
        online.online = true;
        online.ticket = ticket;
        co_return online;
    }

    // A refusal is a failure that trying again would not mend. Retryable failures and unconfirmed
    // answers leave this empty.
    std::optional<QString> refusal;
    if (failure && !isRetryableBackendError(failure)) {
        const auto message = errorMessage(failure).trimmed();
        refusal = message.isEmpty() ? u"rechazo del servidor"_s : message;
    }
    // A refused sale without a document goes back to the caller with nothing queued or taken from
    // stock. With a document number the sale already exists on paper, so it is queued and the
    // refusal travels in rechazadaPor.
    if (refusal && !documented)
        std::rethrow_exception(failure);

    // An accepted post whose answer cannot be read may hold the sale all the same.
    const bool uncertain = !failure || isUploadUncertain(failure);
    if (!failure && ticketId.isEmpty())
        qCWarning(lcSales).noquote() << "[sales] respuesta ilegible del servidor a la venta" << uuid
                                     << ": queda en la cola";
    if (failure && isServerTardando(failure))
        m_context.connectivity.setServerSlow(sync::ConnectivitySource::venta);
    // When the server may already hold the post, the queue re-sends that very request under its key.
    QJsonObject queued = body;
    if (uncertain)
        queued.insert(u"enLinea"_s, true);
    // The mirror is built from the plain body and the queue row from `queued`. A post whose answer
    // named another document did not fail, so it counts as uncertain and is queued with the online
    // mark.
    auto result = keepInQueue(body, fiscalNumber, documented, uncertain, queued);
    result.rechazadaPor = refusal;
    co_return result;
}

// Records the sale for a later upload and does the till's bookkeeping for it. `uncertain` is empty
// when no post was tried. Throws when a sale without a document lacks stock, and the sale is then
// not registered at all.
SaleRegistrationResult CreateSaleMutation::Books::keepInQueue(const SaleTicketPayload& body,
    const std::optional<QString>& fiscalNumber, bool documented, std::optional<bool> uncertain,
    const QJsonObject& queuedBody)
{
    auto& db = m_context.db;
    const QString uuid = body.value(u"clientUuid"_s).toString().trimmed();
    const QString now = nowIso();
    const auto documents = body.value(u"emittedDocuments"_s).toArray();
    // Worked out the same way as in registerSale, so it holds a value whenever `documented` is
    // true; the warning below dereferences it on that ground.
    const auto documentNumber = fiscalNumber ? fiscalNumber : contingencyNumberOf(documents);

    data::NewPendingTicket ticket;
    ticket.clientUuid = uuid;
    ticket.cashSessionId = body.value(u"cashSessionId"_s).toString();
    ticket.terminalId = body.value(u"terminalId"_s).toString();
    ticket.branchId = body.value(u"branchId"_s).toString();
    ticket.customerId = body.value(u"customerId"_s).toString();
    ticket.exchangeRateUsdBs = numberOr(body.value(u"exchangeRateUsdBs"_s), 0);
    ticket.payload = queuedBody;
    ticket.provisionalNumber = body.value(u"provisionalNumber"_s).toString();

    data::LocalSaleTicketRecord mirror;
    // Until the server gives an id, the sale's own uuid identifies the mirror, and mirroredBefore
    // looks for it under that.
    mirror.id = uuid;
    mirror.provisionalNumber = ticket.provisionalNumber;
    mirror.terminalId = ticket.terminalId;
    mirror.branchId = ticket.branchId;
    mirror.cashSessionId = ticket.cashSessionId;
    mirror.customerId = ticket.customerId;
    mirror.status = u"finalized"_s;
    mirror.type = u"sale"_s;
    mirror.totalUsd = paymentsUsd(body);
    mirror.exchangeRateUsdBs = ticket.exchangeRateUsdBs;
    mirror.createdAt = body.value(u"clientCreatedAt"_s).isString() ? body.value(u"clientCreatedAt"_s).toString() : now;
    mirror.payload = localSaleFromPayload(body, fiscalNumber, now, uncertain);
    mirror.syncStatus = u"pending"_s;

    // The queue row, the stock and the mirror land together: a sale without a document that lacks stock
    // leaves nothing behind, and a sale queued once is never taken from the stock twice.
    // Registered online before a restart: queued to go up again under its key, its stock left alone.
    const bool mirrored = mirroredBefore(db, uuid, {});
    bool fresh = true;
    db.transaction([&] {
        fresh = data::enqueuePendingTicket(db, ticket) == data::EnqueueOutcome::Queued;
        // Leaving early still keeps the queue row just added. A row that was already there means
        // an earlier try did the rest.
        if (!fresh || mirrored)
            return;
        if (documented) {
            // The document is already issued, so a failure to take the stock is logged and must
            // not escape: it would undo the queue row and the sale would not be uploaded.
            try {
                consumeLocalStock(db, m_context.clock, body, true);
            } catch (const std::exception& error) {
                qCWarning(lcSales).noquote()
                    << u"[sales] no se pudo descontar el stock local de una venta YA FACTURADA (%1); el bootstrap "
                       "reconcilia:"_s.arg(*documentNumber)
                    << error.what();
            }
        } else {
            // Here a shortage does escape, and takes the queue row of this transaction with it.
            consumeLocalStock(db, m_context.clock, body, false);
        }
        data::upsertLocalSaleTicket(db, m_context.clock, mirror);
    });
    // Done after the transaction, so a dispensing count that fails cannot undo the sale, and only
    // for a sale counted here for the first time.
    if (fresh && !mirrored)
        countDispensing(body);

    SaleRegistrationResult result;
    result.clientUuid = uuid;
    // True only when the server may already hold the sale; a sale that was not posted reports
    // false.
    result.enSegundoPlano = uncertain.value_or(false);
    return result;
}

// Stores the ticket the server confirmed and takes the sale from the local stock. Each step
// catches its own failure, so a mirror that cannot be saved does not stop the stock from being
// taken.
void CreateSaleMutation::Books::keepOnline(
    const SaleTicketPayload& body, const QJsonObject& ticket, const std::optional<QString>& fiscalNumber)
{
    auto& db = m_context.db;
    // Starts from the server's ticket and lays the till's change figures over it. The fiscal
    // number is the till's too, and becomes null when the sale has no fiscal document.
    QJsonObject payload = ticket;
    copyChange(body, payload);
    payload.insert(u"fiscalDocumentNumber"_s, textOrNull(fiscalNumber));

    data::LocalSaleTicketRecord mirror;
    mirror.id = ticketIdOf(ticket);
    mirror.ticketNumber = ticketNumberOf(ticket.value(u"ticketNumber"_s));
    mirror.provisionalNumber = body.value(u"provisionalNumber"_s).toString();
    mirror.terminalId = body.value(u"terminalId"_s).toString();
    mirror.branchId = body.value(u"branchId"_s).toString();
    mirror.cashSessionId = body.value(u"cashSessionId"_s).toString();
    mirror.customerId = body.value(u"customerId"_s).toString();
    // The server's status and type are used when they are text; otherwise the sale counts as a
    // finalized one.
    mirror.status = ticket.value(u"status"_s).toString(u"finalized"_s);
    mirror.type = ticket.value(u"type"_s).toString(u"sale"_s);
    mirror.totalUsd = numberOr(ticket.value(u"totalUsd"_s), 0);
    mirror.exchangeRateUsdBs = numberOr(body.value(u"exchangeRateUsdBs"_s), 0);
    mirror.createdAt = ticket.value(u"createdAt"_s).isString() ? ticket.value(u"createdAt"_s).toString() : nowIso();
    mirror.payload = payload;
    mirror.syncStatus = u"synced"_s;

    // A sale posted again after a restart (its printed document recovered) was mirrored, and its stock
    // taken, by the first post: the server answers the same ticket, and nothing is taken twice.
    const bool mirrored = mirroredBefore(db, body.value(u"clientUuid"_s).toString().trimmed(), mirror.id);

    // The server has the sale: what follows is the till's own bookkeeping and never undoes it.
    try {
        // The search for an earlier mirror has to stay above this write: done afterwards, it would
        // find the row just stored and the stock would not be taken.
        data::upsertLocalSaleTicket(db, m_context.clock, mirror);
    } catch (const std::exception& error) {
        qCWarning(lcSales).noquote() << "[sales] no se pudo guardar la copia local de la venta:" << error.what();
    }
    // The mirror above was still refreshed with the server's latest answer; only stock and
    // dispensing are left out.
    if (mirrored) {
        qCInfo(lcSales).noquote() << "[sales] venta ya registrada en esta caja: el stock no se descuenta otra vez"
                                  << mirror.id;
        return;
    }
    try {
        // A shortage is allowed because the server has accepted the sale, so the till takes what
        // it has instead of failing.
        consumeLocalStock(db, m_context.clock, body, true);
    } catch (const std::exception& error) {
        qCWarning(lcSales).noquote() << "[sales] no se pudo descontar el stock local:" << error.what();
    }
    countDispensing(body);
}

// Adds the sold quantity to each prescription item the sale fulfils; items without a
// prescriptionItemId are passed over. Nothing here recognises a repeat, so callers must call it
// once per sale, which both do by checking mirroredBefore.
void CreateSaleMutation::Books::countDispensing(const SaleTicketPayload& body)
{
    for (const auto& entry : body.value(u"items"_s).toArray()) {
        const auto item = entry.toObject();
        const auto id = item.value(u"prescriptionItemId"_s).toString();
        if (id.isEmpty())
            continue;
        // Caught per item, so one that cannot be updated does not keep the rest from being
        // counted.
        try {
            data::incrementLocalPrescriptionItemDispensed(
                m_context.db, m_context.clock, id, numberOr(item.value(u"quantity"_s), 0));
        } catch (const std::exception& error) {
            qCWarning(lcSales).noquote() << "[sales] no se pudo incrementar dispensación local:" << error.what();
        }
    }
}

} // namespace talmir::payments
