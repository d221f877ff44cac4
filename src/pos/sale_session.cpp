/*
 * Keeps one sale consistent between its store, the drawer and the change to hand over. A choice by
 * the cashier is written to the store, whose signal comes back through follow, and that rebuilds
 * the change composition when something it depends on moved. Inputs from outside the store, the
 * change settings and the drawer, trigger the rebuild directly. Drawer bills are cached and read
 * again after a stale mark or under another cash session. Clearing runs in steps: clearRefusal,
 * the PIN described by clearPinRequest, stillClearable once the PIN is given, then clear.
 */
#include "pos/sale_session.h"

#include "payments/change_bills.h"
#include "pos/quote_in_cart.h"
#include "pos/reference_queries.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos {

namespace {
Q_LOGGING_CATEGORY(lcSession, "talmir.pos.session")

// What the plan is made from: the sale's side of it.
constexpr PosChanges kChangeDependsOn
    = PosChange::Totals | PosChange::Payments | PosChange::Customer | PosChange::Change | PosChange::ReturnMode;
} // namespace

// The store is built from m_context because the parameter has been moved from by then. This relies
// on m_context being declared before m_store.
SaleSession::SaleSession(SaleSessionContext context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_store(std::make_unique<PosStore>(m_context.store, m_context.options))
{
    // First in line: whoever else follows the store finds the session already up to date.
    connect(m_store.get(), &PosStore::changed, this, &SaleSession::follow);
    // The signal tells only of later changes, so the state the store starts with is worked out
    // here.
    recomputeChange();
}

SaleSession::~SaleSession() = default;

void SaleSession::setQuote(QuoteInCart* quote)
{
    // Not owned. The QPointer turns null if the quote is destroyed, and the getters below then
    // answer as for a cart without a quote.
    m_quote = quote;
}

QString SaleSession::cashSessionId() const
{
    // Asked anew on each call, so a cash session opened or closed later is noticed; drawerBills
    // compares this id with the one it last read.
    return m_context.cashSessionId ? m_context.cashSessionId() : QString();
}

std::optional<QuoteReference> SaleSession::quoteForSale() const
{
    return m_quote ? m_quote->quoteReferenceForSale() : std::nullopt;
}

std::optional<QuoteContext> SaleSession::quoteContext() const
{
    return m_quote ? m_quote->context() : std::nullopt;
}

QString SaleSession::reservationId() const
{
    return m_quote ? m_quote->reservationId() : QString();
}

void SaleSession::setRateQuery(const RateQuery* rate)
{
    m_rate = rate;
}

std::optional<SaleRate> SaleSession::saleRate() const
{
    if (!m_rate)
        return std::nullopt;
    const auto record = m_rate->record();
    // The record is dereferenced below once this gives a value, so rateValue must give none when
    // there is no record. heldByScreen keeps its false: this is the rate of the day.
    const auto value = rateValue(record);
    if (!value)
        return std::nullopt;
    SaleRate rate;
    rate.usdBs = *value;
    rate.effectiveDate = record->fechaAplicada;
    rate.provisional = record->provisional;
    return rate;
}

// Every way a sale ends or comes back goes through the store; what the session keeps follows it here.
void SaleSession::follow(PosChanges what)
{
    // Whatever changed, the refund picks go as soon as no return is active. With the guard in
    // pickRefundBills, picks exist only during a return.
    const PosState& state = m_store->state();
    if (!state.returnMode.active)
        m_refundPicks.clear();
    // A new sale, a return begun or ended, a sale back from the parked list: the drawer may have moved.
    if (what & (PosChange::ReturnMode | PosChange::Identity) || (what & PosChange::Lines && state.lines.isEmpty()))
        m_drawerStale = true;
    // Must come after the stale mark, since the rebuild reads the bills through drawerBills and
    // would otherwise use the old ones.
    if (what & kChangeDependsOn)
        recomputeChange();
}

void SaleSession::pickRefundBills(const QStringList& ids)
{
    // Outside a return the picks are ignored without a message.
    if (m_store->state().returnMode.active)
        m_refundPicks = ids;
}

void SaleSession::setChangeInputs(const ChangeInputs& inputs)
{
    // Saves a rebuild when nothing moved. The comparison lists its fields by hand, so a field
    // added to ChangeInputs has to be added there as well, or its changes go unnoticed here.
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    recomputeChange();
}

void SaleSession::setProviderChange(std::optional<ProviderChange> change, bool pidePin)
{
    // No rebuild is needed: m_change doesn't hold the provider's part, and checkoutChange joins
    // the two when asked.
    m_provider = std::move(change);
    m_pidePin = pidePin;
}

CheckoutChange SaleSession::checkoutChange() const
{
    CheckoutChange change;
    // With no change owed the default answer goes back, whatever the provider's form holds.
    if (!m_change)
        return change;
    // A copy, so that m_change stays without the provider's part. That part is set before
    // changeNotReadyReason runs, because the check looks at the whole composition.
    ChangeComposer composer = *m_change;
    composer.vueltoProveedor = m_provider;
    change.plan = composer.plan;
    change.usdBills = composer.usdBills;
    change.pickedBillIds = composer.elegidos;
    change.restReference = composer.restReference;
    change.proveedor = composer.vueltoProveedor;
    change.notReady = changeNotReadyReason(composer);
    change.pidePin = m_pidePin;
    return change;
}

void SaleSession::drawerChanged()
{
    // If no change is owed the rebuild doesn't read the bills, and the mark waits for the next
    // call of drawerBills.
    m_drawerStale = true;
    recomputeChange();
}

const DrawerBills& SaleSession::drawerBills()
{
    const QString session = cashSessionId();
    // The cache holds for one cash session; another id forces a read even without a mark.
    if (!m_drawerStale && session == m_drawerSession)
        return m_drawer;
    // Emptied and marked as read before the attempt. Without a session or a database the drawer
    // counts as empty, and a failed read isn't repeated until the next mark.
    m_drawer = {};
    m_drawerSession = session;
    m_drawerStale = false;
    if (session.isEmpty() || !m_context.db)
        return m_drawer;
    try {
        for (const auto& bills : data::getBillStock(*m_context.db, session)) {
            if (bills.currency == u"USD")
                m_drawer.usdStock.insert(bills.denomination, bills.count);
        }
        m_drawer.enGaveta = data::billetesEnGaveta(*m_context.db, session, u"USD"_s);
    } catch (const std::exception& error) {
        // The sale goes on without the bills that couldn't be read; what was gathered before the
        // failure stays.
        qCInfo(lcSession) << "drawer bills not read:" << error.what();
    }
    return m_drawer;
}

void SaleSession::recomputeChange()
{
    const PosState& state = m_store->state();
    const SaleTotals& totals = m_store->totals();
    const std::optional<double> rate = m_store->rate();
    // No composition is made in a return, without a rate, or for a change up to 0.01. Resetting
    // also makes the next change count as a first plan, which reads the drawer again.
    if (state.returnMode.active || totals.changeUSD <= 0.01 || !rate) {
        m_change.reset();
        return;
    }
    // The first plan of a sale reads the drawer as it is now.
    if (!m_change)
        m_drawerStale = true;
    const ChangeChoice& choice = state.changeChoice;
    ChangeComposer composer;
    const DrawerBills& drawer = drawerBills();
    // Faces are kept as doubles in the drawer and as whole dollars in the composition: 20.0
    // becomes 20.
    for (auto it = drawer.usdStock.cbegin(); it != drawer.usdStock.cend(); ++it)
        composer.usdStock.insert(int(it.key()), int(it.value()));
    composer.enGaveta = drawer.enGaveta;
    // An empty choice means the cashier hasn't chosen yet, and the default method is used.
    const QString restMethod = choice.restMethod.isEmpty() ? kRestEfectivoBs : choice.restMethod;
    composer.plan
        = computeChangeBreakdown(totals.changeUSD, *rate, m_inputs.config, billsValue(choice.usdBills), restMethod);
    // Bills chosen for a larger change (a payment removed since) no longer go out.
    if (billsValue(choice.usdBills) == composer.plan.usdGiven) {
        composer.usdBills = choice.usdBills;
        composer.elegidos = choice.pickedBillIds;
    } else {
        // Planned again with 0 in bills, so the composition lists none. Say 20 was chosen and the
        // change fell to 15: if the first plan doesn't give exactly 20, the choice is set aside.
        // The stored choice isn't touched, so it can count again if the change grows.
        composer.plan = computeChangeBreakdown(totals.changeUSD, *rate, m_inputs.config, 0, restMethod);
    }
    // The payments of this sale are taken into account along with the drawer's cash.
    const DrawerCash available = cashForChange(m_inputs.drawer, state.payments, rate);
    composer.availableUsd = available.usd;
    composer.availableBs = available.bs;
    composer.restReference = choice.restReference;
    // A customer typed without an id doesn't count.
    composer.hasCustomer = state.customer && !state.customer->id.isEmpty();
    composer.online = m_inputs.online;
    for (const auto& method : m_store->paymentMethods())
        composer.metodosActivos << method.code;
    m_change = composer;
}

// The bills identified earlier that still fit the bills that go out now.
QStringList SaleSession::pickedThatFit(const QMap<int, int>& bills, const QStringList& picked)
{
    // Nothing to match, so the drawer isn't read.
    if (picked.isEmpty() || bills.isEmpty())
        return {};
    QMap<double, int> counts;
    for (auto it = bills.cbegin(); it != bills.cend(); ++it)
        counts.insert(double(it.key()), it.value());
    // drawerBills may read the database here, which is why this method isn't const.
    return payments::validChosenBills(payments::billsFromCountMap(counts), drawerBills().enGaveta, picked);
}

void SaleSession::chooseUsdBills(const QMap<int, int>& bills)
{
    // The choice is copied, altered and written back whole, which keeps its other fields. The
    // composition follows through the store's signal; the three methods below work the same way.
    ChangeChoice choice = m_store->state().changeChoice;
    choice.usdBills = bills;
    choice.pickedBillIds = pickedThatFit(bills, choice.pickedBillIds);
    m_store->setChangeChoice(choice);
}

void SaleSession::pickChangeBills(const QStringList& ids)
{
    // Taken as given; no check against the chosen bills is made at this point.
    ChangeChoice choice = m_store->state().changeChoice;
    choice.pickedBillIds = ids;
    m_store->setChangeChoice(choice);
}

void SaleSession::chooseRestMethod(const QString& method)
{
    ChangeChoice choice = m_store->state().changeChoice;
    choice.restMethod = method;
    m_store->setChangeChoice(choice);
}

void SaleSession::editRestReference(const QString& reference)
{
    ChangeChoice choice = m_store->state().changeChoice;
    choice.restReference = reference;
    m_store->setChangeChoice(choice);
}

bool SaleSession::holdsTakenMoney() const
{
    // One payment with either id is enough. Cash has neither and doesn't hold the sale.
    for (const auto& payment : m_store->state().payments) {
        if (!payment.terminalChargeId.isEmpty() || !payment.paymentValidationId.isEmpty())
            return true;
    }
    return false;
}

std::optional<SaleRefusal> SaleSession::clearRefusal(bool checkoutRunning, bool stuck) const
{
    // No value means the sale may be cleared, and an empty text refuses silently. The order
    // decides which reason is shown: a change already out comes before a running checkout, and
    // that before card or bank money.
    const PosState& state = m_store->state();
    if (state.returnMode.active)
        return SaleRefusal {};
    // A sale the server refused after its change went out is the only one with a change that may be let go.
    if (state.changeOutResult && !stuck)
        return SaleRefusal { kChangeAlreadyOutText };
    if (checkoutRunning)
        return SaleRefusal { u"Espere: se está emitiendo el documento fiscal."_s };
    if (state.lines.isEmpty() && !state.customer && state.payments.isEmpty())
        return SaleRefusal {};
    // Money on a card or already in the bank leaves the sale by its own way first; nothing is let go before.
    if (holdsTakenMoney())
        return SaleRefusal { u"Esta venta tiene cobros con tarjeta o pagos validados: quítelos de la lista de pagos "
                             "(se anulan) antes de limpiar la venta."_s,
            6s };
    return std::nullopt;
}

payments::PinRequest SaleSession::clearPinRequest(bool stuck) const
{
    // The server refused a sale whose change already went out: only a supervisor lets it go.
    if (stuck)
        return { u"descartar una venta rechazada cuyo vuelto ya salió por Pago Móvil"_s, u"pos.void"_s };
    // Ordinary clearing asks for the right to remove lines, a lesser matter than voiding.
    return { u"limpiar la venta en curso (carrito, cliente y pagos)"_s, u"pos.line.remove"_s };
}

bool SaleSession::stillClearable(bool checkoutRunning, bool stuckBefore, bool stuckNow) const
{
    // With a change out, the sale must have been stuck both before and after the PIN. If it became
    // stuck in between, the PIN was given for ordinary clearing and doesn't cover this case.
    return !holdsTakenMoney() && !checkoutRunning && !(m_store->state().changeOutResult && !(stuckBefore && stuckNow));
}

void SaleSession::clear()
{
    // Only the store is told; what the session keeps reacts through follow.
    m_store->clearSale();
}

PaymentRemoval SaleSession::paymentRemoval(qint64 id, bool stuck) const
{
    // This only answers how the payment may go; nothing is removed here. A card charge is tested
    // before a validation, so a payment with both ids is voided on the terminal.
    for (const auto& payment : m_store->state().payments) {
        if (payment.id != id)
            continue;
        // A sale refused after its change went out can still give a card or a bank payment back, to be let go.
        if (m_store->state().changeOutResult
            && !(stuck && (!payment.terminalChargeId.isEmpty() || !payment.paymentValidationId.isEmpty())))
            return PaymentRemoval::Refused;
        // Even when its reference was lost.
        if (!payment.terminalChargeId.isEmpty())
            return PaymentRemoval::VoidOnTerminal;
        if (!payment.paymentValidationId.isEmpty())
            return PaymentRemoval::LeaveValidated;
        // No charge and no validation, as with cash: the line can simply be taken off.
        return PaymentRemoval::Drop;
    }
    return PaymentRemoval::NotFound;
}

void SaleSession::park(const QString& reference)
{
    // The context is read from the quote first, because the quote is cleared once the store has
    // put the sale aside.
    const QJsonObject context
        = m_quote ? parkContext(m_quote->context(), m_quote->reservationId()) : parkContext(std::nullopt, QString());
    m_store->suspend(reference, context);
    if (m_quote)
        m_quote->clear();
}

QCoro::Task<bool> SaleSession::restore(
    Notices& notices, PriceLookup primary, PriceLookup fallback, QString id, std::optional<ParkedSale> trayRecord)
{
    // The quote may be destroyed while the task waits, so the callback holds a QPointer and checks
    // it. The store and the notices are held by reference and must outlive the task.
    QPointer<QuoteInCart> quote(m_quote);
    RecoverDeps deps { *m_store, notices, std::move(primary), std::move(fallback),
        [quote](std::optional<QuoteContext> context, QString reservationId) {
            if (quote)
                quote->restore(std::move(context), std::move(reservationId));
        } };
    co_return co_await recoverParkedSale(std::move(deps), std::move(id), std::move(trayRecord));
}

} // namespace talmir::pos
