/*
 * Gives an invoice to sales that were charged without one: it lists them from the server, counts
 * those still owed and prints one on request. invoicePendingSale first looks for an invoice that
 * already exists, in the server's list, the emission journal and the local records. Only then does
 * it read the printer's counter, journal the attempt and print. A printed number goes into the
 * journal before it is registered, and a registration the server does not take goes into the local
 * queue. This order keeps a sale from getting a second paper, so the steps must not be swapped.
 */
#include "fiscal/pending_invoicing.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/endpoints.h"
#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/tickets_repository.h"
#include "data/till_values.h"
#include "fiscal/document_numbers.h"
#include "fiscal/earlier_emission.h"
#include "fiscal/fiscal_counters.h"
#include "fiscal/fiscal_printer_store.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QSet>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcPendingInvoicing, "talmir.fiscal.pending-invoicing")

namespace {

const QString kUnreadableList = u"El servidor envió una lista de ventas por facturar que no se puede leer."_s;

// Takes a JSON number or a number written as text: 12.5 and "12.5" both give 12.5. A missing
// value, null or text such as "12,5" gives the fallback.
double numberOf(const QJsonValue& value, double fallback = 0)
{
    if (value.isDouble())
        return value.toDouble();
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    return ok ? number : fallback;
}

// The key of a sale in the journal and in the count. The client's uuid comes first because queued
// tickets carry it too, so the same sale has one key in both places; the server's id serves when
// there is none.
QString keyOf(const QJsonObject& sale)
{
    const QString clientUuid = data::jsonValueText(sale.value(u"clientUuid"_s));
    return clientUuid.isEmpty() ? data::jsonValueText(sale.value(u"id"_s)) : clientUuid;
}

QString idOf(const QJsonObject& sale)
{
    return data::jsonValueText(sale.value(u"id"_s));
}

// A failed read is logged and gives no serial, so the annotation that uses it still goes ahead.
std::optional<QString> pairedSerial(FiscalPrinterStore& store)
{
    try {
        return store.getPairedFiscalSerial();
    } catch (const std::exception& error) {
        qCWarning(lcPendingInvoicing) << "paired serial unreadable:" << error.what();
        return std::nullopt;
    }
}

// For journal writes made once the outcome of the print is known: a failure there must not replace
// the answer the cashier needs. Only exceptions derived from std::exception are held back.
template <typename Step> void ignoringFailure(const char* what, Step step)
{
    try {
        step();
    } catch (const std::exception& error) {
        qCWarning(lcPendingInvoicing) << what << error.what();
    }
}

// Answers passing `settled` as true come after an invoice was found or printed here; errors leave
// it false. The fresh list starts empty and is set by the caller when there is one.
InvoicingNotice notice(InvoicingNotice::Tone tone, const QString& text, int seconds = 0, bool settled = false)
{
    return InvoicingNotice { tone, text, seconds, settled, std::nullopt };
}

// Runs before the registration and never stops it: a failed annotation is only logged.
void annotate(
    const PendingInvoicingContext& context, const QJsonObject& sale, const QString& number, const QDateTime& emittedAt)
{
    try {
        data::anotarFacturaDiferida(context.db, context.clock,
            data::DeferredInvoice {
                sale, number, Clock::isoText(emittedAt), pairedSerial(context.store).value_or(QString()) });
    } catch (const std::exception& error) {
        qCWarning(lcPendingInvoicing) << "[facturar después] no se pudo anotar en el espejo:" << error.what();
    }
}

// "1520" and "0001520" give 1520; empty text, "0", negatives and "A12" give nothing, and the
// registration then goes without a number.
std::optional<qint64> parsedNumber(const QString& text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok && number > 0 ? std::optional(number) : std::nullopt;
}

} // namespace

// Throws when the request fails or the answer cannot be read, so an empty list means the server
// named no sales.
QCoro::Task<QList<QJsonObject>> fetchPendingFiscalSales(BackendClient& client, std::optional<QString> branchId)
{
    RequestOptions options;
    if (branchId && !branchId->isEmpty())
        options.query = { { u"branchId"_s, *branchId } };
    const QString path = endpoints.sales.pendingFiscal;
    const BackendResponse response = co_await client.get(path, options);
    if (!response.data.isObject())
        throw std::runtime_error(kUnreadableList.toStdString());
    const QJsonValue list = response.data.toObject().value(u"data"_s);
    // A missing or null list counts as empty; any other value that is not an array is an error.
    if (list.isUndefined() || list.isNull())
        co_return {};
    if (!list.isArray())
        throw std::runtime_error(kUnreadableList.toStdString());
    QList<QJsonObject> sales;
    for (const auto& entry : list.toArray()) {
        // One bad entry refuses the whole list. Skipping it would make its sale look absent, and
        // invoicePendingSale takes an absent sale for one already invoiced.
        if (!entry.isObject() || idOf(entry.toObject()).isEmpty())
            throw std::runtime_error(kUnreadableList.toStdString());
        sales.append(entry.toObject());
    }
    co_return sales;
}

// Reads the sale as the server sent it; the local payment methods only add the kind, currency and
// fiscal medium of each payment.
InvoiceEmissionRequest buildDeferredInvoiceRequest(
    const QJsonObject& sale, const QList<data::PaymentMethodRow>& methods, const QString& terminalCode)
{
    InvoiceEmissionRequest request;
    for (const auto& entry : sale.value(u"items"_s).toArray()) {
        const QJsonObject item = entry.toObject();
        FiscalLine line;
        line.name = item.value(u"productName"_s).toString();
        line.unitPrice = numberOf(item.value(u"unitPriceUsd"_s));
        // The server sends a percentage and the line takes a fraction: 15 becomes 0.15. The VAT
        // rate below is passed on unscaled.
        line.discount = numberOf(item.value(u"discountPercent"_s)) / 100;
        line.quantity = numberOf(item.value(u"quantity"_s));
        line.vatRate = numberOf(item.value(u"vatRate"_s));
        request.lines.append(line);
    }
    const double rate = numberOf(sale.value(u"exchangeRateUsdBs"_s));
    request.exchangeRateUsdBs = rate;
    const QJsonObject customer = sale.value(u"customer"_s).toObject();
    // Without a customer the field stays unset. With one, type "V" and number 12345678 give
    // "V-12345678".
    if (!customer.isEmpty())
        request.customer = EmissionCustomer { customer.value(u"documentType"_s).toString() + u'-'
                + data::jsonValueText(customer.value(u"documentNumber"_s)),
            customer.value(u"fullName"_s).toString(), {}, {} };
    for (const auto& entry : sale.value(u"payments"_s).toArray()) {
        const QJsonObject payment = entry.toObject();
        FiscalPaymentInput input;
        input.method = payment.value(u"paymentMethod"_s).toString();
        input.amountUsd = numberOf(payment.value(u"amountUsd"_s));
        // Only a missing or null Bs amount is worked out from the sale's own rate: 10 USD at 40
        // gives 400. A zero that was sent stays zero.
        input.amountBs = payment.contains(u"amountBs"_s) && !payment.value(u"amountBs"_s).isNull()
            ? numberOf(payment.value(u"amountBs"_s))
            : input.amountUsd * rate;
        input.isFx = payment.value(u"isFx"_s).toBool(false);
        // The first row with the payment's code is used. A code no longer among the active methods
        // leaves kind, currency and medium at their defaults, and the payment is still added.
        for (const auto& method : methods) {
            if (method.code != input.method)
                continue;
            input.kind = method.kind;
            input.currency = method.currency;
            if (method.fiscalMedium)
                input.fiscalMedium = static_cast<double>(*method.fiscalMedium);
            break;
        }
        if (input.isFx)
            request.fxPaidUsd += input.amountUsd;
        request.payments.append(input);
    }
    request.provisional = sale.value(u"provisionalNumber"_s).toString();
    request.terminalCode = terminalCode;
    request.igtfBs = numberOf(sale.value(u"igtfAmountBs"_s));
    // The flag follows the amount, so the two cannot disagree. The base is set only when positive;
    // otherwise it keeps its default.
    request.cobroIgtf = request.igtfBs > 0;
    const double base = numberOf(sale.value(u"igtfBaseBs"_s));
    if (base > 0)
        request.igtfBaseBs = base;
    return request;
}

// Looks first in the registrations still to be sent, then in the locally kept sale. Finding a
// number in either means the sale must not be printed again.
std::optional<LocalSaleDocument> findLocalSaleDocument(db::Database& db, const Clock& clock, const QString& saleId)
{
    for (const auto& row : data::listPendingNoteRegistrations(db)) {
        // Failed registrations count as unsent too: the invoice exists even though the server does
        // not know of it.
        const bool unsent
            = row.syncStatus == u"pending"_s || row.syncStatus == u"syncing"_s || row.syncStatus == u"failed"_s;
        // A registration queued without a number is passed over, as it cannot say which invoice
        // the sale has.
        if (unsent && row.kind == u"sale_document"_s && row.noteId == saleId && !row.documentNumber.isEmpty())
            return LocalSaleDocument { row.documentNumber, row.createdAt };
    }
    const auto cached = data::findLocalSaleTicketById(db, saleId);
    if (!cached)
        return std::nullopt;
    const QJsonObject payload = data::parseJsonObject(cached->payloadJson).value_or(QJsonObject());
    const QString number = data::jsonValueText(payload.value(u"fiscalDocumentNumber"_s));
    if (number.isEmpty())
        return std::nullopt;
    const QString date = payload.value(u"fiscalDocumentDate"_s).toString();
    // The current time stands in when the kept sale has a number but no date.
    return LocalSaleDocument { number, date.isEmpty() ? Clock::isoText(clock.now()) : date };
}

// Sales charged at this till that have not reached the server and carry no usable document.
QList<QueuedSaleWithoutDocument> listQueuedSalesWithoutDocument(db::Database& db, const Clock& clock)
{
    QList<QueuedSaleWithoutDocument> sales;
    for (const auto& row : data::listPendingTickets(db)) {
        if (row.type != u"sale"_s || row.syncStatus == u"synced"_s)
            continue;
        // A ticket whose payload does not read is left out, since its documents cannot be checked.
        const auto body = data::parseJsonObject(row.payloadJson);
        if (!body)
            continue;
        bool documented = false;
        for (const auto& entry : body->value(u"emittedDocuments"_s).toArray()) {
            const QJsonObject document = entry.toObject();
            // One document with a number and a status other than "failed" is enough. A failed one
            // beside a good one does not undo it.
            documented = documented
                || (!data::jsonValueText(document.value(u"documentNumber"_s)).isEmpty()
                    && document.value(u"status"_s).toString() != u"failed"_s);
        }
        if (documented)
            continue;
        const QJsonObject detail = body->value(u"localDetail"_s).toObject();
        QueuedSaleWithoutDocument sale;
        sale.cliente = detail.value(u"customer"_s).toObject().value(u"fullName"_s).toString();
        sale.clientUuid = row.clientUuid;
        const QDateTime created = QDateTime::fromString(row.createdAt, Qt::ISODateWithMs);
        // Rewritten in the clock's own text form; a creation time that does not read becomes the
        // current time.
        sale.createdAt = created.isValid() ? Clock::isoText(created) : Clock::isoText(clock.now());
        for (const auto& entry : body->value(u"payments"_s).toArray()) {
            const QString code = entry.toObject().value(u"paymentMethod"_s).toString();
            if (!code.isEmpty())
                sale.metodos.append(code);
        }
        // The number in the ticket's row wins over the one in its payload.
        sale.provisionalNumber
            = row.provisionalNumber.isEmpty() ? body->value(u"provisionalNumber"_s).toString() : row.provisionalNumber;
        sale.totalUsd = numberOf(detail.value(u"totalUsd"_s));
        sales.append(sale);
    }
    return sales;
}

QCoro::Task<qint64> countSalesAwaitingInvoice(
    BackendClient& client, db::Database& db, const Clock& clock, std::optional<QString> branchId, QString terminalId)
{
    // A set of keys, so a sale both queued here and listed by the server counts once: queued A and
    // B with listed B and C make 3.
    QSet<QString> owed;
    // Each source has its own guard: when one cannot be read, the count still holds what the other
    // gave.
    try {
        for (const auto& sale : listQueuedSalesWithoutDocument(db, clock))
            owed.insert(sale.clientUuid);
    } catch (const std::exception& error) {
        qCWarning(lcPendingInvoicing) << "queued sales not read:" << error.what();
    }
    try {
        for (const auto& sale : co_await fetchPendingFiscalSales(client, branchId)) {
            const QString terminal = data::jsonValueText(sale.value(u"terminalId"_s));
            // A sale is skipped only when both terminals are known and differ; one without a
            // terminal is counted.
            if (!terminal.isEmpty() && !terminalId.isEmpty() && terminal != terminalId)
                continue;
            // Printed here and waiting only for its registration to go up: not owed.
            if (findLocalSaleDocument(db, clock, idOf(sale)))
                continue;
            owed.insert(keyOf(sale));
        }
    } catch (const std::exception& error) {
        qCInfo(lcPendingInvoicing) << "server list not read:" << error.what();
    }
    co_return owed.size();
}

// Tries the server first and the local queue second. It returns only when one of them took the
// registration; if queueing fails too, the exception reaches the caller, which must then warn that
// the number is recorded in neither.
QCoro::Task<DeferredRegistration> registerDeferredInvoice(PendingInvoicingContext context, QString saleId,
    std::optional<qint64> invoiceNumber, std::optional<QJsonObject> raw, QDateTime emittedAt)
{
    const QString number = invoiceNumber ? toDigitsString(QVariant::fromValue(*invoiceNumber)) : QString();
    QJsonObject payload { { u"documentType"_s, u"hka_fiscal"_s }, { u"emittedAt"_s, Clock::isoText(emittedAt) } };
    if (!number.isEmpty())
        payload.insert(u"documentNumber"_s, number);
    if (raw)
        payload.insert(u"rawResponse"_s, *raw);
    QJsonObject body = payload;
    // Only the direct request carries this mark; the queued payload is the copy without it.
    body.insert(u"enLinea"_s, true);
    try {
        const QString path = endpoints.sales.attachDocument(saleId);
        const QJsonValue sent = body;
        co_await context.client.post(path, sent);
        co_return DeferredRegistration::Registrada;
    } catch (const std::exception& error) {
        // Any failure of the request leads to the queue, a refusal by the server as much as a lost
        // connection.
        qCWarning(lcPendingInvoicing) << "deferred invoice not registered, queued:" << error.what();
    }
    // The id is made from the sale, so every try for one sale names the same registration.
    const data::NoteRegistration queued { u"factura-diferida:"_s + saleId, u"sale_document"_s, saleId, number,
        payload };
    data::enqueueNoteRegistration(context.db, context.clock, queued);
    co_return DeferredRegistration::EnCola;
}

// The checks run from the server's list to the journal and then the local records, and any of them
// can end the call before the printer is used. From the moment the invoice is sent, an outcome
// that cannot be told leaves the journaled attempt in place for the next call to settle.
QCoro::Task<InvoicingNotice> invoicePendingSale(PendingInvoicingContext context, DeferredInvoiceRequest request)
{
    using Tone = InvoicingNotice::Tone;
    const QJsonObject& sale = request.sale;
    const QString saleId = idOf(sale);
    if (request.port.isEmpty())
        co_return notice(Tone::Error, u"No hay puerto de impresora fiscal configurado."_s);

    // Invoiced from the back office meanwhile: nothing to print.
    std::optional<QList<QJsonObject>> fresh;
    // Being offline does not prevent invoicing: without a list this check is skipped and the local
    // ones decide.
    try {
        fresh = co_await fetchPendingFiscalSales(context.client, request.branchId);
    } catch (const std::exception& error) {
        qCInfo(lcPendingInvoicing) << "list not fetched again:" << error.what();
    }
    if (fresh) {
        bool listed = false;
        for (const auto& entry : *fresh)
            listed = listed || idOf(entry) == saleId;
        if (!listed) {
            auto answer = notice(Tone::Warning,
                u"Esa venta ya tiene su factura (se registró desde el administrativo). No se imprimió otra."_s, 8);
            // The list just fetched goes back with the answer, so the caller can refresh its own
            // without asking again.
            answer.freshList = fresh;
            co_return answer;
        }
    }

    // This has to be the key used at checkout, or the earlier attempt would not be found.
    const QString key = keyOf(sale);
    // The checkout may have tried this sale: its attempt is settled (journal, then the printer's counter)
    // before anything prints.
    EarlierEmission earlier;
    try {
        const auto verify = [&context](std::optional<CounterBefore> before, QString uuid) {
            return context.counters.verifyInvoiceCounter(std::move(before), std::move(uuid));
        };
        earlier = co_await settleEarlierEmission(context.db, context.clock, key, verify);
    } catch (const std::exception& error) {
        // If the earlier attempt cannot be checked nothing is printed, since it may already have
        // given an invoice.
        co_return notice(Tone::Error, u"No se pudo facturar: "_s + QString::fromUtf8(error.what()));
    }
    if (earlier.state == EarlierEmission::State::Unknown)
        co_return notice(Tone::Error,
            u"Esta venta se intentó facturar al cobrar y no se sabe si la factura salió: "_s + earlier.reason
                + u" No se imprime otra hasta saberlo."_s,
            9);
    // A registered one ("done") is answered below by its registration, or refused by the journal.
    if (earlier.state == EarlierEmission::State::Printed && !earlier.registered) {
        const QString number = earlier.documentNumber;
        const QDateTime emittedAt = context.clock.now();
        annotate(context, sale, number, emittedAt);
        std::optional<DeferredRegistration> outcome;
        try {
            // No raw answer is passed, because this number comes from settling the earlier attempt
            // and not from a printer reply received here.
            outcome = co_await registerDeferredInvoice(context, saleId, parsedNumber(number), std::nullopt, emittedAt);
        } catch (const std::exception& error) {
            qCWarning(lcPendingInvoicing) << "registration not queued:" << error.what();
        }
        if (!outcome)
            co_return notice(Tone::Error,
                u"La factura N° "_s + number
                    + u" ya había salido, pero no se pudo registrar ni dejar en la cola. No la facture de nuevo."_s,
                10);
        // Closed only after the registration was sent or queued. When neither worked the function
        // has already returned, and the open entry lets the next try find the number again.
        ignoringFailure("journal not closed:", [&] { data::markEmissionDone(context.db, context.clock, key, number); });
        co_return notice(Tone::Success,
            *outcome == DeferredRegistration::Registrada
                ? u"La factura N° "_s + number + u" ya había salido: se registró sin imprimir otra."_s
                : u"La factura N° "_s + number
                    + u" ya había salido: no se imprimió otra y el registro quedó en la cola, sube solo."_s,
            8, true);
    }

    QString readFailure;
    std::optional<LocalSaleDocument> local;
    try {
        // A failed read stops the call too: not knowing whether an invoice exists is no ground for
        // printing.
        local = findLocalSaleDocument(context.db, context.clock, saleId);
    } catch (const std::exception& error) {
        readFailure = QString::fromUtf8(error.what());
    }
    if (!readFailure.isEmpty())
        co_return notice(Tone::Error, u"No se pudo facturar: "_s + readFailure);
    if (local) {
        try {
            // Keeps the moment the invoice was issued, so a registration sent later does not move
            // its date; the current time is used only if that one does not read.
            const QDateTime emittedAt = QDateTime::fromString(local->emittedAt, Qt::ISODateWithMs);
            co_await registerDeferredInvoice(context, saleId, parsedNumber(local->documentNumber), std::nullopt,
                emittedAt.isValid() ? emittedAt : context.clock.now());
        } catch (const std::exception& error) {
            qCWarning(lcPendingInvoicing) << "registration not queued:" << error.what();
        }
        co_return notice(Tone::Warning,
            u"Esta venta ya tiene la factura N° "_s + local->documentNumber
                + u", impresa en esta caja: no se imprimió otra. Su registro sube solo."_s,
            9, true);
    }

    // Read before anything is sent. The same reading goes into the journal and into the check made
    // after an unclear answer.
    const FiscalStatusRead read = co_await context.counters.readStatus(request.port);
    // Without the counter before it, a lost answer could never be settled: nothing is printed.
    if (!read.status)
        co_return notice(Tone::Error,
            u"No se pudo facturar: la impresora fiscal no contesta ("_s + read.failure.trimmed()
                + u"). No se imprimió nada."_s);
    const FiscalStatusCounters status = *read.status;
    // Written before the invoice is sent, so that a restart in the middle of printing still leaves
    // the counter, port and serial to check against.
    data::EmissionAttempt attempt;
    attempt.clientUuid = key;
    attempt.ticketClientUuid = key;
    attempt.methodKey = u"hka_fiscal"_s;
    attempt.port = request.port;
    attempt.counterKind = u"invoice"_s;
    attempt.counterBefore = static_cast<qint64>(status.lastInvoice);
    attempt.machineSerial = status.serial;
    bool kept = false;
    try {
        kept = data::beginEmissionAttempt(context.db, context.clock, attempt) == data::JournalWrite::KeptPrinted;
    } catch (const std::exception& error) {
        qCWarning(lcPendingInvoicing) << "attempt not journaled:" << error.what();
    }
    // Settled above and written since: a row that is or may be a printed invoice is never printed over.
    if (kept)
        co_return notice(Tone::Error,
            u"Esta venta ya tiene una factura impresa, o una que puede haber salido: no se imprimió otra."_s, 10);

    QList<data::PaymentMethodRow> methods;
    // Without the methods the invoice still prints, with each payment's kind, currency and medium
    // at their defaults.
    try {
        methods = data::findActiveLocalPaymentMethods(context.db);
    } catch (const std::exception& error) {
        qCWarning(lcPendingInvoicing) << "payment methods unreadable:" << error.what();
    }
    InvoiceEmissionRequest emission = buildDeferredInvoiceRequest(sale, methods, request.terminalCode);
    emission.port = request.port;
    const FiscalCommandResult result = co_await context.documents.emitInvoice(emission);

    // Uses the counter from before the print. A fresh reading would already include the new
    // invoice and could not show that it had moved.
    const CounterBefore before { u"invoice"_s, status.serial, request.port, static_cast<qint64>(status.lastInvoice) };
    // The answer for each unclear ending. Those paths do not discard the attempt, so touching the
    // button again settles it first.
    const auto stillUnknown = [](const QString& reason) {
        return notice(Tone::Error,
            u"No se sabe si la factura salió: "_s + reason
                + u" No se imprime otra hasta saberlo: toque «Facturar» de nuevo cuando la impresora conteste."_s,
            10);
    };
    // Stays empty until a number is known, from the printer's answer or from its counter.
    std::optional<QString> printed;
    // A success that names its number is taken without asking the counter. A success without one
    // goes to the last branch.
    if (result.success && result.invoiceNumber) {
        printed = toDigitsString(QVariant::fromValue(*result.invoiceNumber));
    } else if (result.nothingTaken()) {
        // The printer took none of the commands: nothing printed, whatever else it said.
        ignoringFailure(
            "attempt not discarded:", [&] { data::discardEmissionAttempt(context.db, context.clock, key); });
    } else {
        // No clear "printed with number N": the counter says what came out.
        EmissionVerdict verdict = co_await context.counters.verifyInvoiceCounter(before, key);
        // A run cut short with the printer inside the document proves nothing by an unmoved counter.
        if (verdict.state == EmissionVerdict::State::NotPrinted && (result.uncertainty || result.success))
            verdict = EmissionVerdict::unknown(result.uncertainty.value_or(
                u"la impresora dijo que imprimió, pero su correlativo de facturas no avanzó"_s));
        // Returns before any discard, so the journal keeps the attempt.
        if (verdict.state == EmissionVerdict::State::Unknown)
            co_return stillUnknown(verdict.reason);
        if (verdict.state == EmissionVerdict::State::Printed)
            printed = verdict.documentNumber;
        else
            ignoringFailure(
                "attempt not discarded:", [&] { data::discardEmissionAttempt(context.db, context.clock, key); });
    }
    // Reached when the printer took nothing or the counter showed no new invoice. The attempt was
    // discarded in both cases, so the sale can be tried again.
    if (!printed)
        co_return notice(Tone::Error, u"No se pudo facturar: "_s + result.message);

    // A number another sale already holds is the printer's fault: it is not taken, and the attempt stays for
    // the counter to settle.
    bool taken = false;
    // Comes before the number is journaled or registered, so a number belonging to another sale is
    // not written under this one. When the check itself fails the outcome is treated as unknown.
    try {
        taken = invoiceNumberHeldByAnotherSale(context.db, key, printed->toLongLong(), status.serial);
    } catch (const std::exception& error) {
        co_return stillUnknown(u"no se pudo comprobar que la factura N° "_s + *printed + u" no sea de otra venta ("_s
            + QString::fromUtf8(error.what()) + u")."_s);
    }
    if (taken)
        co_return stillUnknown(u"la impresora contestó la factura N° "_s + *printed
            + u", que ya es de otra venta; revise el papel y el reporte X de la máquina."_s);

    const QString number = *printed;
    // The paper is out: the journal says so before anything else can fail, so no later try prints again.
    if (!number.isEmpty())
        ignoringFailure(
            "journal not marked printed:", [&] { data::markEmissionOrphan(context.db, context.clock, key, number); });
    // One moment for both the annotation and the registration, so the two agree on the date.
    const QDateTime emittedAt = context.clock.now();
    if (!number.isEmpty())
        annotate(context, sale, number, emittedAt);
    std::optional<DeferredRegistration> outcome;
    try {
        // The raw reply goes along only when it reported success. If the counter supplied the
        // number after a failed answer, the registration goes without it.
        const std::optional<QJsonObject> raw = result.success ? result.raw : std::nullopt;
        outcome = co_await registerDeferredInvoice(context, saleId, parsedNumber(number), raw, emittedAt);
    } catch (const std::exception& error) {
        qCWarning(lcPendingInvoicing) << "registration not queued:" << error.what();
    }
    // Without an outcome the entry stays marked as printed but not done, so the next try can
    // register the number instead of printing.
    if (outcome)
        ignoringFailure("journal not closed:", [&] { data::markEmissionDone(context.db, context.clock, key, number); });
    // An empty outcome equals neither value, so it passes both tests and reaches the last warning,
    // which asks for the number to be reported by hand.
    if (outcome == DeferredRegistration::Registrada)
        co_return notice(Tone::Success, u"Factura N° "_s + number + u" emitida"_s, 0, true);
    if (outcome == DeferredRegistration::EnCola)
        co_return notice(Tone::Warning,
            u"Factura N° "_s + number
                + u" impresa. El servidor no contestó: el registro quedó en la cola y sube solo. No la vuelva a facturar."_s,
            10, true);
    co_return notice(Tone::Warning,
        u"Factura N° "_s + number
            + u" impresa, pero no se pudo registrar ni dejar en la cola. No la vuelva a facturar: avise a la oficina "
              u"con "
              u"ese número."_s,
        10, true);
}

} // namespace talmir::fiscal
