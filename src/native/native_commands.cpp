#include "native/native_commands.h"

#include "native/hka_error.h"
#include "native/hka_port_detection.h"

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
    const QString port = QStringLiteral("port");
    const QString commands = QStringLiteral("commands");

    // The runs hold the runner by reference; the context they share keeps it alive.
    dispatcher.registerCommand(QStringLiteral("hka_run"), [shared, runs, port](const CommandArgs& args) {
        return answer([&] { return runs->hkaRun(args.text(port), args.optionalText(QStringLiteral("cmd"))); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_emit"), [shared, runs, port, commands](const CommandArgs& args) {
        return answer([&] { return runs->hkaEmit(args.text(port), args.textList(commands)); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_config"), [shared, runs, port, commands](const CommandArgs& args) {
        return answer([&] { return runs->hkaConfig(args.text(port), args.textList(commands)); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_close_z"), [shared, runs, port](const CommandArgs& args) {
        return answer([&] { return runs->hkaCloseZ(args.text(port)); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_print_x"), [shared, runs, port](const CommandArgs& args) {
        return answer([&] { return runs->hkaPrintX(args.text(port)); });
    });

    dispatcher.registerCommand(QStringLiteral("hka_status"), [shared, port](const CommandArgs& args) {
        return answer([&] { return hkaStatus(args.text(port), shared->hkaTimings); });
    });
    dispatcher.registerCommand(QStringLiteral("hka_report"), [shared, port](const CommandArgs& args) {
        return answer(
            [&] { return hkaReport(args.text(port), args.optionalText(QStringLiteral("kind")), shared->hkaTimings); });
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
            return rawPrint(request, *shared->spooler, shared->rawPrintTimings);
        });
    });
    dispatcher.registerCommand(QStringLiteral("list_printers"),
        [shared](const CommandArgs&) -> CommandValue { return listPrinters(*shared->spooler); });
}

} // namespace talmir::native
