#pragma once

#include <QString>

namespace talmir::sim {

struct TenantState;

// How the demo's own till stands in the back office: bound to the simulated fiscal printer, so that it
// invoices from the first sale, with the simulated card terminal's pinpad contracted and active, so that
// cards are charged through the agent, and with its printer closing with IGTF where the branch withholds
// it. Real tills get none of this from here: the back office decides.
struct DemoStation
{
    QString terminalCode = QStringLiteral("CAJA-01");
    QString fiscalPrinterSerial {}; // empty: left unbound
    bool pinpad = true; // the provider "sitef" with its pinpad and the bank's validations
    // A branch that withholds IGTF has its printer programmed to close with it (the printer's flag 50 set
    // too): payments in foreign currency are invoiced with their IGTF.
    bool fiscalIgtf = true;
};

void setUpDemoStation(TenantState& tenant, const DemoStation& station);

} // namespace talmir::sim
