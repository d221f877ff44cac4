/*
 * Turns what is typed in the quote editor into figures, JSON and a saved quote. Typed numbers are
 * read by editorNumber, and quoteTotals does the money arithmetic for both the editor's line
 * subtotal and offline quotes. saveQuote checks the lines, posts them and stores the server's
 * answer locally; after a retryable failure it builds the quote itself under a provisional number
 * and stores it as pending. quoteToJson writes the form that quoteFromJson reads back, so a new
 * field has to be added to both to survive a reload.
 */
#include "documents/quotes.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/money.h"
#include "data/numbering_repository.h"
#include "data/quotes_repository.h"
#include "data/rates_repository.h"
#include "db/database.h"

#include <QDate>
#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::documents {

namespace {

// Numbers are accepted as text too, so an id sent as 1024 becomes "1024". Null, missing and other
// kinds of value give empty text.
QString textOf(const QJsonObject& o, const QString& key)
{
    const auto value = o.value(key);
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    return {};
}

// Decimals may arrive as JSON numbers or as strings: "12.50" gives 12.5. Unreadable or non-finite
// values become 0, which keeps them out of the totals.
double numberOf(const QJsonObject& o, const QString& key)
{
    const auto value = o.value(key);
    double number = value.isDouble() ? value.toDouble() : value.toString().toDouble();
    return std::isfinite(number) ? number : 0;
}

// Empty text is written as null, and textOf reads null back as empty, so the round trip loses
// nothing.
void putText(QJsonObject& o, const QString& key, const QString& value)
{
    o.insert(key, value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value));
}

QuoteLineFigures figuresOf(const QuoteEditorLine& line)
{
    return { editorNumber(line.quantity), editorNumber(line.unitPriceUsd), editorNumber(line.discountPercent),
        editorNumber(line.vatRate) };
}

// The one rule for which editor lines count. The check, the request and the offline quote all use
// it; if they differed, a line could be sent without having been checked.
bool keeps(const QuoteEditorLine& line)
{
    return !line.description.trimmed().isEmpty() && editorNumber(line.quantity) > 0;
}

} // namespace

// Accepts a comma or a point as the decimal mark: "12,5" gives 12.5. Thousands separators are not
// understood, so "1.234,50" turns into "1.234.50", does not parse and gives 0.
double editorNumber(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().replace(u',', u'.').toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

// Prices include VAT, and vatRate is a fraction. Two units at 11.60 with a rate of 0.16 make a
// line of 23.20; its tax is 23.20 - 23.20 / 1.16 = 3.20, which leaves a subtotal of 20.00.
QuoteTotals quoteTotals(const QList<QuoteLineFigures>& lines)
{
    QuoteTotals totals;
    double total = 0;
    double tax = 0;
    for (const auto& line : lines) {
        // Each line is rounded before it is added, so the total matches the sum of the line
        // amounts shown.
        const double lineTotal = roundCents(line.quantity * line.unitPriceUsd * (1 - line.discountPercent / 100));
        totals.lineTotals.append(lineTotal);
        total += lineTotal;
        if (line.vatRate > 0)
            tax += lineTotal - lineTotal / (1 + line.vatRate);
    }
    totals.totalUsd = roundCents(total);
    totals.taxUsd = roundCents(tax);
    // Taken by subtraction from the two rounded figures, so subtotal plus tax gives the total to
    // the cent. Rounding a separately summed subtotal could miss by a cent.
    totals.subtotalUsd = roundCents(totals.totalUsd - totals.taxUsd);
    return totals;
}

// Goes through quoteTotals so that the editor shows the same rounded amount that enters the total.
// One line in gives one line total out, so first() has an element.
double quoteLineSubtotal(const QuoteEditorLine& line)
{
    return quoteTotals({ figuresOf(line) }).lineTotals.first();
}

// Only the first ten characters are read, so a full timestamp works as well as a plain day. An
// unreadable day gives empty text.
QString defaultQuoteValidity(const QString& day)
{
    const QDate date = QDate::fromString(day.left(10), Qt::ISODate);
    return date.isValid() ? date.addDays(QUOTE_VALIDITY_DAYS).toString(Qt::ISODate) : QString();
}

QuoteValidity quoteValidity(const QString& typed, const QString& todayIso)
{
    // An untouched input mask such as "__/__/____" is empty once its slashes and underscores are
    // gone, and so gets the default validity.
    QString digits = typed;
    digits.remove(u'/');
    digits.remove(u'_');
    if (digits.trimmed().isEmpty())
        return { defaultQuoteValidity(todayIso), {} };
    const QDate date = QDate::fromString(typed.trimmed(), u"dd/MM/yyyy"_s);
    // A half-typed date such as "12/0_/____" is refused here instead of falling back to the
    // default. The text names 7 days, so it has to change together with QUOTE_VALIDITY_DAYS.
    if (!date.isValid())
        return { {},
            u"La fecha de «Válida hasta» no es válida: escríbala completa, como DD/MM/AAAA, o déjela vacía "
            "para 7 días."_s };
    // Today itself is accepted; only earlier days are refused.
    if (date < QDate::fromString(todayIso.left(10), Qt::ISODate))
        return { {}, u"La vigencia ya pasó: la cotización nacería vencida."_s };
    return { date.toString(Qt::ISODate), {} };
}

// Reports the first problem found, in line order. Lines that keeps() drops are not checked, since
// they are never sent. A price of 0 and discounts of exactly 0 or 100 pass.
std::optional<QString> quoteLinesProblem(const QList<QuoteEditorLine>& lines)
{
    for (const auto& line : lines) {
        if (!keeps(line))
            continue;
        const QString name = line.description.trimmed().left(60);
        if (editorNumber(line.unitPriceUsd) < 0)
            return u"El precio de «%1» no puede ser negativo."_s.arg(name);
        const double discount = editorNumber(line.discountPercent);
        if (discount < 0 || discount > 100)
            return u"El descuento de «%1» tiene que estar entre 0 y 100 %."_s.arg(name);
    }
    return std::nullopt;
}

// None is returned only when the value is not an object or has no items array; other missing
// fields become empty text or 0. findQuoteUse relies on this tolerance when it reads a server
// answer.
std::optional<Quote> quoteFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto o = value.toObject();
    if (!o.value(u"items"_s).isArray())
        return std::nullopt;
    Quote q;
    q.id = textOf(o, u"id"_s);
    q.quoteNumber = textOf(o, u"quoteNumber"_s);
    q.provisionalNumber = textOf(o, u"provisionalNumber"_s);
    q.branchId = textOf(o, u"branchId"_s);
    q.cashierUserId = textOf(o, u"cashierUserId"_s);
    q.customerId = textOf(o, u"customerId"_s);
    q.createdAt = textOf(o, u"createdAt"_s);
    q.issueDate = textOf(o, u"issueDate"_s);
    q.validUntil = textOf(o, u"validUntil"_s);
    q.exchangeRateUsdBs = numberOf(o, u"exchangeRateUsdBs"_s);
    q.recipientName = textOf(o, u"recipientName"_s);
    q.recipientDoc = textOf(o, u"recipientDoc"_s);
    q.recipientNotes = textOf(o, u"recipientNotes"_s);
    q.notes = textOf(o, u"notes"_s);
    q.discountReason = textOf(o, u"discountReason"_s);
    q.discountAuthorizedByUserId = textOf(o, u"discountAuthorizedByUserId"_s);
    q.discountAuthorizedByName = textOf(o, u"discountAuthorizedByName"_s);
    q.status = textOf(o, u"status"_s).isEmpty() ? u"issued"_s : textOf(o, u"status"_s);
    if (o.value(u"convertedSale"_s).isObject()) {
        const auto c = o.value(u"convertedSale"_s).toObject();
        q.convertedSale = ConvertedSale { textOf(c, u"ticketNumber"_s), textOf(c, u"terminalCode"_s),
            textOf(c, u"provisionalNumber"_s) };
    }
    // An entry that is not an object still becomes an item, with empty texts and zeros, so the
    // item count matches the array's length.
    for (const auto& itemValue : o.value(u"items"_s).toArray()) {
        const auto i = itemValue.toObject();
        q.items.append({ textOf(i, u"id"_s), textOf(i, u"productId"_s), textOf(i, u"sku"_s),
            textOf(i, u"description"_s), numberOf(i, u"quantity"_s), numberOf(i, u"unitPriceUsd"_s),
            numberOf(i, u"discountPercent"_s), numberOf(i, u"vatRate"_s), numberOf(i, u"subtotalUsd"_s) });
    }
    // The totals are taken as stored, not recomputed from the items, so a reloaded quote shows the
    // amounts it was issued with.
    q.subtotalUsd = numberOf(o, u"subtotalUsd"_s);
    q.taxUsd = numberOf(o, u"taxUsd"_s);
    q.totalUsd = numberOf(o, u"totalUsd"_s);
    return q;
}

QJsonObject quoteToJson(const Quote& q)
{
    QJsonObject o;
    o.insert(u"id"_s, q.id);
    o.insert(u"quoteNumber"_s, q.quoteNumber);
    putText(o, u"provisionalNumber"_s, q.provisionalNumber);
    o.insert(u"branchId"_s, q.branchId);
    putText(o, u"cashierUserId"_s, q.cashierUserId);
    putText(o, u"customerId"_s, q.customerId);
    o.insert(u"createdAt"_s, q.createdAt);
    o.insert(u"issueDate"_s, q.issueDate);
    putText(o, u"validUntil"_s, q.validUntil);
    // Written as a constant; quoteFromJson does not read it back.
    o.insert(u"currency"_s, u"USD"_s);
    o.insert(u"exchangeRateUsdBs"_s, q.exchangeRateUsdBs);
    o.insert(u"recipientName"_s, q.recipientName);
    putText(o, u"recipientDoc"_s, q.recipientDoc);
    putText(o, u"recipientNotes"_s, q.recipientNotes);
    putText(o, u"notes"_s, q.notes);
    putText(o, u"discountReason"_s, q.discountReason);
    putText(o, u"discountAuthorizedByUserId"_s, q.discountAuthorizedByUserId);
    putText(o, u"discountAuthorizedByName"_s, q.discountAuthorizedByName);
    o.insert(u"status"_s, q.status);
    // The key is left out when there is no sale, and quoteFromJson then leaves convertedSale
    // empty.
    if (q.convertedSale) {
        o.insert(u"convertedSale"_s,
            QJsonObject { { u"ticketNumber"_s, q.convertedSale->ticketNumber },
                { u"terminalCode"_s, q.convertedSale->terminalCode },
                { u"provisionalNumber"_s, q.convertedSale->provisionalNumber } });
    }
    QJsonArray items;
    for (const auto& i : q.items) {
        QJsonObject item { { u"id"_s, i.id }, { u"description"_s, i.description }, { u"quantity"_s, i.quantity },
            { u"unitPriceUsd"_s, i.unitPriceUsd }, { u"discountPercent"_s, i.discountPercent },
            { u"vatRate"_s, i.vatRate }, { u"subtotalUsd"_s, i.subtotalUsd } };
        putText(item, u"productId"_s, i.productId);
        putText(item, u"sku"_s, i.sku);
        items.append(item);
    }
    o.insert(u"items"_s, items);
    o.insert(u"subtotalUsd"_s, q.subtotalUsd);
    o.insert(u"taxUsd"_s, q.taxUsd);
    o.insert(u"totalUsd"_s, q.totalUsd);
    return o;
}

// Empty optional fields are left out instead of being sent as null, unlike in quoteToJson. No
// totals are sent; saveQuote takes them from the answer.
QJsonObject quotePayloadJson(const QuotePayload& p)
{
    QJsonObject o { { u"branchId"_s, p.branchId }, { u"terminalId"_s, p.terminalId },
        { u"cashierUserId"_s, p.cashierUserId }, { u"recipientName"_s, p.recipientName.trimmed() },
        { u"exchangeRateUsdBs"_s, p.exchangeRateUsdBs } };
    if (!p.customerId.isEmpty())
        o.insert(u"customerId"_s, p.customerId);
    if (!p.recipientDoc.trimmed().isEmpty())
        o.insert(u"recipientDoc"_s, p.recipientDoc.trimmed());
    if (!p.recipientNotes.trimmed().isEmpty())
        o.insert(u"recipientNotes"_s, p.recipientNotes.trimmed());
    if (!p.notes.trimmed().isEmpty())
        o.insert(u"notes"_s, p.notes.trimmed());
    if (!p.validUntil.isEmpty())
        o.insert(u"validUntil"_s, p.validUntil);
    QJsonArray lines;
    bool discounted = false;
    for (const auto& line : p.lines) {
        if (!keeps(line))
            continue;
        const auto f = figuresOf(line);
        // Only kept lines count, so a discount typed on a dropped line does not cause a reason or
        // an authorising user to be sent.
        discounted = discounted || f.discountPercent > 0;
        QJsonObject l { { u"description"_s, line.description.trimmed() }, { u"discountPercent"_s, f.discountPercent },
            { u"quantity"_s, f.quantity }, { u"unitPriceUsd"_s, f.unitPriceUsd }, { u"vatRate"_s, f.vatRate } };
        if (!line.productId.isEmpty())
            l.insert(u"productId"_s, line.productId);
        if (!line.sku.isEmpty())
            l.insert(u"sku"_s, line.sku);
        lines.append(l);
    }
    if (discounted) {
        o.insert(u"discountReason"_s, p.discountReason.trimmed());
        o.insert(u"discountAuthorizedByUserId"_s, p.discountAuthorizedByUserId);
    }
    o.insert(u"lines"_s, lines);
    return o;
}

Quote buildOfflineQuote(const QString& clientUuid, const QString& number, const QuotePayload& payload,
    const QString& createdAtIso, const QString& issueDate)
{
    Quote q;
    q.id = clientUuid;
    q.quoteNumber = number;
    // Both fields get the same number, as an offline quote has no other yet.
    q.provisionalNumber = number;
    q.branchId = payload.branchId;
    q.cashierUserId = payload.cashierUserId;
    q.customerId = payload.customerId;
    q.createdAt = createdAtIso;
    q.issueDate = issueDate;
    q.validUntil = payload.validUntil;
    q.exchangeRateUsdBs = payload.exchangeRateUsdBs;
    q.recipientName = payload.recipientName.trimmed();
    q.recipientDoc = payload.recipientDoc.trimmed();
    q.recipientNotes = payload.recipientNotes.trimmed();
    q.notes = payload.notes.trimmed();
    // figures and kept grow together, so index i means the same line in both and in
    // totals.lineTotals. Appending to one alone would pair amounts with the wrong products.
    QList<QuoteLineFigures> figures;
    QList<QuoteEditorLine> kept;
    for (const auto& line : payload.lines) {
        if (keeps(line)) {
            kept.append(line);
            figures.append(figuresOf(line));
        }
    }
    const auto totals = quoteTotals(figures);
    bool discounted = false;
    for (int i = 0; i < kept.size(); ++i) {
        const auto& line = kept.at(i);
        const auto& f = figures.at(i);
        discounted = discounted || f.discountPercent > 0;
        // Item ids are built from the quote's uuid and the position among the kept lines: the
        // second kept line ends in "::1".
        q.items.append({ u"%1::%2"_s.arg(clientUuid).arg(i), line.productId, line.sku, line.description.trimmed(),
            f.quantity, f.unitPriceUsd, f.discountPercent, f.vatRate, totals.lineTotals.at(i) });
    }
    if (discounted) {
        q.discountReason = payload.discountReason.trimmed();
        q.discountAuthorizedByUserId = payload.discountAuthorizedByUserId;
    }
    q.subtotalUsd = totals.subtotalUsd;
    q.taxUsd = totals.taxUsd;
    q.totalUsd = totals.totalUsd;
    return q;
}

QCoro::Task<SavedQuote> saveQuote(
    QuoteServices services, QString clientUuid, QuotePayload payload, QString terminalId, QString terminalCode)
{
    // Read before the request, so an offline quote is dated by the day the save began even if the
    // wait crosses midnight.
    const QString today = data::fechaDeCaracas(services.clock);
    // A negative total or a discount beyond the price is never quoted, whoever asks.
    if (const auto problem = quoteLinesProblem(payload.lines))
        throw ChainedError(*problem);
    std::exception_ptr failure;
    try {
        QJsonObject body = quotePayloadJson(payload);
        body.insert(u"enLinea"_s, true);
        RequestOptions options;
        // The uuid sent as the key is also the id of the offline quote, so both paths carry the
        // same identity for one save.
        options.headers.append({ "Idempotency-Key", clientUuid.toUtf8() });
        const QString path = endpoints.quotes.root;
        const QJsonValue value = body;
        const auto answer = co_await services.client.post(path, value, options);
        auto quote = quoteFromJson(answer.data);
        if (!quote || quote->id.isEmpty() || quote->quoteNumber.isEmpty())
            throw ChainedError(u"El servidor respondió la cotización de una forma que no se puede leer."_s);
        data::LocalQuote row;
        row.id = quote->id;
        row.quoteNumber = quote->quoteNumber;
        row.branchId = payload.branchId;
        row.customerId = payload.customerId;
        row.recipientName = payload.recipientName.trimmed();
        row.recipientDoc = payload.recipientDoc.trimmed();
        row.issueDate = quote->issueDate.isEmpty() ? today : quote->issueDate;
        row.validUntil = payload.validUntil;
        row.totalUsd = quote->totalUsd;
        // The answer is stored as received, which keeps fields that Quote does not hold.
        row.payload = answer.data.toObject();
        row.syncStatus = u"synced"_s;
        data::upsertLocalQuote(services.db, services.clock, row);
        co_return SavedQuote { true, *quote };
    } catch (...) {
        failure = std::current_exception();
    }
    // Only retryable failures continue to the offline path. Anything else, such as a refusal by
    // the server, goes to the caller, since storing it as pending would hide the refusal.
    if (!isRetryableBackendError(failure))
        std::rethrow_exception(failure);

    Quote quote;
    // Taking the number and storing the quote share one transaction, so a failed write does not
    // use up a provisional number.
    services.db.transaction([&] {
        const QString number = u"COT-"_s + data::nextProvisionalNumber(services.db, terminalId, terminalCode);
        quote = buildOfflineQuote(clientUuid, number, payload, Clock::isoText(services.clock.now()), today);
        data::LocalQuote row;
        row.id = clientUuid;
        row.provisionalNumber = number;
        row.branchId = payload.branchId;
        row.customerId = payload.customerId;
        row.recipientName = quote.recipientName;
        row.recipientDoc = quote.recipientDoc;
        row.issueDate = today;
        row.validUntil = payload.validUntil;
        row.totalUsd = quote.totalUsd;
        // There is no server answer to keep here, so the built quote is serialised in the form
        // fetchQuote can read back.
        row.payload = quoteToJson(quote);
        row.syncStatus = u"pending"_s;
        data::upsertLocalQuote(services.db, services.clock, row);
    });
    // The false flag tells the caller that the quote exists only on this till and carries a
    // provisional number.
    co_return SavedQuote { false, quote };
}

} // namespace talmir::documents
