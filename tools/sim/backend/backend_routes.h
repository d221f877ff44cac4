#pragma once

namespace talmir::sim {

class BackendSimulator;

// One function per group of endpoints.
void addAuthRoutes(BackendSimulator& simulator);
void addTerminalRoutes(BackendSimulator& simulator);
void addTillUploadRoutes(BackendSimulator& simulator);
void addReferenceRoutes(BackendSimulator& simulator); // what the till's pulls read

} // namespace talmir::sim
