#pragma once

// A way of turning a charged sale into its fiscal document. The checkout asks which methods are usable,
// lets the cashier pick one and runs it through the emission runner.

#include "fiscal/fiscal_counters.h"
#include "fiscal/sale_emission.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir::fiscal {

class EmissionMethod
{
public:
    virtual ~EmissionMethod() = default;

    virtual QString key() const = 0; // the journal's method_key
    virtual QString documentType() const = 0; // written on emitted documents
    virtual QString label() const = 0; // shown in failures and recovery
    virtual QString documentLabel() const = 0; // the checkout's document button
    // False: the document is not added to the sale's documents.
    virtual bool reportToBackend() const { return true; }

    virtual QCoro::Task<bool> isEnabled() = 0;
    virtual QCoro::Task<EmissionAttemptResult> emitSale(SaleEmissionInput input) = 0;

    // A method that can tell afterwards whether its document printed is journalled before printing.
    virtual bool journalled() const { return false; }
    // The counter read just before printing; none when it cannot be read.
    virtual QCoro::Task<std::optional<CounterBefore>> probeCounter() { co_return std::nullopt; }
    virtual QCoro::Task<EmissionVerdict> verifyEmitted(std::optional<CounterBefore> before, QString clientUuid)
    {
        Q_UNUSED(before);
        Q_UNUSED(clientUuid);
        co_return EmissionVerdict::notPrinted();
    }
};

} // namespace talmir::fiscal
