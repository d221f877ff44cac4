/*
 * Binds three command names to functions that do the work, and hands each handler the ports,
 * process control or clock it needs. The handlers capture shared pointers by value, so they keep
 * those objects alive after the context passed in is gone. Arguments are read by name when a
 * command runs, and the function's result becomes the command's answer.
 */
#include "native/pinpad_commands.h"

#include "native/dispatcher.h"
#include "native/pinpad_ports.h"
#include "native/sitef_agent.h"
#include "platform/clock.h"

namespace talmir::native {

PinpadCommandContext systemPinpadCommandContext()
{
    return { std::make_shared<SystemSerialPortLister>(), systemSitefProcessControl(), std::make_shared<SystemClock>() };
}

void registerPinpadCommands(Dispatcher& dispatcher, PinpadCommandContext context)
{
    dispatcher.registerCommand(QStringLiteral("pinpad_puertos"),
        [ports = context.ports](const CommandArgs&) -> CommandValue { return listPinpadPorts(*ports); });

    dispatcher.registerCommand(
        QStringLiteral("sitef_agente"), [processes = context.processes](const CommandArgs& args) -> CommandValue {
            return findSitefAgent(args.optionalText(QStringLiteral("conocido")), *processes);
        });

    dispatcher.registerCommand(
        QStringLiteral("sitef_corregir_puerto"), [context](const CommandArgs& args) -> CommandValue {
            // Only SitefError becomes a CommandError, with its message kept; an exception of
            // another type leaves the handler unchanged.
            try {
                return fixPortAndRestartAgent(args.text(QStringLiteral("ini")), args.text(QStringLiteral("ejecutable")),
                    args.text(QStringLiteral("puerto")), { *context.processes, *context.clock, {} });
            } catch (const SitefError& error) {
                throw CommandError(error.message());
            }
        });
}

} // namespace talmir::native
