#pragma once

#include "app/application_config.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace talmir {

// Exit code of every failure on the start-up road.
constexpr int fatalExitCode = 101;

// Stack of the thread that builds the configuration.
constexpr unsigned startupStackSize = 8u * 1024u * 1024u;

// A failure's text fit for one line of standard error: line breaks and other control characters
// become blanks.
std::string oneLine(std::string text);

// Builds the configuration on a thread of its own (8 MiB stack) and waits for it. Returns the
// configuration, or writes the one line that explains why not on `err`. Tests hand in the builder,
// the stream and the stack size.
std::optional<ApplicationConfig> buildConfigurationOrReport(
    const std::function<ApplicationConfig()>& builder = applicationContext, std::FILE* err = stderr,
    unsigned stackSize = startupStackSize);

// Registers the bundled fonts (Inter, IBM Plex Mono). Safe to call more than once.
void loadBundledFonts();

// The whole start-up: configuration, application, window, event loop. Returns the exit code.
int run(int argc, char** argv);

} // namespace talmir
