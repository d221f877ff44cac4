#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>

namespace talmir::sidecar {

enum class Mode { Run, Emit, Config, PrintX, CloseZ };

struct SidecarOptions
{
    QString port;
    QString dll; // accepted for the host's sake; this program speaks to the printer itself
    Mode mode = Mode::Run;
    QString commandsFile; // --emit-file or --config-file
    std::optional<QString> command; // --cmd
    // How long a command may go unanswered. Printing a report answers only once the paper is out.
    std::chrono::milliseconds ackTimeout { 8000 };
    std::chrono::milliseconds reportAckTimeout { 60000 };
};

// The command line after the program name, or the Spanish reason it cannot be used.
std::variant<SidecarOptions, QString> parseOptions(const QStringList& arguments);

} // namespace talmir::sidecar
