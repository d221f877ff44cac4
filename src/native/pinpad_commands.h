#pragma once

#include "native/serial_port_lister.h"
#include "native/sitef_process.h"

#include <memory>

namespace talmir {
class Clock;
}

namespace talmir::native {

class Dispatcher;

// What the pinpad and agent commands reach outside the till. Shared: the handlers run on the dispatcher's
// pool, possibly two at a time, and none of these keeps state between calls.
struct PinpadCommandContext
{
    std::shared_ptr<const SerialPortLister> ports;
    std::shared_ptr<SitefProcessControl> processes;
    std::shared_ptr<const Clock> clock;
};

// This platform's serial ports, agent processes and clock.
PinpadCommandContext systemPinpadCommandContext();

// Plugs `pinpad_puertos`, `sitef_agente` and `sitef_corregir_puerto` into the dispatcher.
void registerPinpadCommands(Dispatcher& dispatcher, PinpadCommandContext context);

} // namespace talmir::native
