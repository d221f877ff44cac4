#pragma once

// A credit or debit note printed at most once. The note is written in its journal before it is sent,
// with the printer's note counter and serial read just before, and the counter is read again whenever
// the answer is not a clear "printed with number N": a counter that moved by one is the note, whatever
// the answer said. When neither can be told the journal keeps the attempt, so the next try (after a
// restart too) asks the counter first and a lost answer never brings a second paper. A printed note
// waiting for its registration is given back from the journal, never printed again.

#include "fiscal/fiscal_counters.h"
#include "fiscal/hka_documents.h"
#include "fiscal/note_journal.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace talmir {
class Clock;
}
namespace talmir::db {
class Database;
}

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
        Uncertain, // it may have come out: the journal keeps the attempt for the next try
    };
    State state = State::NotPrinted;
    FiscalCommandResult result;
    QString message; // NotPrinted and Uncertain
    std::optional<NoteAttempt> attempt; // Uncertain
    // Printed by an earlier try (the journal or the counter said so): nothing was sent this time.
    bool fromEarlierTry = false;

    bool printed() const { return state == State::Printed; }
};

// The note counter of a status: the last debit note or the last credit note.
quint64 noteCounterOf(const FiscalStatusCounters& status, NoteKind kind);

class NotePrinting
{
public:
    NotePrinting(FiscalDocuments& documents, FiscalCounters& counters, db::Database& db, const Clock& clock);

    // Prints the note of `key` (see note_journal.h) unless its journal, or `earlier` (an attempt left
    // uncertain that the caller kept), shows it printed. The journal's entry wins over `earlier`. The
    // connected printer must be the note's machine (the reference's serial, when it names one). Never
    // throws. The caller closes the journal (closeNoteJournal) once the note is registered or queued.
    QCoro::Task<NotePrintOutcome> print(
        NoteEmissionRequest request, QString key, std::optional<NoteAttempt> earlier = {});

private:
    QCoro::Task<NotePrintOutcome> printed(
        QString key, NoteEmissionRequest request, quint64 number, FiscalCommandResult result, NoteJournalEntry entry);
    void forget(const QString& key);

    FiscalDocuments& m_documents;
    FiscalCounters& m_counters;
    db::Database& m_db;
    const Clock& m_clock;
};

} // namespace talmir::fiscal
