/*
 * Turns parked sales into database rows and back, and adds up the money they hold. The payload
 * keeps the lines, payments, customer and context, while the totals, item count and compact
 * reference in the columns are worked out from the sale. Loading reads a terminal's rows, skips
 * those that cannot be parsed, and feeds both the money summary and the set of card charge ids.
 * Amounts are added as whole cents and become dollars only at the end, so sums do not drift.
 */
#include "pos/parked_sale.h"

#include "core/money.h"
#include "data/terminal_charges_repository.h"
#include "pos/pos_json.h"
#include "sync/sqlite_time.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcParked, "talmir.pos.parked")

Int128 centsOf(double amount)
{
    // Whole cents: 12.34 becomes 1234. An infinite or NaN amount counts as 0, so that it cannot
    // spoil the sum it goes into.
    return std::isfinite(amount) ? round2(amount) : Int128(0);
}

double usdOfCents(Int128 cents)
{
    return cents.toDouble() / 100;
}

bool isCashMethod(const QString& method)
{
    return method == u"EFECTIVO_USD"_s || method == u"EFECTIVO_EUR"_s || method == u"EFECTIVO_BS"_s;
}

} // namespace

// The form in which references are compared: "v-12.345 678" becomes "V12345678".
QString compactRef(const QString& text)
{
    QString compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace() || c == u'.' || c == u'-')
            continue;
        compact.append(c);
    }
    return compact.toUpper();
}

bool docRefMatches(const QString& reference, const QString& text)
{
    if (text.isEmpty())
        return false;
    const QString needle = compactRef(text);
    // Text typed without punctuation finds a punctuated reference: "12345" matches "V-12.345". A
    // text of only spaces, dots or dashes has an empty compact form, which every reference would
    // contain, so it is left to the plain comparison below.
    if (!needle.isEmpty() && compactRef(reference).contains(needle))
        return true;
    return reference.toLower().contains(text.toLower());
}

// Each line is rounded to cents before it is added: three lines of 0.333 give 33 cents each and
// 0.99 in total, not 1.00. The discount is a fraction, 0.1 for 10%.
double parkedTotalUsd(const QList<PosLine>& lines)
{
    Int128 cents;
    for (const PosLine& line : lines)
        cents += centsOf(line.unitPrice * line.quantity * (1 - line.discount));
    return usdOfCents(cents);
}

double parkedItemCount(const QList<PosLine>& lines)
{
    double units = 0;
    for (const PosLine& line : lines)
        units += line.quantity;
    // Rounds to three decimals, which keeps fractional units and removes binary noise: 0.1 + 0.2
    // gives 0.3.
    return std::floor(units * 1000.0 + 0.5) / 1000.0;
}

qint64 minutesParked(qint64 createdAtMs, qint64 nowMs)
{
    // Part minutes are dropped, so 119,999 ms is 1 minute. A creation time later than now, as
    // after the clock is set back, gives 0 and not a negative age.
    return std::max<qint64>(0, (nowMs - createdAtMs) / 60'000);
}

bool isParkedTooLong(qint64 createdAtMs, qint64 nowMs)
{
    return minutesParked(createdAtMs, nowMs) >= kParkedTooLongMinutes;
}

data::SuspendedTicket toParkedRow(const ParkedSale& sale, const ParkedRowContext& context)
{
    data::SuspendedTicket row;
    row.id = sale.id;
    row.terminalId = context.terminalId;
    row.branchId = context.branchId;
    row.cashierName = context.cashierName;
    row.docRef = sale.docRef;
    row.refCompact = compactRef(sale.docRef);
    if (sale.customer) {
        row.customerDoc = sale.customer->doc;
        row.customerName = sale.customer->name;
    }
    row.itemCount = parkedItemCount(sale.lines);
    row.totalUsd = parkedTotalUsd(sale.lines);
    row.createdAt = Clock::isoText(QDateTime::fromMSecsSinceEpoch(sale.createdAt, QTimeZone::utc()));
    // A missing customer or context is written as null, which `parseParkedRow` reads as absent
    // because it accepts only objects there. The id, reference and creation time are not in the
    // payload: they are read back from the columns.
    row.payload = QJsonObject {
        { u"context"_s, sale.context ? QJsonValue(*sale.context) : QJsonValue(QJsonValue::Null) },
        { u"customer"_s, sale.customer ? QJsonValue(toJson(*sale.customer)) : QJsonValue(QJsonValue::Null) },
        { u"lines"_s, linesToJson(sale.lines) },
        { u"payments"_s, paymentsToJson(sale.payments) },
    };
    return row;
}

std::optional<ParkedSale> parseParkedRow(const data::SuspendedTicket& row, qint64 nowMs)
{
    const QJsonValue lines = row.payload.value(u"lines"_s);
    // A sale without lines has nothing to recover, so the row counts as unreadable.
    if (!lines.isArray() || lines.toArray().isEmpty())
        return std::nullopt;
    ParkedSale sale;
    const auto parsedLines = linesFromJson(lines);
    if (!parsedLines)
        return std::nullopt;
    sale.lines = *parsedLines;
    const QJsonValue payments = row.payload.value(u"payments"_s);
    // Payments that are absent or not an array leave the sale without any, but an array that does
    // not parse rejects the whole row, so a sale is not loaded with only part of its payments.
    if (payments.isArray()) {
        const auto parsed = paymentsFromJson(payments);
        if (!parsed)
            return std::nullopt;
        sale.payments = *parsed;
    }
    const QJsonValue customer = row.payload.value(u"customer"_s);
    if (customer.isObject())
        sale.customer = posCustomerFromJson(customer);
    const QJsonValue context = row.payload.value(u"context"_s);
    if (context.isObject())
        sale.context = context.toObject();
    const auto created = sync::parseSqliteUtc(row.createdAt);
    // With an unreadable creation time the sale counts as parked just now, so its age starts at 0.
    sale.createdAt = created ? created->toMSecsSinceEpoch() : nowMs;
    sale.docRef = row.docRef;
    sale.id = row.id;
    return sale;
}

QJsonValue serializeQuotedPricing(const QJsonValue& quotedPricing)
{
    if (!quotedPricing.isObject())
        return QJsonValue(QJsonValue::Null);
    QJsonObject record = quotedPricing.toObject();
    const QJsonValue byProduct = record.value(u"byProduct"_s);
    if (byProduct.isObject()) {
        // The map becomes a list of pairs: {"p1": x} is stored as [["p1", x]]. The other fields of
        // the record stay as they are.
        QJsonArray pairs;
        const QJsonObject map = byProduct.toObject();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            pairs << QJsonArray { it.key(), it.value() };
        record.insert(u"byProduct"_s, pairs);
    }
    return record;
}

QJsonValue deserializeQuotedPricing(const QJsonValue& stored)
{
    if (!stored.isObject())
        return QJsonValue(QJsonValue::Null);
    QJsonObject record = stored.toObject();
    const QJsonValue byProduct = record.value(u"byProduct"_s);
    // Only a list is converted, so a record whose products are already a map passes through
    // unchanged.
    if (byProduct.isArray()) {
        QJsonObject map;
        for (const QJsonValue& pair : byProduct.toArray()) {
            const QJsonArray entry = pair.toArray();
            // An entry that is not a pair starting with a string is skipped. If a product appears
            // twice, the last pair wins.
            if (entry.size() == 2 && entry.at(0).isString())
                map.insert(entry.at(0).toString(), entry.at(1));
        }
        record.insert(u"byProduct"_s, map);
    }
    return record;
}

double paidOnParkedSale(const ParkedSale& sale)
{
    Int128 cents;
    for (const auto& payment : sale.payments)
        cents += centsOf(payment.amountUSD);
    return usdOfCents(cents);
}

ParkedMoney parkedMoney(const QList<ParkedSale>& sales, const QSet<QString>& lockedChargeIds)
{
    ParkedMoney money;
    Int128 total, cash, card, locked;
    for (const ParkedSale& sale : sales) {
        // Sales without payments do not add to the ticket count, which is the number of sales
        // holding payments.
        if (sale.payments.isEmpty())
            continue;
        ++money.ticketCount;
        for (const auto& payment : sale.payments) {
            const Int128 cents = centsOf(payment.amountUSD);
            total += cents;
            // Cash is decided by the method and card by the charge id; a payment that is neither
            // goes into the total only. Cash of 10, a card charge of 20 in the locked set and 5 by
            // another method without a charge id give total 35, cash 10, card 20 and locked 20:
            // the locked amount is part of the card amount.
            if (isCashMethod(payment.method)) {
                cash += cents;
            } else if (!payment.terminalChargeId.isEmpty()) {
                card += cents;
                if (lockedChargeIds.contains(payment.terminalChargeId))
                    locked += cents;
            }
        }
    }
    money.totalUsd = usdOfCents(total);
    money.cashUsd = usdOfCents(cash);
    money.cardUsd = usdOfCents(card);
    money.cardLockedUsd = usdOfCents(locked);
    return money;
}

QSet<QString> chargeIdsOf(const QList<ParkedSale>& sales)
{
    QSet<QString> ids;
    for (const ParkedSale& sale : sales) {
        for (const auto& payment : sale.payments) {
            if (!payment.terminalChargeId.isEmpty())
                ids.insert(payment.terminalChargeId);
        }
    }
    return ids;
}

QList<ParkedSale> loadParkedSales(db::Database& db, const Clock& clock, const QString& terminalId)
{
    QList<ParkedSale> sales;
    QList<data::SuspendedTicket> rows;
    try {
        rows = data::listSuspendedTickets(db, terminalId);
    } catch (const std::exception& error) {
        qCWarning(lcParked) << "no se pudieron leer las ventas parqueadas:" << error.what();
        // A failed read looks the same to callers as a terminal with no parked sales; only the log
        // tells them apart.
        return sales;
    }
    const qint64 now = clock.now().toMSecsSinceEpoch();
    for (const auto& row : std::as_const(rows)) {
        // One unreadable row is logged and skipped, so the others still load.
        if (auto sale = parseParkedRow(row, now))
            sales << *sale;
        else
            qCWarning(lcParked) << "venta parqueada ilegible, se omite:" << row.id;
    }
    return sales;
}

ParkedMoney loadParkedMoney(db::Database& db, const Clock& clock, const QString& terminalId)
{
    const QList<ParkedSale> sales = loadParkedSales(db, clock, terminalId);
    const QSet<QString> ids = chargeIdsOf(sales);
    QSet<QString> locked;
    // Without card charges there is nothing to look up. If the lookup fails, the set stays empty:
    // the locked amount is then 0 while the total, cash and card amounts still hold.
    if (!ids.isEmpty()) {
        try {
            locked = data::listClosedBatchChargeIds(db, QStringList(ids.cbegin(), ids.cend()));
        } catch (const std::exception& error) {
            qCWarning(lcParked) << "no se pudo leer el diario de cobros:" << error.what();
        }
    }
    return parkedMoney(sales, locked);
}

QueryKey parkedMoneyKey(const QString& terminalId)
{
    // An empty terminal id gets the key part "null"; `useParkedMoneyQuery` keeps the query
    // disabled in that case.
    return { u"parked-money"_s, terminalId.isEmpty() ? u"null"_s : terminalId };
}

QueryObserver* useParkedMoneyQuery(
    QueryCache& cache, db::Database& db, const Clock& clock, const QString& terminalId, QObject* parent, bool enabled)
{
    // The reader keeps plain pointers, so the database and the clock must outlive whatever can
    // still run this query.
    auto* database = &db;
    const Clock* time = &clock;
    const std::function<QCoro::Task<ParkedMoney>()> read = [database, time, terminalId]() -> QCoro::Task<ParkedMoney> {
        co_return loadParkedMoney(*database, *time, terminalId);
    };
    QueryObserverOptions options;
    options.staleTime = std::chrono::milliseconds(0);
    options.enabled = enabled && !terminalId.isEmpty();
    return new QueryObserver(cache, parkedMoneyKey(terminalId), QueryCache::erase(read), options, parent);
}

QSet<QString> getParkedChargeIds(db::Database& db, const Clock& clock, const QString& terminalId)
{
    if (terminalId.isEmpty())
        return {};
    // Goes through the parsed sales, so the charges of a row that cannot be read are not in the
    // set.
    return chargeIdsOf(loadParkedSales(db, clock, terminalId));
}

} // namespace talmir::pos
