#pragma once

// The drawer's papers (cash movement vouchers) on the station's receipt printer. The printing is handed
// in: the application lays the paper out for the 44-column printer and sends it raw.

#include "fiscal/receipt_layout.h"
#include "payments/voucher_printer.h"

#include <QJsonObject>

#include <QCoroTask>

#include <functional>

namespace talmir::native {
class Dispatcher;
}

namespace talmir::cash {

// Prints a structured paper; answers, never throws (a caller still treats a throw as a failed print).
using TicketPrinter = std::function<QCoro::Task<payments::PrintOutcome>(fiscal::TicketDocument document)>;

// The shop's header as ".thermal.dat" keeps it under "business".
fiscal::BusinessHeader businessHeaderOf(const QJsonObject& thermalSettings);

// The paper under the stored header, sent with `raw_print` to the stored target. A station without a
// receipt printer, or a refused print, comes back as a failure.
TicketPrinter rawTicketPrinter(native::Dispatcher& dispatcher, std::function<QJsonObject()> thermalSettings);

// Sends the paper without waiting for it; the outcome is only logged.
void printInBackground(const TicketPrinter& printer, const fiscal::TicketDocument& document);

} // namespace talmir::cash
