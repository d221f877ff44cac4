/*
 * Turns the server's pending notes into typed records, then into printer requests, and reports a
 * printed note back. Reading is strict: a single record that cannot be printed as it stands fails
 * the whole fetch, so a note is not silently missed. The confirmation is posted first and, if that
 * fails for whatever reason, written to the local queue; the kind of failure then decides whether
 * the caller hears of it. The count of queued returns works from the local database alone, so it
 * can be given with the server out of reach.
 */
#include "fiscal/pending_notes.h"

#include "core/backend_client.h"
#include "core/backend_error.h"
#include "core/chained_error.h"
#include "core/endpoints.h"
#include "data/fiscal_journals_repository.h"
#include "data/pending_tickets_repository.h"
#include "data/till_values.h"
#include "fiscal/document_numbers.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcPendingNotes, "talmir.fiscal.notes.pending")

namespace {

const QString kUnreadableList = u"El servidor contestó una lista de notas pendientes que no se puede leer."_s;

QString textOf(const QJsonObject& object, const QString& key)
{
    return data::jsonValueText(object.value(key));
}

// Outer spaces are ignored, and at least one digit is needed: " 00001234 " passes, while an empty
// text or "A-00000012" does not.
bool isDigitsOnly(const QString& text)
{
    static const QRegularExpression digits(u"\\A[0-9]+\\z"_s);
    return digits.match(text.trimmed()).hasMatch();
}

// Price and quantity must be numbers or the line is rejected; a discount or VAT rate that is
// missing does not reject it.
std::optional<PendingNoteLine> lineFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    const auto price = data::jsonNumber(json.value(u"unitPriceUsd"_s));
    const auto quantity = data::jsonNumber(json.value(u"quantity"_s));
    if (!price || !quantity)
        return std::nullopt;
    PendingNoteLine line;
    line.name = textOf(json, u"name"_s);
    line.unitPriceUsd = *price;
    line.quantity = *quantity;
    line.discount = data::jsonNumberOr(json.value(u"discount"_s));
    line.vatRate = data::jsonNumberOr(json.value(u"vatRate"_s));
    return line;
}

} // namespace

// Gives back the same words fromJson accepts, so the two must change together.
QString PendingNote::typeName() const
{
    return kind == NoteKind::Credit ? u"credit"_s : u"debit"_s;
}

std::optional<PendingNote> PendingNote::fromJson(const QJsonObject& json)
{
    PendingNote note;
    note.id = textOf(json, u"id"_s);
    const QString type = json.value(u"type"_s).toString();
    // The type must match exactly, in lower case. Anything else is rejected instead of falling
    // into one of the two kinds.
    if (note.id.isEmpty() || (type != u"credit"_s && type != u"debit"_s))
        return std::nullopt;
    note.kind = type == u"credit"_s ? NoteKind::Credit : NoteKind::Debit;
    const QJsonValue lines = json.value(u"lines"_s);
    if (!lines.isArray())
        return std::nullopt;
    // One bad line rejects the note, since printing the rest would put a wrong total on a fiscal
    // document. An empty list of lines is accepted.
    for (const auto& entry : lines.toArray()) {
        const auto line = lineFromJson(entry);
        if (!line)
            return std::nullopt;
        note.lines.append(*line);
    }
    note.affectedInvoiceNumber = textOf(json, u"affectedInvoiceNumber"_s);
    note.affectedInvoiceDate = textOf(json, u"affectedInvoiceDate"_s);
    note.affectedMachineSerial = textOf(json, u"affectedMachineSerial"_s);
    note.customerRif = textOf(json, u"customerRif"_s);
    note.customerName = textOf(json, u"customerName"_s);
    note.exchangeRate = data::jsonNumberOr(json.value(u"exchangeRate"_s));
    note.fxPaidUsd = data::jsonNumberOr(json.value(u"fxPaidUsd"_s));
    note.totalUsd = data::jsonNumberOr(json.value(u"totalUsd"_s));
    note.createdAt = textOf(json, u"createdAt"_s);
    // A value that is not a JSON boolean leaves the field unset, which is different from false:
    // isContingencyNote then judges by the invoice number.
    if (json.value(u"deContingencia"_s).isBool())
        note.deContingencia = json.value(u"deContingencia"_s).toBool();
    const QJsonValue invoice = json.value(u"facturaAfectada"_s);
    // The affected invoice's details are optional; without the object, its control number stays
    // empty and its total unset.
    if (invoice.isObject()) {
        note.affectedControl = textOf(invoice.toObject(), u"control"_s);
        note.affectedTotalBs = data::jsonNumber(invoice.toObject().value(u"totalBs"_s));
    }
    return note;
}

// The server's word wins both ways: with false, even "A-00000012" counts as printable. Without it,
// an empty invoice number counts as contingency.
bool isContingencyNote(const PendingNote& note)
{
    if (note.deContingencia)
        return *note.deContingencia;
    return !isDigitsOnly(note.affectedInvoiceNumber);
}

// A missing serial on either side gives false. Otherwise "abc1 " and "ABC1" are the same machine.
bool isOfAnotherMachine(const PendingNote& note, const std::optional<QString>& pairedSerial)
{
    const QString own = note.affectedMachineSerial.trimmed().toUpper();
    const QString paired = pairedSerial.value_or(QString()).trimmed().toUpper();
    return !own.isEmpty() && !paired.isEmpty() && own != paired;
}

// Reorders the parts as they come, without padding or range checks: "2026-3-5" gives "5/3/2026".
// The input must be a date alone, as whatever follows the second dash is taken for the day.
QString affectedDateForPrinter(const QString& isoDate)
{
    const QStringList parts = isoDate.split(u'-');
    if (parts.size() < 3 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty())
        return {};
    return parts[2] + u"/"_s + parts[1] + u"/"_s + parts[0];
}

QCoro::Task<QList<PendingNote>> fetchPendingFiscalNotes(BackendClient& client, std::optional<QString> branchId)
{
    RequestOptions options;
    // An empty branch is treated like none, so no blank filter is sent.
    if (branchId && !branchId->isEmpty())
        options.query = { { u"branchId"_s, *branchId } };
    const QString path = endpoints.fiscalNotes.pending;
    const BackendResponse response = co_await client.get(path, options);
    // Null, missing and blank text mean that nothing is pending; any other answer that is not an
    // array is an error.
    if (response.data.isNull() || response.data.isUndefined()
        || (response.data.isString() && response.data.toString().trimmed().isEmpty()))
        co_return {};
    if (!response.data.isArray())
        throw std::runtime_error(kUnreadableList.toStdString());
    QList<PendingNote> notes;
    for (const auto& entry : response.data.toArray()) {
        const auto note = entry.isObject() ? PendingNote::fromJson(entry.toObject()) : std::nullopt;
        if (!note) {
            qCWarning(lcPendingNotes) << "a pending note that cannot be read:" << data::jsonText(entry).left(200);
            // Skipping the record would show a list that looks complete with a note missing from
            // it.
            throw std::runtime_error(kUnreadableList.toStdString());
        }
        notes.append(*note);
    }
    co_return notes;
}

qint64 countReturnsAwaitingNote(db::Database& db, const QString& terminalId)
{
    qint64 count = 0;
    for (const auto& row : data::listPendingTickets(db)) {
        // Other terminals' rows are left out, as are returns already uploaded, whose notes come
        // through the server's list.
        if (row.type != u"return"_s || row.syncStatus == u"synced"_s || row.terminalId != terminalId)
            continue;
        const auto payload = data::parseJsonObject(row.payloadJson);
        if (!payload)
            continue;
        // A return without this object reads as an empty one, so it has no document number and is
        // counted.
        const QJsonObject note = payload->value(u"emittedNote"_s).toObject();
        if (textOf(note, u"documentNumber"_s).isEmpty())
            ++count;
    }
    return count;
}

// Prices stay in USD and the note's own exchange rate travels with them. An affected date that
// cannot be split goes as empty text.
NoteEmissionRequest pendingNoteRequest(const QString& port, const PendingNote& note)
{
    NoteEmissionRequest request;
    request.port = port;
    request.kind = note.kind;
    request.reference
        = { note.affectedInvoiceNumber, affectedDateForPrinter(note.affectedInvoiceDate), note.affectedMachineSerial };
    for (const PendingNoteLine& line : note.lines) {
        FiscalLine fiscal;
        fiscal.name = line.name;
        fiscal.unitPrice = line.unitPriceUsd;
        fiscal.discount = line.discount;
        fiscal.quantity = line.quantity;
        fiscal.vatRate = line.vatRate;
        request.lines.append(fiscal);
    }
    request.exchangeRateUsdBs = note.exchangeRate;
    // Either the RIF or the name is enough to send a customer; with neither, the request carries
    // none.
    if (!note.customerRif.isEmpty() || !note.customerName.isEmpty())
        request.customer = EmissionCustomer { note.customerRif, note.customerName, {}, {} };
    request.fxPaidUsd = note.fxPaidUsd;
    return request;
}

QJsonObject noteTaxTotalsJson(const NoteTaxTotals& totals)
{
    QJsonObject byRate;
    for (const auto& [rate, base] : totals.taxableBaseByRateBs)
        byRate.insert(rate, base);
    return { { u"exemptBs"_s, totals.exemptBs }, { u"taxableBaseBs"_s, totals.taxableBaseBs },
        { u"vatBs"_s, totals.vatBs }, { u"taxableBaseByRateBs"_s, byRate } };
}

// Ends in one of three ways: a normal return when the server took the confirmation or it was
// queued after a retryable failure, NoteRegistrationRefused when it was queued after another
// failure, or the queue's own exception when nothing was stored. The caller closes the journal in
// the first two.
QCoro::Task<> markFiscalNoteEmitted(NoteRegistrationContext context, QString noteId, FiscalCommandResult result,
    QString terminalId, std::optional<QString> tipoDeNota)
{
    // A result without a number is sent as empty text, not as zero.
    const QString number
        = result.invoiceNumber ? toDigitsString(QVariant::fromValue(*result.invoiceNumber)) : QString();
    QJsonObject body { { u"documentNumber"_s, number }, { u"emittedAt"_s, Clock::isoText(context.clock.now()) },
        { u"rawResponse"_s, result.raw ? QJsonValue(*result.raw) : QJsonValue() }, { u"terminalId"_s, terminalId } };
    // Without figures from the print, default totals are sent, so the four keys are present in
    // every confirmation. They go at the top level of the body, not nested.
    const QJsonObject totals = noteTaxTotalsJson(result.notaBs.value_or(NoteTaxTotals {}));
    for (auto it = totals.begin(); it != totals.end(); ++it)
        body.insert(it.key(), it.value());
    // The note's type goes into the local record alone; the body posted to the server does not
    // carry it.
    QJsonObject payload = body;
    if (tipoDeNota)
        payload.insert(u"tipoDeNota"_s, *tipoDeNota);
    // The key depends on nothing but the note's id, so confirming note 42 again gives
    // "mark-emitted:42" again.
    const data::NoteRegistration registration { u"mark-emitted:"_s + noteId, u"mark_emitted"_s, noteId, number,
        payload };

    std::exception_ptr failure;
    try {
        const QString path = endpoints.fiscalNotes.markEmitted(noteId);
        const QJsonValue sent = body;
        co_await context.client.post(path, sent);
    } catch (...) {
        // The failure is kept rather than handled here, because it is needed twice: to tell
        // whether it is retryable and to word the refusal.
        failure = std::current_exception();
    }
    if (!failure) {
        // The server already has the note, so failing to write the local trace is logged and must
        // not look like a failed registration.
        try {
            data::anotarDocumentoYaRegistrado(context.db, context.clock, registration);
        } catch (const std::exception& error) {
            qCWarning(lcPendingNotes) << "registered note not traced:" << error.what();
        }
        co_return;
    }
    // Queued before the failure is classified, so a refused confirmation is stored as well. If
    // this write throws, its exception reaches the caller, who then keeps the journal open.
    data::enqueueNoteRegistration(context.db, context.clock, registration);
    if (isRetryableBackendError(failure))
        co_return;
    // Stays empty when the failure is a standard exception without text.
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        message = errorMessage(error);
    }
    throw NoteRegistrationRefused(u"La nota N° "_s + number + u" ya se imprimió, pero el servidor no la aceptó: "_s
        + message + u". Quedó en «Pendientes», a la vista, para resolverla. No la vuelva a imprimir."_s);
}

} // namespace talmir::fiscal
