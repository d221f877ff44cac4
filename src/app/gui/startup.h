#pragma once

#include <QString>

#include <optional>

namespace talmir {

struct ApplicationConfig;

// Exit code of every failure on the start-up road.
constexpr int fatalExitCode = 101;

// Builds the configuration on a thread of its own (8 MiB stack) and waits for it. Returns the
// configuration, or writes the one line that explains why not on standard error.
std::optional<ApplicationConfig> buildConfigurationOrReport();

// Registers the bundled fonts (Inter, IBM Plex Mono). Safe to call more than once.
void loadBundledFonts();

// The whole start-up: configuration, application, window, event loop. Returns the exit code.
int run(int argc, char** argv);

} // namespace talmir
