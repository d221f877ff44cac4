/*
 * Turns receipt text or structured documents into bytes and hands them to the native dispatcher.
 * Both regular print paths first build a config from the stored settings, with the branch's
 * identity laid over the header, then lay out the paper and end in the same send step. The branch
 * is sought in the local database first, and the server's terminal record is asked for only when
 * that finds nothing. Adapters at the end reduce the printer to plain callables, one of which can
 * run detached with its failures logged.
 */
#include "fiscal/ticket_printer.h"

#include "data/branches_repository.h"
#include "native/dispatcher.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcTicketPrinter, "talmir.fiscal.ticket")

namespace {

// The footer is not filled in from the branch, so a caller that replaces a whole header with this
// one must put its own footer back.
BusinessHeader headerOf(const data::LocalBranch& branch)
{
    BusinessHeader header;
    const QString legalName = branch.legalName.trimmed();
    // A legal name of only blanks counts as missing and falls back to the branch's name.
    header.name = legalName.isEmpty() ? branch.name : legalName;
    header.rif = branch.rif;
    header.address = branch.address;
    header.cityState = branch.cityState;
    header.phone = branch.phone;
    return header;
}

QJsonArray byteArray(const QByteArray& bytes)
{
    QJsonArray data;
    // Going through quint8 keeps each number within 0 to 255 where char is signed: the byte 0xE9
    // becomes 233, not -23.
    for (const char byte : bytes)
        data.append(int(quint8(byte)));
    return data;
}

} // namespace

// The store takes its path from m_context because the parameter has already been moved from. This
// relies on m_context being declared before m_store.
TicketPrinter::TicketPrinter(TicketPrinterContext context)
    : m_context(std::move(context))
    , m_store(m_context.storePath)
{ }

std::optional<BusinessHeader> TicketPrinter::localBranchHeader(const QString& branchId)
{
    const auto branch = data::findLocalBranch(m_context.db, branchId);
    if (!branch)
        return std::nullopt;
    return headerOf(*branch);
}

QCoro::Task<std::optional<BusinessHeader>> TicketPrinter::loadBranchHeader()
{
    QString branchId;
    try {
        // A missing callback, an unpaired till and an empty id all end up as an empty string,
        // which stops the lookup before the database or the server is asked.
        branchId = m_context.branchId ? m_context.branchId().value_or(QString()) : QString();
        if (branchId.isEmpty())
            co_return std::nullopt;
        if (auto header = localBranchHeader(branchId))
            co_return header;
    } catch (const std::exception& error) {
        qCInfo(lcTicketPrinter) << "branch not read:" << error.what();
        co_return std::nullopt;
    }

    std::optional<MyTerminal> record;
    try {
        if (m_context.fetchMyTerminal)
            record = co_await m_context.fetchMyTerminal();
    } catch (const std::exception& error) {
        qCInfo(lcTicketPrinter) << "terminal record not fetched:" << error.what();
    }
    // A failed fetch, an unset callback and a record without a branch all meet here, and the
    // caller keeps the station's header.
    if (!record || !record->sucursal)
        co_return std::nullopt;
    try {
        const data::LocalBranch branch = data::branchFromServer(*record->sucursal);
        // A branch without an identity or a name would be a row nobody can find or show.
        if (branch.id.isEmpty() || branch.name.isEmpty()) {
            qCInfo(lcTicketPrinter) << "the terminal record's branch lacks its id or name";
            co_return std::nullopt;
        }
        data::guardarSucursalDeLaCaja(m_context.db, m_context.clock, branch);
        // The lookup uses the pairing's id, not the record's. If the pairing says A and the record
        // carries B, B is handed to storage but its header is not returned in A's place.
        co_return localBranchHeader(branchId);
    } catch (const std::exception& error) {
        qCInfo(lcTicketPrinter) << "branch not stored:" << error.what();
    }
    co_return std::nullopt;
}

QCoro::Task<TicketPrinterConfig> TicketPrinter::getTicketPrinterConfig()
{
    const StoredTicketPrinter stored = m_store.read();
    TicketPrinterConfig config;
    config.business = overlayStoredHeader(stored.business);
    config.enabled = stored.enabled;
    config.mode = stored.mode;
    config.target = stored.target;
    if (const auto branch = co_await loadBranchHeader()) {
        // The branch's identity wins; the footer is the station's own.
        const QString footer = config.business.footer;
        // This assignment replaces the whole header, footer included, which is why the footer is
        // copied out beforehand.
        config.business = *branch;
        config.business.footer = footer;
        config.encabezadoDe = HEADER_FROM_BRANCH;
    }
    co_return config;
}

QCoro::Task<QStringList> TicketPrinter::listSystemPrinters()
{
    const QString command = u"list_printers"_s;
    const QJsonObject noArguments;
    const native::CommandReply reply = co_await m_context.dispatcher.call(command, noArguments);
    if (!reply.ok)
        co_return QStringList();
    co_return reply.texts();
}

QCoro::Task<TicketPrintResult> TicketPrinter::sendToTicketPrinter(TicketPrinterConfig config, QByteArray bytes)
{
    // A target of only blanks is treated as no printer, and the dispatcher is not called.
    const QString target = config.target.trimmed();
    if (target.isEmpty())
        co_return TicketPrintResult { false, NO_TICKET_PRINTER };
    const QString command = u"raw_print"_s;
    const QJsonObject arguments { { u"mode"_s, config.mode }, { u"target"_s, target },
        { u"data"_s, byteArray(bytes) } };
    const native::CommandReply reply = co_await m_context.dispatcher.call(command, arguments);
    if (!reply.ok)
        co_return TicketPrintResult { false, reply.text() };
    const QString answer = reply.text();
    // A successful print with an empty reply still carries a message, "ok".
    co_return TicketPrintResult { true, answer.isEmpty() ? u"ok"_s : answer };
}

// Blank text is turned away before the settings are read. Failures while reading the settings,
// laying out or sending come back as an unsuccessful result.
QCoro::Task<TicketPrintResult> TicketPrinter::printPlainText(QString text, PlainTextOptions options)
{
    if (text.trimmed().isEmpty())
        co_return TicketPrintResult { false, NOTHING_TO_PRINT };
    try {
        const TicketPrinterConfig config = co_await getTicketPrinterConfig();
        const QByteArray bytes = layoutPlainText(text, options);
        co_return co_await sendToTicketPrinter(config, bytes);
    } catch (const std::exception& error) {
        co_return TicketPrintResult { false, QString::fromUtf8(error.what()) };
    }
}

QCoro::Task<TicketPrintResult> TicketPrinter::printTicketDocument(TicketDocument document)
{
    try {
        const TicketPrinterConfig config = co_await getTicketPrinterConfig();
        const QByteArray bytes = layoutTicketDocument(document, config.business);
        co_return co_await sendToTicketPrinter(config, bytes);
    } catch (const std::exception& error) {
        co_return TicketPrintResult { false, QString::fromUtf8(error.what()) };
    }
}

// Header, mode and target all come from the argument; neither the store nor the branch is
// consulted.
QCoro::Task<TicketPrintResult> TicketPrinter::printTestReceipt(TicketPrinterConfig config)
{
    const QByteArray bytes = buildTestReceipt(config.business);
    co_return co_await sendToTicketPrinter(config, bytes);
}

// The callable holds a reference, so the TicketPrinter must outlive it and every print it has
// started.
DocumentPrinter documentPrinter(TicketPrinter& printer)
{
    return [&printer](TicketDocument document) -> QCoro::Task<payments::PrintOutcome> {
        const TicketPrintResult printed = co_await printer.printTicketDocument(std::move(document));
        co_return payments::PrintOutcome { printed.success, printed.message };
    };
}

payments::VoucherPrinter voucherPrinter(TicketPrinter& printer)
{
    return [&printer](QString text, QString title) -> QCoro::Task<payments::PrintOutcome> {
        PlainTextOptions options;
        options.title = title;
        const TicketPrintResult printed = co_await printer.printPlainText(std::move(text), options);
        co_return payments::PrintOutcome { printed.success, printed.message };
    };
}

namespace {

// Both parameters are taken by value so that they live in the coroutine's frame. The caller's
// objects may be gone before the print ends, and the callable must survive while its own coroutine
// is suspended.
QCoro::Task<> printAndLog(DocumentPrinter printer, TicketDocument document)
{
    try {
        const payments::PrintOutcome outcome = co_await printer(document);
        if (!outcome.success)
            qCWarning(lcTicketPrinter).noquote() << "paper not printed:" << document.title << outcome.message;
    } catch (const std::exception& error) {
        qCWarning(lcTicketPrinter).noquote() << "paper not printed:" << document.title << error.what();
    }
}

} // namespace

void printInBackground(const DocumentPrinter& printer, const TicketDocument& document)
{
    // An empty callable prints nothing. The returned task is dropped on purpose: a QCoro task
    // starts at once and keeps running without its handle.
    if (printer)
        printAndLog(printer, document);
}

} // namespace talmir::fiscal
