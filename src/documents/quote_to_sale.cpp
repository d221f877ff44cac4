/*
 * Finds quotes, loads one into the till's cart and notes which sale used it. The local database is
 * read before the server, so a quote held locally wins over the server's copy, and a failed local
 * read is only logged before the server is asked. cargarCotizacion joins the steps: it fetches the
 * quote, looks for an earlier use and passes both to the handler in a single shared slot, so
 * setQuoteLoader must have run before a load can succeed. The price and date helpers keep no
 * state; the dates work in the system's time zone.
 */
#include "documents/quote_to_sale.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/formatters.h"
#include "data/quotes_repository.h"
#include "db/database.h"

#include <QJsonArray>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::documents {

Q_LOGGING_CATEGORY(lcQuoteSale, "talmir.documents.quotes")

namespace {

// The slot is built on first use and starts empty, which loadQuoteIntoCart reads as "nobody is
// listening". Reads and assignments take no lock, so they belong on one thread.
QuoteLoader& quoteSlot()
{
    static QuoteLoader loader;
    return loader;
}

// Missing or wrongly typed fields become empty text or 0 instead of failing. An entry that is not
// an object therefore gives a row without an id, which searchQuotes drops. The pending flag keeps
// its default of false, since the row came from the server.
QuoteListRow rowFromServer(const QJsonObject& o)
{
    QuoteListRow row;
    row.id = o.value(u"id"_s).toString();
    row.quoteNumber = o.value(u"quoteNumber"_s).toString();
    row.provisionalNumber = o.value(u"provisionalNumber"_s).toString();
    if (row.quoteNumber.isEmpty())
        row.quoteNumber = row.provisionalNumber;
    row.issueDate = o.value(u"issueDate"_s).toString();
    row.validUntil = o.value(u"validUntil"_s).toString();
    row.recipientName = o.value(u"recipientName"_s).toString();
    row.recipientDoc = o.value(u"recipientDoc"_s).toString();
    row.totalUsd = o.value(u"totalUsd"_s).toDouble();
    row.status = o.value(u"status"_s).toString().isEmpty() ? u"issued"_s : o.value(u"status"_s).toString();
    return row;
}

// The rows of a list answer: a bare array or {"data": [...]}; none for anything else.
std::optional<QJsonArray> listOf(const QJsonValue& answer)
{
    if (answer.isArray())
        return answer.toArray();
    if (answer.isObject() && answer.toObject().value(u"data"_s).isArray())
        return answer.toObject().value(u"data"_s).toArray();
    // None, unlike an empty array, lets searchQuotes tell an unreadable answer from a search
    // without results.
    return std::nullopt;
}

// Only the status "converted" counts as a use. When the sale carries no number the text is still
// "registrada", because returning none here would tell the caller that the quote is unused.
std::optional<QString> useFromStatus(
    const QString& status, const std::optional<ConvertedSale>& sale, const QString& caja)
{
    if (status != u"converted"_s)
        return std::nullopt;
    return saleLabel(sale, caja).value_or(u"registrada"_s);
}

} // namespace

QuoteListRow quoteListRowFromLocal(const data::LocalQuote& local)
{
    QuoteListRow row;
    row.id = local.id;
    row.quoteNumber = !local.quoteNumber.isEmpty() ? local.quoteNumber : local.provisionalNumber;
    row.provisionalNumber = local.provisionalNumber;
    row.issueDate = local.issueDate;
    row.validUntil = local.validUntil;
    row.recipientName = local.recipientName;
    row.recipientDoc = local.recipientDoc;
    row.totalUsd = local.totalUsd;
    // The status comes from the stored payload, and an empty one counts as "issued", the same
    // default that server rows get.
    const QString status = local.payload.value(u"status"_s).toString();
    row.status = status.isEmpty() ? u"issued"_s : status;
    row.pending = local.syncStatus != u"synced"_s;
    return row;
}

QCoro::Task<QuoteSearch> searchQuotes(QuoteServices services, QString branchId, QString text)
{
    const QString search = text.trimmed();
    QuoteSearch result;
    QSet<QString> ids;
    try {
        // Local rows go in first and claim their ids, so a quote that the server lists too appears
        // once, in its local form.
        for (const auto& local : data::searchLocalQuotes(services.db, branchId, search)) {
            result.rows.append(quoteListRowFromLocal(local));
            ids.insert(local.id);
        }
    } catch (const std::exception& error) {
        qCWarning(lcQuoteSale) << "local quotes not read:" << error.what();
    }
    try {
        RequestOptions options;
        options.query.append({ u"branchId"_s, branchId });
        if (!search.isEmpty())
            options.query.append({ u"search"_s, search });
        const QString path = endpoints.quotes.root;
        const auto answer = co_await services.client.get(path, options);
        const auto rows = listOf(answer.data);
        // The throw lands in the catch below, so an unreadable answer is treated like an
        // unreachable server: the local rows stay and serverReached turns false.
        if (!rows)
            throw ChainedError(u"respuesta ilegible"_s);
        for (const auto& value : *rows) {
            const auto row = rowFromServer(value.toObject());
            if (row.id.isEmpty() || ids.contains(row.id))
                continue;
            ids.insert(row.id);
            result.rows.append(row);
        }
    } catch (const std::exception& error) {
        qCInfo(lcQuoteSale) << "server quotes not read:" << error.what();
        result.serverReached = false;
    }
    // Dates in ISO form sort correctly as text: "2025-03-10" is greater than "2025-03-09". The
    // stable sort keeps rows with equal dates in the order they were added, local ones before the
    // server's.
    std::stable_sort(result.rows.begin(), result.rows.end(),
        [](const QuoteListRow& a, const QuoteListRow& b) { return a.issueDate > b.issueDate; });
    co_return result;
}

QCoro::Task<std::optional<OtherBranchQuote>> findQuoteOfOtherBranch(
    QuoteServices services, QString branchId, QString number)
{
    const QString text = number.trimmed();
    // Fewer than four characters after trimming, or no branch of our own to compare with, ends the
    // search without a request.
    if (branchId.isEmpty() || text.size() < 4)
        co_return std::nullopt;
    try {
        RequestOptions options;
        options.query.append({ u"numero"_s, text });
        options.timeout = 8000ms;
        const QString path = endpoints.quotes.sucursal;
        const auto answer = co_await services.client.get(path, options);
        const auto o = answer.data.toObject();
        const OtherBranchQuote other { o.value(u"branchId"_s).toString(), o.value(u"branchName"_s).toString(),
            o.value(u"quoteNumber"_s).toString() };
        if (other.branchId.isEmpty() || other.branchId == branchId)
            co_return std::nullopt;
        co_return other;
    } catch (const std::exception& error) {
        qCInfo(lcQuoteSale) << "other branch's quote not found:" << error.what();
    }
    co_return std::nullopt;
}

// A local row that is missing, fails to read or does not parse leads on to the server. Errors from
// the server are not caught here, so callers must handle them.
QCoro::Task<Quote> fetchQuote(QuoteServices services, QString id)
{
    try {
        const auto local = data::findLocalQuoteById(services.db, id);
        if (local) {
            if (auto quote = quoteFromJson(local->payload)) {
                // A stored payload may lack its id; the requested one is filled in so that later
                // lookups by id still work.
                if (quote->id.isEmpty())
                    quote->id = id;
                co_return *quote;
            }
        }
    } catch (const std::exception& error) {
        qCWarning(lcQuoteSale) << "local quote not read:" << error.what();
    }
    const QString path = endpoints.quotes.byId(id);
    const auto answer = co_await services.client.get(path);
    const auto quote = quoteFromJson(answer.data);
    if (!quote)
        throw ChainedError(u"El servidor respondió una cotización que no se puede leer."_s);
    co_return *quote;
}

// For ticket "A-15" of till "02", the label is "A-15 de la caja 02" at till "01" and plain "A-15"
// at till "02". A sale without either number gives none, just as no sale does.
std::optional<QString> saleLabel(const std::optional<ConvertedSale>& sale, const QString& cajaActual)
{
    if (!sale)
        return std::nullopt;
    if (!sale->ticketNumber.isEmpty()) {
        if (!sale->terminalCode.isEmpty() && sale->terminalCode != cajaActual)
            return u"%1 de la caja %2"_s.arg(sale->ticketNumber, sale->terminalCode);
        return sale->ticketNumber;
    }
    if (!sale->provisionalNumber.isEmpty())
        return sale->provisionalNumber;
    return std::nullopt;
}

// Asks three sources in turn: the uses noted locally, the server's current status, and last the
// status carried by the quote passed in. The first use noted locally ends the search without a
// request.
QCoro::Task<std::optional<QString>> findQuoteUse(QuoteServices services, Quote quote, QuoteUseQuery query)
{
    QStringList ids { quote.id };
    ids += query.otrosIds;
    QStringList numbers { quote.quoteNumber, quote.provisionalNumber };
    numbers += query.otrosNumeros;
    // Blank ids and numbers are removed so that a quote lacking one is not looked up by empty
    // text.
    ids.removeAll(QString());
    numbers.removeAll(QString());
    try {
        if (const auto use = data::buscarUsoLocalDeCotizacion(services.db, ids, numbers))
            co_return use->saleNumber.isEmpty() ? u"hecha en esta caja"_s : use->saleNumber;
    } catch (const std::exception& error) {
        qCWarning(lcQuoteSale) << "local quote uses not read:" << error.what();
    }
    std::exception_ptr failure;
    try {
        RequestOptions options;
        options.timeout = 8000ms;
        const QString path = endpoints.quotes.byId(quote.id);
        const auto answer = co_await services.client.get(path, options);
        const auto server = quoteFromJson(answer.data);
        if (!answer.data.isObject())
            throw ChainedError(u"respuesta ilegible"_s);
        // The status is read straight from the object, so an answer whose items do not parse can
        // still report a use. Only the sale's numbers are then lost, and the text becomes
        // "registrada".
        const QString status = answer.data.toObject().value(u"status"_s).toString();
        co_return useFromStatus(status, server ? server->convertedSale : std::nullopt, query.cajaActual);
    } catch (...) {
        failure = std::current_exception();
    }
    // A 404 means no use, whatever the passed quote's own status says. Other failures fall through
    // to that status, so being offline does not hide a conversion already known.
    if (getHttpStatus(failure) == 404)
        co_return std::nullopt;
    co_return useFromStatus(quote.status, quote.convertedSale, query.cajaActual);
}

QString quoteAlreadyUsedMessage(const QString& saleText)
{
    return u"Esta cotización ya se usó en la venta N.º %1: se cobra a precio de lista."_s.arg(saleText);
}

// A quoted 10.00 less 5 % is a net 9.50; against a current price of 12.50 the result is 1 - 9.50 /
// 12.50 = 0.24. An expired quote, or a net price at or above the current one, gives 0, so a quote
// never raises the price.
double quoteDiscountFraction(const QuotedPriceInput& input)
{
    if (input.expired || input.currentUnitPriceUsd <= 0)
        return 0;
    const double net = input.quotedUnitPriceUsd * (1 - input.quotedDiscountPercent / 100);
    if (net <= 0 || net >= input.currentUnitPriceUsd)
        return 0;
    return std::clamp(1 - net / input.currentUnitPriceUsd, 0.0, 1.0);
}

std::optional<QDateTime> parseLocalDate(const QString& text)
{
    const QString t = text.trimmed();
    // A text that starts with a day keeps that calendar day and ignores the time after it.
    // Converting "2025-03-10T02:00:00Z" to a zone four hours behind UTC would move it to 9 March.
    static const QRegularExpression dayFirst(u"^\\d{4}-\\d{2}-\\d{2}"_s);
    if (dayFirst.match(t).hasMatch()) {
        const QDate day = QDate::fromString(t.left(10), Qt::ISODate);
        if (day.isValid())
            return QDateTime(day, QTime(0, 0), QTimeZone::systemTimeZone());
    }
    const QDateTime moment = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (moment.isValid())
        return moment.toLocalTime();
    return std::nullopt;
}

bool isDateExpired(const QString& text, const QDateTime& now)
{
    const auto start = parseLocalDate(text);
    if (!start)
        return false;
    // A quote valid until "2025-03-10" holds through 23:59:59.999 of that day and is expired from
    // midnight on.
    const QDateTime end(start->date(), QTime(23, 59, 59, 999), QTimeZone::systemTimeZone());
    return end < now;
}

QString formatShortDate(const QString& text)
{
    const auto moment = parseLocalDate(text);
    return moment ? moment->date().toString(u"dd/MM/yyyy"_s) : u"—"_s;
}

void setQuoteLoader(QuoteLoader loader)
{
    quoteSlot() = std::move(loader);
}

bool loadQuoteIntoCart(const LoadedQuote& quote)
{
    // A copy: the handler may clear the slot while it runs.
    const QuoteLoader loader = quoteSlot();
    if (!loader)
        return false;
    loader(quote);
    return true;
}

QCoro::Task<QuoteLoadOutcome> cargarCotizacion(QuoteServices services, QuoteListRow row, QString cajaActual)
{
    QuoteLoadOutcome outcome;
    try {
        const QString id = row.id;
        Quote quote = co_await fetchQuote(services, id);
        // The listed row's id replaces the fetched one, so the use is looked up under the id the
        // user picked.
        quote.id = row.id;
        int free = 0;
        for (const auto& item : quote.items) {
            if (item.productId.isEmpty())
                ++free;
        }
        // A quote without items also stops here, since 0 equals 0.
        if (free == quote.items.size()) {
            outcome.error = u"Esta cotización sólo tiene ítems libres: no hay productos del catálogo que cargar."_s;
            co_return outcome;
        }
        // Only this copy takes the row's status, as the fallback for findQuoteUse; the quote given
        // to the cart keeps the status it was fetched with.
        Quote checked = quote;
        if (!row.status.isEmpty())
            checked.status = row.status;
        const QuoteUseQuery query { { quote.id }, { row.quoteNumber, row.provisionalNumber }, cajaActual };
        const auto usadaEn = co_await findQuoteUse(services, checked, query);
        const LoadedQuote loaded { quote, usadaEn };
        if (!loadQuoteIntoCart(loaded)) {
            outcome.error = u"El carrito no está disponible."_s;
            co_return outcome;
        }
        outcome.loaded = true;
        if (free > 0)
            outcome.warning
                = u"%1 ítem(s) libre(s) de la cotización no se cargaron: no están en el catálogo."_s.arg(free);
    } catch (const std::exception& error) {
        qCWarning(lcQuoteSale) << "quote not loaded:" << error.what();
        outcome.error = u"No se pudo leer la cotización. Revise la conexión."_s;
    }
    co_return outcome;
}

void registrarUsoDeCotizacionEnLaVenta(db::Database& db, const Clock& clock, const QuoteSaleUse& use)
{
    // A sale that carries neither a quote id nor a number did not come from a quote, so nothing is
    // noted.
    if (use.quoteId.isEmpty() && use.quoteNumber.isEmpty())
        return;
    try {
        data::registrarUsoLocalDeCotizacion(
            db, clock, { use.saleClientUuid, use.quoteId, use.quoteNumber, use.saleNumber, {} });
    } catch (const std::exception& error) {
        qCWarning(lcQuoteSale) << "[pos] no se pudo anotar la cotización usada:" << error.what();
    }
}

} // namespace talmir::documents
