/*
 * Turns the command line into SidecarOptions, or into a Spanish message saying what is wrong with
 * it. A first pass over the arguments collects values and the requested task. Rules that involve
 * several options are checked only after that pass, so their order on the command line does not
 * matter. The first problem found ends the parse.
 */
#include "hka-sidecar/sidecar_options.h"

namespace talmir::sidecar {

std::variant<SidecarOptions, QString> parseOptions(const QStringList& arguments)
{
    SidecarOptions options;
    bool portGiven = false;
    std::optional<Mode> mode;
    std::optional<QString> emitFile;
    std::optional<QString> configFile;

    const auto setMode = [&](Mode wanted) -> bool {
        // Repeating the same task is accepted; only two different ones conflict, as in --emit
        // --print-x.
        if (mode && *mode != wanted)
            return false;
        mode = wanted;
        return true;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        // Advances the loop's own index through the capture, so the value is not read again as an
        // option name. It must be called once per option.
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments[++i];
        };
        if (name == QLatin1String("--port") || name == QLatin1String("--dll") || name == QLatin1String("--emit-file")
            || name == QLatin1String("--config-file") || name == QLatin1String("--cmd")
            || name == QLatin1String("--ack-timeout")) {
            const auto given = value();
            if (!given)
                return QStringLiteral("Falta el valor de %1.").arg(name);
            if (name == QLatin1String("--port")) {
                options.port = *given;
                portGiven = true;
            } else if (name == QLatin1String("--dll")) {
                options.dll = *given;
            } else if (name == QLatin1String("--emit-file")) {
                // Kept apart from commandsFile until the mode is known, so a file given for the
                // wrong task can be refused.
                emitFile = *given;
            } else if (name == QLatin1String("--config-file")) {
                configFile = *given;
            } else if (name == QLatin1String("--cmd")) {
                options.command = *given;
            } else {
                bool ok = false;
                const int ms = given->toInt(&ok);
                // Zero and negative numbers are refused along with text that is not a number,
                // since a wait must have some length.
                if (!ok || ms <= 0)
                    return QStringLiteral("Valor no válido para --ack-timeout: %1").arg(*given);
                // One option sets both waits, so 5000 gives ordinary commands and reports five
                // seconds each.
                options.ackTimeout = options.reportAckTimeout = std::chrono::milliseconds(ms);
            }
            continue;
        }
        bool modeFits = true;
        if (name == QLatin1String("--emit"))
            modeFits = setMode(Mode::Emit);
        else if (name == QLatin1String("--config"))
            modeFits = setMode(Mode::Config);
        else if (name == QLatin1String("--print-x"))
            modeFits = setMode(Mode::PrintX);
        else if (name == QLatin1String("--close-z"))
            modeFits = setMode(Mode::CloseZ);
        else
            return QStringLiteral("Argumento desconocido: %1").arg(name);
        if (!modeFits)
            return QStringLiteral("Se pidió más de una tarea a la vez.");
    }

    // An empty --port value is refused just like an absent one.
    if (!portGiven || options.port.isEmpty())
        return QStringLiteral("Falta el puerto de la impresora fiscal (--port).");
    // No task flag means Run: a connection check, or the command given with --cmd. The checks
    // below rely on the mode set here.
    options.mode = mode.value_or(Mode::Run);
    if (options.command && options.mode != Mode::Run)
        return QStringLiteral("--cmd no se combina con otra tarea.");
    if (options.mode == Mode::Emit) {
        if (!emitFile)
            return QStringLiteral("--emit necesita --emit-file.");
        // Both file options end in the same field; the mode tells which one it came from, and only
        // one can get this far.
        options.commandsFile = *emitFile;
    } else if (emitFile) {
        return QStringLiteral("--emit-file solo acompaña a --emit.");
    }
    if (options.mode == Mode::Config) {
        if (!configFile)
            return QStringLiteral("--config necesita --config-file.");
        options.commandsFile = *configFile;
    } else if (configFile) {
        return QStringLiteral("--config-file solo acompaña a --config.");
    }
    return options;
}

} // namespace talmir::sidecar
