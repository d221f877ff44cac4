#pragma once

// The till's one receipt printer as the application wires it: ".thermal.dat" aimed at a print sink on TCP,
// the till's branch known in pos.db (its header heads every paper), and raw printing through the real
// native command. Header-only, for the test areas that link talmir_fiscal and talmir_sim_print_sink.
//
//     test::ReceiptPrinterRig printers(db, clock, branchId);
//     context.printTicket = printers.documents();
//     ... the flow prints ...
//     QCOMPARE(printers.sink.jobs().first(), printers.laidOut(paper));

#include "data/branches_repository.h"
#include "fiscal/ticket_printer.h"
#include "native/dispatcher.h"
#include "native/native_commands.h"
#include "platform/json_store.h"
#include "sim/print_sink/print_sink.h"

#include <QTemporaryDir>

#include <memory>

namespace talmir::test {

inline data::LocalBranch receiptBranch(const QString& id)
{
    data::LocalBranch branch;
    branch.id = id;
    branch.name = QStringLiteral("Centro");
    branch.legalName = QStringLiteral("FARMACIA DEMO CENTRO, C.A.");
    branch.rif = QStringLiteral("J-31234567-8");
    branch.address = QStringLiteral("Av. Bolívar, local 3");
    branch.cityState = QStringLiteral("Valencia, Carabobo");
    branch.phone = QStringLiteral("0241-5551234");
    return branch;
}

struct ReceiptPrinterRig
{
    ReceiptPrinterRig(db::Database& db, const Clock& clock, const QString& branchId, bool withPrinter = true)
        : dispatcher(2)
    {
        using namespace std::chrono_literals;
        native::NativeCommandContext context;
        context.rawPrintTimings = { 5000ms, 5000ms, 5000ms };
        native::registerNativeCommands(dispatcher, context);
        data::guardarSucursalDeLaCaja(db, clock, receiptBranch(branchId));
        printer = std::make_unique<fiscal::TicketPrinter>(fiscal::TicketPrinterContext { dispatcher, db, clock,
            dir.filePath(QString::fromLatin1(JsonStore::thermalFile)),
            [branchId]() -> std::optional<QString> { return branchId; }, {} });
        fiscal::BusinessHeader saved = fiscal::defaultBusinessHeader();
        saved.footer = QStringLiteral("Gracias por su compra");
        printer->store().saveTicketPrinterConfig(withPrinter, QStringLiteral("network"),
            withPrinter ? QStringLiteral("127.0.0.1:%1").arg(sink.tcpPort()) : QString(), saved);
    }

    fiscal::DocumentPrinter documents() { return fiscal::documentPrinter(*printer); }
    payments::VoucherPrinter vouchers() { return fiscal::voucherPrinter(*printer); }

    // The header every paper carries: the branch's identity and the station's footer.
    static fiscal::BusinessHeader header()
    {
        const data::LocalBranch branch = receiptBranch({});
        return { branch.legalName, branch.rif, branch.address, branch.cityState, branch.phone,
            QStringLiteral("Gracias por su compra") };
    }
    static QByteArray laidOut(const fiscal::TicketDocument& paper)
    {
        return fiscal::layoutTicketDocument(paper, header());
    }

    QTemporaryDir dir;
    native::Dispatcher dispatcher;
    sim::PrintSink sink;
    std::unique_ptr<fiscal::TicketPrinter> printer;
};

} // namespace talmir::test
