/*
 * Decides when the sale in the cart may be parked and under which reference, packs the quote and
 * reservation that go with it, and brings a parked sale back at current prices. `parkContext`
 * writes the context that `quoteContextOf` and `reservationIdOf` read back. Recovery reads that
 * context, asks for the prices, recalculates the lines, and only then touches the screen and the
 * store. Because asking for prices suspends the coroutine, what was checked before it is checked
 * again after it.
 */
#include "pos/parked_at_till.h"

#include "core/formatters.h"
#include "core/notices.h"
#include "pos/deadline.h"
#include "pos/parked_sale.h"
#include "pos/pos_store.h"

#include <QJsonArray>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos {

std::optional<QString> parkRefusal(const PosState& state, bool checkoutRunning)
{
    // The order decides which reason is shown: change already paid out comes before a running
    // checkout, and both come before an empty cart.
    if (state.changeOutResult)
        return kParkChangeOutText;
    if (checkoutRunning)
        return kParkCheckoutText;
    if (state.lines.isEmpty())
        return kParkEmptyText;
    return std::nullopt;
}

std::optional<QString> parkReference(const QString& typed)
{
    const QString reference = typed.trimmed().toUpper();
    if (reference.size() < 2)
        return std::nullopt;
    return reference;
}

QString customerParkReference(const PosState& state)
{
    return state.customer ? state.customer->doc.trimmed() : QString();
}

QString autoParkReference(qint64 nowMs)
{
    // For example, 1700000123456 gives PARQUEO-AUTO-3456.
    const QString digits = QString::number(nowMs);
    return u"PARQUEO-AUTO-"_s + digits.right(4);
}

QJsonObject parkContext(const std::optional<QuoteContext>& quote, const QString& reservationId)
{
    QJsonObject context;
    if (quote) {
        const QJsonObject record = quoteContextRecord(*quote);
        // The product map is stored as a list of pairs; `quoteContextOf` turns it back through
        // `deserializeQuotedPricing`.
        context.insert(u"quotedPricing"_s, serializeQuotedPricing(record));
    } else {
        context.insert(u"quotedPricing"_s, QJsonValue(QJsonValue::Null));
    }
    context.insert(
        u"reservationId"_s, reservationId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reservationId));
    return context;
}

std::optional<QuoteContext> quoteContextOf(const std::optional<QJsonObject>& context)
{
    if (!context)
        return std::nullopt;
    const QJsonValue stored = deserializeQuotedPricing(context->value(u"quotedPricing"_s));
    if (!stored.isObject())
        return std::nullopt;
    const QJsonObject record = stored.toObject();
    QuoteContext quote;
    quote.quoteId = record.value(u"quoteId"_s).toString();
    quote.quoteNumber = record.value(u"quoteNumber"_s).toString();
    quote.authorizedByName = record.value(u"authorizedByName"_s).toString();
    quote.authorizedByUserId = record.value(u"authorizedByUserId"_s).toString();
    quote.expired = record.value(u"expired"_s).toBool();
    // Anything but a string, such as a stored null, leaves this field as it was.
    if (record.value(u"usadaEn"_s).isString())
        quote.usadaEn = record.value(u"usadaEn"_s).toString();
    const QJsonObject byProduct = record.value(u"byProduct"_s).toObject();
    for (auto it = byProduct.constBegin(); it != byProduct.constEnd(); ++it) {
        const QJsonObject price = it.value().toObject();
        // The default of -1 marks a price that is missing or not a number, so the check below can
        // tell it from a stored 0, which is kept.
        const double unit = price.value(u"unitPriceUsd"_s).toDouble(-1);
        // A stored price that does not read is left out rather than honoured as 0.
        if (!std::isfinite(unit) || unit < 0)
            continue;
        quote.byProduct.insert(it.key(), QuotedPrice { unit, price.value(u"discountPercent"_s).toDouble(0) });
    }
    return quote;
}

QString reservationIdOf(const std::optional<QJsonObject>& context)
{
    return context ? context->value(u"reservationId"_s).toString() : QString();
}

bool cameBackFromTray(const ParkedSale& sale)
{
    return sale.context && sale.context->value(u"volvioDeLaBandeja"_s).isObject();
}

std::optional<QString> discardRefusal(const ParkedSale& sale)
{
    const double paid = paidOnParkedSale(sale);
    // The payments themselves decide, not their sum: a sale with a payment of 0 is still refused.
    if (sale.payments.isEmpty())
        return std::nullopt;
    return u"La venta %1 tiene %2 cobrados: recupérela y anule o devuelva esos pagos antes de descartarla."_s.arg(
        sale.docRef, formatUsd(paid));
}

QCoro::Task<PriceMap> fetchCurrentPrices(
    QStringList productIds, PriceLookup primary, PriceLookup fallback, std::chrono::milliseconds limit)
{
    PriceMap prices;
    for (const QString& id : std::as_const(productIds)) {
        // Repeated products are asked once, including those whose price was not found, since they
        // too have an entry in the map.
        if (id.isEmpty() || prices.contains(id))
            continue;
        std::optional<ResolvedPrice> price;
        if (primary) {
            auto asked = primary(id);
            // The limit holds for each product, not for the whole list, and products are asked one
            // after another: three that run out the default 4 s take 12 s before counting their
            // fallbacks.
            const auto answer = co_await withDeadline(std::move(asked), limit);
            // The outer optional belongs to the deadline and the inner one to the lookup, so both
            // must hold a value. A price of 0 or less sends the product to the fallback.
            if (answer && *answer && (*answer)->priceUsd > 0)
                price = **answer;
        }
        if (!price && fallback) {
            try {
                auto asked = fallback(id);
                price = co_await std::move(asked);
            } catch (...) {
                price.reset();
            }
        }
        // Stored even when none, so the recalculation finds an entry for each product asked.
        prices.insert(id, price);
    }
    co_return prices;
}

QString parkedPriceChangeText(const QList<PriceChange>& changes)
{
    if (changes.isEmpty())
        return {};
    bool vat = false;
    QStringList parts;
    for (const PriceChange& change : changes) {
        // A single change of VAT is enough for the whole notice to speak of price or VAT.
        vat = vat || change.ivaAntes.has_value();
        parts << priceChangeText(change);
    }
    return u"Cambió el %1 desde que se parqueó. Se cobra el vigente: "_s.arg(vat ? u"precio o el IVA"_s : u"precio"_s)
        + parts.join(u" · "_s);
}

QCoro::Task<bool> recoverParkedSale(RecoverDeps deps, QString id, std::optional<ParkedSale> trayRecord)
{
    if (!deps.store.state().lines.isEmpty()) {
        deps.notices.warning(kRecoverBusyText);
        co_return false;
    }
    // A copy of the sale, so it stays valid if the store's list changes while the prices are
    // asked.
    std::optional<ParkedSale> sale = trayRecord;
    if (!sale) {
        for (const ParkedSale& parked : deps.store.state().suspendedTickets) {
            if (parked.id == id)
                sale = parked;
        }
    }
    if (!sale)
        co_return false;
    const bool fromTray = trayRecord.has_value();
    const std::optional<QuoteContext> quote = quoteContextOf(sale->context);

    QStringList ids;
    for (const PosLine& line : sale->lines)
        ids << line.productId;
    const PriceMap prices = co_await fetchCurrentPrices(ids, deps.primary, deps.fallback, deps.limit);

    // The cart may have been filled, or the sale taken, while the prices were asked.
    if (!deps.store.state().lines.isEmpty()) {
        deps.notices.warning(kRecoverBusyText);
        co_return false;
    }
    // A tray record was handed in by the caller and not taken from the store's list, so it is not
    // looked for there.
    if (!fromTray) {
        bool stillParked = false;
        for (const ParkedSale& parked : deps.store.state().suspendedTickets)
            stillParked = stillParked || parked.id == sale->id;
        if (!stillParked)
            co_return false;
    }

    // Turns the percentage into a fraction: 10 becomes 0.1. Without a customer or a default
    // discount it is 0.
    const double customerDiscount = sale->customer && sale->customer->defaultDiscountPercent
        ? *sale->customer->defaultDiscountPercent / 100.0
        : 0;
    const Repricing repriced = repriceLines(sale->lines, prices, quote, customerDiscount);

    ParkedSale recovered = *sale;
    recovered.lines = repriced.lineas;
    // Called before the store fills the cart, so the screen already has the quote and reservation
    // by then. It is also called with no quote and an empty id when the sale kept neither.
    if (deps.restoreContext)
        deps.restoreContext(quote, reservationIdOf(sale->context));
    deps.store.recover(sale->id, recovered, fromTray);

    if (!fromTray)
        deps.notices.success(u"Venta recuperada."_s);
    if (!repriced.cambios.isEmpty())
        deps.notices.warning(parkedPriceChangeText(repriced.cambios), 15s);
    if (quote && !repriced.cotizadas.isEmpty())
        deps.notices.info(u"%1: cambió el precio de lista; se mantiene el de la cotización %2."_s.arg(
                              repriced.cotizadas.join(u", "_s), quote->quoteNumber),
            10s);
    co_return true;
}

QString formatAge(qint64 minutes)
{
    if (minutes < 1)
        return u"recién"_s;
    if (minutes < 60)
        return u"hace %1 min"_s.arg(minutes);
    // Whole divisions round down: 119 minutes read as 1 h, and 2879 minutes (47 h) as 1 day. A
    // negative age reads as "recién".
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return u"hace %1 h"_s.arg(hours);
    const qint64 days = hours / 24;
    return days == 1 ? u"hace 1 día"_s : u"hace %1 días"_s.arg(days);
}

} // namespace talmir::pos
