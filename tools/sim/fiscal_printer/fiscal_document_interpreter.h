#pragma once

#include "sim/fiscal_printer/fiscal_printer_state.h"

#include <QByteArray>

#include <chrono>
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

// Something that happens to the printer at one command of its document work, for the recovery paths to
// meet a printer that really printed or really did not.
struct CommandFault
{
    enum class Kind {
        NoAnswer, // the printer misses the command: not carried out, not answered; later ones are heard
        PaperOut, // the paper runs out: this command and the document commands after it are refused
        PowerCut, // the power goes before the command is carried out: the document under way is lost
        PowerCutAfter, // the command is carried out (a document it completes prints), then the power goes
        ReplyLost, // the command is carried out and its answer never reaches the host
        SlowAnswer, // the command is carried out and answered `delay` later
    };
    // The command that completes a document (its paper comes out with it).
    static constexpr int kCompletingCommand = 0;

    Kind kind = Kind::NoAnswer;
    // Which command: 1 is the first document command the printer hears after the faults are set.
    int at = kCompletingCommand;
    std::chrono::milliseconds delay { 0 }; // SlowAnswer
};

// How documents go wrong.
struct DocumentFaults
{
    // The command that completes a document, or the Z closing, is carried out (the paper prints and
    // counts, the day is closed) but its ACK never reaches the host.
    bool replyLost = false;
    // Every command is refused with NAK and this code (paper out: PrinterError::PaperOut).
    std::optional<PrinterError> refuse;
    // One fault at a chosen command; it strikes once.
    std::optional<CommandFault> at;
};

// The printer's document work: invoices and credit and debit notes with their items, discounts, comments
// and payments, non-fiscal documents, programming ("PJ", "PT", "Pt"), X and Z printing ("I0X", "I0Z"),
// copies ("RS") and the cancel of a document under way ("7"). Changes the counters and the day's
// accumulators as the printer does and answers ACK or NAK (nothing when a fault swallows the answer).
// Out of paper, every command but the cancel is refused. `faults.at` is the simulator's to apply.
std::optional<QByteArray> carryOutCommand(
    const QByteArray& payload, FiscalPrinterState& state, const DocumentFaults& faults = {});

} // namespace talmir::sim
