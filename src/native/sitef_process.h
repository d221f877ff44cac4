#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// The card-terminal agent's process: finding it, stopping it and starting it again. Windows asks
// PowerShell and taskkill and starts the agent detached; Linux reads /proc and signals the processes it
// found there, one by one. Every lookup and every wait is bounded.
namespace talmir::native {

// The agent's process name; its image is "e-sitef.exe" on Windows.
inline constexpr char SITEF_PROCESS_NAME[] = "e-sitef";

class SitefProcessControl
{
public:
    virtual ~SitefProcessControl() = default;

    // The executable path of a running agent (the first the system lists), as the system reports it;
    // none when no agent runs or the lookup fails or runs out of time.
    virtual std::optional<QString> runningAgentPath() = 0;

    // Stops every running agent and waits for it to end, within a time limit. Nothing is reported: an
    // agent that was not running is no error.
    virtual void stopAgents() = 0;

    // Starts the executable with no arguments, `folder` as its working directory, detached from the till;
    // the system's description of the error when it cannot start.
    virtual std::optional<QString> startAgent(const QString& executable, const QString& folder) = 0;
};

// The control of this platform.
std::unique_ptr<SitefProcessControl> systemSitefProcessControl();

#ifdef Q_OS_LINUX
// Agents are the processes whose executable file is named e-sitef (or e-sitef.exe), found through
// /proc/<pid>/exe; processes of other users, which cannot be read, are not seen.
class ProcSitefProcessControl final : public SitefProcessControl
{
public:
    struct Options
    {
        // Only executables inside this folder count; empty means anywhere. Tests run their own agents
        // beside whatever else runs on the machine.
        QString onlyUnder;
        std::chrono::milliseconds lookupTimeout { 5000 };
        std::chrono::milliseconds stopTimeout { 5000 };
    };

    ProcSitefProcessControl();
    explicit ProcSitefProcessControl(Options options);

    std::optional<QString> runningAgentPath() override;
    void stopAgents() override;
    std::optional<QString> startAgent(const QString& executable, const QString& folder) override;

private:
    Options m_options;
};
#endif

} // namespace talmir::native
