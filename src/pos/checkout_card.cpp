// The card side of the checkout: a charge for the sale under its provisional number, and a charge approved
// before a stop that no payment of the cart holds, put back in the sale or given back to the card.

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

// Answers the payment panel in one of two ways: with the outcome of a charge this sale already
// has, or with a new charge on the terminal. The answer starts as not approved, so an early return
// means no payment should be added. A charge found by chargeWithoutPayment ends the call whatever
// the cashier chooses, and a new charge then takes another call.
QCoro::Task<CardChargeAnswer> Checkout::handleChargeCard(CardChargeRequest request)
{
    CardChargeAnswer answer;
    if (!m_services.cards) {
        answer.message = u"Esta caja no tiene punto de venta configurado."_s;
        co_return answer;
    }
    std::optional<SaleIdentity> identity;
    // Drawing a new identity can throw; the error text becomes the answer and the terminal is not
    // reached. An empty identity is no error: the charge goes on without an invoice number.
    try {
        identity = ensureSaleIdentity();
    } catch (const std::exception& error) {
        answer.message = QString::fromUtf8(error.what());
        co_return answer;
    }
    // Taken before the first suspension. The checkout may be gone when a co_await resumes, so each
    // one is followed by an ended() test before any member is used.
    const auto watch = m_liveness.watch();
    // A charge of this sale approved before a stop comes back, or goes back to the card: never charged again.
    if (const auto waiting = identity ? chargeWithoutPayment() : std::optional<ChargeWithoutPayment>()) {
        const SettledCharge settled = co_await settleChargeWithoutPayment(*waiting);
        if (watch.ended())
            co_return answer;
        answer.message = settled.message;
        // Approval is reported for this choice alone. After a void the answer stays unapproved
        // even though the void succeeded, because the requested amount was not charged. The amount
        // returned is the old one: if the panel asks for 500 Bs and the waiting charge is 320 Bs,
        // chargedBs is 320.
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
    // The same number chargeWithoutPayment searches the journal by, which is how a charge is tied
    // to its sale after a stop.
    input.invoiceNumber = identity ? identity->provisionalNumber : QString();
    // Anything other than "credito" is filed as TDD. These two codes are the ones
    // chargeWithoutPayment accepts, so a new code here has to be added there too.
    input.methodCode = request.cardType == u"credito" ? u"TDC"_s : u"TDD"_s;
    const payments::CardChargeResult charged = co_await payments::chargeCard(*m_services.cards, input);
    // The terminal has answered but no payment in the cart holds the charge yet; a stop at this
    // moment leaves the kind of charge that chargeWithoutPayment looks for.
    core::crashPoint("checkout.after_charge");
    if (watch.ended())
        co_return answer;
    answer.approved = charged.result.approved;
    answer.chargeId = charged.chargeId;
    answer.message = charged.result.message;
    // The type reported by the terminal wins over the requested one: asked for "debito" and
    // answered "credito", the payment is "credito".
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
        // The list opens at once, and the button on the notice lets the cashier return to it. With
        // no callback, the notice alone is shown.
        if (m_prompts.reviewUnbackedCharges)
            m_prompts.reviewUnbackedCharges();
    }
    // A failed voucher leaves the approval untouched, since the card has already been charged; it
    // only warns. An empty voucherPrinted gives no warning.
    if (charged.voucherPrinted && !charged.voucherPrinted->success)
        m_services.notices.warning(u"El cobro se aprobó pero el comprobante no salió por la ticketera: %1. Reimprímalo "
                                   "desde el «Menú del punto de venta», al pie de la pantalla."_s.arg(
                                       withoutFinalStop(charged.voucherPrinted->message)),
            9s);
    co_return answer;
}

// Compares the journal rows under the sale's provisional number with the charge ids held by the
// cart's payments and returns the first row left over. Further ones surface on later calls, once
// this one is in the cart or voided.
std::optional<ChargeWithoutPayment> Checkout::chargeWithoutPayment() const
{
    const auto& identity = m_services.sale.store().state().saleIdentity;
    // An empty number must not reach the query: charges made without an identity carry an empty
    // invoice number and belong to no particular sale.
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
        // Any void state rules a row out, not just a completed void. With three approved card
        // rows, one held by a payment, one with a void state and one with neither, the third is
        // returned.
        if (!ofTheSale || row.status != payments::charge_status::approved || !row.voidState.isEmpty()
            || held.contains(row.id))
            continue;
        ChargeWithoutPayment charge;
        charge.chargeId = row.id;
        charge.amountBs = row.amountBs;
        charge.reference = row.reference;
        // The transaction type decides first, then the row's own card type, with "debito" for
        // anything but "credito". The method code is copied separately, so the two are not forced
        // to agree.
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

// Asks what to do with the charge and carries out the void if chosen. Putting the payment back is
// left to the caller: BackToSale only sets done and the message. The charge is taken by value so
// that it outlives the caller's copy across suspensions.
QCoro::Task<Checkout::SettledCharge> Checkout::settleChargeWithoutPayment(ChargeWithoutPayment charge)
{
    const auto watch = m_liveness.watch();
    const QString what = u"%1%2"_s.arg(
        formatBs(charge.amountBs), charge.reference.isEmpty() ? QString() : u" (Nº %1)"_s.arg(charge.reference));
    SettledCharge settled;
    // Without a prompt the choice keeps its default, Leave, which blocks the new charge.
    if (m_prompts.chargeWithoutPayment)
        settled.choice = co_await m_prompts.chargeWithoutPayment(charge);
    if (watch.ended())
        co_return settled;
    // The void is requested with the terminal's reference, so a charge without one cannot take
    // that path. The choice itself is changed, and the caller sees Leave.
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
        // Needs m_services.cards to be set; handleChargeCard returns before this point when it is
        // null.
        const payments::AgentResult voided = co_await payments::voidCardCharge(*m_services.cards, input);
        if (watch.ended())
            co_return settled;
        // A refused void keeps the choice Void with done false, so callers must test done and not
        // the choice alone.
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

// Rebuilds the payment from the journal data through the same helper as an approved card entry,
// without contacting the terminal. Returns what the store's addPayment reports.
bool Checkout::putBackInCart(const ChargeWithoutPayment& charge, double rate)
{
    // Under the terminal the charge went through, as the card form enters it.
    QString terminalCode;
    QString terminalLabel;
    for (const PaymentMethodConfig& method : m_services.sale.store().paymentMethods()) {
        if (method.posDriver.trimmed().compare(charge.provider, Qt::CaseInsensitive) != 0)
            continue;
        // The first method with a matching driver is taken, and a later match replaces it only if
        // it is of the KIND_PUNTO_VENTA kind. With matches A (other kind), B (KIND_PUNTO_VENTA)
        // and C (other kind), B is used. With no match, code and label stay empty.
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
    // This id is what marks the charge as held. Without it chargeWithoutPayment would keep finding
    // the charge although its payment is in the cart.
    extra.terminalChargeId = line.submission.extra.terminalChargeId;
    extra.cardLast4 = charge.cardLast4;
    return m_services.sale.store().addPayment(
        line.submission.method, line.submission.amountUsd, line.submission.details, extra);
}

} // namespace talmir::pos
