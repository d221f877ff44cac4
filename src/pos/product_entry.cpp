/*
 * Turns what the cashier does (picking, scanning, changing quantities, discounting, removing) into
 * changes of the cart in the PosStore. A pick goes through pickProduct for the checks and the
 * recipe question, then addPriced for price, lots and promotion, and ends in the store or in the
 * prescription capture. When stock stops an action, offerStockOverride may ask for a reason and a
 * supervisor PIN, and runRetry then repeats the action through the same public methods. The
 * methods are coroutines that can outlive the object while a dialog is open, so after such a wait
 * they check a liveness watch before touching members. Pointers to lines are looked up again after
 * a wait, because the cart may have changed meanwhile.
 */
#include "pos/product_entry.h"

#include "core/backend_client.h"
#include "core/endpoints.h"
#include "core/formatters.h"
#include "core/notices.h"
#include "data/catalog_repository.h"
#include "data/promotions_repository.h"
#include "data/settings_repository.h"
#include "pos/catalog_item.h"
#include "sync/connectivity.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcEntry, "talmir.pos.entry")

const QString kRemoveReason = u"eliminar un ítem del carrito"_s;
const QString kPermLineRemove = u"pos.line.remove"_s;
// One permission covers three actions: a manual discount, a quantity forced without the reader and
// a sale without recorded stock.
const QString kPermDiscountOverride = u"pos.discount.override"_s;
// Read from the local settings by requestDiscount, as a percentage; a value of 0 or less is
// ignored.
const QString kSettingMaxManualDiscount = u"pos_max_manual_discount_pct"_s;

QString qty(double value)
{
    return formatDecimal(value, 0, 3);
}

QString productOrDefault(const QString& name)
{
    return name.isEmpty() ? u"un producto"_s : name;
}

// The task is started and dropped, so the body is taken by value to live in the coroutine's own
// frame, and exceptions end here because no caller awaits the result to see them. The client must
// outlive the request.
QCoro::Task<> postLostSale(BackendClient* client, QJsonObject body)
{
    try {
        co_await client->post(endpoints.lostSales.record, body);
    } catch (const std::exception& error) {
        qCInfo(lcEntry) << "lost sale not recorded:" << error.what();
    }
}

// A prescription cap: the line has authorised units and the cap does not go beyond them.
bool isPrescriptionCap(const PosLine* line, double cap)
{
    // A null line gives false, so callers can pass the result of findLine unchecked.
    return line && line->prescriptionAuthorizedQty && cap <= *line->prescriptionAuthorizedQty;
}

} // namespace

QString unitsAndName(double units, const QString& name)
{
    return units > 1 ? qty(units) + u" × "_s + name : name;
}

ProductEntry::ProductEntry(ProductEntryContext context)
    : m_context(std::move(context))
{ }

ProductEntry::~ProductEntry()
{
    // Coroutines still waiting on a dialog or the server see their watch ended when they resume,
    // and leave without using the destroyed members.
    m_liveness.end();
}

// Replaces the earlier results completely; if an id comes twice, the later item wins.
void ProductEntry::setCurrentResults(const QList<CatalogItem>& items)
{
    m_results.clear();
    for (const CatalogItem& item : items)
        m_results.insert(item.id, item);
}

bool ProductEntry::isOnline() const
{
    return m_context.queries.connectivity.isCurrentlyOnline();
}

QString ProductEntry::branchLabel() const
{
    return m_context.branchName.isEmpty() ? u"la sucursal"_s : m_context.branchName;
}

// Looks first in the results on screen, then in the store's catalog, and last at the record the
// caller brought, which counts only if its id matches. The answer is a copy, so new search results
// cannot change it while a dialog is open.
std::optional<CatalogItem> ProductEntry::findProduct(
    const QString& productId, const std::optional<CatalogItem>& record) const
{
    if (const auto shown = m_results.constFind(productId); shown != m_results.cend())
        return *shown;
    if (const CatalogItem* cached = findCatalogItem(m_context.store.state(), productId))
        return *cached;
    if (record && record->id == productId)
        return record;
    return std::nullopt;
}

// Gives an authorization only when the prompt returned a valid one. A cancelled prompt, one that
// throws and an invalid answer all come back as none, so callers test just the optional.
QCoro::Task<std::optional<data::SupervisorAuthorization>> ProductEntry::askPin(QString reason, QString permission)
{
    // With no supervisor prompt set, the action is refused and pinCancelled is not called, since
    // no dialog was shown.
    if (!m_context.prompts.supervisor)
        co_return std::nullopt;
    const payments::PinRequest request { reason, permission };
    std::optional<data::SupervisorAuthorization> answer;
    try {
        answer = co_await m_context.prompts.supervisor(request);
    } catch (const std::exception& error) {
        qCWarning(lcEntry) << "supervisor PIN failed:" << error.what();
    }
    if (answer && !answer->valid)
        answer.reset();
    if (!answer && m_context.pinCancelled)
        m_context.pinCancelled();
    co_return answer;
}

// Returns the item when at least its line reached the cart, and none when it was refused,
// cancelled, failed or handed to the prescription capture. A product that needs the recipe
// question passes through here twice, the second time with the answer in its options.
QCoro::Task<std::optional<CatalogItem>> ProductEntry::pickProduct(
    QString productId, std::optional<CatalogItem> record, PickOptions options)
{
    const auto watch = m_liveness.watch();
    // The cart must not change under a running checkout; the other entry points make the same test
    // before they act.
    if (m_checkoutRunning)
        co_return std::nullopt;
    const auto found = findProduct(productId, record);
    if (!found) {
        m_context.notices.error(u"Producto no disponible."_s);
        co_return std::nullopt;
    }
    const CatalogItem product = *found;
    if (!product.hasPrice) {
        m_context.notices.error(
            product.name + u" no tiene precio publicado: no se puede vender hasta que se le asigne uno."_s, 8s);
        co_return std::nullopt;
    }
    // The multiplier is read before any dialog opens, so changing it while the question is on
    // screen does not alter this pick.
    const double quantity = options.quantity ? *options.quantity : double(m_context.store.multiplier());

    // Antibiotics and controlled products skip this question because addPriced sends them to the
    // prescription capture whatever the answer would be.
    if (product.requiresRx && !product.isAntibiotic && !product.isControlled && !options.confirmedRecipe
        && !options.withRecipe) {
        // Cancel is the starting value, so without a prompt the product is not sold unasked.
        RecipeAnswer answer = RecipeAnswer::Cancel;
        if (m_context.prompts.recipeQuestion)
            answer = co_await m_context.prompts.recipeQuestion(product);
        if (watch.ended() || answer == RecipeAnswer::Cancel)
            co_return std::nullopt;
        // The second pass carries the fixed quantity and one flag that stops the question from
        // coming up again: confirmedRecipe sells without a recipe, withRecipe leads to the
        // capture. The product goes along as the record, so it is still found if the results have
        // changed.
        PickOptions again = options;
        again.quantity = quantity;
        (answer == RecipeAnswer::WithoutRecipe ? again.confirmedRecipe : again.withRecipe) = true;
        co_return co_await pickProduct(productId, product, again);
    }

    try {
        co_return co_await addPriced(product, quantity, options);
    } catch (const std::exception& error) {
        qCWarning(lcEntry) << "handlePickProduct failed:" << error.what();
    }
    // A notice is shown only while the object lives, since the failure may arrive after it was
    // destroyed.
    if (!watch.ended())
        m_context.notices.error(u"No se pudo agregar el producto. Reinténtelo."_s);
    co_return std::nullopt;
}

// Gathers price, lots and promotion, builds the priced item from them, then either hands it to the
// prescription capture or tries to add it to the store. The rest handles what the store answered:
// refused, added in part, or added in full.
QCoro::Task<std::optional<CatalogItem>> ProductEntry::addPriced(
    CatalogItem product, double quantity, PickOptions options)
{
    const auto watch = m_liveness.watch();
    PosQueryContext ctx = m_context.queries;
    const QString branchId = m_context.store.options().branchId;
    const PosLine* existing = findLine(m_context.store.state(), product.id);
    // Copied to a number now, because the line pointer may no longer be valid after the waits
    // below.
    const double inCart = existing ? existing->quantity : 0;

    PricedItemInput input;
    input.base = product;
    QList<data::LinePromotion> promotions;
    // The local path never waits on the server, which keeps scanning quick.
    if (options.localOnly) {
        input.resolvedPrice = localEffectivePrice(ctx, product.id, branchId);
        input.lots = localLots(ctx, product.id, branchId);
        data::PromotionLineQuery query;
        query.productId = product.id;
        query.branchId = branchId;
        query.quantity = quantity;
        query.priceUsd = product.price;
        // A promotion that cannot be read must not stop the sale: the list stays empty and the
        // product goes on without one. Errors from the price or the lots are not caught here and
        // end in pickProduct's notice.
        try {
            promotions = data::findApplicablePromotions(ctx.db, ctx.clock, query);
        } catch (const std::exception& error) {
            qCInfo(lcEntry) << "local promotions not read:" << error.what();
        }
    } else {
        // The three questions run side by side; each falls back to the mirror on its own.
        const PromotionLineRequest promotionRequest { product.id, branchId, quantity, product.price };
        // The lots must cover the whole line, not just this addition: with 2 in the cart and 3
        // more picked, lots for 5 are asked for.
        const std::optional<double> lotQuantity = inCart + quantity;
        // A QCoro task starts when it is called, so all three are created before the first
        // co_await. Awaiting each call directly would add up the waits: answers taking 1, 2 and 3
        // seconds would need 6 in all instead of about 3.
        auto priceTask = getEffectivePrice(ctx, product.id, branchId);
        auto lotsTask = findFefoLots(ctx, product.id, branchId, lotQuantity);
        auto promotionsTask = findPromotionsForLine(ctx, promotionRequest);
        input.resolvedPrice = co_await priceTask;
        input.lots = co_await lotsTask;
        promotions = co_await promotionsTask;
        if (watch.ended())
            co_return std::nullopt;
    }
    // The first applicable promotion in the order received is taken; the discounts are not
    // compared.
    for (const data::LinePromotion& promotion : std::as_const(promotions)) {
        if (promotion.applicable) {
            input.promo = promotion;
            break;
        }
    }
    CatalogItem item = pricedCatalogItem(input);
    // These units count as available for this pick, so they must be added before the store checks
    // the stock: 3 in stock and 2 apartadas allow 5.
    if (options.apartadas)
        item.stock += *options.apartadas;

    // Such an item is not added here: it needs a customer with an id, because the recipe is linked
    // to one, and then goes to the capture. An item both controlled and antibiotic gets the
    // message for controlled products.
    if (item.isControlled || item.isAntibiotic || options.withRecipe) {
        const auto& customer = m_context.store.state().customer;
        if (!customer || customer->id.isEmpty()) {
            m_context.notices.error(item.isControlled
                    ? item.name + u" es controlado: asocie un cliente registrado al ticket para vincular la récipe."_s
                    : item.isAntibiotic ? item.name
                        + u" es antibiótico y exige récipe verde: asocie un cliente al ticket para vincularla."_s
                                        : u"Para registrar la récipe, asocie un cliente al ticket primero."_s);
            co_return std::nullopt;
        }
        if (m_context.prescriptionCapture)
            m_context.prescriptionCapture(item, quantity);
        co_return std::nullopt;
    }

    AddRequest request;
    request.quantity = quantity;
    request.scanned = options.scanned;
    request.targetLocked = options.targetLocked;
    const AddOutcome outcome = m_context.store.tryAddProduct(item, request);
    if (!outcome.ok) {
        // Both refusals for lack of stock may be lifted by a supervisor, and the retry then
        // repeats the pick with the same quantity and scan flag. Other reasons skip the offer.
        if (outcome.reason == u"agotado" || outcome.reason == u"sin-cupo") {
            StockOverrideRequest offer { item.id, item.name, quantity, options.scanned, item.stock,
                { OverrideRetry::Kind::Pick, quantity, options.scanned } };
            const bool opened = co_await offerStockOverride(offer);
            // Once the dialog was opened, accepted or not, the cashier knows about the shortage,
            // so neither a second notice nor a lost sale follows.
            if (watch.ended() || opened)
                co_return std::nullopt;
        }
        // Only a product with nothing left is recorded as a lost sale, with 0 available. For
        // "sin-cupo" the cashier just gets a warning with the cart and stock figures.
        if (outcome.reason == u"agotado") {
            const QString detail = input.lots.isEmpty() ? u"0 lotes con stock disponible en %1."_s.arg(branchLabel())
                                                        : u"Lotes encontrados pero sin unidades disponibles."_s;
            m_context.notices.error(item.name + u" sin stock · "_s + detail);
            recordLostSale(item.id, item.name, quantity, 0, item.price);
        } else if (outcome.reason == u"sin-cupo") {
            m_context.notices.warning(u"Stock máximo alcanzado para %1 (en carrito %2 / disponible %3)."_s.arg(
                item.name, qty(outcome.current), qty(outcome.stock)));
        } else {
            m_context.notices.error(u"Producto no disponible."_s);
        }
        co_return std::nullopt;
    }
    // The store added part of the request. The retry sets the total of the line, not the
    // difference: with 4 in the cart, 5 requested and 2 added, the line is at 6, 3 are missing and
    // the retry asks for 9.
    if (outcome.capped) {
        const double missing = outcome.requested - outcome.added;
        OverrideRetry retry;
        // A product with a barcode that was picked by hand gets no quantity retry, because its
        // units are to be counted by the reader.
        if (!(item.hasBarcode && !options.scanned))
            retry = { OverrideRetry::Kind::Qty, outcome.finalQty + missing, options.scanned };
        const StockOverrideRequest offer { item.id, item.name, outcome.requested, options.scanned, item.stock, retry };
        const bool opened = co_await offerStockOverride(offer);
        // The item is returned even here, because part of the request is already in the cart.
        if (watch.ended() || opened)
            co_return item;
        m_context.notices.warning(u"Solicitó %1 × %2, sólo había %3 disponibles. Carrito: %4."_s.arg(
            qty(outcome.requested), item.name, qty(outcome.added), qty(outcome.finalQty)));
        recordLostSale(item.id, item.name, outcome.requested, outcome.added, item.price);
        co_return item;
    }
    // A product with a barcode counts only what passes the reader: say so, or the line at 0 looks broken.
    const PosLine* added = findLine(m_context.store.state(), item.id);
    if (added && added->scanRequired && !options.scanned && outcome.added <= 0) {
        m_context.notices.info(u"%1 está en el ticket: escanee cada unidad con el lector. Para poner la cantidad "
                               "sin escanear, Enter sobre la línea (requiere supervisor)."_s.arg(item.name),
            std::chrono::milliseconds(6'000), u"cart-product-added"_s);
        co_return item;
    }
    m_context.notices.success(unitsAndName(outcome.added, item.name) + u" añadido al ticket."_s, defaultNoticeDuration,
        u"cart-product-added"_s);
    co_return item;
}

// The code is looked up in the local mirror. A product already in the cart gains one unit at once,
// with no new price lookup; a new one must be confirmed and then goes through pickProduct.
QCoro::Task<> ProductEntry::scan(QString code)
{
    const auto watch = m_liveness.watch();
    const QString trimmed = code.trimmed();
    // A reader that sends only Enter gives nothing to look up.
    if (trimmed.isEmpty() || m_checkoutRunning)
        co_return;
    PosQueryContext ctx = m_context.queries;
    PosStore& store = m_context.store;
    std::optional<CatalogItem> item;
    try {
        const auto row = data::findLocalProductByBarcode(ctx.db, ctx.clock, trimmed, store.options().branchId);
        if (!row) {
            m_context.notices.error(u"Código %1 no encontrado en el catálogo."_s.arg(trimmed));
            co_return;
        }
        item = toCatalogItem(*row, ctx.tax);
    } catch (const std::exception& error) {
        qCWarning(lcEntry) << "barcode lookup failed:" << error.what();
        m_context.notices.error(u"No se pudo leer el código."_s);
        co_return;
    }

    if (const PosLine* line = findLine(store.state(), item->id)) {
        const double cap = store.lineLimit(item->id);
        const QString name = line->name;
        // The test includes the unit being scanned: with 3 in the line and a cap of 3, 4 is over
        // the cap and the scan stops here.
        if (line->quantity + 1 > cap) {
            if (line->prescriptionAuthorizedQty && cap >= *line->prescriptionAuthorizedQty) {
                m_context.notices.warning(u"El récipe sólo autoriza %1 unidad(es) de %2."_s.arg(qty(cap), name));
                co_return;
            }
            // The retry carries quantity 0 because runRetry does not use it for a scan: it adds
            // one unit under the limit it reads at that moment.
            const StockOverrideRequest offer { item->id, name, line->quantity + 1, true, cap,
                { OverrideRetry::Kind::Scan, 0, true } };
            const bool opened = co_await offerStockOverride(offer);
            if (watch.ended() || opened)
                co_return;
            m_context.notices.warning(u"No hay más %1 para agregar (disponible %2)."_s.arg(name, qty(cap)));
            co_return;
        }
        store.scanUnit(item->id, cap);
        // The line is looked up again to show the quantity the store really holds. With a target
        // the notice shows progress, such as "2 de 5".
        const PosLine* now = findLine(store.state(), item->id);
        const double units = now ? now->quantity : line->quantity + 1;
        const QString text = now && now->targetQuantity
            ? u"%1 · %2 de %3"_s.arg(name, qty(units), qty(*now->targetQuantity))
            : u"%1 · %2"_s.arg(name, qty(units));
        m_context.notices.message(text, 1500ms, u"scan-"_s + item->id);
        co_return;
    }

    // Without a confirmation prompt this stays false, and a product not yet in the cart is not
    // added.
    bool confirmed = false;
    if (m_context.prompts.confirmScanned)
        confirmed = co_await m_context.prompts.confirmScanned(*item);
    if (watch.ended() || !confirmed)
        co_return;
    PickOptions options;
    options.scanned = true;
    options.localOnly = true;
    co_await pickProduct(item->id, item, options);
}

QCoro::Task<> ProductEntry::increment(QString productId)
{
    const auto watch = m_liveness.watch();
    PosStore& store = m_context.store;
    if (m_checkoutRunning)
        co_return;
    if (scanLockedNotice(productId))
        co_return;
    // The store applies its own limit; an outcome that is not capped needs no message. The line is
    // looked up again afterwards because this call may have changed it.
    const QuantityOutcome outcome = store.increment(productId);
    if (!outcome.capped)
        co_return;
    const bool returnMode = store.state().returnMode.active;
    const PosLine* line = findLine(store.state(), productId);
    const bool prescription = isPrescriptionCap(line, outcome.cap);
    // A return limit and a prescription limit are firm, so no supervisor override is offered for
    // them. For stock, the retry sets the wanted total: at a cap of 4, it asks setQuantity for 5.
    if (!returnMode && !prescription) {
        const StockOverrideRequest offer { productId, line ? line->name : QString(), outcome.desired, false,
            outcome.cap, { OverrideRetry::Kind::Qty, outcome.desired, false } };
        const bool opened = co_await offerStockOverride(offer);
        if (watch.ended() || opened)
            co_return;
    }
    m_context.notices.warning(returnMode ? u"Tope de devolución: %1."_s.arg(qty(outcome.cap))
            : prescription               ? u"El récipe sólo autoriza %1 unidad(es)."_s.arg(qty(outcome.cap))
                                         : u"Stock máximo: %1."_s.arg(qty(outcome.cap)));
}

// Returns true when the quantity buttons must stay blocked, and has then already told the cashier
// why. Returns are exempt.
bool ProductEntry::scanLockedNotice(const QString& productId)
{
    const PosState& state = m_context.store.state();
    const PosLine* line = findLine(state, productId);
    if (!line || !line->scanRequired || state.returnMode.active)
        return false;
    m_context.notices.info(u"%1 se cuenta con el lector: escanee cada unidad. Para cambiar la cantidad sin "
                           "escanear, Enter sobre la línea (requiere supervisor)."_s.arg(line->name),
        std::chrono::milliseconds(6'000), u"scan-locked-"_s + productId);
    return true;
}

QCoro::Task<> ProductEntry::decrement(QString productId)
{
    PosStore& store = m_context.store;
    if (m_checkoutRunning)
        co_return;
    const PosLine* line = findLine(store.state(), productId);
    if (!line)
        co_return;
    // A line counted by the reader cannot be lowered by hand from 3 to 2, but at 1 it passes,
    // because the next step is a removal with its own PIN.
    if (line->quantity > 1 && scanLockedNotice(productId))
        co_return;
    // In a sale, going below one unit means taking the line out, which needs a supervisor. In a
    // return the store lowers the quantity directly.
    if (!store.state().returnMode.active && line->quantity <= 1) {
        co_await removeLine(productId);
        co_return;
    }
    store.decrement(productId);
}

// Sets the total of a line, not an addition. It is also the retry for a quantity override, and
// does not test the reader lock itself.
QCoro::Task<> ProductEntry::setQuantity(QString productId, double quantity)
{
    const auto watch = m_liveness.watch();
    PosStore& store = m_context.store;
    if (m_checkoutRunning || !findLine(store.state(), productId))
        co_return;
    // NaN needs the explicit test, since it is not <= 0 by comparison and would otherwise reach
    // the store. Zero, negative and infinite values also count as a removal.
    if (!std::isfinite(quantity) || quantity <= 0) {
        co_await removeLine(productId);
        co_return;
    }
    const QuantityOutcome outcome = store.setQty(productId, quantity);
    if (!outcome.capped || outcome.desired <= 0)
        co_return;
    const bool returnMode = store.state().returnMode.active;
    const PosLine* line = findLine(store.state(), productId);
    const bool prescription = isPrescriptionCap(line, outcome.cap);
    if (!returnMode && !prescription) {
        const StockOverrideRequest offer { productId, line ? line->name : QString(), outcome.desired, false,
            outcome.cap, { OverrideRetry::Kind::Qty, outcome.desired, false } };
        const bool opened = co_await offerStockOverride(offer);
        if (watch.ended() || opened)
            co_return;
    }
    const QString head = u"Solicitado %1, ajustado a %2 "_s.arg(qty(outcome.desired), qty(outcome.applied));
    m_context.notices.warning(head
        + (returnMode          ? u"(máximo a devolver %1)."_s.arg(qty(outcome.cap))
                : prescription ? u"(el récipe autoriza %1)."_s.arg(qty(outcome.cap))
                               : u"(stock %1)."_s.arg(qty(outcome.cap))));
}

// True means the line was removed or, in a return, set to 0. False covers a running checkout, an
// unknown line and a refused PIN, and leaves the cart as it was.
QCoro::Task<bool> ProductEntry::removeLine(QString productId)
{
    const auto watch = m_liveness.watch();
    PosStore& store = m_context.store;
    if (m_checkoutRunning || !findLine(store.state(), productId))
        co_return false;
    if (store.state().returnMode.active) {
        // A return keeps every line of the sale: taking one out means none of its units come back.
        store.setQty(productId, 0);
        co_return true;
    }
    const auto authorization = co_await askPin(kRemoveReason, kPermLineRemove);
    if (watch.ended() || !authorization)
        co_return false;
    store.remove(productId);
    m_context.notices.success(u"Ítem eliminado (autorizado por supervisor)."_s);
    co_return true;
}

// Asks for the quantity and its reason first and for the PIN second, so the supervisor approves a
// finished request. The typed reason is stored with the authorization; the PIN dialog shows a text
// of its own.
QCoro::Task<> ProductEntry::forceQuantity(QString productId)
{
    const auto watch = m_liveness.watch();
    PosStore& store = m_context.store;
    const PosLine* line = findLine(store.state(), productId);
    if (!line || m_checkoutRunning || !m_context.prompts.forceQuantity)
        co_return;
    // Name and limit are copied before the dialogs, because the line pointer must not be used
    // after them. The limit passed to the store is therefore the one the cashier was shown.
    const QuantityOverrideRequest request { productId, line->name, line->quantity, store.lineLimit(productId) };
    const auto typed = co_await m_context.prompts.forceQuantity(request);
    if (watch.ended() || !typed)
        co_return;
    const QString reason = u"forzar la cantidad de %1 sin escanear"_s.arg(productOrDefault(request.name));
    const auto authorization = co_await askPin(reason, kPermDiscountOverride);
    // The line may have left the cart while the dialogs were open, so it is looked up once more
    // before the change.
    if (watch.ended() || !authorization || !findLine(store.state(), productId))
        co_return;
    Authorization who;
    who.productId = productId;
    who.authorizedByUserId = authorization->userId;
    who.authorizedByName = authorization->fullName;
    who.reason = typed->reason;
    store.overrideQty(productId, typed->quantity, request.cap, who);
    m_context.notices.warning(
        u"%1: cantidad forzada a %2 sin escanear. Queda registrado."_s.arg(request.name, qty(typed->quantity)), 6s);
}

QCoro::Task<> ProductEntry::requestDiscount(QString productId)
{
    const auto watch = m_liveness.watch();
    PosStore& store = m_context.store;
    const PosLine* line = findLine(store.state(), productId);
    if (!line || store.state().returnMode.active || m_checkoutRunning || !m_context.prompts.manualDiscount)
        co_return;
    DiscountRequest request;
    request.productId = productId;
    request.targetLabel = line->name;
    // The store keeps discounts as fractions and the dialog works in percent: 0.15 is shown as 15.
    request.currentPercent = line->manualDiscount ? *line->manualDiscount * 100 : 0;
    // Rounded to two decimals: a fraction of 0.12346 becomes 1234.6, rounds to 1235 and is shown
    // as 12.35.
    request.promoPercent = std::floor(line->promoDiscount * 100 * 100 + 0.5) / 100;
    request.promoName = line->promoName;
    try {
        const auto maximum = data::getLocalSettingNumber(m_context.queries.db, kSettingMaxManualDiscount);
        // A missing, zero or unreadable maximum leaves the request's default in place, so the
        // dialog still opens.
        if (maximum && *maximum > 0)
            request.maxPercent = *maximum;
    } catch (const std::exception& error) {
        qCInfo(lcEntry) << "manual discount maximum not read:" << error.what();
    }
    const DiscountAnswer answer = co_await m_context.prompts.manualDiscount(request);
    if (watch.ended() || !findLine(store.state(), productId))
        co_return;
    // Taking a discount away needs no PIN; only applying one does.
    if (answer.kind == DiscountAnswer::Kind::Clear) {
        store.clearManualDiscount(productId);
        m_context.notices.success(u"Descuento manual quitado."_s);
        co_return;
    }
    if (answer.kind != DiscountAnswer::Kind::Apply)
        co_return;
    // Back to a fraction and held between 0 and 1: 15 gives 0.15 and 120 gives 1. The text for the
    // supervisor rounds to a whole percent, so 12.5 reads as 13.
    const double fraction = std::clamp(answer.percent / 100, 0.0, 1.0);
    const QString reason = u"aplicar un descuento manual de %1%"_s.arg(qint64(std::floor(answer.percent + 0.5)));
    const auto authorization = co_await askPin(reason, kPermDiscountOverride);
    if (watch.ended() || !authorization || !findLine(store.state(), productId))
        co_return;
    Authorization who;
    // setManualDiscount gets no product id of its own; the authorization tells it which line to
    // change.
    who.productId = productId;
    who.authorizedByUserId = authorization->userId;
    who.authorizedByName = authorization->fullName;
    who.reason = answer.reason.trimmed();
    store.setManualDiscount(fraction, who);
    m_context.notices.success(u"Descuento manual aplicado (autorizado por supervisor)."_s);
}

// True means the dialog was opened, whatever came of it, and callers then stay silent. False means
// no override was offered, so the caller must give its own warning.
QCoro::Task<bool> ProductEntry::offerStockOverride(StockOverrideRequest request)
{
    const auto watch = m_liveness.watch();
    // Online the server's stock holds; only without a connection may a supervisor vouch for the shelf.
    if (isOnline() || !m_context.prompts.sellWithoutStock)
        co_return false;
    const auto motivo = co_await m_context.prompts.sellWithoutStock(request);
    if (watch.ended() || !motivo)
        co_return true;
    const QString reason = u"Sin stock registrado: "_s + motivo->trimmed();
    const auto authorization = co_await askPin(reason, kPermDiscountOverride);
    if (watch.ended() || !authorization)
        co_return true;
    Authorization who;
    who.productId = request.productId;
    who.authorizedByUserId = authorization->userId;
    who.authorizedByName = authorization->fullName;
    who.reason = motivo->trimmed();
    // The authorization must be in the store before the retry, or the retry would meet the same
    // stock limit again.
    m_context.store.authorizeStockOverride(request.productId, who);
    m_context.notices.warning(
        request.productName + u": se vende sin stock registrado. Queda anotado quién autorizó."_s, 6s);
    if (m_context.store.hasStockOverride(request.productId))
        co_await runRetry(request);
    co_return true;
}

// Repeats the stopped action once the override is in place, using the details kept in the request.
QCoro::Task<> ProductEntry::runRetry(StockOverrideRequest request)
{
    PosStore& store = m_context.store;
    switch (request.retry.kind) {
    case OverrideRetry::Kind::None:
        break;
    case OverrideRetry::Kind::Pick: {
        // No record is passed, so the product must still be in the results or the store's catalog.
        // The fixed quantity keeps the multiplier from being applied anew, and a scanned pick
        // stays on the local path as it did the first time.
        PickOptions options;
        options.quantity = request.retry.quantity;
        options.scanned = request.retry.scanned;
        options.localOnly = request.retry.scanned;
        co_await pickProduct(request.productId, std::nullopt, options);
        break;
    }
    case OverrideRetry::Kind::Scan:
        // The limit is read again here, because the cap in the request dates from before the
        // override.
        store.scanUnit(request.productId, store.lineLimit(request.productId));
        break;
    case OverrideRetry::Kind::Qty:
        co_await setQuantity(request.productId, request.retry.quantity);
        break;
    }
}

// Builds the record from the store and the context at this moment and sends it without waiting.
// Without a branch nothing is sent.
void ProductEntry::recordLostSale(
    const QString& productId, const QString& productName, double requested, double available, double unitPriceUsd)
{
    const PosStoreOptions& options = m_context.store.options();
    if (options.branchId.isEmpty())
        return;
    const auto& customer = m_context.store.state().customer;
    const QString session = m_context.cashSessionId ? m_context.cashSessionId() : QString();
    // Terminal, cash session and customer are sent as null when unknown, while userId is left out
    // altogether.
    QJsonObject body { { u"branchId"_s, options.branchId }, { u"productId"_s, productId },
        { u"productName"_s, productName }, { u"requestedQuantity"_s, requested }, { u"availableQuantity"_s, available },
        { u"unitPriceUsd"_s, unitPriceUsd }, { u"source"_s, u"pos_out_of_stock"_s },
        { u"terminalId"_s, options.terminalId.isEmpty() ? QJsonValue() : QJsonValue(options.terminalId) },
        { u"cashSessionId"_s, session.isEmpty() ? QJsonValue() : QJsonValue(session) },
        { u"customerId"_s, customer && !customer->id.isEmpty() ? QJsonValue(customer->id) : QJsonValue() } };
    const QString user = m_context.userId ? m_context.userId() : QString();
    if (!user.isEmpty())
        body.insert(u"userId"_s, user);
    // Never awaited: a lost-sale record must not hold the cashier up.
    postLostSale(&m_context.queries.client, body);
}

// Works out the promotions of every line from the local mirror, using each line's whole quantity.
// Returns are left alone.
QCoro::Task<> ProductEntry::recomputePromotions()
{
    PosStore& store = m_context.store;
    const PosState& state = store.state();
    if (state.returnMode.active)
        co_return;
    const quint64 run = ++m_promotionRun;
    PosQueryContext ctx = m_context.queries;
    std::optional<double> cap;
    try {
        cap = lineDiscountCapPct(ctx.db);
    } catch (const std::exception& error) {
        qCInfo(lcEntry) << "line discount cap not read:" << error.what();
    }
    // Changes are collected first and applied after the loop, so the store does not alter the
    // lines while they are being walked.
    QList<act::SetLinePromo> changes;
    for (const PosLine& line : state.lines) {
        // Each line has its own try: one that fails keeps its present promotion and the others are
        // still worked out.
        try {
            data::PromotionLineQuery query;
            query.productId = line.productId;
            query.branchId = store.options().branchId;
            query.quantity = line.quantity;
            query.priceUsd = line.unitPrice;
            const auto promotions = data::findApplicablePromotions(ctx.db, ctx.clock, query);
            const auto choice
                = pos::choosePromotionForLine(promotions, line.unitPrice * line.quantity, cap, line.quantity);
            act::SetLinePromo promo;
            promo.productId = line.productId;
            // With a fraction of 0 the ids, name and free units stay empty, so a promotion that no
            // longer applies is cleared from the line.
            promo.discount = choice.fraction;
            if (choice.fraction > 0) {
                for (const auto& chosen : choice.chosen)
                    promo.promotionIds << chosen.promotionId;
                promo.promotionId = promo.promotionIds.value(0);
            }
            promo.promoName = choice.fraction > 0 ? choice.promoName : QString();
            promo.promoFreeUnits = choice.fraction > 0 ? choice.freeUnits : 0;
            // Discounts are compared with a small tolerance, so rounding noise such as 0.1 against
            // 0.1000000001 causes no change in the store. The other fields must match exactly.
            const bool differs = std::abs(promo.discount - line.promoDiscount) > 1e-6
                || promo.promotionId != line.promotionId || promo.promotionIds != line.promotionIds
                || promo.promoName != line.promoName || promo.promoFreeUnits != line.promoFreeUnits;
            if (differs)
                changes << promo;
        } catch (const std::exception& error) {
            qCInfo(lcEntry) << "promotion of a line skipped:" << error.what();
        }
    }
    if (run != m_promotionRun)
        co_return;
    for (const auto& change : std::as_const(changes))
        store.setLinePromo(change);
}

} // namespace talmir::pos
