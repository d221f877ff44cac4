#pragma once

// Prices, promotions, lots and stock as the sales screen needs them when a product is picked. Each
// has a local answer (the mirror) and a server answer; the rules here choose, so that selling never
// waits on a slow server and a fresh local mirror is preferred. Every query falls back and never
// blocks a sale.

#include "core/query_cache.h"
#include "data/customers_repository.h"
#include "data/promotion_combiner.h"
#include "pos/catalog_item.h"

#include <QHash>
#include <QJsonObject>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace talmir {
class BackendClient;
}
namespace talmir::sync {
class Connectivity;
class Freshness;
class TaxSettings;
} // namespace talmir::sync

namespace talmir::pos {

// How old a local table may be to be used without asking the server.
inline constexpr qint64 kProductsFreshMs = 3 * 60'000;
inline constexpr qint64 kLotsFreshMs = 3 * 60'000;
inline constexpr qint64 kPromotionsFreshMs = 12 * 60'000;
inline constexpr std::chrono::milliseconds kResolvePricesLimit { 4'000 };

inline const QString kSettingLineDiscountCap = QStringLiteral("promotions_max_line_discount_pct");

// What the queries work with; everything outlives the calls.
struct PosQueryContext
{
    db::Database& db;
    const Clock& clock;
    BackendClient& client;
    sync::Connectivity& connectivity;
    sync::Freshness& freshness;
    const sync::TaxSettings& tax;
};

// A price, with its VAT rate when the tax class is known.
struct ResolvedPrice
{
    double priceUsd = 0;
    std::optional<double> vatRate {};

    friend bool operator==(const ResolvedPrice&, const ResolvedPrice&) = default;
};

// Offline, or while the products were pulled less than 3 minutes ago (unless `sinCopia`), the local
// price; otherwise the server's, and the local one when the server fails.
QCoro::Task<std::optional<PriceRecord>> getEffectivePrice(
    PosQueryContext ctx, QString productId, QString branchId, bool sinCopia = false);

// The product's own price, scheduled prices applied first; none without a price above 0.
std::optional<PriceRecord> localEffectivePrice(PosQueryContext ctx, const QString& productId, const QString& branchId);

// The checkout's re-pricing of the whole cart on the server, within the limit: none offline, on a
// failure, an unreadable answer or when the limit passes.
QCoro::Task<std::optional<QHash<QString, std::optional<ResolvedPrice>>>> resolvePrices(PosQueryContext ctx,
    QStringList productIds, QString branchId, std::chrono::milliseconds limit = kResolvePricesLimit);

// A price record as a price, with the VAT of its tax class (read locally when the record has none).
std::optional<ResolvedPrice> normalizeResolvedPrice(
    PosQueryContext ctx, const QString& productId, const std::optional<PriceRecord>& record);

struct PromotionLineRequest
{
    QString productId {};
    QString branchId {};
    double quantity = 1;
    double priceUsd = 0;
};

// The local engine's answer when it finds a promotion, or finds none while the promotions were pulled
// less than 12 minutes ago; else the server's (empty on any failure).
QCoro::Task<QList<data::LinePromotion>> findPromotionsForLine(PosQueryContext ctx, PromotionLineRequest request);

// The product's sellable lots, first expiry first. Fresh local lots with a margin over the quantity
// are used as they are; otherwise the server's, and the local ones when it fails.
QCoro::Task<QList<LotRecord>> findFefoLots(
    PosQueryContext ctx, QString productId, QString branchId, std::optional<double> quantity = std::nullopt);
QList<LotRecord> localLots(PosQueryContext ctx, const QString& productId, const QString& branchId);

struct BranchStock
{
    QString branchId {};
    QString branchName {};
    double quantity = 0;

    friend bool operator==(const BranchStock&, const BranchStock&) = default;
};

// Branches that hold the product, most first; empty on any failure.
QCoro::Task<QList<BranchStock>> stockInOtherBranches(PosQueryContext ctx, QString productId);

// The server's clinical profile, or the locally kept one when the server cannot be reached.
struct ClinicalProfileAnswer
{
    QJsonObject online {};
    std::optional<data::ClinicalProfile> offline {};
};
QCoro::Task<ClinicalProfileAnswer> fetchClinicalProfile(PosQueryContext ctx, QString customerId);

// The store credit a customer can spend: the server's balance (the local one when it cannot be
// reached) plus credit issued and less credit used in sales not uploaded yet, never below 0.
QCoro::Task<double> fetchStoreCreditBalance(PosQueryContext ctx, QString customerId);

QueryKey clinicalProfileKey(const QString& customerId);
QueryKey storeCreditBalanceKey(const QString& customerId);

// The customer's clinical profile (a ClinicalProfileAnswer), fresh for 60 s, no retries; disabled
// without a customer id.
QueryObserver* useClinicalProfileQuery(
    PosQueryContext ctx, const QString& customerId, QueryCache& cache, QObject* parent);
// The store credit balance (a double), fresh for 30 s, no retries; disabled without a customer id.
QueryObserver* useStoreCreditBalanceQuery(
    PosQueryContext ctx, const QString& customerId, QueryCache& cache, QObject* parent);

// The per-line discount cap in percent; none when missing or negative.
std::optional<double> lineDiscountCapPct(db::Database& db);

// What a line's promotions give under the till's rule (the combiner of the local engine).
data::LinePromotionChoice choosePromotionForLine(
    const QList<data::LinePromotion>& promos, double gross, std::optional<double> lineCapPct, double quantity);

} // namespace talmir::pos

Q_DECLARE_METATYPE(talmir::pos::ClinicalProfileAnswer)
