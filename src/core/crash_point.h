#pragma once

// A test-only way to stop the till dead at a named step, as a power cut or a killed process would: with
// TALMIR_CRASH_AT=<name> in the environment, crashPoint("<name>") ends the process at once, with no
// destructor, no flush and no clean-up. Without the variable it does nothing. The variable is read once.
//
//     core::crashPoint("checkout.after_print");

namespace talmir::core {

// The exit code of a process stopped at its crash point.
inline constexpr int kCrashPointExitCode = 86;

void crashPoint(const char* name);

} // namespace talmir::core
