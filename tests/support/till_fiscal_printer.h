#pragma once

// A fiscal printer added to a till that another fixture already made (its back-end simulator, pos.db and
// clock): the printer simulator on a pseudo-terminal, the native commands with the real companion
// program, ".fiscal.dat" in a temporary folder and the fiscal station over them. Header-only, for the
// test areas that link talmir_fiscal, talmir_sim_fiscal_printer and talmir_sim_backend.

#include "fiscal_fixtures.h"

namespace talmir::test {

class TillFiscalPrinter
{
public:
    TillFiscalPrinter(BackendFixture& backend, const QString& terminalId, db::Database& db, const Clock& clock,
        sim::FiscalPrinterState state = printerForEmission())
        : printer(state)
        , dispatcher(4)
    {
        if (sim::DemoTerminal* terminal = backend.server.tenant().terminal(terminalId))
            terminal->fiscalPrinterSerial = state.serial;
        native::NativeCommandContext context;
        context.companion = std::make_shared<const CompanionRunner>(
            QFileInfo(builtProgram(QStringLiteral("hka-sidecar"))).absolutePath());
        context.hkaTimings = patientHkaTimings();
        native::registerNativeCommands(dispatcher, context);

        storePath = dir.filePath(QString::fromLatin1(JsonStore::fiscalFile));
        setSettings(true, printer.portPath());

        BackendClient* client = &backend.client;
        fiscal::FiscalBindingServer server;
        server.fetchMyTerminal = [client] { return fetchTerminalOf(client); };
        server.bindFiscalPrinter = [client](QString serial) { return bindPrinterOn(client, serial); };
        station = std::make_unique<fiscal::FiscalStation>(
            fiscal::FiscalStationContext { dispatcher, db, clock, timers, storePath, std::move(server) });
    }

    ~TillFiscalPrinter() { station.reset(); }

    // ".fiscal.dat" as the printer's setup dialog leaves it.
    void setSettings(bool enabled, const QString& port)
    {
        JsonStore store(storePath);
        store.set(QJsonObject { { QStringLiteral("enabled"), enabled }, { QStringLiteral("port"), port },
            { QStringLiteral("igtfEnabled"), false } });
    }

    int papers(const QString& what) const
    {
        int count = 0;
        for (const auto& paper : printer.state().printed)
            count += paper.what == what ? 1 : 0;
        return count;
    }

    QTemporaryDir dir;
    sim::FiscalPrinterSimulator printer;
    native::Dispatcher dispatcher;
    sync::QtTimers timers;
    QString storePath;
    std::unique_ptr<fiscal::FiscalStation> station;
};

} // namespace talmir::test
