#pragma once

// The sales screen's handlers behind the search box, the barcode scanner, the catalogue and the cart:
// adding a product with its price, promotion and lots; the barcode path; quantity changes against the
// stock, return and prescription caps; the offline sale without registered stock and the forced
// quantity, both with a supervisor's PIN; the manual discount; the guarded removal of a line; the
// record of lost sales; and the promotion of every line recomputed as the cart changes. The cart
// itself is the PosStore; this class decides what is asked of it and what the cashier is told.
//
// Flows await their questions (prompts) instead of opening dialogs, so the screen answers them with
// its dialogs and a test answers them from a script.

#include "core/liveness.h"
#include "payments/supervisor_prompt.h"
#include "pos/pos_store.h"
#include "pos/price_queries.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace talmir {
class Notices;
}

namespace talmir::pos {

// What to do once a sale without registered stock is authorised.
struct OverrideRetry
{
    enum class Kind {
        None,
        Pick, // add again
        Scan, // one scanned unit
        Qty, // set the quantity
    };
    Kind kind = Kind::None;
    double quantity = 0;
    bool scanned = false;
};

struct StockOverrideRequest
{
    QString productId {};
    QString productName {};
    double requested = 0;
    bool scanned = false;
    double stockLocal = 0;
    OverrideRetry retry {};
};

struct QuantityOverrideRequest
{
    QString productId {};
    QString name {};
    double quantity = 0; // the line's current quantity
    double cap = 0;
};

struct ForcedQuantity
{
    double quantity = 0;
    QString reason {};
};

enum class RecipeAnswer {
    Cancel,
    WithoutRecipe,
    WithRecipe,
};

struct DiscountRequest
{
    QString productId {};
    QString targetLabel {};
    double currentPercent = 0;
    double maxPercent = 0; // 0: none
    double promoPercent = 0;
    QString promoName {};
};

struct DiscountAnswer
{
    enum class Kind {
        Cancel,
        Apply,
        Clear,
    };
    Kind kind = Kind::Cancel;
    double percent = 0;
    QString reason {};
};

// The questions the handlers ask the cashier. An empty prompt counts as cancelled.
struct EntryPrompts
{
    std::function<QCoro::Task<bool>(CatalogItem)> confirmScanned {};
    std::function<QCoro::Task<RecipeAnswer>(CatalogItem)> recipeQuestion {};
    // The reason typed in the "sell without registered stock" dialog, none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(StockOverrideRequest)> sellWithoutStock {};
    std::function<QCoro::Task<std::optional<ForcedQuantity>>(QuantityOverrideRequest)> forceQuantity {};
    std::function<QCoro::Task<DiscountAnswer>(DiscountRequest)> manualDiscount {};
    payments::SupervisorPinPrompt supervisor {};
};

struct ProductEntryContext
{
    PosStore& store;
    PosQueryContext queries;
    Notices& notices;
    EntryPrompts prompts {};
    QString branchName {}; // "la sucursal" when empty
    // Facts of the shift for the lost-sale records; empty when unknown.
    std::function<QString()> cashSessionId {};
    std::function<QString()> userId {};
    // Something a prescription product needs that this till cannot do here yet; told as a notice.
    std::function<void(const CatalogItem&, double quantity)> prescriptionCapture {};
    // A supervisor's PIN was cancelled (or refused): the screen takes the cashier back to the search box.
    std::function<void()> pinCancelled {};
};

struct PickOptions
{
    std::optional<double> quantity {};
    bool confirmedRecipe = false;
    bool withRecipe = false;
    bool scanned = false;
    bool targetLocked = false;
    std::optional<double> apartadas {}; // units reserved for the customer
    bool localOnly = false; // price, lots and promotions from the mirror only (a scan never waits on the network)
};

class ProductEntry
{
public:
    explicit ProductEntry(ProductEntryContext context);
    ~ProductEntry();

    ProductEntry(const ProductEntry&) = delete;
    ProductEntry& operator=(const ProductEntry&) = delete;

    // What the search box and the catalogue show now: a pick looks there first.
    void setCurrentResults(const QList<CatalogItem>& items);
    // While a checkout runs nothing is added and the cart does not move.
    void setCheckoutRunning(bool running) { m_checkoutRunning = running; }
    bool checkoutRunning() const { return m_checkoutRunning; }

    QCoro::Task<std::optional<CatalogItem>> pickProduct(
        QString productId, std::optional<CatalogItem> record = std::nullopt, PickOptions options = {});
    QCoro::Task<> scan(QString code);

    QCoro::Task<> increment(QString productId);
    QCoro::Task<> decrement(QString productId);
    QCoro::Task<> setQuantity(QString productId, double quantity);
    // Removes at once in return mode, else behind the supervisor's PIN. True when removed.
    QCoro::Task<bool> removeLine(QString productId);

    // The cart's request to force a scan-required line's quantity.
    QCoro::Task<> forceQuantity(QString productId);
    QCoro::Task<> requestDiscount(QString productId);

    // Offline only: the sale without registered stock, behind the PIN. True when it was offered.
    QCoro::Task<bool> offerStockOverride(StockOverrideRequest request);

    void recordLostSale(
        const QString& productId, const QString& productName, double requested, double available, double unitPriceUsd);

    // Each line's promotion recomputed; a run overtaken by a newer one writes nothing.
    QCoro::Task<> recomputePromotions();

private:
    // A line that only scans may count: tells the cashier how to change it instead of doing nothing.
    bool scanLockedNotice(const QString& productId);
    QCoro::Task<std::optional<data::SupervisorAuthorization>> askPin(QString reason, QString permission);
    QCoro::Task<> runRetry(StockOverrideRequest request);
    QCoro::Task<std::optional<CatalogItem>> addPriced(CatalogItem product, double quantity, PickOptions options);
    std::optional<CatalogItem> findProduct(const QString& productId, const std::optional<CatalogItem>& record) const;
    bool isOnline() const;
    QString branchLabel() const;

    ProductEntryContext m_context;
    QHash<QString, CatalogItem> m_results;
    bool m_checkoutRunning = false;
    quint64 m_promotionRun = 0;
    Liveness m_liveness;
};

// "3 × Producto" above one unit, "Producto" for one.
QString unitsAndName(double units, const QString& name);

} // namespace talmir::pos
