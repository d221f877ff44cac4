#pragma once

// The till's receipt printer ("ticketera"): every paper that is not a fiscal document (card vouchers,
// labels, credit vouchers, receivable payments, cash closings and movements) is laid out here under the
// shop's header and sent unchanged with `raw_print`. Prints are not queued: two papers are two calls.

#include "fiscal/receipt_layout.h"
#include "fiscal/ticket_printer_store.h"
#include "payments/voucher_printer.h"
#include "station/pairing.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace talmir {
class Clock;
}
namespace talmir::db {
class Database;
}
namespace talmir::native {
class Dispatcher;
}

namespace talmir::fiscal {

// The answer of every printing call: never thrown, shown by the caller in its own words.
struct TicketPrintResult
{
    bool success = false;
    QString message;
};

inline const QString& NO_TICKET_PRINTER = payments::NO_RECEIPT_PRINTER;
inline const QString NOTHING_TO_PRINT = QStringLiteral("No hay comprobante que imprimir.");

// Where the papers' header came from.
inline const QString HEADER_FROM_BRANCH = QStringLiteral("sucursal");
inline const QString HEADER_FROM_STATION = QStringLiteral("equipo");

struct TicketPrinterConfig
{
    BusinessHeader business = defaultBusinessHeader();
    bool enabled = false;
    QString mode = kDefaultTicketPrinterMode;
    QString target;
    QString encabezadoDe = HEADER_FROM_STATION;
};

struct TicketPrinterContext
{
    native::Dispatcher& dispatcher;
    db::Database& db;
    const Clock& clock;
    QString storePath; // ".thermal.dat" of the data folder
    // The branch of the till's pairing; none while unpaired. May throw when the pairing cannot be read.
    std::function<std::optional<QString>()> branchId;
    // The till's record on the server, which carries its branch.
    std::function<QCoro::Task<MyTerminal>()> fetchMyTerminal;
};

class TicketPrinter
{
public:
    explicit TicketPrinter(TicketPrinterContext context);

    TicketPrinterStore& store() { return m_store; }

    // The stored settings under the branch's header (looked up at every call, so a branch that arrives
    // by synchronisation heads the next paper). Throws StoreError when ".thermal.dat" cannot be read.
    QCoro::Task<TicketPrinterConfig> getTicketPrinterConfig();
    // The branch's name, RIF, address, city and phone; none when the branch is not known here nor on the
    // server. Never fails.
    QCoro::Task<std::optional<BusinessHeader>> loadBranchHeader();
    // The system's printers, for the settings' suggestions; empty when they cannot be listed.
    QCoro::Task<QStringList> listSystemPrinters();

    QCoro::Task<TicketPrintResult> sendToTicketPrinter(TicketPrinterConfig config, QByteArray bytes);
    // A ready text (card voucher and the like), with an optional bold title and `feed` lines before the cut.
    QCoro::Task<TicketPrintResult> printPlainText(QString text, PlainTextOptions options = {});
    QCoro::Task<TicketPrintResult> printTicketDocument(TicketDocument document);
    // The settings' sample paper under that config's header, saved or not.
    QCoro::Task<TicketPrintResult> printTestReceipt(TicketPrinterConfig config);

private:
    std::optional<BusinessHeader> localBranchHeader(const QString& branchId);

    TicketPrinterContext m_context;
    TicketPrinterStore m_store;
};

// A structured paper as the flows and screens take their printer: every one of them goes through
// `printTicketDocument`, under the branch's header.
using DocumentPrinter = std::function<QCoro::Task<payments::PrintOutcome>(TicketDocument document)>;
DocumentPrinter documentPrinter(TicketPrinter& printer);
// A ready text (card vouchers), through `printPlainText`.
payments::VoucherPrinter voucherPrinter(TicketPrinter& printer);

// Sends the paper without waiting for it; a failure is only logged.
void printInBackground(const DocumentPrinter& printer, const TicketDocument& document);

} // namespace talmir::fiscal
