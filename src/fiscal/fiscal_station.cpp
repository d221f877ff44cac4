/*
 * Builds the fiscal services in the header's declaration order, so that each one receives only
 * services already constructed and, as destruction runs in reverse, is gone before those it was
 * given.
 */
#include "fiscal/fiscal_station.h"

namespace talmir::fiscal {

FiscalStation::FiscalStation(FiscalStationContext context)
    : m_store(context.storePath)
    , m_queue(context.dispatcher, context.timers, context.bounds)
    , m_reports(m_queue)
    , m_binding({ m_store, m_reports, m_queue, std::move(context.server), context.clock, context.timers })
    , m_counters(m_queue, m_store, context.db)
    , m_documents(m_queue, m_store)
    , m_emission(
          context.db, context.clock, { std::make_shared<HkaFiscalMethod>(m_store, m_binding, m_counters, m_documents) })
    , m_recovery(context.db, context.clock, m_emission)
    , m_vouchers(m_queue, context.timers)
{ }

FiscalStation::~FiscalStation() = default;

} // namespace talmir::fiscal
