/*
 * Carries a return of sold goods from checkout to registration: it tests the request, works out
 * the amounts, gets a reason, has the credit note emitted, posts or queues the return, then
 * records banknotes, stock and the result. handleCheckout() admits one request and run() drives
 * the steps in order, passing a Run that gathers the amounts, refunds and note data which later
 * steps read. Refusals for bad input or a bad refund plan come before the note, because paper
 * cannot be taken back. m_reason and m_registeredTicketId outlive a single attempt, so a retry
 * keeps its reason and a registered ticket is turned away. The object can be destroyed while a
 * step is suspended, so the coroutines look at a liveness watch after awaiting before they touch
 * members.
 */
#include "pos/return_registration_run.h"

#include "cash/cash_bill_entries.h"
#include "core/chained_error.h"
#include "core/crash_point.h"
#include "core/money.h"
#include "core/notices.h"
#include "data/banknotes_repository.h"
#include "data/customers_repository.h"
#include "data/lots_repository.h"
#include "data/return_drafts_repository.h"
#include "data/sync_marks_repository.h"
#include "data/terminal_charges_repository.h"
#include "data/tickets_repository.h"
#include "data/till_values.h"
#include "fiscal/document_numbers.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/note_printing.h"
#include "fiscal/pending_notes.h"
#include "payments/bs_shares.h"
#include "payments/change_bills.h"
#include "platform/clock.h"
#include "pos/return_rules.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::pos {

Q_LOGGING_CATEGORY(lcReturnRegistration, "talmir.pos.returns")

namespace {

// Starts with a space because it is appended straight after a finished sentence, as in
// unitsLeftToReturn() and refundPlanHolds().
const QString kNoNote = u" No se emitió ninguna nota de crédito."_s;

// Goods only, VAT included: the IGTF share is left out, and callers that need the full note total
// add it themselves.
double noteGoodsBs(const fiscal::NoteTaxTotals& totals)
{
    return roundCents(totals.exemptBs + totals.taxableBaseBs + totals.vatBs);
}

// The refunds as the Bs split reads them.
QList<payments::PaymentLine> refundsForSplit(const QList<payments::PaymentLine>& refunds)
{
    QList<payments::PaymentLine> lines;
    for (const auto& refund : refunds) {
        payments::PaymentLine line;
        line.method = refund.method;
        line.amountUSD = refund.amountUSD;
        // A refund counts as foreign currency if either its own flag or its method says so, so a
        // line whose flag was left unset is still split as foreign.
        line.isFx = refund.isFx || isForeignRefundMethod(refund.method);
        // The typed Bs amount is passed on only when a payment validation backs it; for other
        // refunds enteredBs keeps its default and the split works from amountUSD.
        if (!refund.paymentValidationId.isEmpty())
            line.enteredBs = refund.enteredBs;
        lines << line;
    }
    return lines;
}

} // namespace

// The full unit price and the discount go in side by side and fiscal::applyLineDiscount() combines
// them, so callers must not take the discount off beforehand.
fiscal::FiscalLine ReturnLine::fiscalLine() const
{
    fiscal::FiscalLine line;
    line.name = name;
    line.shortName = name;
    line.unitPrice = unitPrice;
    line.discount = discount;
    line.quantity = quantity;
    line.vatRate = vatRate;
    return fiscal::applyLineDiscount(line);
}

// The discount is a fraction, and the unit price is rounded before it is multiplied. With 3.33 at
// 0.10 off and 3 units, 2.997 becomes 3.00 and the line is 9.00; rounding only at the end would
// give 8.99.
double ReturnLine::totalUsd() const
{
    return roundCents(roundCents(unitPrice * (1 - discount)) * quantity);
}

ReturnRegistration::ReturnRegistration(ReturnServices services, ReturnPrompts prompts, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_prompts(std::move(prompts))
{ }

ReturnRegistration::~ReturnRegistration()
{
    // Lets a coroutine still suspended in run() or reasonGiven() find out on resuming that the
    // members are gone.
    m_liveness.end();
}

void ReturnRegistration::setContext(std::optional<ReturnContext> context)
{
    m_context = std::move(context);
    // The mark of a registered ticket is dropped only when a different ticket arrives. Setting the
    // same ticket again, or clearing the context, keeps it, so contextHolds() can still refuse a
    // repeat.
    if (m_context && m_context->ticketId != m_registeredTicketId)
        m_registeredTicketId.clear();
}

void ReturnRegistration::setProcessing(bool on)
{
    if (m_processing == on)
        return;
    m_processing = on;
    emit processingChanged(on);
}

// The rate of the original sale wins over today's, so goods go back at the value they were sold
// at. A missing, zero or negative rate falls through to the current one, and nullopt means neither
// is usable.
std::optional<double> ReturnRegistration::saleRate() const
{
    if (m_context && m_context->originalExchangeRate && *m_context->originalExchangeRate > 0)
        return m_context->originalExchangeRate;
    if (m_services.rate) {
        if (const auto current = m_services.rate(); current && *current > 0)
            return current;
    }
    return std::nullopt;
}

QString ReturnRegistration::uuid() const
{
    return m_services.newUuid ? m_services.newUuid() : documents::newUuid();
}

// Gives an empty share without a context or a rate. Otherwise the returned goods are totalled in
// Bs the way the note does it and set against the sale's own IGTF figures.
IgtfShare ReturnRegistration::igtfToGiveBack(const QList<ReturnLine>& lines) const
{
    const double rate = saleRate().value_or(0);
    if (!m_context || !(rate > 0))
        return {};
    QList<fiscal::FiscalLine> fiscalLines;
    for (const auto& line : lines) {
        if (line.quantity > 0)
            fiscalLines << line.fiscalLine();
    }
    const double returnedBs = noteGoodsBs(fiscal::noteTaxTotals(fiscalLines, rate));
    return igtfRefundShare({ m_context->originalIgtfBs, m_context->originalBaseIgtfBs.value_or(0),
        m_context->originalMercanciaBs, returnedBs, m_context->originalIgtfRate });
}

// Unlike run(), this copes with a missing rate: it then gives the goods alone, to four decimals
// and without IGTF. With a rate the tax is turned into USD and rounded before it is added: goods
// of 10.00 and 12.00 Bs of IGTF at 40 give 10.00 + 0.30 = 10.30.
double ReturnRegistration::totalToGiveBackUsd(const QList<ReturnLine>& lines) const
{
    if (!m_context)
        return 0;
    double goodsUsd = 0;
    for (const auto& line : lines) {
        if (line.quantity > 0)
            goodsUsd += line.totalUsd();
    }
    const double rate = saleRate().value_or(0);
    if (!(rate > 0))
        return round4(goodsUsd);
    return roundCents(goodsUsd + roundCents(igtfToGiveBack(lines).igtfBs / rate));
}

QCoro::Task<> ReturnRegistration::handleCheckout(ReturnRequest request)
{
    // A second request is dropped silently while a return is being processed or the registration
    // call is still pending, so one press too many does not start another note.
    if (m_processing || m_services.returns.isPending())
        co_return;
    co_await run(std::move(request));
}

QCoro::Task<> ReturnRegistration::run(ReturnRequest request)
{
    // Taken before the first await and kept in the coroutine frame, so it can still be asked after
    // this object has been destroyed.
    const auto watch = m_liveness.watch();
    Run r;
    r.request = std::move(request);

    // 1. Units coming back, the till's context, a return not registered already.
    if (!contextHolds(r))
        co_return;

    // 2. The amounts, at the sale's rate, and the refunds that carry them.
    if (!amountsWorkedOut(r))
        co_return;

    // 3. The reason, once per return.
    if (!co_await reasonGiven(r) || watch.ended())
        co_return;

    // 4. Units left to return, after this till's or another attempt's returns.
    if (!unitsLeftToReturn(r))
        co_return;

    // 5. A note printed, or sent without a known outcome, by an earlier attempt of this return.
    readJournals(r.context.ticketId, r.request.voidedChargeIds);

    // 6. The plan, before anything prints.
    if (!refundPlanHolds(r))
        co_return;

    // 7 onwards: nothing more is refused without a word.
    setProcessing(true);
    // Covers the note, the registration and everything after. Each early exit inside must either
    // switch processing off or be the case where the object no longer exists.
    try {
        // 7. The credit note on paper, journalled before anything else can fail.
        const bool noteSettled = co_await emitCreditNote(r);
        if (watch.ended())
            co_return;
        // No settled note means nothing is registered. This exit skips the last line of run(), so
        // processing is switched off here.
        if (!noteSettled) {
            setProcessing(false);
            co_return;
        }
        core::crashPoint("return.after_note");

        // 8. The return, posted or queued, with the Bs each refund carries against the note on paper.
        r.restock = m_reason && m_reason->restock;
        // Built before the await, together with r.restock above, so the recording steps can run
        // from locals alone if the screen closes while the registration is under way.
        const Books books { m_services.db, m_services.clock, m_services.branchId };
        const documents::ReturnOutcome outcome = co_await m_services.returns.mutateAsync(returnPayload(r));
        core::crashPoint("return.after_registration");

        // 9-11. Banknotes out of the drawer, stock back, journals closed: the return is registered, so
        // they are recorded even when its screen is gone.
        if (watch.ended()) {
            // These calls take what they need from books and r. The upload and cashChanged
            // callbacks live in m_services, which is gone at this point, so they are not called on
            // this path.
            recordBillsGivenBack(books, r);
            restock(books, r);
            closeReturnJournals(books, r);
            co_return;
        }
        // The bills are recorded first, and an upload is asked for only if something was really
        // written.
        if (recordBillsGivenBack(books, r) && m_services.uploadCashRecords)
            m_services.uploadCashRecords();
        if (m_services.cashChanged)
            m_services.cashChanged();
        restock(books, r);
        closeJournals(r);

        // 12. The result, and what the cashier must know about the upload.
        showResult(r, outcome);

        // 13. Store credit: the voucher to hand over.
        showStoreCredit(r, outcome);
    } catch (const std::exception& error) {
        // An exception can also arrive after destruction, and the notice below needs m_services,
        // so the watch is asked first. A failure of the note or of the registration lands here
        // before closeJournals() has run.
        if (watch.ended())
            co_return;
        m_services.notices.error(u"No se pudo procesar la devolución: %1"_s.arg(errorMessage(error)), std::nullopt);
    }
    setProcessing(false);
}

// Fills r with the lines that have a quantity, their USD total, the cash session and the context.
// The later steps read these and not the raw request lines.
bool ReturnRegistration::contextHolds(Run& r)
{
    Notices& notices = m_services.notices;
    for (const auto& line : r.request.lines) {
        if (line.quantity > 0) {
            r.lines << line;
            r.goodsUsd += line.totalUsd();
        }
    }
    r.goodsUsd = roundCents(r.goodsUsd);
    // Written as a negated comparison so that NaN is refused along with zero. A selection whose
    // lines add up to 0.00 is refused too.
    if (!(r.goodsUsd > 0)) {
        notices.error(u"Seleccione al menos un producto para devolver."_s);
        return false;
    }
    r.cashSessionId = m_services.cashSessionId ? m_services.cashSessionId() : QString();
    if (!m_context || m_services.terminalId.isEmpty() || r.cashSessionId.isEmpty() || m_services.branchId.isEmpty()) {
        notices.error(u"Falta contexto de devolución (ticket, terminal o caja)."_s);
        return false;
    }
    // A copy, so a setContext() call during a later await cannot change the ticket of a return
    // already under way.
    r.context = *m_context;
    if (!m_registeredTicketId.isEmpty() && m_registeredTicketId == r.context.ticketId) {
        notices.warning(u"Esta devolución ya se registró. No se emitió ninguna nota de crédito. Si la pantalla sigue "
                        "mostrándola, use Abortar Devolución."_s,
            10s);
        // The return is already registered, so besides refusing it the screen is asked to leave
        // return mode.
        emit exitReturnMode();
        return false;
    }
    return true;
}

// Sets r.rate, the Bs totals, the IGTF share, the USD total and the refunds. It needs
// contextHolds() first, for r.lines, r.goodsUsd and r.context.
bool ReturnRegistration::amountsWorkedOut(Run& r)
{
    Notices& notices = m_services.notices;
    const auto rate = saleRate();
    if (!rate) {
        notices.error(u"No hay tasa USD/Bs vigente. Espere a que cargue antes de procesar la devolución."_s);
        return false;
    }
    r.rate = *rate;
    QList<fiscal::FiscalLine> fiscalLines;
    for (const auto& line : r.lines) {
        // Only lines tied to an item of the sale enter the Bs tax totals, while r.goodsUsd counts
        // every line coming back.
        if (!line.saleTicketItemId.isEmpty())
            fiscalLines << line.fiscalLine();
    }
    r.goodsBs = fiscal::noteTaxTotals(fiscalLines, r.rate);
    r.igtf = igtfRefundShare({ r.context.originalIgtfBs, r.context.originalBaseIgtfBs.value_or(0),
        r.context.originalMercanciaBs, noteGoodsBs(r.goodsBs), r.context.originalIgtfRate });
    r.totalUsd = roundCents(r.goodsUsd + roundCents(r.igtf.igtfBs / r.rate));

    r.refunds = r.request.refunds;
    // With no refunds listed, the whole total, IGTF included, goes back through the one chosen
    // method, so the steps after this can rely on at least one refund.
    if (r.refunds.isEmpty()) {
        payments::PaymentLine only;
        only.method = r.request.chosenRefundMethod;
        only.amountUSD = r.totalUsd;
        only.isFx = isForeignRefundMethod(only.method);
        r.refunds << only;
    }
    for (const auto& refund : r.refunds) {
        // Store credit has to belong to someone, so it is refused here, before a note exists, when
        // the sale carries no customer document.
        if (refund.method == u"CREDITO_FAVOR"_s && r.context.customerRif.isEmpty()) {
            notices.error(u"El crédito a favor requiere un cliente. Asocie un cliente a la devolución."_s);
            return false;
        }
    }
    return true;
}

QCoro::Task<bool> ReturnRegistration::reasonGiven(Run& r)
{
    // A reason from an earlier attempt is used again, so a retry after a failure does not ask
    // twice. It is cleared once the result is shown, or when no units are left to return.
    if (m_reason)
        co_return true;
    if (!m_prompts.reason)
        co_return false;
    const auto watch = m_liveness.watch();
    ReturnReasonRequest asked;
    asked.invoiceNumber = r.context.affectedInvoiceNumber;
    asked.invoiceDateIso = r.context.affectedInvoiceDate;
    asked.provisionalNumber = r.context.provisionalNumber;
    for (const auto& line : r.lines)
        asked.productNames << line.name;
    const auto answer = co_await m_prompts.reason(asked);
    // A closed prompt stores nothing and ends the attempt quietly. The watch comes first because
    // storing the answer touches a member.
    if (watch.ended() || !answer)
        co_return false;
    m_reason = answer;
    co_return true;
}

bool ReturnRegistration::unitsLeftToReturn(Run& r)
{
    try {
        const QMap<QString, double> returned = data::getReturnedQuantitiesByItem(m_services.db, r.context.ticketId);
        for (const auto& line : r.lines) {
            // Earlier returns are looked up by sale item, or by product when the line has no item
            // id.
            const QString key = line.saleTicketItemId.isEmpty() ? line.productId : line.saleTicketItemId;
            const double before = returned.value(key, 0);
            const auto sold = r.context.soldByItemId.constFind(line.saleTicketItemId);
            // Sums are rounded to three decimals before comparing, so float noise does not refuse
            // a valid return. With 2.5 sold and 1.2 returned, asking for 1.3 gives 2.5 and passes;
            // asking for 1.301 gives 2.501 and is refused. When the sold quantity is unknown, any
            // earlier return of the line is enough to refuse.
            const bool over = sold != r.context.soldByItemId.cend()
                ? std::round((before + line.quantity) * 1000) / 1000 > *sold + 1e-9
                : before > 0;
            if (over) {
                m_services.notices.error(
                    u"Este ticket ya fue devuelto: no queda cantidad por devolver de %1.%2"_s.arg(line.name, kNoNote),
                    10s);
                // This return cannot go ahead, so its reason must not carry over to the next one.
                m_reason.reset();
                emit exitReturnMode();
                return false;
            }
        }
    } catch (const std::exception& error) {
        // A failed read is logged and does not stop the return.
        qCWarning(lcReturnRegistration) << "returned units not read:" << error.what();
    }
    return true;
}

// Last chance to refuse before paper: the refunds are tested with the Bs amounts the note would
// give them. When m_held is set the test is skipped altogether.
bool ReturnRegistration::refundPlanHolds(const Run& r)
{
    if (m_held)
        return true;
    fiscal::FiscalPrinterConfig printer;
    bool printerReady = false;
    if (m_services.fiscal) {
        try {
            printer = m_services.fiscal->store().getFiscalPrinterConfig();
            printerReady = printer.enabled && !printer.port.trimmed().isEmpty();
        } catch (const std::exception&) {
            // A printer configuration that cannot be read counts as no printer, so the plan is
            // tested as one without a note.
            printerReady = false;
        }
    }
    // A note is expected only with an enabled printer, a port that is not blank and an invoice for
    // the note to refer to. Otherwise notaBs is 0 and the refunds carry no Bs amount.
    const bool notePlanned = printerReady && !r.context.affectedInvoiceNumber.isEmpty();
    RefundPlan plan;
    plan.aDevolverUsd = r.totalUsd;
    plan.igtfBs = r.igtf.igtfBs;
    plan.metodosDeLaVenta = r.context.originalPaymentMethods;
    plan.notaBs = notePlanned ? noteGoodsBs(r.goodsBs) : 0;
    plan.tasa = r.rate;
    plan.tieneCliente = !r.context.customerRif.isEmpty();
    // The Bs split covers goods plus IGTF: 400.00 of goods and 12.00 of tax means 412.00 is shared
    // among the refunds. The result is matched to r.refunds by position, so both lists must keep
    // the same order.
    const QList<double> bs = notePlanned
        ? payments::splitBsPayments(refundsForSplit(r.refunds), roundCents(plan.notaBs + plan.igtfBs), r.rate)
        : QList<double>();
    for (qsizetype i = 0; i < r.refunds.size(); ++i) {
        plan.refunds << PlannedRefund { r.refunds.at(i).method, r.refunds.at(i).amountUSD,
            i < bs.size() ? std::optional(bs.at(i)) : std::nullopt };
    }
    if (const auto error = validateRefundPlan(plan)) {
        m_services.notices.error(*error + kNoNote, std::nullopt);
        return false;
    }
    return true;
}

// Besides building the payload it stores r.noteTotalBs, which showResult() reads later, so it has
// to run first. It also needs m_reason to be set, which reasonGiven() has ensured by then.
documents::ReturnPayload ReturnRegistration::returnPayload(Run& r)
{
    if (r.noteBs)
        r.noteTotalBs = roundCents(noteGoodsBs(*r.noteBs) + r.igtf.igtfBs);
    // Split from the emitted note's figures, not the planned ones, so the Bs amounts sent add up
    // against the paper. With no note total, the refunds go without amountBs.
    const QList<double> refundBs = r.noteTotalBs
        ? payments::splitBsPayments(refundsForSplit(r.refunds), r.noteTotalBs, r.rate)
        : QList<double>();

    QJsonArray items;
    for (const auto& line : r.lines) {
        QJsonObject item { { u"productId"_s, line.productId }, { u"quantity"_s, line.quantity } };
        // An item id containing "::" is not sent; that line is identified by product and quantity
        // alone.
        if (!line.saleTicketItemId.isEmpty() && !line.saleTicketItemId.contains(u"::"_s))
            item.insert(u"saleTicketItemId"_s, line.saleTicketItemId);
        items.append(item);
    }
    QJsonArray refunds;
    for (qsizetype i = 0; i < r.refunds.size(); ++i) {
        const auto& refund = r.refunds.at(i);
        const CardOfSale card = r.context.puntoDelOriginal.value(refund.method);
        QJsonObject entry { { u"paymentMethod"_s, refund.method }, { u"amountUsd"_s, round4(refund.amountUSD) } };
        // Terminal and card type are each taken from the refund if given, otherwise from the card
        // the sale used with the same method. One may come from the refund and the other from the
        // sale.
        const QString terminal = refund.posTerminalCode.isEmpty() ? card.posTerminalCode : refund.posTerminalCode;
        const QString cardType = refund.cardType.isEmpty() ? card.cardType : refund.cardType;
        if (!terminal.isEmpty())
            entry.insert(u"posTerminalCode"_s, terminal);
        if (!cardType.isEmpty())
            entry.insert(u"cardType"_s, cardType);
        if (!refund.referenceNumber.isEmpty())
            entry.insert(u"referenceNumber"_s, refund.referenceNumber);
        if (!refund.paymentValidationId.isEmpty())
            entry.insert(u"paymentValidationId"_s, refund.paymentValidationId);
        if (i < refundBs.size())
            entry.insert(u"amountBs"_s, refundBs.at(i));
        refunds.append(entry);
    }
    QString creditCustomer = r.request.storeCreditCustomerId;
    // Without an explicit customer, the document is split at its first dash and looked up locally:
    // "J-123-4" is searched as "J" and "123-4". No dash, a leading dash, no match or a failed
    // lookup all leave the field null, and the return still goes out.
    if (creditCustomer.isEmpty() && !r.context.customerRif.isEmpty()) {
        const qsizetype dash = r.context.customerRif.indexOf(u'-');
        try {
            if (dash > 0) {
                if (const auto customer = data::findLocalCustomerByDocument(
                        m_services.db, r.context.customerRif.left(dash), r.context.customerRif.mid(dash + 1)))
                    creditCustomer = customer->id;
            }
        } catch (const std::exception&) { }
    }
    documents::ReturnPayload payload { { u"clientUuid"_s, r.uuid },
        { u"cashierUserId"_s, m_services.userId ? m_services.userId() : QString() },
        { u"cashSessionId"_s, r.cashSessionId }, { u"terminalId"_s, m_services.terminalId },
        { u"branchId"_s, m_services.branchId }, { u"exchangeRateUsdBs"_s, r.rate },
        { u"clientCreatedAt"_s, Clock::isoText(m_services.clock.now()) }, { u"items"_s, items },
        { u"refunds"_s, refunds }, { u"reason"_s, m_reason->text }, { u"restock"_s, m_reason->restock },
        { u"storeCreditCustomerId"_s, creditCustomer.isEmpty() ? QJsonValue() : QJsonValue(creditCustomer) } };
    // A sale that is still pending is referred to by client uuid instead of ticket id;
    // r.context.ticketId holds whichever applies.
    payload.insert(r.context.isPending ? u"referenceClientUuid"_s : u"referenceTicketId"_s, r.context.ticketId);
    if (r.emittedNote)
        payload.insert(u"emittedNote"_s, *r.emittedNote);
    return payload;
}

void ReturnRegistration::showResult(const Run& r, const documents::ReturnOutcome& outcome)
{
    const QString noteNumber = r.emittedNote ? textOf(*r.emittedNote, u"documentNumber"_s) : QString();
    ReturnResult result;
    result.affectedInvoiceNumber = r.context.affectedInvoiceNumber;
    if (r.igtf.igtfBs > 0)
        result.igtfBs = r.igtf.igtfBs;
    // Without note figures, the goods are shown as USD times the rate: 10.00 at 40 gives 400.00
    // Bs.
    result.goodsBs = r.noteBs ? noteGoodsBs(*r.noteBs) : roundCents(r.goodsUsd * r.rate);
    for (const auto& refund : r.refunds) {
        const QString label = m_services.methodLabel ? m_services.methodLabel(refund.method) : refund.method;
        // Two refunds with the same label are shown once.
        if (!result.refundLabels.contains(label))
            result.refundLabels << label;
    }
    result.noteNumber = noteNumber;
    result.offline = !outcome.online;
    if (outcome.online)
        result.returnNumber = textOf(outcome.ticket, u"ticketNumber"_s);
    result.totalBs = r.noteTotalBs;
    result.totalUsd = r.totalUsd;
    for (const auto& line : r.lines)
        result.units += line.quantity;
    result.restock = m_reason->restock;
    // Cleared only after its restock flag has been copied to the result, so the next return asks
    // for its own reason. Nothing after this may read m_reason, which is why run() keeps
    // r.restock.
    m_reason.reset();
    if (m_prompts.showResult)
        m_prompts.showResult(result);

    Notices& notices = m_services.notices;
    // An outcome that is not online has two meanings. With rechazadaPor set, the server refused
    // the return and the cashier has to act; without it, the return is just waiting to be sent.
    // The refusal must be tested first, or it would be announced as a plain offline save.
    if (!outcome.online && outcome.rechazadaPor) {
        notices.error(u"La nota de crédito N° %1 ya se imprimió, pero el servidor no aceptó la devolución: %2. "
                      "Quedó en «Pendientes», a la vista, para resolverla. No la vuelva a hacer."_s.arg(
                          noteNumber, *outcome.rechazadaPor),
            15s);
    } else if (!outcome.online) {
        notices.warning(u"Devolución guardada offline (%1). Se enviará al servidor cuando vuelva la conexión."_s.arg(
                            u"$"_s + toFixedText(r.totalUsd, 2)),
            6s);
    }
}

// Adds up all store credit refunds into one voucher, and does nothing when they come to half a
// cent or less.
void ReturnRegistration::showStoreCredit(const Run& r, const documents::ReturnOutcome& outcome)
{
    double creditUsd = 0;
    for (const auto& refund : r.refunds) {
        if (refund.method == u"CREDITO_FAVOR"_s)
            creditUsd += refund.amountUSD;
    }
    if (!(creditUsd > 0.005) || !m_prompts.showStoreCredit)
        return;
    StoreCreditVoucher voucher;
    const QJsonArray vouchers = outcome.ticket.value(u"storeCreditVouchers"_s).toArray();
    // Codes come only from the server's answer. Offline, or when the answer lists no vouchers, a
    // single entry without a code carries the whole credit, so the list is never empty when its
    // first entry is read below.
    if (outcome.online && !vouchers.isEmpty()) {
        for (const auto& entry : vouchers) {
            const QJsonObject v = entry.toObject();
            voucher.vouchers << StoreCreditVoucher::Entry { textOf(v, u"code"_s),
                data::jsonNumberOr(v.value(u"amountUsd"_s)) };
        }
    } else {
        voucher.vouchers << StoreCreditVoucher::Entry { {}, roundCents(creditUsd) };
    }
    voucher.customerName = r.context.customerName.isEmpty() ? r.request.cartCustomerName : r.context.customerName;
    voucher.customerDocument = r.context.customerRif.isEmpty() ? r.request.cartCustomerDocument : r.context.customerRif;
    voucher.amountUsd = roundCents(creditUsd);
    voucher.exchangeRateUsdBs = r.rate;
    voucher.issuedAt = m_services.clock.now();
    // The reference is the first voucher code, or else the return's number when online. An offline
    // voucher is left without one.
    if (!voucher.vouchers.first().code.isEmpty())
        voucher.referenceCode = voucher.vouchers.first().code;
    else if (outcome.online) {
        const QString returnNumber = textOf(outcome.ticket, u"ticketNumber"_s);
        if (!returnNumber.isEmpty())
            voucher.referenceCode = u"Devolución #"_s + returnNumber;
    }
    m_prompts.showStoreCredit(voucher);
}

// Works from books and r alone, because run() also calls it after the object is gone. Returns true
// only when records were written, which is what triggers the upload.
bool ReturnRegistration::recordBillsGivenBack(const Books& books, const Run& r)
{
    const QString& session = r.cashSessionId;
    QHash<QString, QList<data::DrawerBill>> drawers; // by currency
    QSet<QString> taken;
    QList<data::NewCashBill> records;
    for (const auto& refund : r.refunds) {
        if (refund.bills.isEmpty())
            continue;
        // Only EFECTIVO_EUR draws on the euro bills; bills under any other method count as USD.
        const QString currency = refund.method == u"EFECTIVO_EUR"_s ? u"EUR"_s : u"USD"_s;
        // Each currency's drawer is read once. A failed read is kept as an empty drawer, so the
        // payout is still built and the read is not tried again for the next refund.
        if (!drawers.contains(currency)) {
            try {
                drawers.insert(currency, data::billetesEnGaveta(books.db, session, currency));
            } catch (const std::exception& error) {
                qCInfo(lcReturnRegistration) << "drawer bills not read:" << error.what();
                drawers.insert(currency, {});
            }
        }
        // A drawer bill handed back in one line is not handed back again in the next.
        QList<data::DrawerBill> free;
        for (const auto& bill : drawers.value(currency)) {
            if (!taken.contains(bill.id))
                free << bill;
        }
        // Bills are grouped by face value, so three entries of 20 become a count of 3 under 20.
        // Entries with a denomination of zero or less are dropped.
        QMap<double, int> counts;
        for (const auto& bill : refund.bills) {
            if (bill.denomination > 0)
                ++counts[double(bill.denomination)];
        }
        cash::PayoutBills payout;
        for (const payments::ChangeBill& bill :
            payments::assignChangeBills(payments::billsFromCountMap(counts), free, r.request.pickedBillIds)) {
            // Remembered across refunds: if the first of two refunds takes drawer bill A, the
            // second chooses from a list without A.
            if (!bill.fromBillId.isEmpty())
                taken.insert(bill.fromBillId);
            payout.salen << cash::BillOut { int(bill.denomination), bill.elegidoPor, bill.fromBillId, bill.serial };
        }
        payout.cashSessionId = session;
        // The same uuid goes out as clientUuid in the payload, which ties the bill records to
        // their return.
        payout.clientUuid = r.uuid;
        payout.currency = currency;
        payout.customerDoc = r.context.customerRif;
        payout.customerName = r.context.customerName;
        payout.provisionalNumber = r.context.provisionalNumber;
        payout.reason = u"return"_s;
        records << cash::billsFromPayout(payout);
    }
    if (records.isEmpty())
        return false;
    try {
        data::recordCashBills(books.db, records);
        return true;
    } catch (const std::exception& error) {
        // Logged and not rethrown: the return is already registered, and an exception would make
        // run() skip the restock and the closing of the journals.
        qCWarning(lcReturnRegistration) << "[pos] no se pudieron anotar los billetes de la devolución:" << error.what();
    }
    return false;
}

// Like the bills, this uses books and r alone. The flag comes from r, since m_reason may no longer
// exist.
void ReturnRegistration::restock(const Books& books, const Run& r)
{
    if (!r.restock)
        return;
    for (const auto& line : r.lines) {
        // One try per line, so a line that fails is logged and the remaining ones still go back
        // into stock.
        try {
            const QString lot = r.context.lotsByItemId.value(line.saleTicketItemId);
            // Goods sold from a known lot go back to that lot; the others go back to the product's
            // stock at this branch.
            if (!lot.isEmpty())
                data::restockLocalLot(books.db, lot, line.quantity);
            else
                data::restockLocalProduct(books.db, books.clock, line.productId, books.branchId, line.quantity);
        } catch (const std::exception& error) {
            qCWarning(lcReturnRegistration) << "restock failed:" << error.what();
        }
    }
}

} // namespace talmir::pos
