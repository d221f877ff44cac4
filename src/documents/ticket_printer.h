#pragma once

// Structured papers (receipts, vouchers) for the 44-column receipt printer, laid out under the shop's
// header and sent unchanged with `raw_print`.

#include "fiscal/receipt_layout.h"
#include "payments/voucher_printer.h"

#include <QJsonObject>

#include <QCoroTask>

#include <functional>

namespace talmir::native {
class Dispatcher;
}

namespace talmir::documents {

// Answers, never throws: a station without a receipt printer and a refused print are failures.
using TicketPrinter = std::function<QCoro::Task<payments::PrintOutcome>(fiscal::TicketDocument document)>;

// `settings` gives ".thermal.dat" ({"mode", "target"}) and `header` the shop's header, both read at every
// paper.
TicketPrinter rawTicketPrinter(native::Dispatcher& dispatcher, std::function<QJsonObject()> settings,
    std::function<fiscal::BusinessHeader()> header = {});

} // namespace talmir::documents
