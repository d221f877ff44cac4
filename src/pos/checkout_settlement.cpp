// After the sale is registered: the papers of a sale on credit, the journals closed, the banknotes recorded
// and the result shown; and a sale found registered with its cart still open, settled as it stands.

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

namespace {

// The code is matched exactly, letter case included; a payment carrying it is money still owed,
// not money received.
const QString kCredito = u"CREDITO"_s;

// Adds up, in USD, what the customer leaves owing. Credit lines of 12 and 3 beside 5 in cash give
// 15; with no credit line the sum is 0. creditPapers uses it to decide whether there is a debt to
// put on paper.
double creditOf(const QList<payments::PaymentLine>& payments)
{
    double credit = 0;
    for (const auto& payment : payments) {
        if (payment.method == kCredito)
            credit += payment.amountUSD;
    }
    return credit;
}

// The time is turned to local before formatting. The format has no AM/PM mark, so Qt's hh counts
// to 23 and five past three in the afternoon reads 15:05.
QString esVeDateTime(const QDateTime& now)
{
    return QLocale(QLocale::Spanish, QLocale::Venezuela).toString(now.toLocalTime(), u"dd/MM/yyyy hh:mm"_s);
}

} // namespace

// Words the notice of a sale that did not finish online, for showResult. The order of the tests
// matters: a rejection wins over the background flag, and a result with neither is told as an
// offline sale.
QString queuedSaleNotice(const payments::SaleRegistrationResult& result, const QString& provisionalNumber,
    double totalUsd, const std::optional<QString>& fiscalNumber)
{
    // Both values go into one arg call, which fills the markers in a single pass: a %1 or %2
    // inside the server's own message stays as text instead of being replaced.
    if (result.rechazadaPor)
        return u"La factura N° %1 ya se imprimió, pero el servidor no aceptó la venta: %2. Quedó en «Pendientes», a "
               "la vista, para resolverla. No la vuelva a cobrar."_s.arg(
                   fiscalNumber.value_or(QString()), *result.rechazadaPor);
    if (result.enSegundoPlano)
        return sync::AVISO_SERVIDOR_LENTO + u" (venta %1, %2)."_s.arg(provisionalNumber, formatUsd(totalUsd));
    return u"Venta offline (%1) guardada · %2. Se sincronizará cuando vuelva la conexión."_s.arg(
        provisionalNumber, formatUsd(totalUsd));
}

// Composes the customer's proof of debt from its arguments alone, without printing or storing it.
// The paper says it is not an invoice, and without a fiscal number it also says that the fiscal
// document is pending.
fiscal::TicketDocument debtVoucher(const std::optional<PosCustomer>& customer, const QDateTime& now,
    const std::optional<QString>& fiscalNumber, const QString& provisionalNumber, double totalUsd, double creditUsd,
    std::optional<double> rate)
{
    fiscal::TicketDocument paper;
    paper.title = u"COMPROBANTE DE DEUDA"_s;
    paper.subtitle = u"Venta a credito"_s;
    // A name of blanks counts as no name and becomes «Cliente». Trimming serves the test only: a
    // name that passes is printed as stored.
    const QString name = customer && !customer->name.trimmed().isEmpty() ? customer->name : u"Cliente"_s;
    paper.rows << fiscal::TicketRow { u"Cliente"_s, name };
    if (customer && !customer->doc.trimmed().isEmpty())
        paper.rows << fiscal::TicketRow { u"Documento"_s, customer->doc };
    paper.rows << fiscal::TicketRow { u"Fecha"_s, esVeDateTime(now) };
    // The paper needs something to find the sale by: the invoice number when there is one, else
    // the provisional number.
    if (fiscalNumber)
        paper.rows << fiscal::TicketRow { u"Factura"_s, u"N° "_s + *fiscalNumber };
    else
        paper.rows << fiscal::TicketRow { u"Referencia"_s, provisionalNumber };
    paper.rows << fiscal::TicketRow { u"Total de la venta"_s, formatUsd(totalUsd) };
    // The amount in bolívares needs a rate above zero; with none, or with zero, that text is left
    // empty and the debt stands in dollars only.
    paper.highlight = fiscal::TicketHighlight { u"Queda debiendo"_s, formatUsd(creditUsd),
        rate && *rate > 0 ? formatUsdAsBs(creditUsd, rate) : QString() };
    paper.notes << u"Este comprobante no es una factura."_s;
    if (!fiscalNumber)
        paper.notes << u"Pendiente de emision de documento fiscal."_s;
    return paper;
}

// Starts up to two papers for a sale with credit: the debt voucher and the non-fiscal copy.
// Neither is awaited, so a slow or failing printer does not hold up the settlement, and this
// returns before the paper is out.
void Checkout::creditPapers(Run& r)
{
    const double credit = creditOf(r.payments);
    // The sum is of doubles, so it is held against half a cent instead of zero: 0.004 left by
    // rounding prints nothing, a debt of 0.01 does.
    if (credit <= 0.005)
        return;
    // All three are needed to count the debt as covered by a fiscal paper: a port, a number and
    // the hka method. If one is missing the cashier is warned, but the printing below is tried
    // either way.
    const bool fiscalPaper = r.port && r.fiscalNumber && r.methodKey == kHka;
    if (!fiscalPaper)
        m_services.notices.warning(
            u"Venta a crédito de %1 registrada. Si la ticketera no imprimió, el cliente se va sin "
            "comprobante de su deuda."_s.arg(formatUsd(credit)),
            7s);
    if (m_prompts.printTicket) {
        const fiscal::TicketDocument paper = debtVoucher(r.customer, m_services.clock.now(), r.fiscalNumber,
            r.identity.provisionalNumber, r.totalUsd, credit, r.rate.usdBs);
        // The coroutine takes what it needs as parameters, which are copied into its frame.
        // Captures would live in the lambda object, which is destroyed at the end of this
        // statement while the print may still be waiting.
        [](TicketPrinter print, fiscal::TicketDocument document) -> QCoro::Task<> {
            try {
                co_await print(document);
            } catch (const std::exception& error) {
                // Nobody awaits this task, so an exception that left it would go unnoticed; the
                // log is where a failed voucher shows.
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
            // The line's amount with its discount taken off, the discount being a fraction: a unit
            // price of 10 with 0.25 off and a quantity of 2 gives 15. The short name is preferred
            // when there is one.
            copy.items << NonFiscalCopy::Item { line.shortName.isEmpty() ? line.name : line.shortName, line.quantity,
                line.unitPrice * (1 - line.discount) * line.quantity };
        }
        copy.debtUsd = credit;
        // The print can end after this checkout does, so the watch is taken before it starts and
        // travels with the coroutine.
        const auto watch = m_liveness.watch();
        Notices* notices = &m_services.notices;
        [](NonFiscalPrinter print, NonFiscalCopy paper, Notices* notices, Liveness::Watch watch) -> QCoro::Task<> {
            try {
                const payments::PrintOutcome outcome = co_await print(paper);
                // The notices pointer may be used only while the watch has not ended. An outcome
                // without success reaches the cashier; an exception goes only to the log.
                if (!outcome.success && !watch.ended())
                    notices->warning(u"No se imprimió la copia no fiscal del crédito: "_s + outcome.message, 6s);
            } catch (const std::exception& error) {
                qCWarning(lcCheckout) << "[non-fiscal-copy] falló:" << error.what();
            }
        }(m_prompts.printNonFiscal, copy, notices, watch);
    }
}

// Ties the journals, banknotes and quote to the registered sale through its clientUuid. The sale
// already exists at this point, so a failure in the emission journal or the card charges is logged
// and the next steps still run.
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
    // The recovered sale is dropped only now that its registration is done; keeping it would leave
    // a finished sale waiting to be recovered.
    if (r.recovered) {
        m_recovered.reset();
        m_services.notices.success(u"Venta registrada con la factura N° %1."_s.arg(r.fiscalNumber.value_or(QString())));
    }
    // Card charges.
    QStringList charges;
    // Payments that did not go through the terminal carry no charge id and are skipped; with no
    // ids at all the repository is not called.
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
        // The provisional number stands unless the sale is online and the ticket brings its own.
        // The server's number may be JSON text or a JSON number; 1042 goes through qint64 so that
        // it is written as plain digits.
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

// Looks for the sale first in the upload queue, by clientUuid, and then among the local tickets,
// by provisional number. A read that throws is logged and answers false, like a sale that is not
// found.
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
        // The provisional number alone does not prove it is the same sale, so the identity must
        // match too, either as the row's id or as the clientUuid inside its payload.
        return cached->id == sale.clientUuid || payload.value(u"clientUuid"_s).toString() == sale.clientUuid;
    } catch (const std::exception& error) {
        qCInfo(lcCheckout) << "registered sales not read:" << error.what();
    }
    return false;
}

// Finishes a sale that has a local ticket but whose cart is still open, without charging or
// printing the invoice again. False means no ticket matched this identity and r is unchanged; true
// means the sale was settled and the cart finalized here.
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
    // Written only after the match, so that a caller who gets false can go on with the run it had.
    r.identity = identity;
    const QString number = payload.value(u"fiscalDocumentNumber"_s).toString();
    // Turns false when an in-flight emission belongs to this sale, a sign that the settlement did
    // not get to its end. Only then are the credit papers started below; rows of other sales do
    // not count.
    bool journalsSettled = true;
    for (const data::EmissionRow& row : inFlight) {
        if (row.clientUuid != identity.clientUuid)
            continue;
        journalsSettled = false;
        // The ticket's own fiscal number has priority; the journal's is taken only when the
        // payload has none.
        if (number.isEmpty() && !row.documentNumber.isEmpty())
            r.fiscalNumber = row.documentNumber;
    }
    if (!number.isEmpty())
        r.fiscalNumber = number;
    // Rebuilt from the local ticket so that the steps below get the same kind of result as after a
    // registration. It is online only if the row's status is exactly synced; otherwise the sale is
    // shown as pending.
    payments::SaleRegistrationResult result;
    result.online = registered->syncStatus == u"synced";
    result.ticket = payload;
    result.clientUuid = identity.clientUuid;
    qCWarning(lcCheckout) << "sale found registered with its cart still open, settled without a new charge:"
                          << identity.provisionalNumber;
    m_services.notices.info(u"La venta %1 ya estaba registrada: se cierra sin cobrarla ni imprimirla de nuevo."_s.arg(
                                identity.provisionalNumber),
        8s);
    // The papers start before the step that may close the emission journal. If the program stops
    // in between, the journal is still in flight and the next pass starts them again; in the
    // opposite order they could be lost.
    if (!journalsSettled)
        creditPapers(r);
    resolveAfterRegistration(r, result);
    if (m_services.changeOut)
        m_services.changeOut->saleFinished();
    // The change data is cleared from the store before the sale is finalized. The result can be
    // shown after that because showResult reads the run and the registration result, not the cart.
    m_services.sale.store().setChangeOut(std::nullopt, std::nullopt);
    m_services.sale.store().finalizeSale();
    showResult(r, result);
    return true;
}

// Gathers the banknotes received and those handed out as change, and records them in one call.
// Failures are logged and not thrown, as the sale is already registered.
void Checkout::recordBills(Run& r, const QString& clientUuid)
{
    // A sale settled again after a stop has its bills already.
    try {
        // Bills already recorded under this clientUuid end the method here, or the drawer would
        // count them twice. If this read fails, recording goes ahead.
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
        // Euros are recognised by this one method code; bills listed under another method are
        // entered as dollars.
        sale.currency = payment.method == u"EFECTIVO_EUR" ? u"EUR"_s : u"USD"_s;
        sale.customerDoc = doc;
        sale.customerName = name;
        sale.provisionalNumber = r.identity.provisionalNumber;
        bills << cash::billsFromSale(sale);
    }
    // Bills leave the drawer only if there is change above half a cent and the cashier's plan
    // hands out dollar bills; the plan's counts are per denomination.
    if (r.totals.changeUSD > 0.005 && !r.change.usdBills.isEmpty()) {
        QMap<double, int> counts;
        for (auto it = r.change.usdBills.cbegin(); it != r.change.usdBills.cend(); ++it)
            counts.insert(double(it.key()), it.value());
        QList<data::DrawerBill> drawer;
        // If the drawer cannot be read, the list stays empty and the change bills are still
        // assigned and recorded, with no drawer bills to match them to.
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
    // The upload is asked for only after the bills are stored; when storing throws, that request
    // is skipped.
    if (!bills.isEmpty()) {
        try {
            data::recordCashBills(m_services.db, bills);
            if (m_services.uploadCashRecords)
                m_services.uploadCashRecords();
        } catch (const std::exception& error) {
            qCWarning(lcCheckout) << "[pos] no se pudieron anotar los billetes de la venta:" << error.what();
        }
    }
    // Announced even when there were no bills or the write failed, so the drawer is read again
    // instead of trusting an earlier copy. Only the early return above skips it.
    m_services.sale.drawerChanged();
    emit drawerChanged();
}

// Builds the result from the run and the registration. Online, the server's figures win and the
// run's fill the gaps; otherwise the run's figures are used and the sale is marked pending.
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
    // A terminal payment can add two codes: its method, then TDC when the card type is credito or
    // TDD for other types.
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
        // With no usable number in the ticket the field stays unset, and the notice falls back to
        // the provisional number.
        if (number.isDouble())
            sale.ticketNumber = QString::number(qint64(number.toDouble()));
        else if (number.isString() && !number.toString().isEmpty())
            sale.ticketNumber = number.toString();
        // The second argument is used when the field is missing or is not a JSON number: a total
        // sent as the text "12.5" gives the run's total.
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
        // A rejection needs someone to act, so it is an error shown for 15 seconds. The
        // slow-server notice carries a fixed id, unlike the plain offline warning.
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
