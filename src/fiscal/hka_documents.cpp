/*
 * Both entries follow one path: refuse an empty request, read the store's settings, build the
 * command list, pass it to `send`, and translate the outcome into a FiscalCommandResult. `send`
 * gives back either the parsed reply or a failure text, and after a run cut short it also asks the
 * printer for its state through `documentLeftOpen`. Exceptions from the builders, the store and
 * the queue become failed results on the way. Whether a result carries its commands matters: an
 * empty list is what later proves that nothing was sent.
 */
#include "fiscal/hka_documents.h"

#include "fiscal/document_numbers.h"
#include "fiscal/fiscal_queue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcFiscalDocuments, "talmir.fiscal.documents")

namespace {

FiscalCustomer printerCustomer(const std::optional<EmissionCustomer>& customer)
{
    if (!customer)
        return {};
    return { customer->doc, customer->name, customer->address };
}

// Leaving `commands` empty states that nothing was sent, and `nothingTaken` relies on that. A
// failure after the queue call must therefore pass the list it tried to send.
FiscalCommandResult failure(const QString& message, const QStringList& commands = {})
{
    FiscalCommandResult result;
    result.message = message;
    result.commands = commands;
    return result;
}

// Rejections after which the companion may have sent part of a document: it ran out of time, it was
// given up by the queue, or it ended without a word.
bool companionCutShort(const FiscalDriverError& error)
{
    // Two of the three cases are recognised by text, one by equality and one by its opening words.
    // If either wording changes where it is produced, a run cut short would pass for an ordinary
    // rejection and the printer's state would not be asked for.
    return error.kind() == FiscalDriverError::Kind::TimedOut || error.message() == kEmitDeadlineText
        || error.message().startsWith(u"El sidecar no devolvió respuesta."_s);
}

QString codeText(const QJsonValue& value)
{
    // Seventeen significant digits keep a whole code intact and without decimals: 137 gives "137".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    if (value.isString())
        return value.toString();
    return u"?"_s;
}

std::optional<qint64> takenOf(const QJsonObject& reply)
{
    const QJsonValue sent = reply.value(u"sent"_s);
    if (!sent.isDouble())
        return std::nullopt;
    const double count = sent.toDouble();
    // The negated comparison also turns away NaN. The upper limit is tested before the cast, so
    // the cast stays in range, and the last test refuses fractions: 2.5 becomes 2 and no longer
    // matches.
    if (!(count >= 0) || count > 1e9 || count != static_cast<double>(static_cast<qint64>(count)))
        return std::nullopt;
    return static_cast<qint64>(count);
}

} // namespace

bool FiscalCommandResult::nothingTaken() const
{
    if (success)
        return false;
    if (commands.isEmpty())
        return true;
    // A missing count is not a zero. With ten commands and `sent` 0 the answer is true; with no
    // readable `sent`, or with an uncertainty, it is false.
    return !uncertainty && commandsTaken && *commandsTaken == 0;
}

FiscalDocuments::FiscalDocuments(FiscalQueue& queue, FiscalPrinterStore& store)
    : m_queue(queue)
    , m_store(store)
{ }

FiscalPrinterConfig FiscalDocuments::settings()
{
    try {
        return m_store.getFiscalPrinterConfig();
    } catch (const std::exception& error) {
        // An unreadable store is no setting at all: no IGTF closing.
        qCWarning(lcFiscalDocuments) << "fiscal settings not read:" << error.what();
        return {};
    }
}

QCoro::Task<std::optional<QString>> FiscalDocuments::documentLeftOpen(QString port)
{
    // Stays empty when the call throws or the answer is not a JSON object, which ends in the last
    // return: a state that could not be read counts as uncertain.
    std::optional<QJsonObject> reply;
    QJsonObject arguments;
    arguments.insert(u"port"_s, port);
    try {
        const QString text = co_await m_queue.call(u"hka_run"_s, arguments);
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (document.isObject())
            reply = document.object();
    } catch (const std::exception& error) {
        qCInfo(lcFiscalDocuments) << "printer state not read:" << error.what();
    }
    const QJsonValue status = reply ? reply->value(u"status"_s) : QJsonValue();
    // Only a numeric status of exactly 0 clears the doubt. The empty optional is the good outcome
    // here, and a text is the reason to remain uncertain.
    if (status.isDouble() && status.toDouble() == 0)
        co_return std::nullopt;
    if (status.isDouble())
        co_return u"la impresora quedó con un documento abierto y puede que todavía lo esté imprimiendo"_s;
    co_return u"la impresora no dijo si quedó un documento abierto"_s;
}

QCoro::Task<FiscalDocuments::Sent> FiscalDocuments::send(QString port, QStringList commands, QString fallback)
{
    Sent sent;
    QString text;
    QJsonObject arguments;
    arguments.insert(u"port"_s, port);
    arguments.insert(u"commands"_s, QJsonArray::fromStringList(commands));
    try {
        text = co_await m_queue.call(u"hka_emit"_s, arguments);
    } catch (const FiscalDriverError& error) {
        // The text must not be empty, because an empty failure is read further down as "the call
        // answered".
        sent.failure = error.message().isEmpty() ? fallback : error.message();
        // Only a marker: C++ does not allow co_await inside a catch block, so the question to the
        // printer waits until the handler is left.
        if (companionCutShort(error))
            sent.uncertainty = u"no-reply"_s;
    } catch (const std::exception& error) {
        qCWarning(lcFiscalDocuments) << "hka_emit failed:" << error.what();
        sent.failure = fallback;
    }
    if (sent.uncertainty) {
        // Replaces the marker with the real reason, or clears it when the printer reports status
        // 0. The failure text stays either way, so the caller still gets a failed result, though
        // no longer an uncertain one.
        sent.uncertainty = co_await documentLeftOpen(port);
        co_return sent;
    }
    if (!sent.failure.isEmpty())
        co_return sent;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        qCWarning(lcFiscalDocuments) << "hka_emit answered what is not a JSON object:" << text.left(200);
        sent.failure = fallback;
        co_return sent;
    }
    sent.reply = document.object();
    co_return sent;
}

QCoro::Task<FiscalCommandResult> FiscalDocuments::emitInvoice(InvoiceEmissionRequest request)
{
    if (request.lines.isEmpty())
        co_return failure(u"La factura no tiene líneas"_s);
    const FiscalPrinterConfig config = settings();
    // Compares what the sale charged with what the settings allow before any command exists, so a
    // mismatch ends with nothing sent. The two IGTF flags used below come from this check and not
    // straight from the settings.
    const IgtfConfigurationCheck check = checkIgtfConfiguration(request.cobroIgtf, config.igtfEnabled);
    if (!check.ok)
        co_return failure(check.message);

    InvoiceCommandRequest build;
    build.lines = request.lines;
    build.exchangeRateUsdBs = request.exchangeRateUsdBs;
    build.customer = printerCustomer(request.customer);
    build.fxPaidUsd = request.fxPaidUsd;
    build.provisional = request.provisional;
    build.terminalCode = request.terminalCode;
    build.payments = request.payments;
    build.igtfBs = request.igtfBs;
    build.igtfBaseBs = request.igtfBaseBs;
    build.igtfEnabled = check.cierreIgtf;
    build.divisaComoNacional = check.divisaComoNacional;
    if (config.igtfFiscalMedium)
        build.igtfMedium = *config.igtfFiscalMedium;
    QStringList commands;
    try {
        commands = buildInvoiceCommands(build);
    } catch (const FiscalCommandError& error) {
        // The list is still empty at this point, so `nothingTaken` is true for this result.
        co_return failure(error.message());
    }

    const Sent sent = co_await send(request.port, commands, u"Error al emitir la factura fiscal"_s);
    if (!sent.reply) {
        // Keeps the commands: they were handed to the queue, so without a count the result must
        // not pass for one that never reached the printer.
        FiscalCommandResult result = failure(sent.failure, commands);
        result.uncertainty = sent.uncertainty;
        co_return result;
    }
    FiscalCommandResult result;
    // A reply without a boolean `success` counts as a failure. The number, message and count are
    // copied even then, since a rejected document may have been taken in part.
    result.success = sent.reply->value(u"success"_s).toBool(false);
    result.invoiceNumber = parseDocumentNumber(sent.reply->value(u"invoice_number"_s).toVariant());
    result.commands = commands;
    result.message = sent.reply->value(u"message"_s).toString();
    result.raw = sent.reply;
    result.commandsTaken = takenOf(*sent.reply);
    co_return result;
}

QCoro::Task<FiscalCommandResult> FiscalDocuments::emitFiscalNote(NoteEmissionRequest request)
{
    if (request.lines.isEmpty())
        co_return failure(u"La nota no tiene líneas"_s);
    const FiscalPrinterConfig config = settings();
    NoteReference reference = request.reference;
    // Trimmed first, so that a serial made only of spaces also falls back to the paired printer's.
    reference.affectedMachineSerial = reference.affectedMachineSerial.trimmed();
    if (reference.affectedMachineSerial.isEmpty()) {
        try {
            reference.affectedMachineSerial = m_store.getPairedFiscalSerial().value_or(QString());
        } catch (const std::exception& error) {
            // The note goes on with an empty serial, and the command builder decides whether it
            // can do without one.
            qCWarning(lcFiscalDocuments) << "paired serial not read:" << error.what();
        }
    }

    NoteCommandRequest build;
    build.kind = request.kind;
    build.reference = reference;
    build.lines = request.lines;
    build.exchangeRateUsdBs = request.exchangeRateUsdBs;
    build.customer = printerCustomer(request.customer);
    build.divisaBs = request.divisaBs;
    // A credit note prints a foreign-currency payment only for the amount anchored to it.
    const bool anchored = request.divisaBs && *request.divisaBs > 0;
    // A credit note with `fxPaidUsd` 20 and `divisaBs` unset or 0 is built with 0; with `divisaBs`
    // 500 it keeps the 20. A debit note keeps its amount in both cases.
    build.fxPaidUsd = request.kind == NoteKind::Credit && !anchored ? 0 : request.fxPaidUsd;
    build.igtfEnabled = config.igtfEnabled;
    if (config.igtfFiscalMedium)
        build.igtfMedium = *config.igtfFiscalMedium;
    QStringList commands;
    try {
        commands = buildNoteCommands(build);
    } catch (const FiscalCommandError& error) {
        co_return failure(error.message());
    }

    const Sent sent = co_await send(request.port, commands, u"Error al emitir la nota fiscal"_s);
    if (!sent.reply) {
        FiscalCommandResult result = failure(sent.failure, commands);
        result.uncertainty = sent.uncertainty;
        co_return result;
    }
    const QJsonObject& reply = *sent.reply;
    FiscalCommandResult result;
    result.success = reply.value(u"success"_s).toBool(false);
    result.invoiceNumber = parseDocumentNumber(reply.value(u"invoice_number"_s).toVariant());
    result.commands = commands;
    const QString message = reply.value(u"message"_s).toString();
    if (result.success) {
        // Set only for a note the printer accepted, so its presence implies success.
        result.notaBs = noteTaxTotals(request.lines, request.exchangeRateUsdBs);
        result.message = message;
    } else {
        // The three values go in through a single `arg` call, so a "%2" inside the printer's
        // message is not taken for a placeholder. A missing code shows as "?".
        result.message = u"%1 (error HKA %2, status %3)"_s.arg(
            message, codeText(reply.value(u"error"_s)), codeText(reply.value(u"status"_s)));
    }
    result.raw = reply;
    result.commandsTaken = takenOf(reply);
    co_return result;
}

} // namespace talmir::fiscal
