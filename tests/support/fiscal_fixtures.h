#pragma once

// A till's fiscal side wired to real parts: the printer simulator on a pseudo-terminal, the native
// commands with the real companion program, a pos.db built by the migrations, ".fiscal.dat" in a
// temporary folder, and the back-end simulator (paired) for the printer's binding. Header-only, for the
// test areas that link talmir_fiscal, talmir_sim_fiscal_printer and talmir_sim_backend.

#include "backend_fixture.h"
#include "core_await.h"
#include "hka_fixtures.h"
#include "temp_database.h"
#include "test_paths.h"

#include "core/endpoints.h"
#include "fiscal/fiscal_station.h"
#include "native/dispatcher.h"
#include "native/hka_error.h"
#include "native/hka_runs.h"
#include "native/native_commands.h"
#include "platform/clock.h"
#include "platform/companion_runner.h"
#include "platform/json_store.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "station/pairing.h"
#include "sync/timers.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace talmir::test {

inline QCoro::Task<MyTerminal> fetchTerminalOf(BackendClient* client)
{
    const auto response = co_await client->get(endpoints.terminals.me);
    co_return MyTerminal::fromJson(response.data.toObject());
}

inline QCoro::Task<QJsonValue> bindPrinterOn(BackendClient* client, QString serial)
{
    QJsonObject body;
    body.insert(QStringLiteral("serial"), serial);
    const auto response = co_await client->post(endpoints.terminals.bindFiscalPrinter, body);
    co_return response.data;
}

// The printer the emission tests print on: serial Z1B8000001, last invoice 1520, clock stopped in Caracas.
inline sim::FiscalPrinterState printerForEmission()
{
    sim::FiscalPrinterState state = printerOfTheDay();
    state.invoicesToday = 0;
    return state;
}

struct FiscalRigOptions
{
    sim::FiscalPrinterState printer = printerForEmission();
    bool bound = true; // the server has the printer's serial bound to the till
    bool igtfEnabled = false; // ".fiscal.dat": the printer closes with IGTF
    std::optional<int> igtfMedium {};
    native::HkaTimings hkaTimings = patientHkaTimings();
    native::HkaRunTimings runTimings {};
    fiscal::FiscalQueueBounds bounds {};
    // When set, what the companion answers to a document passes through this on its way to the till (a
    // companion whose reply says less than the printer did).
    std::function<QString(const QString& reply)> emitReplyFilter {};
};

class FiscalRig
{
public:
    explicit FiscalRig(FiscalRigOptions options = {})
        : printer(options.printer)
        , dispatcher(4)
    {
        BackendClient* client = &backend.client;
        terminal = &backend.pair();
        if (options.bound)
            terminal->fiscalPrinterSerial = options.printer.serial;
        terminal->fiscalIgtfEnabled = options.igtfEnabled; // the binding check takes the flag from the server

        native::NativeCommandContext context;
        context.companion = std::make_shared<const CompanionRunner>(
            QFileInfo(builtProgram(QStringLiteral("hka-sidecar"))).absolutePath());
        context.hkaTimings = options.hkaTimings;
        context.runTimings = options.runTimings;
        if (options.emitReplyFilter)
            registerFilteredCommands(context, options.emitReplyFilter);
        else
            native::registerNativeCommands(dispatcher, context);

        storePath = dir.filePath(QString::fromLatin1(JsonStore::fiscalFile));
        JsonStore store(storePath);
        QJsonObject settings { { QStringLiteral("enabled"), true }, { QStringLiteral("port"), printer.portPath() },
            { QStringLiteral("igtfEnabled"), options.igtfEnabled } };
        if (options.igtfMedium)
            settings.insert(QStringLiteral("igtfFiscalMedium"), *options.igtfMedium);
        store.set(settings);

        fiscal::FiscalBindingServer server;
        server.fetchMyTerminal = [client] { return fetchTerminalOf(client); };
        server.bindFiscalPrinter = [client](QString serial) { return bindPrinterOn(client, serial); };
        station = std::make_unique<fiscal::FiscalStation>(fiscal::FiscalStationContext {
            dispatcher, database.db(), clock, timers, storePath, std::move(server), options.bounds });
    }

    ~FiscalRig() { station.reset(); }

    QString port() const { return printer.portPath(); }

    // The fiscal commands as the till's own wiring has them, with `hka_emit`'s reply filtered.
    void registerFilteredCommands(
        const native::NativeCommandContext& context, const std::function<QString(const QString&)>& filter)
    {
        const auto runs = std::make_shared<native::HkaRuns>(*context.companion, std::nullopt, context.runTimings);
        const auto companion = context.companion;
        const native::HkaTimings timings = context.hkaTimings;
        const QString portKey = QStringLiteral("port");
        dispatcher.registerCommand(QStringLiteral("hka_emit"),
            [runs, companion, filter, portKey](const native::CommandArgs& args) -> native::CommandValue {
                try {
                    return filter(runs->hkaEmit(args.text(portKey), args.textList(QStringLiteral("commands"))));
                } catch (const native::HkaError& error) {
                    throw native::CommandError(error.message());
                }
            });
        dispatcher.registerCommand(QStringLiteral("hka_run"),
            [runs, companion, portKey](const native::CommandArgs& args) -> native::CommandValue {
                return runs->hkaRun(args.text(portKey), args.optionalText(QStringLiteral("cmd")));
            });
        dispatcher.registerCommand(
            QStringLiteral("hka_status"), [timings, portKey](const native::CommandArgs& args) -> native::CommandValue {
                return native::hkaStatus(args.text(portKey), timings);
            });
        dispatcher.registerCommand(
            QStringLiteral("hka_report"), [timings, portKey](const native::CommandArgs& args) -> native::CommandValue {
                return native::hkaReport(args.text(portKey), args.optionalText(QStringLiteral("kind")), timings);
            });
    }

    QTemporaryDir dir;
    BackendFixture backend;
    sim::DemoTerminal* terminal = nullptr;
    sim::FiscalPrinterSimulator printer;
    native::Dispatcher dispatcher;
    ManualClock clock;
    sync::QtTimers timers;
    TempDatabase database;
    QString storePath;
    std::unique_ptr<fiscal::FiscalStation> station;
};

} // namespace talmir::test
