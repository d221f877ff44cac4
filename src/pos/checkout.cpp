/*
 * Charges the sale on screen, from the first check to the result dialog. handleCheckout keeps out
 * a second call and catches what fails, while run passes one Run record through the steps in
 * order; a step that answers false ends the attempt with the cart still in place. Change goes out
 * before the paper, and the paper before the registration, tied together by the sale's identity so
 * that a retry can pick up what was already done. m_recovered carries a printed but unregistered
 * sale between calls and makes several steps stand aside. Watches from m_liveness tell a resumed
 * coroutine whether the Checkout has ended.
 */
#include "pos/checkout_run.h"

#include "cash/cash_bill_entries.h"
#include "core/crash_point.h"
#include "core/formatters.h"
#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "data/fiscal_journals_repository.h"
#include "data/numbering_repository.h"
#include "data/terminal_charges_repository.h"
#include "data/tickets_repository.h"
#include "fiscal/fiscal_emission.h"
#include "payments/bs_shares.h"
#include "payments/card_entry.h"
#include "payments/change_bills.h"
#include "payments/payment_validation.h"
#include "pos/pos_store.h"
#include "sync/connectivity.h"
#include "sync/sqlite_time.h"

#include <QJsonDocument>
#include <QLocale>
#include <QLoggingCategory>
#include <QUuid>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos {

Q_LOGGING_CATEGORY(lcCheckout, "talmir.pos.checkout")

namespace {

// Rethrowing is how the message is reached inside an exception_ptr. A null pointer, or something
// thrown that is not a std::exception, ends in the fixed text.
QString describe(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) { }
    return u"error desconocido"_s;
}

// The amount is left out when the answer has none, so a reader can tell an unknown amount from
// zero. The store and the sale record both get their change-out in this form.
QJsonObject changeOutJson(const payments::PaymentValidation& answer)
{
    QJsonObject json;
    json.insert(u"id"_s, answer.id);
    json.insert(u"estado"_s, answer.estado);
    if (answer.montoBs)
        json.insert(u"montoBs"_s, *answer.montoBs);
    json.insert(u"mensaje"_s, answer.mensaje);
    json.insert(u"referenciaDelBanco"_s, answer.referenciaDelBanco);
    json.insert(u"factura"_s, answer.factura);
    return json;
}

} // namespace

Checkout::Checkout(CheckoutServices services, CheckoutPrompts prompts, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_prompts(std::move(prompts))
{
    m_registration = std::make_unique<payments::CreateSaleMutation>(payments::SaleRegistrationContext { m_services.db,
        m_services.clock, m_services.client, m_services.connectivity, nullptr, m_services.registrationTimeout });
    // Without storage there is no contingency object, and the places that report to it check for
    // that. It is shared because those reports run unawaited and hold their own reference, which
    // keeps it alive past this Checkout.
    if (m_services.storage)
        m_contingency = std::make_shared<fiscal::FiscalContingency>(
            fiscal::ContingencyContext { m_services.client, *m_services.storage, m_services.clock });
}

Checkout::~Checkout()
{
    // Ends the watches that the coroutines took, which is how a step resumed later learns that it
    // must no longer touch the members.
    m_liveness.end();
}

// Stuck means idle, with a change-out result in the store, and with the same client UUID that
// registerSale noted when it failed. Comparing the UUID keeps a refusal of one sale from marking
// the next one.
bool Checkout::stuckAfterRefusal() const
{
    const auto& identity = m_services.sale.store().state().saleIdentity;
    return !m_processing && m_services.sale.store().state().changeOutResult && identity
        && identity->clientUuid == m_refusedWithChange;
}

void Checkout::releaseStuckSale()
{
    if (!stuckAfterRefusal())
        return;
    qCWarning(lcCheckout) << "sale refused after its change went out, released by a supervisor:" << m_refusedWithChange;
    // The change that went out stays in the till's record of changes: it left, and the office must learn of it.
    if (m_services.changeOut)
        m_services.changeOut->saleReleased();
    // With the stored result gone, stuckAfterRefusal turns false and changeSent has no earlier
    // change left to attach. The cart's lines and payments are not touched here.
    m_services.sale.store().setChangeOut(std::nullopt, std::nullopt);
    m_refusedWithChange.clear();
}

void Checkout::setProcessing(bool on)
{
    if (m_processing == on)
        return;
    m_processing = on;
    emit processingChanged(on);
}

// Gives the store a way to take a provisional number and lets it decide on the identity. Without a
// terminal there is none, and fixIdentity then makes a bare UUID.
std::optional<SaleIdentity> Checkout::ensureSaleIdentity()
{
    if (m_services.terminalId.isEmpty())
        return std::nullopt;
    db::Database* db = &m_services.db;
    const QString terminalId = m_services.terminalId;
    const QString terminalCode = m_services.terminalCode;
    return m_services.sale.store().ensureSaleIdentity([db, terminalId, terminalCode]() -> std::optional<QString> {
        const QString number = data::nextProvisionalNumber(*db, terminalId, terminalCode);
        // An empty number becomes no number at all, so the store does not receive an empty string
        // as if it were one.
        if (number.isEmpty())
            return std::nullopt;
        return number;
    });
}

// Takes a sale whose invoice is on paper but not on record through the ordinary checkout, provided
// the cart still holds that sale. Each refusal below gives its own notice and leaves m_recovered
// as it was.
QCoro::Task<> Checkout::registerRecoveredSale(fiscal::OrphanSale sale)
{
    if (m_processing)
        co_return;
    const PosState& state = m_services.sale.store().state();
    const QString n = sale.fiscalNumber;
    // A sale registered without its number while its invoice was in doubt, and no longer on screen: the
    // number goes to it from «Por facturar», which prints nothing when the invoice is out.
    const bool onScreen = state.saleIdentity && state.saleIdentity->clientUuid == sale.clientUuid;
    if (!onScreen && saleAlreadyRegistered(sale)) {
        m_services.notices.warning(u"La venta de la factura N° %1 ya está registrada sin su número: anótelo desde "
                                   "Documentos → Por facturar, con «Facturar», que no imprime otra."_s.arg(n),
            12s);
        co_return;
    }
    if (state.lines.isEmpty()) {
        m_services.notices.error(u"La factura N° %1 se imprimió pero el carrito ya no está. Cargue la venta desde el "
                                 "administrativo con ese número."_s.arg(n),
            12s);
        co_return;
    }
    QList<fiscal::SaleLineRef> cart;
    // The cart is matched by name, quantity and unit price, the details the printed sale is
    // compared on; keepRecoveredSaleOfThisCart builds the same list when the checkout runs.
    for (const PosLine& line : state.lines)
        cart << fiscal::SaleLineRef { line.name, line.quantity, line.unitPrice };
    if (!fiscal::sameSaleLines(sale.lineas, cart)) {
        m_services.notices.error(
            u"El carrito en pantalla no es la venta de la factura N° %1: tiene otros productos, "
            "cantidades o precios. Cargue la venta desde el administrativo con ese número."_s.arg(n),
            12s);
        co_return;
    }
    if (!m_services.sale.store().isPayable()) {
        m_services.notices.error(u"Complete el pago para registrar la venta de la factura N° %1."_s.arg(n), 9s);
        co_return;
    }
    // Set last, once the checks have passed, because run reads it to skip the card, price and
    // document questions that the printed paper has already answered.
    m_recovered = sale;
    co_await handleCheckout();
}

QCoro::Task<> Checkout::handleCheckout()
{
    if (m_processing)
        co_return;
    const auto watch = m_liveness.watch();
    // One flag from the first check to the last step: a second F2 meanwhile is ignored.
    try {
        // Failures that no step handled end up here as a notice. The flag is lowered on this way
        // out too; otherwise the till would ignore F2 from then on.
        co_await run();
    } catch (const std::exception& error) {
        qCWarning(lcCheckout) << "checkout stopped:" << error.what();
        if (!watch.ended())
            m_services.notices.error(u"No se pudo completar el cobro: "_s + QString::fromUtf8(error.what()), 8s);
    }
    if (!watch.ended())
        setProcessing(false);
}

QCoro::Task<> Checkout::run()
{
    const auto watch = m_liveness.watch();
    // Lives in this coroutine's frame, and the steps take it by reference; that holds because run
    // awaits each asynchronous step before going on.
    Run r;

    // 1. A paid cart with its customer, a change that can go out, an open shift and a rate.
    if (!preconditionsHold(r))
        co_return;
    // There is no suspension between the check in handleCheckout and this line, so a second F2
    // cannot slip in between. A failed precondition therefore ends without processingChanged being
    // emitted.
    setProcessing(true);

    // 2. A card charged for this sale before a stop, whose payment never reached the cart.
    if (!co_await chargeLeftBehindSettled(r) || watch.ended())
        co_return;
    // Placed before the steps that stand aside for a recovered sale: a cart that is another sale
    // has to go through the price checks like any new one.
    keepRecoveredSaleOfThisCart();

    // 3. Prices in force, asked of the server.
    if (!co_await pricesHold(r) || watch.ended())
        co_return;

    // 4. Never above the maximum retail price.
    if (!belowMaximumPrices())
        co_return;

    // 5. What the result dialog shows of this sale.
    takeSnapshot(r);

    // 6. This sale may have printed already, or even been registered.
    if (settledByEarlierAttempt(r))
        co_return;

    // 7. The identity of this checkout.
    fixIdentity(r);
    core::crashPoint("checkout.after_identity");

    // 8. The document.
    if (!co_await documentChosen(r) || watch.ended())
        co_return;

    // 9. The change by mobile payment goes before the paper, under its own journal.
    if (!co_await changeSent(r) || watch.ended())
        co_return;

    // 10. The paper, and a contingency form when the printer certainly did not print.
    if (!co_await documentPrinted(r) || watch.ended())
        co_return;

    // 11. The registration: posted, or kept in the queue.
    const std::optional<payments::SaleRegistrationResult> result = co_await registerSale(r);
    if (!result || watch.ended())
        co_return;

    // 12. Papers of a sale on credit, now that the debt is on record.
    creditPapers(r);

    // 13. Journals, banknotes and the quote, once the sale is safe.
    resolveAfterRegistration(r, *result);
    core::crashPoint("checkout.after_journals");

    // 14. The cart is free for the next sale.
    if (m_services.changeOut)
        m_services.changeOut->saleFinished();
    // changeSent falls back on the stored change-out result, so one left here could be attached to
    // the next sale.
    m_services.sale.store().setChangeOut(std::nullopt, std::nullopt);
    m_services.sale.store().finalizeSale();

    // 15. The result.
    showResult(r, *result);
}

// Runs without suspending and fills in the shift and the rate, which later steps take from the
// Run. The order decides which notice the cashier sees first when several things are missing.
bool Checkout::preconditionsHold(Run& r)
{
    PosStore& store = m_services.sale.store();
    Notices& notices = m_services.notices;
    if (!store.isPayable()) {
        notices.error(u"Complete el pago para facturar."_s);
        return false;
    }
    if (!store.state().customer) {
        notices.error(u"Seleccione el cliente antes de facturar. Búsquelo por cédula en el buscador."_s, 6s);
        emit customerMissing();
        return false;
    }
    // The key and the button pass the same check: a change that cannot go out as planned stops here.
    if (const QString notReady = m_services.sale.checkoutChange().notReady; !notReady.isEmpty()) {
        notices.error(notReady);
        return false;
    }
    r.cashSessionId = m_services.sale.cashSessionId();
    if (m_services.terminalId.isEmpty() || r.cashSessionId.isEmpty() || m_services.branchId.isEmpty()) {
        notices.error(u"No hay sesión de caja abierta."_s);
        return false;
    }
    // A registration still under way stops this attempt without a notice.
    if (m_registration->isPending())
        return false;
    const std::optional<SaleRate> rate = m_services.sale.saleRate();
    if (!rate || rate->usdBs <= 0) {
        notices.error(u"No hay tasa USD/Bs vigente. Espere a que cargue antes de facturar."_s);
        return false;
    }
    // Kept by value so that the printed document and the record use one rate, even if the till's
    // rate changes while a step waits.
    r.rate = *rate;
    return true;
}

// Back to the sale or back to the card, at the cashier's word; the card is never charged for it again.
// False when the checkout stops here.
QCoro::Task<bool> Checkout::chargeLeftBehindSettled(Run& r)
{
    // A recovered sale already has its paper, so it is not held up by this question; without a
    // card service there is no charge to look for.
    if (m_recovered || !m_services.cards)
        co_return true;
    const auto waiting = chargeWithoutPayment();
    if (!waiting)
        co_return true;
    const auto watch = m_liveness.watch();
    const SettledCharge settled = co_await settleChargeWithoutPayment(*waiting);
    if (watch.ended())
        co_return false;
    // Going back to the sale ends this attempt whether or not the charge could be put back, since
    // the payments have to be looked at again before charging. For the other choices, settled.done
    // decides whether the checkout goes on.
    if (settled.choice == ChargeWithoutPaymentChoice::BackToSale) {
        if (putBackInCart(*waiting, r.rate.usdBs))
            m_services.notices.info(u"Revise los pagos con el cobro de vuelta y cobre de nuevo (F2)."_s, 8s);
        else
            m_services.notices.error(u"El cobro no se pudo poner en los pagos: agréguelo con el formulario de "
                                     "tarjeta, que lo reconoce sin cobrar otra vez."_s,
                10s);
        co_return false;
    }
    co_return settled.done;
}

// A printed sale waiting for registration belongs to the cart it printed for; a cart cleared and filled anew
// never takes its number.
void Checkout::keepRecoveredSaleOfThisCart()
{
    if (!m_recovered)
        return;
    QList<fiscal::SaleLineRef> cart;
    for (const PosLine& line : m_services.sale.store().state().lines)
        cart << fiscal::SaleLineRef { line.name, line.quantity, line.unitPrice };
    // Dropping it does not stop the checkout: the cart goes on as an ordinary sale, and the fact
    // is left in the log without a notice to the cashier.
    if (!fiscal::sameSaleLines(m_recovered->lineas, cart)) {
        qCWarning(lcCheckout) << "recovered sale dropped: the cart is another sale" << m_recovered->fiscalNumber;
        m_recovered.reset();
    }
}

// False when the server's prices differ: the cart takes them and the cashier charges again.
QCoro::Task<bool> Checkout::pricesHold(Run&)
{
    // Prices stand unasked in three cases: the paper is already out with them, the till is
    // offline, or nobody was supplied to answer.
    if (m_recovered || !m_services.connectivity.isCurrentlyOnline() || !m_services.resolvePrices)
        co_return true;
    const auto watch = m_liveness.watch();
    PosStore& store = m_services.sale.store();
    // Lines and customer are copied because the question is awaited and the cart could change
    // meanwhile.
    const QList<PosLine> lines = store.state().lines;
    const std::optional<PosCustomer> customer = store.state().customer;
    // The customer's discount is kept as a percentage and asked about as a fraction: 5 becomes
    // 0.05, and a missing one becomes 0.
    const double customerDiscount
        = customer && customer->defaultDiscountPercent ? *customer->defaultDiscountPercent / 100.0 : 0.0;
    const std::optional<QuoteContext> quote = m_services.sale.quoteContext();
    const PriceQuestion ask = m_services.resolvePrices;
    const PriceRecheck recheck = co_await recheckPricesBeforePrinting(lines, quote, customerDiscount, ask);
    if (watch.ended())
        co_return false;
    // Changed prices are the one outcome that stops the sale; any other state of the recheck lets
    // it go on with the prices in the cart.
    if (recheck.estado == PriceRecheck::Estado::Cambiaron) {
        store.aplicarPrecios(recheck.repricing.lineas);
        m_services.notices.warning(priceRecheckMessage(recheck), 20s);
        co_return false;
    }
    co_return true;
}

// The mirror answers online and offline alike.
bool Checkout::belowMaximumPrices()
{
    // The paper is already printed at these prices, so stopping now would only keep the sale off
    // the record.
    if (m_recovered)
        return true;
    const QList<PmvpViolation> violations = localPmvpViolations(m_services.db, m_services.sale.store().state().lines);
    if (violations.isEmpty())
        return true;
    m_services.notices.error(pmvpViolationMessage(violations), 15s);
    return false;
}

// Copies the sale before the longer waits begin. The document and the record are built from these
// copies of lines, payments and totals rather than from the store, so both describe the same sale.
void Checkout::takeSnapshot(Run& r)
{
    const PosStore& store = m_services.sale.store();
    r.customer = store.state().customer;
    r.lines = store.state().lines;
    r.payments = store.state().payments;
    r.totals = store.totals();
    r.totalUsd = r.totals.totalUSD;
    r.totalBs = r.totals.totalBs;
    QList<PosLine> soldLines;
    for (const PosLine& line : r.lines) {
        // Lines with a quantity of zero or less stay in r.lines for the paper and the record but
        // count neither as sold nor in the lot plan: quantities 2, 0 and -1 give one sold line.
        if (line.quantity > 0) {
            r.sold << SoldLine { line.productId, line.name, line.quantity };
            soldLines << line;
        }
    }
    // The lot plan is an extra: when it cannot be made, the reason is logged and the sale goes on
    // without it.
    if (m_services.lotPlan && !m_services.branchId.isEmpty()) {
        try {
            r.lots = m_services.lotPlan(soldLines);
        } catch (const std::exception& error) {
            qCInfo(lcCheckout) << "lot plan not made:" << error.what();
        }
    }
    r.change = m_services.sale.checkoutChange();
    r.quote = m_services.sale.quoteForSale();
    r.reservationId = m_services.sale.reservationId();
}

// True when the till stopped after the sale was registered and before the cart was cleared: it is settled as
// it stands, never printed, charged or sent again. A paper printed for it is kept for the registration.
bool Checkout::settledByEarlierAttempt(Run& r)
{
    if (m_recovered)
        return false;
    // The identity is needed this early because it is what the journal rows are matched against.
    // Without one there is nothing to look up, and the sale counts as new.
    const std::optional<SaleIdentity> identity = ensureSaleIdentity();
    if (!identity)
        return false;
    // A journal that cannot be read leaves the list empty and does not stop the sale;
    // settleRegisteredSale is still asked.
    QList<data::EmissionRow> rows;
    try {
        rows = data::listInFlightEmissions(m_services.db);
    } catch (const std::exception& error) {
        qCInfo(lcCheckout) << "emission journal not read:" << error.what();
    }
    if (settleRegisteredSale(r, *identity, rows))
        return true;
    for (const data::EmissionRow& row : rows) {
        // Accepts a row of this very sale, marked "orphan" and with a number: without a number
        // there is no paper to register it under.
        if (row.clientUuid != identity->clientUuid || row.status != u"orphan" || row.documentNumber.isEmpty())
            continue;
        std::optional<fiscal::OrphanSale> sale
            = m_services.recovery ? m_services.recovery->recoveredSaleFromEmission(row) : std::nullopt;
        // When the recovery gives nothing, an empty sale is filled from the row, so the printed
        // number is kept all the same. UUID and numbers are overwritten in either case; type,
        // method and time are filled in just where missing.
        fiscal::OrphanSale held = sale.value_or(fiscal::OrphanSale {});
        held.clientUuid = row.clientUuid;
        held.fiscalNumber = row.documentNumber;
        held.provisionalNumber = identity->provisionalNumber;
        if (held.documentType.isEmpty())
            held.documentType = kHka;
        if (held.methodKey.isEmpty())
            held.methodKey = row.methodKey.isEmpty() ? kHka : row.methodKey;
        if (!held.emittedAt) {
            // The row's creation time stands in for a missing emission time, and the present
            // moment does if that cannot be parsed.
            const auto created = sync::parseSqliteUtc(row.createdAt);
            held.emittedAt = (created ? *created : m_services.clock.now()).toUTC().toString(Qt::ISODateWithMs);
        }
        m_recovered = held;
        m_services.notices.info(u"Esta venta ya imprimió la factura N° %1: se registra con ese número, sin imprimir "
                                "otro papel."_s.arg(row.documentNumber),
            8s);
        break;
    }
    // Also the answer when a paper was found: the checkout has to continue, and fixIdentity and
    // documentChosen then pick up m_recovered to register it under its number.
    return false;
}

// A recovered sale keeps the identity it printed with; next comes the one held by the store, and
// last a fresh UUID without a provisional number. r.recovered is settled here, and documentChosen
// goes by it.
void Checkout::fixIdentity(Run& r)
{
    if (m_recovered) {
        r.recovered = true;
        r.identity = { m_recovered->clientUuid, m_recovered->provisionalNumber };
    } else if (const auto identity = ensureSaleIdentity()) {
        r.identity = *identity;
    } else {
        r.identity = { m_services.newUuid ? m_services.newUuid() : QUuid::createUuid().toString(QUuid::WithoutBraces),
            QString() };
    }
}

// A recovered sale keeps the paper it printed; any other asks the cashier.
QCoro::Task<bool> Checkout::documentChosen(Run& r)
{
    if (!r.recovered)
        co_return co_await chooseDocument(r);
    // Rebuilds the emitted document from what is known of the paper. No method key is put in the
    // Run, and that is what makes documentPrinted pass without printing.
    fiscal::EmittedDocument document;
    document.documentNumber = m_recovered->fiscalNumber;
    document.documentType = m_recovered->documentType.isEmpty() ? kHka : m_recovered->documentType;
    document.emittedAt = m_recovered->emittedAt.value_or(m_services.clock.now().toUTC().toString(Qt::ISODate));
    document.methodKey = m_recovered->methodKey.isEmpty() ? kHka : m_recovered->methodKey;
    r.documents = QJsonArray { document.toJson() };
    r.fiscalNumber = m_recovered->fiscalNumber;
    co_return true;
}

QCoro::Task<bool> Checkout::changeSent(Run& r)
{
    const auto watch = m_liveness.watch();
    const payments::ChangeOutStep changeStep = co_await mandarVueltoDeLaVenta(r.identity.provisionalNumber);
    // A change that must not go on stops the sale here, while nothing has been printed in this
    // attempt.
    if (watch.ended() || !changeStep.seguir)
        co_return false;
    // When this attempt sent nothing, a result left in the store by an earlier one still goes into
    // the record, as on a retry after a refused registration.
    if (changeStep.salio)
        r.changeOut = changeOutJson(*changeStep.salio);
    else if (m_services.sale.store().state().changeOutResult)
        r.changeOut = m_services.sale.store().state().changeOutResult;
    co_return true;
}

QCoro::Task<bool> Checkout::documentPrinted(Run& r)
{
    // Without a method key there is nothing to print: the cashier deferred the document, or the
    // sale was recovered with its paper.
    if (r.methodKey.isEmpty())
        co_return true;
    const auto watch = m_liveness.watch();
    co_await emitDocument(r);
    core::crashPoint("checkout.after_print");
    if (watch.ended())
        co_return false;
    if (r.printerFailed) {
        co_await contingencyInvoice(r);
        if (watch.ended())
            co_return false;
    }
    // Failing to print does not stop the sale, with or without a contingency form: it goes on to
    // be registered, if need be without a fiscal number.
    co_return true;
}

// None when the server refused it or could not be reached without queuing: nothing is reset, and F2 again
// retries under the same client UUID without printing again.
QCoro::Task<std::optional<payments::SaleRegistrationResult>> Checkout::registerSale(Run& r)
{
    const auto watch = m_liveness.watch();
    SaleRecordInput record;
    record.identity = r.identity;
    record.cashierUserId = m_services.userId;
    record.cashSessionId = r.cashSessionId;
    record.terminalId = m_services.terminalId;
    record.branchId = m_services.branchId;
    record.customer = r.customer;
    record.rate = r.rate;
    record.totals = r.totals;
    record.lines = r.lines;
    record.payments = r.payments;
    // Half a cent separates real change from the residue of double arithmetic: 0.01 is recorded
    // with its plan, 0.004 is not.
    if (r.totals.changeUSD > 0.005)
        record.change = r.change.plan;
    record.changeOut = r.changeOut;
    record.typedChangeReference = r.change.restReference;
    record.emittedDocuments = r.documents;
    if (r.quote) {
        record.quoteId = r.quote->quoteId;
        record.quoteNumber = r.quote->quoteNumber;
    }
    record.reservationId = r.reservationId;
    record.now = m_services.clock.now();
    const payments::SaleTicketPayload payload = buildSaleTicketPayload(record);

    payments::SaleRegistrationResult result;
    try {
        result = co_await m_registration->mutateAsync(payload);
    } catch (...) {
        // Whatever is thrown becomes an empty result, on which run stops before the journals and
        // the cart are closed.
        const std::exception_ptr error = std::current_exception();
        qCWarning(lcCheckout) << "[checkout] error al registrar venta:" << describe(error);
        if (!watch.ended()) {
            m_services.notices.error(payments::saleRegistrationFailureText(error), 10s);
            // Marks the sale only if its change has already gone out; this is the UUID that
            // stuckAfterRefusal looks for when a supervisor releases it.
            if (m_services.sale.store().state().changeOutResult)
                m_refusedWithChange = r.identity.clientUuid;
        }
        co_return std::nullopt;
    }
    core::crashPoint("checkout.after_registration");
    co_return result;
}

// Settles which method prints, if one does. A method list that cannot be read counts as empty, and
// the cashier is still asked; with no prompt supplied the document is deferred.
QCoro::Task<bool> Checkout::chooseDocument(Run& r)
{
    const auto watch = m_liveness.watch();
    fiscal::EmissionMethods methods;
    if (m_services.emission) {
        try {
            methods = co_await m_services.emission->getEnabledEmissionMethods();
        } catch (const std::exception& error) {
            qCInfo(lcCheckout) << "emission methods not read:" << error.what();
        }
    }
    if (watch.ended())
        co_return false;
    QList<DocumentOption> options;
    for (const auto& method : methods) {
        const QString label = method->documentLabel().isEmpty() ? method->label() : method->documentLabel();
        options << DocumentOption { method->key(), label };
    }
    DocumentChoice choice;
    if (m_prompts.chooseDocument)
        choice = co_await m_prompts.chooseDocument(options);
    else
        choice.kind = DocumentChoice::Kind::Defer;
    if (watch.ended() || choice.kind == DocumentChoice::Kind::Cancel)
        co_return false;
    // Deferring skips this block and leaves the method key empty, which later means no printing
    // but still a registered sale.
    if (choice.kind == DocumentChoice::Kind::Method) {
        for (const auto& method : methods) {
            if (method->key() == choice.key) {
                r.methodKey = method->key();
                r.methodLabel = method->label();
            }
        }
        // A key the station does not offer prints nothing: the cashier chooses again.
        if (r.methodKey.isEmpty())
            co_return false;
    }
    co_return true;
}

QCoro::Task<payments::ChangeOutStep> Checkout::mandarVueltoDeLaVenta(QString saleReference)
{
    // The answer when the provider has no part in this change: no change-out service, no provider
    // data, or a return in progress. Nothing went out and the checkout may go on.
    payments::ChangeOutStep nothing { std::nullopt, true };
    const PosState& state = m_services.sale.store().state();
    const CheckoutChange change = m_services.sale.checkoutChange();
    if (!m_services.changeOut || !change.proveedor || state.returnMode.active)
        co_return nothing;
    payments::ChangeOutRequest request;
    request.providerOffersVuelto = true;
    request.restMethod = change.plan.restMethod;
    request.restUsd = change.plan.restUsd;
    // The exact remainder in cents, before the cash rounding of the plan, because electronic
    // change is not bound to the smallest note.
    request.montoBs = change.plan.bsRemainderExact;
    request.datos.banco = change.proveedor->banco;
    request.datos.documento = change.proveedor->documento;
    request.datos.modo = change.proveedor->modo;
    request.datos.telefono = change.proveedor->telefono;
    request.conexion = change.proveedor->conexion;
    request.pidePin = change.pidePin;
    request.referenciaDeVenta = saleReference;
    m_services.changeOut->setSale(saleReference);
    const payments::ChangeOutStep step = co_await m_services.changeOut->mandarVuelto(request);
    // Stored as soon as the answer arrives, ahead of printing and registration, so a later failure
    // still finds that the money left. The attempt is read again from the store because it may
    // have changed during the wait.
    if (step.salio)
        m_services.sale.store().setChangeOut(
            m_services.sale.store().state().changeOutAttempt, changeOutJson(*step.salio));
    co_return step;
}

// Turns the copied sale into the printer's input, emits it and leaves the outcome in the Run:
// documents, number, port and whether the printer surely failed.
QCoro::Task<> Checkout::emitDocument(Run& r)
{
    const auto watch = m_liveness.watch();
    fiscal::SaleEmissionInput input;
    input.clientUuid = r.identity.clientUuid;
    for (const PosLine& line : r.lines) {
        fiscal::FiscalLine item;
        item.name = line.name;
        item.shortName = line.shortName;
        item.unitPrice = line.unitPrice;
        item.discount = line.discount;
        // A promotion discount is handed on only when above zero, so the label can tell no
        // promotion from one of zero.
        const fiscal::CartLineDiscount discount { line.discount, line.manualDiscount,
            line.promoDiscount > 0 ? std::optional<double>(line.promoDiscount) : std::nullopt, line.promoName,
            line.promotionIds };
        item.discountLabel = fiscal::discountLineText(discount).value_or(QString());
        item.quantity = line.quantity;
        item.vatRate = line.vatRate;
        input.lines << item;
    }
    input.exchangeRateUsdBs = r.rate.usdBs;
    if (r.customer)
        input.customer = fiscal::EmissionCustomer { r.customer->doc, r.customer->name, QString(), QString() };
    const QList<PaymentMethodConfig> methods = m_services.sale.store().paymentMethods();
    // Returns a pointer into the local list, which stays unchanged while the payments are built. A
    // code that is not configured gives null, and that payment goes without kind, currency and
    // fiscal medium.
    const auto methodOf = [&methods](const QString& code) -> const PaymentMethodConfig* {
        for (const auto& method : methods) {
            if (method.code == code)
                return &method;
        }
        return nullptr;
    };
    // The shares line up with the payments by index; a missing share would read as 0. The two paid
    // totals below are both in dollars, split by whether the payment was in foreign currency.
    const QList<double> bsShares = payments::splitBsPayments(r.payments, r.totals.totalBs, r.rate.usdBs);
    for (qsizetype i = 0; i < r.payments.size(); ++i) {
        const auto& payment = r.payments.at(i);
        (payment.isFx ? input.fxPaidUsd : input.bsPaidUsd) += payment.amountUSD;
        fiscal::FiscalPaymentInput paid;
        paid.method = payment.method;
        paid.amountUsd = payment.amountUSD;
        paid.amountBs = bsShares.value(i);
        paid.isFx = payment.isFx;
        if (const PaymentMethodConfig* method = methodOf(payment.method)) {
            paid.kind = method->kind;
            paid.currency = method->currency;
            if (method->fiscalMedium)
                paid.fiscalMedium = double(*method->fiscalMedium);
        }
        input.payments << paid;
    }
    input.igtfBs = r.totals.igtfBs.value_or(0);
    input.igtfBaseBs = r.totals.igtfBaseBs;
    input.igtfRate = r.totals.igtfRate;
    input.documentNumber = r.identity.provisionalNumber;
    input.terminalCode = m_services.terminalCode;

    fiscal::FiscalEmissionOutcome outcome;
    try {
        const QString key = r.methodKey;
        outcome = co_await m_services.emission->emitDocument(key, input);
    } catch (const std::exception& error) {
        // A throw says nothing certain about the paper, so printerFailed is not set and no
        // contingency form is offered; the sale goes on to registration.
        qCWarning(lcCheckout) << "[emission] falló:" << error.what();
        co_return;
    }
    if (watch.ended())
        co_return;
    if (!outcome.emittedDocuments.isEmpty()) {
        QJsonArray documents;
        for (const auto& document : outcome.emittedDocuments)
            documents << document.toJson();
        r.documents = documents;
    }
    r.fiscalNumber = fiscalDocumentNumber(outcome.emittedDocuments);
    r.port = outcome.primaryPort;
    bool certainFailure = false;
    for (const auto& failure : outcome.failures) {
        // Just a failure of this method that is known not to have printed counts. In doubt, a form
        // could give the sale a second invoice.
        if (failure.methodKey == kHka && !failure.incierto)
            certainFailure = true;
        m_services.notices.warning(u"No se emitió %1: %2. La venta se completó; reinténtelo desde pendientes."_s.arg(
                                       failure.label, failure.message),
            7s);
    }
    // A fiscal number outweighs the failures: with one in hand, no form is asked for even if
    // another method failed.
    r.printerFailed = !r.fiscalNumber && certainFailure;
    if (r.methodKey == kHka && r.fiscalNumber && m_contingency) {
        // The server hears the printer works again; nobody waits for it.
        [](std::shared_ptr<fiscal::FiscalContingency> contingency) -> QCoro::Task<> {
            // The contingency comes in as a parameter and not as a capture: the lambda object is
            // gone after this statement, while parameters live on in the coroutine's frame.
            co_await contingency->reportPrinterRepaired();
        }(m_contingency);
    }
}

QCoro::Task<> Checkout::contingencyInvoice(Run& r)
{
    // With no prompt, or with the form dismissed, the sale keeps going without a fiscal number.
    if (!m_prompts.contingencyInvoice)
        co_return;
    const auto watch = m_liveness.watch();
    const QString provisional = r.identity.provisionalNumber;
    const std::optional<fiscal::ContingencyFormData> form = co_await m_prompts.contingencyInvoice(provisional);
    if (watch.ended() || !form)
        co_return;
    const QJsonObject document = fiscal::contingencyEmittedDocument(*form);
    // The form takes the place of what the printer reported, so the record carries this document
    // alone, under the number of the form.
    r.documents = QJsonArray { document };
    r.fiscalNumber = fiscal::formatContingencyNumber(form->series, form->number);
    r.control = fiscal::formatControlNumber(form->controlPrefix, form->control);
    try {
        // The printer certainly did not print (the form is offered only then): its row closes with the form.
        data::closeSettledEmission(m_services.db, m_services.clock, r.identity.clientUuid, *r.fiscalNumber);
    } catch (const std::exception& error) {
        // The form's number is already in the Run, so the registration carries it even when the
        // journal row could not be closed.
        qCInfo(lcCheckout) << "contingency journal not written:" << error.what();
    }
    if (m_contingency) {
        [](std::shared_ptr<fiscal::FiscalContingency> contingency, QString at) -> QCoro::Task<> {
            co_await contingency->reportContingencyUse(at);
        }(m_contingency, form->emittedAt);
    }
}

} // namespace talmir::pos
