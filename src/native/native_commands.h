#pragma once

#include "native/dispatcher.h"
#include "native/hka_native.h"
#include "native/hka_runs.h"
#include "native/printer_list.h"
#include "native/raw_print.h"
#include "native/serial_port_lister.h"
#include "platform/companion_runner.h"

#include <memory>
#include <optional>

// The device commands of the fiscal printer and the receipt printers, plugged into the dispatcher in one
// place: `hka_run`, `hka_emit`, `hka_config`, `hka_close_z`, `hka_print_x`, `hka_status`, `hka_report`,
// `hka_detect_ports`, `raw_print` and `list_printers`.
namespace talmir::native {

// What those commands are handed. Kept alive by the handlers for as long as the dispatcher holds them.
struct NativeCommandContext
{
    std::shared_ptr<const CompanionRunner> companion;
    std::optional<QString> resourceFolder; // where the printer maker's library would be
    std::shared_ptr<PrinterSpooler> spooler;
    std::shared_ptr<const SerialPortLister> serialPorts;
    HkaTimings hkaTimings;
    HkaRunTimings runTimings;
    RawPrintTimings rawPrintTimings;
};

// The running program's own: the companion beside it, the system's print spooler and serial ports.
NativeCommandContext systemNativeCommandContext();

// Throws std::invalid_argument when one of them is registered already.
void registerNativeCommands(Dispatcher& dispatcher, NativeCommandContext context);

} // namespace talmir::native
