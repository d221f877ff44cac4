#pragma once

namespace talmir::sim {

class BackendSimulator;

// One function per group of endpoints.
void addAuthRoutes(BackendSimulator& simulator);
void addTerminalRoutes(BackendSimulator& simulator);

} // namespace talmir::sim
