#pragma once

#include "native/sitef_process.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace talmir {
class Clock;
}

// The `sitef_agente` and `sitef_corregir_puerto` commands: where the card-terminal agent is, which port its
// `CliSitef.ini` names, and the repair that writes another port there and restarts the agent. Every function
// blocks its thread; the dispatcher runs them on its pool.
namespace talmir::native {

// A failed repair step, carrying the exact Spanish text the front end receives.
class SitefError : public std::runtime_error
{
public:
    explicit SitefError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }

    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// How long the agent is given to let go of the pinpad between the stop and the start.
inline constexpr std::chrono::milliseconds SITEF_RESTART_PAUSE { 1500 };

// What a repair needs from outside: the processes, the clock that names the backup, and the pause.
struct SitefRepairContext
{
    SitefProcessControl& processes;
    const Clock& clock;
    std::function<void(std::chrono::milliseconds)> pause; // empty: sleep the thread
};

// The `sitef_agent_info` JSON text: the running agent first, else `conocido` when it names an existing
// program called e-sitef...; the `CliSitef.ini` beside it and the port it names. Never fails.
QString findSitefAgent(const std::optional<QString>& conocido, SitefProcessControl& processes);

// Writes `port` into the pinpad section of the `CliSitef.ini` at `ini` after copying the old bytes to a
// new backup file beside it; answers the backup's path. The file is replaced in one step. Throws
// SitefError.
QString fixClisitefPort(const QString& ini, const QString& port, const Clock& clock);

// Stops every running agent, waits the pause and starts `executable` again, detached, in its folder.
// Throws SitefError.
void killAndRestartSitefAgent(const QString& executable, const SitefRepairContext& context);

// The repair: the port into `ini`, then the agent restarted; answers the backup's path. The executable
// must be an e-sitef program in the folder of `ini`, which is checked before anything is touched.
// Throws SitefError.
QString fixPortAndRestartAgent(
    const QString& ini, const QString& executable, const QString& port, const SitefRepairContext& context);

} // namespace talmir::native
