#pragma once

#include "sim/fiscal_printer/fiscal_printer_state.h"

#include <QByteArray>

#include <optional>

namespace talmir::sim {

// Codes the printer keeps after refusing a command; ENQ reports the last one.
enum class PrinterError : quint8 {
    None = 0,
    OutOfPlace = 1, // the command does not fit what the printer is doing (no document open, items after payment, ...)
    Invalid = 2, // unknown command or malformed field
    NeedsZ = 3, // rates and the IGTF flag change only after a Z, before the first document of the day
    PaperOut = 4,
};

// How documents go wrong.
struct DocumentFaults
{
    // The command that completes a document is carried out (the document prints and counts) but its ACK
    // never reaches the host.
    bool replyLost = false;
    // Every command is refused with NAK and this code (paper out: PrinterError::PaperOut).
    std::optional<PrinterError> refuse;
};

// The printer's document work: invoices and credit and debit notes with their items, discounts, comments
// and payments, non-fiscal documents, programming ("PJ", "PT", "Pt"), X and Z printing ("I0X", "I0Z"),
// copies ("RS") and the cancel of a document under way ("7"). Changes the counters and the day's
// accumulators as the printer does and answers ACK or NAK (nothing when a fault swallows the answer).
std::optional<QByteArray> carryOutCommand(
    const QByteArray& payload, FiscalPrinterState& state, const DocumentFaults& faults = {});

} // namespace talmir::sim
