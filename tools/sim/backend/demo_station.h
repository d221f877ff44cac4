#pragma once

#include <QString>

namespace talmir::sim {

struct TenantState;

// How the demo's own till stands in the back office: bound to the simulated fiscal printer, so that it
// invoices from the first sale, and with the simulated card terminal's pinpad contracted and active, so
// that cards are charged through the agent. Real tills get neither from here: the back office decides.
struct DemoStation
{
    QString terminalCode = QStringLiteral("CAJA-01");
    QString fiscalPrinterSerial {}; // empty: left unbound
    bool pinpad = true; // the provider "sitef" with its pinpad and the bank's validations
};

void setUpDemoStation(TenantState& tenant, const DemoStation& station);

} // namespace talmir::sim
