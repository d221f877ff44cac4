/*
 * Registers a payment on account line by line and handles what follows from each line.
 * registrarAbono spreads the amount over the lines with calcularIgtf, sends each one, then settles
 * its card charge, records its banknotes and reports any exchange difference before going on to
 * the next. The loop stops at the first line that fails, so the registered lines are the first
 * ones of the request, and lines, portions and results share their index. Papers and a closing
 * notice come last, also after a partial success. Registered lines are not undone by a later
 * failure.
 */
#include "documents/receivable_registration.h"

#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/formatters.h"
#include "core/money.h"
#include "data/banknotes_repository.h"
#include "data/terminal_charges_repository.h"
#include "documents/receivable_papers.h"

#include <QLoggingCategory>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace talmir::documents {

Q_LOGGING_CATEGORY(lcAbono, "talmir.documents.abono")

namespace {

// Cash in USD or EUR whose notes were entered one by one. Without bills there is nothing to
// record, and the received amount and change are not sent either.
bool isCountedCash(const payments::PaymentLine& line)
{
    return (line.method == u"EFECTIVO_USD"_s || line.method == u"EFECTIVO_EUR"_s) && !line.bills.isEmpty();
}

// Unlike isCountedCash, this does not ask for bills. It separates foreign cash, which can give
// change, from other foreign payments in receivablePaymentAmounts.
bool isForeignCash(const payments::PaymentLine& line)
{
    return line.isFx && line.method.startsWith(u"EFECTIVO_"_s);
}

// The payment is already registered at this point, so a failure here must not make it look
// refused. Settlement and bills each have their own try block: if one throws, it is logged and the
// other still runs.
void afterSuccess(AbonoDeps& deps, const AbonoRequest& request, const payments::PaymentLine& line,
    const ReceivablePaymentResult& result)
{
    auto& db = deps.services.db;
    try {
        if (!line.terminalChargeId.isEmpty()) {
            const QString ref = u"%1 · abono %2"_s.arg(formatRif(request.customerDoc), formatUsd(result.appliedUsd));
            data::settleChargeForReceivable(db, deps.services.clock, line.terminalChargeId, ref);
        }
    } catch (const std::exception& error) {
        qCWarning(lcAbono) << "card charge not settled:" << error.what();
    }
    try {
        if (isCountedCash(line)) {
            QList<data::NewCashBill> bills;
            for (int i = 0; i < line.bills.size(); ++i) {
                data::NewCashBill bill;
                // Built from the payment's uuid and the position of the bill, so two notes of the
                // same denomination keep distinct ids: "<uuid>:billete:0", "<uuid>:billete:1".
                bill.id = u"%1:billete:%2"_s.arg(result.clientUuid).arg(i);
                bill.cashSessionId = request.cashSessionId;
                bill.clientUuid = result.clientUuid;
                bill.customerDoc = request.customerDoc;
                bill.customerName = request.customerName;
                bill.currency = line.method == u"EFECTIVO_EUR"_s ? u"EUR"_s : u"USD"_s;
                bill.denomination = line.bills.at(i).denomination;
                bill.serial = line.bills.at(i).serial;
                bill.direction = u"in"_s;
                bill.reason = u"debt_payment"_s;
                bill.notes = u"Abono a deuda"_s;
                bill.terminalId = request.terminalId;
                bills.append(bill);
            }
            data::recordCashBills(db, bills);
        }
    } catch (const std::exception& error) {
        qCWarning(lcAbono) << "bills not recorded:" << error.what();
    }
    // Comes last, once the settlement and the bills have been written or have failed.
    if (deps.subirLoPendiente)
        deps.subirLoPendiente();
}

// The references stay valid across the suspensions because registrarAbono awaits this call and
// owns both objects in its own frame.
QCoro::Task<> tellFxDifference(AbonoDeps& deps, const AbonoRequest& request, ReceivablePaymentResult result)
{
    // Less than a cent of Bs, in either direction, is no difference worth a notice.
    if (std::abs(result.fxDiffBs) < 0.01)
        co_return;
    const QString amount = formatNumber2(result.fxDiffBs);
    if (result.fxNoteIds.isEmpty()) {
        deps.notices.info(
            u"Diferencial cambiario de Bs %1: se generó la nota fiscal correspondiente, pendiente de emisión."_s.arg(
                amount),
            8s);
        co_return;
    }
    // Keeps its initial counts when there is no print callback or it throws, so both cases end in
    // the warning that the note is still queued.
    FxNotesPrinted printed;
    if (deps.printFxNotes) {
        try {
            const QStringList ids = result.fxNoteIds;
            printed = co_await deps.printFxNotes(ids);
        } catch (const std::exception& error) {
            qCWarning(lcAbono) << "exchange-difference notes not printed:" << error.what();
        }
    }
    Q_UNUSED(request);
    if (printed.emitted > 0) {
        deps.notices.success(u"Diferencial cambiario de Bs %1: nota fiscal impresa."_s.arg(amount));
    } else {
        deps.notices.warning(u"Diferencial cambiario de Bs %1: la nota quedó en la cola. Imprímala hoy mismo desde "
                             "«Notas pendientes» — si sale otro día, su monto cae en otro cierre."_s.arg(amount),
            10s);
    }
}

// Prints the receipt first, then one IGTF voucher for each result that brought one. Printing
// trouble ends in a notice, as the payments are already registered.
QCoro::Task<> printPapers(AbonoDeps& deps, const AbonoRequest& request, const AbonoOutcome& outcome)
{
    ReceivableReceipt receipt;
    receipt.customerName = request.customerName;
    receipt.customerDoc = request.customerDoc;
    receipt.at = deps.services.clock.now();
    receipt.rate = request.rate;
    receipt.igtfRate = request.igtfRate;
    receipt.results = outcome.results;
    for (int i = 0; i < outcome.registered; ++i) {
        const auto& line = request.lines.at(i);
        receipt.lines.append({ line.methodLabel, line.amountUSD, line.batchNumber, line.referenceNumber });
    }
    // Repeats the split that registrarAbono made from the same inputs, here just for the change of
    // each line. It covers the whole request, so the loop below adds up only the registered lines.
    const auto porciones = payments::calcularIgtf(
        { abonoDocumentBs(request.amountUsd, request.balance, request.rate).value_or(0), payments::IgtfModo::PorPago,
            payments::toIgtfPayments(request.lines, request.methods), request.rate, request.percibeIgtf,
            request.igtfRate })
                               .porciones;
    for (int i = 0; i < outcome.registered && i < porciones.size(); ++i)
        receipt.vueltoBs += porciones.at(i).vueltoBs;
    receipt.vueltoBs = roundCents(receipt.vueltoBs);

    QList<IgtfVoucher> vouchers;
    for (const auto& result : outcome.results) {
        if (result.comprobanteIgtf)
            vouchers.append(*result.comprobanteIgtf);
    }
    // This initial value stands when there is no print callback, which then takes the same path as
    // a failed print.
    payments::PrintOutcome printed { false, u"sin impresora"_s };
    if (deps.printTicket) {
        try {
            const auto document = receivableReceiptDocument(receipt);
            printed = co_await deps.printTicket(document);
        } catch (const std::exception& error) {
            printed = { false, QString::fromUtf8(error.what()) };
        }
    }
    // If the receipt did not come out, the vouchers are not tried and one notice covers them all.
    // Passing this point also proves that printTicket is set, which the loop below relies on.
    if (!printed.success) {
        QString text = u"El abono quedó registrado pero el recibo no salió: "_s + printed.message;
        if (!vouchers.isEmpty())
            text
                += u" El comprobante de percepción del IGTF se reimprime desde el administrativo, en «Percepción del IGTF»."_s;
        deps.notices.warning(text, 8s);
        co_return;
    }
    for (const auto& voucher : vouchers) {
        payments::PrintOutcome out;
        try {
            const auto document = igtfVoucherDocument(voucher);
            out = co_await deps.printTicket(document);
        } catch (const std::exception& error) {
            out = { false, QString::fromUtf8(error.what()) };
        }
        // A voucher that fails gets its own notice, and the next one is still tried.
        if (!out.success) {
            deps.notices.warning(
                u"El comprobante de percepción del IGTF N° %1 no salió: %2. Reimprímalo desde el "
                "administrativo, en «Percepción del IGTF»."_s.arg(voucher.numero, withoutFinalStop(out.message)),
                10s);
        }
    }
}

} // namespace

// Takes a comma or a point as the decimal mark: "12,50" gives 12.5. A text with both, such as
// "1.234,50", becomes "1.234.50" and is refused. Zero and negative numbers pass, so the range is
// for the caller to check; abonoDocumentBs refuses them.
std::optional<double> parseAbonoAmount(const QString& text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    t.replace(u',', u'.');
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> abonoDocumentBs(double amountUsd, const ReceivableBalance& balance, double rate)
{
    const double debt = balance.balanceUsd;
    // Written as negated comparisons so that a NaN amount or rate is refused too. The 0.001 lets
    // through an amount that exceeds the debt just by rounding.
    if (!(amountUsd > 0) || amountUsd > debt + 0.001 || !(rate > 0))
        return std::nullopt;
    // Compared in cents, so paying 10.00 of a debt of 10.004 settles it in full. At a rate of 40
    // the balance's own Bs could be 400.16, while converting 10.00 gives 400.00. The balance's
    // figure is taken only if it is not offline and was made at the same rate.
    const bool all = roundCents(amountUsd) >= roundCents(debt);
    if (all && !balance.offline && balance.balanceBs > 0 && balance.exchangeRate > 0
        && scaleRate8(balance.exchangeRate) == scaleRate8(rate)) {
        return balance.balanceBs;
    }
    return usdToBs(amountUsd, rate);
}

// Finds the USD that a line takes off the debt, without its IGTF. At a rate of 40, a foreign
// payment of 103 that is not cash, with Bs 120 of IGTF, gives 103 - 3 = 100.
LineAmounts receivablePaymentAmounts(
    const payments::PaymentLine& payment, const payments::IgtfPortion& portion, double remainingUsd, double rate)
{
    LineAmounts amounts;
    amounts.igtfUsd = portion.igtfBs > 0 && rate > 0 ? bsToUsdExact(portion.igtfBs, rate) : 0;
    if (payment.isFx && !isForeignCash(payment)) {
        amounts.amountUsd = round4(payment.amountUSD - amounts.igtfUsd);
        return amounts;
    }
    // When the portion equals the whole payment and carries no IGTF, the typed USD is kept instead
    // of being derived again from Bs. Otherwise the portion decides: a 20 USD note that covers Bs
    // 600 at 40 counts 15.
    const bool exact
        = portion.igtfBs == 0 && std::abs(portion.documentoBs - payments::paymentBs(payment, rate)) < 0.005;
    const double usd = exact ? payment.amountUSD : (rate > 0 ? portion.documentoBs / rate : 0);
    // Rounding up must not exceed what is left: Bs 1000 at 36 gives 27.7778, but with 27.7777
    // remaining the line gets 27.7777.
    amounts.amountUsd = std::min(round4(usd), round4(remainingUsd));
    return amounts;
}

// Dependencies and request are taken by value, so they live in the coroutine's frame for all its
// suspensions. A line that cannot be registered is reported in the outcome and a notice, not
// thrown.
QCoro::Task<AbonoOutcome> registrarAbono(AbonoDeps deps, AbonoRequest request)
{
    AbonoOutcome outcome;
    const auto documentBs = abonoDocumentBs(request.amountUsd, request.balance, request.rate);
    payments::IgtfChargeInput charge;
    // An amount that abonoDocumentBs refuses enters the split as 0 Bs.
    charge.documentoBs = documentBs.value_or(0);
    charge.modo = payments::IgtfModo::PorPago;
    charge.pagos = payments::toIgtfPayments(request.lines, request.methods);
    charge.tasa = request.rate;
    charge.percibeIgtf = request.percibeIgtf;
    charge.tasaIgtf = request.igtfRate;
    const auto igtf = payments::calcularIgtf(charge);

    double remaining = request.debtUsd;
    // Error texts start in lower case because the final notice puts "No se pudo registrar " before
    // them.
    if (request.lines.isEmpty())
        outcome.error = u"el abono: no hay pagos que registrar."_s;
    for (int i = 0; i < request.lines.size(); ++i) {
        const auto& line = request.lines.at(i);
        // Checked before anything of this line is sent, so a payment that covers none of the
        // amount leaves no record.
        if (i >= igtf.porciones.size() || !(igtf.porciones.at(i).documentoBs > 0)) {
            outcome.error = u"el pago con %1 no cubre nada del abono. Quítelo."_s.arg(line.methodLabel);
            break;
        }
        const auto& portion = igtf.porciones.at(i);
        const auto amounts = receivablePaymentAmounts(line, portion, remaining, request.rate);
        ReceivablePaymentInput input;
        input.customerId = request.customerId;
        input.branchId = request.branchId;
        input.cashierUserId = request.cashierUserId;
        input.cashSessionId = request.cashSessionId;
        input.amountBs = portion.documentoBs;
        input.amountUsd = amounts.amountUsd;
        input.exchangeRate = request.rate;
        input.paymentMethod = line.method;
        input.enDivisa = line.isFx;
        // The IGTF and its rate are sent together, and only for a portion that bears the tax.
        if (portion.igtfBs > 0) {
            input.igtfRate = request.igtfRate;
            input.igtf = ExpectedIgtf { portion.igtfBs, amounts.igtfUsd };
        }
        input.cardType = line.cardType;
        input.posTerminalCode = line.posTerminalCode;
        input.referenceNumber = line.referenceNumber;
        input.paymentValidationId = line.paymentValidationId;
        input.batchNumber = line.batchNumber;
        input.cardLast4 = line.cardLast4;
        if (isCountedCash(line)) {
            input.recibidoUsd = line.amountUSD;
            if (portion.vueltoBs > 0)
                input.vueltoBs = portion.vueltoBs;
        }
        std::exception_ptr failure;
        std::optional<ReceivablePaymentResult> result;
        // Whatever is thrown becomes the outcome's error, so the papers of the lines already
        // registered are still printed.
        try {
            result = co_await registrarPagoACuenta(deps.services, input);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!result) {
            outcome.error
                = u"el pago con %1: %2"_s.arg(line.methodLabel, errorMessage(failure, u"error desconocido"_s));
            break;
        }
        // Goes down by the USD sent for this line, which caps the next one, while appliedUsd adds
        // up what the results say was applied.
        remaining = round4(remaining - amounts.amountUsd);
        outcome.results.append(*result);
        outcome.registered = i + 1;
        outcome.appliedUsd = round4(outcome.appliedUsd + result->appliedUsd);
        afterSuccess(deps, request, line, *result);
        // Awaited inside the loop: the notes of this payment are dealt with before the next line
        // is registered.
        co_await tellFxDifference(deps, request, *result);
    }
    outcome.completed = outcome.error.isEmpty() && outcome.registered == request.lines.size() && outcome.registered > 0;

    // Also runs after a partial success, since the customer needs a receipt for the lines that
    // went through.
    if (outcome.registered > 0)
        co_await printPapers(deps, request, outcome);

    // A single offline result turns the closing notice into the warning, because the final balance
    // is then not known yet. Otherwise the balance shown is that of the last result, after all the
    // lines.
    if (outcome.completed) {
        bool offline = false;
        double igtfBs = 0;
        for (const auto& result : outcome.results) {
            offline = offline || result.offline;
            if (result.igtf)
                igtfBs += result.igtf->igtfBs;
        }
        const QString applied = formatUsd(outcome.appliedUsd);
        if (offline) {
            deps.notices.warning(
                u"Abono de %1 recibido y guardado. Sube al volver la conexión; el saldo definitivo lo calcula el "
                "servidor. Si la deuda es de otro día, al subir puede salir una nota de débito por diferencial "
                "cambiario: la caja avisa para imprimirla."_s.arg(applied),
                10s);
        } else {
            QString text = u"Abono de %1 registrado"_s.arg(applied);
            if (igtfBs > 0)
                text += u" más IGTF de Bs %1"_s.arg(formatNumber2(roundCents(igtfBs)));
            text += u". Saldo restante: %1."_s.arg(formatUsd(outcome.results.last().remainingBalanceUsd));
            deps.notices.success(text, 6s);
        }
    } else {
        QString text = u"No se pudo registrar "_s + outcome.error;
        if (outcome.registered > 0)
            text += u" Los %1 pago(s) anteriores sí quedaron registrados."_s.arg(outcome.registered);
        deps.notices.error(text, 10s);
    }
    co_return outcome;
}

} // namespace talmir::documents
