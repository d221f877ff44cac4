#pragma once

namespace talmir::sim {

class BackendSimulator;

// One function per group of endpoints.
void addAuthRoutes(BackendSimulator& simulator);
void addTerminalRoutes(BackendSimulator& simulator);
void addStationRoutes(BackendSimulator& simulator); // branches and terminals by id, the till's own settings
void addTillUploadRoutes(BackendSimulator& simulator);
void addReferenceRoutes(BackendSimulator& simulator); // what the till's pulls read
void addPaymentValidationRoutes(BackendSimulator& simulator); // mobile payments, transfers and changes
void addContingencyRoutes(BackendSimulator& simulator); // the fiscal machine's failures and pre-printed forms
void addFiscalNoteRoutes(BackendSimulator& simulator); // notes to print, contingency forms

} // namespace talmir::sim
