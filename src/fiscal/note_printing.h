#pragma once

// A credit or debit note printed at most once. The printer's note counter is read before the note is
// sent and, whenever its answer is not a clear "printed with number N", read again: a counter that moved
// by one is the note, whatever the answer said. When neither can be told, the attempt is kept and the
// next try asks the counter first, so a lost answer never brings a second paper.

#include "fiscal/fiscal_counters.h"
#include "fiscal/hka_documents.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir::fiscal {

class FiscalCounters;

// An attempt whose outcome is not known: the note counter before it, on that machine.
struct NoteAttempt
{
    NoteKind kind = NoteKind::Debit;
    QString port;
    QString machineSerial; // of the status read before; empty when the printer gave none
    quint64 counterBefore = 0;
};

struct NotePrintOutcome
{
    enum class State {
        Printed, // `result` holds the note's number and its Bs figures
        NotPrinted, // nothing came out: trying again is safe
        Uncertain, // it may have come out: `attempt` must go with the next try
    };
    State state = State::NotPrinted;
    FiscalCommandResult result;
    QString message; // NotPrinted and Uncertain
    std::optional<NoteAttempt> attempt; // Uncertain

    bool printed() const { return state == State::Printed; }
};

// The note counter of a status: the last debit note or the last credit note.
quint64 noteCounterOf(const FiscalStatusCounters& status, NoteKind kind);

class NotePrinting
{
public:
    NotePrinting(FiscalDocuments& documents, FiscalCounters& counters);

    // Prints the note unless `earlier` (an attempt left uncertain for the same note) turns out to have
    // printed it. Never throws.
    QCoro::Task<NotePrintOutcome> print(NoteEmissionRequest request, std::optional<NoteAttempt> earlier = {});

private:
    QCoro::Task<std::optional<FiscalStatusCounters>> status(QString port);

    FiscalDocuments& m_documents;
    FiscalCounters& m_counters;
};

} // namespace talmir::fiscal
