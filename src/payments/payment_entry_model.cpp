/*
 * Turns the caller's props, methods and lines into what the charge box shows, and its actions into
 * proposed lists. Nothing derived is cached: summary(), igtfHint(), notices() and choose()
 * recompute result() from the current members, so a view only has to read again on changed().
 * Edits pass through propose(), which stores the list before it signals. A line charged on the
 * terminal leaves in two steps: remove() marks it and confirmVoid() drops it once the terminal
 * approves. Both coroutines look at their liveness watch right after the await, because the model
 * may be destroyed while the terminal answers.
 */
#include "payments/payment_entry_model.h"

#include "core/formatters.h"
#include "core/money.h"
#include "core/notices.h"
#include "platform/clock.h"

#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::payments {

namespace {

// Zero, negative, infinite and NaN values count as absent, which lets result() answer none instead
// of dividing by a bad rate.
std::optional<double> positive(std::optional<double> x)
{
    if (x && std::isfinite(*x) && *x > 0)
        return x;
    return std::nullopt;
}

} // namespace

PaymentEntryModel::PaymentEntryModel(QList<ActivePaymentMethod> methods, const Clock& clock, Notices& notices,
    const CardTerminalDeps* cardDeps, QObject* parent)
    : QObject(parent)
    , m_methods(std::move(methods))
    , m_clock(clock)
    , m_notices(notices)
    , m_cardDeps(cardDeps)
{ }

// Emits without comparing old and new props, so calling it from a slot of changed() would recurse.
void PaymentEntryModel::setProps(const PaymentEntryProps& props)
{
    m_props = props;
    emit changed();
}

void PaymentEntryModel::setMethods(const QList<ActivePaymentMethod>& methods)
{
    m_methods = methods;
    emit changed();
}

// Emits changed() but not pagosChange, so a caller may answer pagosChange by calling this without
// starting a loop.
void PaymentEntryModel::setPagos(const QList<PaymentLine>& pagos)
{
    m_pagos = pagos;
    // A pending void ends when its line leaves the list. Clearing the id, and not just finding no
    // line for it, keeps the question from reopening if the same line comes back in a later list.
    if (m_voidPending && !voidPending())
        m_voidPending.reset();
    emit changed();
}

// The list is stored before the signal, so a slot that reads pagos() sees the new lines and a
// second add() builds on the first. If the caller sets another list back during pagosChange, that
// one stays.
void PaymentEntryModel::propose(const QList<PaymentLine>& pagos)
{
    m_pagos = pagos;
    emit pagosChange(pagos);
    emit changed();
}

// Keeps the order of m_methods, while allowedCodes() puts the standard codes first. A standard
// code with no entry in m_methods is allowed but does not appear here.
QList<ActivePaymentMethod> PaymentEntryModel::offeredMethods() const
{
    const QStringList allowed = allowedCodes();
    QList<ActivePaymentMethod> offered;
    for (const auto& method : m_methods) {
        if (allowed.contains(method.code))
            offered.append(method);
    }
    return offered;
}

QStringList PaymentEntryModel::allowedCodes() const
{
    return paymentEntryAllowedCodes(m_methods, m_props.excluir, m_props.storeCreditUsd);
}

IgtfSettings PaymentEntryModel::settings() const
{
    return { m_props.modo, m_props.percibeIgtf, m_props.tasaIgtf };
}

// The document and the rate must both be above 0. Callers treat none as "cannot charge yet" and
// take the explanation from noResultText().
std::optional<IgtfResult> PaymentEntryModel::result() const
{
    const auto documento = positive(m_props.documentoBs);
    const auto tasa = positive(m_props.tasa);
    if (!documento || !tasa)
        return std::nullopt;
    IgtfChargeInput input;
    input.documentoBs = *documento;
    input.modo = m_props.modo;
    input.pagos = toIgtfPayments(m_pagos, igtfMethodInfosOf(m_methods));
    input.tasa = *tasa;
    input.percibeIgtf = m_props.percibeIgtf;
    input.tasaIgtf = m_props.tasaIgtf;
    return calcularIgtf(input);
}

// The rate is judged first: with both rate and amount missing, the text speaks of the rate. It
// means something only while result() is none.
QString PaymentEntryModel::noResultText() const
{
    return positive(m_props.tasa) ? u"Indique primero el monto que se cobra."_s : NO_RATE;
}

QList<SummaryRow> PaymentEntryModel::summary() const
{
    const auto r = result();
    if (!r)
        return {};
    // A result exists only with a rate above 0, so the rate can be read and divided by here
    // without another check.
    const double tasa = *m_props.tasa;
    const QString pct = formatIgtfPct(m_props.tasaIgtf);
    const bool documento = m_props.modo == IgtfModo::Documento;
    QList<SummaryRow> rows;
    rows.append({ m_props.rotulo, formatBs(r->documentoBs) + u" · "_s + formatUsd(r->documentoBs / tasa), false });
    if (r->igtfBs > 0) {
        rows.append({ documento ? u"IGTF (%1) por pagar en divisa"_s.arg(pct)
                                : u"IGTF (%1) encima de lo pagado en divisa"_s.arg(pct),
            formatBs(r->igtfBs), false });
        rows.append({ documento ? u"Total a cobrar"_s : u"Cobrado, con el IGTF"_s, formatBs(r->totalBs), true });
    }
    if (r->cubierto)
        rows.append({ m_props.rotuloDeLoQueFalta, formatBs(0) + u" · cubierto"_s, true });
    else
        rows.append({ m_props.rotuloDeLoQueFalta, formatBs(r->faltaBs) + u" · "_s + formatUsd(r->faltaUsd), true });
    if (m_props.quedaDebiendoUsd) {
        // Half a cent separates debt from settled: 0.004 USD left reads "saldada", 0.01 is shown
        // as owed.
        if (*m_props.quedaDebiendoUsd > 0.005)
            rows.append({ u"Después del abono, queda debiendo"_s, formatUsd(*m_props.quedaDebiendoUsd), false });
        else
            rows.append({ u"Después del abono, la deuda queda"_s, u"saldada"_s, false });
    }
    return rows;
}

QString PaymentEntryModel::igtfHint() const
{
    const auto r = result();
    if (!r || !m_props.percibeIgtf || r->cubierto)
        return {};
    // One foreign line is enough to hide the hint. The flag is the one stored when the line was
    // added, so a later setMethods() does not change it.
    for (const auto& line : m_pagos) {
        if (line.isFx)
            return {};
    }
    const QString pct = formatIgtfPct(m_props.tasaIgtf);
    // In Documento mode the hint gives the tax alone; otherwise it gives the whole amount to hand
    // over, from the same faltaConMedio() call choose() makes for a foreign method, so hint and
    // panel agree.
    if (m_props.modo == IgtfModo::Documento)
        return u"Si paga en divisa, se le suma el IGTF (%1): %2 sobre lo que falta."_s.arg(
            pct, formatBs(igtfOnMissing(r->faltaBs, m_props.tasaIgtf)));
    return u"Si paga en divisa, el IGTF (%1) va encima, con el mismo medio: para cubrir lo que falta son %2."_s.arg(
        pct, formatBs(faltaConMedio(*r, true, settings())));
}

QList<EntryNotice> PaymentEntryModel::notices() const
{
    const auto r = result();
    if (!r)
        return {};
    QList<EntryNotice> out;
    if (r->redondeoBs > 0)
        out.append({ u"info"_s,
            u"Redondeo del dólar: %1 a favor de la empresa. El pago en divisas va con el centavo que cubre (uno menos "
            u"no alcanzaba): no es vuelto y no se entrega."_s.arg(formatBs(r->redondeoBs)) });
    if (r->sePasaBs > 0)
        out.append({ u"error"_s,
            u"Los pagos pasan lo que se cobra por %1, y no es efectivo ni el centavo que cubre: así no se cobra. Quite "
            u"el último pago y cárguelo por lo que falta."_s.arg(formatBs(r->sePasaBs)) });
    if (r->vueltoBs > 0) {
        // The change is compared with the drawer figure plus the Bs cash typed in this charge.
        // With 100 in the drawer and a cash line of 50, enGaveta is 150: change of 160 warns of a
        // shortage of 10, change of 120 gives the plain notice. With no finite drawer figure the
        // plain notice is used too.
        std::optional<double> enGaveta;
        if (m_props.gavetaBs && std::isfinite(*m_props.gavetaBs)) {
            double cashBs = 0;
            for (const auto& line : m_pagos) {
                if (line.method == method_code::efectivoBs && line.enteredBs && std::isfinite(*line.enteredBs))
                    cashBs += *line.enteredBs;
            }
            enGaveta = roundCents(*m_props.gavetaBs + cashBs);
        }
        if (enGaveta && r->vueltoBs > *enGaveta + 0.01) {
            out.append({ u"warning"_s,
                u"Vuelto en efectivo: %1, en bolívares. El sistema tiene %2 en la gaveta. Si la gaveta sí los tiene, "
                u"cobre y registre la carga de efectivo (Caja → Carga / retiro): hasta que la registre, el arqueo va a "
                u"mostrar un faltante de %3."_s.arg(
                    formatBs(r->vueltoBs), formatBs(*enGaveta), formatBs(roundCents(r->vueltoBs - *enGaveta))) });
        } else {
            out.append({ u"info"_s,
                u"Vuelto en efectivo: %1. Entrégueselo en bolívares, de la gaveta."_s.arg(formatBs(r->vueltoBs)) });
        }
    }
    return out;
}

// Covers the state of the charge only. The lock and the method's code are checked by choose()
// before it asks here.
QString PaymentEntryModel::chooseRefusal() const
{
    const auto r = result();
    if (!r)
        return noResultText();
    if (r->cubierto)
        return u"El cobro ya está cubierto. Quite un pago si quiere cambiarlo."_s;
    return {};
}

std::optional<MethodDue> PaymentEntryModel::choose(const QString& code)
{
    // A locked box or a code outside the allowed ones returns none with no notice; only the
    // refusals of chooseRefusal() are shown.
    if (m_props.bloqueado || !allowedCodes().contains(code))
        return std::nullopt;
    if (const QString refusal = chooseRefusal(); !refusal.isEmpty()) {
        m_notices.info(refusal, 4s, u"cobro-medio"_s);
        return std::nullopt;
    }
    // An empty refusal means result() has a value, so it is read without a check.
    const IgtfResult r = *result();
    const bool fx = methodIsFx(m_methods, code);
    MethodDue due;
    due.code = code;
    const auto* method = findMethod(m_methods, code);
    due.title = data::paymentMethodLabel(code, method ? method->label : QString());
    due.remainingBsExact = faltaConMedio(r, fx, settings());
    // Four decimals let the USD convert back to nearly the same Bs. At a rate of 36.50, 1000 Bs
    // give 27.3973 USD, which is 1000.00 Bs again; 27.40 would give 1000.10.
    due.remainingUSD = round4(due.remainingBsExact / *m_props.tasa);
    // The USD shown is the amount that covers the Bs, as the amount field offers it.
    due.subtitle = u"Falta cobrar: %1 · %2"_s.arg(
        formatBs(due.remainingBsExact), formatUsd(bsToUsdExact(due.remainingBsExact, *m_props.tasa)));
    due.storeCreditRemaining = storeCreditRemaining(m_pagos, m_props.storeCreditUsd);
    return due;
}

// Refuses a locked box, an amount that is not finite and above 0, and store credit past the
// balance; only the last shows a notice. A payment above what is due is not refused here:
// notices() reports it from the new result.
bool PaymentEntryModel::add(const PaymentSubmission& submission)
{
    if (m_props.bloqueado || !std::isfinite(submission.amountUsd) || submission.amountUsd <= 0)
        return false;
    if (submission.method == method_code::creditoFavor) {
        // Credit lines already in the charge are taken off first. With a balance of 10.00 and a
        // line of 6.00, left is 4.00: a second line of 4.00 enters and one of 4.50 is refused. The
        // 0.01 absorbs rounding.
        const double left = storeCreditRemaining(m_pagos, m_props.storeCreditUsd);
        if (submission.amountUsd > left + 0.01) {
            m_notices.error(u"Del crédito a favor quedan %1: no se puede canjear más."_s.arg(formatUsd(left)), 6s,
                u"cobro-credito-favor"_s);
            return false;
        }
    }
    const auto* method = findMethod(m_methods, submission.method);
    const QString label = data::paymentMethodLabel(submission.method, method ? method->label : QString());
    QList<PaymentLine> next = m_pagos;
    // Label and foreign flag are fixed in the line now; later changes to the methods do not
    // rewrite lines already added.
    next.append(paymentLineOf(submission, label, methodIsFx(m_methods, submission.method),
        newPaymentLineId(m_clock.now().toMSecsSinceEpoch())));
    propose(next);
    return true;
}

// Adds no line: the outcome goes back to the caller, and the charge enters the list only through
// add(). The request is taken by value because the coroutine may run on after the caller's own
// object is gone.
QCoro::Task<CardChargeOutcome> PaymentEntryModel::chargeCard(CardChargeRequest request)
{
    CardChargeOutcome outcome;
    if (!m_cardDeps) {
        outcome.message = u"Esta caja no cobra con el pinpad desde aquí: cobre en el equipo y anote el voucher."_s;
        co_return outcome;
    }
    const auto watch = m_liveness.watch();
    CardChargeInput input;
    input.provider = request.driver;
    input.amountBs = request.amountBs;
    input.cardType = request.cardType;
    input.accountType = request.accountType;
    input.customerDoc = request.customerDoc;
    input.invoiceNumber = m_props.referenciaDelCobro;
    input.methodCode = methodOfCardType(request.cardType);
    // The copy lives in the coroutine, so the awaited call does not depend on m_cardDeps if the
    // model ends first.
    const CardTerminalDeps deps = *m_cardDeps;
    const CardChargeResult charged = co_await payments::chargeCard(deps, input);
    // Once the watch has ended no member may be touched, m_notices included.
    if (watch.ended())
        co_return outcome;
    // A voucher that did not print only warns; the approval below stays as the terminal gave it.
    if (charged.voucherPrinted && !charged.voucherPrinted->success)
        m_notices.warning(u"El cobro se aprobó pero el comprobante no salió por la ticketera: %1. Reimprímalo desde el "
                          u"«Menú del punto de venta», al pie de la pantalla."_s.arg(
                              withoutFinalStop(charged.voucherPrinted->message)),
            9s);
    if (charged.journalProblem) {
        Notice notice;
        notice.kind = NoticeKind::Error;
        notice.text = *charged.journalProblem;
        notice.duration = std::nullopt;
        m_notices.show(notice);
    }
    outcome.approved = charged.result.approved;
    outcome.cardType = cardTypeOf(charged.result).value_or(QString());
    outcome.chargeId = charged.chargeId;
    outcome.message = charged.result.message;
    outcome.reference = charged.result.reference.value_or(QString());
    co_return outcome;
}

void PaymentEntryModel::remove(qint64 id)
{
    // A void in flight also blocks removal, since confirmVoid() will change the list when the
    // terminal answers.
    if (m_props.bloqueado || m_voiding)
        return;
    for (qsizetype i = 0; i < m_pagos.size(); ++i) {
        const PaymentLine& line = m_pagos.at(i);
        if (line.id != id)
            continue;
        // Both values are needed because confirmVoid() sends both to the terminal. A line lacking
        // either is removed at once.
        if (!line.terminalChargeId.isEmpty() && !line.referenceNumber.isEmpty()) {
            m_voidPending = id;
            emit voidRequested(id);
            emit changed();
            return;
        }
        QList<PaymentLine> next = m_pagos;
        next.removeAt(i);
        propose(next);
        return;
    }
}

// The pointer leads into m_pagos, so it must not be kept across setPagos(), add() or an await.
const PaymentLine* PaymentEntryModel::voidPending() const
{
    if (!m_voidPending)
        return nullptr;
    for (const auto& line : m_pagos) {
        if (line.id == *m_voidPending)
            return &line;
    }
    return nullptr;
}

void PaymentEntryModel::keepVoidPending()
{
    if (m_voiding)
        return;
    m_voidPending.reset();
    emit changed();
}

QCoro::Task<bool> PaymentEntryModel::confirmVoid()
{
    const PaymentLine* pending = voidPending();
    if (!pending || m_voiding || !m_cardDeps)
        co_return false;
    // Copied because the list may be replaced during the await, which would leave the pointer
    // dangling.
    const PaymentLine line = *pending;
    QString driver;
    // The terminal is itself an entry of m_methods, found by the code stored in the line. No code,
    // an unknown one or a blank driver all end in the refusal below, and the void stays pending.
    if (const auto* terminal = findMethod(m_methods, line.posTerminalCode); terminal && !line.posTerminalCode.isEmpty())
        driver = terminal->posDriver.trimmed();
    if (driver.isEmpty()) {
        m_notices.error(u"No se sabe con qué punto de venta se cobró: anúlelo en el equipo."_s, 8s);
        co_return false;
    }
    // The void needs the Bs the terminal charged; they are not rebuilt from the line's USD, where
    // rounding could give another amount.
    if (!line.terminalChargeBs || !std::isfinite(*line.terminalChargeBs) || *line.terminalChargeBs <= 0) {
        m_notices.error(u"No se guardó el monto exacto de este cobro. Anúlelo desde el punto de venta con la "
                        u"referencia %1."_s.arg(line.referenceNumber),
            12s);
        co_return false;
    }

    const auto watch = m_liveness.watch();
    // Set before the await: it stops a second confirmVoid(), remove() and keepVoidPending() until
    // the answer arrives.
    m_voiding = true;
    emit changed();
    CardVoidInput input;
    input.provider = driver;
    input.amountBs = *line.terminalChargeBs;
    input.cardType = line.cardType.isEmpty() ? CARD_DEBITO : line.cardType;
    input.reference = line.referenceNumber;
    input.chargeId = line.terminalChargeId;
    const CardTerminalDeps deps = *m_cardDeps;
    const AgentResult voided = co_await voidCardCharge(deps, input);
    if (watch.ended())
        co_return voided.approved;
    m_voiding = false;
    // The pending id is kept on failure, so the cashier can try again or leave the line as it is.
    if (!voided.approved) {
        m_notices.error(u"No se pudo anular: "_s + voided.message, 10s);
        emit changed();
        co_return false;
    }
    m_voidPending.reset();
    // Filters the current list by id instead of one saved before the await, since setPagos() and
    // add() are not blocked during a void and their changes must survive.
    QList<PaymentLine> next;
    for (const auto& kept : m_pagos) {
        if (kept.id != line.id)
            next.append(kept);
    }
    m_notices.success(u"Cobro anulado en el punto de venta."_s, 6s);
    propose(next);
    co_return true;
}

} // namespace talmir::payments
