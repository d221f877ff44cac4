/*
 * Keeps the sale in progress and turns the screen's calls into actions for reduce, so that cart,
 * customer, payments and returns change along one path. dispatch compares the state before and
 * after an action; afterChange then recomputes the totals, saves at once or on a zero-delay timer,
 * rewrites the parked list if asked and emits changed with flags for what differed. Rate, payment
 * methods, options and multiplier live beside the state, and their setters signal without going
 * through reduce. Parked sales belong to a terminal and are written back once they have been
 * loaded for it. Sales that are restored or recovered pass the same validation first.
 */
#include "pos/pos_store.h"

#include "core/query_cache.h"
#include "data/payment_methods_repository.h"
#include "platform/clock.h"
#include "pos/parked_sale.h"
#include "pos/pos_json.h"
#include "pos/pos_persistence.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace talmir::pos {

namespace {

Q_LOGGING_CATEGORY(lcStore, "talmir.pos.store")

const QString kNoProduct = u"no-product"_s;
const QString kAgotado = u"agotado"_s;
const QString kSinCupo = u"sin-cupo"_s;

// dispatch compares this count before and after a change of customer to find out whether
// prescription lines went away.
qsizetype prescriptionLines(const QList<PosLine>& lines)
{
    return std::count_if(
        lines.cbegin(), lines.cend(), [](const PosLine& line) { return !line.prescriptionItemId.isEmpty(); });
}

// The identity that travelled with a parked sale; without a context the recovered sale gets none.
std::optional<SaleIdentity> identityIn(const std::optional<QJsonObject>& context)
{
    if (!context)
        return std::nullopt;
    return saleIdentityFromJson(context->value(u"identidad"_s));
}

std::optional<ChangeOutAttempt> attemptIn(const std::optional<QJsonObject>& context)
{
    if (!context)
        return std::nullopt;
    return changeOutAttemptFromJson(context->value(u"intentoDeVuelto"_s));
}

// Empty both when the product has no line and when its line carries no authorised amount; the
// callers then let the stock alone set the cap.
std::optional<double> lineAuthorized(const PosState& state, const QString& productId)
{
    const PosLine* line = findLine(state, productId);
    return line ? line->prescriptionAuthorizedQty : std::nullopt;
}

// 0 for a product not yet in the cart, so a first add and a later one share the same arithmetic.
double unitsInCart(const PosState& state, const QString& productId)
{
    const PosLine* line = findLine(state, productId);
    return line ? line->quantity : 0;
}

} // namespace

// The order matters: the state is loaded before the totals are computed from it, and the parked
// list comes last because reading it dispatches an action on that state.
PosStore::PosStore(PosStoreContext context, PosStoreOptions options, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_options(std::move(options))
{
    // The sale left by the last run is held to the rules of what is typed: what fails them is dropped and
    // the cashier is told, never charged as it stood.
    const LoadedSale loaded = loadCheckedPosState(m_context.storage, restoreRules());
    m_state = loaded.state;
    m_saveTimer.setSingleShot(true);
    // With an interval of 0 the timer fires once control returns to the event loop, so several
    // changes made in one handler end in a single write.
    m_saveTimer.setInterval(0);
    connect(&m_saveTimer, &QTimer::timeout, this, &PosStore::flush);
    // The unreadable text wins over the report. A write is scheduled when something was dropped,
    // so the stored sale matches the corrected one; an unreadable sale by itself schedules none.
    if (loaded.report.any() || loaded.unreadable) {
        const QString text = loaded.unreadable ? kUnreadableSaleText : restoreNoticeText(loaded.report);
        if (loaded.report.any())
            m_saveTimer.start();
        // Told once the screen is up, not while it is being built.
        QTimer::singleShot(0, this, [this, text] {
            if (m_context.notifyWarning)
                m_context.notifyWarning(text);
            else if (m_context.notifyError)
                m_context.notifyError(text);
        });
    }
    recomputeTotals();
    loadParked();
}

// Maps each active payment method's code to whether it applies IGTF. Without a database, or when
// the read throws, the rules come back with no methods and the restore still goes on.
RestoreRules PosStore::restoreRules() const
{
    RestoreRules rules;
    if (!m_context.db)
        return rules;
    try {
        for (const auto& method : data::findActiveLocalPaymentMethods(*m_context.db))
            rules.methods.insert(method.code, method.appliesIgtf);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "medios de pago no leídos al restaurar la venta:" << error.what();
    }
    return rules;
}

// A pending timer cannot fire once the store is gone, so the write it stood for is done here.
PosStore::~PosStore()
{
    if (m_saveTimer.isActive())
        flush();
}

bool PosStore::isPayable() const
{
    // The namespace prefix selects the free function; without it the name would resolve to this
    // member, which takes no arguments.
    return pos::isPayable(m_totals, m_state.lines, m_state.returnMode.active);
}

QList<PosLine> PosStore::unscannedLines() const
{
    return pos::unscannedLines(m_state.lines, m_state.returnMode.active);
}

void PosStore::setOptions(const PosStoreOptions& options)
{
    // Both comparisons must be made before m_options is overwritten, and the work they lead to
    // must come after, since recomputeTotals and loadParked read the new options.
    const bool terminalChanged = options.terminalId != m_options.terminalId;
    const bool igtfChanged = options.percibeIgtf != m_options.percibeIgtf;
    m_options = options;
    if (igtfChanged)
        afterChange({}, false);
    if (terminalChanged)
        loadParked();
}

// An unchanged rate returns without a signal. A new one passes empty flags to afterChange: the
// totals are redone and announced, but nothing is written, as the rate is not part of PosState.
void PosStore::setRate(std::optional<double> rate)
{
    if (rate == m_rate)
        return;
    m_rate = rate;
    afterChange({}, false);
}

// Unlike the rate setters this does not compare with the old list, so each call recomputes the
// totals and emits changed.
void PosStore::setPaymentMethods(const QList<PaymentMethodConfig>& methods)
{
    m_methods = methods;
    afterChange({}, false);
}

void PosStore::setIgtfRate(double cachedIgtfRate)
{
    if (cachedIgtfRate == m_igtfRate)
        return;
    m_igtfRate = cachedIgtfRate;
    afterChange({}, false);
}

// Compares the state part by part. Some flags cover several fields: Invoices includes the counter,
// and Identity includes the change-out attempt and its result. A new field of PosState needs a
// flag here, and a place in the stored set of afterChange if it must be saved.
PosChanges PosStore::diff(const PosState& before) const
{
    PosChanges what;
    if (!(m_state.lines == before.lines))
        what |= PosChange::Lines;
    if (!(m_state.customer == before.customer))
        what |= PosChange::Customer;
    if (!(m_state.payments == before.payments))
        what |= PosChange::Payments;
    if (!(m_state.suspendedTickets == before.suspendedTickets))
        what |= PosChange::Suspended;
    if (!(m_state.returnMode == before.returnMode))
        what |= PosChange::ReturnMode;
    if (!(m_state.stockOverrides == before.stockOverrides))
        what |= PosChange::StockOverrides;
    if (!(m_state.catalog == before.catalog))
        what |= PosChange::Catalog;
    if (!(m_state.customerDb == before.customerDb))
        what |= PosChange::Customers;
    if (!(m_state.invoicesDb == before.invoicesDb) || m_state.invoiceCounter != before.invoiceCounter)
        what |= PosChange::Invoices;
    if (!(m_state.saleIdentity == before.saleIdentity) || !(m_state.changeOutAttempt == before.changeOutAttempt)
        || !(m_state.changeOutResult == before.changeOutResult))
        what |= PosChange::Identity;
    if (!(m_state.changeChoice == before.changeChoice))
        what |= PosChange::Change;
    return what;
}

// The single way into reduce. When the action changed nothing it returns false before any totals,
// write or signal; otherwise the copy taken beforehand tells which parts differ.
bool PosStore::dispatch(const PosAction& action)
{
    const PosState before = m_state;
    if (!reduce(m_state, action))
        return false;
    const PosChanges what = diff(before);
    // A list just read from the table needs no writing back; a reset of the screen leaves the parked
    // sales of the till in their table (they may hold money).
    const bool saveParked = what.testFlag(PosChange::Suspended)
        && !std::holds_alternative<act::HydrateSuspended>(action) && !std::holds_alternative<act::Reset>(action);
    afterChange(what, saveParked);
    // Only another customer drops prescription lines; a sale registered, cleared or parked does not.
    const bool customerChange
        = std::holds_alternative<act::SetCustomer>(action) || std::holds_alternative<act::RegisterCustomer>(action);
    // Emitted after changed, so listeners have already been told of the new lines when this
    // arrives.
    if (customerChange && prescriptionLines(m_state.lines) < prescriptionLines(before.lines))
        emit prescriptionLinesDropped();
    return true;
}

// Totals come first so that a listener of changed reads figures that match the new state. The
// signal comes last, after an immediate write and after the parked list has been saved.
void PosStore::afterChange(PosChanges what, bool saveParked)
{
    recomputeTotals();
    constexpr auto stored = PosChange::Lines | PosChange::Customer | PosChange::Payments | PosChange::ReturnMode
        | PosChange::StockOverrides | PosChange::Invoices | PosChange::Identity | PosChange::Change;
    // Adding a product starts the timer, while adding a payment saves on the spot. That save holds
    // the whole state, so it also carries line changes still waiting for the timer. Changes to the
    // catalog, the cached customers or the parked list alone cause no write here.
    if (what & (PosChange::Identity | PosChange::Payments)) {
        // Money and the sale's identity are written before anything else happens.
        flush();
    } else if (what & stored) {
        m_saveTimer.start();
    }
    if (saveParked)
        this->saveParked();
    // Totals is added even to empty flags, which is how a new rate or IGTF setting reaches the
    // screen.
    emit changed(what | PosChange::Totals);
}

// The totals are derived from the state, the rate, the methods and the options together; whatever
// changes one of these has to end up here, or m_totals goes stale.
void PosStore::recomputeTotals()
{
    SaleTotalsInput input;
    input.lines = m_state.lines;
    input.payments = m_state.payments;
    input.returnMode = m_state.returnMode.active;
    input.rate = m_rate;
    input.percibeIgtf = m_options.percibeIgtf;
    input.methods.reserve(m_methods.size());
    for (const auto& method : std::as_const(m_methods))
        input.methods << igtfMethodInfoOf(method);
    input.igtfRate = m_igtfRate;
    m_totals = computeSaleTotals(input);
}

void PosStore::flush()
{
    // This write covers whatever the timer was waiting to save, so the pending one is cancelled.
    m_saveTimer.stop();
    savePosState(m_context.storage, m_state);
}

// Readiness is withdrawn before the read and given back after it. With a database but no terminal
// the list stays not ready until setOptions brings a terminal id; with no database there is
// nothing to read and it is ready at once.
void PosStore::loadParked()
{
    m_suspendedReady = false;
    emit changed(PosChange::SuspendedReady);
    if (m_context.db && !m_options.terminalId.isEmpty()) {
        QList<ParkedSale> sales = loadParkedSales(*m_context.db, m_context.clock, m_options.terminalId);
        // Newest first; sales with the same creation time keep the order in which they were read.
        std::stable_sort(sales.begin(), sales.end(),
            [](const ParkedSale& a, const ParkedSale& b) { return a.createdAt > b.createdAt; });
        dispatch(act::HydrateSuspended { sales });
    } else if (m_context.db) {
        return; // wait for the terminal
    }
    m_suspendedReady = true;
    emit changed(PosChange::SuspendedReady);
}

// Replaces all of the terminal's rows with the list in memory. It must therefore not run before
// loadParked has finished: a list not yet read would overwrite the rows still in the table.
void PosStore::saveParked()
{
    if (!m_suspendedReady || !m_context.db || m_options.terminalId.isEmpty() || m_options.branchId.isEmpty())
        return;
    QList<data::SuspendedTicket> rows;
    const ParkedRowContext rowContext { m_options.branchId, m_options.cashierName, m_options.terminalId };
    for (const ParkedSale& sale : std::as_const(m_state.suspendedTickets))
        rows << toParkedRow(sale, rowContext);
    try {
        data::replaceSuspendedTickets(*m_context.db, m_context.clock, m_options.terminalId, rows);
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "no se pudo guardar la lista de ventas parqueadas:" << error.what();
        if (m_context.notifyError)
            m_context.notifyError(kParkedSaveFailedText);
        // The list in memory stays as it is, and the next change to it sends the whole list again.
        // The cache and the snapshots are left alone because the table did not take the new rows.
        return;
    }
    // Dropped after the write, so that the next read of this key is made from the new rows.
    if (m_context.cache)
        m_context.cache->invalidate(parkedMoneyKey(m_options.terminalId));
    if (m_context.uploadSnapshots)
        m_context.uploadSnapshots();
}

double PosStore::lineLimit(const QString& productId) const
{
    return pos::lineLimit(m_state, productId);
}

bool PosStore::hasStockOverride(const QString& productId) const
{
    return m_state.stockOverrides.contains(productId);
}

// Looks ahead without moving the counter: at 41 it gives "42", and again "42" until the counter
// changes.
QString PosStore::peekNextInvoiceId() const
{
    return QString::number(m_state.invoiceCounter + 1);
}

// Fractions are cut, so 2.9 becomes 2. Anything below 1, infinite or not a number is ignored and
// the current multiplier stays.
void PosStore::setMultiplier(double n)
{
    if (!std::isfinite(n) || n < 1)
        return;
    // The cap is applied while the value is still a double, since converting one too large for an
    // int is undefined.
    const int value = int(std::min<double>(std::floor(n), kMaxMultiplier));
    if (value == m_multiplier)
        return;
    m_multiplier = value;
    emit changed(PosChange::Multiplier);
}

void PosStore::clearMultiplier()
{
    resetMultiplier();
}

// Back to 1, with a signal only if it was something else. The add methods call it after a success
// and after most refusals, so a multiplier serves one product.
void PosStore::resetMultiplier()
{
    if (m_multiplier == 1)
        return;
    m_multiplier = 1;
    emit changed(PosChange::Multiplier);
}

QString PosStore::nowIso() const
{
    return Clock::isoText(m_context.clock.now());
}

// The context may supply its own generator; otherwise a random UUID is written without braces.
QString PosStore::newUuid() const
{
    if (m_context.newUuid)
        return m_context.newUuid();
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Adds a product the caller already holds, whether or not the catalog knows it. With stock 10, 8
// in the cart and 5 requested, final is 10, added is 2 and the outcome is capped. A refusal leaves
// the cart untouched and gives its reason.
AddOutcome PosStore::tryAddProduct(const CatalogItem& item, const AddRequest& request)
{
    AddOutcome outcome;
    outcome.productName = item.name;
    // A positive quantity in the request takes precedence over the multiplier.
    outcome.requested = request.quantity > 0 ? request.quantity : m_multiplier;
    // Leaves before the multiplier is reset, so during a return it keeps its value.
    if (m_state.returnMode.active) {
        outcome.reason = kNoProduct;
        return outcome;
    }
    const double current = unitsInCart(m_state, item.id);
    const bool override = hasStockOverride(item.id);
    outcome.current = current;
    if (item.stock <= 0 && !override) {
        resetMultiplier();
        outcome.reason = kAgotado;
        return outcome;
    }
    // A product with a barcode that was not scanned does not count yet: it passes the quota check
    // even with no room left, its request goes to the reducer uncut, and the outcome reports 0
    // units added.
    const bool countsNow = !item.hasBarcode || request.scanned;
    double cap = override ? kMaxSafeInteger : item.stock;
    // The line keeps what its prescription authorises: what the cart would refuse is no success.
    const std::optional<double> authorized
        = request.authorizedQty ? request.authorizedQty : lineAuthorized(m_state, item.id);
    // An amount in the request goes before the one on the line. With stock 10, 3 authorised and 2
    // in the cart, a request for 5 adds 1.
    if (authorized)
        cap = std::min(cap, *authorized);
    const double final = std::min(current + outcome.requested, cap);
    const double added = final - current;
    // added can be negative when the cart already exceeds the cap: 5 in the cart with stock 3
    // gives -2. That is refused, so an add does not lower the line.
    if (added <= 0 && countsNow) {
        resetMultiplier();
        outcome.reason = kSinCupo;
        outcome.stock = item.stock;
        return outcome;
    }
    // The reducer ignores products it does not know, so the item has to be in the catalog before
    // the add is dispatched.
    cacheProducts({ item });
    act::Add add;
    add.productId = item.id;
    add.quantityToAdd = countsNow ? added : outcome.requested;
    add.scanned = request.scanned;
    add.targetLocked = request.targetLocked;
    add.prescriptionItemId = request.prescriptionItemId;
    add.prescriptionAuthorizedQty = request.authorizedQty;
    // The time is recorded together with the authorising user, or not at all.
    if (!request.authorizingUserId.isEmpty()) {
        add.authorizedByUserId = request.authorizingUserId;
        add.at = nowIso();
    }
    dispatch(add);
    resetMultiplier();
    outcome.ok = true;
    outcome.added = countsNow ? added : 0;
    outcome.finalQty = countsNow ? final : current;
    outcome.capped = countsNow && added < outcome.requested;
    outcome.stock = item.stock;
    return outcome;
}

// The same arithmetic as tryAddProduct for a product found in the catalog by id. The request is
// the multiplier, and the units count whether or not the product has a barcode.
AddOutcome PosStore::tryAdd(const QString& productId)
{
    AddOutcome outcome;
    outcome.requested = m_multiplier;
    const CatalogItem* item = findCatalogItem(m_state, productId);
    if (m_state.returnMode.active) {
        outcome.reason = kNoProduct;
        return outcome;
    }
    if (!item) {
        resetMultiplier();
        outcome.reason = kNoProduct;
        return outcome;
    }
    outcome.productName = item->name;
    const double current = unitsInCart(m_state, productId);
    const bool override = hasStockOverride(productId);
    outcome.current = current;
    if (item->stock <= 0 && !override) {
        resetMultiplier();
        outcome.reason = kAgotado;
        return outcome;
    }
    double cap = override ? kMaxSafeInteger : item->stock;
    if (const auto authorized = lineAuthorized(m_state, productId))
        cap = std::min(cap, *authorized);
    const double final = std::min(current + outcome.requested, cap);
    const double added = final - current;
    // item points into the catalog held by m_state, so the stock is copied before dispatch can
    // change that state.
    outcome.stock = item->stock;
    if (added <= 0) {
        resetMultiplier();
        outcome.reason = kSinCupo;
        return outcome;
    }
    act::Add add;
    add.productId = productId;
    add.quantityToAdd = added;
    dispatch(add);
    resetMultiplier();
    outcome.ok = true;
    outcome.added = added;
    outcome.finalQty = final;
    outcome.capped = added < outcome.requested;
    return outcome;
}

// The outcome is worked out before the dispatch, not read back from the line. At 3 units with a
// limit of 3, desired is 4, applied is 3 and capped is true.
QuantityOutcome PosStore::increment(const QString& productId)
{
    QuantityOutcome outcome;
    outcome.cap = lineLimit(productId);
    outcome.desired = unitsInCart(m_state, productId) + 1;
    outcome.applied = std::min(outcome.desired, outcome.cap);
    outcome.capped = outcome.applied < outcome.desired;
    dispatch(act::Increment { productId, outcome.cap });
    return outcome;
}

QuantityOutcome PosStore::setQty(const QString& productId, double quantity)
{
    QuantityOutcome outcome;
    outcome.cap = lineLimit(productId);
    // A negative, infinite or NaN quantity is reported as a wish for 0, while the action below
    // receives the raw value along with the cap.
    outcome.desired = std::isfinite(quantity) && quantity > 0 ? quantity : 0;
    outcome.applied = std::min(outcome.desired, outcome.cap);
    outcome.capped = outcome.applied < outcome.desired;
    dispatch(act::SetQty { productId, quantity, outcome.cap });
    return outcome;
}

void PosStore::decrement(const QString& productId)
{
    dispatch(act::Decrement { productId });
}

void PosStore::remove(const QString& productId)
{
    dispatch(act::Remove { productId });
}

void PosStore::scanUnit(const QString& productId, double cap)
{
    dispatch(act::ScanUnit { productId, cap });
}

void PosStore::overrideQty(const QString& productId, double quantity, double cap, const Authorization& authorization)
{
    dispatch(act::OverrideQty {
        productId, quantity, cap, authorization.authorizedByUserId, authorization.reason, nowIso() });
}

void PosStore::authorizeStockOverride(const QString& productId, const Authorization& authorization)
{
    dispatch(
        act::AuthorizeStockOverride { productId, authorization.authorizedByUserId, authorization.reason, nowIso() });
}

void PosStore::setTarget(const QString& productId, double target)
{
    dispatch(act::SetTarget { productId, target });
}

void PosStore::setDailyDose(const QString& productId, const QVariant& dose)
{
    dispatch(act::SetDailyDose { productId, dose });
}

void PosStore::setLinePromo(const act::SetLinePromo& promo)
{
    dispatch(promo);
}

void PosStore::setManualDiscount(double fraction, const Authorization& authorization)
{
    act::SetManualDiscount discount;
    discount.productId = authorization.productId;
    discount.fraction = fraction;
    discount.authorizedByUserId = authorization.authorizedByUserId;
    discount.authorizedByName = authorization.authorizedByName;
    discount.reason = authorization.reason;
    // A discount without an authorising user carries no time, so the stamp marks an authorisation
    // and not merely the change.
    if (!authorization.authorizedByUserId.isEmpty())
        discount.at = nowIso();
    dispatch(discount);
}

void PosStore::clearManualDiscount(const QString& productId)
{
    dispatch(act::ClearManualDiscount { productId });
}

void PosStore::aplicarPrecios(const QList<PosLine>& lines)
{
    dispatch(act::AplicarPrecios { lines });
}

// An empty list is not dispatched. The catalog is not among the stored parts, so caching products
// triggers no save.
void PosStore::cacheProducts(const QList<CatalogItem>& items)
{
    if (!items.isEmpty())
        dispatch(act::CacheProducts { items });
}

// A document found among the cached customers brings that customer with it; any other is attached
// under a placeholder name, keeping the document as typed.
void PosStore::assignCustomerByDoc(const QString& doc)
{
    const auto known = m_state.customerDb.constFind(doc);
    if (known != m_state.customerDb.cend()) {
        dispatch(act::SetCustomer { *known });
        return;
    }
    PosCustomer customer;
    customer.doc = doc;
    customer.name = u"Nuevo Cliente"_s;
    customer.type = u"Nuevo"_s;
    dispatch(act::SetCustomer { customer });
}

void PosStore::attachCustomer(const PosCustomer& customer)
{
    dispatch(act::RegisterCustomer { customer });
}

void PosStore::registerCustomer(const QString& doc, const QString& name, const QString& phone)
{
    PosCustomer customer;
    customer.doc = doc;
    customer.name = name;
    customer.type = u"Nuevo"_s;
    customer.phone = phone;
    dispatch(act::RegisterCustomer { customer });
}

// Goes through SetCustomer like any change of customer, so it too can end in
// prescriptionLinesDropped.
void PosStore::removeCustomer()
{
    dispatch(act::SetCustomer { std::nullopt });
}

void PosStore::cacheCustomers(const QList<PosCustomer>& customers)
{
    if (!customers.isEmpty())
        dispatch(act::CacheCustomers { customers });
}

// The clock in milliseconds plus a draw of 0 to 999, raised when it would not exceed the last id.
// With last at 1000500, a clock of 1000000 and a draw of 0.2 give 1000200, so the id becomes
// 1000501.
qint64 PosStore::nextPaymentId()
{
    const double draw = m_context.random ? m_context.random() : QRandomGenerator::global()->generateDouble();
    const qint64 candidate
        = m_context.clock.now().toMSecsSinceEpoch() + qint64(std::floor(std::clamp(draw, 0.0, 0.999) * 1000));
    // Two payments in the same millisecond may draw the same number: ids only ever grow.
    qint64 last = m_lastPaymentId;
    // Payments restored or recovered into the sale have ids that m_lastPaymentId may not have
    // seen, so they are counted too.
    for (const auto& payment : std::as_const(m_state.payments))
        last = std::max(last, payment.id);
    m_lastPaymentId = candidate > last ? candidate : last + 1;
    return m_lastPaymentId;
}

// Refuses an amount that is zero, negative or not finite before an id is used up. An accepted
// payment is saved within the dispatch, ahead of the changed signal.
bool PosStore::addPayment(const QString& method, double amountUsd, const QString& details, const PaymentExtra& extra)
{
    if (!std::isfinite(amountUsd) || amountUsd <= 0)
        return false;
    payments::PaymentLine payment;
    payment.id = nextPaymentId();
    payment.method = method;
    const auto configured = std::find_if(
        m_methods.cbegin(), m_methods.cend(), [&method](const PaymentMethodConfig& m) { return m.code == method; });
    payment.methodLabel
        = data::paymentMethodLabel(method, configured != m_methods.cend() ? configured->label : QString());
    payment.amountUSD = amountUsd;
    payment.details = details;
    // A configured method decides for itself whether it is foreign currency; the fixed list of
    // codes serves methods missing from the configuration.
    payment.isFx = configured != m_methods.cend() ? configured->isFx : payments::FOREIGN_METHOD_CODES.contains(method);
    payment.cardType = extra.cardType;
    payment.posTerminalCode = extra.posTerminalCode;
    payment.referenceNumber = extra.referenceNumber;
    payment.terminalChargeId = extra.terminalChargeId;
    payment.terminalChargeBs = extra.terminalChargeBs;
    payment.enteredBs = extra.enteredBs;
    payment.bills = extra.bills;
    payment.paymentValidationId = extra.paymentValidationId;
    payment.batchNumber = extra.batchNumber;
    payment.cardLast4 = extra.cardLast4;
    payment.granoUsd = extra.granoUsd;
    dispatch(act::AddPayment { payment });
    return true;
}

void PosStore::removePayment(qint64 id)
{
    dispatch(act::RemovePayment { id });
}

void PosStore::clearPayments()
{
    dispatch(act::ClearPayments {});
}

// The context is kept with the parked sale, and recover later reads the sale's identity and
// change-out attempt from it.
void PosStore::suspend(const QString& reference, const std::optional<QJsonObject>& context)
{
    dispatch(act::Suspend { newUuid(), reference, context, m_context.clock.now().toMSecsSinceEpoch() });
}

// source is the sale to be validated, either the one given or the parked one with this id; checked
// is what the reducer receives. A parked sale that passes is sent by id alone, and one that was
// corrected is sent in full.
void PosStore::recover(const QString& id, const std::optional<ParkedSale>& sale, bool fromTray)
{
    std::optional<ParkedSale> source = sale;
    if (!source) {
        for (const ParkedSale& parked : std::as_const(m_state.suspendedTickets)) {
            if (parked.id == id)
                source = parked;
        }
    }
    // A parked or tray sale comes back under the same rules as a restored cart.
    std::optional<ParkedSale> checked = sale;
    if (source) {
        PosState taken;
        taken.lines = source->lines;
        taken.payments = source->payments;
        const RestoreReport report = validateRestoredSale(taken, restoreRules());
        if (report.any()) {
            // Starts from the whole sale and swaps in the validated lines and payments, so its
            // other fields survive the correction.
            checked = *source;
            checked->lines = taken.lines;
            checked->payments = taken.payments;
            if (m_context.notifyWarning)
                m_context.notifyWarning(restoreNoticeText(report));
            else if (m_context.notifyError)
                m_context.notifyError(restoreNoticeText(report));
        } else if (!sale) {
            checked = std::nullopt;
        }
    }
    act::Recover recover { id, checked, std::nullopt, std::nullopt };
    // A sale from the tray comes back without the identity or change-out attempt in its context; a
    // later ensureSaleIdentity then draws new ones if the sale has none.
    if (source && !fromTray) {
        recover.identity = identityIn(source->context);
        recover.changeOutAttempt = attemptIn(source->context);
    }
    dispatch(recover);
}

void PosStore::addSuspended(const ParkedSale& sale)
{
    dispatch(act::AddSuspended { sale });
}

void PosStore::discardSuspended(const QString& id)
{
    dispatch(act::DiscardSuspended { id });
}

// False when the invoice is not among the local ones; beginReturnWithInvoice is the way in for an
// invoice the caller already has.
bool PosStore::beginReturn(const QString& invoiceId)
{
    const auto invoice = m_state.invoicesDb.constFind(invoiceId);
    if (invoice == m_state.invoicesDb.cend())
        return false;
    dispatch(act::BeginReturn { *invoice });
    return true;
}

void PosStore::beginReturnWithInvoice(const LocalInvoice& invoice)
{
    dispatch(act::BeginReturn { invoice });
}

void PosStore::cancelReturn()
{
    dispatch(act::CancelReturn {});
}

void PosStore::finalizeReturn()
{
    dispatch(act::FinalizeReturn {});
}

QString PosStore::finalizeSale()
{
    // Read before the dispatch, as the action may move the counter and a later peek would then
    // give another number.
    const QString id = peekNextInvoiceId();
    dispatch(act::FinalizeSale { id });
    return id;
}

void PosStore::clearSale()
{
    dispatch(act::ClearSale {});
    // The multiplier is not part of PosState, so clearing the sale does not touch it.
    resetMultiplier();
}

void PosStore::resetData()
{
    clearPosState(m_context.storage);
    // A save still pending from before the reset is cancelled, and any write the dispatch below
    // sets off holds the reset state.
    m_saveTimer.stop();
    dispatch(act::Reset {});
    resetMultiplier();
}

// Repeated calls for one sale return the same UUID and number, and drawNumber runs when there is
// no identity yet. If no number can be drawn the sale stays without one and a later call tries
// again. A new identity is saved during the dispatch, before the caller gets it.
std::optional<SaleIdentity> PosStore::ensureSaleIdentity(const std::function<std::optional<QString>()>& drawNumber)
{
    if (m_state.saleIdentity)
        return m_state.saleIdentity;
    const std::optional<QString> number = drawNumber ? drawNumber() : std::nullopt;
    if (!number)
        return std::nullopt;
    dispatch(act::SetSaleIdentity { SaleIdentity { newUuid(), *number } });
    return m_state.saleIdentity;
}

// Saved by the timer, unlike setChangeOut, whose attempt and result count as Identity and are
// written at once.
void PosStore::setChangeChoice(const ChangeChoice& choice)
{
    dispatch(act::SetChangeChoice { choice });
}

void PosStore::setChangeOut(const std::optional<ChangeOutAttempt>& attempt, const std::optional<QJsonObject>& result)
{
    dispatch(act::SetChangeOut { attempt, result });
}

} // namespace talmir::pos
