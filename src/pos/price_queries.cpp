/*
 * Answers the till's questions about prices, promotions, lots, stock, clinical profiles and store
 * credit by combining the server with the local database. Single prices and lots come from the
 * local copy when offline or when it is fresh enough, and otherwise from the server, with the
 * local copy as fallback. Promotions try the local engine first, while profiles and credit ask the
 * server first and turn to local data only after a retryable error. JSON readers turn answers into
 * the records that local reads also produce. The public coroutines take their context by value,
 * since they outlive the call that starts them.
 */
#include "pos/price_queries.h"

#include "core/backend_client.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/json_fields.h"
#include "core/money.h"
#include "data/branches_repository.h"
#include "data/catalog_repository.h"
#include "data/lots_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/promotions_repository.h"
#include "data/settings_repository.h"
#include "pos/deadline.h"
#include "sync/connectivity.h"
#include "sync/freshness.h"
#include "sync/pull_json.h"
#include "sync/tax_settings.h"

#include <QJsonArray>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

// Shares its category name with price_checks.cpp, so one logging rule governs the messages of
// both.
Q_LOGGING_CATEGORY(lcPrices, "talmir.pos.prices")

const QString kUnreadableAnswer = u"El servidor respondió algo ilegible."_s;

bool online(const PosQueryContext& ctx)
{
    return ctx.connectivity.isCurrentlyOnline();
}

// The negated comparison rejects NaN along with zero and negative numbers; a value that is not a
// number gives none too.
std::optional<double> positive(const QJsonValue& value)
{
    const auto number = sync::numberOf(value);
    if (!number || !(*number > 0))
        return std::nullopt;
    return number;
}

// Only a value that is not an object is refused. The record may still lack a usable price, which
// normalizeResolvedPrice filters out later.
std::optional<PriceRecord> priceFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    PriceRecord price;
    price.productId = textField(o, u"productId"_s);
    price.priceUsd = sync::numberOf(o.value(u"priceUsd"_s));
    price.source = textField(o, u"source"_s);
    price.priceId = textField(o, u"priceId"_s);
    price.effectiveFrom = textField(o, u"effectiveFrom"_s);
    price.notes = textField(o, u"notes"_s);
    price.branchId = textField(o, u"branchId"_s);
    price.resolvedAt = textField(o, u"resolvedAt"_s);
    price.exchangeRateBcv = sync::numberOf(o.value(u"exchangeRateBcv"_s));
    // Left unset unless the server sends text, because an unset type is what makes
    // normalizeResolvedPrice look in the local products table.
    if (o.contains(u"taxType"_s) && o.value(u"taxType"_s).isString())
        price.taxType = o.value(u"taxType"_s).toString();
    return price;
}

data::LinePromotion promotionFromJson(const QJsonObject& o)
{
    data::LinePromotion promotion;
    promotion.promotionId = textField(o, u"promotionId"_s);
    promotion.promotionName = textField(o, u"promotionName"_s);
    promotion.type = textField(o, u"type"_s);
    // A promotion without this field counts as applicable; only a value that is present and falsy
    // turns it off.
    promotion.applicable = o.contains(u"applicable"_s) ? sync::truthy(o.value(u"applicable"_s)) : true;
    promotion.reason = textField(o, u"reason"_s);
    promotion.discountUsd = sync::numberOr(o.value(u"discountUsd"_s), 0);
    promotion.grossTotalUsd = sync::numberOr(o.value(u"grossTotalUsd"_s), 0);
    promotion.finalTotalUsd = sync::numberOr(o.value(u"finalTotalUsd"_s), 0);
    promotion.freeUnits = sync::numberOr(o.value(u"freeUnits"_s), 0);
    promotion.stackable = sync::truthy(o.value(u"stackable"_s));
    promotion.mode = textField(o, u"mode"_s);
    return promotion;
}

LotRecord lotFromJson(const QJsonObject& o)
{
    LotRecord lot;
    lot.id = textField(o, u"id"_s);
    lot.productId = textField(o, u"productId"_s);
    lot.branchId = textField(o, u"branchId"_s);
    lot.lotNumber = textField(o, u"lotNumber"_s);
    // Null becomes an empty string here and for the expiry date, matching what localLots produces
    // for NULL columns, so callers see one form from both sources.
    if (lot.lotNumber.isNull())
        lot.lotNumber = u""_s;
    lot.expirationDate = textField(o, u"expirationDate"_s);
    if (lot.expirationDate.isNull())
        lot.expirationDate = u""_s;
    lot.quantityAvailable = sync::numberOr(o.value(u"quantityAvailable"_s), 0);
    lot.status = textField(o, u"status"_s);
    const QString signal = textField(o, u"expirySignal"_s);
    // A lot without a signal is treated as GREEN, the same default as in localLots.
    lot.expirySignal = signal.isEmpty() ? u"GREEN"_s : signal;
    return lot;
}

// The path and query are copies owned by the coroutine frame, so callers may pass temporaries. The
// client is a reference and must stay alive until the request ends.
QCoro::Task<BackendResponse> getWith(BackendClient& client, QString path, QList<QPair<QString, QString>> query)
{
    RequestOptions options;
    options.query = std::move(query);
    co_return co_await client.get(path, options);
}

QCoro::Task<BackendResponse> postWith(
    BackendClient& client, QString path, QJsonObject body, std::chrono::milliseconds timeout)
{
    RequestOptions options;
    options.timeout = timeout;
    co_return co_await client.post(path, body, options);
}

// A missing product, a NULL column and a failed read all give none, so a caller cannot tell them
// apart; only the failure is logged.
std::optional<QString> localTaxType(db::Database& db, const QString& productId)
{
    try {
        const auto rows = db.select(u"SELECT tax_type FROM products WHERE id = ?"_s, { productId });
        if (rows.isEmpty() || rows.first().value(u"tax_type"_s).isNull())
            return std::nullopt;
        return rows.first().value(u"tax_type"_s).toString();
    } catch (const std::exception& error) {
        qCWarning(lcPrices) << "no se pudo leer el tipo de impuesto:" << error.what();
        return std::nullopt;
    }
}

} // namespace

std::optional<PriceRecord> localEffectivePrice(PosQueryContext ctx, const QString& productId, const QString& branchId)
{
    // Runs before the select so that a scheduled price already in force is the one read. If it
    // fails, the lookup goes on with the price as stored.
    try {
        data::aplicarPreciosQueEntraronEnVigencia(ctx.db, ctx.clock);
    } catch (const std::exception& error) {
        qCWarning(lcPrices) << "precios programados sin aplicar:" << error.what();
    }
    db::Rows rows;
    try {
        rows = ctx.db.select(
            u"SELECT id, current_price_usd, pmvp, tax_type FROM products WHERE id = ? LIMIT 1"_s, { productId });
    } catch (const std::exception& error) {
        qCWarning(lcPrices) << "no se pudo leer el precio local:" << error.what();
        return std::nullopt;
    }
    if (rows.isEmpty())
        return std::nullopt;
    const db::Row& row = rows.first();
    bool ok = false;
    const double price = row.value(u"current_price_usd"_s).toDouble(&ok);
    // NULL, non-numeric, infinite, zero and negative prices all count as no price, so a record
    // returned from here has a finite price above zero.
    if (row.value(u"current_price_usd"_s).isNull() || !ok || !std::isfinite(price) || price <= 0)
        return std::nullopt;
    PriceRecord record;
    record.productId = row.value(u"id"_s).toString();
    record.priceUsd = price;
    // The price comes from the product's own row, so the product id stands in as the price id. The
    // branch is only copied into the record and plays no part in the lookup.
    record.source = u"global"_s;
    record.priceId = record.productId;
    record.effectiveFrom = u""_s;
    record.branchId = branchId;
    record.resolvedAt = Clock::isoText(ctx.clock.now());
    // A null string is stored instead of leaving the field unset: it says the local table was
    // already consulted, and keeps normalizeResolvedPrice from querying it again.
    record.taxType = row.value(u"tax_type"_s).isNull() ? QString() : row.value(u"tax_type"_s).toString();
    return record;
}

// With sinCopia the shortcut through a fresh mirror is skipped, but the local price is still used
// when offline or when the server fails.
QCoro::Task<std::optional<PriceRecord>> getEffectivePrice(
    PosQueryContext ctx, QString productId, QString branchId, bool sinCopia)
{
    if (!online(ctx))
        co_return localEffectivePrice(ctx, productId, branchId);
    // A fresh mirror settles the matter only if it has a usable price; otherwise the server is
    // asked all the same.
    if (!sinCopia && ctx.freshness.alDia(u"products"_s, kProductsFreshMs)) {
        if (auto local = localEffectivePrice(ctx, productId, branchId))
            co_return local;
    }
    QList<QPair<QString, QString>> query;
    query.append({ u"productId"_s, productId });
    if (!branchId.isEmpty())
        query.append({ u"branchId"_s, branchId });
    try {
        const BackendResponse answer = co_await getWith(ctx.client, endpoints.prices.effective, query);
        // An empty answer means the server has no price for the product and is returned as such.
        // Falling back here would bring back a local price the server does not confirm.
        if (answer.data.isNull() || answer.data.isUndefined())
            co_return std::nullopt;
        if (auto price = priceFromJson(answer.data))
            co_return price;
        qCWarning(lcPrices) << "precio del servidor ilegible; se usa el local";
    } catch (const std::exception& error) {
        qCInfo(lcPrices) << "precio del servidor no disponible; se usa el local:" << error.what();
    }
    co_return localEffectivePrice(ctx, productId, branchId);
}

// Unlike getEffectivePrice, this has no local fallback: being offline, running out of time or
// getting an unreadable answer gives none. Used as a PriceQuestion, that none becomes SinRespuesta
// in recheckPricesBeforePrinting.
QCoro::Task<std::optional<QHash<QString, std::optional<ResolvedPrice>>>> resolvePrices(
    PosQueryContext ctx, QStringList productIds, QString branchId, std::chrono::milliseconds limit)
{
    QStringList ids;
    // Drops empty ids and repeats, keeping the order of first appearance, so a product on two cart
    // lines is asked once.
    for (const QString& id : std::as_const(productIds)) {
        if (!id.isEmpty() && !ids.contains(id))
            ids << id;
    }
    if (ids.isEmpty() || !online(ctx))
        co_return std::nullopt;
    QJsonObject body;
    body.insert(u"productIds"_s, QJsonArray::fromStringList(ids));
    if (!branchId.isEmpty())
        body.insert(u"branchId"_s, branchId);
    // The limit is set twice, as the request's own timeout and as the deadline on waiting for it.
    const auto answer
        = co_await withDeadline(postWith(ctx.client, endpoints.prices.resolverVarios, body, limit), limit);
    if (!answer || !answer->data.isObject())
        co_return std::nullopt;
    const QJsonValue precios = answer->data.toObject().value(u"precios"_s);
    if (!precios.isArray())
        co_return std::nullopt;
    QHash<QString, std::optional<ResolvedPrice>> prices;
    for (const QJsonValue& entryValue : precios.toArray()) {
        if (!entryValue.isObject())
            continue;
        const QJsonObject entry = entryValue.toObject();
        const QString productId = textField(entry, u"productId"_s);
        if (productId.isEmpty())
            continue;
        const auto price = positive(entry.value(u"priceUsd"_s));
        // The product is kept in the map without a price; repriceLines then leaves its line as it
        // was, just as for a product missing from the answer.
        if (!price) {
            prices.insert(productId, std::nullopt);
            continue;
        }
        ResolvedPrice resolved { *price, std::nullopt };
        // Without a tax type the rate stays empty, which repriceLines reads as no VAT change
        // rather than as a rate of zero.
        if (entry.contains(u"taxType"_s) && !entry.value(u"taxType"_s).isNull())
            resolved.vatRate = ctx.tax.vatRateOfClass(entry.value(u"taxType"_s).toString());
        prices.insert(productId, resolved);
    }
    co_return prices;
}

// Reduces a price record to price and VAT rate, or to none when the price is missing, not finite
// or not above zero.
std::optional<ResolvedPrice> normalizeResolvedPrice(
    PosQueryContext ctx, const QString& productId, const std::optional<PriceRecord>& record)
{
    if (!record || !record->priceUsd || !std::isfinite(*record->priceUsd) || !(*record->priceUsd > 0))
        return std::nullopt;
    std::optional<QString> taxType = record->taxType;
    // Only an unset type triggers the local lookup. A type that is set but null means it is known
    // to be absent, and the rate stays empty.
    if (!taxType)
        taxType = localTaxType(ctx.db, productId);
    ResolvedPrice resolved { *record->priceUsd, std::nullopt };
    if (taxType && !taxType->isNull())
        resolved.vatRate = ctx.tax.vatRateOfClass(*taxType);
    return resolved;
}

// One applicable local promotion is enough, even from a stale mirror. When none applies, the local
// list is final only if the mirror is fresh; otherwise the server is asked, because it may know
// newer promotions.
QCoro::Task<QList<data::LinePromotion>> findPromotionsForLine(PosQueryContext ctx, PromotionLineRequest request)
{
    try {
        data::PromotionLineQuery query;
        query.productId = request.productId;
        query.branchId = request.branchId;
        query.quantity = request.quantity;
        query.priceUsd = request.priceUsd;
        const QList<data::LinePromotion> local = data::findApplicablePromotions(ctx.db, ctx.clock, query);
        const bool found = std::any_of(
            local.cbegin(), local.cend(), [](const data::LinePromotion& promotion) { return promotion.applicable; });
        if (found || ctx.freshness.alDia(u"promotions"_s, kPromotionsFreshMs))
            co_return local;
    } catch (const std::exception& error) {
        // A failure of the local engine does not end the search: control goes on to the server
        // request below.
        qCWarning(lcPrices) << "[promos] engine local falló:" << error.what();
    }
    QList<QPair<QString, QString>> params;
    params.append({ u"productId"_s, request.productId });
    params.append({ u"quantity"_s, shortestDecimalText(request.quantity) });
    params.append({ u"priceUsd"_s, shortestDecimalText(request.priceUsd) });
    if (!request.branchId.isEmpty())
        params.append({ u"branchId"_s, request.branchId });
    // Starts empty, so local results that did not apply are not mixed in. There is no connectivity
    // test either: a failed request is logged and the line is left without promotions.
    QList<data::LinePromotion> promotions;
    try {
        const BackendResponse answer = co_await getWith(ctx.client, endpoints.promotions.applicable, params);
        const auto list = sync::listOrData(answer.data);
        if (list) {
            for (const QJsonValue& entry : *list) {
                if (entry.isObject())
                    promotions << promotionFromJson(entry.toObject());
            }
        }
    } catch (const std::exception& error) {
        qCInfo(lcPrices) << "promociones del servidor no disponibles:" << error.what();
    }
    co_return promotions;
}

QList<LotRecord> localLots(PosQueryContext ctx, const QString& productId, const QString& branchId)
{
    QList<LotRecord> lots;
    // Local lots are looked up by branch, so without one the list is empty, also when findFefoLots
    // falls back to this function.
    if (branchId.isEmpty())
        return lots;
    try {
        const db::Rows rows = data::findLocalLotsFefo(ctx.db, ctx.clock, productId, branchId);
        for (const db::Row& row : rows) {
            LotRecord lot;
            lot.id = row.value(u"id"_s).toString();
            lot.productId = row.value(u"product_id"_s).toString();
            lot.branchId = row.value(u"branch_id"_s).toString();
            lot.lotNumber = row.value(u"lot_number"_s).isNull() ? u""_s : row.value(u"lot_number"_s).toString();
            lot.expirationDate
                = row.value(u"expiration_date"_s).isNull() ? u""_s : row.value(u"expiration_date"_s).toString();
            lot.quantityAvailable = row.value(u"quantity_available"_s).toDouble();
            lot.status = row.value(u"status"_s).toString();
            const QString signal = row.value(u"expiry_signal"_s).toString();
            lot.expirySignal = signal.isEmpty() ? u"GREEN"_s : signal;
            lots << lot;
        }
    } catch (const std::exception& error) {
        qCWarning(lcPrices) << "no se pudieron leer los lotes locales:" << error.what();
        // Discards the lots read before the failure, so that a partial list is not taken for the
        // whole stock.
        lots.clear();
    }
    return lots;
}

// The quantity is optional, but without it, or without a branch, an online till cannot judge
// whether the mirror has enough and goes to the server.
QCoro::Task<QList<LotRecord>> findFefoLots(
    PosQueryContext ctx, QString productId, QString branchId, std::optional<double> quantity)
{
    if (!online(ctx))
        co_return localLots(ctx, productId, branchId);
    if (!branchId.isEmpty() && quantity && ctx.freshness.alDia(u"inventory_lots"_s, kLotsFreshMs)) {
        const QList<LotRecord> local = localLots(ctx, productId, branchId);
        // Asking for 2 units needs 7 in the mirror (2 + 5) and asking for 10 needs 20 (10 + 10);
        // with less, the server decides.
        double available = 0;
        for (const LotRecord& lot : local)
            available += lot.quantityAvailable;
        // A margin of at least 5 units: the mirror may lag behind sales at other tills.
        if (available >= *quantity + std::max(5.0, *quantity))
            co_return local;
    }
    QList<QPair<QString, QString>> params;
    params.append({ u"productId"_s, productId });
    params.append({ u"sellableOnly"_s, u"true"_s });
    if (!branchId.isEmpty())
        params.append({ u"branchId"_s, branchId });
    try {
        const BackendResponse answer = co_await getWith(ctx.client, endpoints.inventory.stockFefo, params);
        // An empty answer is taken as no lots at all, with no fallback, whereas an answer that is
        // not a list falls through to the local lots.
        if (answer.data.isNull() || answer.data.isUndefined())
            co_return QList<LotRecord> {};
        if (const auto list = sync::listOrData(answer.data)) {
            QList<LotRecord> lots;
            for (const QJsonValue& entry : *list) {
                if (entry.isObject())
                    lots << lotFromJson(entry.toObject());
            }
            co_return lots;
        }
        qCWarning(lcPrices) << "lotes del servidor ilegibles; se usan los locales";
    } catch (const std::exception& error) {
        qCInfo(lcPrices) << "lotes del servidor no disponibles; se usan los locales:" << error.what();
    }
    co_return localLots(ctx, productId, branchId);
}

QCoro::Task<QList<BranchStock>> stockInOtherBranches(PosQueryContext ctx, QString productId)
{
    QList<BranchStock> branches;
    try {
        QList<QPair<QString, QString>> params;
        params.append({ u"productId"_s, productId });
        params.append({ u"limit"_s, u"100"_s });
        const BackendResponse answer = co_await getWith(ctx.client, endpoints.inventory.stock, params);
        const auto list = sync::listOrData(answer.data);
        if (!list)
            co_return branches;
        for (const QJsonValue& entryValue : *list) {
            if (!entryValue.isObject())
                continue;
            const QJsonObject entry = entryValue.toObject();
            BranchStock stock;
            stock.branchId = textField(entry, u"branchId"_s);
            stock.quantity = sync::numberOr(entry.value(u"totalQuantity"_s), 0);
            // Drops entries that name no branch and those whose stock is zero, negative or NaN.
            if (stock.branchId.isEmpty() || !(stock.quantity > 0))
                continue;
            std::optional<data::LocalBranch> branch;
            // The local lookup only supplies the name. If it fails, the branch stays in the list
            // under the generic label instead of being lost.
            try {
                branch = data::findLocalBranch(ctx.db, stock.branchId);
            } catch (const std::exception&) { }
            stock.branchName = branch && !branch->name.isEmpty() ? branch->name : u"Sucursal"_s;
            branches << stock;
        }
    } catch (const std::exception& error) {
        qCInfo(lcPrices) << "stock de otras sucursales no disponible:" << error.what();
        // Entries gathered before the failure are discarded, so the result is either the whole
        // answer or empty.
        branches.clear();
    }
    // Largest stock first; the stable sort keeps the server's order among branches with equal
    // quantities.
    std::stable_sort(branches.begin(), branches.end(),
        [](const BranchStock& a, const BranchStock& b) { return a.quantity > b.quantity; });
    co_return branches;
}

QCoro::Task<ClinicalProfileAnswer> fetchClinicalProfile(PosQueryContext ctx, QString customerId)
{
    // The error is held so that it can be rethrown after the local copy has been tried.
    std::exception_ptr failure;
    try {
        const QString path = endpoints.customers.clinicalProfile(customerId);
        const BackendResponse answer = co_await getWith(ctx.client, path, QList<QPair<QString, QString>>());
        // Thrown inside the try block, so an unreadable answer goes through the same retryable
        // test as a failed request.
        if (!answer.data.isObject())
            throw ChainedError(kUnreadableAnswer);
        co_return ClinicalProfileAnswer { answer.data.toObject(), std::nullopt };
    } catch (...) {
        failure = std::current_exception();
    }
    // An error that is not retryable goes to the caller even if a local profile exists, so local
    // data does not hide the server's refusal.
    if (!isRetryableBackendError(failure))
        std::rethrow_exception(failure);
    std::optional<data::ClinicalProfile> local;
    try {
        local = data::getLocalClinicalProfile(ctx.db, ctx.clock, customerId);
    } catch (const std::exception& error) {
        qCWarning(lcPrices) << "no se pudo leer el perfil clínico local:" << error.what();
    }
    // The caller then sees the server's error, not the local read's, which was only logged.
    if (!local)
        std::rethrow_exception(failure);
    // One of the two members is filled: the server's JSON on success, the local profile here.
    co_return ClinicalProfileAnswer { {}, local };
}

// Corrects the balance with credit used and issued in local sales that are not yet synced. With a
// balance of 20, 5 issued and 8 used, the result is 17; with 5, 0 and 8 it is held at 0.
QCoro::Task<double> fetchStoreCreditBalance(PosQueryContext ctx, QString customerId)
{
    double used = 0;
    double issued = 0;
    // Each sum has its own try block, so a failure in one counts as 0 and leaves the other in
    // effect.
    try {
        used = data::sumUnsyncedStoreCreditUsd(ctx.db, customerId);
    } catch (const std::exception&) { }
    try {
        issued = data::sumUnsyncedStoreCreditIssuedUsd(ctx.db, customerId);
    } catch (const std::exception&) { }
    double balance = 0;
    std::exception_ptr failure;
    try {
        QList<QPair<QString, QString>> params;
        params.append({ u"customerId"_s, customerId });
        const BackendResponse answer = co_await getWith(ctx.client, endpoints.storeCredit.balance, params);
        const auto value
            = answer.data.isObject() ? sync::numberOf(answer.data.toObject().value(u"balanceUsd"_s)) : std::nullopt;
        if (!value)
            throw ChainedError(kUnreadableAnswer);
        balance = *value;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isRetryableBackendError(failure))
            std::rethrow_exception(failure);
        // The customer's stored credit replaces the server's figure after a retryable error. If
        // the customer is unknown or the read fails, the balance stays 0 and only the unsynced
        // amounts count.
        try {
            if (const auto customer = data::findLocalCustomerById(ctx.db, customerId))
                balance = customer->storeCreditUsd;
        } catch (const std::exception& error) {
            qCWarning(lcPrices) << "no se pudo leer el crédito a favor local:" << error.what();
        }
    }
    co_return roundCents(std::max(0.0, balance + issued - used));
}

// The customer id is part of the key, so each customer has a separate cache entry. Build keys
// through these functions, as any other spelling would refer to a different entry.
QueryKey clinicalProfileKey(const QString& customerId)
{
    return { u"clinical-profile"_s, customerId };
}

QueryKey storeCreditBalanceKey(const QString& customerId)
{
    return { u"store-credit-balance"_s, customerId };
}

QueryObserver* useClinicalProfileQuery(
    PosQueryContext ctx, const QString& customerId, QueryCache& cache, QObject* parent)
{
    // Captures copies, because the cache may run the read after this function has returned.
    const std::function<QCoro::Task<ClinicalProfileAnswer>()> read
        = [ctx, customerId]() -> QCoro::Task<ClinicalProfileAnswer> {
        co_return co_await fetchClinicalProfile(ctx, customerId);
    };
    QueryObserverOptions options;
    options.staleTime = std::chrono::milliseconds(60'000);
    // No retries, since the fetch has already tried the local profile for retryable errors; what
    // still fails is shown at once.
    options.retries = 0;
    // Without a customer the observer exists but does not fetch, so the caller need not treat an
    // empty id apart.
    options.enabled = !customerId.isEmpty();
    // The observer is handed to the given parent, which owns it under Qt's rules; with a null
    // parent the caller must delete it.
    return new QueryObserver(cache, clinicalProfileKey(customerId), QueryCache::erase(read), options, parent);
}

QueryObserver* useStoreCreditBalanceQuery(
    PosQueryContext ctx, const QString& customerId, QueryCache& cache, QObject* parent)
{
    const std::function<QCoro::Task<double>()> read
        = [ctx, customerId]() -> QCoro::Task<double> { co_return co_await fetchStoreCreditBalance(ctx, customerId); };
    QueryObserverOptions options;
    // Stale after 30 seconds, half the minute given to the clinical profile.
    options.staleTime = std::chrono::milliseconds(30'000);
    options.retries = 0;
    options.enabled = !customerId.isEmpty();
    return new QueryObserver(cache, storeCreditBalanceKey(customerId), QueryCache::erase(read), options, parent);
}

std::optional<double> lineDiscountCapPct(db::Database& db)
{
    try {
        const auto cap = data::getLocalSettingNumber(db, kSettingLineDiscountCap);
        // A cap of 0 is a real value and is returned, so callers must test for presence, not truth
        // of the number. A missing or negative setting gives none, as does a failed read.
        if (cap && *cap >= 0)
            return cap;
    } catch (const std::exception& error) {
        qCWarning(lcPrices) << "no se pudo leer el tope de descuento por línea:" << error.what();
    }
    return std::nullopt;
}

data::LinePromotionChoice choosePromotionForLine(
    const QList<data::LinePromotion>& promos, double gross, std::optional<double> lineCapPct, double quantity)
{
    // The namespace qualifier is required: this function has the same name and parameters, so an
    // unqualified call would also find it.
    return data::choosePromotionForLine(promos, gross, lineCapPct, quantity);
}

} // namespace talmir::pos
