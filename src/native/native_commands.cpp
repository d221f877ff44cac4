#include "native/native_commands.h"

#include "native/hka_error.h"
#include "native/hka_port_detection.h"
#include "native/native_args_checks.h"

namespace talmir::native {

namespace {

// The commands' own failures reach the caller as their text, unchanged.
template <typename Work> CommandValue answer(Work&& work)
{
    try {
        return work();
    } catch (const HkaError& e) {
        throw CommandError(e.message());
    } catch (const RawPrintError& e) {
        throw CommandError(e.message());
    }
}

// The port goes to the serial layer and onto the companion's command line: only a serial port passes.
QString checkedPort(const CommandArgs& args)
{
    const QString port = args.text(QStringLiteral("port"));
    if (!isValidPortName(port))
        throw CommandError(notASerialPortText(port));
    return port;
}

// Printer commands reach the companion on its command line or in its commands file: none may pass for
// one of its options or split into two lines.
QString checkedFiscalCommand(const QString& command)
{
    if (!isValidFiscalCommand(command))
        throw CommandError(notAFiscalCommandText(command));
    return command;
}

QStringList checkedFiscalCommands(const CommandArgs& args)
{
    const QStringList commands = args.textList(QStringLiteral("commands"));
    for (const QString& command : commands)
        checkedFiscalCommand(command);
    return commands;
}

std::optional<QString> checkedOptionalCommand(const CommandArgs& args)
{
    const auto command = args.optionalText(QStringLiteral("cmd"));
    if (command)
        checkedFiscalCommand(*command);
    return command;
}

} // namespace

NativeCommandContext systemNativeCommandContext()
{
    NativeCommandContext context;
    context.companion = std::make_shared<const CompanionRunner>();
    context.resourceFolder = HkaRuns::programResourceFolder();
    context.spooler = systemSpooler();
    context.serialPorts = std::shared_ptr<const SerialPortLister>(&systemSerialPorts(), [](const SerialPortLister*) {});
    return context;
}

void registerNativeCommands(Dispatcher& dispatcher, NativeCommandContext context)
{
    const auto shared = std::make_shared<const NativeCommandContext>(std::move(context));
    const auto runs = std::make_shared<const HkaRuns>(*shared->companion, shared->resourceFolder, shared->runTimings);
    // The runs hold the runner by reference; the context they share keeps it alive. Arguments are checked
    // before any device or program is touched.
    dispatcher.registerCommand(QStringLiteral("hka_run"), [shared, runs](const CommandArgs& args) {
        const QString port = checkedPort(args);
        const auto cmd = checkedOptionalCommand(args);
        return answer([&] { return runs->hkaRun(port, cmd); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_emit"), [shared, runs](const CommandArgs& args) {
        const QString port = checkedPort(args);
        const QStringList commands = checkedFiscalCommands(args);
        return answer([&] { return runs->hkaEmit(port, commands); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_config"), [shared, runs](const CommandArgs& args) {
        const QString port = checkedPort(args);
        const QStringList commands = checkedFiscalCommands(args);
        return answer([&] { return runs->hkaConfig(port, commands); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_close_z"), [shared, runs](const CommandArgs& args) {
        const QString port = checkedPort(args);
        return answer([&] { return runs->hkaCloseZ(port); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_print_x"), [shared, runs](const CommandArgs& args) {
        const QString port = checkedPort(args);
        return answer([&] { return runs->hkaPrintX(port); });
    });

    dispatcher.registerCommand(QStringLiteral("hka_status"), [shared](const CommandArgs& args) {
        const QString port = checkedPort(args);
        return answer([&] { return hkaStatus(port, shared->hkaTimings); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_report"), [shared](const CommandArgs& args) {
        const QString port = checkedPort(args);
        return answer([&] { return hkaReport(port, args.optionalText(QStringLiteral("kind")), shared->hkaTimings); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_detect_ports"), [shared](const CommandArgs& args) {
        return answer([&] {
            return hkaDetectPorts(
                args.optionalText(QStringLiteral("targetSerial")), *shared->serialPorts, shared->hkaTimings);
        });
    });

    dispatcher.registerCommand(QStringLiteral("raw_print"), [shared](const CommandArgs& args) {
        return answer([&] {
            const RawPrintRequest request { args.text(QStringLiteral("mode")), args.text(QStringLiteral("target")),
                args.bytes(QStringLiteral("data")) };
            // An unknown mode is answered by the printing itself, with its own text.
            if (const auto problem = rawPrintTargetProblem(request.mode, request.target))
                throw CommandError(*problem);
            return rawPrint(request, *shared->spooler, shared->rawPrintTimings);
        });
    });
    dispatcher.registerCommand(QStringLiteral("list_printers"),
        [shared](const CommandArgs&) -> CommandValue { return listPrinters(*shared->spooler); });
}

} // namespace talmir::native
