#include "pos/checkout.h"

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

namespace {

Q_LOGGING_CATEGORY(lcCheckout, "talmir.pos.checkout")

const QString kHka = u"hka_fiscal"_s;
const QString kCredito = u"CREDITO"_s;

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

double creditOf(const QList<payments::PaymentLine>& payments)
{
    double credit = 0;
    for (const auto& payment : payments) {
        if (payment.method == kCredito)
            credit += payment.amountUSD;
    }
    return credit;
}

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

QString esVeDateTime(const QDateTime& now)
{
    return QLocale(QLocale::Spanish, QLocale::Venezuela).toString(now.toLocalTime(), u"dd/MM/yyyy hh:mm"_s);
}

} // namespace

QString queuedSaleNotice(const payments::SaleRegistrationResult& result, const QString& provisionalNumber,
    double totalUsd, const std::optional<QString>& fiscalNumber)
{
    if (result.rechazadaPor)
        return u"La factura N° %1 ya se imprimió, pero el servidor no aceptó la venta: %2. Quedó en «Pendientes», a "
               "la vista, para resolverla. No la vuelva a cobrar."_s.arg(
                   fiscalNumber.value_or(QString()), *result.rechazadaPor);
    if (result.enSegundoPlano)
        return sync::AVISO_SERVIDOR_LENTO + u" (venta %1, %2)."_s.arg(provisionalNumber, formatUsd(totalUsd));
    return u"Venta offline (%1) guardada · %2. Se sincronizará cuando vuelva la conexión."_s.arg(
        provisionalNumber, formatUsd(totalUsd));
}

fiscal::TicketDocument debtVoucher(const std::optional<PosCustomer>& customer, const QDateTime& now,
    const std::optional<QString>& fiscalNumber, const QString& provisionalNumber, double totalUsd, double creditUsd,
    std::optional<double> rate)
{
    fiscal::TicketDocument paper;
    paper.title = u"COMPROBANTE DE DEUDA"_s;
    paper.subtitle = u"Venta a credito"_s;
    const QString name = customer && !customer->name.trimmed().isEmpty() ? customer->name : u"Cliente"_s;
    paper.rows << fiscal::TicketRow { u"Cliente"_s, name };
    if (customer && !customer->doc.trimmed().isEmpty())
        paper.rows << fiscal::TicketRow { u"Documento"_s, customer->doc };
    paper.rows << fiscal::TicketRow { u"Fecha"_s, esVeDateTime(now) };
    if (fiscalNumber)
        paper.rows << fiscal::TicketRow { u"Factura"_s, u"N° "_s + *fiscalNumber };
    else
        paper.rows << fiscal::TicketRow { u"Referencia"_s, provisionalNumber };
    paper.rows << fiscal::TicketRow { u"Total de la venta"_s, formatUsd(totalUsd) };
    paper.highlight = fiscal::TicketHighlight { u"Queda debiendo"_s, formatUsd(creditUsd),
        rate && *rate > 0 ? formatUsdAsBs(creditUsd, rate) : QString() };
    paper.notes << u"Este comprobante no es una factura."_s;
    if (!fiscalNumber)
        paper.notes << u"Pendiente de emision de documento fiscal."_s;
    return paper;
}

// What one checkout carries from step to step.
struct Checkout::Run
{
    SaleIdentity identity;
    bool recovered = false;
    std::optional<PosCustomer> customer;
    QList<PosLine> lines;
    QList<payments::PaymentLine> payments;
    SaleTotals totals;
    SaleRate rate;
    QString cashSessionId;
    CheckoutChange change;
    QList<SoldLine> sold;
    std::optional<QMap<QString, LotAllocation>> lots;
    double totalUsd = 0;
    std::optional<double> totalBs;
    QString methodKey; // empty: no document now
    QString methodLabel;
    QJsonArray documents;
    std::optional<QString> fiscalNumber;
    std::optional<QString> control;
    std::optional<QString> port;
    bool printerFailed = false;
    std::optional<QJsonObject> changeOut;
    std::optional<QuoteReference> quote;
    QString reservationId;
};

Checkout::Checkout(CheckoutServices services, CheckoutPrompts prompts, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_prompts(std::move(prompts))
{
    m_registration = std::make_unique<payments::CreateSaleMutation>(payments::SaleRegistrationContext { m_services.db,
        m_services.clock, m_services.client, m_services.connectivity, nullptr, m_services.registrationTimeout });
    if (m_services.storage)
        m_contingency = std::make_shared<fiscal::FiscalContingency>(
            fiscal::ContingencyContext { m_services.client, *m_services.storage, m_services.clock });
}

Checkout::~Checkout()
{
    m_liveness.end();
}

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

std::optional<SaleIdentity> Checkout::ensureSaleIdentity()
{
    if (m_services.terminalId.isEmpty())
        return std::nullopt;
    db::Database* db = &m_services.db;
    const QString terminalId = m_services.terminalId;
    const QString terminalCode = m_services.terminalCode;
    return m_services.sale.store().ensureSaleIdentity([db, terminalId, terminalCode]() -> std::optional<QString> {
        const QString number = data::nextProvisionalNumber(*db, terminalId, terminalCode);
        if (number.isEmpty())
            return std::nullopt;
        return number;
    });
}

QCoro::Task<CardChargeAnswer> Checkout::handleChargeCard(CardChargeRequest request)
{
    CardChargeAnswer answer;
    if (!m_services.cards) {
        answer.message = u"Esta caja no tiene punto de venta configurado."_s;
        co_return answer;
    }
    std::optional<SaleIdentity> identity;
    try {
        identity = ensureSaleIdentity();
    } catch (const std::exception& error) {
        answer.message = QString::fromUtf8(error.what());
        co_return answer;
    }
    const auto watch = m_liveness.watch();
    // A charge of this sale approved before a stop comes back, or goes back to the card: never charged again.
    if (const auto waiting = identity ? chargeWithoutPayment() : std::optional<ChargeWithoutPayment>()) {
        const SettledCharge settled = co_await settleChargeWithoutPayment(*waiting);
        if (watch.ended())
            co_return answer;
        answer.message = settled.message;
        if (settled.choice == ChargeWithoutPaymentChoice::BackToSale) {
            answer.approved = true;
            answer.chargeId = waiting->chargeId;
            answer.cardType = waiting->cardType;
            answer.reference = waiting->reference;
            answer.chargedBs = waiting->amountBs;
        }
        co_return answer;
    }

    payments::CardChargeInput input;
    input.provider = request.driver;
    input.amountBs = request.amountBs;
    input.cardType = request.cardType;
    input.accountType = request.accountType;
    input.customerDoc = request.customerDoc;
    input.invoiceNumber = identity ? identity->provisionalNumber : QString();
    input.methodCode = request.cardType == u"credito" ? u"TDC"_s : u"TDD"_s;
    const payments::CardChargeResult charged = co_await payments::chargeCard(*m_services.cards, input);
    core::crashPoint("checkout.after_charge");
    if (watch.ended())
        co_return answer;
    answer.approved = charged.result.approved;
    answer.chargeId = charged.chargeId;
    answer.message = charged.result.message;
    answer.cardType = payments::cardTypeOf(charged.result).value_or(request.cardType);
    answer.reference = charged.result.reference;
    // The terminal answered but the journal missed it: the money may be on the card with no row saying so.
    if (charged.journalProblem) {
        Notice notice;
        notice.kind = NoticeKind::Error;
        notice.text = *charged.journalProblem;
        notice.duration = std::nullopt;
        m_services.notices.show(notice);
    }
    // An earlier charge of this sale got no answer: the cashier settles it in the list before charging again.
    if (charged.unansweredChargeId) {
        Notice notice;
        notice.kind = NoticeKind::Error;
        notice.text = charged.result.message;
        notice.duration = 30s;
        notice.id = u"cobro-sin-respuesta"_s;
        if (m_prompts.reviewUnbackedCharges)
            notice.action = NoticeAction { u"Revisar"_s, m_prompts.reviewUnbackedCharges };
        m_services.notices.show(notice);
        if (m_prompts.reviewUnbackedCharges)
            m_prompts.reviewUnbackedCharges();
    }
    if (charged.voucherPrinted && !charged.voucherPrinted->success)
        m_services.notices.warning(u"El cobro se aprobó pero el comprobante no salió por la ticketera: %1. Reimprímalo "
                                   "desde el «Menú del punto de venta», al pie de la pantalla."_s.arg(
                                       withoutFinalStop(charged.voucherPrinted->message)),
            9s);
    co_return answer;
}

std::optional<ChargeWithoutPayment> Checkout::chargeWithoutPayment() const
{
    const auto& identity = m_services.sale.store().state().saleIdentity;
    if (!identity || identity->provisionalNumber.isEmpty())
        return std::nullopt;
    QSet<QString> held;
    for (const auto& payment : m_services.sale.store().state().payments)
        held.insert(payment.terminalChargeId);
    QList<data::TerminalChargeRow> rows;
    try {
        rows = data::listSaleTerminalCharges(m_services.db, {}, identity->provisionalNumber);
    } catch (const std::exception& error) {
        qCWarning(lcCheckout) << "charges of the sale not read:" << error.what();
        return std::nullopt;
    }
    for (const data::TerminalChargeRow& row : rows) {
        const bool ofTheSale = row.methodCode == u"TDC" || row.methodCode == u"TDD";
        if (!ofTheSale || row.status != payments::charge_status::approved || !row.voidState.isEmpty()
            || held.contains(row.id))
            continue;
        ChargeWithoutPayment charge;
        charge.chargeId = row.id;
        charge.amountBs = row.amountBs;
        charge.reference = row.reference;
        charge.cardType = payments::cardTypeFromTxType(row.txType)
                              .value_or(row.cardType == u"credito" ? u"credito"_s : u"debito"_s);
        charge.cardLast4 = row.cardLast4;
        charge.provider = row.provider;
        charge.methodCode = row.methodCode;
        charge.createdAt = row.createdAt;
        return charge;
    }
    return std::nullopt;
}

QCoro::Task<Checkout::SettledCharge> Checkout::settleChargeWithoutPayment(ChargeWithoutPayment charge)
{
    const auto watch = m_liveness.watch();
    const QString what = u"%1%2"_s.arg(
        formatBs(charge.amountBs), charge.reference.isEmpty() ? QString() : u" (Nº %1)"_s.arg(charge.reference));
    SettledCharge settled;
    if (m_prompts.chargeWithoutPayment)
        settled.choice = co_await m_prompts.chargeWithoutPayment(charge);
    if (watch.ended())
        co_return settled;
    if (settled.choice == ChargeWithoutPaymentChoice::Void && charge.reference.isEmpty())
        settled.choice = ChargeWithoutPaymentChoice::Leave;
    switch (settled.choice) {
    case ChargeWithoutPaymentChoice::BackToSale:
        settled.done = true;
        settled.message = u"El cobro de %1 que esta venta ya tenía aprobado volvió a los pagos: la tarjeta no se "
                          "cobró otra vez."_s.arg(what);
        m_services.notices.success(settled.message, 8s);
        break;
    case ChargeWithoutPaymentChoice::Void: {
        payments::CardVoidInput input;
        input.provider = charge.provider;
        input.amountBs = charge.amountBs;
        input.cardType = charge.cardType;
        input.reference = charge.reference;
        input.chargeId = charge.chargeId;
        const payments::AgentResult voided = co_await payments::voidCardCharge(*m_services.cards, input);
        if (watch.ended())
            co_return settled;
        settled.done = voided.approved;
        if (voided.approved) {
            settled.message = u"Se anuló el cobro de %1 que esta venta ya tenía: la plata volvió a la tarjeta del "
                              "cliente."_s.arg(what);
            m_services.notices.success(settled.message, 8s);
        } else {
            settled.message
                = u"No se pudo anular el cobro de %1 que esta venta ya tenía: %2"_s.arg(what, voided.message);
            m_services.notices.error(settled.message, 12s);
        }
        break;
    }
    case ChargeWithoutPaymentChoice::Leave:
        settled.message
            = u"Esta venta ya tiene un cobro aprobado de %1 que no está en los pagos: devuélvalo a la venta "
              "o anúlelo antes de cobrar otra vez."_s.arg(what);
        m_services.notices.error(settled.message, 10s);
        break;
    }
    co_return settled;
}

bool Checkout::putBackInCart(const ChargeWithoutPayment& charge, double rate)
{
    // Under the terminal the charge went through, as the card form enters it.
    QString terminalCode;
    QString terminalLabel;
    for (const PaymentMethodConfig& method : m_services.sale.store().paymentMethods()) {
        if (method.posDriver.trimmed().compare(charge.provider, Qt::CaseInsensitive) != 0)
            continue;
        if (terminalCode.isEmpty() || method.kind == payments::KIND_PUNTO_VENTA) {
            terminalCode = method.code;
            terminalLabel = method.label;
        }
    }
    payments::CardChargeOutcome outcome;
    outcome.approved = true;
    outcome.cardType = charge.cardType;
    outcome.chargeId = charge.chargeId;
    outcome.reference = charge.reference;
    payments::PanelMoney money;
    money.rate = rate;
    const payments::ApprovedCardLine line
        = payments::approvedCardEntry(charge.methodCode, charge.amountBs, outcome, terminalLabel, terminalCode, money);
    PaymentExtra extra;
    extra.cardType = line.submission.extra.cardType;
    extra.posTerminalCode = line.submission.extra.posTerminalCode;
    extra.referenceNumber = line.submission.extra.referenceNumber;
    extra.terminalChargeBs = line.submission.extra.terminalChargeBs;
    extra.terminalChargeId = line.submission.extra.terminalChargeId;
    extra.cardLast4 = charge.cardLast4;
    return m_services.sale.store().addPayment(
        line.submission.method, line.submission.amountUsd, line.submission.details, extra);
}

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
    Run r;

    // 1. A paid cart with its customer, a change that can go out, an open shift and a rate.
    if (!preconditionsHold(r))
        co_return;
    setProcessing(true);

    // 2. A card charged for this sale before a stop, whose payment never reached the cart.
    if (!co_await chargeLeftBehindSettled(r) || watch.ended())
        co_return;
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
    m_services.sale.store().setChangeOut(std::nullopt, std::nullopt);
    m_services.sale.store().finalizeSale();

    // 15. The result.
    showResult(r, *result);
}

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
    if (m_registration->isPending())
        return false;
    const std::optional<SaleRate> rate = m_services.sale.saleRate();
    if (!rate || rate->usdBs <= 0) {
        notices.error(u"No hay tasa USD/Bs vigente. Espere a que cargue antes de facturar."_s);
        return false;
    }
    r.rate = *rate;
    return true;
}

// Back to the sale or back to the card, at the cashier's word; the card is never charged for it again.
// False when the checkout stops here.
QCoro::Task<bool> Checkout::chargeLeftBehindSettled(Run& r)
{
    if (m_recovered || !m_services.cards)
        co_return true;
    const auto waiting = chargeWithoutPayment();
    if (!waiting)
        co_return true;
    const auto watch = m_liveness.watch();
    const SettledCharge settled = co_await settleChargeWithoutPayment(*waiting);
    if (watch.ended())
        co_return false;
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
    if (!fiscal::sameSaleLines(m_recovered->lineas, cart)) {
        qCWarning(lcCheckout) << "recovered sale dropped: the cart is another sale" << m_recovered->fiscalNumber;
        m_recovered.reset();
    }
}

// False when the server's prices differ: the cart takes them and the cashier charges again.
QCoro::Task<bool> Checkout::pricesHold(Run&)
{
    if (m_recovered || !m_services.connectivity.isCurrentlyOnline() || !m_services.resolvePrices)
        co_return true;
    const auto watch = m_liveness.watch();
    PosStore& store = m_services.sale.store();
    const QList<PosLine> lines = store.state().lines;
    const std::optional<PosCustomer> customer = store.state().customer;
    const double customerDiscount
        = customer && customer->defaultDiscountPercent ? *customer->defaultDiscountPercent / 100.0 : 0.0;
    const std::optional<QuoteContext> quote = m_services.sale.quoteContext();
    const PriceQuestion ask = m_services.resolvePrices;
    const PriceRecheck recheck = co_await recheckPricesBeforePrinting(lines, quote, customerDiscount, ask);
    if (watch.ended())
        co_return false;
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
    if (m_recovered)
        return true;
    const QList<PmvpViolation> violations = localPmvpViolations(m_services.db, m_services.sale.store().state().lines);
    if (violations.isEmpty())
        return true;
    m_services.notices.error(pmvpViolationMessage(violations), 15s);
    return false;
}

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
        if (line.quantity > 0) {
            r.sold << SoldLine { line.productId, line.name, line.quantity };
            soldLines << line;
        }
    }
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
    const std::optional<SaleIdentity> identity = ensureSaleIdentity();
    if (!identity)
        return false;
    QList<data::EmissionRow> rows;
    try {
        rows = data::listInFlightEmissions(m_services.db);
    } catch (const std::exception& error) {
        qCInfo(lcCheckout) << "emission journal not read:" << error.what();
    }
    if (settleRegisteredSale(r, *identity, rows))
        return true;
    for (const data::EmissionRow& row : rows) {
        if (row.clientUuid != identity->clientUuid || row.status != u"orphan" || row.documentNumber.isEmpty())
            continue;
        std::optional<fiscal::OrphanSale> sale
            = m_services.recovery ? m_services.recovery->recoveredSaleFromEmission(row) : std::nullopt;
        fiscal::OrphanSale held = sale.value_or(fiscal::OrphanSale {});
        held.clientUuid = row.clientUuid;
        held.fiscalNumber = row.documentNumber;
        held.provisionalNumber = identity->provisionalNumber;
        if (held.documentType.isEmpty())
            held.documentType = kHka;
        if (held.methodKey.isEmpty())
            held.methodKey = row.methodKey.isEmpty() ? kHka : row.methodKey;
        if (!held.emittedAt) {
            const auto created = sync::parseSqliteUtc(row.createdAt);
            held.emittedAt = (created ? *created : m_services.clock.now()).toUTC().toString(Qt::ISODateWithMs);
        }
        m_recovered = held;
        m_services.notices.info(u"Esta venta ya imprimió la factura N° %1: se registra con ese número, sin imprimir "
                                "otro papel."_s.arg(row.documentNumber),
            8s);
        break;
    }
    return false;
}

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
    if (watch.ended() || !changeStep.seguir)
        co_return false;
    if (changeStep.salio)
        r.changeOut = changeOutJson(*changeStep.salio);
    else if (m_services.sale.store().state().changeOutResult)
        r.changeOut = m_services.sale.store().state().changeOutResult;
    co_return true;
}

QCoro::Task<bool> Checkout::documentPrinted(Run& r)
{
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
        const std::exception_ptr error = std::current_exception();
        qCWarning(lcCheckout) << "[checkout] error al registrar venta:" << describe(error);
        if (!watch.ended()) {
            m_services.notices.error(payments::saleRegistrationFailureText(error), 10s);
            if (m_services.sale.store().state().changeOutResult)
                m_refusedWithChange = r.identity.clientUuid;
        }
        co_return std::nullopt;
    }
    core::crashPoint("checkout.after_registration");
    co_return result;
}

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
    payments::ChangeOutStep nothing { std::nullopt, true };
    const PosState& state = m_services.sale.store().state();
    const CheckoutChange change = m_services.sale.checkoutChange();
    if (!m_services.changeOut || !change.proveedor || state.returnMode.active)
        co_return nothing;
    payments::ChangeOutRequest request;
    request.providerOffersVuelto = true;
    request.restMethod = change.plan.restMethod;
    request.restUsd = change.plan.restUsd;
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
    if (step.salio)
        m_services.sale.store().setChangeOut(
            m_services.sale.store().state().changeOutAttempt, changeOutJson(*step.salio));
    co_return step;
}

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
    const auto methodOf = [&methods](const QString& code) -> const PaymentMethodConfig* {
        for (const auto& method : methods) {
            if (method.code == code)
                return &method;
        }
        return nullptr;
    };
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
        if (failure.methodKey == kHka && !failure.incierto)
            certainFailure = true;
        m_services.notices.warning(u"No se emitió %1: %2. La venta se completó; reinténtelo desde pendientes."_s.arg(
                                       failure.label, failure.message),
            7s);
    }
    r.printerFailed = !r.fiscalNumber && certainFailure;
    if (r.methodKey == kHka && r.fiscalNumber && m_contingency) {
        // The server hears the printer works again; nobody waits for it.
        [](std::shared_ptr<fiscal::FiscalContingency> contingency) -> QCoro::Task<> {
            co_await contingency->reportPrinterRepaired();
        }(m_contingency);
    }
}

QCoro::Task<> Checkout::contingencyInvoice(Run& r)
{
    if (!m_prompts.contingencyInvoice)
        co_return;
    const auto watch = m_liveness.watch();
    const QString provisional = r.identity.provisionalNumber;
    const std::optional<fiscal::ContingencyFormData> form = co_await m_prompts.contingencyInvoice(provisional);
    if (watch.ended() || !form)
        co_return;
    const QJsonObject document = fiscal::contingencyEmittedDocument(*form);
    r.documents = QJsonArray { document };
    r.fiscalNumber = fiscal::formatContingencyNumber(form->series, form->number);
    r.control = fiscal::formatControlNumber(form->controlPrefix, form->control);
    try {
        // The printer certainly did not print (the form is offered only then): its row closes with the form.
        data::closeSettledEmission(m_services.db, m_services.clock, r.identity.clientUuid, *r.fiscalNumber);
    } catch (const std::exception& error) {
        qCInfo(lcCheckout) << "contingency journal not written:" << error.what();
    }
    if (m_contingency) {
        [](std::shared_ptr<fiscal::FiscalContingency> contingency, QString at) -> QCoro::Task<> {
            co_await contingency->reportContingencyUse(at);
        }(m_contingency, form->emittedAt);
    }
}

void Checkout::creditPapers(Run& r)
{
    const double credit = creditOf(r.payments);
    if (credit <= 0.005)
        return;
    const bool fiscalPaper = r.port && r.fiscalNumber && r.methodKey == kHka;
    if (!fiscalPaper)
        m_services.notices.warning(
            u"Venta a crédito de %1 registrada. Si la ticketera no imprimió, el cliente se va sin "
            "comprobante de su deuda."_s.arg(formatUsd(credit)),
            7s);
    if (m_prompts.printTicket) {
        const fiscal::TicketDocument paper = debtVoucher(r.customer, m_services.clock.now(), r.fiscalNumber,
            r.identity.provisionalNumber, r.totalUsd, credit, r.rate.usdBs);
        [](TicketPrinter print, fiscal::TicketDocument document) -> QCoro::Task<> {
            try {
                co_await print(document);
            } catch (const std::exception& error) {
                qCWarning(lcCheckout) << "[debt-voucher] falló:" << error.what();
            }
        }(m_prompts.printTicket, paper);
    }
    if (r.port && m_prompts.printNonFiscal) {
        NonFiscalCopy copy;
        copy.port = *r.port;
        copy.customerName = r.customer ? r.customer->name : QString();
        copy.customerDoc = r.customer ? r.customer->doc : QString();
        copy.invoiceNumber = r.fiscalNumber.value_or(QString());
        copy.provisionalNumber = r.identity.provisionalNumber;
        for (const PosLine& line : r.lines) {
            copy.items << NonFiscalCopy::Item { line.shortName.isEmpty() ? line.name : line.shortName, line.quantity,
                line.unitPrice * (1 - line.discount) * line.quantity };
        }
        copy.debtUsd = credit;
        const auto watch = m_liveness.watch();
        Notices* notices = &m_services.notices;
        [](NonFiscalPrinter print, NonFiscalCopy paper, Notices* notices, Liveness::Watch watch) -> QCoro::Task<> {
            try {
                const payments::PrintOutcome outcome = co_await print(paper);
                if (!outcome.success && !watch.ended())
                    notices->warning(u"No se imprimió la copia no fiscal del crédito: "_s + outcome.message, 6s);
            } catch (const std::exception& error) {
                qCWarning(lcCheckout) << "[non-fiscal-copy] falló:" << error.what();
            }
        }(m_prompts.printNonFiscal, copy, notices, watch);
    }
}

void Checkout::resolveAfterRegistration(Run& r, const payments::SaleRegistrationResult& result)
{
    const QString uuid = r.identity.clientUuid;
    // The emission journal: closed only when settled. An emission whose outcome is not known stays
    // in flight for the recovery, the Z and the closing, and keeps the sale from being voided.
    try {
        if (!data::closeSettledEmission(m_services.db, m_services.clock, uuid, r.fiscalNumber.value_or(QString())))
            qCInfo(lcCheckout) << "emission journal left as it is (unknown or nothing to close):" << uuid;
    } catch (const std::exception& error) {
        qCInfo(lcCheckout) << "emission journal not settled:" << error.what();
    }
    if (r.recovered) {
        m_recovered.reset();
        m_services.notices.success(u"Venta registrada con la factura N° %1."_s.arg(r.fiscalNumber.value_or(QString())));
    }
    // Card charges.
    QStringList charges;
    for (const auto& payment : r.payments) {
        if (!payment.terminalChargeId.isEmpty())
            charges << payment.terminalChargeId;
    }
    if (!charges.isEmpty()) {
        try {
            data::settleTerminalCharges(m_services.db, m_services.clock, charges, uuid);
        } catch (const std::exception& error) {
            qCWarning(lcCheckout) << "[pos] no se pudieron saldar los cobros del punto de venta:" << error.what();
        }
    }
    // Banknotes.
    recordBills(r, uuid);
    // The quote is honoured once: a later load of it is refused.
    if (r.quote) {
        QString saleNumber = r.identity.provisionalNumber;
        const QJsonValue number = result.ticket.value(u"ticketNumber"_s);
        if (result.online && number.isDouble())
            saleNumber = QString::number(qint64(number.toDouble()));
        else if (result.online && number.isString() && !number.toString().isEmpty())
            saleNumber = number.toString();
        documents::registrarUsoDeCotizacionEnLaVenta(
            m_services.db, m_services.clock, { r.quote->quoteId, r.quote->quoteNumber, uuid, saleNumber });
    }
}

bool Checkout::saleAlreadyRegistered(const fiscal::OrphanSale& sale)
{
    try {
        if (data::leerVentaDeLaCola(m_services.db, sale.clientUuid).enCola)
            return true;
        if (sale.provisionalNumber.isEmpty())
            return false;
        const auto cached = data::findLocalSaleTicketByProvisionalGlobal(m_services.db, sale.provisionalNumber);
        if (!cached)
            return false;
        const QJsonObject payload = QJsonDocument::fromJson(cached->payloadJson.toUtf8()).object();
        return cached->id == sale.clientUuid || payload.value(u"clientUuid"_s).toString() == sale.clientUuid;
    } catch (const std::exception& error) {
        qCInfo(lcCheckout) << "registered sales not read:" << error.what();
    }
    return false;
}

bool Checkout::settleRegisteredSale(Run& r, const SaleIdentity& identity, const QList<data::EmissionRow>& inFlight)
{
    std::optional<data::LocalSaleTicketRow> registered;
    try {
        registered = data::findLocalSaleTicketByProvisionalGlobal(m_services.db, identity.provisionalNumber);
    } catch (const std::exception& error) {
        qCInfo(lcCheckout) << "local sales not read:" << error.what();
    }
    if (!registered || identity.provisionalNumber.isEmpty())
        return false;
    // Only this sale: another till's sale may carry the same provisional number.
    const QJsonObject payload = QJsonDocument::fromJson(registered->payloadJson.toUtf8()).object();
    if (registered->id != identity.clientUuid && payload.value(u"clientUuid"_s).toString() != identity.clientUuid)
        return false;
    r.identity = identity;
    const QString number = payload.value(u"fiscalDocumentNumber"_s).toString();
    bool journalsSettled = true;
    for (const data::EmissionRow& row : inFlight) {
        if (row.clientUuid != identity.clientUuid)
            continue;
        journalsSettled = false;
        if (number.isEmpty() && !row.documentNumber.isEmpty())
            r.fiscalNumber = row.documentNumber;
    }
    if (!number.isEmpty())
        r.fiscalNumber = number;
    payments::SaleRegistrationResult result;
    result.online = registered->syncStatus == u"synced";
    result.ticket = payload;
    result.clientUuid = identity.clientUuid;
    qCWarning(lcCheckout) << "sale found registered with its cart still open, settled without a new charge:"
                          << identity.provisionalNumber;
    m_services.notices.info(u"La venta %1 ya estaba registrada: se cierra sin cobrarla ni imprimirla de nuevo."_s.arg(
                                identity.provisionalNumber),
        8s);
    if (!journalsSettled)
        creditPapers(r);
    resolveAfterRegistration(r, result);
    if (m_services.changeOut)
        m_services.changeOut->saleFinished();
    m_services.sale.store().setChangeOut(std::nullopt, std::nullopt);
    m_services.sale.store().finalizeSale();
    showResult(r, result);
    return true;
}

void Checkout::recordBills(Run& r, const QString& clientUuid)
{
    // A sale settled again after a stop has its bills already.
    try {
        if (!data::listBillsForSale(m_services.db, clientUuid).isEmpty())
            return;
    } catch (const std::exception& error) {
        qCInfo(lcCheckout) << "sale bills not read:" << error.what();
    }
    const QString session = m_services.sale.cashSessionId();
    const QString doc = r.customer ? r.customer->doc : QString();
    const QString name = r.customer ? r.customer->name : QString();
    QList<data::NewCashBill> bills;
    for (const auto& payment : r.payments) {
        if (payment.bills.isEmpty())
            continue;
        cash::SaleBills sale;
        for (const auto& bill : payment.bills)
            sale.bills << cash::BillIn { bill.denomination, bill.serial };
        sale.cashSessionId = session;
        sale.clientUuid = clientUuid;
        sale.currency = payment.method == u"EFECTIVO_EUR" ? u"EUR"_s : u"USD"_s;
        sale.customerDoc = doc;
        sale.customerName = name;
        sale.provisionalNumber = r.identity.provisionalNumber;
        bills << cash::billsFromSale(sale);
    }
    if (r.totals.changeUSD > 0.005 && !r.change.usdBills.isEmpty()) {
        QMap<double, int> counts;
        for (auto it = r.change.usdBills.cbegin(); it != r.change.usdBills.cend(); ++it)
            counts.insert(double(it.key()), it.value());
        QList<data::DrawerBill> drawer;
        try {
            drawer = data::billetesEnGaveta(m_services.db, session, u"USD"_s);
        } catch (const std::exception& error) {
            qCInfo(lcCheckout) << "drawer bills not read:" << error.what();
        }
        cash::PayoutBills payout;
        for (const payments::ChangeBill& bill :
            payments::assignChangeBills(payments::billsFromCountMap(counts), drawer, r.change.pickedBillIds))
            payout.salen << cash::BillOut { int(bill.denomination), bill.elegidoPor, bill.fromBillId, bill.serial };
        payout.cashSessionId = session;
        payout.clientUuid = clientUuid;
        payout.currency = u"USD"_s;
        payout.customerDoc = doc;
        payout.customerName = name;
        payout.provisionalNumber = r.identity.provisionalNumber;
        payout.reason = u"change"_s;
        bills << cash::billsFromPayout(payout);
    }
    if (!bills.isEmpty()) {
        try {
            data::recordCashBills(m_services.db, bills);
            if (m_services.uploadCashRecords)
                m_services.uploadCashRecords();
        } catch (const std::exception& error) {
            qCWarning(lcCheckout) << "[pos] no se pudieron anotar los billetes de la venta:" << error.what();
        }
    }
    m_services.sale.drawerChanged();
    emit drawerChanged();
}

void Checkout::showResult(Run& r, const payments::SaleRegistrationResult& result)
{
    SaleResult sale;
    sale.clientUuid = r.identity.clientUuid;
    sale.provisionalNumber = r.identity.provisionalNumber;
    sale.totalBs = r.totalBs;
    sale.igtfRate = r.totals.igtfRate;
    sale.fiscalNumber = r.fiscalNumber;
    sale.controlContingencia = r.control;
    sale.lineasVendidas = r.sold;
    sale.entregasDeLaCopia = r.lots;
    for (const auto& payment : r.payments) {
        sale.paymentCodes << payment.method;
        // A card charged on the terminal stays charged whatever its method's code says.
        if (!payment.terminalChargeId.isEmpty())
            sale.paymentCodes << (payment.cardType == u"credito" ? u"TDC"_s : u"TDD"_s);
    }
    if (r.changeOut)
        sale.paymentCodes << u"PAGO_MOVIL"_s;
    Notices& notices = m_services.notices;
    if (result.online) {
        const QJsonObject& ticket = result.ticket;
        const QJsonValue number = ticket.value(u"ticketNumber"_s);
        sale.id = ticket.value(u"id"_s).toString(r.identity.clientUuid);
        if (number.isDouble())
            sale.ticketNumber = QString::number(qint64(number.toDouble()));
        else if (number.isString() && !number.toString().isEmpty())
            sale.ticketNumber = number.toString();
        sale.totalUsd = ticket.value(u"totalUsd"_s).toDouble(r.totalUsd);
        sale.changeUsd = ticket.value(u"changeUsd"_s).toDouble(r.totals.changeUSD);
        sale.igtfAmountUsd = ticket.value(u"igtfAmountUsd"_s).toDouble(r.totals.igtfUSD);
        sale.vatAmountUsd = ticket.value(u"vatAmountUsd"_s).toDouble(r.totals.vatUSD);
        sale.status = ticket.value(u"status"_s).toString(u"finalized"_s);
        sale.type = ticket.value(u"type"_s).toString(u"sale"_s);
        notices.success(u"Ticket #%1 procesado · %2"_s.arg(
                            sale.ticketNumber.value_or(sale.provisionalNumber), formatUsd(sale.totalUsd)),
            4s);
    } else {
        sale.id = result.clientUuid.isEmpty() ? r.identity.clientUuid : result.clientUuid;
        sale.enSegundoPlano = result.enSegundoPlano;
        sale.totalUsd = r.totalUsd;
        sale.changeUsd = r.totals.changeUSD;
        sale.igtfAmountUsd = r.totals.igtfUSD;
        sale.vatAmountUsd = r.totals.vatUSD;
        sale.status = u"finalized"_s;
        sale.type = u"sale"_s;
        sale.isPending = true;
        const QString text = queuedSaleNotice(result, r.identity.provisionalNumber, r.totalUsd, r.fiscalNumber);
        if (result.rechazadaPor)
            notices.error(text, 15s);
        else if (result.enSegundoPlano)
            notices.info(text, 6s, sync::AVISO_SERVIDOR_LENTO_ID);
        else
            notices.warning(text, 6s);
    }
    if (m_prompts.showResult)
        m_prompts.showResult(sale);
}

} // namespace talmir::pos
