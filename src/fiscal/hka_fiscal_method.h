#pragma once

// The HKA fiscal printer's emission method: checks that the connected printer is the one bound to the
// till, builds the invoice and prints it through the companion; the printer's invoice counter, read
// before and after, tells whether an invoice whose reply went wrong came out.

#include "fiscal/emission_method.h"

namespace talmir::fiscal {

class FiscalBinding;
class FiscalCounters;
class FiscalDocuments;
class FiscalPrinterStore;

class HkaFiscalMethod final : public EmissionMethod
{
public:
    HkaFiscalMethod(
        FiscalPrinterStore& store, FiscalBinding& binding, FiscalCounters& counters, FiscalDocuments& documents);

    QString key() const override { return QStringLiteral("hka_fiscal"); }
    QString documentType() const override { return QStringLiteral("hka_fiscal"); }
    QString label() const override { return QStringLiteral("Factura fiscal (HKA)"); }
    QString documentLabel() const override { return QStringLiteral("Factura"); }

    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<EmissionAttemptResult> emitSale(SaleEmissionInput input) override;

    bool journalled() const override { return true; }
    QCoro::Task<std::optional<CounterBefore>> probeCounter() override;
    QCoro::Task<EmissionVerdict> verifyEmitted(std::optional<CounterBefore> before, QString clientUuid) override;

private:
    std::optional<QString> configuredPort();

    FiscalPrinterStore& m_store;
    FiscalBinding& m_binding;
    FiscalCounters& m_counters;
    FiscalDocuments& m_documents;
};

} // namespace talmir::fiscal
