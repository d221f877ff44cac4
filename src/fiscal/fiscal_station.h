#pragma once

// The till's fiscal services, made once and shared by every screen: one settings store, one command
// queue, one remembered binding. The checkout, the notes, the voids, pending invoicing and the Z take
// what they need from here.

#include "fiscal/emission_recovery.h"
#include "fiscal/fiscal_binding.h"
#include "fiscal/fiscal_counters.h"
#include "fiscal/fiscal_emission.h"
#include "fiscal/fiscal_printer_store.h"
#include "fiscal/fiscal_queue.h"
#include "fiscal/fiscal_reports.h"
#include "fiscal/hka_documents.h"
#include "fiscal/hka_fiscal_method.h"
#include "fiscal/non_fiscal_voucher.h"

#include <memory>

namespace talmir {
class Clock;
}
namespace talmir::db {
class Database;
}
namespace talmir::native {
class Dispatcher;
}
namespace talmir::sync {
class Timers;
}

namespace talmir::fiscal {

struct FiscalStationContext
{
    native::Dispatcher& dispatcher;
    db::Database& db;
    const Clock& clock;
    sync::Timers& timers;
    QString storePath; // ".fiscal.dat" of the data folder
    FiscalBindingServer server;
    FiscalQueueBounds bounds {};
};

class FiscalStation
{
public:
    explicit FiscalStation(FiscalStationContext context);
    ~FiscalStation();

    FiscalStation(const FiscalStation&) = delete;
    FiscalStation& operator=(const FiscalStation&) = delete;

    FiscalPrinterStore& store() { return m_store; }
    FiscalQueue& queue() { return m_queue; }
    FiscalReports& reports() { return m_reports; }
    FiscalBinding& binding() { return m_binding; }
    FiscalCounters& counters() { return m_counters; }
    FiscalDocuments& documents() { return m_documents; }
    FiscalEmission& emission() { return m_emission; }
    EmissionRecovery& recovery() { return m_recovery; }
    // The credit sale's non-fiscal copy, through the same queue.
    NonFiscalVouchers& vouchers() { return m_vouchers; }

private:
    FiscalPrinterStore m_store;
    FiscalQueue m_queue;
    FiscalReports m_reports;
    FiscalBinding m_binding;
    FiscalCounters m_counters;
    FiscalDocuments m_documents;
    FiscalEmission m_emission;
    EmissionRecovery m_recovery;
    NonFiscalVouchers m_vouchers;
};

} // namespace talmir::fiscal
