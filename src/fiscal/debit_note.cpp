#include "fiscal/debit_note.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "core/formatters.h"
#include "core/money.h"
#include "data/banknotes_repository.h"
#include "data/branches_repository.h"
#include "data/cash_repository.h"
#include "data/fiscal_journals_repository.h"
#include "data/payment_methods_repository.h"
#include "data/terminal_charges_repository.h"
#include "data/till_values.h"
#include "fiscal/document_numbers.h"
#include "fiscal/fiscal_binding.h"
#include "fiscal/fiscal_printer_store.h"
#include "fiscal/pending_notes.h"
#include "fiscal/typed_amount.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcDebitNote, "talmir.fiscal.notes.debit")

namespace {

QString textOf(const QJsonObject& object, const QString& key)
{
    return data::jsonValueText(object.value(key));
}

DebitNoteOutcome refusal(const QString& message, std::chrono::milliseconds duration = std::chrono::milliseconds(0))
{
    DebitNoteOutcome outcome;
    outcome.kind = DebitNoteOutcome::Kind::Refused;
    outcome.message = message;
    outcome.duration = duration;
    return outcome;
}

InvoiceSearch refusedSearch(const QString& message, std::chrono::milliseconds duration = std::chrono::milliseconds(0))
{
    InvoiceSearch search;
    search.kind = InvoiceSearch::Kind::Refused;
    search.message = message;
    search.duration = duration;
    return search;
}

double foreignUsd(const QList<payments::PaymentLine>& lines)
{
    double sum = 0;
    for (const auto& line : lines) {
        if (line.isFx)
            sum += line.amountUSD;
    }
    return round4(sum);
}

// "la caja «Caja 2» (código CAJA-02)", or "otra caja" when this till does not know it.
QString terminalText(db::Database& db, const QString& terminalId)
{
    try {
        if (const auto terminal = data::findLocalTerminal(db, terminalId)) {
            const QString shown = terminal->name.trimmed().isEmpty() ? terminal->code : terminal->name;
            return u"la caja «"_s + shown + u"» (código "_s + terminal->code + u")"_s;
        }
    } catch (const std::exception& error) {
        qCInfo(lcDebitNote) << "terminals not read:" << error.what();
    }
    return u"otra caja"_s;
}

} // namespace

QString affectedInvoiceCaption(const AffectedInvoice& invoice)
{
    const QString customer = invoice.customerName.trimmed().isEmpty() ? u"Consumidor final"_s : invoice.customerName;
    return u"Factura "_s + invoice.invoiceNumber + u" · "_s + formatFecha(invoice.invoiceDate) + u" · "_s + customer;
}

NoteTemplateContext debitNoteContext(const AffectedInvoice& invoice)
{
    NoteTemplateContext context;
    context.date = formatFecha(invoice.invoiceDate);
    context.invoice = invoice.invoiceNumber;
    return context;
}

QCoro::Task<InvoiceSearch> findAffectedInvoice(SaleLookup& lookup, db::Database& db, InvoiceSearchInput input)
{
    const QString text = input.text.trimmed();
    if (text.isEmpty())
        co_return InvoiceSearch {};

    if (!input.pickedId) {
        QList<SaleSearchMatch> sales;
        try {
            const QList<SaleSearchMatch> found
                = co_await lookup.searchSalesByNumber(input.terminalId, input.branchId, text);
            for (const auto& match : found) {
                if (match.type == u"sale"_s)
                    sales.append(match);
            }
        } catch (const std::exception& error) {
            qCInfo(lcDebitNote) << "sale search failed:" << error.what();
        }
        if (sales.size() > 1) {
            InvoiceSearch search;
            search.kind = InvoiceSearch::Kind::Pick;
            search.matches = sales;
            co_return search;
        }
    }

    SaleTicket ticket;
    try {
        if (input.pickedId) {
            const QString id = *input.pickedId;
            ticket = co_await lookup.findSaleById(id);
        } else {
            static const QRegularExpression ticketForm(
                u"\\AT[0-9A-Za-z]{1,3}-[0-9]+\\z"_s, QRegularExpression::CaseInsensitiveOption);
            const QString number = ticketForm.match(text).hasMatch() ? text.toUpper() : text;
            ticket = co_await lookup.findSaleByNumber(input.terminalId, input.branchId, number);
        }
    } catch (const std::exception& error) {
        co_return refusedSearch(u"No se encontró la factura: "_s + errorMessage(error));
    }

    if (ticket.type() != u"sale"_s || ticket.status() != u"finalized"_s) {
        co_return refusedSearch(
            u"El ticket "_s + text + u" no es una factura válida (type="_s + ticket.type() + u")."_s);
    }
    const QString number = ticket.fiscalDocumentNumber();
    if (number.isEmpty())
        co_return refusedSearch(u"Esa venta no tiene factura fiscal — no se le puede hacer una nota de débito."_s);
    const QString saleTerminal = ticket.terminalId();
    if (!saleTerminal.isEmpty() && saleTerminal != input.terminalId) {
        co_return refusedSearch(u"Esta factura se emitió en "_s + terminalText(db, saleTerminal)
                + u". La nota de débito se hace en esa misma caja: se imprime en su máquina fiscal."_s,
            kOtherTerminalNotice);
    }

    InvoiceSearch search;
    search.kind = InvoiceSearch::Kind::Found;
    search.invoice.ticketId = ticket.id();
    search.invoice.invoiceNumber = number;
    search.invoice.invoiceDate = textOf(ticket.record, u"fiscalDocumentDate"_s);
    if (search.invoice.invoiceDate.isEmpty())
        search.invoice.invoiceDate = textOf(ticket.record, u"createdAt"_s);
    const QJsonValue customer = ticket.record.value(u"customer"_s);
    if (customer.isObject()) {
        const QJsonObject record = customer.toObject();
        const QString type = textOf(record, u"documentType"_s);
        const QString document = textOf(record, u"documentNumber"_s);
        if (!document.isEmpty())
            search.invoice.customerDocument = type.isEmpty() ? document : type + u"-"_s + document;
        search.invoice.customerName = textOf(record, u"fullName"_s);
    }
    co_return search;
}

QString chargeAmountError(const QString& amountText)
{
    if (amountFieldText(amountText).isEmpty())
        return {};
    const auto amount = readTypedAmount(amountText);
    if (!amount)
        return u"El «Monto» se escribe en bolívares, con hasta 2 decimales: 1.234,56."_s;
    if (*amount <= 0)
        return u"El «Monto» tiene que ser mayor que cero."_s;
    return {};
}

std::optional<double> chargeAmount(const QString& amountText)
{
    const auto amount = readTypedAmount(amountText);
    if (!amount || *amount <= 0)
        return std::nullopt;
    return amount;
}

std::optional<FiscalLine> debitNoteLine(const DebitNoteCharge& charge, double rate)
{
    const auto amount = chargeAmount(charge.amountText);
    if (!amount || !(rate > 0))
        return std::nullopt;
    FiscalLine line;
    const QString concepto = charge.concepto.trimmed();
    line.name = concepto.isEmpty() ? u"Cargo"_s : concepto;
    line.quantity = 1;
    line.unitPrice = *amount / rate;
    line.discount = 0;
    line.vatRate = charge.vatRate;
    return line;
}

double debitNoteTotal(const FiscalLine& line, double rate)
{
    const NoteTaxTotals totals = noteTaxTotals({ line }, rate);
    return roundCents(totals.exemptBs + totals.taxableBaseBs + totals.vatBs);
}

QStringList excludedDebitNoteMethods(const QList<data::PaymentMethodRow>& methods, bool percibeIgtf, bool printerIgtf)
{
    QStringList excluded { u"CREDITO_FAVOR"_s };
    if (percibeIgtf && !printerIgtf) {
        for (const auto& method : methods) {
            if (method.appliesIgtf && !excluded.contains(method.code))
                excluded << method.code;
        }
        for (const QString& code : payments::FOREIGN_METHOD_CODES) {
            if (!excluded.contains(code))
                excluded << code;
        }
    }
    return excluded;
}

payments::IgtfResult debitNoteCoverage(double totalBs, const QList<payments::PaymentLine>& lines,
    const QList<payments::IgtfMethodInfo>& methods, double rate, bool percibeIgtf, double igtfRate)
{
    payments::IgtfChargeInput input;
    input.documentoBs = totalBs;
    input.modo = payments::IgtfModo::Documento;
    input.pagos = payments::toIgtfPayments(lines, methods);
    input.tasa = rate;
    input.percibeIgtf = percibeIgtf;
    input.tasaIgtf = igtfRate;
    return payments::calcularIgtf(input);
}

DebitNoteEmission::DebitNoteEmission(DebitNoteContext context)
    : m_context(std::move(context))
    , m_printing(m_context.documents, m_context.counters, m_context.db, m_context.clock)
{ }

QString DebitNoteEmission::configuredPort()
{
    try {
        return m_context.store.getFiscalPrinterConfig().port.trimmed();
    } catch (const std::exception& error) {
        qCWarning(lcDebitNote) << "fiscal settings not read:" << error.what();
        return {};
    }
}

bool DebitNoteEmission::printerIgtf()
{
    try {
        return m_context.store.getFiscalPrinterConfig().igtfEnabled;
    } catch (const std::exception& error) {
        qCWarning(lcDebitNote) << "fiscal settings not read:" << error.what();
        return false;
    }
}

std::optional<DebitNoteOutcome> DebitNoteEmission::check(const DebitNoteInput& input)
{
    if (!input.cashSessionId || input.cashSessionId->isEmpty())
        return refusal(u"No hay sesión de caja abierta."_s);
    const bool chargeValid = !input.charge.concepto.trimmed().isEmpty() && chargeAmount(input.charge.amountText);
    const auto line = debitNoteLine(input.charge, input.rate);
    if (!(input.rate > 0) || (chargeValid && (!line || !(debitNoteTotal(*line, input.rate) > 0))))
        return refusal(u"No hay tasa USD/Bs vigente."_s);
    if (!chargeValid)
        return refusal(u"Escriba el «Concepto del cargo» y un «Monto (Bs, IVA incl.)» válido."_s);
    const QString justification = input.justification.trimmed();
    if (justification.size() < 5)
        return refusal(u"Elija un «Motivo» o escriba la justificación (mín. 5 caracteres)."_s);
    if (hasBlanks(justification))
        return refusal(u"Complete los datos entre corchetes [ ] en la justificación."_s);
    const payments::IgtfResult coverage = debitNoteCoverage(debitNoteTotal(*line, input.rate), input.payments,
        input.methods, input.rate, input.percibeIgtf, input.igtfRate);
    if (!coverage.cubierto) {
        const QString missing = coverage.faltaBs > 0 ? u"Bs "_s + toFixedText(coverage.faltaBs, 2) : u"el cargo"_s;
        return refusal(u"Falta cobrar "_s + missing + u" antes de emitir la nota."_s);
    }
    if (configuredPort().isEmpty())
        return refusal(u"La impresora fiscal no está habilitada en este equipo."_s);
    if (foreignUsd(input.payments) > 0 && input.percibeIgtf && !printerIgtf()) {
        return refusal(u"La impresora no está configurada para IGTF: la nota saldría sin el impuesto que se cobró. "
                       "Quite el pago en divisa y cóbrela en bolívares, o pida a soporte técnico que active el IGTF "
                       "en la máquina."_s,
            kIgtfRefusalNotice);
    }
    return std::nullopt;
}

QCoro::Task<DebitNoteOutcome> DebitNoteEmission::emitNote(DebitNoteInput input)
{
    if (auto refused = check(input))
        co_return *refused;
    const QString port = configuredPort();

    std::optional<QString> serial;
    try {
        const BindingOutcome binding = co_await m_context.binding.verifyFiscalPrinterBinding(port);
        if (binding.ok && !binding.serial.trimmed().isEmpty())
            serial = binding.serial.trimmed();
    } catch (const std::exception& error) {
        qCWarning(lcDebitNote) << "binding not checked:" << error.what();
    }
    const QString invoiceDate = input.invoice ? formatDate(input.invoice->invoiceDate) : QString();
    if (!serial || invoiceDate.isEmpty())
        co_return refusal(u"No se pudo obtener el serial de la máquina fiscal o la fecha de la factura."_s);

    const FiscalLine line = *debitNoteLine(input.charge, input.rate);
    const payments::IgtfResult coverage = debitNoteCoverage(
        debitNoteTotal(line, input.rate), input.payments, input.methods, input.rate, input.percibeIgtf, input.igtfRate);
    const double fxUsd = foreignUsd(input.payments);
    double fxBsSum = 0;
    for (const auto& payment : input.payments) {
        if (payment.isFx)
            fxBsSum += payments::paymentBs(payment, input.rate);
    }
    const double fxBs = roundCents(fxBsSum);
    const double applied = roundCents(std::max(0.0, fxBs - coverage.redondeoBs));

    NoteEmissionRequest request;
    request.port = port;
    request.kind = NoteKind::Debit;
    request.reference = { input.invoice->invoiceNumber, invoiceDate, *serial };
    request.lines = { line };
    request.exchangeRateUsdBs = input.rate;
    if (!input.invoice->customerName.trimmed().isEmpty())
        request.customer = EmissionCustomer { input.invoice->customerDocument, input.invoice->customerName, {}, {} };
    request.fxPaidUsd = input.percibeIgtf ? fxUsd : 0;
    if (input.percibeIgtf && applied > 0)
        request.divisaBs = applied;

    const NotePrintOutcome printed
        = co_await m_printing.print(request, debitNoteKey(input.invoice->ticketId), m_inDoubt);
    if (printed.state == NotePrintOutcome::State::Uncertain) {
        m_inDoubt = printed.attempt;
        DebitNoteOutcome outcome;
        outcome.kind = DebitNoteOutcome::Kind::Uncertain;
        outcome.message = u"No se sabe si la nota de débito salió: "_s + printed.message
            + u". Los pagos siguen cobrados: al reintentar, la caja le pregunta primero a la máquina fiscal y no "
              "imprime otra si ya salió."_s;
        outcome.duration = kPrintFailureNotice;
        co_return outcome;
    }
    if (printed.state == NotePrintOutcome::State::NotPrinted) {
        m_inDoubt.reset();
        DebitNoteOutcome outcome;
        outcome.kind = DebitNoteOutcome::Kind::NotPrinted;
        outcome.message = u"No se pudo imprimir la nota de débito: "_s + printed.message
            + u". Los pagos siguen cobrados: reintente."_s;
        outcome.duration = kPrintFailureNotice;
        co_return outcome;
    }
    m_inDoubt.reset();
    co_return co_await afterPrinting(input, printed.result, *serial, coverage, applied);
}

QJsonObject DebitNoteEmission::registrationBody(const DebitNoteInput& input, const FiscalCommandResult& printed,
    const QString& machineSerial, const QString& emittedAt, double noteTotalBs, double igtfBs, double igtfBaseBs,
    const payments::IgtfResult& coverage)
{
    Q_UNUSED(noteTotalBs);
    const QString number = printed.invoiceNumber ? QString::number(*printed.invoiceNumber) : QString();
    const FiscalLine line = debitNoteLine(input.charge, input.rate).value_or(FiscalLine {});
    QJsonObject body;
    body.insert(u"clientUuid"_s, u"debit-pos:"_s + machineSerial + u":"_s + number);
    body.insert(u"branchId"_s, input.branchId);
    body.insert(u"terminalId"_s, input.terminalId);
    body.insert(u"cashSessionId"_s, input.cashSessionId.value_or(QString()));
    body.insert(u"cashierUserId"_s, input.cashierUserId);
    if (input.invoice) {
        body.insert(u"affectedTicketId"_s, input.invoice->ticketId);
        body.insert(u"affectedInvoiceNumber"_s, input.invoice->invoiceNumber);
        body.insert(u"affectedInvoiceDate"_s, formatDate(input.invoice->invoiceDate, u"YYYY-MM-DD"_s));
        if (!input.invoice->customerDocument.isEmpty())
            body.insert(u"customerRif"_s, input.invoice->customerDocument);
        if (!input.invoice->customerName.isEmpty())
            body.insert(u"customerName"_s, input.invoice->customerName);
    }
    body.insert(u"affectedMachineSerial"_s, machineSerial);
    body.insert(u"exchangeRateUsdBs"_s, input.rate);
    body.insert(u"lines"_s,
        QJsonArray { QJsonObject { { u"name"_s, line.name }, { u"unitPriceUsd"_s, line.unitPrice },
            { u"quantity"_s, 1 }, { u"vatRate"_s, line.vatRate } } });
    body.insert(u"reason"_s, input.justification.trimmed());

    QJsonArray paid;
    for (const auto& payment : input.payments) {
        QJsonObject entry { { u"paymentMethod"_s, payment.method }, { u"amountUsd"_s, round4(payment.amountUSD) },
            { u"amountBs"_s, payment.isFx ? 0.0 : payments::paymentBs(payment, input.rate) } };
        if (!payment.referenceNumber.trimmed().isEmpty())
            entry.insert(u"referenceNumber"_s, payment.referenceNumber.trimmed());
        const auto orNull = [](const QString& text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
        entry.insert(u"cardType"_s, orNull(payment.cardType));
        entry.insert(u"posTerminalCode"_s, orNull(payment.posTerminalCode));
        if (!payment.batchNumber.isEmpty())
            entry.insert(u"batchNumber"_s, payment.batchNumber);
        if (!payment.cardLast4.isEmpty())
            entry.insert(u"cardLast4"_s, payment.cardLast4);
        entry.insert(u"paymentValidationId"_s, orNull(payment.paymentValidationId));
        paid.append(entry);
    }
    body.insert(u"payments"_s, paid);
    if (coverage.vueltoBs > 0)
        body.insert(u"vueltoBs"_s, coverage.vueltoBs);
    if (coverage.redondeoBs > 0)
        body.insert(u"redondeoBs"_s, coverage.redondeoBs);
    body.insert(u"emitted"_s,
        QJsonObject { { u"documentNumber"_s, number }, { u"emittedAt"_s, emittedAt },
            { u"rawResponse"_s, printed.raw ? QJsonValue(*printed.raw) : QJsonValue() } });
    const QJsonObject totals = noteTaxTotalsJson(printed.notaBs.value_or(NoteTaxTotals {}));
    for (auto it = totals.begin(); it != totals.end(); ++it)
        body.insert(it.key(), it.value());
    body.insert(u"igtfBs"_s, igtfBs);
    body.insert(u"igtfBaseBs"_s, igtfBaseBs);
    return body;
}

QCoro::Task<DebitNoteOutcome> DebitNoteEmission::afterPrinting(DebitNoteInput input, FiscalCommandResult printed,
    QString machineSerial, payments::IgtfResult coverage, double applied)
{
    const QString number = QString::number(*printed.invoiceNumber);
    const QString clientUuid = u"debit-pos:"_s + machineSerial + u":"_s + number;
    const FiscalLine line = *debitNoteLine(input.charge, input.rate);
    const NoteTaxTotals totals = printed.notaBs.value_or(noteTaxTotals({ line }, input.rate));
    printed.notaBs = totals;
    const double noteTotal = roundCents(totals.exemptBs + totals.taxableBaseBs + totals.vatBs);
    const bool igtfCharged = foreignUsd(input.payments) > 0 && input.percibeIgtf;
    const double igtfBase = igtfCharged ? roundCents(std::min(applied, noteTotal)) : 0;
    const double igtf = igtfCharged ? igtfOf(igtfBase, input.igtfRate) : 0;
    const double charged = roundCents(noteTotal + igtf);
    const double change = coverage.vueltoBs;
    const QString sessionId = input.cashSessionId.value_or(QString());

    // The drawer: one entry per payment, and the change handed back.
    for (qsizetype i = 0; i < input.payments.size(); ++i) {
        const auto& payment = input.payments.at(i);
        data::CashLedgerEntry entry;
        entry.id = clientUuid + u":"_s + QString::number(i);
        entry.kind = u"debit_note"_s;
        entry.paymentMethod = payment.method;
        entry.amountUsd = payment.amountUSD;
        entry.amountBs = payment.isFx ? 0 : payments::paymentBs(payment, input.rate);
        entry.cardType = payment.cardType;
        entry.posTerminalCode = payment.posTerminalCode;
        try {
            data::anotarEnLaGaveta(m_context.db, m_context.clock, sessionId, entry);
        } catch (const std::exception& error) {
            qCWarning(lcDebitNote) << "drawer entry not written:" << error.what();
        }
    }
    if (change > 0) {
        data::CashLedgerEntry entry;
        entry.id = clientUuid + u":vuelto"_s;
        entry.kind = u"debit_note"_s;
        entry.paymentMethod = u"EFECTIVO_BS"_s;
        entry.amountBs = -change;
        entry.amountUsd = -round4(change / input.rate);
        try {
            data::anotarEnLaGaveta(m_context.db, m_context.clock, sessionId, entry);
        } catch (const std::exception& error) {
            qCWarning(lcDebitNote) << "drawer change not written:" << error.what();
        }
    }

    QList<data::NewCashBill> bills;
    for (const auto& payment : input.payments) {
        for (const auto& bill : payment.bills) {
            data::NewCashBill record;
            record.cashSessionId = sessionId;
            record.currency = payment.method == u"EFECTIVO_EUR"_s ? u"EUR"_s : u"USD"_s;
            record.customerDoc = input.invoice->customerDocument;
            record.customerName = input.invoice->customerName;
            record.denomination = bill.denomination;
            record.serial = bill.serial;
            record.direction = u"in"_s;
            record.notes = u"Nota de débito "_s + number;
            record.reason = u"debit_note"_s;
            record.terminalId = input.terminalId;
            bills.append(record);
        }
    }
    if (!bills.isEmpty()) {
        try {
            data::recordCashBills(m_context.db, bills);
        } catch (const std::exception& error) {
            qCWarning(lcDebitNote) << "bills not recorded:" << error.what();
        }
    }
    if (m_context.uploadTill)
        m_context.uploadTill();

    const QString reference = u"Nota de débito "_s + number + u" · factura "_s + input.invoice->invoiceNumber;
    for (const auto& payment : input.payments) {
        if (payment.terminalChargeId.isEmpty())
            continue;
        try {
            data::settleChargeForReceivable(m_context.db, m_context.clock, payment.terminalChargeId, reference);
        } catch (const std::exception& error) {
            qCWarning(lcDebitNote) << "card charge not settled:" << error.what();
        }
    }

    const QString emittedAt = Clock::isoText(m_context.clock.now());
    const QJsonObject body
        = registrationBody(input, printed, machineSerial, emittedAt, noteTotal, igtf, igtfBase, coverage);
    QString warning;
    bool kept = false;
    const bool queued = co_await registerNote(clientUuid, number, body, &warning, &kept);
    // Registered or queued: the note's journal has done its work. Kept when even the queue failed, so a new
    // try registers this paper instead of printing another.
    if (kept)
        closeNoteJournal(m_context.db, m_context.clock, debitNoteKey(input.invoice->ticketId));

    DebitNoteSummary summary;
    summary.notaNumero = number;
    summary.facturaAfectada = input.invoice->invoiceNumber;
    summary.facturaFecha = formatDate(input.invoice->invoiceDate);
    summary.concepto = line.name;
    summary.exentoBs = totals.exemptBs;
    summary.baseBs = totals.taxableBaseBs;
    summary.ivaBs = totals.vatBs;
    summary.igtfBs = igtf;
    summary.totalBs = charged;
    summary.totalUsd = round4(charged / input.rate);
    QStringList labels;
    QStringList references;
    for (const auto& payment : input.payments) {
        labels << (payment.methodLabel.isEmpty() ? data::paymentMethodLabel(payment.method) : payment.methodLabel);
        if (!payment.referenceNumber.trimmed().isEmpty())
            references << payment.referenceNumber.trimmed();
    }
    summary.metodo = labels.join(u" + "_s);
    if (!references.isEmpty())
        summary.referencia = references.join(u" · "_s);
    summary.enCola = queued;

    DebitNoteOutcome outcome;
    outcome.kind = DebitNoteOutcome::Kind::Emitted;
    outcome.summary = summary;
    outcome.message = warning;
    outcome.duration = warning.isEmpty() ? std::chrono::milliseconds(0) : kRegistrationNotice;
    co_return outcome;
}

QCoro::Task<bool> DebitNoteEmission::registerNote(
    QString clientUuid, QString number, QJsonObject body, QString* warning, bool* kept)
{
    const data::NoteRegistration registration { clientUuid, u"debit_pos"_s, QString(), number, body };
    std::exception_ptr failure;
    try {
        const QString path = endpoints.fiscalNotes.debitPos;
        const QJsonValue sent = body;
        co_await m_context.client.post(path, sent);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        *kept = true;
        try {
            data::anotarDocumentoYaRegistrado(m_context.db, m_context.clock, registration);
        } catch (const std::exception& error) {
            qCWarning(lcDebitNote) << "registered note not traced:" << error.what();
        }
        co_return false;
    }

    QString reason;
    if (!isRetryableBackendError(failure)) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            reason = errorMessage(error);
        } catch (...) { }
        if (reason.isEmpty())
            reason = u"rechazo del servidor"_s;
    }
    try {
        data::enqueueNoteRegistration(m_context.db, m_context.clock, registration);
    } catch (const std::exception& error) {
        qCWarning(lcDebitNote) << "note registration not queued:" << error.what();
        *warning = u"La nota de débito N° "_s + number
            + u" ya se imprimió, pero no se pudo guardar para subirla. No la vuelva a emitir: avise a la oficina con "
              "ese número."_s;
        co_return true;
    }
    *kept = true;
    if (!reason.isEmpty()) {
        *warning = u"La nota de débito N° "_s + number + u" ya se imprimió, pero el servidor no la aceptó: "_s + reason
            + u". Quedó en «Pendientes», a la vista, para resolverla. No la vuelva a emitir."_s;
    }
    co_return true;
}

} // namespace talmir::fiscal
