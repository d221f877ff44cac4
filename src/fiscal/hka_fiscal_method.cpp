/*
 * Puts the fiscal printer behind the steps of a sale's emission: whether it is enabled, the
 * counter before, the emission and the check afterwards. `emitSale` lets an invoice through only
 * after the binding check and a comparison with the serial the printer answers now. The reading
 * taken by `probeCounter` is what `verifyEmitted` needs later, so it has to be taken before the
 * sale is emitted.
 */
#include "fiscal/hka_fiscal_method.h"

#include "fiscal/fiscal_binding.h"
#include "fiscal/fiscal_printer_store.h"
#include "fiscal/hka_documents.h"

#include <QLoggingCategory>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace talmir::fiscal {

Q_LOGGING_CATEGORY(lcHkaMethod, "talmir.fiscal.hka")

HkaFiscalMethod::HkaFiscalMethod(
    FiscalPrinterStore& store, FiscalBinding& binding, FiscalCounters& counters, FiscalDocuments& documents)
    : m_store(store)
    , m_binding(binding)
    , m_counters(counters)
    , m_documents(documents)
{ }

// Disabled and unreadable settings both give an empty optional, so `isEnabled` answers false for
// either without touching the binding.
std::optional<QString> HkaFiscalMethod::configuredPort()
{
    try {
        const FiscalPrinterConfig config = m_store.getFiscalPrinterConfig();
        if (config.enabled)
            return config.port;
    } catch (const std::exception& error) {
        qCWarning(lcHkaMethod) << "fiscal settings not read:" << error.what();
    }
    return std::nullopt;
}

QCoro::Task<bool> HkaFiscalMethod::isEnabled()
{
    if (!configuredPort())
        co_return false;
    co_return co_await m_binding.ensurePairedFiscalSerial();
}

QCoro::Task<EmissionAttemptResult> HkaFiscalMethod::emitSale(SaleEmissionInput input)
{
    // Does not stop when no port is configured: the default one is tried, and the binding check
    // below decides.
    const QString port = configuredPort().value_or(kDefaultFiscalPort);
    const auto notBound = [&port](const QString& message) {
        EmissionAttemptResult result;
        result.message = u"Impresora fiscal no vinculada: "_s + message;
        result.port = port;
        return result;
    };
    BindingOutcome binding = co_await m_binding.verifyFiscalPrinterBinding(port);
    if (!binding.ok)
        co_return notBound(binding.message);
    // A check remembered from earlier says nothing of a printer swapped since: the serial the printer
    // answers now must still be the bound one.
    if (const auto status = co_await m_counters.readFiscalStatus(port)) {
        const QString connected = status->serial.trimmed().toUpper();
        // Case and outer spaces are ignored, so " abc123 " matches "ABC123". An empty serial, or a
        // status that could not be read, leaves the first verdict standing.
        if (!connected.isEmpty() && connected != binding.serial.trimmed().toUpper()) {
            qCInfo(lcHkaMethod) << "connected printer" << connected << "is not the verified" << binding.serial;
            // The new verdict replaces the old one, and a refusal ends the attempt before any
            // invoice command is built.
            binding = co_await m_binding.verifyFiscalPrinterBinding(port, true);
            if (!binding.ok)
                co_return notBound(binding.message);
        }
    }

    InvoiceEmissionRequest request;
    request.port = port;
    request.lines = input.lines;
    request.exchangeRateUsdBs = input.exchangeRateUsdBs;
    request.customer = input.customer;
    request.fxPaidUsd = input.fxPaidUsd;
    request.provisional = input.documentNumber;
    request.terminalCode = input.terminalCode;
    request.payments = input.payments;
    // Derived from the amount: 0.01 counts as charged, 0 does not.
    request.cobroIgtf = input.igtfBs > 0;
    request.igtfBs = input.igtfBs;
    request.igtfBaseBs = input.igtfBaseBs;
    const FiscalCommandResult emitted = co_await m_documents.emitInvoice(request);

    EmissionAttemptResult result;
    result.success = emitted.success;
    if (emitted.invoiceNumber)
        result.documentNumber = QString::number(*emitted.invoiceNumber);
    result.message = emitted.message;
    result.retryCommands = emitted.commands;
    result.port = port;
    result.uncertainty = emitted.uncertainty;
    // A sale refused before sending has no count from the printer, yet certainly took nothing, so
    // it is reported as 0. A run cut short with commands sent stays without a count.
    result.commandsTaken = emitted.nothingTaken() ? std::optional<qint64>(0) : emitted.commandsTaken;
    co_return result;
}

QCoro::Task<std::optional<CounterBefore>> HkaFiscalMethod::probeCounter()
{
    const auto port = configuredPort();
    if (!port)
        co_return std::nullopt;
    // An empty result above means no enabled printer, while a printer that cannot be read throws,
    // so callers must handle both.
    const FiscalStatusRead read = co_await m_counters.readStatus(*port);
    // Why it could not be read names the fault to the cashier.
    if (!read.status)
        throw std::runtime_error(read.failure.toStdString());
    CounterBefore before;
    before.kind = u"invoice"_s;
    before.machineSerial = read.status->serial;
    before.port = *port;
    before.value = static_cast<qint64>(read.status->lastInvoice);
    co_return before;
}

QCoro::Task<EmissionVerdict> HkaFiscalMethod::verifyEmitted(std::optional<CounterBefore> before, QString clientUuid)
{
    // Not a coroutine itself: it returns the counters' task directly, with its arguments moved
    // into that call.
    return m_counters.verifyInvoiceCounter(std::move(before), std::move(clientUuid));
}

} // namespace talmir::fiscal
