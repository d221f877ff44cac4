#pragma once

// A station's two printers wired to real parts: the fiscal-printer simulator on a pseudo-terminal (listed
// among the PC's serial ports beside one that does not exist), the real companion program, a receipt-printer
// sink on TCP and on a pseudo-terminal, a print spooler spoken to over IPP, the back-end simulator with the
// till paired through the real pairing service, a pos.db built by the migrations, and ".fiscal.dat" and
// ".thermal.dat" in a temporary folder. Header-only, for the test areas that link talmir_fiscal and the
// fiscal-printer, print-sink and back-end simulators.

#include "backend_fixture.h"
#include "core_await.h"
#include "hka_fixtures.h"
#include "serial_port_fixtures.h"
#include "temp_database.h"
#include "test_paths.h"

#include "core/notices.h"
#include "core/pairing_store.h"
#include "fiscal/fiscal_printer_setup.h"
#include "fiscal/fiscal_station.h"
#include "fiscal/ticket_printer.h"
#include "fiscal/ticket_printer_setup.h"
#include "native/dispatcher.h"
#include "native/native_commands.h"
#include "native/serial_port_lister.h"
#include "platform/clock.h"
#include "platform/companion_runner.h"
#include "platform/json_store.h"
#include "platform/local_storage.h"
#include "platform/sodium_secret_protector.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "sim/print_sink/ipp_server.h"
#include "sim/print_sink/print_sink.h"
#include "station/pairing.h"
#include "sync/timers.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

namespace talmir::test {

// The spooler's printers: the receipt printer and another one.
inline const QString kSpoolerReceiptPrinter = QStringLiteral("Ticketera");
inline const QString kSpoolerOtherPrinter = QStringLiteral("EPSON_TM-T20");

inline sim::PrintSinkOptions sinkWithSerialLine()
{
    sim::PrintSinkOptions options;
    options.pseudoTerminal = true;
    return options;
}

class StationPrintersRig
{
public:
    explicit StationPrintersRig(sim::FiscalPrinterState printerState = printerOfTheDay())
        : printer(printerState)
        , sink(sinkWithSerialLine())
        , cups({ kSpoolerReceiptPrinter, kSpoolerOtherPrinter })
        , server(quickSimulatorOptions())
        , protector(std::make_shared<SodiumSecretProtector>(dir.filePath(QStringLiteral("keys/secret.key"))))
        , storage(dir.filePath(QStringLiteral("local-storage.json")), protector)
        , pairing([this] { return openPairingFile(dir.filePath(QStringLiteral(".pairing.dat")), protector); })
        , client(listening(server).url(), storage, pairing, quickClientSettings())
        , terminals(client, pairing, database.db(), clock)
        , dispatcher(4)
        , notices(clock)
    {
        terminal = server.tenant().terminalByCode(QStringLiteral("CAJA-01"));
        const QString code = terminal->pairingCode;
        const QString tenant = server.tenant().data.tenantSubdomain;
        await(terminals.redeemPairingCode(code, tenant));

        native::NativeCommandContext context;
        context.companion = std::make_shared<const CompanionRunner>(
            QFileInfo(builtProgram(QStringLiteral("hka-sidecar"))).absolutePath());
        context.spooler = native::cupsSpooler(cups.address());
        // The adapter the printer hangs on, and a built-in port with nothing behind it.
        context.serialPorts = std::make_shared<const native::FixedSerialPortLister>(QList<native::SerialPortEntry> {
            { missingSerialPort(), native::SerialPortKind::Pci, 0, 0, QString() },
            { printer.portPath(), native::SerialPortKind::Usb, 0x067B, 0x2303,
                QStringLiteral("USB-Serial Controller") },
        });
        context.hkaTimings = patientHkaTimings();
        native::registerNativeCommands(dispatcher, context);

        PairingService* service = &terminals;
        fiscal::FiscalBindingServer binding;
        binding.fetchMyTerminal = [service] { return service->fetchMyTerminal(); };
        binding.bindFiscalPrinter = [service](QString serial) { return service->bindFiscalPrinter(serial); };
        station = std::make_unique<fiscal::FiscalStation>(fiscal::FiscalStationContext { dispatcher, database.db(),
            clock, timers, dir.filePath(QString::fromLatin1(JsonStore::fiscalFile)), std::move(binding) });

        PairingStore* store = &pairing;
        tickets = std::make_unique<fiscal::TicketPrinter>(fiscal::TicketPrinterContext { dispatcher, database.db(),
            clock, dir.filePath(QString::fromLatin1(JsonStore::thermalFile)),
            [store]() -> std::optional<QString> {
                const auto record = store->getTerminalPairing();
                return record ? std::optional<QString>(record->branchId) : std::nullopt;
            },
            [service] { return service->fetchMyTerminal(); } });
    }

    ~StationPrintersRig()
    {
        tickets.reset();
        station.reset();
    }

    QString fiscalPort() const { return printer.portPath(); }
    QString fiscalStorePath() const { return dir.filePath(QString::fromLatin1(JsonStore::fiscalFile)); }
    QString thermalStorePath() const { return dir.filePath(QString::fromLatin1(JsonStore::thermalFile)); }
    QString sinkAddress() const { return QStringLiteral("127.0.0.1:%1").arg(sink.tcpPort()); }

    fiscal::FiscalPrinterSetupContext fiscalSetupContext()
    {
        PairingService* service = &terminals;
        fiscal::FiscalSetupServer calls;
        calls.fetchMyTerminal = [service] { return service->fetchMyTerminal(); };
        calls.reportarEquipo = [service](QJsonObject report) { return service->reportarEquipo(report); };
        calls.setFiscalIgtf = [service](bool enabled) { return service->setFiscalIgtf(enabled); };
        return { *station, notices, std::move(calls) };
    }

    fiscal::TicketPrinterSetupContext ticketSetupContext()
    {
        PairingService* service = &terminals;
        return { *tickets, notices, [service](QJsonObject report) { return service->reportarEquipo(report); } };
    }

    // The texts of the notices shown now, newest first.
    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const Notice& notice : notices.visible())
            texts << notice.text;
        return texts;
    }

    // The bodies the till posted to that endpoint path, in order.
    QList<QJsonObject> posted(const QString& path)
    {
        QList<QJsonObject> bodies;
        for (const auto& entry : server.http().journal()) {
            if (entry.request.method == "POST" && entry.request.rawPath.endsWith(path.toUtf8()))
                bodies << QJsonDocument::fromJson(entry.request.body).object();
        }
        return bodies;
    }

    ManualClock clock;
    QTemporaryDir dir;
    sim::FiscalPrinterSimulator printer;
    sim::PrintSink sink;
    sim::IppServer cups;
    sim::BackendSimulator server;
    TempDatabase database;
    std::shared_ptr<SecretProtector> protector;
    LocalStorage storage;
    PairingStore pairing;
    BackendClient client;
    PairingService terminals;
    sim::DemoTerminal* terminal = nullptr;
    native::Dispatcher dispatcher;
    sync::QtTimers timers;
    Notices notices;
    std::unique_ptr<fiscal::FiscalStation> station;
    std::unique_ptr<fiscal::TicketPrinter> tickets;
};

} // namespace talmir::test
