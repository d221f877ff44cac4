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
void addQuoteRoutes(BackendSimulator& simulator); // a quote by id, and which branch a number is of
void addReservationRoutes(BackendSimulator& simulator); // goods put aside for pickup in another branch
void addSaleVoidRoutes(BackendSimulator& simulator); // voids, intake discards, sales owed an invoice
void addBranchTrayRoutes(BackendSimulator& simulator); // parked sales handed between the tills of a branch
void addCounterRoutes(BackendSimulator& simulator); // prices, customers, credit and sales found at the counter

} // namespace talmir::sim
