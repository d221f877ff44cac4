/*
 * Turns a quote or a reservation into cart lines and keeps the quote's prices on those lines while
 * the cart changes. A load first settles the customer, then looks the products up in the local
 * catalogue and hands them to ProductEntry one at a time. The quote's context is set before those
 * picks, because the store's change signal is what leads to applyQuotedPrices, which turns each
 * quoted price into a manual discount. The same signal drops the quote and the reservation id once
 * the cart is empty. Setting the context through setContext also writes it to local storage, from
 * where the constructor takes it back.
 */
#include "pos/quote_in_cart.h"

#include "core/notices.h"
#include "data/catalog_repository.h"
#include "documents/identity_document.h"
#include "platform/local_storage.h"
#include "pos/catalog_item.h"
#include "pos/parked_sale.h"
#include "pos/pos_store.h"
#include "pos/product_entry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos {

Q_LOGGING_CATEGORY(lcQuoteCart, "talmir.pos.quote")

QJsonObject quoteContextRecord(const QuoteContext& context)
{
    // Keyed by product id, the shape contextFromRecord reads back. Both numbers must be written
    // for each product, since the reader rejects a record that lacks either.
    QJsonObject byProduct;
    for (auto it = context.byProduct.cbegin(); it != context.byProduct.cend(); ++it) {
        byProduct.insert(it.key(),
            QJsonObject { { u"discountPercent"_s, it->discountPercent }, { u"unitPriceUsd"_s, it->unitPriceUsd } });
    }
    return QJsonObject { { u"quoteId"_s, context.quoteId }, { u"quoteNumber"_s, context.quoteNumber },
        { u"byProduct"_s, byProduct }, { u"authorizedByName"_s, context.authorizedByName },
        { u"authorizedByUserId"_s, context.authorizedByUserId }, { u"expired"_s, context.expired },
        { u"usadaEn"_s, context.usadaEn ? QJsonValue(*context.usadaEn) : QJsonValue(QJsonValue::Null) } };
}

namespace {

// None for a record that is not one this screen wrote: a quote's prices are never guessed.
std::optional<QuoteContext> contextFromRecord(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject record = value.toObject();
    const QJsonValue number = record.value(u"quoteNumber"_s);
    const QJsonValue byProduct = record.value(u"byProduct"_s);
    // The quote number is the one text that must be present, as it appears in the notices and in
    // the discount's reason. A missing quoteId is tolerated and reads as empty: prices still
    // apply, but quoteReferenceForSale then gives nothing.
    if (!number.isString() || number.toString().isEmpty() || !byProduct.isObject())
        return std::nullopt;
    QuoteContext context;
    context.quoteId = record.value(u"quoteId"_s).toString();
    context.quoteNumber = number.toString();
    context.authorizedByName = record.value(u"authorizedByName"_s).toString();
    context.authorizedByUserId = record.value(u"authorizedByUserId"_s).toString();
    // This is the verdict reached when the quote was loaded. It is not worked out again here, so a
    // quote that was valid at loading stays valid after a restart.
    context.expired = record.value(u"expired"_s).toBool(false);
    const QJsonValue usada = record.value(u"usadaEn"_s);
    if (usada.isString())
        context.usadaEn = usada.toString();
    const QJsonObject prices = byProduct.toObject();
    for (auto it = prices.constBegin(); it != prices.constEnd(); ++it) {
        const QJsonObject price = it.value().toObject();
        const QJsonValue unit = price.value(u"unitPriceUsd"_s);
        const QJsonValue discount = price.value(u"discountPercent"_s);
        // One unreadable price rejects the whole record rather than that product alone, so a cart
        // never comes back with part of its quote. A missing key fails isDouble as well.
        if (!unit.isDouble() || !discount.isDouble() || !std::isfinite(unit.toDouble())
            || !std::isfinite(discount.toDouble()))
            return std::nullopt;
        context.byProduct.insert(it.key(), QuotedPrice { unit.toDouble(), discount.toDouble() });
    }
    return context;
}

} // namespace

QuoteInCart::QuoteInCart(QuoteInCartContext context, QObject* parent)
    : QObject(parent)
    , m_services(std::move(context))
{
    // Changes that leave the lines alone are ignored, and so are all changes while neither a quote
    // nor a reservation is held. Otherwise each change of the lines ends in one of two ways:
    // forgetting both, or pricing the lines again.
    connect(&m_services.store, &PosStore::changed, this, [this](PosChanges what) {
        if (!(what & PosChange::Lines) || (!m_context && m_reservationId.isEmpty()))
            return;
        // A finished or cleared sale forgets its quote.
        if (m_services.store.state().lines.isEmpty()) {
            setContext(std::nullopt);
            m_reservationId.clear();
            return;
        }
        applyQuotedPrices();
    });
    restoreContext();
}

// Runs once, from the constructor, and expects the store to hold its restored lines by then: with
// an empty cart the stored quote is deleted. A storage error is logged and leaves the cart without
// a quote, so it can't stop the screen from being built.
void QuoteInCart::restoreContext()
{
    LocalStorage* storage = m_services.storage;
    if (!storage)
        return;
    try {
        // Only a cart restored with lines still has its quote; a stale record goes.
        if (m_services.store.state().lines.isEmpty()) {
            storage->removeItem(kQuoteInProgressKey);
            return;
        }
        const auto text = storage->getItem(kQuoteInProgressKey);
        if (!text)
            return;
        const QJsonDocument stored = QJsonDocument::fromJson(text->toUtf8());
        const auto context = contextFromRecord(deserializeQuotedPricing(stored.object()));
        if (!context) {
            qCWarning(lcQuoteCart) << "stored quote not readable; dropped";
            storage->removeItem(kQuoteInProgressKey);
            return;
        }
        // Assigned directly, since the stored copy is where it came from. No price is applied at
        // this point; the next change of the lines does that.
        m_context = context;
    } catch (const std::exception& error) {
        qCWarning(lcQuoteCart) << "stored quote not read:" << error.what();
    }
}

// Memory is updated before storage, so a failed write is only logged and the quote still prices
// the current cart. What is lost then is its survival across a restart. An empty context removes
// the key.
void QuoteInCart::setContext(std::optional<QuoteContext> context)
{
    m_context = std::move(context);
    LocalStorage* storage = m_services.storage;
    if (!storage)
        return;
    try {
        if (!m_context) {
            storage->removeItem(kQuoteInProgressKey);
            return;
        }
        const QJsonValue stored = serializeQuotedPricing(quoteContextRecord(*m_context));
        storage->setItem(
            kQuoteInProgressKey, QString::fromUtf8(QJsonDocument(stored.toObject()).toJson(QJsonDocument::Compact)));
    } catch (const std::exception& error) {
        qCWarning(lcQuoteCart) << "quote of the cart not stored:" << error.what();
    }
}

QuoteInCart::~QuoteInCart()
{
    // A load suspended in a co_await may resume after this object is gone. Ending the liveness
    // makes its watch report ended, and the load returns without touching a member.
    m_liveness.end();
}

// Forgets the quote alone: the reservation id stays, and discounts already put on lines are not
// taken back.
void QuoteInCart::clear()
{
    setContext(std::nullopt);
}

// Leaves the lines' prices as they are. The lines should already be in the cart, because a line
// change that finds it empty after this call drops both values again.
void QuoteInCart::restore(std::optional<QuoteContext> context, QString reservationId)
{
    m_context = std::move(context);
    m_reservationId = std::move(reservationId);
}

std::optional<QuoteReference> QuoteInCart::quoteReferenceForSale() const
{
    // These are the same expired and used conditions that stop applyQuotedPrices, so a sale
    // charged at list price does not refer to the quote.
    if (!m_context || m_context->quoteId.isEmpty() || m_context->expired || m_context->usadaEn)
        return std::nullopt;
    // One quoted product is enough. With a quote for A and B and a cart holding B and C, the
    // reference is given; with C alone it is not.
    for (const auto& line : m_services.store.state().lines) {
        if (m_context->byProduct.contains(line.productId))
            return QuoteReference { m_context->quoteId, m_context->quoteNumber };
    }
    return std::nullopt;
}

QCoro::Task<> QuoteInCart::loadQuoteIntoSale(documents::LoadedQuote loaded)
{
    // Taken before the first co_await and checked after each one, before any member is used. The
    // loaded quote is a by-value parameter, so the reference to it below stays valid across
    // suspensions.
    const auto watch = m_liveness.watch();
    const auto& quote = loaded.quote;
    auto& notices = m_services.notices;
    const QString number = quote.quoteNumber;

    // The customer is optional here. With no document, no match or a failed lookup, the products
    // still load and the store's current customer is left as it was.
    if (!quote.recipientDoc.trimmed().isEmpty()) {
        try {
            const documents::NewCustomer wanted { quote.recipientDoc, quote.recipientName };
            const auto customer = co_await documents::resolveOrCreateCustomer(m_services.customers, wanted);
            if (watch.ended())
                co_return;
            if (customer) {
                PosCustomer attached;
                attached.doc = customer->doc;
                attached.name = customer->name;
                attached.type = customer->type;
                attached.phone = customer->phone;
                attached.id = customer->id;
                attached.defaultDiscountPercent = customer->defaultDiscountPercent;
                attached.creditLimitUsd = customer->creditLimitUsd;
                attached.outstandingBalanceUsd = customer->outstandingBalanceUsd;
                attached.creditDays = customer->creditDays;
                m_services.store.attachCustomer(attached);
                if (customer->reactivado)
                    notices.info(documents::MSG_CLIENTE_REACTIVADO, 6s);
            }
        } catch (const std::exception& error) {
            qCWarning(lcQuoteCart) << "quote customer not attached:" << error.what();
        }
    }

    const bool expired = documents::isDateExpired(quote.validUntil, m_services.customers.clock.now());
    QStringList ids;
    for (const auto& item : quote.items) {
        if (!item.productId.isEmpty())
            ids.append(item.productId);
    }
    // A failed read is not fatal: products missing from this table are named to the cashier for
    // entry by hand further down.
    QHash<QString, CatalogItem> found;
    try {
        for (const auto& row : data::findLocalProductsByIds(m_services.customers.db, m_services.customers.clock, ids)) {
            const auto item = toCatalogItem(row, m_services.tax);
            found.insert(item.id, item);
        }
    } catch (const std::exception& error) {
        qCWarning(lcQuoteCart) << "quote products not read:" << error.what();
    }

    QuoteContext context;
    context.quoteId = quote.id;
    context.quoteNumber = number;
    context.authorizedByName = quote.discountAuthorizedByName;
    context.authorizedByUserId = quote.discountAuthorizedByUserId;
    context.expired = expired;
    context.usadaEn = loaded.usadaEn;
    QList<QPair<CatalogItem, double>> loadable;
    QStringList byHand;
    for (const auto& item : quote.items) {
        if (item.productId.isEmpty())
            continue;
        // Recorded before the checks below, so a product the cashier has to add by hand still
        // finds its quoted price when it enters. If a quote lists a product twice, the later price
        // replaces the earlier one.
        context.byProduct.insert(item.productId, QuotedPrice { item.unitPriceUsd, item.discountPercent });
        const auto product = found.constFind(item.productId);
        if (product == found.cend()) {
            byHand.append(item.description);
            continue;
        }
        // Prescription, controlled and antibiotic products are never picked automatically; they go
        // to the list for the cashier.
        if (product->requiresRx || product->isControlled || product->isAntibiotic) {
            byHand.append(product->name.isEmpty() ? item.description : product->name);
            continue;
        }
        // Whole units, at least one: 2.5 becomes 3, while 0.3 rounds to 0 and is raised to 1.
        loadable.append({ *product, std::max(1.0, std::round(item.quantity)) });
    }
    // Must come before the picks, so that the line changes they cause already find the prices. It
    // also replaces any quote loaded earlier.
    setContext(context);

    int added = 0;
    for (const auto& [product, quantity] : loadable) {
        PickOptions options;
        options.quantity = quantity;
        options.targetLocked = true;
        const QString id = product.id;
        const std::optional<CatalogItem> record = product;
        const auto picked = co_await m_services.entry.pickProduct(id, record, options);
        if (watch.ended())
            co_return;
        // A pick can end without a product, so the success notice counts what really entered and
        // not what the quote lists.
        if (picked)
            ++added;
    }
    // The picks may have found the cart empty before the first line: the quote holds for what came in.
    if (!m_context && added > 0)
        setContext(context);
    // Covers lines that entered while the context was missing and was only put back just above, as
    // well as quoted products that were in the cart before the load.
    applyQuotedPrices();

    if (added > 0)
        notices.success(u"Cotización %1 cargada · %2 producto(s) por escanear."_s.arg(number).arg(added), 6s);
    if (!byHand.isEmpty()) {
        // The promise about the price has to match applyQuotedPrices, which does nothing for an
        // expired or used quote.
        const QString tail = (expired || loaded.usadaEn)
            ? u"Entra a precio de lista."_s
            : u"Se le aplica igual el precio de %1 al entrar al ticket."_s.arg(number);
        notices.warning(u"Agréguelo a mano, va bajo récipe: %1. "_s.arg(byHand.join(u", "_s)) + tail, 14s);
    }
    // Told only when there is nothing to show for the load, for instance when no item carries a
    // product id. If some products wait to be added by hand, the warning above is enough.
    if (added == 0 && byHand.isEmpty())
        notices.error(u"Ningún producto de la cotización se pudo cargar."_s);
    // A quote that is both used and expired gets the first notice alone.
    if (loaded.usadaEn)
        notices.warning(documents::quoteAlreadyUsedMessage(*loaded.usadaEn), 12s);
    else if (expired)
        notices.warning(u"La cotización %1 está vencida: se cobra a precio de lista."_s.arg(number), 10s);
    emit loadEnded();
}

QCoro::Task<> QuoteInCart::loadReservationIntoSale(documents::Reservation reservation)
{
    const auto watch = m_liveness.watch();
    if (!reservation.customerDoc.trimmed().isEmpty()) {
        // Built from the reservation's own data before the lookup, so a failed or empty lookup
        // still attaches someone. This differs from a quote, which attaches nobody in that case.
        // The fallback name is also the one handed to the lookup.
        PosCustomer attached { reservation.customerDoc,
            reservation.customerName.isEmpty() ? u"Cliente"_s : reservation.customerName, u"Nuevo"_s };
        try {
            const documents::NewCustomer wanted { reservation.customerDoc, attached.name };
            const auto customer = co_await documents::resolveOrCreateCustomer(m_services.customers, wanted);
            if (watch.ended())
                co_return;
            if (customer) {
                attached = PosCustomer { customer->doc, customer->name, customer->type, customer->phone, customer->id,
                    customer->defaultDiscountPercent, customer->creditLimitUsd, customer->outstandingBalanceUsd,
                    customer->creditDays };
                if (customer->reactivado)
                    m_services.notices.info(documents::MSG_CLIENTE_REACTIVADO, 6s);
            }
        } catch (const std::exception& error) {
            qCWarning(lcQuoteCart) << "reservation customer not resolved:" << error.what();
        }
        m_services.store.attachCustomer(attached);
    }
    // Zero, negative and non-finite quantities become 1. Fractions are kept, unlike in a quote:
    // 2.5 stays 2.5.
    const double quantity = std::isfinite(reservation.quantity) && reservation.quantity > 0 ? reservation.quantity : 1;
    PickOptions options;
    options.quantity = quantity;
    // The same figure serves as request and as set-aside units: a reservation of 3 asks for 3 and
    // declares 3 reserved for this customer.
    options.apartadas = quantity;
    const QString id = reservation.productId;
    // Stays empty when the product is not found or the read fails; the pick is then tried with the
    // id alone.
    std::optional<CatalogItem> record;
    try {
        const auto rows = data::findLocalProductsByIds(m_services.customers.db, m_services.customers.clock, { id });
        if (!rows.isEmpty())
            record = toCatalogItem(rows.first(), m_services.tax);
    } catch (const std::exception& error) {
        qCWarning(lcQuoteCart) << "reserved product not read:" << error.what();
    }
    const auto picked = co_await m_services.entry.pickProduct(id, record, options);
    if (watch.ended())
        co_return;
    // Held only after the product has entered. Set any earlier, a line change that found the cart
    // still empty would have cleared it.
    if (picked)
        m_reservationId = reservation.id;
    emit loadEnded();
}

void QuoteInCart::applyQuotedPrices()
{
    // The flag stops recursion: setting a discount changes the store, whose signal can lead
    // straight back here while the loop is running.
    if (m_applying || !m_context || m_context->expired || m_context->usadaEn)
        return;
    m_applying = true;
    // A copy, because the loop changes the store's lines as it goes.
    const auto lines = m_services.store.state().lines;
    for (const auto& line : lines) {
        // A discount already on the line wins, whether the cashier gave it or an earlier pass did,
        // so repeated passes do not overwrite it.
        if (line.manualDiscount)
            continue;
        const auto quoted = m_context->byProduct.constFind(line.productId);
        if (quoted == m_context->byProduct.cend())
            continue;
        const double fraction = documents::quoteDiscountFraction(
            { line.unitPrice, false, quoted->unitPriceUsd, quoted->discountPercent });
        // With no positive discount to give, the line keeps its current price; a quote never
        // raises it.
        if (fraction <= 0)
            continue;
        // The discount is recorded under the person who authorised the quote, with the quote
        // number in its reason, so no PIN is asked for here.
        Authorization authorization;
        authorization.productId = line.productId;
        authorization.authorizedByUserId = m_context->authorizedByUserId;
        authorization.authorizedByName = m_context->authorizedByName;
        authorization.reason = quotedPriceReason(m_context->quoteNumber);
        m_services.store.setManualDiscount(fraction, authorization);
        m_services.notices.success(u"%1: se aplicó el precio de %2."_s.arg(line.name, m_context->quoteNumber),
            defaultNoticeDuration, u"cot-"_s + line.productId);
    }
    m_applying = false;
}

} // namespace talmir::pos
