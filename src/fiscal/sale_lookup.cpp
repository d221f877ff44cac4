/*
 * Finds past sales by combining what the till's own tables hold with what the server answers. A
 * number search reads the local matches, asks the server once, and returns the server's list plus
 * the local sales still waiting to upload; if the server fails in a retryable way, the local list
 * stands alone. Looking for one sale instead walks a fixed chain of local and server look-ups and
 * stops at the first hit. A SaleTicket carries the raw record and its source, and its accessors
 * read that record on demand.
 */
#include "fiscal/sale_lookup.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/endpoints.h"
#include "core/money.h"
#include "data/branches_repository.h"
#include "data/tickets_repository.h"
#include "data/till_values.h"

#include <QHash>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcSaleLookup, "talmir.fiscal.salelookup")

namespace {

// Bounds the number search alone, which has a local list to fall back on; the one-sale look-ups
// pass no limit of their own.
constexpr std::chrono::milliseconds kSearchTimeout { 8'000 };

const QString kOfflineById = u"Sin conexión con el servidor y esa venta no está completa en esta caja. Reintente "
                             "cuando vuelva la conexión."_s;
const QString kWrongShape = u"El servidor contestó algo que no es una venta."_s;

QString textOf(const QJsonObject& object, const QString& key)
{
    return data::jsonValueText(object.value(key));
}

// Digits only: the look-ups by the till's or the branch's ticket number take a number.
bool isNumeric(const QString& text)
{
    // \A and \z tie the match to the whole text, so "12a" or a trailing line break fails. At most
    // fifteen digits keep the later toLongLong within 64 bits.
    static const QRegularExpression digits(u"\\A[0-9]{1,15}\\z"_s);
    return digits.match(text).hasMatch();
}

// Tests that both lists are there, not that they hold anything: a copy with empty arrays passes,
// one without payments does not.
bool isComplete(const QJsonObject& payload)
{
    return payload.value(u"items"_s).isArray() && payload.value(u"payments"_s).isArray();
}

// Rebuilds a ticket from the stored payload and fills its gaps from the row's columns. The payload
// wins where both have a value, save for the id, which is overwritten with the row's. An
// unreadable payload starts as an empty object, so the result then holds just the columns and
// fails isComplete.
QJsonObject ticketFromCacheRow(const data::LocalSaleTicketRow& row)
{
    QJsonObject ticket = data::parseJsonObject(row.payloadJson).value_or(QJsonObject());
    ticket.insert(u"id"_s, row.id);
    if (ticket.value(u"ticketNumber"_s).isNull() || ticket.value(u"ticketNumber"_s).isUndefined()) {
        if (row.ticketNumber)
            ticket.insert(u"ticketNumber"_s, double(*row.ticketNumber));
    }
    // What the cached row knows and its payload may not say.
    for (const auto& [key, value] : { std::pair { u"type"_s, row.type }, std::pair { u"status"_s, row.status },
             std::pair { u"terminalId"_s, row.terminalId } }) {
        if (textOf(ticket, key).isEmpty() && !value.isEmpty())
            ticket.insert(key, value);
    }
    if (textOf(ticket, u"createdAt"_s).isEmpty() && !row.createdAt.isEmpty())
        ticket.insert(u"createdAt"_s, row.createdAt);
    return ticket;
}

// A cached row as a found sale: complete copies always, incomplete ones only while queued.
std::optional<SaleTicket> cachedTicket(const std::optional<data::LocalSaleTicketRow>& row, bool takeIncomplete)
{
    if (!row)
        return std::nullopt;
    const QJsonObject ticket = ticketFromCacheRow(*row);
    const bool pending = row->syncStatus == u"pending"_s;
    // A complete copy is returned whether queued or not, and just its source label differs. An
    // incomplete copy that is already uploaded is refused, so the caller goes on to the server for
    // the full one.
    if (isComplete(ticket))
        return SaleTicket { ticket, pending ? u"pending"_s : u"local"_s };
    if (pending && takeIncomplete)
        return SaleTicket { ticket, u"pending"_s };
    return std::nullopt;
}

// An error without a response means that no HTTP answer came, which the callers treat as being
// offline; a 404 or a 500 has a response and is not covered.
bool noAnswer(const BackendError& error)
{
    return !error.response().has_value();
}

// Collects why a row matched; there can be several reasons, or none. Typing "#000123" gives 123
// for the fiscal and ticket comparisons, so fiscal number 00000123 and ticket 123 both match. The
// provisional number is compared with its zeros kept and case ignored, hence the separate `bare`
// text.
QStringList matchReasons(const data::LocalSaleTicketRow& row, const QJsonObject& payload, const QString& typed)
{
    const QString normal = normalizeSaleNumber(typed);
    QString bare = typed.trimmed();
    if (bare.startsWith(u'#'))
        bare.remove(0, 1);
    QStringList reasons;
    const QString fiscal = textOf(payload, u"fiscalDocumentNumber"_s);
    if (!fiscal.isEmpty() && normalizeSaleNumber(fiscal) == normal)
        reasons << u"factura"_s;
    if (row.ticketNumber && QString::number(*row.ticketNumber) == normal)
        reasons << u"ticket"_s;
    if (!row.provisionalNumber.isEmpty() && row.provisionalNumber.compare(bare, Qt::CaseInsensitive) == 0)
        reasons << u"provisional"_s;
    return reasons;
}

// Prefers the serial on the sale itself and falls back to its first emitted document; empty when
// neither has one.
QString machineSerialOf(const QJsonObject& payload)
{
    const QString own = textOf(payload, u"fiscalMachineSerial"_s);
    if (!own.isEmpty())
        return own;
    const QJsonArray documents = payload.value(u"emittedDocuments"_s).toArray();
    return documents.isEmpty() ? QString() : textOf(documents.first().toObject(), u"machineSerial"_s);
}

} // namespace

std::optional<SaleSearchMatch> SaleSearchMatch::fromJson(const QJsonObject& json)
{
    SaleSearchMatch match;
    match.id = textOf(json, u"id"_s);
    if (match.id.isEmpty())
        return std::nullopt;
    for (const auto& reason : json.value(u"coincidePor"_s).toArray()) {
        if (reason.isString())
            match.coincidePor << reason.toString();
    }
    match.fiscalDocumentNumber = textOf(json, u"fiscalDocumentNumber"_s);
    match.machineSerial = textOf(json, u"machineSerial"_s);
    match.ticketNumber = textOf(json, u"ticketNumber"_s);
    match.provisionalNumber = textOf(json, u"provisionalNumber"_s);
    match.deEstaCaja = data::jsonFlag(json, u"deEstaCaja"_s, false);
    match.pendiente = data::jsonFlag(json, u"pendiente"_s, false);
    match.type = textOf(json, u"type"_s);
    match.status = textOf(json, u"status"_s);
    match.terminalId = textOf(json, u"terminalId"_s);
    match.terminalCode = textOf(json, u"terminalCode"_s);
    match.terminalName = textOf(json, u"terminalName"_s);
    match.fecha = textOf(json, u"fecha"_s);
    match.customerName = textOf(json, u"customerName"_s);
    match.customerDocument = textOf(json, u"customerDocument"_s);
    match.totalUsd = data::jsonNumberOr(json.value(u"totalUsd"_s));
    match.totalBs = data::jsonNumber(json.value(u"totalBs"_s));
    return match;
}

QString SaleTicket::id() const
{
    return textOf(record, u"id"_s);
}

QString SaleTicket::type() const
{
    return textOf(record, u"type"_s);
}

QString SaleTicket::status() const
{
    return textOf(record, u"status"_s);
}

QString SaleTicket::terminalId() const
{
    return textOf(record, u"terminalId"_s);
}

QString SaleTicket::fiscalDocumentNumber() const
{
    return textOf(record, u"fiscalDocumentNumber"_s);
}

QString normalizeSaleNumber(const QString& typed)
{
    QString text = typed.trimmed();
    if (text.startsWith(u'#'))
        text.remove(0, 1);
    qsizetype zeros = 0;
    // Stops while one digit is left, so "000" becomes "0" and not an empty text. A zero before a
    // letter also stays: "00A1" becomes "0A1".
    while (zeros + 1 < text.size() && text.at(zeros) == u'0' && text.at(zeros + 1).isDigit())
        ++zeros;
    return text.mid(zeros);
}

TillSaleLookup::TillSaleLookup(db::Database& db, BackendClient& client)
    : m_db(db)
    , m_client(client)
{ }

QList<SaleSearchMatch> TillSaleLookup::localMatches(
    const QString& terminalId, const QString& branchId, const QString& number)
{
    QList<SaleSearchMatch> matches;
    // One try covers the whole read: if a step throws, the rows gathered so far are dropped and an
    // empty list goes back, so a database failure does not keep the search from asking the server.
    try {
        QHash<QString, data::LocalTerminal> terminals;
        for (const auto& terminal : data::listLocalTerminals(m_db, branchId))
            terminals.insert(terminal.id, terminal);
        for (const auto& row : data::findLocalSaleTicketsByNumberInBranch(m_db, branchId, terminalId, number)) {
            const QJsonObject payload = data::parseJsonObject(row.payloadJson).value_or(QJsonObject());
            SaleSearchMatch match;
            match.id = row.id;
            match.coincidePor = matchReasons(row, payload, number);
            const QJsonObject customer = payload.value(u"customer"_s).toObject();
            const QString docType = textOf(customer, u"documentType"_s);
            const QString docNumber = textOf(customer, u"documentNumber"_s);
            if (!docNumber.isEmpty())
                match.customerDocument = docType.isEmpty() ? docNumber : docType + u"-"_s + docNumber;
            match.customerName = textOf(customer, u"fullName"_s);
            match.deEstaCaja = !terminalId.isEmpty() && row.terminalId == terminalId;
            match.fecha = textOf(payload, u"soldAt"_s);
            if (match.fecha.isEmpty())
                match.fecha = row.createdAt;
            match.fiscalDocumentNumber = textOf(payload, u"fiscalDocumentNumber"_s);
            match.provisionalNumber = row.provisionalNumber;
            match.ticketNumber = row.ticketNumber ? QString::number(*row.ticketNumber) : QString();
            match.status = row.status;
            match.type = row.type;
            match.terminalId = row.terminalId;
            match.machineSerial = machineSerialOf(payload);
            match.pendiente = row.syncStatus == u"pending"_s;
            // The local list of terminals comes first; for a terminal not in it, the code and name
            // saved within the sale are used.
            if (terminals.contains(row.terminalId)) {
                match.terminalCode = terminals.value(row.terminalId).code;
                match.terminalName = terminals.value(row.terminalId).name;
            } else {
                const QJsonValue terminal = payload.value(u"terminal"_s);
                match.terminalCode = terminal.isObject() ? textOf(terminal.toObject(), u"code"_s) : QString();
                match.terminalName = terminal.isObject() ? textOf(terminal.toObject(), u"name"_s) : QString();
            }
            match.totalUsd = row.totalUsd;
            const auto totalBs = data::jsonNumber(payload.value(u"totalBs"_s));
            // A sale saved without a Bs total gets one from the rate stored with it, not from a
            // current one: 12.5 USD at 40 gives 500.
            match.totalBs = totalBs ? *totalBs : roundCents(row.totalUsd * row.exchangeRateUsdBs);
            matches.append(match);
        }
    } catch (const std::exception& error) {
        qCWarning(lcSaleLookup) << "local sales not read:" << error.what();
        return {};
    }
    return matches;
}

QCoro::Task<QList<SaleSearchMatch>> TillSaleLookup::searchSalesByNumber(
    QString terminalId, QString branchId, QString number)
{
    const QList<SaleSearchMatch> local = localMatches(terminalId, branchId, number);
    QString numero = number.trimmed();
    if (numero.startsWith(u'#'))
        numero.remove(0, 1);
    RequestOptions options;
    options.query = { { u"branchId"_s, branchId }, { u"numero"_s, numero }, { u"terminalId"_s, terminalId },
        { u"tipo"_s, u"cualquiera"_s } };
    options.timeout = kSearchTimeout;
    BackendResponse response;
    try {
        const QString path = endpoints.sales.buscar;
        response = co_await m_client.get(path, options);
    } catch (const BackendError& error) {
        // For a retryable failure the local matches are the answer, uploaded ones included. Other
        // refusals go to the caller, since a local list would hide them.
        if (isRetryableBackendError(error))
            co_return local;
        throw;
    }
    if (!response.data.isArray())
        throw SaleLookupError(kWrongShape);
    QList<SaleSearchMatch> found;
    QSet<QString> ids;
    for (const auto& entry : response.data.toArray()) {
        const auto match = entry.isObject() ? SaleSearchMatch::fromJson(entry.toObject()) : std::nullopt;
        // One malformed entry rejects the whole answer, rather than showing a list with a sale
        // silently missing.
        if (!match)
            throw SaleLookupError(kWrongShape);
        found.append(*match);
        ids.insert(match->id);
    }
    for (const auto& match : local) {
        // Unsent sales are added because the server may not know them yet. Local matches already
        // uploaded are left out: the server's answer decides on those. The id check keeps one id
        // from being listed twice.
        if (match.pendiente && !ids.contains(match.id))
            found.append(match);
    }
    co_return found;
}

// `offline` is set but not cleared, so a chain of calls can share one flag that remembers an
// unanswered request. The pointer must outlive the coroutine, which holds because the callers
// await it on the spot.
QCoro::Task<std::optional<QJsonObject>> TillSaleLookup::ask(QString path, bool* offline)
{
    try {
        const BackendResponse response = co_await m_client.get(path);
        if (!response.data.isObject())
            throw SaleLookupError(kWrongShape);
        co_return response.data.toObject();
    } catch (const BackendError& error) {
        if (noAnswer(error)) {
            *offline = true;
            co_return std::nullopt;
        }
        if (error.response()->status == 404)
            co_return std::nullopt;
        throw;
    }
}

// Returns the first hit among this till's cache, the server by this till's ticket number, the
// branch's cache, then the server by provisional, branch and fiscal number. The order matters
// because the same digits can match different kinds of number; moving a step changes which sale
// wins.
QCoro::Task<SaleTicket> TillSaleLookup::findSaleByNumber(QString terminalId, QString branchId, QString number)
{
    const QString text = number.trimmed();
    const bool numeric = isNumeric(text);
    // Going through an integer drops leading zeros: "000123" is asked for as "123". The
    // provisional and fiscal look-ups get the trimmed text with its zeros.
    const QString asNumber = numeric ? QString::number(text.toLongLong()) : QString();

    // An incomplete copy is accepted here while it is queued; the branch step further down refuses
    // one and lets the server look-ups go on.
    if (const auto own = cachedTicket(data::findLocalSaleTicketByNumber(m_db, terminalId, text), true))
        co_return *own;

    bool offline = false;
    if (numeric) {
        const QString path = endpoints.sales.ticketByNumber(terminalId, asNumber);
        if (const auto ticket = co_await ask(path, &offline))
            co_return SaleTicket { *ticket, u"backend"_s };
    }
    if (const auto branch = cachedTicket(data::findLocalSaleTicketByNumberInBranch(m_db, branchId, text), false))
        co_return *branch;
    const QString byProvisional = endpoints.sales.ticketByProvisional(branchId, text, terminalId);
    if (const auto ticket = co_await ask(byProvisional, &offline))
        co_return SaleTicket { *ticket, u"backend"_s };
    if (numeric) {
        const QString path = endpoints.sales.ticketByBranchNumber(branchId, asNumber, terminalId);
        if (const auto ticket = co_await ask(path, &offline))
            co_return SaleTicket { *ticket, u"backend"_s };
    }
    const QString byFiscal = endpoints.sales.ticketByFiscal(branchId, text, terminalId);
    if (const auto ticket = co_await ask(byFiscal, &offline))
        co_return SaleTicket { *ticket, u"backend"_s };

    // A single unanswered look-up is enough for this message: that one might have found the sale,
    // so "not found" would claim more than is known.
    if (offline) {
        throw SaleLookupError(u"Sin conexión con el servidor y el ticket \"%1\" no está entre los datos guardados en "
                              "esta caja. Reintente cuando vuelva la conexión, o busque por el número provisional "
                              "impreso en el ticket."_s.arg(text));
    }
    throw SaleLookupError(
        u"No se encontró el ticket \"%1\" en esta sucursal. Verifique el número impreso."_s.arg(text));
}

QCoro::Task<SaleTicket> TillSaleLookup::findSaleById(QString id)
{
    if (const auto row = data::findLocalSaleByAnyId(m_db, id)) {
        const QJsonObject ticket = ticketFromCacheRow(*row);
        // A queued sale is returned even when incomplete, with no server call. An uploaded one has
        // to be complete, otherwise the server is asked.
        if (row->syncStatus == u"pending"_s)
            co_return SaleTicket { ticket, u"pending"_s };
        if (isComplete(ticket))
            co_return SaleTicket { ticket, u"local"_s };
    }
    try {
        const QString path = endpoints.sales.ticketById(id);
        const BackendResponse response = co_await m_client.get(path);
        if (!response.data.isObject())
            throw SaleLookupError(kWrongShape);
        co_return SaleTicket { response.data.toObject(), u"backend"_s };
    } catch (const BackendError& error) {
        // Only the lack of an answer becomes a cashier message; a 404 or another refusal is
        // rethrown as the BackendError.
        if (noAnswer(error))
            throw SaleLookupError(kOfflineById);
        throw;
    }
}

} // namespace talmir::fiscal
