#pragma once

// The drawer at the counter wired to real parts: the cash-session service over a real pos.db and the
// back-end simulator (cash_fixture.h), and the fiscal printer simulator on a pseudo-terminal reached
// through the native commands and the real companion program. Header-only, for the test areas that link
// talmir_cash, talmir_sync, talmir_sim_backend and talmir_sim_fiscal_printer.

#include "cash_fixture.h"
#include "hka_fixtures.h"
#include "test_paths.h"

#include "cash/daily_z_check.h"
#include "cash/fiscal_x_print.h"
#include "fiscal/fiscal_station.h"
#include "native/dispatcher.h"
#include "native/native_commands.h"
#include "platform/companion_runner.h"
#include "platform/json_store.h"
#include "sim/fiscal_printer/fiscal_printer_simulator.h"
#include "sync/timers.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace talmir::test {

// A printer whose day holds sales not yet closed with a Z: Bs 1.160,00 at the general rate.
inline sim::FiscalPrinterState printerWithSales()
{
    sim::FiscalPrinterState state = printerOfTheDay();
    state.day.generalRate1Sale = 100000;
    state.day.generalRate1Tax = 16000;
    return state;
}

struct DrawerRig
{
    explicit DrawerRig(sim::FiscalPrinterState printerState = printerOfTheDay(), bool withPort = true,
        native::HkaTimings timings = patientHkaTimings())
        : printer(printerState)
        , dispatcher(4)
    {
        native::NativeCommandContext context;
        context.companion = std::make_shared<const CompanionRunner>(
            QFileInfo(builtProgram(QStringLiteral("hka-sidecar"))).absolutePath());
        context.hkaTimings = timings;
        native::registerNativeCommands(dispatcher, context);

        storePath = dir.filePath(QString::fromLatin1(JsonStore::fiscalFile));
        JsonStore store(storePath);
        store.set(QJsonObject { { QStringLiteral("enabled"), true },
            { QStringLiteral("port"), withPort ? printer.portPath() : QString() } });
        station = std::make_unique<fiscal::FiscalStation>(fiscal::FiscalStationContext {
            dispatcher, cash.db(), cash.clock, timers, storePath, fiscal::FiscalBindingServer {} });
    }

    ~DrawerRig()
    {
        *alive = false;
        station.reset();
    }

    static QCoro::Task<std::optional<QJsonObject>> noMachineState() { co_return std::nullopt; }
    static QCoro::Task<cash::XReading> noReading() { co_return cash::XReading {}; }

    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    QString port() const { return printer.portPath(); }

    std::optional<cash::FiscalPrinterTarget> target()
    {
        const auto config = station->store().getFiscalPrinterConfig();
        return cash::FiscalPrinterTarget { config.enabled, config.port };
    }

    // The X print as the application wires it: the fiscal queue, the companion, the printer.
    cash::FiscalXContext fiscalX()
    {
        cash::FiscalXContext context;
        context.settings = [this] { return target(); };
        context.printFiscalX = [this](QString port) { return printX(station.get(), port); };
        return context;
    }

    // The daily Z check as the application wires it, with the server's machine record from `machine`.
    cash::DailyZContext dailyZ()
    {
        // A check still running when its test ends must not reach into the rig that is gone: each call
        // after that answers as if nothing were there.
        cash::DailyZContext context;
        const std::shared_ptr<bool> here = alive;
        context.settings = [this, here] { return *here ? target() : std::nullopt; };
        context.machineState
            = [this, here] { return *here ? cash::fetchEstadoMaquinaFiscal(cash.backend.client) : noMachineState(); };
        context.readX = [this, here](QString port) { return *here ? readX(station.get(), port) : noReading(); };
        context.pairedSerial
            = [this, here] { return *here ? station->store().getPairedFiscalSerial() : std::optional<QString>(); };
        context.terminalId = [this, here] { return *here ? std::optional(cash.terminalId) : std::nullopt; };
        context.lastDocument = [this, here](const data::MachineFilter& machine) {
            return *here ? cash::lastRecordedDocument(cash.db(), machine) : std::nullopt;
        };
        context.zone = Clock::caracas();
        return context;
    }

    static QCoro::Task<cash::FiscalXPrint> printX(fiscal::FiscalStation* station, QString port)
    {
        const fiscal::FiscalReportResult result = co_await station->reports().printFiscalX(port);
        if (result.ok && result.report)
            co_return cash::FiscalXPrint { result.report->raw, {} };
        co_return cash::FiscalXPrint { std::nullopt, result.message };
    }

    static QCoro::Task<cash::XReading> readX(fiscal::FiscalStation* station, QString port)
    {
        const QString kind = QStringLiteral("X");
        const fiscal::FiscalReportResult result = co_await station->reports().readFiscalReport(port, kind);
        cash::XReading reading;
        reading.ok = result.ok && result.report.has_value();
        if (reading.ok) {
            reading.totalSalesGross = result.report->totalSalesGross;
            reading.totalDevolution = result.report->totalDevolution;
            reading.machineSerial = result.report->machineSerial;
        } else {
            reading.message = result.message;
        }
        co_return reading;
    }

    // How many papers of a kind the printer has put out ("reporte X", "factura", ...).
    qsizetype printed(const QString& what) const
    {
        qsizetype count = 0;
        for (const auto& paper : printer.state().printed)
            count += paper.what == what ? 1 : 0;
        return count;
    }

    CashFixture cash;
    QTemporaryDir dir;
    sim::FiscalPrinterSimulator printer;
    native::Dispatcher dispatcher;
    sync::QtTimers timers;
    QString storePath;
    std::unique_ptr<fiscal::FiscalStation> station;
};

} // namespace talmir::test
